// The wrapper's calls between native code and scripts, each beside its floor: the loop a user
// of the plain C API writes for the same work and the same output. Every comparison is one
// benchmark that runs both arms side by side, alternating them and swapping which goes first
// each round, keeps each arm's best batch and prints their ratio (wall-clock and the thread's
// CPU time) with the machine's load.
//
// - field paths from the globals, at depths 1, 3 and 6, with short names and with longer ones,
//   by a chain of reads (root.at("a").at("b").at("c"), each on the temporary the one before
//   gave) and by one path read (root.atPath("a.b.c")). Kept: the value held by a handle, then
//   let go; the floor reads the fields with lua_getglobal and lua_getfield and holds the value
//   with luaL_ref, then luaL_unref. Used: a number read through the path and the handle let go;
//   the floor reads the fields and takes the number, holding nothing. The chain used also with
//   its names lying apart (".../apart"): each at the same offset of a 16 KB block of its own, as
//   names in blocks or pages of their own lie, where a cache that goes by address may see them
//   all at one place; and with the number x its tables' class's rather than their own
//   (".../class");
// - calls: a Lua closure called with 0, 1, 3, 8 and 16 arguments (as many results), a method
//   with 1, 3, 8 and 16, each in one step (call and callMethod, the arguments pushed first) and
//   in two (pushCall or pushMethodCall, the arguments, callPushed), and a method with the
//   arguments given to callMethodWith (".../method_given"), each also with the method in the
//   object's class (".../class": its metatable's __index table); the arguments pushed as each
//   side's user pushes them (the wrapper's pushes check the room; the floor checks it once, as
//   the C API asks of native code), the results read and dropped. The floor makes its call
//   through a message handler, as the wrapper names the script's line in a binding's errors
//   with one; against a plain lua_pcall without it in rows of their own, ".../plain";
// - the calls the engine makes at draw time: a shader value's function, a field read through a
//   script's metamethod, a scripted shader's "setup" method, each also under the bounds a
//   scene's scripts run under (one scope for a pass's calls, each call bounded inside it), there
//   against the unbounded floor; the unbounded field read also against a floor that reads in a
//   protected call (".../protected"), and the bounded one against a floor under the same bounds
//   as a user of the plain C API sets them (".../same_bounds");
// - a native function called from Lua through the wrapper's trampoline, against a bare one: the
//   function given at run time (in a slot of the state, and with an upvalue, in a closure), and
//   known when the program is built.
//
// Instruction counts of one arm (the machine is shared: counts hold whatever its load): every
// batch of an arm runs in its own function,
//     valgrind --tool=callgrind --toggle-collect='*runProjectBatch*' bench_lua_call
//         --benchmark_filter='Path/chain/kept/short/3/'
// (runFloorBatch for the floor); under valgrind each arm runs one batch of CallgrindBatch
// operations, so the count divided by it is the count of one operation.

#include "bench/side_by_side.h"
#include "util/lua/object.h"
#include "util/lua/state.h"

#include <benchmark/benchmark.h>
#include <lua.hpp>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define QARVEL_UNDER_VALGRIND() (RUNNING_ON_VALGRIND != 0)
#else
#define QARVEL_UNDER_VALGRIND() false
#endif

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

// ---- the side-by-side runner ----

constexpr int Rounds = 12;
constexpr double BatchMs = 2.0;
constexpr int CallgrindBatch = 1000;

double threadCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e9 + double(now.tv_nsec);
}

struct CBest {
  double wallNs = std::numeric_limits<double>::infinity();
  double cpuNs = std::numeric_limits<double>::infinity();
};

template <class TOp>
[[gnu::noinline]] void runProjectBatch(TOp& op, int count) {
  for (int i = 0; i < count; ++i) op();
}

template <class TOp>
[[gnu::noinline]] void runFloorBatch(TOp& op, int count) {
  for (int i = 0; i < count; ++i) op();
}

template <class TBatch>
void timeBatch(CBest& best, TBatch&& batch, int count) {
  const auto wallStart = std::chrono::steady_clock::now();
  const double cpuStart = threadCpuNs();
  batch(count);
  const double cpuNs = threadCpuNs() - cpuStart;
  const double wallNs =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - wallStart)
          .count();
  best.wallNs = std::min(best.wallNs, wallNs / count);
  best.cpuNs = std::min(best.cpuNs, cpuNs / count);
}

// How many operations make a batch of about BatchMs: the slower arm decides.
template <class TProject, class TFloor>
int batchSize(TProject& project, TFloor& floor) {
  int count = 1;
  for (;;) {
    const auto start = std::chrono::steady_clock::now();
    runProjectBatch(project, count);
    runFloorBatch(floor, count);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (ms >= BatchMs / 4 || count >= (1 << 24)) return std::max(1, int(count * BatchMs * 2 / ms));
    count *= 2;
  }
}

// The best batch of each arm and their ratios, wall and processor time.
void printRatios(benchmark::State& benchState, const CBest& projectBest, const CBest& floorBest) {
  benchState.counters["project_ns"] = projectBest.wallNs;
  benchState.counters["floor_ns"] = floorBest.wallNs;
  benchState.counters["ratio"] = projectBest.wallNs / floorBest.wallNs;
  benchState.counters["project_cpu_ns"] = projectBest.cpuNs;
  benchState.counters["floor_cpu_ns"] = floorBest.cpuNs;
  benchState.counters["cpu_ratio"] = projectBest.cpuNs / floorBest.cpuNs;
}

// Runs both arms side by side, swapping which goes first each round, and reports each arm's best
// batch per operation and the ratios. Each operation must leave the Lua stack as it found it.
template <class TProject, class TFloor>
void compare(benchmark::State& benchState, lua_State* L, TProject project, TFloor floor) {
  const int top = lua_gettop(L);
  const bool callgrind = QARVEL_UNDER_VALGRIND();
  const int count = callgrind ? CallgrindBatch : batchSize(project, floor);
  const int rounds = callgrind ? 1 : Rounds;
  CBest projectBest, floorBest;
  auto projectBatch = [&](int n) { runProjectBatch(project, n); };
  auto floorBatch = [&](int n) { runFloorBatch(floor, n); };
  for (auto _ : benchState) {
    for (int round = 0; round < rounds; ++round) {
      if (round % 2 == 0) {
        timeBatch(projectBest, projectBatch, count);
        timeBatch(floorBest, floorBatch, count);
      } else {
        timeBatch(floorBest, floorBatch, count);
        timeBatch(projectBest, projectBatch, count);
      }
    }
  }
  if (lua_gettop(L) != top) benchState.SkipWithError("an arm left values on the stack");
  printRatios(benchState, projectBest, floorBest);
  benchState.counters["load"] = Bench::loadAverage();
}

// Both arms must give the same output before anything is timed.
void checkSame(benchmark::State& benchState, double project, double floor, const char* what) {
  if (project != floor) benchState.SkipWithError(what);
}

// ---- field paths ----

// Tables nested six deep under two sets of names, each with a few fields beside (x = 1 among
// them), as scripts build their settings; the innermost value is 42. From a class, x is each
// table's class's, not its own: the tables are objects of a class that gives x.
const char* const PathScript =
    "local class = { x = 1 } class.__index = class\n"
    "local function nest(names, depth)\n"
    "  if depth > #names then return 42 end\n"
    "  local t = { [names[depth]] = nest(names, depth + 1), y = 2, z = 3 }\n"
    "  if fromClass then return setmetatable(t, class) end\n"
    "  t.x = 1 return t\n"
    "end\n"
    "local short = nest({ 'a', 'b', 'c', 'd', 'e', 'f' }, 1)\n"
    "local long = nest({ 'scene', 'materials', 'brushedGold', 'layers', 'base', "
    "'specularity' }, 1)\n"
    "for k, v in pairs(short) do _G[k] = v end\n"
    "for k, v in pairs(long) do _G[k] = v end\n";

// A path of Depth names from the globals. Kept, it ends on the nested table (or 42 at depth 6);
// used, on the number x beside the last table. Apart, the keys given to the reads lie each at
// the same offset of a block of ApartBytes of its own.
struct CPath {
  static constexpr size_t ApartBytes = 16384, ApartOffset = 64;
  CPath(bool longNames, int depth, bool use, bool apart = false) {
    const char* const shortNames[] = {"a", "b", "c", "d", "e", "f"};
    const char* const longNames_[] = {"scene",  "materials", "brushedGold",
                                      "layers", "base",      "specularity"};
    for (int i = 0; i < depth; ++i) names.push_back(longNames ? longNames_[i] : shortNames[i]);
    if (use) names.back() = "x";
    for (const std::string& name : names) text += (text.empty() ? "" : ".") + name;
    if (apart) blocks.assign(names.size() * ApartBytes, '\0');
    for (size_t i = 0; i < names.size(); ++i) {
      if (!apart) {
        keys.push_back(names[i].c_str());
        continue;
      }
      char* const key = &blocks[i * ApartBytes + ApartOffset];
      std::memcpy(key, names[i].c_str(), names[i].size() + 1);
      keys.push_back(key);
    }
  }
  std::vector<std::string> names;
  std::vector<char> blocks;
  std::vector<const char*> keys;
  std::string text;
};

// The chain as a user writes it, each read on the temporary the one before gave.
template <int Depth>
Util::CLuaObject readChain(const Util::CLuaObject& root, const char* const* k) {
  static_assert(Depth == 1 || Depth == 3 || Depth == 6, "the depths measured");
  if constexpr (Depth == 1) {
    return root.at(k[0]);
  } else if constexpr (Depth == 3) {
    return root.at(k[0]).at(k[1]).at(k[2]);
  } else {
    return root.at(k[0]).at(k[1]).at(k[2]).at(k[3]).at(k[4]).at(k[5]);
  }
}

// The floor of a value kept: the fields read with the C API, the value kept with a reference
// (the handle's output), then let go (the handle's end).
auto floorPathKept(lua_State* L, const CPath& path) {
  return [L, keys = path.keys] {
    const int depth = int(keys.size());
    if (!lua_checkstack(L, depth)) std::abort();
    lua_getglobal(L, keys[0]);
    for (int i = 1; i < depth; ++i) lua_getfield(L, -1, keys[i]);
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pop(L, depth - 1);
    benchmark::DoNotOptimize(ref);
    luaL_unref(L, LUA_REGISTRYINDEX, ref);
  };
}

// The floor of a number used at once: the fields read, the number taken, the stack cleared.
double floorPathNumber(lua_State* L, const std::vector<const char*>& keys) {
  const int depth = int(keys.size());
  if (!lua_checkstack(L, depth)) std::abort();
  lua_getglobal(L, keys[0]);
  for (int i = 1; i < depth; ++i) lua_getfield(L, -1, keys[i]);
  const double value = lua_tonumber(L, -1);
  lua_pop(L, depth);
  return value;
}

template <int Depth, bool Long, bool Use, bool Apart = false, bool FromClass = false>
void BM_PathChain(benchmark::State& benchState) {
  Util::CLuaState state;
  state.openStandardLibraries();
  if (FromClass) state.executeChunk("fromClass = true", "class");
  state.executeChunk(PathScript, "paths");
  lua_State* L = state.getState();
  const CPath path(Long, Depth, Use, Apart);
  const char* const* keys = path.keys.data();
  const Util::CLuaObject& globals = state.getGlobals();
  if (Use) {
    auto project = [&] { return readChain<Depth>(globals, keys).toNumber(); };
    auto floor = [&] { return floorPathNumber(L, path.keys); };
    checkSame(benchState, project(), floor(), "the arms read different values");
    compare(
        benchState, L, [&] { benchmark::DoNotOptimize(project()); },
        [&] { benchmark::DoNotOptimize(floor()); });
    return;
  }
  compare(
      benchState, L,
      [&] {
        const Util::CLuaObject value = readChain<Depth>(globals, keys);
        benchmark::DoNotOptimize(&value);
      },
      floorPathKept(L, path));
}

template <int Depth, bool Long, bool Use, bool FromClass = false>
void BM_PathRead(benchmark::State& benchState) {
  Util::CLuaState state;
  state.openStandardLibraries();
  if (FromClass) state.executeChunk("fromClass = true", "class");
  state.executeChunk(PathScript, "paths");
  lua_State* L = state.getState();
  const CPath path(Long, Depth, Use);
  const char* const text = path.text.c_str();
  const Util::CLuaObject& globals = state.getGlobals();
  if (Use) {
    auto project = [&] { return globals.atPath(text).toNumber(); };
    auto floor = [&] { return floorPathNumber(L, path.keys); };
    checkSame(benchState, project(), floor(), "the arms read different values");
    compare(
        benchState, L, [&] { benchmark::DoNotOptimize(project()); },
        [&] { benchmark::DoNotOptimize(floor()); });
    return;
  }
  compare(
      benchState, L,
      [&] {
        const Util::CLuaObject value = globals.atPath(text);
        benchmark::DoNotOptimize(&value);
      },
      floorPathKept(L, path));
}

#define QARVEL_PATH_BENCHES(kind, function)                                                \
  BENCHMARK(function<1, false, false>)->Name("Path/" kind "/kept/short/1")->Iterations(1); \
  BENCHMARK(function<3, false, false>)->Name("Path/" kind "/kept/short/3")->Iterations(1); \
  BENCHMARK(function<6, false, false>)->Name("Path/" kind "/kept/short/6")->Iterations(1); \
  BENCHMARK(function<3, true, false>)->Name("Path/" kind "/kept/long/3")->Iterations(1);   \
  BENCHMARK(function<6, true, false>)->Name("Path/" kind "/kept/long/6")->Iterations(1);   \
  BENCHMARK(function<1, false, true>)->Name("Path/" kind "/used/short/1")->Iterations(1);  \
  BENCHMARK(function<3, false, true>)->Name("Path/" kind "/used/short/3")->Iterations(1);  \
  BENCHMARK(function<6, false, true>)->Name("Path/" kind "/used/short/6")->Iterations(1);  \
  BENCHMARK(function<3, true, true>)->Name("Path/" kind "/used/long/3")->Iterations(1);    \
  BENCHMARK(function<6, true, true>)->Name("Path/" kind "/used/long/6")->Iterations(1)

QARVEL_PATH_BENCHES("chain", BM_PathChain);
BENCHMARK(BM_PathChain<3, false, true, true>)->Name("Path/chain/used/short/3/apart")->Iterations(1);
BENCHMARK(BM_PathChain<6, false, true, true>)->Name("Path/chain/used/short/6/apart")->Iterations(1);
BENCHMARK(BM_PathChain<3, false, true, false, true>)
    ->Name("Path/chain/used/short/3/class")
    ->Iterations(1);
BENCHMARK(BM_PathChain<6, false, true, false, true>)
    ->Name("Path/chain/used/short/6/class")
    ->Iterations(1);
BENCHMARK(BM_PathRead<3, false, true, true>)->Name("Path/read/used/short/3/class")->Iterations(1);
BENCHMARK(BM_PathRead<6, false, true, true>)->Name("Path/read/used/short/6/class")->Iterations(1);
QARVEL_PATH_BENCHES("read", BM_PathRead);

// ---- calls with arguments ----

// Closures (an upvalue each) and methods taking n numbers and giving n back, each plus an
// upvalue or a field of the object.
const char* const CallScript =
    "local k = 1\n"
    "function makeClosure(n)\n"
    "  if n == 0 then return function() end end\n"
    "  if n == 1 then return function(a) return a + k end end\n"
    "  if n == 3 then return function(a, b, c) return a + k, b + k, c + k end end\n"
    "  if n == 8 then return function(a, b, c, d, e, f, g, h)\n"
    "    return a + k, b + k, c + k, d + k, e + k, f + k, g + k, h + k end end\n"
    "  return function(a, b, c, d, e, f, g, h, i, j, l, m, n, o, p, q)\n"
    "    return a + k, b + k, c + k, d + k, e + k, f + k, g + k, h + k,\n"
    "           i + k, j + k, l + k, m + k, n + k, o + k, p + k, q + k end\n"
    "end\n"
    "object = { k = 1 }\n"
    "function object:m1(a) return a + self.k end\n"
    "function object:m3(a, b, c) local k = self.k return a + k, b + k, c + k end\n"
    "function object:m8(a, b, c, d, e, f, g, h) local k = self.k\n"
    "  return a + k, b + k, c + k, d + k, e + k, f + k, g + k, h + k end\n"
    "function object:m16(a, b, c, d, e, f, g, h, i, j, l, m, n, o, p, q) local k = self.k\n"
    "  return a + k, b + k, c + k, d + k, e + k, f + k, g + k, h + k,\n"
    "         i + k, j + k, l + k, m + k, n + k, o + k, p + k, q + k end\n"
    // The same methods in a class, and an object made from it, as scripts write objects.
    "Class = {} Class.__index = Class\n"
    "for name, f in pairs(object) do if type(f) == 'function' then Class[name] = f end end\n"
    "instance = setmetatable({ k = 1 }, Class)\n";

struct CCallScripts {
  CCallScripts() {
    state.openStandardLibraries();
    state.executeChunk(CallScript, "calls");
  }
  Util::CLuaState state;
};

// Reads the n results on top and drops them: the sum, so that both arms can be compared.
double takeResults(lua_State* L, int n) {
  double sum = 0;
  for (int i = 1; i <= n; ++i) sum += lua_tonumber(L, -i);
  lua_pop(L, n);
  return sum;
}

double takeResults(Util::CLuaState& state, int n) {
  double sum = 0;
  for (int i = 1; i <= n; ++i) sum += state.toNumber(-i);
  state.pop(n);
  return sum;
}

// The message handler of the floors that name errors as the wrapper does; no call here fails.
int floorHandler(lua_State*) { return 1; }

// Every row prints the same counters (output formats such as CSV want them alike): the plain
// floor is the other arm of a row of its own rather than a third arm beside.
template <bool PlainFloor, class TProject, class TFloor, class TPlain>
void compareCall(benchmark::State& benchState, lua_State* L, TProject& project, TFloor& floor,
                 TPlain& plain) {
  if (PlainFloor) {
    compare(
        benchState, L, [&] { benchmark::DoNotOptimize(project()); },
        [&] { benchmark::DoNotOptimize(plain()); });
  } else {
    compare(
        benchState, L, [&] { benchmark::DoNotOptimize(project()); },
        [&] { benchmark::DoNotOptimize(floor()); });
  }
}

// In one step (the arguments pushed, then call) or in two (pushCall, the arguments, callPushed).
// The floor is what a user of the C API writes for a call whose errors a message handler names,
// as the wrapper's are: the handler, the function, the arguments, lua_pcall, the handler removed.
// The plain floor, without a handler, is the other arm of the ".../plain" rows.
template <int N, bool TwoSteps = false, bool PlainFloor = false>
void BM_ClosureCall(benchmark::State& benchState) {
  CCallScripts scripts;
  Util::CLuaState& state = scripts.state;
  lua_State* L = state.getState();
  lua_getglobal(L, "makeClosure");
  lua_pushinteger(L, N);
  lua_call(L, 1, 1);
  lua_pushvalue(L, -1);
  // The project holds the closure in a handle, the floor with a reference.
  Util::CLuaObject closure(&state, "closure");
  const int closureRef = luaL_ref(L, LUA_REGISTRYINDEX);
  auto project = [&] {
    if (TwoSteps) closure.pushCall();
    for (int i = 0; i < N; ++i) state.pushNumber(i);
    if (TwoSteps) {
      state.callPushed(N, N);
    } else {
      closure.call(N, N);
    }
    return takeResults(state, N);
  };
  auto floor = [&] {
    if (!lua_checkstack(L, N + 2)) std::abort();
    lua_pushcfunction(L, floorHandler);
    const int handler = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, closureRef);
    for (int i = 0; i < N; ++i) lua_pushnumber(L, i);
    if (lua_pcall(L, N, N, handler) != LUA_OK) benchState.SkipWithError("the call failed");
    lua_remove(L, handler);
    return takeResults(L, N);
  };
  auto plain = [&] {
    if (!lua_checkstack(L, N + 1)) std::abort();
    lua_rawgeti(L, LUA_REGISTRYINDEX, closureRef);
    for (int i = 0; i < N; ++i) lua_pushnumber(L, i);
    if (lua_pcall(L, N, N, 0) != LUA_OK) benchState.SkipWithError("the call failed");
    return takeResults(L, N);
  };
  checkSame(benchState, project(), floor(), "the arms' results differ");
  checkSame(benchState, project(), plain(), "the arms' results differ");
  compareCall<PlainFloor>(benchState, L, project, floor, plain);
}

// The numbers 0 to N - 1 given to callMethodWith, as the other forms push them.
template <int... I>
void callMethodWithNumbers(Util::CLuaObject& object, const char* method,
                           std::integer_sequence<int, I...>) {
  object.callMethodWith(method, int(sizeof...(I)), double(I)...);
}

// In one step (the arguments pushed, then callMethod), in two (pushMethodCall, the arguments,
// callPushed), or given to callMethodWith (Given); the method the object's own, or its class's
// (FromClass). The floors as for closures.
template <int N, bool TwoSteps = false, bool PlainFloor = false, bool Given = false,
          bool FromClass = false>
void BM_MethodCall(benchmark::State& benchState) {
  CCallScripts scripts;
  Util::CLuaState& state = scripts.state;
  lua_State* L = state.getState();
  const std::string name = "m" + std::to_string(N);
  const char* const method = name.c_str();
  const char* const objectName = FromClass ? "instance" : "object";
  Util::CLuaObject object = state.getGlobals().at(objectName);
  lua_getglobal(L, objectName);
  const int objectRef = luaL_ref(L, LUA_REGISTRYINDEX);
  auto project = [&] {
    if constexpr (Given) {
      callMethodWithNumbers(object, method, std::make_integer_sequence<int, N>());
      return takeResults(state, N);
    }
    if (TwoSteps) object.pushMethodCall(method);
    for (int i = 0; i < N; ++i) state.pushNumber(i);
    if (TwoSteps) {
      state.callPushed(N + 1, N);
    } else {
      object.callMethod(method, N, N);
    }
    return takeResults(state, N);
  };
  auto floor = [&] {
    if (!lua_checkstack(L, N + 4)) std::abort();
    lua_pushcfunction(L, floorHandler);
    const int handler = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, objectRef);
    lua_getfield(L, -1, method);
    lua_pushvalue(L, -2);
    for (int i = 0; i < N; ++i) lua_pushnumber(L, i);
    if (lua_pcall(L, N + 1, N, handler) != LUA_OK) benchState.SkipWithError("the call failed");
    const double sum = takeResults(L, N);
    lua_pop(L, 2);
    return sum;
  };
  auto plain = [&] {
    if (!lua_checkstack(L, N + 3)) std::abort();
    lua_rawgeti(L, LUA_REGISTRYINDEX, objectRef);
    lua_getfield(L, -1, method);
    lua_pushvalue(L, -2);
    for (int i = 0; i < N; ++i) lua_pushnumber(L, i);
    if (lua_pcall(L, N + 1, N, 0) != LUA_OK) benchState.SkipWithError("the call failed");
    const double sum = takeResults(L, N);
    lua_pop(L, 1);
    return sum;
  };
  checkSame(benchState, project(), floor(), "the arms' results differ");
  checkSame(benchState, project(), plain(), "the arms' results differ");
  compareCall<PlainFloor>(benchState, L, project, floor, plain);
}

BENCHMARK(BM_ClosureCall<0>)->Name("Call/closure/0")->Iterations(1);
BENCHMARK(BM_ClosureCall<1>)->Name("Call/closure/1")->Iterations(1);
BENCHMARK(BM_ClosureCall<3>)->Name("Call/closure/3")->Iterations(1);
BENCHMARK(BM_ClosureCall<8>)->Name("Call/closure/8")->Iterations(1);
BENCHMARK(BM_ClosureCall<16>)->Name("Call/closure/16")->Iterations(1);
BENCHMARK(BM_MethodCall<1>)->Name("Call/method/1")->Iterations(1);
BENCHMARK(BM_MethodCall<3>)->Name("Call/method/3")->Iterations(1);
BENCHMARK(BM_MethodCall<8>)->Name("Call/method/8")->Iterations(1);
BENCHMARK(BM_MethodCall<16>)->Name("Call/method/16")->Iterations(1);
BENCHMARK(BM_ClosureCall<1, true>)->Name("Call/closure_pushed/1")->Iterations(1);
BENCHMARK(BM_ClosureCall<3, true>)->Name("Call/closure_pushed/3")->Iterations(1);
BENCHMARK(BM_ClosureCall<8, true>)->Name("Call/closure_pushed/8")->Iterations(1);
BENCHMARK(BM_ClosureCall<16, true>)->Name("Call/closure_pushed/16")->Iterations(1);
BENCHMARK(BM_MethodCall<1, true>)->Name("Call/method_pushed/1")->Iterations(1);
BENCHMARK(BM_MethodCall<3, true>)->Name("Call/method_pushed/3")->Iterations(1);
BENCHMARK(BM_MethodCall<8, true>)->Name("Call/method_pushed/8")->Iterations(1);
BENCHMARK(BM_MethodCall<16, true>)->Name("Call/method_pushed/16")->Iterations(1);
BENCHMARK(BM_MethodCall<1, false, false, true>)->Name("Call/method_given/1")->Iterations(1);
BENCHMARK(BM_MethodCall<3, false, false, true>)->Name("Call/method_given/3")->Iterations(1);
BENCHMARK(BM_MethodCall<8, false, false, true>)->Name("Call/method_given/8")->Iterations(1);
BENCHMARK(BM_MethodCall<16, false, false, true>)->Name("Call/method_given/16")->Iterations(1);
#define QARVEL_CLASS_METHOD_BENCHES(n)                   \
  BENCHMARK(BM_MethodCall<n, false, false, false, true>) \
      ->Name("Call/method/" #n "/class")                 \
      ->Iterations(1);                                   \
  BENCHMARK(BM_MethodCall<n, true, false, false, true>)  \
      ->Name("Call/method_pushed/" #n "/class")          \
      ->Iterations(1);                                   \
  BENCHMARK(BM_MethodCall<n, false, false, true, true>)  \
      ->Name("Call/method_given/" #n "/class")           \
      ->Iterations(1)
QARVEL_CLASS_METHOD_BENCHES(1);
QARVEL_CLASS_METHOD_BENCHES(3);
QARVEL_CLASS_METHOD_BENCHES(8);
QARVEL_CLASS_METHOD_BENCHES(16);
BENCHMARK(BM_ClosureCall<0, false, true>)->Name("Call/closure/0/plain")->Iterations(1);
BENCHMARK(BM_ClosureCall<1, false, true>)->Name("Call/closure/1/plain")->Iterations(1);
BENCHMARK(BM_ClosureCall<3, false, true>)->Name("Call/closure/3/plain")->Iterations(1);
BENCHMARK(BM_ClosureCall<8, false, true>)->Name("Call/closure/8/plain")->Iterations(1);
BENCHMARK(BM_ClosureCall<16, false, true>)->Name("Call/closure/16/plain")->Iterations(1);
BENCHMARK(BM_MethodCall<1, false, true>)->Name("Call/method/1/plain")->Iterations(1);
BENCHMARK(BM_MethodCall<3, false, true>)->Name("Call/method/3/plain")->Iterations(1);
BENCHMARK(BM_MethodCall<8, false, true>)->Name("Call/method/8/plain")->Iterations(1);
BENCHMARK(BM_MethodCall<16, false, true>)->Name("Call/method/16/plain")->Iterations(1);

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
const char* const DrawScript =
    "shader = { setup = function(self, ctx) self.n = (self.n or 0) + 1 end }\n"
    "colour = function(ctx) return 1, 2, 3, 4 end\n"
    "fields = setmetatable({}, { __index = function(t, k) return 0.5 end })\n";

struct CDrawScripts {
  CDrawScripts() {
    state.openStandardLibraries();
    state.executeChunk(DrawScript, "scripts");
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
// instances with a few scripted values each. One operation of either arm is a pass.
constexpr int CallsPerPass = 16;

template <bool Bounded, class TCall>
auto drawPass(Util::CLuaState& state, TCall call, uint64_t entryCharge = 0) {
  return [&state, call, entryCharge] {
    if (!Bounded) {
      for (int i = 0; i < CallsPerPass; ++i) call();
      return;
    }
    Util::CLuaLimitScope pass(state, DrawBudget, MemoryCap, TimeLimit);
    for (int i = 0; i < CallsPerPass; ++i) {
      Util::CLuaLimitScope limits(pass, DrawBudget, TimeLimit, entryCharge);
      if (!limits.isEntryPaid()) std::abort();
      call();
    }
  };
}

template <class TCall>
auto plainPass(TCall call) {
  return [call] {
    for (int i = 0; i < CallsPerPass; ++i) call();
  };
}

// The same bounds as a user of the plain C API sets them, for the floors of the bounded rows: an
// allocator of its own that counts the interpreter's heap and, while a bounded call runs, refuses
// to grow it past the cap set when the pass began; a count hook installed for the pass (the hook
// in place before it put back after it) that takes every InstructionsPerHook instructions from
// the call's budget and the pass's, starts the call's clock at its first call and reads it at
// each one after, and raises the bound's error once one is passed, then at every instruction so
// that a script that catches the error cannot go on.
constexpr int PlainHookCount = 1000;

struct CPlainBounds {
  size_t used = 0;
  size_t limit = SIZE_MAX;
  bool bounded = false;
  bool stopped = false;
  uint64_t passLeft = 0;
  uint64_t callLeft = 0;
  std::chrono::milliseconds timeLimit{0};
  bool clockStarted = false;
  std::chrono::steady_clock::time_point deadline;
};

void* plainAllocate(void* data, void* block, size_t oldSize, size_t newSize) {
  CPlainBounds& bounds = *static_cast<CPlainBounds*>(data);
  const size_t held = block ? oldSize : 0;
  if (newSize == 0) {
    std::free(block);
    bounds.used -= held;
    return nullptr;
  }
  if (bounds.bounded && newSize > held && bounds.used + (newSize - held) > bounds.limit)
    return nullptr;
  void* grown = std::realloc(block, newSize);
  if (grown) bounds.used = bounds.used - held + newSize;
  return grown;
}

CPlainBounds& plainBoundsOf(lua_State* L) {
  void* data = nullptr;
  lua_getallocf(L, &data);
  return *static_cast<CPlainBounds*>(data);
}

[[noreturn]] void stopPlainScript(lua_State* L, CPlainBounds& bounds, const char* message) {
  bounds.stopped = true;
  lua_sethook(L, lua_gethook(L), LUA_MASKCOUNT, 1);
  luaL_error(L, "%s", message);
  std::abort();  // luaL_error does not return
}

void plainCountHook(lua_State* L, lua_Debug*) {
  CPlainBounds& bounds = plainBoundsOf(L);
  if (!bounds.bounded) return;
  if (bounds.stopped) stopPlainScript(L, bounds, "stopped");
  const uint64_t counted = PlainHookCount;
  if (counted >= bounds.callLeft || counted >= bounds.passLeft)
    stopPlainScript(L, bounds, "instruction budget exceeded");
  bounds.callLeft -= counted;
  bounds.passLeft -= counted;
  const auto now = std::chrono::steady_clock::now();
  if (!bounds.clockStarted) {
    bounds.clockStarted = true;
    bounds.deadline = now + bounds.timeLimit;
  } else if (now >= bounds.deadline) {
    stopPlainScript(L, bounds, "time limit exceeded");
  }
}

// A state of the plain C API on that allocator, running the draw scripts.
struct CPlainDrawState {
  CPlainDrawState() {
    L = lua_newstate(plainAllocate, &bounds);
    if (!L) std::abort();
    luaL_requiref(L, "_G", luaopen_base, 1);
    lua_pop(L, 1);
    if (luaL_dostring(L, DrawScript) != LUA_OK) std::abort();
  }
  ~CPlainDrawState() { lua_close(L); }
  CPlainDrawState(const CPlainDrawState&) = delete;
  CPlainDrawState& operator=(const CPlainDrawState&) = delete;

  CPlainBounds bounds;
  lua_State* L = nullptr;
};

// A pass of calls under those bounds, each call's protected call made with bounds.bounded set.
template <class TCall>
auto plainBoundedPass(CPlainDrawState& plain, TCall call) {
  return [&plain, call] {
    lua_State* const L = plain.L;
    CPlainBounds& bounds = plain.bounds;
    const lua_Hook previousHook = lua_gethook(L);
    const int previousMask = lua_gethookmask(L);
    const int previousCount = lua_gethookcount(L);
    lua_sethook(L, plainCountHook, LUA_MASKCOUNT, PlainHookCount);
    bounds.limit = bounds.used + MemoryCap;
    bounds.passLeft = DrawBudget;
    for (int i = 0; i < CallsPerPass; ++i) {
      if (bounds.stopped) {
        bounds.stopped = false;
        lua_sethook(L, plainCountHook, LUA_MASKCOUNT, PlainHookCount);
      }
      bounds.callLeft = std::min(DrawBudget, bounds.passLeft);
      bounds.timeLimit = TimeLimit;
      bounds.clockStarted = false;
      call(L, bounds);
    }
    bounds.limit = SIZE_MAX;
    lua_sethook(L, previousHook, previousMask, previousCount);
  };
}

// lua_pcall with the bounds in force.
int plainBoundedCall(lua_State* L, CPlainBounds& bounds, int nArgs, int nResults) {
  bounds.bounded = true;
  const int status = lua_pcall(L, nArgs, nResults, 0);
  bounds.bounded = false;
  return status;
}

// A shader value's function: the context pushed, four numbers back. As the engine makes the
// call: the function held by an integer reference, room made once for it and its argument. The
// floor holds the function the same way and makes the call unprotected by bounds.
template <bool Bounded>
void BM_ShaderValueCall(benchmark::State& benchState) {
  CDrawScripts scripts;
  Util::CLuaState& state = scripts.state;
  lua_State* L = state.getState();
  scripts.colour.push();
  const int colour = luaL_ref(L, LUA_REGISTRYINDEX);
  auto call = [&state, L, colour] {
    if (!lua_checkstack(L, 2)) std::abort();
    lua_rawgeti(L, LUA_REGISTRYINDEX, colour);
    lua_pushnumber(L, 0);
    if (state.pcall(1, 4, 0) != LUA_OK) std::abort();
    benchmark::DoNotOptimize(lua_tonumber(L, -1));
    lua_pop(L, 4);
  };
  auto plain = [L, colour] {
    if (!lua_checkstack(L, 2)) std::abort();
    lua_rawgeti(L, LUA_REGISTRYINDEX, colour);
    lua_pushnumber(L, 0);
    if (lua_pcall(L, 1, 4, 0) != LUA_OK) std::abort();
    benchmark::DoNotOptimize(lua_tonumber(L, -1));
    lua_pop(L, 4);
  };
  compare(benchState, L, drawPass<Bounded>(state, call, CallCharge), plainPass(plain));
}

// What the typed read gives for the value on top, popped: the number, the default for nil (an
// error, here an abort, for anything else).
[[gnu::always_inline]] inline double popNumberOr(lua_State* L, double defaultValue) {
  int numeric = 0;
  double value = lua_tonumberx(L, -1, &numeric);
  if (!numeric) {
    if (!lua_isnil(L, -1)) std::abort();
    value = defaultValue;
  }
  lua_pop(L, 1);
  return value;
}

int readSpecularity(lua_State* L) {
  lua_getfield(L, 1, "specularity");
  return 1;
}

// A field of a script's table read by native code through the table's __index function, the
// table pushed once, as the engine reads a material's fields. The floor gives what the typed
// read gives: the number, the default for nil, an error for anything else. Protected, the floor
// makes the read in a protected call, as a user of the C API does who must not let a script's
// error in __index unwind through native frames (the typed read turns it into an exception).
template <bool Bounded, bool ProtectedFloor = false>
void BM_ScriptFieldRead(benchmark::State& benchState) {
  CDrawScripts scripts;
  Util::CLuaState& state = scripts.state;
  lua_State* L = state.getState();
  scripts.fields.push();
  auto read = [&state] { benchmark::DoNotOptimize(state.getNumberField("specularity", 1)); };
  auto plain = [L] {
    if (!lua_checkstack(L, 2)) std::abort();
    if (ProtectedFloor) {
      lua_pushcfunction(L, readSpecularity);
      lua_pushvalue(L, -2);
      if (lua_pcall(L, 1, 1, 0) != LUA_OK) std::abort();
    } else {
      lua_getfield(L, -1, "specularity");
    }
    benchmark::DoNotOptimize(popNumberOr(L, 1));
  };
  compare(benchState, L, drawPass<Bounded>(state, read), plainPass(plain));
  state.pop(1);
}

// The bounded read against a floor under the same bounds: a metamethod that runs under them must
// run inside a protected call, so the floor reads the field in one, as a user of the C API would.
void BM_BoundedFieldReadSameBounds(benchmark::State& benchState) {
  CDrawScripts scripts;
  Util::CLuaState& state = scripts.state;
  lua_State* L = state.getState();
  scripts.fields.push();
  auto read = [&state] { benchmark::DoNotOptimize(state.getNumberField("specularity", 1)); };
  CPlainDrawState plainState;
  lua_getglobal(plainState.L, "fields");
  auto plain = [](lua_State* P, CPlainBounds& bounds) {
    if (!lua_checkstack(P, 2)) std::abort();
    lua_pushcfunction(P, readSpecularity);
    lua_pushvalue(P, -2);
    if (plainBoundedCall(P, bounds, 1, 1) != LUA_OK) std::abort();
    benchmark::DoNotOptimize(popNumberOr(P, 1));
  };
  compare(benchState, L, drawPass<true>(state, read), plainBoundedPass(plainState, plain));
  state.pop(1);
}

// A scripted shader's "setup": the method looked up, then called with the context.
template <bool Bounded>
void BM_SetupMethodCall(benchmark::State& benchState) {
  CDrawScripts scripts;
  Util::CLuaState& state = scripts.state;
  lua_State* L = state.getState();
  Util::CLuaObject& shader = scripts.shader;
  auto call = [&state, &shader] {
    state.pushNumber(0);
    shader.callMethod("setup", 1, 0);
  };
  shader.push();
  const int shaderRef = luaL_ref(L, LUA_REGISTRYINDEX);
  auto plain = [L, shaderRef] {
    if (!lua_checkstack(L, 3)) std::abort();
    lua_rawgeti(L, LUA_REGISTRYINDEX, shaderRef);
    lua_getfield(L, -1, "setup");
    lua_pushvalue(L, -2);
    lua_pushnumber(L, 0);
    if (lua_pcall(L, 2, 0, 0) != LUA_OK) std::abort();
    lua_pop(L, 1);
  };
  compare(benchState, L, drawPass<Bounded>(state, call), plainPass(plain));
}

BENCHMARK(BM_ShaderValueCall<false>)->Name("Draw/value_call/unbounded")->Iterations(1);
BENCHMARK(BM_ShaderValueCall<true>)->Name("Draw/value_call/bounded")->Iterations(1);
BENCHMARK(BM_ScriptFieldRead<false>)->Name("Draw/field_read/unbounded")->Iterations(1);
BENCHMARK(BM_ScriptFieldRead<true>)->Name("Draw/field_read/bounded")->Iterations(1);
BENCHMARK(BM_ScriptFieldRead<false, true>)
    ->Name("Draw/field_read/unbounded/protected")
    ->Iterations(1);
BENCHMARK(BM_BoundedFieldReadSameBounds)
    ->Name("Draw/field_read/bounded/same_bounds")
    ->Iterations(1);
BENCHMARK(BM_SetupMethodCall<false>)->Name("Draw/method_call/unbounded")->Iterations(1);
BENCHMARK(BM_SetupMethodCall<true>)->Name("Draw/method_call/bounded")->Iterations(1);

// ---- native functions called from Lua ----

const char* const NativeLoop = "for i = 1, 10000 do f(i) end";

int wrappedFunction(Util::CLuaState& state) {
  state.pushNumber(state.toNumber(1) + 1);
  return 1;
}

int bareFunction(lua_State* L) {
  lua_pushnumber(L, lua_tonumber(L, 1) + 1);
  return 1;
}

// How the wrapper is given the native function.
enum class CNativeForm { Slot, Fixed, Closure };

// One operation is the loop's 10,000 calls, each state running the loop it compiled. The wrapper
// registers the function as given at run time, in a slot of the state, as known when the program
// is built (".../fixed"), or with an upvalue, which makes it a closure of its slot's C function
// (".../closure"); the bare function then has an upvalue too.
template <CNativeForm Form>
void BM_NativeCall(benchmark::State& benchState) {
  Util::CLuaState wrapped;
  switch (Form) {
    case CNativeForm::Slot:
      wrapped.registerFunction("f", wrappedFunction);
      break;
    case CNativeForm::Fixed:
      wrapped.registerFunction<wrappedFunction>("f");
      break;
    case CNativeForm::Closure:
      wrapped.pushLightUserData(nullptr);
      wrapped.pushClosure(wrappedFunction, 1);
      lua_setglobal(wrapped.getState(), "f");
      break;
  }
  wrapped.loadChunk(NativeLoop, "loop");
  Util::CLuaState bare;
  lua_State* B = bare.getState();
  if (Form == CNativeForm::Closure) {
    lua_pushlightuserdata(B, nullptr);
    lua_pushcclosure(B, bareFunction, 1);
  } else {
    lua_pushcfunction(B, bareFunction);
  }
  lua_setglobal(B, "f");
  bare.loadChunk(NativeLoop, "loop");
  auto run = [](lua_State* L) {
    lua_pushvalue(L, -1);
    if (lua_pcall(L, 0, 0, 0) != LUA_OK) std::abort();
  };
  lua_State* W = wrapped.getState();
  compare(
      benchState, W, [&] { run(W); }, [&] { run(B); });
}

BENCHMARK(BM_NativeCall<CNativeForm::Slot>)->Name("Native/call_from_lua")->Iterations(1);
BENCHMARK(BM_NativeCall<CNativeForm::Fixed>)->Name("Native/call_from_lua/fixed")->Iterations(1);
BENCHMARK(BM_NativeCall<CNativeForm::Closure>)->Name("Native/call_from_lua/closure")->Iterations(1);

}  // namespace
