/*
 * Turns each kind of force into changes of particle speed. The stepwise path, computeForces,
 * brings the force into the target's basis and lets the owner instances act one after another on
 * the target's speeds. Gravity and Brownian motion can also give positions and speeds directly
 * from a particle's creation data, as long as their intensity is constant; setting a maker or a
 * constant switches the targets between the two ways. Brownian forces share one set of random
 * tables behind a mutex. Reading registers the targets once, after the last field, and
 * registerForceClasses makes the kinds creatable by name and draws the tables.
 */
#include "fxlib/ps_forces.h"

#include <cmath>
#include <mutex>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "fxlib/particle_system.h"
#include "fxlib/ps_located.h"
#include "util/base/class_registry.h"
#include "util/base/random.h"

namespace FXLIB {

namespace {

float stepTime() { return getStepState().stepTime; }

// Adds a to every speed, weighed by inverse mass with a mass maker, else by 1 / initial mass.
void addWeighedByMass(CPSLocated& target, Util::CVector a) {
  const uint32_t n = target.getSize();
  Util::CVector* v = target.getSpeed().data();
  if (target.getMassScheme()) {
    const float* w = target.getInvMass().data();
    for (uint32_t j = 0; j < n; ++j) v[j] += w[j] * a;
    return;
  }
  // One mass serves all particles here, so the division is done once: a mass of 2 halves the push
  // for everyone.
  a = a / target.getInitialMass();
  for (uint32_t j = 0; j < n; ++j) v[j] += a;
}

template <class T>
T& at(T* base, uint32_t index, uint32_t stride) {
  // The stride counts bytes, so a destination may sit inside a larger vertex. Widening the index
  // first keeps the product from wrapping at 32 bits.
  return *reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(base) + uint64_t(index) * stride);
}

}  // namespace

// ---------------------------------------------------------------- directional, magnetic

CPSDirectionnalForce::CPSDirectionnalForce(float value) { setIntensity(value); }

// Keeps the handle beside the name: the handle is dereferenced at each computation, while the name
// is what gets written to the stream.
void CPSDirectionnalForce::bindGlobalVectorValue(const std::string& valueName) {
  globalValueName = valueName;
  globalValueHandle =
      valueName.empty() ? nullptr : CParticleSystem::getGlobalVectorValueHandle(valueName);
}

void CPSDirectionnalForce::serialDirection(Util::IMStream& stream) {
  bool global = globalValueHandle != nullptr;
  stream.serial(global);
  if (!global) {
    // A record with its own direction must also drop a binding this object had before, or the
    // global value would go on overriding the direction.
    if (stream.isReading()) bindGlobalVectorValue(std::string());
    stream.serial(direction);
    return;
  }
  std::string valueName = globalValueName;
  stream.serial(valueName);
  if (stream.isReading()) bindGlobalVectorValue(valueName);
}

void CPSDirectionnalForce::serial(Util::IMStream& stream) {
  const uint32_t version = stream.serialVersion(StreamVersion);
  // The variant without registration is used because more fields follow; the full helper serial
  // would register the targets here and the last line would do it a second time.
  serialHelperFields(stream);
  if (version >= 2) {
    serialDirection(stream);
  } else {
    // Version 1 has no flag and no name, just the direction, so reading one always ends unbound.
    stream.serial(direction);
    if (stream.isReading()) bindGlobalVectorValue(std::string());
  }
  if (stream.isReading()) renewTargetRegistrations();
}

void CPSDirectionnalForce::computeForces(CPSLocated& target) {
  const Util::CMatrix34 m = conversionTo(target);
  for (uint32_t i = 0; i < owner->getSize(); ++i) {
    const Util::CVector d = globalValueHandle ? *globalValueHandle : direction;
    const float scale = stepTime() * intensityOf(i);
    // Only the linear part m.m is applied, because a direction must not be shifted by the
    // translation. With a step of 0.02, intensity 5 and direction (0, 0, -1) in the same basis, a
    // particle of mass 1 gains (0, 0, -0.1), and one of mass 2 half of that.
    addWeighedByMass(target, m.m * (scale * d));
  }
}

void CPSMagneticForce::serial(Util::IMStream& stream) {
  stream.serialVersion(1);
  // The directional record already ends a read by registering the targets, so nothing is
  // registered here.
  CPSDirectionnalForce::serial(stream);
}

void CPSMagneticForce::computeForces(CPSLocated& target) {
  const Util::CMatrix34 m = conversionTo(target);
  const uint32_t n = target.getSize();
  Util::CVector* v = target.getSpeed().data();
  const float* w = target.getInvMass().data();
  const bool perParticle = target.getMassScheme() != nullptr;
  for (uint32_t i = 0; i < owner->getSize(); ++i) {
    const Util::CVector b = m.m * direction;
    const float k = stepTime() * intensityOf(i);
    const float f = k / target.getInitialMass();
    // The product is taken from the speed as the previous instances left it, so instances act in
    // sequence. For v = (1, 0, 0), b = (0, 0, 1) and a factor of 0.1, the product is (0, -1, 0)
    // and v becomes (1, -0.1, 0).
    for (uint32_t j = 0; j < n; ++j) v[j] += (perParticle ? k * w[j] : f) * crossProduct(v[j], b);
  }
}

// ---------------------------------------------------------------- central gravity, spring

void CPSCentralGravity::serial(Util::IMStream& stream) {
  stream.serialVersion(1);
  CPSForceIntensityHelper::serial(stream);
}

// Walks every owner instance (its centre in the target's basis and k = dt I) and every target
// particle (position, speed, inverse mass).
template <class TPull>
void pullTowardInstances(const CPSForceIntensityHelper& force, CPSLocated& owner,
                         CPSLocated& target, const Util::CMatrix34& m, TPull pull) {
  const uint32_t instances = owner.getSize();
  const uint32_t n = target.getSize();
  const Util::CVector* p = target.getPos().data();
  Util::CVector* v = target.getSpeed().data();
  const float* w = target.getInvMass().data();
  for (uint32_t i = 0; i < instances; ++i) {
    const float k = stepTime() * force.intensityOf(i);
    // The centre is a position, so it goes through the whole matrix, translation included, unlike
    // the directions above.
    const Util::CVector c = m * owner.getPos()[i];
    for (uint32_t j = 0; j < n; ++j) pull(c - p[j], w[j] * k, v[j]);
  }
}

void CPSCentralGravity::computeForces(CPSLocated& target) {
  pullTowardInstances(*this, *owner, target, conversionTo(target),
                      [](const Util::CVector& e, float wk, Util::CVector& v) {
                        // e is not normalised, so dividing by its squared length leaves a pull
                        // that falls off as 1 / distance: e = (2, 0, 0) with wk = 0.1 gives s = 4
                        // and adds 0.05 along x.
                        const float s = dotProduct(e, e);
                        // Within this squared distance of the centre the pull has no direction.
                        if (double(s) > double(0.00001f)) v += (wk * (1.0f / s)) * e;
                      });
}

void CPSSpring::serial(Util::IMStream& stream) {
  stream.serialVersion(1);
  CPSForceIntensityHelper::serial(stream);
}

void CPSSpring::computeForces(CPSLocated& target) {
  // The pull fades to zero at the centre, so no minimum distance is needed: e = (2, 0, 0) with wk
  // = 0.1 adds 0.2 along x.
  pullTowardInstances(*this, *owner, target, conversionTo(target),
                      [](const Util::CVector& e, float wk, Util::CVector& v) { v += wk * e; });
}

// ---------------------------------------------------------------- integrable forces

void CPSIntegrableForce::setIntensity(float value) {
  // Must be read before the base call, which discards the maker. Without a maker the targets are
  // already integrable and need no switch.
  const bool hadMaker = intensityMaker != nullptr;
  CPSForceIntensity::setIntensity(value);
  if (hadMaker) switchRegistrations(true);
}

void CPSIntegrableForce::setIntensityMaker(CPSAttribMaker<float>* maker) {
  if (!maker) return;
  // Only the first maker changes the kind; replacing one maker by another leaves the targets
  // non-integrable. The null check comes earlier because a refused maker must not cost the targets
  // their closed form.
  if (!intensityMaker) switchRegistrations(false);
  CPSForceIntensity::setIntensityMaker(maker);
}

// Counts back from the end of the trail, so that a date equal to the creation date is not counted
// as before it. With start 0, step 1, count 4 and creation at 1.5, end is 4, (4 - 1.5) / 1
// truncates to 2, and 4 - 2 = 2 dates (0 and 1) come before.
uint32_t CPSIntegrableForce::countDatesBeforeCreation(float startDate, float dateStep,
                                                      float creationDate, uint32_t count) {
  if (creationDate <= startDate) return 0;
  const float end = startDate + float(count) * dateStep;
  // Keeps the difference below from going negative, which could not be converted to unsigned. A
  // zero or negative step also stops here, since end is then no later than the start, so it never
  // reaches the division.
  if (creationDate > end) return count;
  return count - uint32_t((end - creationDate) / dateStep);
}

void CPSGravity::serial(Util::IMStream& stream) {
  stream.serialVersion(1);
  CPSForceIntensityHelper::serial(stream);
}

void CPSGravity::computeForces(CPSLocated& target) {
  const Util::CMatrix34 m = conversionTo(target);
  const uint32_t n = target.getSize();
  Util::CVector* v = target.getSpeed().data();
  for (uint32_t i = 0; i < owner->getSize(); ++i) {
    // No mass enters, so heavy and light particles fall alike, as they do in the closed form: 9.8
    // over a step of 0.02 takes 0.196 off the speed along the force's z.
    const Util::CVector a = m.m * (stepTime() * Util::CVector(0, 0, -intensityOf(i)));
    for (uint32_t j = 0; j < n; ++j) v[j] += a;
  }
}

void CPSGravity::closedFormMotion(CPSLocated& target, float date, uint32_t first,
                                  Util::CVector* posDest, Util::CVector* speedDest, uint32_t count,
                                  uint32_t posStride, uint32_t speedStride, bool accumulate) {
  // The constant can stand for the intensity because a force with a maker reports no closed form.
  const float g = intensity;
  for (uint32_t j = 0; j < count; ++j) {
    const CPSParametricInfo& info = target.getParametricInfos()[first + j];
    const float dt = date - info.date;
    if (posDest) {
      Util::CVector& p = at(posDest, j, posStride);
      // Only the first force writes the undisturbed flight; later ones add just their own share,
      // or the start position and speed would count twice. With g = 10, dt = 2, height 0 and
      // upward speed 5, z becomes 10 - 20 = -10 and the speed 5 - 20 = -15.
      if (!accumulate) p = info.pos + dt * info.speed;
      p.z -= g * (dt * dt * 0.5f);
    }
    if (speedDest) {
      Util::CVector& s = at(speedDest, j, speedStride);
      if (!accumulate) s = info.speed;
      s.z -= g * dt;
    }
  }
}

void CPSGravity::closedFormTrail(CPSLocated& target, uint32_t index, float startDate,
                                 float dateStep, uint32_t count, Util::CVector* dest,
                                 uint32_t stride, bool accumulate) {
  if (count == 0) return;
  const CPSParametricInfo& info = target.getParametricInfos()[index];
  const uint32_t before = countDatesBeforeCreation(startDate, dateStep, info.date, count);
  // Before its creation the particle is shown at its starting point. An accumulating force skips
  // these dates, as the first force has already filled them.
  for (uint32_t k = 0; k < before && !accumulate; ++k) at(dest, k, stride) = info.pos;
  // Age at the first date not before creation. With start 0, step 1 and creation at 1.5, two dates
  // are skipped and t starts at 0.5.
  float t = startDate + float(before) * dateStep - info.date;
  for (uint32_t k = before; k < count; ++k, t += dateStep) {
    Util::CVector& p = at(dest, k, stride);
    if (!accumulate) p = info.pos + t * info.speed;
    p.z -= intensity * (t * t * 0.5f);
  }
}

// ---------------------------------------------------------------- Brownian

namespace {

// The draws are taken when the tables are made (at class registration), so that the
// generator's sequence after them does not depend on when the tables are first used; the path
// smoothed from the drawn keys, the costly part, is made at its first use.
struct CBrownianTables {
  // Held while tables are drawn or built. The getters hand out pointers that are then read without
  // it, so the tables must not be redrawn while such a pointer is in use.
  std::mutex mutex;
  bool drawn = false;
  std::vector<Util::CVector> keys, positions, speeds, kicks;
};

CBrownianTables& brownianTables() {
  static CBrownianTables tables;
  return tables;
}

// Three draws go to z, y and x, in that order.
template <class TDraw>
Util::CVector drawZYX(TDraw draw) {
  // Separate statements fix the order of the draws; as arguments of one constructor call they
  // could be evaluated in any order.
  Util::CVector v;
  v.z = draw();
  v.y = draw();
  v.x = draw();
  return v;
}

// The keys are joined by straight lines, 256 entries apart, which are then smoothed in place.
void buildPath(CBrownianTables& t) {
  constexpr uint32_t PathSize = CPSBrownianForce::PathSize;
  t.positions.assign(PathSize, Util::CVector());
  Util::CVector previous;
  for (uint32_t k = 0; k < t.keys.size(); ++k) {
    // Segment k runs from the previous key towards key k, which is itself stored as the first
    // entry of the next segment. Entry 384 is 256 + 128, so w = 0.5 gives the midpoint of keys 0
    // and 1. The increment is exactly 1/256, so w gathers no rounding error.
    float w = 0.0f;
    for (uint32_t s = 0; s < 256; ++s, w += 0.00390625f)
      t.positions[256 * k + s] = w * t.keys[k] + (1.0f - w) * previous;
    previous = t.keys[k];
  }
  // Each entry averages a left neighbour already smoothed in this pass and a right one from the
  // pass before, so the direction of the walk affects the result. The first and last entries stay
  // fixed.
  for (int pass = 0; pass < 1024; ++pass)
    for (uint32_t s = 1; s + 1 < PathSize; ++s)
      t.positions[s] = 0.5f * (t.positions[s - 1] + t.positions[s + 1]);
  t.speeds.assign(PathSize, Util::CVector());
  // Half the difference between the neighbours is the slope per entry. The two end entries lack a
  // neighbour and keep the default vector.
  for (uint32_t s = 1; s + 1 < PathSize; ++s)
    t.speeds[s] = 0.5f * (t.positions[s + 1] - t.positions[s - 1]);
}

void drawTables(CBrownianTables& t) {
  constexpr uint32_t keyCount = CPSBrownianForce::PathSize / 256;
  t.keys.assign(keyCount, Util::CVector());
  // Of the 8192 / 256 = 32 keys the last is not drawn: it keeps the default vector the path also
  // starts from, so the two ends lie close together where the index wraps. Keys must be drawn
  // before kicks, since both take from the same generator sequence.
  for (uint32_t k = 0; k + 1 < keyCount; ++k)
    t.keys[k] = drawZYX([] { return (float(Util::rand15()) / 32767.0f - 0.5f) * 2.0f; });
  const float factor = 2.0f / 32767.0f;
  t.kicks.resize(CPSBrownianForce::KickCount);
  for (Util::CVector& kick : t.kicks)
    kick = drawZYX([factor] { return float(double(Util::rand15()) * double(factor) - 1.0); });
  // An empty path is the sign that it has yet to be built, so new keys have to discard the old
  // one.
  t.positions.clear();
  t.speeds.clear();
  t.drawn = true;
}

// Tables never made before their first use draw from the generator then.
CBrownianTables& drawnTables() {
  CBrownianTables& t = brownianTables();
  if (!t.drawn) drawTables(t);
  return t;
}

// Neither this nor drawnTables takes the lock; the caller must hold it. Locking here as well would
// block, since std::mutex is not recursive.
CBrownianTables& tablesWithPath() {
  CBrownianTables& t = drawnTables();
  if (t.positions.empty()) buildPath(t);
  return t;
}

}  // namespace

void CPSBrownianForce::initTables() {
  CBrownianTables& t = brownianTables();
  std::lock_guard<std::mutex> lock(t.mutex);
  // Draws even when tables exist, so every call moves the generator on and replaces the path.
  drawTables(t);
}

const Util::CVector* CPSBrownianForce::getPathPositions() {
  std::lock_guard<std::mutex> lock(brownianTables().mutex);
  return tablesWithPath().positions.data();
}

const Util::CVector* CPSBrownianForce::getPathSpeeds() {
  std::lock_guard<std::mutex> lock(brownianTables().mutex);
  return tablesWithPath().speeds.data();
}

const Util::CVector* CPSBrownianForce::getKicks() {
  std::lock_guard<std::mutex> lock(brownianTables().mutex);
  return drawnTables().kicks.data();
}

void CPSBrownianForce::serial(Util::IMStream& stream) {
  const uint32_t version = stream.serialVersion(StreamVersion);
  // Old records begin with a flag, the force data, a second flag and the intensity; the flags are
  // read only to move past them. Version 1 ends there and leaves the time scale as it was. Version
  // 2 goes on with a full helper record, whose values replace those just read. Writing always
  // takes the path below.
  if (version <= 2 && stream.isReading()) {
    bool dropped = false;
    stream.serial(dropped);
    CPSForce::serial(stream);
    stream.serial(dropped);
    serialIntensity(stream);
    if (version == 1) {
      renewTargetRegistrations();
      return;
    }
  }
  // A version-2 record carries the force data twice: its targets are registered once.
  serialHelperFields(stream);
  stream.serial(timeScale);
  if (stream.isReading()) renewTargetRegistrations();
}

void CPSBrownianForce::computeForces(CPSLocated& target) {
  const uint32_t n = target.getSize();
  // Leaves before any draw, so an empty target does not move the random generator on.
  if (n == 0) return;
  const Util::CVector* kicks = getKicks();
  Util::CVector* v = target.getSpeed().data();
  const float* w = target.getInvMass().data();
  const bool perParticle = target.getMassScheme() != nullptr;
  for (uint32_t i = 0; i < owner->getSize(); ++i) {
    const float k = intensityOf(i) * stepTime();
    // One draw per instance picks where in the table to begin, and the particles then take
    // consecutive kicks, wrapping at the end. With 1500 particles and start 1000, the chunks are
    // 24, 1024 and 452.
    uint32_t start = uint32_t(Util::rand15()) % KickCount;
    for (uint32_t j = 0; j < n;) {
      const uint32_t chunk = std::min(KickCount - start, n - j);
      for (uint32_t c = 0; c < chunk; ++c, ++j) {
        const float scale = perParticle ? k * w[j] : k / target.getInitialMass();
        v[j] += scale * kicks[start + c];
      }
      start = 0;
    }
  }
}

// The path entry of a position along it, which wraps around. A time scale read from a file can
// put the position past what an int64_t holds (or make it NaN): such a position takes entry 0.
inline uint32_t CPSBrownianForce::pathIndex(float position) {
  // Written as a negated comparison so that NaN, which fails every comparison, also lands here.
  if (!(std::fabs(position) < 9.2e18f)) return 0;
  // The mask wraps only because PathSize is a power of two, and it covers negative positions too:
  // 8200.7 becomes entry 8, and -1.5 truncates to -1 and becomes entry 8191.
  return uint32_t(int64_t(position)) & (PathSize - 1);
}

void CPSBrownianForce::closedFormMotion(CPSLocated& target, float date, uint32_t first,
                                        Util::CVector* posDest, Util::CVector* speedDest,
                                        uint32_t count, uint32_t posStride, uint32_t speedStride,
                                        bool accumulate) {
  const Util::CVector* path = nullptr;
  const Util::CVector* pathSpeed = nullptr;
  {
    // One lock covers fetching both pointers, and it is released before the particle loop.
    std::lock_guard<std::mutex> lock(brownianTables().mutex);
    CBrownianTables& tables = tablesWithPath();
    path = tables.positions.data();
    pathSpeed = tables.speeds.data();
  }
  // Path entries per unit of age. At time scale 1 the whole path is walked in one unit of time, so
  // an age of 0.5 reads entry 4096.
  const float g = timeScale * float(PathSize);
  const float f = timeScale * intensity;
  // Both loops must give the same values; a change to the formula in one belongs in the other.
  if (posDest && speedDest && !accumulate && posStride == sizeof(Util::CVector) &&
      speedStride == sizeof(Util::CVector)) {
    // Packed positions and speeds made afresh, as parametric motion asks for them: one plain loop.
    const CPSParametricInfo* infos = target.getParametricInfos().data() + first;
    for (uint32_t j = 0; j < count; ++j) {
      const CPSParametricInfo& info = infos[j];
      const float dt = date - info.date;
      const uint32_t index = pathIndex(g * dt);
      posDest[j] = info.pos + dt * info.speed + intensity * path[index];
      speedDest[j] = info.speed + f * pathSpeed[index];
    }
    return;
  }
  for (uint32_t j = 0; j < count; ++j) {
    const CPSParametricInfo& info = target.getParametricInfos()[first + j];
    const float dt = date - info.date;
    const uint32_t index = pathIndex(g * dt);
    if (posDest) {
      Util::CVector& p = at(posDest, j, posStride);
      if (!accumulate) p = info.pos + dt * info.speed;
      // Successive forces each add their own offset from the path, while the straight flight is
      // written once by the first.
      p += intensity * path[index];
    }
    if (speedDest) {
      Util::CVector& s = at(speedDest, j, speedStride);
      if (!accumulate) s = info.speed;
      s += f * pathSpeed[index];
    }
  }
}

void CPSBrownianForce::closedFormTrail(CPSLocated& target, uint32_t index, float startDate,
                                       float dateStep, uint32_t count, Util::CVector* dest,
                                       uint32_t stride, bool accumulate) {
  if (count == 0) return;
  const Util::CVector* path = getPathPositions();
  const CPSParametricInfo& info = target.getParametricInfos()[index];
  const uint32_t before = countDatesBeforeCreation(startDate, dateStep, info.date, count);
  for (uint32_t k = 0; k < before && !accumulate; ++k) at(dest, k, stride) = info.pos;
  // The trail walks the path 32 times slower than the motion.
  const float g = timeScale * 256.0f;
  float t = startDate + float(before) * dateStep - info.date;
  for (uint32_t k = before; k < count; ++k, t += dateStep) {
    Util::CVector& p = at(dest, k, stride);
    if (!accumulate) p = info.pos + t * info.speed;
    p += intensity * path[pathIndex(g * t)];
  }
}

// ---------------------------------------------------------------- isotropic forces

template <class F>
void CIsotropicForceT<F>::computeForces(CPSLocated& target) {
  const float dt = stepTime();
  for (uint32_t i = 0; i < owner->getSize(); ++i) {
    // The functor is shared by all instances, so it has to be loaded with this instance's
    // intensity before it is applied.
    setupFunctor(i);
    functor.applyToAll(target.getPos().data(), target.getSpeed().data(), target.getInvMass().data(),
                       target.getSize(), dt);
  }
}

void CPSFluidFrictionFunctor::applyToAll(const Util::CVector* pos, Util::CVector* speed,
                                         const float* invMass, uint32_t n, float dt) const {
  uint32_t j = 0;
#if defined(__SSE2__)
  // Four particles are three registers of speed components; each particle's factor is spread
  // over its three lanes.
  static_assert(sizeof(Util::CVector) == 3 * sizeof(float), "vectors are packed floats");
  // Each speed loses the share dt * k * invMass of itself: with 0.1, 2 and 0.5 the share is 0.1,
  // and a speed of 10 drops to 9.
  const __m128 factor = _mm_set1_ps(dt * k);
  for (; j + 4 <= n; j += 4) {
    const __m128 c = _mm_mul_ps(factor, _mm_loadu_ps(invMass + j));
    // The registers hold x0 y0 z0 x1, y1 z1 x2 y2 and z2 x3 y3 z3, so the factors must be laid out
    // as 0 0 0 1, 1 1 2 2 and 2 3 3 3. _MM_SHUFFLE names the highest lane first.
    const __m128 spread[3] = {_mm_shuffle_ps(c, c, _MM_SHUFFLE(1, 0, 0, 0)),
                              _mm_shuffle_ps(c, c, _MM_SHUFFLE(2, 2, 1, 1)),
                              _mm_shuffle_ps(c, c, _MM_SHUFFLE(3, 3, 3, 2))};
    float* f = &speed[j].x;
    for (int r = 0; r < 3; ++r) {
      // Unaligned access is needed because an array of 12-byte vectors need not start on a 16-byte
      // boundary.
      const __m128 v = _mm_loadu_ps(f + 4 * r);
      _mm_storeu_ps(f + 4 * r, _mm_sub_ps(v, _mm_mul_ps(v, spread[r])));
    }
  }
#endif
  // Takes the particles left over from the blocks of four, such as the last 2 of 10, or all of
  // them without SSE2.
  for (; j < n; ++j) (*this)(pos[j], speed[j], invMass[j], dt);
}

// The body of computeForces is visible in this source alone, so each functor type needs an
// instantiation here; a new one without it would fail to link.
template class CIsotropicForceT<CPSFluidFrictionFunctor>;
template class CIsotropicForceT<CPSTurbulForceFunc>;

// ---------------------------------------------------------------- cylindric vortex

void CPSCylindricVortex::serial(Util::IMStream& stream) {
  stream.serialVersion(1);
  serialHelperFields(stream);
  serialPerElement(stream, "vortex", axes, radii);
  stream.serial(radialViscosity);
  stream.serial(tangentialViscosity);
  if (stream.isReading()) renewTargetRegistrations();
}

// Axes and radii are indexed like the owner's elements, so creation, removal and resizing must
// each treat both arrays. A new vortex points along z with radius 1.
void CPSCylindricVortex::onElementCreated(const CPSEmitterInfo& info) {
  CPSForceIntensityHelper::onElementCreated(info);
  axes.insert(Util::CVector(0, 0, 1));
  radii.insert(1.0f);
}

void CPSCylindricVortex::onElementRemoved(uint32_t index) {
  CPSForceIntensityHelper::onElementRemoved(index);
  axes.remove(index);
  radii.remove(index);
}

void CPSCylindricVortex::onResize(uint32_t capacity) {
  CPSForceIntensityHelper::onResize(capacity);
  axes.resize(capacity);
  radii.resize(capacity);
}

void CPSCylindricVortex::setMatrix(uint32_t index, const Util::CMatrix34& frame) {
  // Only the axis and the centre are kept. The frame's turn about its axis is lost, and the radius
  // does not change.
  axes[index] = frame.getK();
  owner->getPos()[index] = frame.getTrans();
}

Util::CMatrix34 CPSCylindricVortex::getMatrix(uint32_t index) const {
  // The other two axes are made up from the stored one, so they need not match those last given to
  // setMatrix.
  Util::CMatrix34 m = makeBasisFromDirection(axes[index]);
  m.setTrans(owner->getPos()[index]);
  return m;
}

void CPSCylindricVortex::computeForces(CPSLocated& target) {
  const Util::CMatrix34 m = conversionTo(target);
  const float dt = stepTime();
  const uint32_t instances = owner->getSize();
  const uint32_t n = target.getSize();
  const Util::CVector* p = target.getPos().data();
  Util::CVector* v = target.getSpeed().data();
  for (uint32_t i = 0; i < instances; ++i) {
    const float r = radii[i];
    if (r == 0.0f) continue;  // no swirl without a radius
    const float q = 1.0f / r, r2 = r * r;
    const float intensityValue = intensityOf(i);
    const Util::CVector c = m * owner->getPos()[i];
    // Used below as a unit vector: the projections assume length 1, and setNormal and setMatrix
    // store what they are given without normalising it.
    const Util::CVector a = m.m * axes[i];
    for (uint32_t j = 0; j < n; ++j) {
      const Util::CVector e = p[j] - c;
      // Removing the part along the axis leaves the offset straight out from it, so the vortex is
      // a cylinder without ends.
      Util::CVector d = e - dotProduct(e, a) * a;
      const float s = dotProduct(d, d);
      // Skips particles at or beyond the radius, and those about 0.003 or less from the axis,
      // where the outward direction is undefined and the division below would blow up.
      if (!(r2 > s && double(s) > 1e-5)) continue;
      const float u = std::sqrt(s);
      d = d * (1.0f / u);
      const Util::CVector f = crossProduct(a, d);
      const Util::CVector g = dotProduct(v[j], f) * f;
      const Util::CVector h = dotProduct(d, v[j]) * d;
      // Damps motion towards or away from the axis, whatever the intensity. Speed along the axis
      // is not touched at all.
      v[j] -= (radialViscosity * dt) * h;
      // The swirl speed aimed for falls in a straight line from 1 at the axis to 0 at the radius:
      // with radius 2 and distance 0.5 it is 0.75.
      const float k = 1.0f - u * q;
      // Moves the tangential speed part of the way to k. With viscosity 0.1, intensity 10 and a
      // step of 0.02 the share is 0.02, so a particle at rest with k = 0.75 gains 0.015 along f.
      v[j] -= (tangentialViscosity * intensityValue * dt) * (g - k * f);
    }
  }
}

void registerForceClasses() {
  // Each name has to equal what the class returns from getClassName.
  Util::registerClass("CPSSpring", [] { return new CPSSpring(1.0f); });
  Util::registerClass("CPSDirectionnalForce", [] { return new CPSDirectionnalForce(1.0f); });
  Util::registerClass("CPSGravity", [] { return new CPSGravity(9.8f); });
  Util::registerClass("CPSBrownianForce", [] { return new CPSBrownianForce(1.0f); });
  Util::registerClass("CPSCentralGravity", [] { return new CPSCentralGravity(1.0f); });
  Util::registerClass("CPSFluidFriction", [] { return new CPSFluidFriction(1.0f); });
  Util::registerClass("CPSTurbul", [] { return new CPSTurbul(1.0f, 4); });
  Util::registerClass("CPSCylindricVortex", [] { return new CPSCylindricVortex(1.0f); });
  Util::registerClass("CPSMagneticForce", [] { return new CPSMagneticForce(1.0f); });
  // Takes 31 * 3 + 1024 * 3 = 3165 values from the generator, so moving this call, or registering
  // twice, changes every later random draw.
  CPSBrownianForce::initTables();
}

}  // namespace FXLIB
