// A multiplying binary operation over a blender on age and a memory maker, against the plain
// loop a user would write for the same work in one pass: the blend of the age (in double,
// rounded to float once) times the stored value; side by side at 100, 10,000, 100,000 and
// 1,000,000 particles. The loop is compiled with the build's flags, and, where the build does
// not assume the AVX unit, once more for it (the library's blend picks it at run time when the
// processor has one). bench_fxlib_binop_native is the same program with the library and the loop
// built for the machine (-O3 -march=native, contraction off on both sides; see
// fxlib_binop.cmake):
//     scripts/bench bench_fxlib_binop_native
// It also times the loop as the compiler contracts it by default at those flags (fused
// multiply-adds), beside: that loop rounds otherwise and gives other values.
// The plain loops run in the makers' rounding region and give bit for bit the operation's
// values; the set-up checks that they do.
#include <benchmark/benchmark.h>

#include <vector>

#include "fxlib/ps_float_makers.h"
#include "fxlib/ps_fpu.h"
#include "fxlib/ps_located.h"
#include "checked_arms.h"
#include "fxlib_side_by_side.h"

namespace {

constexpr uint32_t Count = 1000000;
constexpr float Start = 2.0f, End = 7.0f;

struct CSetup {
  FXLIB::CPSLocated located;
  FXLIB::CPSFloatBinOp binop;
  FXLIB::CPSFloatMemory* memory = new FXLIB::CPSFloatMemory;
  CSetup() {
    located.setMaxSize(Count);
    located.setInitialLife(10.0f);
    memory->setScheme(new FXLIB::CPSFloatBlender(1.0f, 3.0f));
    memory->resize(Count, 0);
    FXLIB::CPSEmitterInfo info;
    info.emitterLocated = &located;
    for (uint32_t i = 0; i < Count; ++i) {
      located.createElement(Util::CVector(), Util::CVector(), nullptr, 0, 0, false);
      located.getTime()[i] = float(i % 1000) / 1000.0f;
      info.emitterTime = located.getTime()[i];
      memory->newElement(info);
    }
    binop.setOp(FXLIB::OpMultiply);
    binop.setArg(0, new FXLIB::CPSFloatBlender(Start, End));
    binop.setArg(1, memory);
  }
  // The blend's values as the loops read them, at run time.
  double start = Start, end = End;
  const float* ages() { return located.getTime().data(); }
  const float* stored() { return memory->getValues().data(); }
};

CSetup& setup() {
  static CSetup shared;
  return shared;
}

// The blend of the age times the stored value, in one loop. The blend's two values are data, as
// a user's would be: the compiler may not fold them into the loop (start 2 would turn a product
// into a sum).
void fusedLoop(const float* age, const float* stored, float* out, uint32_t count, double start,
               double end) {
  for (uint32_t i = 0; i < count; ++i) {
    const double x = age[i];
    out[i] = float(x * end + (1.0 - x) * start) * stored[i];
  }
}

__attribute__((target("avx"))) void fusedLoopAvx(const float* age, const float* stored, float* out,
                                                 uint32_t count, double start, double end) {
  for (uint32_t i = 0; i < count; ++i) {
    const double x = age[i];
    out[i] = float(x * end + (1.0 - x) * start) * stored[i];
  }
}

#ifdef QARVEL_BENCH_BUILT_NATIVE
// The loop as the compiler builds it for a processor with fused multiply-adds when contraction
// is on (its default): the blend's first product and the sum rounded once. Not the same values.
__attribute__((optimize("fp-contract=fast"))) void contractedLoop(const float* age,
                                                                  const float* stored, float* out,
                                                                  uint32_t count, double start,
                                                                  double end) {
  for (uint32_t i = 0; i < count; ++i) {
    const double x = age[i];
    out[i] = float(x * end + (1.0 - x) * start) * stored[i];
  }
}
#endif

// The operation against a plain fused loop, side by side: the loop compiled at the build's flags,
// or for the AVX unit (as the library's blend picks it at run time) when the processor has one
// and the build does not assume it.
template <void (*Loop)(const float*, const float*, float*, uint32_t, double, double)>
void binOpSideBySide(benchmark::State& state) {
  if (Loop == fusedLoopAvx && !__builtin_cpu_supports("avx")) {
    state.SkipWithError("no AVX unit");
    return;
  }
  const uint32_t count = uint32_t(state.range(0));
  Bench::CPageBuffer<float> made(count), plain(count);
  Bench::fxCompare(
      state, count, {[&] {
        Bench::timedStep([&] {
          setup().binop.make(&setup().located, 0, made.data(), 4, count, false, 0x10000, false);
        });
      }},
      {[&] {
        Bench::timedStep([&] {
          FXLIB::CFPUModeRegion region;
          Loop(setup().ages(), setup().stored(), plain.data(), count, setup().start, setup().end);
        });
        benchmark::ClobberMemory();
      }},
      Bench::fxRunsFor(count));
}

// The operation and the plain loops must agree to the bit, or the comparison means nothing.
bool sameValues() {
  std::vector<float> made(Count), plain(Count), wide(Count);
  setup().binop.make(&setup().located, 0, made.data(), 4, Count, false, 0x10000, false);
  FXLIB::CFPUModeRegion region;
  fusedLoop(setup().ages(), setup().stored(), plain.data(), Count, setup().start, setup().end);
  if (__builtin_cpu_supports("avx"))
    fusedLoopAvx(setup().ages(), setup().stored(), wide.data(), Count, setup().start, setup().end);
  else
    wide = plain;
  return made == plain && made == wide;
}

}  // namespace

BENCHMARK_TEMPLATE(binOpSideBySide, fusedLoop)
    ->Name("binOpAgainstPlainFusedLoop")
    ->Arg(100)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(1)
    ->UseRealTime();
#ifndef __AVX__
BENCHMARK_TEMPLATE(binOpSideBySide, fusedLoopAvx)
    ->Name("binOpAgainstPlainFusedLoopAvx")
    ->Arg(100)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(1)
    ->UseRealTime();
#endif
#ifdef QARVEL_BENCH_BUILT_NATIVE
BENCHMARK_TEMPLATE(binOpSideBySide, contractedLoop)
    ->Name("binOpAgainstContractedLoop")
    ->Arg(100)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(1)
    ->UseRealTime();
#endif

int main(int argc, char** argv) {
  return Bench::runCheckedBenchmarks(
      argc, argv, sameValues, "the binary operation and the plain loops give different values");
}
