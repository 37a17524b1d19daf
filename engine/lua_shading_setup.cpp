#include "engine/lua_shading.h"

namespace Engine {

void registerLuaShaderSetupFunctions(Util::CLuaState& state) {
  registerLuaShadingContextClass(state);
}

}  // namespace Engine
