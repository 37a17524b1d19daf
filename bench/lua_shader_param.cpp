// A per-draw colour computed by a Lua function of the shading context: through the engine's
// parameter, against the same function called with bare Lua C API calls (push, call, read four
// numbers).

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <memory>

#include "engine/lua_shading.h"
#include "engine/scene_scripts.h"
#include "engine/shader_param_lua.h"
#include "sl/shading_context.h"
#include "util/lua/math.h"
#include "util/lua/sandbox.h"
#include "util/lua/state.h"

namespace {

const char* const Function = "return function(ctx) return 1, 2, 3, 4 end";

void openState(Util::CLuaState& state) {
  Util::registerLuaMathAPI(state);
  state.openStandardLibraries();
  Engine::registerLuaShadingApi(state);
  state.loadChunk(Function, "colour");
  state.pcall(0, 1, 0);
}

void BM_LuaVectorParamGetValue(benchmark::State& benchState) {
  Util::CLuaState state;
  openState(state);
  Engine::CShaderParamLuaVector param(state);
  SL::CShadingContext context;
  Util::CVector4 value;
  for (auto _ : benchState) {
    param.getValue(context, &value);
    benchmark::DoNotOptimize(value);
  }
}

// The same parameter made by a scene's script, as the viewer calls it: inside the box of the
// scene's scripts, each call under the bounds of a draw and charged to the frame, a new frame
// begun every thousand calls.
void BM_LuaVectorParamGetValueInTheScenesBox(benchmark::State& benchState) {
  Util::CLuaState state;
  Util::registerLuaMathAPI(state);
  state.openStandardLibraries();
  std::unique_ptr<Util::CLuaSandbox> box = Engine::makeSceneScriptBox(state);
  box->loadChunk(Function, "colour");
  state.pcall(0, 1, 0);
  Engine::CShaderParamLuaVector param(state);
  SL::CShadingContext context;
  Util::CVector4 value;
  int calls = 0;
  for (auto _ : benchState) {
    if (calls++ % 1000 == 0) Engine::beginSceneScriptFrame(*box);
    param.getValue(context, &value);
    benchmark::DoNotOptimize(value);
  }
  if (value.x != 4.0f) benchState.SkipWithError("the function gave no value");
}

template <bool Protected>
void BM_BareLuaCall(benchmark::State& benchState) {
  Util::CLuaState state;
  openState(state);
  lua_State* L = state.getState();
  const int function = luaL_ref(L, LUA_REGISTRYINDEX);
  SL::CShadingContext context;
  // The same context object the parameter hands its function.
  Engine::pushShadingContext(&context, state);
  const int contextObject = luaL_ref(L, LUA_REGISTRYINDEX);
  Util::CVector4 value;
  for (auto _ : benchState) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, function);
    lua_rawgeti(L, LUA_REGISTRYINDEX, contextObject);
    if (Protected) {
      if (lua_pcall(L, 1, 4, 0) != LUA_OK) benchState.SkipWithError("the call failed");
    } else {
      lua_call(L, 1, 4);
    }
    value.set(float(lua_tonumber(L, -1)), float(lua_tonumber(L, -2)), float(lua_tonumber(L, -3)),
              float(lua_tonumber(L, -4)));
    lua_pop(L, 4);
    benchmark::DoNotOptimize(value);
  }
}

BENCHMARK(BM_LuaVectorParamGetValue);
BENCHMARK(BM_LuaVectorParamGetValueInTheScenesBox);
// Unprotected, as the bare C API allows; an error there would jump over C++ frames.
BENCHMARK(BM_BareLuaCall<false>)->Name("BM_BareLuaCall");
// Protected, as any caller that must survive a script error calls.
BENCHMARK(BM_BareLuaCall<true>)->Name("BM_BareLuaPCall");

}  // namespace
