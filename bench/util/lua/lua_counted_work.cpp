// What one counted instruction costs, for the work a scene's script can make the costliest per
// instruction: each loop runs in a box until its budget stops it, and the time is given per
// instruction of the budget ("ns_per_instruction"). Scene scripts' accounts are sized by the
// costliest (engine/script_limits.h). Run on a machine of its own for the figures, or read them
// beside callgrind's instruction counts.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "util/lua/math.h"
#include "util/lua/sandbox.h"
#include "util/lua/state.h"

namespace {

constexpr uint64_t Budget = 2000000;

struct CLoop {
  const char* name;
  const char* script;
};

const CLoop Loops[] = {
    {"plain instructions", "local x = 0 while true do x = x + 1 end"},
    {"math type calls", "local v = CVector(1, 2, 3) while true do v = v + v end"},
    {"a kilobyte read as a number",
     "local s = '0x' .. ('f'):rep(1000) local x = 0 while true do x = s + 0 end"},
    {"a kilobyte compared",
     "local a, b = ('x'):rep(1024), ('x'):rep(1023) .. 'x' "
     "while a == b do end"},
    {"a kilobyte of zero bytes ordered",
     "local a = ('\\0'):rep(128) .. ('x'):rep(896) while a <= a do end"},
    {"lookups among long keys at one place",
     "local t, s = {}, ('x'):rep(1021) for i = 1, 15 do t[s .. string.char(i, 0) .. 'x'] = i end "
     "local k = s .. string.char(99, 0) .. 'x' while not t[k] do end"},
    {"lookups among numbers at one place",
     "local t = {} for j = 1, 250 do t[2 * (1 + (j * 2^32 + 2^31 - j) * 2^-52) - 1] = true end "
     "local k = 2 * (1 + (9999 * 2^32 + 2^31 - 9999) * 2^-52) - 1 while not t[k] do end"},
    {"a thousand values passed on",
     "local t = {} for i = 1, 1024 do t[i] = i end local function f(...) return 1 end "
     "local function g(...) while true do f(...) end end g(unpack(t))"},
    {"strings alike made",
     "local t = {} for i = 1, 500 do t[i] = ('x'):rep(28) .. string.char(65 + i % 26) .. 'x' .. "
     "string.char(65 + math.floor(i / 26) % 60) .. 'x' end "
     "local i = 0 while true do i = i + 1 "
     "local s = ('x'):rep(28) .. 'Z' .. 'x' .. string.char(200 + i % 50) .. 'x' end"},
    {"a queue walked with next",
     "local q = {} for i = 1, 100000 do q[i] = i end "
     "while true do local k = next(q) if not k then break end q[k] = nil end"},
    {"errors caught", "while true do pcall(error, 'x') end"},
};

void runLoop(benchmark::State& state, const CLoop& loop) {
  for (auto _ : state) {
    state.PauseTiming();
    auto lua = std::make_unique<Util::CLuaState>();
    lua->openStandardLibraries();
    Util::registerLuaMathAPI(*lua);
    auto box = std::make_unique<Util::CLuaSandbox>(*lua, size_t(256) << 20);
    box->importGlobal("CVector");
    state.ResumeTiming();
    Util::CLuaLimitScope limits(*lua, Budget, size_t(256) << 20, std::chrono::minutes(5));
    try {
      box->executeChunk(loop.script, "loop");
    } catch (const std::exception&) {
    }
    if (limits.describeOverrun().find("budget") == std::string::npos)
      state.SkipWithError(("not stopped by its budget: " + limits.describeOverrun()).c_str());
    state.PauseTiming();
    box.reset();
    lua.reset();
    state.ResumeTiming();
  }
  state.counters["ns_per_instruction"] =
      benchmark::Counter(double(Budget) * double(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

const bool Registered = [] {
  for (const CLoop& loop : Loops)
    benchmark::RegisterBenchmark(loop.name, runLoop, loop)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
