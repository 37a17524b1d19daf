// Gravity, fluid friction and a plane zone on 100,000 target particles against plain
// structure-of-arrays loops doing the same arithmetic; the Brownian closed form against a
// plain table look-up loop.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "fxlib/particle_system.h"
#include "fxlib/ps_forces.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_zones.h"

namespace {

constexpr uint32_t Count = 100000;
constexpr float Dt = 0.02f;

struct CScene {
  FXLIB::CParticleSystem system;
  FXLIB::CPSLocated* owner = new FXLIB::CPSLocated;
  FXLIB::CPSLocated* target = new FXLIB::CPSLocated;
  FXLIB::CPSGravity* gravity = new FXLIB::CPSGravity(9.8f);
  FXLIB::CPSFluidFriction* friction = new FXLIB::CPSFluidFriction(0.5f);
  FXLIB::CPSZonePlane* plane = new FXLIB::CPSZonePlane;
  CScene() {
    system.attach(owner);
    system.attach(target);
    owner->createElement(Util::CVector(), Util::CVector(), nullptr, 0, 0, false);
    target->setMaxSize(Count);
    for (uint32_t i = 0; i < Count; ++i)
      target->createElement(Util::CVector(0, 0, float(i % 7) * 0.001f), Util::CVector(0, 0, -1),
                            nullptr, 0, 0, false);
    owner->bind(gravity);
    owner->bind(friction);
    owner->bind(plane);
    gravity->addTarget(target);
    friction->addTarget(target);
    plane->addTarget(target);
    FXLIB::getStepState().stepTime = Dt;
  }
};

CScene& scene() {
  static CScene shared;
  return shared;
}

void forcesAndZone(benchmark::State& state) {
  CScene& s = scene();
  FXLIB::CPSLocated& t = *s.target;
  std::vector<Util::CVector> after(Count);
  for (auto _ : state) {
    s.gravity->computeForces(t);
    s.friction->computeForces(t);
    for (uint32_t i = 0; i < Count; ++i) after[i] = t.getPos()[i] + Dt * t.getSpeed()[i];
    t.resetCollisionInfos(Count);
    s.plane->computeCollisions(t, 0, t.getPos().data(), after.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * Count);
}
BENCHMARK(forcesAndZone);

// The same work: both forces, the positions after the step, and per particle the test against
// a plane given at run time (normal, offset, bounce factor: nothing folded for the z = 0 plane)
// with the impact record (distance, pushed-off position, reflected speed) of every hit.
void plainForcesAndPlane(benchmark::State& state) {
  struct CHit {
    float dist, px, py, pz, sx, sy, sz;
  };
  std::vector<float> px(Count), py(Count), pz(Count), sx(Count), sy(Count), sz(Count, -1.0f);
  std::vector<float> ax(Count), ay(Count), az(Count), w(Count, 1.0f);
  std::vector<CHit> hits(Count);
  for (uint32_t i = 0; i < Count; ++i) pz[i] = float(i % 7) * 0.001f;
  // Read at run time, so that the compiler cannot fold the plane.
  static volatile float plane[5] = {0.0f, 0.0f, 1.0f, 0.0f, 1.0f};
  const float nx = plane[0], ny = plane[1], nz = plane[2], planeD = plane[3], bounce = plane[4];
  for (auto _ : state) {
    for (uint32_t i = 0; i < Count; ++i) sz[i] -= Dt * 9.8f;
    for (uint32_t i = 0; i < Count; ++i) {
      const float k = Dt * 0.5f * w[i];
      sx[i] -= k * sx[i], sy[i] -= k * sy[i], sz[i] -= k * sz[i];
    }
    for (uint32_t i = 0; i < Count; ++i)
      ax[i] = px[i] + Dt * sx[i], ay[i] = py[i] + Dt * sy[i], az[i] = pz[i] + Dt * sz[i];
    for (uint32_t i = 0; i < Count; ++i) {
      const float before = nx * px[i] + ny * py[i] + nz * pz[i] - planeD;
      const float after = nx * ax[i] + ny * ay[i] + nz * az[i] - planeD;
      hits[i].dist = -1.0f;
      if (!(before >= -0.005f && after <= 0.005f && after < before)) continue;
      const float alpha = std::min(std::max(before / (before - after), 0.0f), 1.0f);
      const float mx = alpha * (ax[i] - px[i]), my = alpha * (ay[i] - py[i]),
                  mz = alpha * (az[i] - pz[i]);
      const float twoDot = 2.0f * (sx[i] * nx + sy[i] * ny + sz[i] * nz);
      hits[i] = {std::sqrt(mx * mx + my * my + mz * mz),
                 px[i] + mx + 0.01f * nx,
                 py[i] + my + 0.01f * ny,
                 pz[i] + mz + 0.01f * nz,
                 bounce * (sx[i] - twoDot * nx),
                 bounce * (sy[i] - twoDot * ny),
                 bounce * (sz[i] - twoDot * nz)};
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * Count);
}
BENCHMARK(plainForcesAndPlane);

void brownianClosedForm(benchmark::State& state) {
  FXLIB::CPSLocated located;
  located.setMaxSize(Count);
  for (uint32_t i = 0; i < Count; ++i)
    located.createElement(Util::CVector(), Util::CVector(1, 0, 0), nullptr, 0, 0, false);
  located.enableParametricMotion(true);
  FXLIB::CPSBrownianForce brownian(1.0f);
  std::vector<Util::CVector> pos(Count), speed(Count);
  float date = 0.5f;
  for (auto _ : state) {
    brownian.closedFormMotion(located, date, 0, pos.data(), speed.data(), Count, 12, 12, false);
    date += 0.01f;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * Count);
}
BENCHMARK(brownianClosedForm);

void plainPathLookup(benchmark::State& state) {
  const Util::CVector* path = FXLIB::CPSBrownianForce::getPathPositions();
  const Util::CVector* pathSpeed = FXLIB::CPSBrownianForce::getPathSpeeds();
  std::vector<float> created(Count, 0.0f);
  std::vector<Util::CVector> start(Count), startSpeed(Count, Util::CVector(1, 0, 0));
  std::vector<Util::CVector> pos(Count), speed(Count);
  float date = 0.5f;
  for (auto _ : state) {
    for (uint32_t i = 0; i < Count; ++i) {
      const float dt = date - created[i];
      const uint32_t index = uint32_t(int64_t(8192.0f * dt)) & 8191;
      pos[i] = start[i] + dt * startSpeed[i] + path[index];
      speed[i] = startSpeed[i] + pathSpeed[index];
    }
    date += 0.01f;
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * Count);
}
BENCHMARK(plainPathLookup);

}  // namespace
