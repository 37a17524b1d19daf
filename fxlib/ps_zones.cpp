/*
 * Tests the moves of a target's particles against planes, spheres, discs, rectangles and elliptic
 * cylinders, and records the nearest impact of each particle. Each shape converts its instances
 * into the target's frame, finds the fraction of the move at which the surface is met, and offers
 * a pushed-off position, a reflected speed and a travelled distance to the step's shared collision
 * records. The flat shapes share one block routine and differ only in the test that accepts an
 * impact, while the sphere and the cylinder solve a quadratic per particle. An instance's position
 * is the position of the owner's element with the same index, so a shape's own arrays must stay in
 * step with the owner's elements.
 */
#include "fxlib/ps_zones.h"

#include <algorithm>
#include <cmath>

#include "fxlib/particle_system.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_vector_lanes.h"
#include "util/base/class_registry.h"

namespace FXLIB {

namespace {

// Impacts are moved this far off the surface, so the next step starts outside.
constexpr float PushOff = 0.01f;
// Half the push-off, so a particle set back at 0.01 in front of a plane starts its next step
// outside the 0.005 band, with room for rounding.
constexpr float PlaneEpsilon = PushOff * 0.5f;
// Smallest normal float. A change of distance no larger than this is not used as a divisor.
constexpr float FloatMin = 1.17549435e-38f;

// Mirrors v in the surface whose normal is n, which must have unit length. For v = (1, 0, -2) and
// n = (0, 0, 1) the dot product is -2 and the result is (1, 0, 2). Replacing n by -n changes
// nothing.
Util::CVector reflect(const Util::CVector& v, const Util::CVector& n) {
  return v - 2.0f * dotProduct(v, n) * n;
}

// Keeps the nearest impact of each element in the step's records, linking a record into the
// step's list on its first impact. The list head and count are held here and written back by
// finish, so that a loop of offers does not reload them after every record it writes.
class CImpactRecorder {
 public:
  // Takes a copy of the list head and a raw pointer to the records. Until finish is called, no
  // other recorder may link into the same state and the records must not be reallocated.
  CImpactRecorder(CPSStepState& stepState, CPSZone* by)
      : state(stepState),
        infos(stepState.collisionInfos.data()),
        size(stepState.collisionInfos.size()),
        head(stepState.collidedHead),
        zone(by) {}
  // Checked entry: an impact of an element that has no record is dropped.
  void offer(uint32_t k, float dist, const Util::CVector& pos, const Util::CVector& speed) {
    if (k < size) offerRecorded(k, dist, pos, speed);
  }
  // Elements from here on have no record.
  uint32_t recordedEnd() const { return uint32_t(std::min<size_t>(size, UINT32_MAX)); }
  // For k below recordedEnd().
  void offerRecorded(uint32_t k, float dist, const Util::CVector& pos, const Util::CVector& speed) {
    CPSCollisionInfo& info = infos[k];
    // A distance of -1 marks a record with no impact yet. Real distances are lengths, so they
    // cannot be mistaken for it, and a record is linked only once however many zones hit the
    // particle.
    if (info.dist == -1.0f) {
      info.next = head;
      head = &info;
      ++linked;
    } else if (!(dist < info.dist)) {
      // On a tie the earlier impact stays. The negated test also keeps it when the new distance is
      // NaN.
      return;
    }
    info.dist = dist;
    info.newPos = pos;
    info.newSpeed = speed;
    info.zone = zone;
  }
  // Call exactly once, after the last offer. Without it the newly linked records are not reachable
  // from the step's list, and a second call would count them twice.
  void finish() {
    state.collidedHead = head;
    state.collidedCount += linked;
  }

 private:
  // Written only by finish; the offers work on the copies below.
  CPSStepState& state;
  CPSCollisionInfo* const infos;
  const size_t size;
  CPSCollisionInfo* head;
  uint32_t linked = 0;
  CPSZone* const zone;
};

// Records a single impact with a recorder of its own, so the head and count are up to date again
// after each call. The sphere and cylinder loops use it, since they reach this point only for
// particles that hit.
void offer(CPSStepState& state, uint32_t k, float dist, const Util::CVector& pos,
           const Util::CVector& speed, CPSZone* zone) {
  CImpactRecorder recorder(state, zone);
  recorder.offer(k, dist, pos, speed);
  recorder.finish();
}

// A block of particles against a plane, by component: the impact, the pushed-off position,
// the reflected speed, the distance to the impact and whether the move crosses the plane.
struct alignas(16) CPlaneCrossings {
  // A multiple of four: each array then fills whole 16-byte registers and the next one starts
  // aligned, as the aligned stores of crossPlaneBlock require.
  static constexpr uint32_t Block = 128;
  float ix[Block], iy[Block], iz[Block];
  float px[Block], py[Block], pz[Block];
  float sx[Block], sy[Block], sz[Block];
  float dist[Block];
  // Zero or not zero is all that counts: crossPlane writes 1 for a crossing, the register path
  // writes all bits set.
  int32_t crossing[Block];
};

// The plane n.p = d, the push-off offset and the bounce factor.
struct CPlaneTest {
  // The normal must have unit length, because n.p - d is compared with the band as a distance.
  float nx, ny, nz, d;
  Util::CVector offset;
  float bounce;
};

// Particle j of the block, moving from a to b with speed v.
void crossPlane(const CPlaneTest& t, const Util::CVector& a, const Util::CVector& b,
                const Util::CVector& v, CPlaneCrossings& c, uint32_t j) {
  // Signed distances of the start and the end from the plane, positive on the side the normal
  // points to.
  const float dBefore = t.nx * a.x + t.ny * a.y + t.nz * a.z - t.d;
  const float dAfter = t.nx * b.x + t.ny * b.y + t.nz * b.z - t.d;
  float alpha = 0.0f;
  // The plane stops only moves from its front to its back. The band widens both ends: a start up
  // to 0.005 behind still counts as in front, and an end up to 0.005 in front already counts as a
  // hit.
  c.crossing[j] = dBefore >= -PlaneEpsilon && dAfter <= PlaneEpsilon;
  // When both distances are equal alpha stays 0, so a particle sliding along the plane inside the
  // band is hit where it starts, at distance 0.
  if (std::fabs(dBefore - dAfter) > FloatMin) {
    // A particle moving away from the plane inside the band has not hit it.
    if (dAfter > dBefore) c.crossing[j] = 0;
    // From 2 in front to 1 behind, alpha is 2 / 3. The band makes the clamp necessary: from 0.01
    // to 0.004 the quotient is 0.01 / 0.006, about 1.67, and is held to 1, the end of the move.
    alpha = std::clamp(dBefore / (dBefore - dAfter), 0.0f, 1.0f);
  }
  const float mx = (b.x - a.x) * alpha, my = (b.y - a.y) * alpha, mz = (b.z - a.z) * alpha;
  // Length of the move up to the surface, without the push-off, so that impacts on different zones
  // compare fairly.
  c.dist[j] = std::sqrt(mx * mx + my * my + mz * mz);
  c.ix[j] = a.x + mx, c.iy[j] = a.y + my, c.iz[j] = a.z + mz;
  c.px[j] = c.ix[j] + t.offset.x, c.py[j] = c.iy[j] + t.offset.y, c.pz[j] = c.iz[j] + t.offset.z;
  const float twoDot = 2.0f * (v.x * t.nx + v.y * t.ny + v.z * t.nz);
  // The bounce factor scales the whole reflected speed, the part along the plane included. With v
  // = (1, 0, -2), normal (0, 0, 1) and bounce 0.5, twoDot is -4 and the speed becomes (0.5, 0, 1).
  c.sx[j] = (v.x - t.nx * twoDot) * t.bounce;
  c.sy[j] = (v.y - t.ny * twoDot) * t.bounce;
  c.sz[j] = (v.z - t.nz * twoDot) * t.bounce;
}

// The first len particles of the block: four at a time where the processor allows, with the
// same operations in the same order as crossPlane (its tests become masks), then one by one.
void crossPlaneBlock(const CPlaneTest& t, const Util::CVector* a, const Util::CVector* b,
                     const Util::CVector* v, CPlaneCrossings& c, uint32_t len) {
  uint32_t j = 0;
#if defined(__SSE2__)
  const __m128 nx = _mm_set1_ps(t.nx), ny = _mm_set1_ps(t.ny), nz = _mm_set1_ps(t.nz);
  const __m128 d = _mm_set1_ps(t.d), bounce = _mm_set1_ps(t.bounce);
  const __m128 offsetX = _mm_set1_ps(t.offset.x), offsetY = _mm_set1_ps(t.offset.y),
               offsetZ = _mm_set1_ps(t.offset.z);
  const __m128 one = _mm_set1_ps(1.0f), two = _mm_set1_ps(2.0f);
  // Clears the sign bit, which gives the absolute value.
  const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const __m128 floatMin = _mm_set1_ps(FloatMin);
  const __m128 bandLow = _mm_set1_ps(-PlaneEpsilon), bandHigh = _mm_set1_ps(PlaneEpsilon);
  // The sum is grouped as in crossPlane, (x + y) + z. Another grouping could round differently,
  // and a particle's result would then depend on its place in the block.
  auto dot = [](__m128 x, __m128 y, __m128 z, __m128 u, __m128 w, __m128 s) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, u), _mm_mul_ps(y, w)), _mm_mul_ps(z, s));
  };
  // With len = 10 this loop handles particles 0 to 7 and leaves j at 8 for the loop after it. Only
  // complete groups of four are loaded, so nothing past len is read.
  for (; j + 4 <= len; j += 4) {
    __m128 ax, ay, az, bx, by, bz;
    loadVectorLanes(a + j, ax, ay, az);
    loadVectorLanes(b + j, bx, by, bz);
    const __m128 dBefore = _mm_sub_ps(dot(nx, ny, nz, ax, ay, az), d);
    const __m128 dAfter = _mm_sub_ps(dot(nx, ny, nz, bx, by, bz), d);
    const __m128 gap = _mm_sub_ps(dBefore, dAfter);
    // Lanes where the distance changes enough to divide by. The division below runs in the other
    // lanes too, and this mask discards what it gives there.
    const __m128 steep = _mm_cmpgt_ps(_mm_and_ps(gap, absMask), floatMin);
    const __m128 inBand =
        _mm_and_ps(_mm_cmpge_ps(dBefore, bandLow), _mm_cmple_ps(dAfter, bandHigh));
    const __m128 away = _mm_and_ps(steep, _mm_cmpgt_ps(dAfter, dBefore));
    // Keeps the lanes inside the band that are not moving away.
    _mm_store_si128(reinterpret_cast<__m128i*>(c.crossing + j),
                    _mm_castps_si128(_mm_andnot_ps(away, inBand)));
    // clamp(q, 0, 1): below 0 gives +0, above 1 gives 1, anything else (NaN too) stays q.
    const __m128 q = _mm_div_ps(dBefore, gap);
    const __m128 above = _mm_cmplt_ps(one, q);
    const __m128 held = _mm_or_ps(_mm_and_ps(above, one), _mm_andnot_ps(above, q));
    const __m128 clamped = _mm_andnot_ps(_mm_cmplt_ps(q, _mm_setzero_ps()), held);
    // Lanes that are not steep become +0, as alpha's initial value in crossPlane, even where the
    // quotient was infinite or NaN.
    const __m128 alpha = _mm_and_ps(steep, clamped);
    const __m128 mx = _mm_mul_ps(_mm_sub_ps(bx, ax), alpha);
    const __m128 my = _mm_mul_ps(_mm_sub_ps(by, ay), alpha);
    const __m128 mz = _mm_mul_ps(_mm_sub_ps(bz, az), alpha);
    _mm_store_ps(c.dist + j, _mm_sqrt_ps(dot(mx, my, mz, mx, my, mz)));
    const __m128 ix = _mm_add_ps(ax, mx), iy = _mm_add_ps(ay, my), iz = _mm_add_ps(az, mz);
    _mm_store_ps(c.ix + j, ix);
    _mm_store_ps(c.iy + j, iy);
    _mm_store_ps(c.iz + j, iz);
    _mm_store_ps(c.px + j, _mm_add_ps(ix, offsetX));
    _mm_store_ps(c.py + j, _mm_add_ps(iy, offsetY));
    _mm_store_ps(c.pz + j, _mm_add_ps(iz, offsetZ));
    __m128 sx, sy, sz;
    loadVectorLanes(v + j, sx, sy, sz);
    const __m128 twoDot = _mm_mul_ps(two, dot(sx, sy, sz, nx, ny, nz));
    _mm_store_ps(c.sx + j, _mm_mul_ps(_mm_sub_ps(sx, _mm_mul_ps(nx, twoDot)), bounce));
    _mm_store_ps(c.sy + j, _mm_mul_ps(_mm_sub_ps(sy, _mm_mul_ps(ny, twoDot)), bounce));
    _mm_store_ps(c.sz + j, _mm_mul_ps(_mm_sub_ps(sz, _mm_mul_ps(nz, twoDot)), bounce));
  }
#endif
  // Takes up the particles left over, or the whole block where there are no SSE2 registers.
  for (; j < len; ++j) crossPlane(t, a[j], b[j], v[j], c, j);
}

// The frame of a plane basis (X, Y, X x Y) placed at p.
Util::CMatrix34 frameOf(const CPlaneBasis& basis, const Util::CVector& p) {
  Util::CMatrix34 m;
  m.setRot(basis.X, basis.Y, basis.getNormal());
  m.setTrans(p);
  return m;
}

// Builds the radius and its square together, because the hit tests compare squared distances and
// the two must agree. A scale of 3 gives 3 and 9.
CPSZoneRadius radiusOf(float scale) {
  CPSZoneRadius r;
  r.radius = scale;
  r.squaredRadius = float(double(scale) * double(scale));
  return r;
}

}  // namespace

// ---------------------------------------------------------------- zone base

void CPSZone::step(uint32_t pass) {
  // Zones act only in pass 3; in the others the step does nothing.
  if (pass == 3) onMotionPass();
}

void CPSZone::serial(Util::IMStream& stream) {
  // The order of these calls is the stream layout, for reading and writing alike.
  stream.serialVersion(ZoneStreamVersion);
  CPSTargetLocatedBindable::serial(stream);
  stream.serial(collisionBehaviour);
  stream.serial(bounceFactor);
  // The targets' next-position buffers come back with the targets' own records.
  if (stream.isReading())
    for (CPSLocated* target : targets) target->addNonIntegrableForce();
}

// What is acquired here for the target is given back in onTargetDetached, so the two must stay
// balanced.
void CPSZone::addTarget(CPSLocated* located) {
  CPSTargetLocatedBindable::addTarget(located);
  located->acquireCollisionInfos();
  located->addNonIntegrableForce();
}

// Undoes both requests of addTarget; a change to one needs the matching change in the other.
void CPSZone::onTargetDetached(CPSLocated* located) {
  located->releaseCollisionInfos();
  located->removeNonIntegrableForce();
}

// ---------------------------------------------------------------- shapes

void CPSZoneShape::serial(Util::IMStream& stream) {
  stream.serialVersion(ShapeStreamVersion);
  CPSZone::serial(stream);
  // Comes after the common zone part and holds the arrays particular to the shape.
  serialArrays(stream);
}

// The new element gets the shape's default instance; nothing is taken from the emitter.
void CPSZoneShape::onElementCreated(const CPSEmitterInfo& info) {
  (void)info;
  newInstance();
}

// Every array of the shape has to drop this same index, or later instances would pair with the
// wrong owner element.
void CPSZoneShape::onElementRemoved(uint32_t index) { deleteInstance(index); }

void CPSZoneShape::onResize(uint32_t capacity) { resizeInstances(capacity); }

// Takes points of the owner's frame to the target's frame, the destination mode being passed
// before the source mode. Without an owner it is the identity.
Util::CMatrix34 CPSZoneShape::conversionTo(const CPSLocated& target) const {
  if (!owner) return Util::CMatrix34::Identity;
  return getConversionMatrix(owner->getOwner(), target.getMatrixMode(), owner->getMatrixMode());
}

// Needs an owner, unlike conversionTo.
Util::CVector CPSZoneShape::ownerPosition(uint32_t i) const { return owner->getPos()[i]; }

// The position is stored in the owner, so placing an instance moves the owner's element itself.
void CPSZoneShape::setOwnerPosition(uint32_t i, const Util::CVector& p) { owner->getPos()[i] = p; }

// Shared by the flat shapes. The centre and the unit normal are in the target's frame. accept gets
// the point on the surface and the pushed-off point, and decides whether the hit lies within the
// shape's outline. before and after start at element first, while the speeds are indexed from
// element 0, hence the different offsets below.
template <class TAccept>
void CPSZoneShape::collidePlane(CPSLocated& target, uint32_t first, const Util::CVector* before,
                                const Util::CVector* after, const Util::CVector& centre,
                                const Util::CVector& n, TAccept accept) {
  CImpactRecorder recorder(getStepState(), this);
  const CPlaneTest test{n.x, n.y, n.z, dotProduct(n, centre), PushOff * n, bounceFactor};
  const Util::CVector* speeds = target.getSpeed().data();
  const uint32_t end = target.getSize();
  const uint32_t recordedEnd = recorder.recordedEnd();
  // Blocks of particles: every crossing is worked out four at a time, by component, then those
  // the shape accepts are recorded.
  CPlaneCrossings c;
  // With first = 10 and 300 elements, blocks start at 10, 138 and 266, and the last one holds 34.
  for (uint32_t blockStart = first; blockStart < end; blockStart += CPlaneCrossings::Block) {
    const uint32_t len = std::min(CPlaneCrossings::Block, end - blockStart);
    crossPlaneBlock(test, before + (blockStart - first), after + (blockStart - first),
                    speeds + blockStart, c, len);
    // Limits the block to elements that have a record, which is what lets the loop call
    // offerRecorded unchecked. With a block at 128 and records up to 200, 72 are visited. The
    // comparison comes first because the unsigned difference would wrap for a block beyond the
    // records.
    const uint32_t recorded =
        blockStart < recordedEnd ? std::min(len, recordedEnd - blockStart) : 0;
    for (uint32_t j = 0; j < recorded; ++j) {
      if (!c.crossing[j]) continue;
      const Util::CVector pos(c.px[j], c.py[j], c.pz[j]);
      if (!accept(Util::CVector(c.ix[j], c.iy[j], c.iz[j]), pos)) continue;
      recorder.offerRecorded(blockStart + j, c.dist[j], pos,
                             Util::CVector(c.sx[j], c.sy[j], c.sz[j]));
    }
  }
  recorder.finish();
}

// ---- plane

void CPSZonePlane::computeCollisions(CPSLocated& target, uint32_t first,
                                     const Util::CVector* before, const Util::CVector* after) {
  const Util::CMatrix34 m = conversionTo(target);
  for (uint32_t i = 0; i < owner->getSize(); ++i) {
    // Directions take only the matrix's rotation part, positions the whole matrix.
    const Util::CVector n = m.m * normals[i];
    // The plane is unbounded, so every crossing is accepted.
    collidePlane(target, first, before, after, m * ownerPosition(i), n,
                 [](const Util::CVector&, const Util::CVector&) { return true; });
  }
}

// Only the K axis and the translation are kept.
void CPSZonePlane::setMatrix(uint32_t index, const Util::CMatrix34& frame) {
  normals[index] = frame.getK();
  setOwnerPosition(index, frame.getTrans());
}

Util::CMatrix34 CPSZonePlane::getMatrix(uint32_t index) const {
  Util::CMatrix34 m = makeBasisFromDirection(normals[index]);
  m.setTrans(ownerPosition(index));
  return m;
}

// ---- sphere

void CPSZoneSphere::computeCollisions(CPSLocated& target, uint32_t first,
                                      const Util::CVector* before, const Util::CVector* after) {
  CPSStepState& state = getStepState();
  const Util::CMatrix34 m = conversionTo(target);
  const Util::CVector* speeds = target.getSpeed().data();
  for (uint32_t i = 0; i < owner->getSize(); ++i) {
    const Util::CVector c = m * ownerPosition(i);
    const float r = radii[i].radius, r2 = radii[i].squaredRadius;
    if (r == 0.0f) continue;  // a point stops nothing
    for (uint32_t k = first; k < target.getSize(); ++k) {
      const Util::CVector& a = before[k - first];
      const Util::CVector& b = after[k - first];
      // Counts only a move that starts strictly outside and ends inside or on the surface; a
      // particle that starts inside is left alone.
      if (!((a - c).norm2() > r2 && (b - c).norm2() <= r2)) continue;
      const Util::CVector e = b - a;
      const float qa = dotProduct(e, e);
      // The squared length of a tiny move can underflow to 0, and it is a divisor below.
      if (qa == 0.0f) continue;
      // Coefficients of |a + t e - c|^2 = r2 in t. For a unit sphere at the origin and a move from
      // x = 3 to x = 0, qa = 9, qb = -18, qc = 8 and d = 36, so t = 12 / 18 and the impact is at x
      // = 1.
      const float qb = 2.0f * dotProduct(a - c, e);
      const float qc = (a - c).norm2() - r2;
      const float d = qb * qb - 4.0f * qa * qc;
      if (!(d > 0.0f)) continue;
      // The smaller root is where the line enters the sphere; the larger is where it leaves.
      const float t = (-qb - std::sqrt(d)) / (2.0f * qa);
      const Util::CVector impact = a + t * e;
      // The impact is one radius from the centre, so dividing by r gives the outward unit normal.
      const Util::CVector n = (impact - c) * (1.0f / r);
      offer(state, k, (t * e).norm(), impact + PushOff * n, bounceFactor * reflect(speeds[k], n),
            this);
    }
  }
}

void CPSZoneSphere::setUniformScale(uint32_t index, float scale) { radii[index] = radiusOf(scale); }

Util::CVector CPSZoneSphere::getScale(uint32_t index) const {
  const float r = radii[index].radius;
  return Util::CVector(r, r, r);
}

// A sphere has no orientation, so the frame's rotation is dropped.
void CPSZoneSphere::setMatrix(uint32_t index, const Util::CMatrix34& frame) {
  setOwnerPosition(index, frame.getTrans());
}

Util::CMatrix34 CPSZoneSphere::getMatrix(uint32_t index) const {
  Util::CMatrix34 m;
  m.setTrans(ownerPosition(index));
  return m;
}

// ---- disc

void CPSZoneDisc::computeCollisions(CPSLocated& target, uint32_t first, const Util::CVector* before,
                                    const Util::CVector* after) {
  const Util::CMatrix34 m = conversionTo(target);
  for (uint32_t i = 0; i < owner->getSize(); ++i) {
    const Util::CVector n = m.m * normals[i];
    const Util::CVector c = m * ownerPosition(i);
    const float r2 = radii[i].squaredRadius;
    // The pushed-off point is tested, not the impact, so the usable rim is slightly inside the
    // radius. With radius 1, an impact 0.99999 from the centre gives about 0.99998 + 0.0001, which
    // is over 1 and refused.
    collidePlane(
        target, first, before, after, c, n,
        [&](const Util::CVector&, const Util::CVector& pos) { return (pos - c).norm2() < r2; });
  }
}

void CPSZoneDisc::setUniformScale(uint32_t index, float scale) { radii[index] = radiusOf(scale); }

Util::CVector CPSZoneDisc::getScale(uint32_t index) const {
  const float r = radii[index].radius;
  return Util::CVector(r, r, r);
}

// As for the plane, the turn about the normal is lost; a disc looks the same without it.
void CPSZoneDisc::setMatrix(uint32_t index, const Util::CMatrix34& frame) {
  setOwnerPosition(index, frame.getTrans());
  normals[index] = frame.getK();
}

Util::CMatrix34 CPSZoneDisc::getMatrix(uint32_t index) const {
  Util::CMatrix34 m = makeBasisFromDirection(normals[index]);
  m.setTrans(ownerPosition(index));
  return m;
}

void CPSZoneDisc::serialArrays(Util::IMStream& stream) {
  // The argument order is the stream order of the arrays.
  serialPerElement(stream, "zone", normals, radii);
}

// A new disc faces +z.
void CPSZoneDisc::newInstance() {
  normals.insert(Util::CVector(0, 0, 1));
  radii.insert(CPSZoneRadius());
}

void CPSZoneDisc::deleteInstance(uint32_t index) {
  normals.remove(index);
  radii.remove(index);
}

void CPSZoneDisc::resizeInstances(uint32_t capacity) {
  normals.resize(capacity);
  radii.resize(capacity);
}

// ---- rectangle

void CPSZoneRectangle::computeCollisions(CPSLocated& target, uint32_t first,
                                         const Util::CVector* before, const Util::CVector* after) {
  const Util::CMatrix34 m = conversionTo(target);
  for (uint32_t i = 0; i < owner->getSize(); ++i) {
    // Both axes must have unit length: their cross product serves as the normal, and the
    // projections on them are compared with the sizes.
    const Util::CVector x = m.m * bases[i].X, y = m.m * bases[i].Y;
    const Util::CVector n = crossProduct(x, y);
    const Util::CVector c = m * ownerPosition(i);
    const float w = widths[i], h = heights[i];
    collidePlane(target, first, before, after, c, n,
                 [&](const Util::CVector& impact, const Util::CVector&) {
                   // Width and height are half-extents: a width of 2 covers -2 to 2 along X. An
                   // impact exactly on the edge is not accepted.
                   return std::fabs(dotProduct(impact - c, x)) < w &&
                          std::fabs(dotProduct(impact - c, y)) < h;
                 });
  }
}

void CPSZoneRectangle::setUniformScale(uint32_t index, float scale) {
  widths[index] = scale;
  heights[index] = scale;
}

// The z component has no use here, and getScale reports 1 for it.
void CPSZoneRectangle::setNonUniformScale(uint32_t index, const Util::CVector& scale) {
  widths[index] = scale.x;
  heights[index] = scale.y;
}

Util::CVector CPSZoneRectangle::getScale(uint32_t index) const {
  return Util::CVector(widths[index], heights[index], 1.0f);
}

void CPSZoneRectangle::setMatrix(uint32_t index, const Util::CMatrix34& frame) {
  setOwnerPosition(index, frame.getTrans());
  bases[index] = CPlaneBasis(frame.getI(), frame.getJ());
}

Util::CMatrix34 CPSZoneRectangle::getMatrix(uint32_t index) const {
  return frameOf(bases[index], ownerPosition(index));
}

void CPSZoneRectangle::serialArrays(Util::IMStream& stream) {
  serialPerElement(stream, "zone", bases, widths, heights);
}

void CPSZoneRectangle::newInstance() {
  bases.insert(CPlaneBasis(Util::CVector(0, 0, 1)));
  widths.insert(1.0f);
  heights.insert(1.0f);
}

void CPSZoneRectangle::deleteInstance(uint32_t index) {
  bases.remove(index);
  widths.remove(index);
  heights.remove(index);
}

void CPSZoneRectangle::resizeInstances(uint32_t capacity) {
  bases.resize(capacity);
  widths.resize(capacity);
  heights.resize(capacity);
}

// ---- elliptic cylinder

void CPSZoneCylinder::computeCollisions(CPSLocated& target, uint32_t first,
                                        const Util::CVector* before, const Util::CVector* after) {
  CPSStepState& state = getStepState();
  const Util::CMatrix34 m = conversionTo(target);
  const Util::CVector* speeds = target.getSpeed().data();
  for (uint32_t i = 0; i < owner->getSize(); ++i) {
    const Util::CVector ii = m.m * bases[i].X, jj = m.m * bases[i].Y;
    // The cylinder's axis. It extends h to either side of the centre, with semi-axes rx along ii
    // and ry along jj.
    const Util::CVector kk = m.m * bases[i].getNormal();
    const Util::CVector c = m * ownerPosition(i);
    const float rx = dimensions[i].x, ry = dimensions[i].y, h = dimensions[i].z;
    if (rx == 0.0f || ry == 0.0f || h == 0.0f) continue;  // a flat cylinder stops nothing
    // Divides the cross-section coordinates by the semi-axes, which turns the ellipse into the
    // unit circle. With rx = 2 and ry = 1, the point (1, 0.5) gives 0.25 + 0.25 and is inside.
    // Points on the surface count as outside.
    auto inside = [&](const Util::CVector& q) {
      const Util::CVector l = q - c;
      const float z = dotProduct(l, kk);
      const Util::CVector p = (dotProduct(l, ii) / rx) * ii + (dotProduct(l, jj) / ry) * jj;
      return -h < z && z < h && p.norm2() < 1.0f;
    };
    for (uint32_t k = first; k < target.getSize(); ++k) {
      const Util::CVector& a = before[k - first];
      const Util::CVector& b = after[k - first];
      if (inside(a) || !inside(b)) continue;
      const Util::CVector e = b - a;
      const float za = dotProduct(a - c, kk);
      const float dk = dotProduct(e, kk);
      // Fractions of the move at which the cap planes are met; 1, the end of the move, stands for
      // no usable crossing.
      float tTop = 1.0f, tBottom = 1.0f;
      // A move almost parallel to the caps skips the division. With h = 1, za = 3 and dk = -4,
      // tTop is 0.5 and tBottom is 1.
      if (std::fabs(dk) >= 0.01f) {
        tTop = (h - za) / dk;
        tBottom = (-h - za) / dk;
        if (tTop < 0.0f) tTop = 1.0f;
        if (tBottom < 0.0f) tBottom = 1.0f;
      }
      const float xa = dotProduct(a - c, ii), ya = dotProduct(a - c, jj);
      const float dx = dotProduct(e, ii), dy = dotProduct(e, jj);
      // The side's quadratic in t: the ellipse equation with the move's coordinates along ii and
      // jj put in.
      const float qa = dx * dx / (rx * rx) + dy * dy / (ry * ry);
      const float qb = 2.0f * (xa * dx / (rx * rx) + ya * dy / (ry * ry));
      const float qc = xa * xa / (rx * rx) + ya * ya / (ry * ry) - 1.0f;
      const float d = qb * qb - 4.0f * qa * qc;
      float tSide = 1.0f;
      if (d >= 0.01f && qa != 0.0f) {
        const float t1 = (-qb + std::sqrt(d)) / (2.0f * qa);
        const float t2 = (-qb - std::sqrt(d)) / (2.0f * qa);
        // Picks the smaller root that is not negative. t2 is never above t1, so when t1 is
        // negative both are, and the next line falls back to 1.
        tSide = t1 < 0.0f ? t2 : t2 < 0.0f ? t1 : std::min(t2, t1);
        if (tSide < 0.0f) tSide = 1.0f;
      }
      Util::CVector motion, pos, speed;
      const Util::CVector& v = speeds[k];
      // The top is chosen only when strictly earlier than both others; the side wins a tie with
      // the bottom. If all three are 1, the side branch uses the end of the move.
      if (tTop < tBottom && tTop < tSide) {
        motion = tTop * e;
        pos = a + motion + PushOff * kk;
        speed = reflect(v, kk);
      } else if (tSide <= tBottom) {
        motion = tSide * e;
        const float xi = xa + tSide * dx, yi = ya + tSide * dy;
        // The normal of an ellipse follows its gradient, not the line from the centre. With rx = 2
        // and ry = 1, the point (1.2, 0.8) gives (0.3, 0.8) before normalising.
        const Util::CVector n = ((xi / (rx * rx)) * ii + (yi / (ry * ry)) * jj).normed();
        pos = a + motion + PushOff * n;
        speed = reflect(v, n);
      } else {
        motion = tBottom * e;
        // The bottom's outward normal is -kk, hence the subtraction; the reflection is the same
        // for either sign.
        pos = a + motion - PushOff * kk;
        speed = reflect(v, kk);
      }
      offer(state, k, motion.norm(), pos, speed, this);
    }
  }
}

void CPSZoneCylinder::setUniformScale(uint32_t index, float scale) {
  dimensions[index] = Util::CVector(scale, scale, scale);
}

// x and y are the semi-axes and z is half the height, so (1, 1, 2) makes a cylinder 4 high.
void CPSZoneCylinder::setNonUniformScale(uint32_t index, const Util::CVector& scale) {
  dimensions[index] = scale;
}

void CPSZoneCylinder::setMatrix(uint32_t index, const Util::CMatrix34& frame) {
  bases[index] = CPlaneBasis(frame.getI(), frame.getJ());
  setOwnerPosition(index, frame.getTrans());
}

Util::CMatrix34 CPSZoneCylinder::getMatrix(uint32_t index) const {
  return frameOf(bases[index], ownerPosition(index));
}

void CPSZoneCylinder::serialArrays(Util::IMStream& stream) {
  serialPerElement(stream, "zone", bases, dimensions);
}

// The default has its axis along z, unit semi-axes and a half-height of 1.
void CPSZoneCylinder::newInstance() {
  bases.insert(CPlaneBasis(Util::CVector(0, 0, 1)));
  dimensions.insert(Util::CVector(1, 1, 1));
}

void CPSZoneCylinder::deleteInstance(uint32_t index) {
  bases.remove(index);
  dimensions.remove(index);
}

void CPSZoneCylinder::resizeInstances(uint32_t capacity) {
  bases.resize(capacity);
  dimensions.resize(capacity);
}

// Has to run before the class registry can create these zones by name.
void registerZoneClasses() {
  Util::registerClass("CPSZonePlane", &Util::createInstanceOf<CPSZonePlane>);
  Util::registerClass("CPSZoneSphere", &Util::createInstanceOf<CPSZoneSphere>);
  Util::registerClass("CPSZoneDisc", &Util::createInstanceOf<CPSZoneDisc>);
  Util::registerClass("CPSZoneRectangle", &Util::createInstanceOf<CPSZoneRectangle>);
  Util::registerClass("CPSZoneCylinder", &Util::createInstanceOf<CPSZoneCylinder>);
}

}  // namespace FXLIB
