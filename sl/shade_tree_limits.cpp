#include "sl/shade_tree_limits.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sl/node.h"

namespace SL {

namespace {

struct CMeasure {
  uint32_t depth = 0;
  uint64_t written = 0;
  uint32_t live = 0;
};

struct CFrame {
  const CNode* node;
  std::size_t nextInput;
};

class CShadeTreeWalk {
 public:
  explicit CShadeTreeWalk(const CShadeTreeLimits& l) : limits(l) {}

  // The root's measure, once run has found no overrun.
  CShadeTreeSize sizeOf(const CNode& root) const {
    const CMeasure& m = measured.at(&root);
    return {uint32_t(measured.size()), m.depth, m.written, m.live};
  }

  // Depth first, each node finished once all its inputs are: its depth and written size then
  // follow from theirs. Stops at the first limit passed.
  std::string run(const CNode& root) {
    if (std::string overrun = enter(root); !overrun.empty()) return overrun;
    while (!path.empty()) {
      CFrame& frame = path.back();
      if (frame.nextInput < frame.node->inputs.size()) {
        const CNode* input = frame.node->inputs[frame.nextInput++].node.get();
        if (!input || measured.count(input)) continue;
        if (std::string overrun = enter(*input); !overrun.empty()) return overrun;
        continue;
      }
      if (std::string overrun = finish(*frame.node); !overrun.empty()) return overrun;
      path.pop_back();
    }
    return std::string();
  }

 private:
  std::string enter(const CNode& node) {
    if (!open.insert(&node).second) return "a shade tree in which a node is its own input";
    if (measured.size() + path.size() >= limits.maxNodes)
      return "a shade tree of more than " + std::to_string(limits.maxNodes) + " nodes";
    if (path.size() >= limits.maxDepth) return deeper();
    path.push_back({&node, 0});
    return std::string();
  }

  std::string finish(const CNode& node) {
    CMeasure m;
    std::vector<uint32_t> inputsLive;
    for (const CNodeOperand& input : node.inputs) {
      if (!input.node) continue;
      const CMeasure& below = measured.at(input.node.get());
      m.depth = std::max(m.depth, below.depth);
      // Held just past the cap, so that no sum wraps.
      m.written = std::min(m.written + below.written, limits.maxWrittenNodes);
      inputsLive.push_back(below.live);
    }
    // The input that needs most first: each result done is held while the next is worked out.
    std::sort(inputsLive.rbegin(), inputsLive.rend());
    m.live = 1;
    for (std::size_t i = 0; i < inputsLive.size(); ++i)
      m.live = std::max(m.live, inputsLive[i] + uint32_t(i));
    ++m.depth;
    ++m.written;
    open.erase(&node);
    measured.emplace(&node, m);
    if (m.depth > limits.maxDepth) return deeper();
    if (m.written > limits.maxWrittenNodes)
      return "a shade tree written out as more than " + std::to_string(limits.maxWrittenNodes) +
             " nodes (its nodes shared along too many paths)";
    return std::string();
  }

  std::string deeper() const {
    return "a shade tree deeper than " + std::to_string(limits.maxDepth) + " nodes";
  }

  const CShadeTreeLimits& limits;
  std::vector<CFrame> path;
  std::unordered_set<const CNode*> open;  // on the path, not yet measured
  std::unordered_map<const CNode*, CMeasure> measured;
};

}  // namespace

std::string findShadeTreeOverrun(const CNode& root, const CShadeTreeLimits& limits) {
  return CShadeTreeWalk(limits).run(root);
}

std::string measureShadeTree(const CNode& root, const CShadeTreeLimits& limits,
                             CShadeTreeSize& size) {
  CShadeTreeWalk walk(limits);
  std::string overrun = walk.run(root);
  if (overrun.empty()) size = walk.sizeOf(root);
  return overrun;
}

}  // namespace SL
