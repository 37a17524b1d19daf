// make4 of colours (each colour written for the four corners of a quad, 24-byte vertices) from
// particle ages, against the loops a user would write for the same colours: the gradient and the
// sampled blender against a read of their tables, the exact blender against the same per-channel
// blend written out; side by side at 100, 10,000 and 1,000,000 particles.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "checked_arms.h"
#include "fxlib/ps_color_makers.h"
#include "fxlib/ps_located.h"
#include "fxlib_side_by_side.h"

namespace {

constexpr uint32_t Stride = 24;
constexpr uint32_t MaxCount = 1000000;
const Util::CRGBA Start = Util::CRGBA::White, End = Util::CRGBA(10, 20, 30, 0);

// Ages in [0, 1) for MaxCount particles; the comparisons read the first ones.
FXLIB::CPSLocated& ages() {
  static FXLIB::CPSLocated located;
  static bool filled = false;
  if (!filled) {
    located.setMaxSize(MaxCount);
    located.setInitialLife(10.0f);
    for (uint32_t i = 0; i < MaxCount; ++i) {
      located.createElement(Util::CVector(), Util::CVector(), nullptr, 0, 0, false);
      located.getTime()[i] = float(i % 1000) / 1000.0f;
    }
    filled = true;
  }
  return located;
}

// Written for the four corners, as make4 writes.
template <class TColour>
void writeFour(const float* age, uint32_t count, uint8_t* out, TColour colourOf) {
  for (uint32_t i = 0; i < count; ++i) {
    const Util::CRGBA c = colourOf(age[i]);
    for (int k = 0; k < 4; ++k, out += Stride) std::memcpy(out, &c, 4);
  }
}

// The table read: the entry at the integer part of age * last (ages are not negative).
struct CTableRead {
  const Util::CRGBA* table;
  float last;
  Util::CRGBA operator()(float age) const { return table[uint32_t(age * last)]; }
};

// The exact blend: weight (age * 256), each channel (end k + start (256 - k)) >> 8.
struct CExactBlend {
  Util::CRGBA operator()(float age) const {
    const uint32_t k = std::min(uint32_t(double(age) * 256.0), 256u);
    auto channel = [k](uint32_t s, uint32_t e) { return uint8_t((e * k + s * (256 - k)) >> 8); };
    Util::CRGBA c;
    c.b = channel(Start.b, End.b);
    c.g = channel(Start.g, End.g);
    c.r = channel(Start.r, End.r);
    c.a = channel(Start.a, End.a);
    return c;
  }
};

std::unique_ptr<FXLIB::CPSAttribMaker<Util::CRGBA>> makeGradient() {
  const Util::CRGBA keys[] = {Util::CRGBA(255, 0, 0), Util::CRGBA(0, 255, 0),
                              Util::CRGBA(0, 0, 255)};
  return std::make_unique<FXLIB::CPSColorGradient>(keys, 3, 64);
}

CTableRead gradientTable(FXLIB::CPSAttribMaker<Util::CRGBA>& maker) {
  const auto& functor = static_cast<FXLIB::CPSColorGradient&>(maker).getFunctor();
  return {functor.getSamples().data(), float(functor.getLastSampleIndex())};
}

CTableRead blenderTable(FXLIB::CPSAttribMaker<Util::CRGBA>& maker) {
  return {static_cast<FXLIB::CPSColorBlender&>(maker).getFunctor().getEntries(), 64.0f};
}

template <class TFloor>
bool sameColours(FXLIB::CPSAttribMaker<Util::CRGBA>& maker, TFloor floor) {
  const uint32_t count = 5000;
  std::vector<uint8_t> made(size_t(count) * 4 * Stride), plain(made.size());
  maker.make4(&ages(), 0, made.data(), Stride, count, 0x10000);
  writeFour(ages().getTime().data(), count, plain.data(), floor);
  return made == plain;
}

bool sameWork() {
  auto gradient = makeGradient();
  FXLIB::CPSColorBlender sampled(Start, End);
  FXLIB::CPSColorBlenderExact exact(Start, End);
  return sameColours(*gradient, gradientTable(*gradient)) &&
         sameColours(sampled, blenderTable(sampled)) && sameColours(exact, CExactBlend{});
}

template <class TFloor>
void compareMake4(benchmark::State& state, FXLIB::CPSAttribMaker<Util::CRGBA>& maker,
                  TFloor floor) {
  const uint32_t count = uint32_t(state.range(0));
  Bench::CPageBuffer<uint8_t> project(size_t(count) * 4 * Stride), plain(project.size());
  const float* age = ages().getTime().data();
  Bench::fxCompare(state, count,
                   {[&] { maker.make4(&ages(), 0, project.data(), Stride, count, 0x10000); }},
                   {[&] {
                     writeFour(age, count, plain.data(), floor);
                     benchmark::ClobberMemory();
                   }},
                   Bench::fxRunsFor(count));
}

void gradientMake4(benchmark::State& state) {
  auto gradient = makeGradient();
  compareMake4(state, *gradient, gradientTable(*gradient));
}

void sampledBlenderMake4(benchmark::State& state) {
  FXLIB::CPSColorBlender blender(Start, End);
  compareMake4(state, blender, blenderTable(blender));
}

void exactBlenderMake4(benchmark::State& state) {
  FXLIB::CPSColorBlenderExact blender(Start, End);
  compareMake4(state, blender, CExactBlend{});
}

}  // namespace

BENCHMARK(gradientMake4)->Arg(100)->Arg(10000)->Arg(1000000)->Iterations(1)->UseRealTime();
BENCHMARK(sampledBlenderMake4)->Arg(100)->Arg(10000)->Arg(1000000)->Iterations(1)->UseRealTime();
BENCHMARK(exactBlenderMake4)->Arg(100)->Arg(10000)->Arg(1000000)->Iterations(1)->UseRealTime();

int main(int argc, char** argv) {
  return Bench::runCheckedBenchmarks(argc, argv, sameWork,
                                     "a colour maker and its plain loop give different colours");
}
