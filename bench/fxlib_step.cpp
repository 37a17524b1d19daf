// A particle system's simulation step on 100,000 elements (two locateds of 50,000 with a
// constant life and no bindables) against a plain structure-of-arrays loop doing the same
// motion and ageing.
#include <benchmark/benchmark.h>

#include <vector>

#include "fxlib/particle_system.h"
#include "fxlib/ps_located.h"

namespace {

constexpr uint32_t PerLocated = 50000;
constexpr float Elapsed = 0.02f;

void systemStep(benchmark::State& state) {
  FXLIB::CParticleSystem system;
  for (int l = 0; l < 2; ++l) {
    auto* located = new FXLIB::CPSLocated;
    system.attach(located);
    located->setMaxSize(PerLocated);
    located->setInitialLife(1.0e6f);  // no element dies during the run
    for (uint32_t i = 0; i < PerLocated; ++i)
      located->createElement(Util::CVector(float(i), 0, 0), Util::CVector(1, 2, 3), nullptr, 0, 0,
                             false);
  }
  for (auto _ : state) system.step(0, Elapsed, nullptr);
  state.SetItemsProcessed(int64_t(state.iterations()) * 2 * PerLocated);
}
BENCHMARK(systemStep);

struct CPlainParticles {
  std::vector<float> px, py, pz, sx, sy, sz, age;
};

void plainLoop(benchmark::State& state) {
  CPlainParticles sets[2];
  for (CPlainParticles& p : sets) {
    p.px.assign(PerLocated, 0.0f);
    p.py = p.pz = p.px;
    p.sx.assign(PerLocated, 1.0f);
    p.sy.assign(PerLocated, 2.0f);
    p.sz.assign(PerLocated, 3.0f);
    p.age.assign(PerLocated, 0.0f);
  }
  const float rate = Elapsed / 1.0e6f;
  for (auto _ : state) {
    for (CPlainParticles& p : sets) {
      for (uint32_t i = 0; i < PerLocated; ++i) {
        p.px[i] += Elapsed * p.sx[i];
        p.py[i] += Elapsed * p.sy[i];
        p.pz[i] += Elapsed * p.sz[i];
      }
      for (uint32_t i = 0; i < PerLocated; ++i) p.age[i] += rate;
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 2 * PerLocated);
}
BENCHMARK(plainLoop);

}  // namespace
