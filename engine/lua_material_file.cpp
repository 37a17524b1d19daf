#include "engine/lua_material_file.h"

#include <stdexcept>

#include "engine/lua_shading.h"
#include "util/file_util.h"
#include "util/lua_object.h"
#include "util/lua_sandbox.h"
#include "util/lua_state.h"

namespace Engine {

void loadLuaMaterialFile(const std::string& fileName, Util::CLuaSandbox& box) {
  Util::CLuaState& state = *box.getState();
  registerLuaShadingApi(state);
  Util::CLuaObject& globals = state.getGlobals();
  Util::CLuaObject loaded = globals.at("loaded_material_files");
  if (loaded.isNil()) loaded = globals.newTable("loaded_material_files");
  if (!loaded.at(fileName.c_str()).isNil()) return;
  // A scene names the file: a pipe or a device there would hold the frame up forever.
  if (Util::isSpecialFile(fileName))
    throw std::runtime_error("Lua material file is not a regular file: " + fileName);
  std::string code;
  Util::readFile(fileName, code);
  box.executeChunk(code, "(inline code)");
  loaded.setBool(fileName.c_str(), true);
}

SL::CNode* getNodeField(Util::CLuaState& state, const char* key) {
  state.pushString(key);
  state.protectedGetTable(-2);
  if (state.isNil(-1)) {
    state.pop(1);
    return nullptr;
  }
  SL::CNode* node = checkShadeNode(state, -1);
  state.pop(1);
  return node;
}

}  // namespace Engine
