// A float maker's make over 100,000 particle ages (blender at steps 1 and 1.5, gradient)
// against plain loops doing the same lerp or table read.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "fxlib/ps_float_makers.h"
#include "fxlib/ps_located.h"

namespace {

constexpr uint32_t Count = 100000;

struct CAges {
  FXLIB::CPSLocated located;
  CAges() {
    located.setMaxSize(Count);
    located.setInitialLife(10.0f);
    for (uint32_t i = 0; i < Count; ++i) {
      located.createElement(Util::CVector(), Util::CVector(), nullptr, 0, 0, false);
      located.getTime()[i] = float(i % 1000) / 1000.0f;
    }
  }
};

CAges& ages() {
  static CAges shared;
  return shared;
}

// Outputs at a source step of 1.5 that stay inside the array.
uint32_t outputsFor(uint32_t step) { return uint32_t(uint64_t(Count - 1) * 0x10000 / step); }

void blenderMake(benchmark::State& state) {
  const uint32_t step = uint32_t(state.range(0));
  FXLIB::CPSFloatBlender blender(2.0f, 7.0f);
  std::vector<float> out(Count);
  const uint32_t n = outputsFor(step);
  for (auto _ : state) {
    blender.make(&ages().located, 0, out.data(), 4, n, false, step, false);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(blenderMake)->Arg(0x10000)->Arg(0x18000);

void plainLerp(benchmark::State& state) {
  const uint32_t step = uint32_t(state.range(0));
  const float* age = ages().located.getTime().data();
  std::vector<float> out(Count);
  const uint32_t n = outputsFor(step);
  const double start = 2.0, end = 7.0;
  for (auto _ : state) {
    uint64_t position = 0;
    for (uint32_t i = 0; i < n; ++i, position += step) {
      const double x = age[position >> 16];
      out[i] = float(x * end + (1.0 - x) * start);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(plainLerp)->Arg(0x10000)->Arg(0x18000);

void gradientMake(benchmark::State& state) {
  const float keys[] = {0.0f, 4.0f, 1.0f, 9.0f};
  FXLIB::CPSFloatGradient gradient(keys, 4, 64);
  std::vector<float> out(Count);
  for (auto _ : state) {
    gradient.make(&ages().located, 0, out.data(), 4, Count, false, 0x10000, false);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * Count);
}
BENCHMARK(gradientMake);

void plainTableRead(benchmark::State& state) {
  const float keys[] = {0.0f, 4.0f, 1.0f, 9.0f};
  FXLIB::CPSFloatGradient gradient(keys, 4, 64);
  const std::vector<float>& table = gradient.getFunctor().getSamples();
  const float last = float(table.size() - 1);
  const float* age = ages().located.getTime().data();
  std::vector<float> out(Count);
  for (auto _ : state) {
    for (uint32_t i = 0; i < Count; ++i) out[i] = table[uint32_t(std::floor(age[i] * last))];
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * Count);
}
BENCHMARK(plainTableRead);

}  // namespace
