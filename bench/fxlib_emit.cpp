// Omni emitters keeping particles alive (two locateds of half the count each, 1 s lives, fed
// every 0.02 s): the cost of one simulated second, against the loop a user would write for the
// same motion and ageing of the live particles, the removal of the dead ones and one copy per
// new particle; side by side at 100,000 and 1,000,000 particles. Each run reports how many
// particles the library's arm kept alive, which must be about the count.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "fxlib/particle_system.h"
#include "fxlib/ps_emitter_kinds.h"
#include "fxlib/ps_located.h"
#include "fxlib_side_by_side.h"

namespace {

constexpr float Step = 0.02f;
constexpr int StepsPerSecond = 50;

struct CProject {
  FXLIB::CParticleSystem system;
  explicit CProject(uint32_t count) {
    const uint32_t live = count / 2, perStep = live / StepsPerSecond;
    for (int l = 0; l < 2; ++l) {
      auto* source = new FXLIB::CPSLocated;
      auto* particles = new FXLIB::CPSLocated;
      system.attach(source);
      system.attach(particles);
      particles->setMaxSize(live + 2 * perStep);
      particles->setInitialLife(1.0f);
      auto* emitter = new FXLIB::CPSEmitterOmni;
      source->bind(emitter);
      emitter->setEmittedType(particles);
      emitter->setPeriod(Step);
      emitter->setGenNb(perStep);
      emitter->setConsistentEmission(false);
      source->createElement(Util::CVector(), Util::CVector(), nullptr, 0, 0, false);
    }
    for (int k = 0; k < StepsPerSecond + 10; ++k) step();  // reach the steady state
  }
  void step() { system.step(0, Step, nullptr); }
  uint32_t live() {
    uint32_t total = 0;
    for (uint32_t i = 1; i < system.getNumProcesses(); i += 2)
      total += static_cast<FXLIB::CPSLocated*>(system.getProcess(i))->getSize();
    return total;
  }
};

struct CPlainSet {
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

struct CFloor {
  CPlainSet sets[2];
  uint32_t perStep;
  explicit CFloor(uint32_t count) : perStep(count / 2 / StepsPerSecond) {
    for (CPlainSet& p : sets)
      for (uint32_t i = 0; i < count / 2; ++i) {
        p.add(1, 0, 0);
        p.age[i] = float(i) / float(count / 2);
      }
  }
  void step() {
    for (CPlainSet& p : sets) {
      const size_t n = p.px.size();
      for (size_t i = 0; i < n; ++i) {
        p.px[i] += Step * p.sx[i];
        p.py[i] += Step * p.sy[i];
        p.pz[i] += Step * p.sz[i];
      }
      for (size_t i = 0; i < n; ++i) p.age[i] += Step;
      for (size_t i = p.age.size(); i-- > 0;)
        if (p.age[i] >= 1.0f) p.remove(i);
      for (uint32_t j = 0; j < perStep; ++j) p.add(0.5f, 0.5f, 0.7f);
    }
  }
};

void emitterSecond(benchmark::State& state) {
  const uint32_t count = uint32_t(state.range(0));
  auto project = std::make_unique<CProject>(count);
  auto floor = std::make_unique<CFloor>(count);
  auto second = [](auto& arm) {
    for (int k = 0; k < StepsPerSecond; ++k) arm.step();
  };
  Bench::fxCompare(state, count, {[&] { second(*project); }}, {[&] {
                     second(*floor);
                     benchmark::ClobberMemory();
                   }},
                   1);
  state.counters["live"] = double(project->live());
}

}  // namespace

BENCHMARK(emitterSecond)->Arg(100000)->Arg(1000000)->Iterations(1)->UseRealTime();
