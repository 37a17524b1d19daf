// A native function called from Lua 1,000,000 times: through the wrapper's trampoline
// (which guards against C++ exceptions), against a bare C function.

#include "util/lua_state.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

namespace {

constexpr int Calls = 1000000;
const char* const Loop = "for i = 1, 1000000 do f(i) end";

int wrappedFunction(Util::CLuaState& state) {
  state.pushNumber(state.toNumber(1) + 1);
  return 1;
}

int bareFunction(lua_State* L) {
  lua_pushnumber(L, lua_tonumber(L, 1) + 1);
  return 1;
}

// Runs the compiled loop once per iteration.
void runLoop(benchmark::State& benchState, Util::CLuaState& state) {
  state.loadChunk(Loop, "loop");
  for (auto _ : benchState) {
    state.pushValue(-1);
    if (state.pcall(0, 0, 0) != 0) benchState.SkipWithError("the loop failed");
  }
  benchState.SetItemsProcessed(benchState.iterations() * Calls);
}

void BM_WrappedNativeCall(benchmark::State& benchState) {
  Util::CLuaState state;
  state.registerFunction("f", wrappedFunction);
  runLoop(benchState, state);
}

void BM_BareCFunctionCall(benchmark::State& benchState) {
  Util::CLuaState state;
  lua_pushcfunction(state.getState(), bareFunction);
  lua_setglobal(state.getState(), "f");
  runLoop(benchState, state);
}

BENCHMARK(BM_WrappedNativeCall)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareCFunctionCall)->Unit(benchmark::kMillisecond);

}  // namespace
