#include "engine/scene_scripts.h"

#include "engine/lua_shading.h"
#include "engine/script_limits.h"
#include "util/lua_math.h"
#include "util/lua_state.h"

namespace Engine {

std::unique_ptr<Util::CLuaSandbox> makeSceneScriptBox(Util::CLuaState& state) {
  registerLuaShadingApi(state);
  auto box = std::make_unique<Util::CLuaSandbox>(state, SceneScriptMemoryCap);
  for (const char* name : getLuaShadingFunctionNames()) box->importGlobal(name);
  for (const char* name : Util::getLuaMathApiNames()) box->importGlobal(name);
  return box;
}

}  // namespace Engine
