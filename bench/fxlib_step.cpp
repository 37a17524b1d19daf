// A particle system's simulation step (two locateds of half the count each, a constant life and
// no bindables) against the loops a user would write for the same motion, ageing and death: per
// set, positions moved by their speeds over the step, ages advanced by the step over the life,
// the particles whose life is over removed (the last one moved into their place), the date
// advanced; side by side at 100, 10,000 and 1,000,000 particles. The lives are long enough that
// none ends during the run, but neither side knows it ahead: the step looks for the dead
// whenever a life could have ended, the loops every time. Its ratio is against those loops;
// other_ratio, beside it, against the motion and ageing loops alone (the same loops without the
// search for the dead, which the step skips while no life can have ended yet).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "checked_arms.h"
#include "fxlib/particle_system.h"
#include "fxlib/ps_located.h"
#include "fxlib_side_by_side.h"

namespace {

constexpr float Elapsed = 0.02f;
constexpr float Life = 1.0e6f;  // no element dies during the run

struct CProject {
  FXLIB::CParticleSystem system;
  explicit CProject(uint32_t count) {
    for (int l = 0; l < 2; ++l) {
      auto* located = new FXLIB::CPSLocated;
      system.attach(located);
      located->setMaxSize(count / 2);
      located->setInitialLife(Life);
      for (uint32_t i = 0; i < count / 2; ++i)
        located->createElement(Util::CVector(float(i), 0, 0), Util::CVector(1, 2, 3), nullptr, 0, 0,
                               false);
    }
  }
  FXLIB::CPSLocated& set(uint32_t l) {
    return *static_cast<FXLIB::CPSLocated*>(system.getProcess(l));
  }
  void step() { system.step(0, Elapsed, nullptr); }
};

// What a user keeps for a set: positions and speeds as packed vectors, one age per particle.
struct CPlainSet {
  std::vector<Util::CVector> pos, speed;
  std::vector<float> age;
};

struct CFloor {
  CPlainSet sets[2];
  float date = 0.0f;
  bool removesDead = true;
  explicit CFloor(uint32_t count, bool removes = true) : removesDead(removes) {
    for (CPlainSet& p : sets) {
      for (uint32_t i = 0; i < count / 2; ++i) {
        p.pos.emplace_back(float(i), 0.0f, 0.0f);
        p.speed.emplace_back(1.0f, 2.0f, 3.0f);
      }
      p.age.assign(count / 2, 0.0f);
    }
  }
  void step() {
    const float rate = Elapsed / Life;
    for (CPlainSet& p : sets) {
      float* __restrict pos = &p.pos.data()->x;
      const float* __restrict speed = &p.speed.data()->x;
      const size_t floats = 3 * p.pos.size();
      for (size_t i = 0; i < floats; ++i) pos[i] += Elapsed * speed[i];
      float* __restrict age = p.age.data();
      for (size_t i = 0; i < p.age.size(); ++i) age[i] += rate;
      if (!removesDead) continue;
      for (size_t i = p.age.size(); i-- > 0;)
        if (age[i] >= 1.0f) remove(p, i);
    }
    date += Elapsed;
  }
  static void remove(CPlainSet& p, size_t i) {
    p.pos[i] = p.pos.back(), p.speed[i] = p.speed.back(), p.age[i] = p.age.back();
    p.pos.pop_back(), p.speed.pop_back(), p.age.pop_back();
  }
};

// Both arms from the same start, stepped alike, must hold the same positions and ages.
bool sameWork() {
  CProject project(1000);
  CFloor floor(1000);
  for (int k = 0; k < 5; ++k) {
    project.step();
    floor.step();
  }
  for (uint32_t l = 0; l < 2; ++l) {
    FXLIB::CPSLocated& set = project.set(l);
    const size_t n = floor.sets[l].pos.size();
    if (set.getSize() != n) return false;
    if (std::memcmp(set.getPos().data(), floor.sets[l].pos.data(), n * sizeof(Util::CVector)) ||
        std::memcmp(set.getTime().data(), floor.sets[l].age.data(), n * sizeof(float)))
      return false;
  }
  return true;
}

void stepSideBySide(benchmark::State& state) {
  const uint32_t count = uint32_t(state.range(0));
  auto project = std::make_unique<CProject>(count);
  auto floor = std::make_unique<CFloor>(count, true);
  auto motionAndAgeing = std::make_unique<CFloor>(count, false);
  Bench::fxCompareWithOtherFloor(state, count, {[&] { project->step(); }}, {[&] { floor->step(); }},
                                 {[&] { motionAndAgeing->step(); }}, Bench::fxRunsFor(count));
}

}  // namespace

BENCHMARK(stepSideBySide)->Arg(100)->Arg(10000)->Arg(1000000)->Iterations(1)->UseRealTime();

int main(int argc, char** argv) {
  return Bench::runCheckedBenchmarks(argc, argv, sameWork,
                                     "the step and the plain loops end in different states");
}
