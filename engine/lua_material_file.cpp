#include "engine/lua_material_file.h"

#include <map>
#include <stdexcept>

#include "engine/lua_shading.h"
#include "util/files/disk.h"
#include "util/lua/object.h"
#include "util/lua/sandbox.h"
#include "util/lua/state.h"
#include "util/stream/file_stream.h"

namespace Engine {

namespace {

// The error each file failed with when it was last run; the state's table says whether it did.
std::map<std::string, std::string>& fileFailures() {
  static std::map<std::string, std::string> failures;
  return failures;
}

void runLuaMaterialFile(const std::string& fileName, Util::CLuaSandbox& box) {
  // A scene names the file: a pipe or a device there would hold the frame up forever.
  if (Util::isSpecialFile(fileName))
    throw std::runtime_error("Lua material file is not a regular file: " + fileName);
  std::string code;
  Util::readFile(fileName, code);
  box.executeChunk(code, "(inline code)");
}

}  // namespace

void loadLuaMaterialFile(const std::string& fileName, Util::CLuaSandbox& box) {
  Util::CLuaState& state = *box.getState();
  registerLuaShadingApi(state);
  Util::CLuaObject& globals = state.getGlobals();
  Util::CLuaObject loaded = globals.at("loaded_material_files");
  if (loaded.isNil()) loaded = globals.newTable("loaded_material_files");
  const Util::CLuaObject entry = loaded.at(fileName.c_str());
  if (!entry.isNil()) {
    if (entry.toBoolean()) return;
    // Every material of a broken file would run it again only to repeat its error.
    throw EMaterialFileFailedBefore(fileFailures()[fileName]);
  }
  try {
    runLuaMaterialFile(fileName, box);
  } catch (const std::exception& e) {
    fileFailures()[fileName] = e.what();
    loaded.setBool(fileName.c_str(), false);
    throw;
  }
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
  const std::string overrun = findScriptShadeTreeOverrun(*node);
  if (!overrun.empty())
    throw EShadeTreeRefused(std::string("its '") + key + "' field holds " + overrun);
  state.pop(1);
  return node;
}

}  // namespace Engine
