#pragma once
// Helpers shared by the materials whose terms come from Lua scripts.
#include <string>

namespace SL {
class CNode;
}
namespace Util {
class CLuaState;
}

namespace Engine {

// Runs the file once per Lua state: the state's "loaded_material_files" table remembers the
// files already run, so that materials sharing a file do not run it again.
void loadLuaMaterialFile(const std::string& fileName, Util::CLuaState& state);

// The shade node held by the field of the table on top of the stack: null for nil; anything
// other than a shade node raises a bad cast.
SL::CNode* getNodeField(Util::CLuaState& state, const char* key);

}  // namespace Engine
