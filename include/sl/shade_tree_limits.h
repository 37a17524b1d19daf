#pragma once
// How large a shade tree may be before it is compiled. The program text writes a node once for
// each path that reaches it and recurses once per level, so a small graph made by a script or
// read from a file can ask for a text of any length or a walk deeper than the stack: such a
// graph is refused whole, by a walk that visits each node once and keeps its own stack.
#include <cstdint>
#include <string>

namespace SL {

class CNode;

struct CShadeTreeLimits {
  uint32_t maxNodes;         // distinct nodes
  uint32_t maxDepth;         // nodes on the longest path down from the root
  uint64_t maxWrittenNodes;  // nodes as the program text writes them: a shared node once a path
};

// What a script may hand the engine: ample for a material written by hand or by a loop, and
// quick to compile (the compiler's time grows faster than the text: a tree written out as 1024
// nodes takes a tenth of a second a pass, 8192 take seconds).
constexpr CShadeTreeLimits ScriptShadeTreeLimits{1024, 256, 1024};
// What a program build takes: the trees of a material's fields with the terms the materials
// and lights add around them, or a tree read from a file. The writer's recursion stays within
// a few hundred kilobytes of stack.
constexpr CShadeTreeLimits ProgramShadeTreeLimits{16384, 512, 16384};

// Empty when the graph below root is within the limits; otherwise what passes them first, as a
// sentence part ("a shade tree deeper than 256 nodes"). A graph in which a node is its own
// input is refused too.
std::string findShadeTreeOverrun(const CNode& root, const CShadeTreeLimits& limits);

// What a graph within its limits asks of a program: its distinct nodes, its depth, the nodes the
// text writes out (about an instruction each), and the values live at once while that text is
// evaluated (about a temporary register each: a node's inputs done in the order that needs
// fewest, each result kept until its node is done).
struct CShadeTreeSize {
  uint32_t nodes = 0;
  uint32_t depth = 0;
  uint64_t writtenNodes = 0;
  uint32_t liveValues = 0;
};

// As findShadeTreeOverrun; when the graph is within the limits, size is its measure.
std::string measureShadeTree(const CNode& root, const CShadeTreeLimits& limits,
                             CShadeTreeSize& size);

}  // namespace SL
