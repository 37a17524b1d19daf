// A multiplying binary operation over a blender on age and a memory maker, for 100,000
// particles, against plain loops doing the same work in one pass: the blend of the age (in
// double, rounded to float once) times the stored value, compiled with the library's own flags,
// once as they stand and once for the AVX unit that the library's blend picks at run time when
// the processor has one; and a plain product of two arrays, the memory traffic alone.
// The plain loops run in the makers' rounding region and give bit for bit the operation's
// values; the set-up checks that they do.
#include <benchmark/benchmark.h>

#include <vector>

#include "fxlib/ps_float_makers.h"
#include "fxlib/ps_fpu.h"
#include "fxlib/ps_located.h"
#include "checked_arms.h"

namespace {

constexpr uint32_t Count = 100000;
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
  const float* ages() { return located.getTime().data(); }
  const float* stored() { return memory->getValues().data(); }
};

CSetup& setup() {
  static CSetup shared;
  return shared;
}

// The blend of the age times the stored value, in one loop.
void fusedLoop(const float* age, const float* stored, float* out, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const double x = age[i];
    out[i] = float(x * End + (1.0 - x) * Start) * stored[i];
  }
}

__attribute__((target("avx"))) void fusedLoopAvx(const float* age, const float* stored, float* out,
                                                 uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const double x = age[i];
    out[i] = float(x * End + (1.0 - x) * Start) * stored[i];
  }
}

void binOpMake(benchmark::State& state) {
  std::vector<float> out(Count);
  for (auto _ : state) {
    Bench::timedStep([&] {
      setup().binop.make(&setup().located, 0, out.data(), 4, Count, false, 0x10000, false);
    });
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * Count);
}

template <void (*Loop)(const float*, const float*, float*, uint32_t)>
void plainFused(benchmark::State& state) {
  if (Loop == fusedLoopAvx && !__builtin_cpu_supports("avx")) {
    state.SkipWithError("no AVX unit");
    return;
  }
  std::vector<float> out(Count);
  for (auto _ : state) {
    Bench::timedStep([&] {
      FXLIB::CFPUModeRegion region;
      Loop(setup().ages(), setup().stored(), out.data(), Count);
    });
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * Count);
}

void plainMultiply(benchmark::State& state) {
  std::vector<float> a(Count, 1.5f), b(Count, 2.5f), out(Count);
  for (uint32_t i = 0; i < Count; ++i) a[i] = float(i % 7);
  for (auto _ : state) {
    Bench::timedStep([&] {
      for (uint32_t i = 0; i < Count; ++i) out[i] = a[i] * b[i];
    });
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * Count);
}

// The operation and the plain loops must agree to the bit, or the comparison means nothing.
bool sameValues() {
  std::vector<float> made(Count), plain(Count), wide(Count);
  setup().binop.make(&setup().located, 0, made.data(), 4, Count, false, 0x10000, false);
  FXLIB::CFPUModeRegion region;
  fusedLoop(setup().ages(), setup().stored(), plain.data(), Count);
  if (__builtin_cpu_supports("avx"))
    fusedLoopAvx(setup().ages(), setup().stored(), wide.data(), Count);
  else
    wide = plain;
  return made == plain && made == wide;
}

}  // namespace

BENCHMARK(binOpMake);
BENCHMARK_TEMPLATE(plainFused, fusedLoop)->Name("plainFusedLoop");
BENCHMARK_TEMPLATE(plainFused, fusedLoopAvx)->Name("plainFusedLoopAvx");
BENCHMARK(plainMultiply);

int main(int argc, char** argv) {
  return Bench::runCheckedBenchmarks(
      argc, argv, sameValues, "the binary operation and the plain loops give different values");
}
