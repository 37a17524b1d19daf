// Forces on particles against the loops a user would write for the same work and output, side by
// side at 100, 10,000 and 1,000,000 particles:
// - gravity, fluid friction and a plane zone against one loop over the particles that applies
//   both forces, moves a copy of the position over the step and records the impact (distance,
//   pushed-off position, reflected speed) of each particle that crosses the plane;
// - the Brownian force's closed form (positions and speeds of parametric particles at a date)
//   against a loop over the same start records reading the same path tables.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "checked_arms.h"
#include "fxlib/particle_system.h"
#include "fxlib/ps_forces.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_zones.h"
#include "fxlib_side_by_side.h"

namespace {

// Pairs each library computation with a plain loop that starts from the same data and keeps its
// results for comparison. The force scene and its loop advance speeds from run to run but leave
// the start positions alone, while the Brownian pair advances a date. The library's step time and
// collision records live in a shared step state, which the force scene writes and sameWork reads
// back. main hands sameWork to the benchmark runner as the check that both sides agree.
constexpr float Dt = 0.02f;
constexpr float Gravity = 9.8f, Friction = 0.5f;

// Seven heights from 0 to 0.006 above the plane make the particles meet it at different fractions
// of the step.
Util::CVector startPos(uint32_t i) { return Util::CVector(0, 0, float(i % 7) * 0.001f); }

struct CForcesScene {
  FXLIB::CParticleSystem system;
  FXLIB::CPSLocated* owner = new FXLIB::CPSLocated;
  FXLIB::CPSLocated* target = new FXLIB::CPSLocated;
  FXLIB::CPSGravity* gravity = new FXLIB::CPSGravity(Gravity);
  FXLIB::CPSFluidFriction* friction = new FXLIB::CPSFluidFriction(Friction);
  FXLIB::CPSZonePlane* plane = new FXLIB::CPSZonePlane;
  std::vector<Util::CVector> after;
  explicit CForcesScene(uint32_t count) : after(count) {
    system.attach(owner);
    system.attach(target);
    owner->createElement(Util::CVector(), Util::CVector(), nullptr, 0, 0, false);
    target->setMaxSize(count);
    for (uint32_t i = 0; i < count; ++i)
      target->createElement(startPos(i), Util::CVector(0, 0, -1), nullptr, 0, 0, false);
    owner->bind(gravity);
    owner->bind(friction);
    owner->bind(plane);
    gravity->addTarget(target);
    friction->addTarget(target);
    plane->addTarget(target);
  }
  // The order matters: the step time is set before the forces run, and gravity comes before
  // friction, as in the plain loop. The end positions need the speeds left by both forces, and the
  // old collision records are reset before the plane writes new ones. Positions are not written
  // back, so later runs start from the same places with the speeds already reached.
  void run() {
    FXLIB::getStepState().stepTime = Dt;
    FXLIB::CPSLocated& t = *target;
    const uint32_t n = t.getSize();
    gravity->computeForces(t);
    friction->computeForces(t);
    const Util::CVector* p = t.getPos().data();
    const Util::CVector* v = t.getSpeed().data();
    for (uint32_t i = 0; i < n; ++i) after[i] = p[i] + Dt * v[i];
    t.resetCollisionInfos(n);
    plane->computeCollisions(t, 0, p, after.data());
  }
};

// The plane is read at run time, so that the compiler cannot fold it.
volatile float PlaneAtRunTime[5] = {0.0f, 0.0f, 1.0f, 0.0f, 1.0f};

// The index ties an impact to its particle, because this list holds only the particles that hit,
// while the library's records are looked up by particle.
struct CImpact {
  uint32_t index;
  float dist;
  Util::CVector pos, speed;
};

struct CForcesFloor {
  std::vector<Util::CVector> pos, speed, after;
  std::vector<float> invMass;
  std::vector<CImpact> impacts;
  explicit CForcesFloor(uint32_t count)
      : speed(count, Util::CVector(0, 0, -1)), after(count), invMass(count, 1.0f) {
    for (uint32_t i = 0; i < count; ++i) pos.push_back(startPos(i));
  }
  void run() {
    // The volatile values are copied to locals once per run, so the compiler cannot fold them but
    // the loop does not reload them for each particle.
    const float nx = PlaneAtRunTime[0], ny = PlaneAtRunTime[1], nz = PlaneAtRunTime[2];
    const float d = PlaneAtRunTime[3], bounce = PlaneAtRunTime[4];
    const float fall = Dt * Gravity, drag = Dt * Friction;
    impacts.clear();
    const size_t n = pos.size();
    for (size_t i = 0; i < n; ++i) {
      Util::CVector& v = speed[i];
      // Gravity takes 0.196 and friction then a hundredth of the result: on the first run z speed
      // goes from -1 to -1.196 and then to about -1.184.
      v.z -= fall;
      const float c = drag * invMass[i];
      v.x -= v.x * c, v.y -= v.y * c, v.z -= v.z * c;
      const Util::CVector& a = pos[i];
      const Util::CVector b = a + Dt * v;
      after[i] = b;
      // These are signed distances from the plane along its normal, at the start and the end of
      // the step.
      const float before = nx * a.x + ny * a.y + nz * a.z - d;
      const float past = nx * b.x + ny * b.y + nz * b.z - d;
      // A hit needs a start no deeper than 0.005 behind the plane, an end no higher than 0.005 in
      // front of it, and motion towards it. The last condition also keeps the divisor below
      // positive.
      if (!(before >= -0.005f && past <= 0.005f && past < before)) continue;
      // The fraction of the step at which the plane is met. From height 0.006 with a move of about
      // 0.0237 it is about 0.25. The clamp covers the tolerances: a start slightly behind the
      // plane gives 0, and an end slightly in front of it gives 1.
      const float alpha = std::clamp(before / (before - past), 0.0f, 1.0f);
      const Util::CVector move = (b - a) * alpha;
      // Subtracting twice the normal part mirrors the speed: with normal (0, 0, 1) and bounce 1, a
      // z speed of -1.184 becomes 1.184. The mirrored speed goes only into the record, and
      // speed[i] keeps its value.
      const float twoDot = 2.0f * (v.x * nx + v.y * ny + v.z * nz);
      impacts.push_back({uint32_t(i), move.norm(),
                         a + move + Util::CVector(0.01f * nx, 0.01f * ny, 0.01f * nz),
                         Util::CVector((v.x - nx * twoDot) * bounce, (v.y - ny * twoDot) * bounce,
                                       (v.z - nz * twoDot) * bounce)});
    }
  }
};

// The Brownian force's start records: each particle starts at the origin with its own speed.
struct CBrownianScene {
  FXLIB::CPSLocated located;
  FXLIB::CPSBrownianForce brownian{1.5f};
  std::vector<Util::CVector> pos, speed;
  // The start date, the 0.01 step and the intensity of 1.5 must match those in CBrownianFloor, or
  // the two sides read different path entries or scale them differently.
  float date = 0.5f;
  explicit CBrownianScene(uint32_t count) : pos(count), speed(count) {
    located.setMaxSize(count);
    for (uint32_t i = 0; i < count; ++i)
      located.createElement(Util::CVector(), Util::CVector(1, float(i % 5), 0), nullptr, 0, 0,
                            false);
    located.enableParametricMotion(true);
  }
  void run() {
    brownian.closedFormMotion(located, date, 0, pos.data(), speed.data(), uint32_t(pos.size()),
                              sizeof(Util::CVector), sizeof(Util::CVector), false);
    date += 0.01f;
  }
};

struct CBrownianFloor {
  std::vector<FXLIB::CPSParametricInfo> starts;
  std::vector<Util::CVector> pos, speed;
  // These point into the library's own tables, so both sides read the same path.
  const Util::CVector* path = FXLIB::CPSBrownianForce::getPathPositions();
  const Util::CVector* pathSpeed = FXLIB::CPSBrownianForce::getPathSpeeds();
  float intensity = 1.5f, date = 0.5f;
  explicit CBrownianFloor(uint32_t count) : pos(count), speed(count) {
    for (uint32_t i = 0; i < count; ++i)
      starts.emplace_back(Util::CVector(), Util::CVector(1, float(i % 5), 0), 0.0f);
  }
  void run() {
    const float g = float(FXLIB::CPSBrownianForce::PathSize);
    const size_t n = starts.size();
    for (size_t i = 0; i < n; ++i) {
      const FXLIB::CPSParametricInfo& s = starts[i];
      const float dt = date - s.date;
      // The path covers one unit of time and then repeats: dt = 0.5 and dt = 1.5 both land halfway
      // through the table. The mask wraps correctly only if PathSize is a power of two. Going
      // through int64_t keeps the conversion defined for a negative dt, which a direct cast to
      // unsigned would not.
      const uint32_t index = uint32_t(int64_t(g * dt)) & (FXLIB::CPSBrownianForce::PathSize - 1);
      pos[i] = s.pos + dt * s.speed + intensity * path[index];
      speed[i] = s.speed + intensity * pathSpeed[index];
    }
    date += 0.01f;
  }
};

bool sameVectors(const std::vector<Util::CVector>& a, const std::vector<Util::CVector>& b) {
  // Bytes are compared, so even 0 and -0 count as different; the size test first keeps memcmp
  // within both arrays.
  return a.size() == b.size() &&
         std::memcmp(a.data(), b.data(), a.size() * sizeof(Util::CVector)) == 0;
}

bool sameWork() {
  // A thousand particles cover all seven start heights and all five Brownian start speeds.
  const uint32_t count = 1000;
  CForcesScene scene(count);
  CForcesFloor floor(count);
  scene.run();
  floor.run();
  std::vector<Util::CVector> speeds(scene.target->getSpeed().data(),
                                    scene.target->getSpeed().data() + count);
  if (!sameVectors(speeds, floor.speed) || !sameVectors(scene.after, floor.after)) return false;
  const FXLIB::CPSStepState& state = FXLIB::getStepState();
  uint32_t hits = 0;
  // A dist of -1 marks a particle without an impact. The totals are compared first because the
  // loop below visits only the plain loop's impacts and would miss an extra one from the library.
  for (uint32_t i = 0; i < count; ++i) hits += state.collisionInfos[i].dist != -1.0f;
  if (hits != floor.impacts.size()) return false;
  for (const CImpact& impact : floor.impacts) {
    const FXLIB::CPSCollisionInfo& info = state.collisionInfos[impact.index];
    if (info.dist != impact.dist || info.newPos != impact.pos || info.newSpeed != impact.speed)
      return false;
  }
  CBrownianScene brownian(count);
  CBrownianFloor plain(count);
  brownian.run();
  plain.run();
  return sameVectors(brownian.pos, plain.pos) && sameVectors(brownian.speed, plain.speed);
}

// Both sides are built before the comparison starts, so their set-up stays out of the measured
// calls. Their speeds carry on from one run to the next.
void forcesAndPlane(benchmark::State& state) {
  const uint32_t count = uint32_t(state.range(0));
  auto project = std::make_unique<CForcesScene>(count);
  auto floor = std::make_unique<CForcesFloor>(count);
  Bench::fxCompare(state, count, {[&] { project->run(); }}, {[&] {
                     floor->run();
                     // Makes the compiler treat the plain loop's stores as observed, so it cannot
                     // drop them.
                     benchmark::ClobberMemory();
                   }},
                   Bench::fxRunsFor(count));
}

void brownianClosedForm(benchmark::State& state) {
  const uint32_t count = uint32_t(state.range(0));
  auto project = std::make_unique<CBrownianScene>(count);
  auto floor = std::make_unique<CBrownianFloor>(count);
  Bench::fxCompare(state, count, {[&] { project->run(); }}, {[&] {
                     floor->run();
                     benchmark::ClobberMemory();
                   }},
                   Bench::fxRunsFor(count));
}

}  // namespace

// One benchmark iteration is enough because fxCompare is itself given the number of runs for each
// particle count.
BENCHMARK(forcesAndPlane)->Arg(100)->Arg(10000)->Arg(1000000)->Iterations(1)->UseRealTime();
BENCHMARK(brownianClosedForm)->Arg(100)->Arg(10000)->Arg(1000000)->Iterations(1)->UseRealTime();

int main(int argc, char** argv) {
  return Bench::runCheckedBenchmarks(argc, argv, sameWork,
                                     "a force and its plain loop give different results");
}
