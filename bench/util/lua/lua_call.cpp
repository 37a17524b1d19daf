// A native function called from Lua 1,000,000 times: through the wrapper's trampoline
// (which guards against C++ exceptions), against a bare C function. Then the calls native code
// makes into scripts at draw time (a shader value's function, a field read through a script's
// metamethod, a scripted shader's "setup" method), each with and without the bounds a scene's
// scripts run under (one scope for a pass's calls, each call bounded on its own inside it),
// beside its floor made with the C API alone. Run them alternated, e.g.
//     --benchmark_filter='Call/|Read/' --benchmark_repetitions=3
//     --benchmark_enable_random_interleaving=true

#include "util/lua/object.h"
#include "util/lua/state.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#include <chrono>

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

// ---- draw-time calls into scripts ----

// The draw-time bounds of a scene's scripts: one call's instruction budget, memory cap and time
// limit.
constexpr uint64_t DrawBudget = 2000000;
constexpr size_t MemoryCap = size_t(256) << 20;
constexpr std::chrono::milliseconds TimeLimit = std::chrono::seconds(10);
// What the engine charges a shader value's call for its native work, besides the function's
// instructions.
constexpr uint64_t CallCharge = 20;

// A table with a "setup" method, a colour function of a shading value, and a table whose
// fields come from its metatable's __index function, as scene scripts hand them over.
const char* const Script =
    "shader = { setup = function(self, ctx) self.n = (self.n or 0) + 1 end }\n"
    "colour = function(ctx) return 1, 2, 3, 4 end\n"
    "fields = setmetatable({}, { __index = function(t, k) return 0.5 end })\n";

struct CDrawScripts {
  CDrawScripts() {
    state.openStandardLibraries();
    state.executeChunk(Script, "scripts");
    shader = state.getGlobals().at("shader");
    colour = state.getGlobals().at("colour");
    fields = state.getGlobals().at("fields");
  }
  Util::CLuaState state;
  Util::CLuaObject shader, colour, fields;
};

// The draw-time calls of a pass over the scene (its base pass, its lighting, its transparent
// parts) share one scope, each call bounded on its own inside it, as the engine bounds them. A
// pass makes a call for every value of every draw: 16 stand for a small scene's pass, a few
// instances with a few scripted values each.
constexpr int CallsPerPass = 16;

// Runs call once per iteration; when Bounded, under a call's own bounds (entryCharge taken from
// them at once, as the engine charges a shader value's call) inside a scope opened for every
// CallsPerPass calls, as the engine opens one for each pass.
template <bool Bounded, class TCall>
void runDrawCalls(benchmark::State& benchState, Util::CLuaState& state, TCall&& call,
                  uint64_t entryCharge = 0) {
  if (!Bounded) {
    for (auto _ : benchState) call();
    return;
  }
  while (benchState.KeepRunningBatch(CallsPerPass)) {
    Util::CLuaLimitScope pass(state, DrawBudget, MemoryCap, TimeLimit);
    for (int i = 0; i < CallsPerPass; ++i) {
      Util::CLuaLimitScope limits(pass, DrawBudget, TimeLimit, entryCharge);
      if (!limits.isEntryPaid()) benchState.SkipWithError("the call cannot be paid for");
      call();
    }
  }
}

// A shader value's function: the context pushed, four numbers back. As the engine makes the call:
// the function held by an integer reference, room made once for it and its argument.
template <bool Bounded>
void BM_ShaderValueCall(benchmark::State& benchState) {
  CDrawScripts scripts;
  Util::CLuaState& state = scripts.state;
  lua_State* L = state.getState();
  scripts.colour.push();
  const int colour = luaL_ref(L, LUA_REGISTRYINDEX);
  runDrawCalls<Bounded>(
      benchState, state,
      [&] {
        if (!lua_checkstack(L, 2)) benchState.SkipWithError("no room on the stack");
        lua_rawgeti(L, LUA_REGISTRYINDEX, colour);
        lua_pushnumber(L, 0);
        if (state.pcall(1, 4, 0) != LUA_OK) benchState.SkipWithError("the call failed");
        benchmark::DoNotOptimize(lua_tonumber(L, -1));
        lua_pop(L, 4);
      },
      CallCharge);
}

// A field of a script's table read by native code through the table's __index function. The
// table stays on the stack, as the floor keeps it and as the engine reads a material's fields
// from the table it pushed once: both arms time the read alone.
template <bool Bounded>
void BM_ScriptFieldRead(benchmark::State& benchState) {
  CDrawScripts scripts;
  Util::CLuaState& state = scripts.state;
  scripts.fields.push();
  runDrawCalls<Bounded>(benchState, state,
                        [&] { benchmark::DoNotOptimize(state.getNumberField("specularity", 1)); });
}

// A scripted shader's "setup": the method looked up, then called with the context.
template <bool Bounded>
void BM_SetupMethodCall(benchmark::State& benchState) {
  CDrawScripts scripts;
  Util::CLuaState& state = scripts.state;
  runDrawCalls<Bounded>(benchState, state, [&] {
    state.pushNumber(0);
    scripts.shader.callMethod("setup", 1, 0);
  });
}

// The floors: the same three calls made with the C API alone, unprotected where the C API
// allows it (a read through __index, a method looked up), as a caller that trusted the script
// would make them.
void BM_PlainValueCall(benchmark::State& benchState) {
  CDrawScripts scripts;
  lua_State* L = scripts.state.getState();
  lua_getglobal(L, "colour");
  for (auto _ : benchState) {
    lua_pushvalue(L, -1);
    lua_pushnumber(L, 0);
    if (lua_pcall(L, 1, 4, 0) != LUA_OK) benchState.SkipWithError("the call failed");
    benchmark::DoNotOptimize(lua_tonumber(L, -1));
    lua_pop(L, 4);
  }
}

void BM_PlainFieldRead(benchmark::State& benchState) {
  CDrawScripts scripts;
  lua_State* L = scripts.state.getState();
  lua_getglobal(L, "fields");
  for (auto _ : benchState) {
    lua_getfield(L, -1, "specularity");
    benchmark::DoNotOptimize(lua_tonumber(L, -1));
    lua_pop(L, 1);
  }
}

void BM_PlainMethodCall(benchmark::State& benchState) {
  CDrawScripts scripts;
  lua_State* L = scripts.state.getState();
  lua_getglobal(L, "shader");
  for (auto _ : benchState) {
    lua_getfield(L, -1, "setup");
    lua_pushvalue(L, -2);
    lua_pushnumber(L, 0);
    if (lua_pcall(L, 2, 0, 0) != LUA_OK) benchState.SkipWithError("the call failed");
  }
}

BENCHMARK(BM_PlainValueCall)->Name("BM_ShaderValueCall/floor");
BENCHMARK(BM_PlainFieldRead)->Name("BM_ScriptFieldRead/floor");
BENCHMARK(BM_PlainMethodCall)->Name("BM_SetupMethodCall/floor");
BENCHMARK(BM_ShaderValueCall<false>)->Name("BM_ShaderValueCall/unbounded");
BENCHMARK(BM_ShaderValueCall<true>)->Name("BM_ShaderValueCall/bounded");
BENCHMARK(BM_ScriptFieldRead<false>)->Name("BM_ScriptFieldRead/unbounded");
BENCHMARK(BM_ScriptFieldRead<true>)->Name("BM_ScriptFieldRead/bounded");
BENCHMARK(BM_SetupMethodCall<false>)->Name("BM_SetupMethodCall/unbounded");
BENCHMARK(BM_SetupMethodCall<true>)->Name("BM_SetupMethodCall/bounded");

}  // namespace
