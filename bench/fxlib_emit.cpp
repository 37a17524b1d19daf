// Omni emitters keeping 100,000 particles alive (two locateds of 50,000, 1 s lives): the
// cost of one simulated second, against a plain structure-of-arrays loop doing the same
// motion and ageing for the live count plus one copy per new particle.
#include <benchmark/benchmark.h>

#include <vector>

#include "fxlib/particle_system.h"
#include "fxlib/ps_emitter_kinds.h"
#include "fxlib/ps_located.h"

namespace {

constexpr uint32_t Live = 50000;
constexpr float Step = 0.02f;
constexpr uint32_t PerStep = 1000;  // 50,000 per second per located

void buildEmitters(FXLIB::CParticleSystem& system) {
  for (int l = 0; l < 2; ++l) {
    auto* source = new FXLIB::CPSLocated;
    auto* particles = new FXLIB::CPSLocated;
    system.attach(source);
    system.attach(particles);
    particles->setMaxSize(Live + 2 * PerStep);
    particles->setInitialLife(1.0f);
    auto* emitter = new FXLIB::CPSEmitterOmni;
    source->bind(emitter);
    emitter->setEmittedType(particles);
    emitter->setPeriod(Step);
    emitter->setGenNb(PerStep);
    emitter->setConsistentEmission(false);
    source->createElement(Util::CVector(), Util::CVector(), nullptr, 0, 0, false);
  }
}

void emitterSecond(benchmark::State& state) {
  FXLIB::CParticleSystem system;
  buildEmitters(system);
  for (int k = 0; k < 60; ++k) system.step(0, Step, nullptr);  // reach the steady state
  for (auto _ : state)
    for (int k = 0; k < 50; ++k) system.step(0, Step, nullptr);
  uint32_t live = 0;
  for (uint32_t i = 1; i < system.getNumProcesses(); i += 2)
    live += static_cast<FXLIB::CPSLocated*>(system.getProcess(i))->getSize();
  state.counters["live"] = double(live);
}
BENCHMARK(emitterSecond)->Unit(benchmark::kMillisecond);

struct CPlain {
  std::vector<float> px, py, pz, sx, sy, sz, age;
  void remove(size_t i) {
    for (std::vector<float>* a : {&px, &py, &pz, &sx, &sy, &sz, &age}) {
      (*a)[i] = a->back();
      a->pop_back();
    }
  }
  void add(float x, float y, float z) {
    px.push_back(0), py.push_back(0), pz.push_back(0);
    sx.push_back(x), sy.push_back(y), sz.push_back(z);
    age.push_back(0);
  }
};

void plainSecond(benchmark::State& state) {
  CPlain sets[2];
  for (CPlain& p : sets)
    for (uint32_t i = 0; i < Live; ++i) {
      p.add(1, 0, 0);
      p.age[i] = float(i) / float(Live);
    }
  for (auto _ : state) {
    for (int k = 0; k < 50; ++k) {
      for (CPlain& p : sets) {
        const size_t n = p.px.size();
        for (size_t i = 0; i < n; ++i) {
          p.px[i] += Step * p.sx[i];
          p.py[i] += Step * p.sy[i];
          p.pz[i] += Step * p.sz[i];
        }
        for (size_t i = 0; i < n; ++i) p.age[i] += Step;
        for (size_t i = p.age.size(); i-- > 0;)
          if (p.age[i] >= 1.0f) p.remove(i);
        for (uint32_t j = 0; j < PerStep; ++j) p.add(0.5f, 0.5f, 0.7f);
      }
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(plainSecond)->Unit(benchmark::kMillisecond);

}  // namespace
