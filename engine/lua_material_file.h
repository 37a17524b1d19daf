#pragma once
// Helpers shared by the materials whose terms come from Lua scripts.
#include <stdexcept>
#include <string>

namespace SL {
class CNode;
}
namespace Util {
class CLuaSandbox;
class CLuaState;
}  // namespace Util

namespace Engine {

// A file that failed when a material before ran it: its error was said then.
class EMaterialFileFailedBefore : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A shade tree a script returned that is past the limits of what the engine compiles.
class EShadeTreeRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How a material's failure is told: "refused" for a shade tree past the limits, which the
// script returned whole, "failed" for anything else.
inline const char* failureVerb(const std::exception& e) {
  return dynamic_cast<const EShadeTreeRefused*>(&e) ? "refused" : "failed";
}

// Runs the file in the box of the scene's scripts, once per Lua state: the state's
// "loaded_material_files" table (a global the box's scripts do not see) remembers the files
// already run, so that materials sharing a file do not run it again. A file that failed is
// remembered too: until the table is cleared (a reload), later materials naming it fail with
// EMaterialFileFailedBefore, holding its first error, without running it again.
void loadLuaMaterialFile(const std::string& fileName, Util::CLuaSandbox& box);

// The shade node held by the field of the table on top of the stack: null for nil; anything
// other than a shade node raises a bad cast; a tree past the script limits throws
// EShadeTreeRefused naming the field, before anything walks it.
SL::CNode* getNodeField(Util::CLuaState& state, const char* key);

}  // namespace Engine
