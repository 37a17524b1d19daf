// A multiplying binary operation over a blender on age and a memory maker, for 100,000
// particles, against a plain loop multiplying two arrays.
#include <benchmark/benchmark.h>

#include <vector>

#include "fxlib/ps_float_makers.h"
#include "fxlib/ps_located.h"

namespace {

constexpr uint32_t Count = 100000;

struct CSetup {
  FXLIB::CPSLocated located;
  FXLIB::CPSFloatBinOp binop;
  CSetup() {
    located.setMaxSize(Count);
    located.setInitialLife(10.0f);
    auto* memory = new FXLIB::CPSFloatMemory;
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
    binop.setArg(0, new FXLIB::CPSFloatBlender(2.0f, 7.0f));
    binop.setArg(1, memory);
  }
};

CSetup& setup() {
  static CSetup shared;
  return shared;
}

void binOpMake(benchmark::State& state) {
  std::vector<float> out(Count);
  for (auto _ : state) {
    setup().binop.make(&setup().located, 0, out.data(), 4, Count, false, 0x10000, false);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * Count);
}
BENCHMARK(binOpMake);

void plainMultiply(benchmark::State& state) {
  std::vector<float> a(Count, 1.5f), b(Count, 2.5f), out(Count);
  for (uint32_t i = 0; i < Count; ++i) a[i] = float(i % 7);
  for (auto _ : state) {
    for (uint32_t i = 0; i < Count; ++i) out[i] = a[i] * b[i];
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * Count);
}
BENCHMARK(plainMultiply);

}  // namespace

namespace {

// The same work without the makers: the blend of the age, times the stored value.
void plainBlendTimesStored(benchmark::State& state) {
  const float* age = setup().located.getTime().data();
  std::vector<float> stored(Count), out(Count);
  for (uint32_t i = 0; i < Count; ++i) stored[i] = 1.0f + 2.0f * age[i];
  for (auto _ : state) {
    for (uint32_t i = 0; i < Count; ++i) {
      const double x = age[i];
      out[i] = float(x * 7.0 + (1.0 - x) * 2.0) * stored[i];
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * Count);
}
BENCHMARK(plainBlendTimesStored);

}  // namespace
