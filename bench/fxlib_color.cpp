// make4 of colours for 100,000 particles into a 24-byte vertex stride, from a colour
// gradient, the sampled blender and the exact blender, against a plain loop writing the
// same colours from a table.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "fxlib/ps_color_makers.h"
#include "fxlib/ps_located.h"

namespace {

constexpr uint32_t Count = 100000;
constexpr uint32_t Stride = 24;

FXLIB::CPSLocated& ages() {
  static FXLIB::CPSLocated located;
  static bool filled = false;
  if (!filled) {
    located.setMaxSize(Count);
    located.setInitialLife(10.0f);
    for (uint32_t i = 0; i < Count; ++i) {
      located.createElement(Util::CVector(), Util::CVector(), nullptr, 0, 0, false);
      located.getTime()[i] = float(i % 1000) / 1000.0f;
    }
    filled = true;
  }
  return located;
}

template <class TMaker>
void makeColours(benchmark::State& state, TMaker& maker) {
  std::vector<uint8_t> vertices(size_t(Count) * 4 * Stride);
  for (auto _ : state) {
    maker.make4(&ages(), 0, vertices.data(), Stride, Count, 0x10000);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * Count);
}

void gradientMake4(benchmark::State& state) {
  const Util::CRGBA keys[] = {Util::CRGBA(255, 0, 0), Util::CRGBA(0, 255, 0),
                              Util::CRGBA(0, 0, 255)};
  FXLIB::CPSColorGradient gradient(keys, 3, 64);
  makeColours(state, gradient);
}
BENCHMARK(gradientMake4);

void sampledBlenderMake4(benchmark::State& state) {
  FXLIB::CPSColorBlender blender(Util::CRGBA::White, Util::CRGBA(10, 20, 30, 0));
  makeColours(state, blender);
}
BENCHMARK(sampledBlenderMake4);

void exactBlenderMake4(benchmark::State& state) {
  FXLIB::CPSColorBlenderExact blender(Util::CRGBA::White, Util::CRGBA(10, 20, 30, 0));
  makeColours(state, blender);
}
BENCHMARK(exactBlenderMake4);

void plainTableMake4(benchmark::State& state) {
  FXLIB::CPSColorBlender blender(Util::CRGBA::White, Util::CRGBA(10, 20, 30, 0));
  const Util::CRGBA* table = blender.getFunctor().getEntries();
  const float* age = ages().getTime().data();
  std::vector<uint8_t> vertices(size_t(Count) * 4 * Stride);
  for (auto _ : state) {
    uint8_t* out = vertices.data();
    for (uint32_t i = 0; i < Count; ++i) {
      const Util::CRGBA c = table[uint32_t(age[i] * 64.0f)];
      for (int k = 0; k < 4; ++k, out += Stride) std::memcpy(out, &c, 4);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * Count);
}
BENCHMARK(plainTableMake4);

}  // namespace
