// A float maker's make over particle ages against the loops a user would write for the same
// values: the blender at a source step of 1 (every particle) and of 1.5 (the strided read of
// level-of-detail drawing) against the same blend (in double, rounded to float once), and the
// gradient against a read of its table; side by side over 100, 10,000 and 1,000,000 particles
// (at a step of 1.5, two outputs for every three of them).
// The plain loops run in the makers' rounding region and give bit for bit the makers' values;
// the set-up checks that they do.
#include <benchmark/benchmark.h>

#include <vector>

#include "checked_arms.h"
#include "fxlib/ps_float_makers.h"
#include "fxlib/ps_fpu.h"
#include "fxlib/ps_located.h"
#include "fxlib_side_by_side.h"

namespace {

constexpr uint32_t MaxCount = 1000000;
constexpr double Start = 2.0, End = 7.0;

struct CAges {
  FXLIB::CPSLocated located;
  CAges() {
    located.setMaxSize(MaxCount);
    located.setInitialLife(10.0f);
    for (uint32_t i = 0; i < MaxCount; ++i) {
      located.createElement(Util::CVector(), Util::CVector(), nullptr, 0, 0, false);
      located.getTime()[i] = float(i % 1000) / 1000.0f;
    }
  }
};

CAges& ages() {
  static CAges shared;
  return shared;
}

// The outputs that a source step reads from count particles.
uint32_t outputsFor(uint32_t count, uint32_t step) {
  return uint32_t((uint64_t(count - 1) * 0x10000) / step + 1);
}

float lerp(float x) { return float(double(x) * End + (1.0 - double(x)) * Start); }

// Every particle, in order.
void plainLerp(const float* age, float* out, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) out[i] = lerp(age[i]);
}

// Particle (i * step) >> 16 for output i.
void plainStridedLerp(const float* age, float* out, uint32_t n, uint32_t step) {
  uint64_t position = 0;
  for (uint32_t i = 0; i < n; ++i, position += step) out[i] = lerp(age[position >> 16]);
}

const float Keys[] = {0.0f, 4.0f, 1.0f, 9.0f};

void plainTableRead(const std::vector<float>& table, const float* age, float* out, uint32_t n) {
  const float last = float(table.size() - 1);
  const float* t = table.data();
  for (uint32_t i = 0; i < n; ++i) out[i] = t[uint32_t(age[i] * last)];
}

bool sameWork() {
  const uint32_t n = outputsFor(5000, 0x18000);
  const float* age = ages().located.getTime().data();
  std::vector<float> made(n), plain(n);
  FXLIB::CPSFloatBlender blender{float(Start), float(End)};
  for (uint32_t step : {0x10000u, 0x18000u}) {
    blender.make(&ages().located, 0, made.data(), 4, n, false, step, false);
    FXLIB::CFPUModeRegion region;
    plainStridedLerp(age, plain.data(), n, step);
    if (made != plain) return false;
  }
  FXLIB::CPSFloatGradient gradient(Keys, 4, 64);
  gradient.make(&ages().located, 0, made.data(), 4, n, false, 0x10000, false);
  plainTableRead(gradient.getFunctor().getSamples(), age, plain.data(), n);
  return made == plain;
}

void blenderMake(benchmark::State& state, uint32_t step) {
  const uint32_t n = outputsFor(uint32_t(state.range(0)), step);
  FXLIB::CPSFloatBlender blender{float(Start), float(End)};
  std::vector<float> made(n), plain(n);
  const float* age = ages().located.getTime().data();
  Bench::fxCompare(
      state, uint32_t(state.range(0)),
      {[&] { blender.make(&ages().located, 0, made.data(), 4, n, false, step, false); }}, {[&] {
        FXLIB::CFPUModeRegion region;
        if (step == 0x10000)
          plainLerp(age, plain.data(), n);
        else
          plainStridedLerp(age, plain.data(), n, step);
        benchmark::ClobberMemory();
      }},
      Bench::fxRunsFor(n));
}

void blenderStep1(benchmark::State& state) { blenderMake(state, 0x10000); }
void blenderStep1_5(benchmark::State& state) { blenderMake(state, 0x18000); }

void gradientMake(benchmark::State& state) {
  const uint32_t n = uint32_t(state.range(0));
  FXLIB::CPSFloatGradient gradient(Keys, 4, 64);
  const std::vector<float>& table = gradient.getFunctor().getSamples();
  std::vector<float> made(n), plain(n);
  const float* age = ages().located.getTime().data();
  Bench::fxCompare(
      state, n,
      {[&] { gradient.make(&ages().located, 0, made.data(), 4, n, false, 0x10000, false); }}, {[&] {
        plainTableRead(table, age, plain.data(), n);
        benchmark::ClobberMemory();
      }},
      Bench::fxRunsFor(n));
}

}  // namespace

BENCHMARK(blenderStep1)->Arg(100)->Arg(10000)->Arg(1000000)->Iterations(1)->UseRealTime();
BENCHMARK(blenderStep1_5)->Arg(100)->Arg(10000)->Arg(1000000)->Iterations(1)->UseRealTime();
BENCHMARK(gradientMake)->Arg(100)->Arg(10000)->Arg(1000000)->Iterations(1)->UseRealTime();

int main(int argc, char** argv) {
  return Bench::runCheckedBenchmarks(argc, argv, sameWork,
                                     "a float maker and its plain loop give different values");
}
