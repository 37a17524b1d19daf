/*
 * Draws each particle as a flat square lying in a plane basis, which comes from a constant, a
 * maker, or a table of shared rotations. The table lets many particles spin at the cost of a few:
 * pass 0 of step turns each entry once, and rotationIndex tells which entry a particle uses. The
 * element callbacks keep that index aligned with the owner's elements. draw settles the count and
 * stride, then drawFaces fills and draws the vertex buffer batch by batch.
 */
#include "fxlib/ps_face.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "driver3d/driver.h"
#include "driver3d/vertex_data.h"
#include "fxlib/particle_system.h"
#include "fxlib/ps_drawn_count.h"
#include "fxlib/ps_fpu.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_step_state.h"
#include "util/base/random.h"
#include "util/math/matrix3.h"
#include "util/math/quat.h"
#include "util/stream/stream.h"

namespace FXLIB {

namespace {

using Util::CVector;

// Three draws, z from the first and x from the third, each in [-10000, 10000).
CVector randomUnitVector() {
  const float r1 = float(Util::rand15() % 20000 - 10000);
  const float r2 = float(Util::rand15() % 20000 - 10000);
  const float r3 = float(Util::rand15() % 20000 - 10000);
  return CVector(r3, r2, r1).normed();
}

// These overloads let one drawFaces body walk either plain pointers or a strided iterator.
inline const CVector& at(const CVector* p) { return *p; }
inline const CVector& at(const CPSAdvanceIterator& it) { return *it.getVectorPtr(); }
inline uint32_t indexAt(const uint32_t* p) { return *p; }
inline uint32_t indexAt(const CPSAdvanceIterator& it) {
  // The iterator exposes its position as a float pointer; the array behind it here holds uint32_t,
  // so the pointer is turned back before reading.
  return static_cast<const uint32_t*>(static_cast<const void*>(it.getFloatPtr()))[0];
}
template <class T>
inline void next(T*& p) {
  ++p;
}
inline void next(CPSAdvanceIterator& it) { it.advance(); }

}  // namespace

CPSFace::CPSFace(Driver3D::CTexture* tex) : CPSQuad(tex) {}

CPSFace::~CPSFace() = default;

void CPSFace::serial(Util::IMStream& stream) {
  stream.serialVersion(FaceStreamVersion);
  CPSQuad::serial(stream);
  serialPlaneBasis(stream);
  uint32_t count = uint32_t(sharedRotations.size());
  stream.serial(count);
  // The speeds are stored only when there are rotations; otherwise reading leaves both members
  // unchanged.
  if (count != 0) {
    stream.serial(minRotSpeed);
    stream.serial(maxRotSpeed);
  }
  if (stream.isReading()) {
    // Checked before the table is sized, so a damaged count cannot cause a huge allocation.
    if (count > MaxSharedRotations)
      throw Util::EStreamFormatException("corrupt stream: " + std::to_string(count) +
                                         " shared face rotations");
    // Only the count and speed range are stored. The bases, axes and speeds are drawn anew, so a
    // loaded face does not repeat the rotations it was saved with.
    setSharedRotations(count, minRotSpeed, maxRotSpeed);
    initStates();
  }
}

// Rebuilds the whole table at random, even if the count is unchanged. A count of 0 turns shared
// rotations off, and drawing goes back to the plane basis.
void CPSFace::setSharedRotations(uint32_t count, float minSpeed, float maxSpeed) {
  minRotSpeed = minSpeed;
  maxRotSpeed = maxSpeed;
  sharedRotations.resize(count);
  if (count == 0) return;
  for (CRotation& rotation : sharedRotations) {
    rotation.basis = CPlaneBasis(randomUnitVector());
    rotation.axis = randomUnitVector();
    // With a range of 1 to 3 and a remainder of 5000, the fraction is 0.25 and the speed 1.5. The
    // fraction stays below 1, so maxSpeed is not quite reached.
    rotation.angularSpeed =
        minSpeed + float(double(Util::rand15() % 20000) / 20000.0 * (maxSpeed - minSpeed));
  }
  // Without an owner the index keeps its length; onResize and onElementCreated extend it later.
  if (owner) rotationIndex.resize(owner->getMaxSize(), 0);
  // Each slot is drawn again, since old values may lie beyond a smaller table. Slots for elements
  // not yet born are filled too.
  for (uint32_t& index : rotationIndex) index = uint32_t(Util::rand15()) % count;
}

void CPSFace::clearSharedRotations() { setSharedRotations(0, float(M_PI), float(M_PI)); }

uint32_t CPSFace::getSharedRotations(float& minSpeed, float& maxSpeed) const {
  minSpeed = minRotSpeed;
  maxSpeed = maxRotSpeed;
  return uint32_t(sharedRotations.size());
}

void CPSFace::onElementCreated(const CPSEmitterInfo& info) {
  CPSQuad::onElementCreated(info);
  planeBasis.onElementCreated(info);
  if (sharedRotations.empty() || !owner) return;
  // The owner's size is taken as the index of the new element, so this must run before the size
  // counts it.
  const uint32_t index = owner->getSize();
  if (index >= rotationIndex.size()) rotationIndex.resize(index + 1, 0);
  rotationIndex[index] = uint32_t(Util::rand15()) % uint32_t(sharedRotations.size());
}

void CPSFace::onElementRemoved(uint32_t index) {
  CPSQuad::onElementRemoved(index);
  planeBasis.onElementRemoved(index);
  // Stops at size 0, where size - 1 would wrap around.
  if (sharedRotations.empty() || !owner || owner->getSize() == 0) return;
  // The size still counts the removed element here. Its slot takes the last element's entry,
  // matching a removal that fills the gap with the last element: with 5 elements, removing 1
  // copies slot 4 to slot 1.
  const uint32_t last = owner->getSize() - 1;
  if (index < rotationIndex.size() && last < rotationIndex.size())
    rotationIndex[index] = rotationIndex[last];
}

void CPSFace::onResize(uint32_t capacity) {
  planeBasis.onResize(capacity, ownerSize());
  if (!sharedRotations.empty()) rotationIndex.resize(capacity, 0);
  CPSQuad::onResize(capacity);
}

void CPSFace::spinSharedRotations() {
  const float stepTime = getStepState().stepTime;
  for (CRotation& rotation : sharedRotations) {
    // Only the normal is carried from step to step. It is turned about the entry's axis by
    // stepTime * angularSpeed, for example 0.02 * 2 = 0.04, and a new basis is built from it, so X
    // and Y are not themselves rotated.
    const CVector normal = crossProduct(rotation.basis.X, rotation.basis.Y);
    const Util::CQuat q(stepTime * rotation.angularSpeed, rotation.axis);
    rotation.basis = CPlaneBasis(Util::CMatrix3(q) * normal);
  }
}

void CPSFace::step(uint32_t pass) {
  // Pass 0 belongs to the spin alone and does not reach CPSQuad::step; the other passes go there
  // unchanged.
  if (pass == 0) {
    spinSharedRotations();
    return;
  }
  CPSQuad::step(pass);
}

void CPSFace::draw(bool opaque) {
  (void)opaque;
  CParticleSystem* system = getOwnerSystem();
  Driver3D::IDriver* driver = system ? system->getDriver() : nullptr;
  if (!driver || !owner || owner->getSize() == 0) return;
  uint32_t count = 0, step = FullStride;
  // May lower the count and widen the stride, so that fewer particles are drawn but spread over
  // the whole set.
  computeDrawCountAndStride(count, step);
  if (count == 0) return;
  initVertexBufferPool(driver);
  // Without shared rotations the index list is not read; one entry keeps the pointer valid.
  static const uint32_t noIndex = 0;
  const uint32_t* indices = rotationIndex.empty() ? &noIndex : rotationIndex.data();
  const CVector* positions = owner->getPos().data();
  // At full stride plain pointers do; otherwise both iterators take the same step, so position and
  // rotation index stay on the same particle.
  if (step == FullStride)
    drawFaces(positions, indices, count, step);
  else
    drawFaces(CPSAdvanceIterator(positions, 0, step), CPSAdvanceIterator(indices, 0, step), count,
              step);
}

template <class TPosIter, class TIndexIter>
void CPSFace::drawFaces(TPosIter positions, TIndexIter indices, uint32_t count, uint32_t step) {
  Driver3D::IDriver* driver = getOwnerSystem()->getDriver();
  Driver3D::CVertexData* vertices = selectVertexBuffer(driver);
  if (!vertices) return;
  setupColorAndStages(driver, *vertices);
  addDrawnParticleCount(count);
  owner->setupDriverModelMatrix();
  setupVertexShader(driver, *vertices);

  // Static storage keeps this array off the stack. Calls share it, so two must not run at once.
  static CPlaneBasis basisScratch[BatchSize];
  float sizeScratch[BatchSize];
  const uint32_t vertexSize = vertices->getVertexSize();
  const bool shared = !sharedRotations.empty();
  uint32_t remaining = count;
  while (remaining > 0) {
    const uint32_t n = std::min(remaining, BatchSize);
    // Counts the particles drawn so far; makers start there, so their values line up with this
    // batch.
    const uint32_t first = count - remaining;
    const float constantSize = size.getValue();
    // A stride of 0 makes each k read the one constant; a maker switches to its returned array
    // with stride 1. The basis below works the same way.
    const float* sizes = &constantSize;
    uint32_t sizeStride = 0;
    if (CPSAttribMaker<float>* maker = size.getMaker()) {
      sizes = static_cast<const float*>(
          maker->make(owner, first, sizeScratch, 4, n, true, step, false));
      sizeStride = 1;
    }
    const CPlaneBasis* bases = &planeBasis.getValue();
    uint32_t basisStride = 0;
    // Shared rotations take precedence, so a basis maker is not even evaluated while they are on.
    if (!shared) {
      if (CPSAttribMaker<CPlaneBasis>* maker = planeBasis.getMaker()) {
        bases = static_cast<const CPlaneBasis*>(
            maker->make(owner, first, basisScratch, sizeof(CPlaneBasis), n, true, step, false));
        basisStride = 1;
      }
    }
    fillVertexAttributes(*vertices, first, n, step, driver);
    // Four vertices per face. Only the position at the start of each vertex is written below;
    // cursor then skips a whole vertex, leaving its other attributes alone.
    auto* cursor = static_cast<uint8_t*>(vertices->lock(4 * n));
    // The two iterators run on across batches, while k restarts at 0 because sizes and bases are
    // made anew for each batch.
    for (uint32_t k = 0; k < n; ++k, next(positions), next(indices)) {
      const CVector& p = at(positions);
      const float s = sizes[k * sizeStride];
      // The modulo keeps the lookup inside the table whatever the slot holds.
      const uint32_t rotation = shared ? indexAt(indices) % uint32_t(sharedRotations.size()) : 0;
      const CPlaneBasis& basis = shared ? sharedRotations[rotation].basis : bases[k * basisStride];
      // Corners lie on the basis axes, so s is the distance from centre to corner, not half the
      // side. With p at the origin and s = 2 they are 2X, 2Y, -2X and -2Y, and a side is about
      // 2.83 long.
      const CVector corners[4] = {p + s * basis.X, p + s * basis.Y, p - s * basis.X,
                                  p - s * basis.Y};
      for (const CVector& corner : corners) {
        std::memcpy(cursor, &corner, sizeof(CVector));
        cursor += vertexSize;
      }
    }
    // The buffer has to be unlocked before the batch is drawn; the next batch then fills it again
    // from the start.
    vertices->unlock();
    drawBatch(driver, *vertices, n);
    remaining -= n;
  }
}

}  // namespace FXLIB
