/*
 * Turns each drawn particle into one quad, normally facing the camera, and sends the quads to the
 * driver in batches. The draw entry point picks how many particles to show and passes plain
 * pointers or stepping iterators to one shared template. That template finds the quad axes from
 * the view, an upright pair or the speeds, evaluates sizes and angles for a batch, writes four
 * corners per particle and draws. Positions, speeds and maker values are separate sequences read
 * in parallel, so the iterators and the batch's first index must advance together.
 */
#include "fxlib/ps_face_look_at.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "driver3d/driver.h"
#include "driver3d/vertex_data.h"
#include "fxlib/particle_system.h"
#include "fxlib/ps_drawn_count.h"
#include "fxlib/ps_located.h"
#include "util/stream/stream.h"

namespace FXLIB {

namespace {

using Util::CVector;

// Position and speed access shared by the plain and the stepping expansions.
inline const CVector& at(const CVector* p) { return *p; }
inline const CVector& at(const CPSAdvanceIterator& it) { return *it.getVectorPtr(); }
inline void next(const CVector*& p) { ++p; }
inline void next(CPSAdvanceIterator& it) { it.advance(); }
inline void skip(const CVector*& p, uint32_t n) { p += n; }
inline void skip(CPSAdvanceIterator& it, uint32_t n) { it = it + n; }

// View space has its depth in y, and x and z are divided by it, so a point has to be at least this
// far in front.
constexpr float NearPlane = 1e-4f;
// Differences and lengths up to this are treated as zero instead of being divided by.
constexpr float TinyLength = 1e-5f;

template <class TIter>
void motionAxes(TIter speeds, const CVector& I, const CVector& K, CVector* axes, uint32_t count) {
  for (uint32_t k = 0; k < count; ++k, next(speeds)) {
    const CVector& v = at(speeds);
    const float dI = Util::dotProduct(v, I), dK = Util::dotProduct(v, K);
    axes[2 * k] = dI * I + dK * K;
    axes[2 * k + 1] = dI * K - dK * I;
  }
}

// Writes the four corners of one quad into consecutive vertices.
struct CCornerWriter {
  uint8_t* cursor;
  uint32_t vertexSize;
  // The position sits at the start of a vertex. Stepping by the full vertex size leaves the other
  // attributes, filled in separately, untouched.
  void write(const CVector& corner) {
    std::memcpy(cursor, &corner, sizeof(CVector));
    cursor += vertexSize;
  }
  void quad(const CVector& a, const CVector& b, const CVector& c, const CVector& d) {
    write(a);
    write(b);
    write(c);
    write(d);
  }
};

// Values of a batch from a maker, or the constant read with stride 0.
struct CBatchValues {
  const float* values;
  uint32_t stride;
  float operator[](uint32_t k) const { return values[k * stride]; }
};

// The constant is kept by address, so it must outlive the result. Results in use at the same time
// need scratch buffers of their own, or a later call could overwrite an earlier one.
CBatchValues makeValues(CPSAttribMaker<float>* maker, const float& constant, CPSLocated* owner,
                        uint32_t first, uint32_t count, uint32_t step, float* scratch) {
  if (!maker) return {&constant, 0};
  return {
      static_cast<const float*>(maker->make(owner, first, scratch, 4, count, true, step, false)),
      1};
}

}  // namespace

void computeMotionAxes(const Util::CVector* speeds, const Util::CVector& I, const Util::CVector& K,
                       Util::CVector* axes, uint32_t count) {
  motionAxes(speeds, I, K, axes, count);
}

void computeMotionAxes(CPSAdvanceIterator speeds, const Util::CVector& I, const Util::CVector& K,
                       Util::CVector* axes, uint32_t count) {
  motionAxes(speeds, I, K, axes, count);
}

CPSFaceLookAt::CPSFaceLookAt(Driver3D::CTexture* tex) : CPSQuad(tex) {}

CPSFaceLookAt::~CPSFaceLookAt() = default;

void CPSFaceLookAt::serial(Util::IMStream& stream) {
  const uint32_t version = stream.serialVersion(LookAtStreamVersion);
  CPSQuad::serial(stream);
  serialAngle2D(stream);
  stream.serial(motionBlurCoeff);
  // The threshold is stored only when there is blur to limit. Writer and reader test the same
  // coefficient, which is why it has to come first in the stream.
  if (motionBlurCoeff != 0.0f) stream.serial(motionBlurThreshold);
  if (version > 1) {
    stream.serial(independentSizes);
    if (independentSizes) secondSize.serialSecondSize(stream);
  }
  // Fields are added at the end under a higher version. An older stream leaves the newer flags at
  // the values they already have.
  if (version >= 3) stream.serial(alignOnMotion);
  if (version >= 4) stream.serial(alignOnZ);
  if (stream.isReading()) initStates();
}

// The angle and second size follow every creation, removal and resize even while independent sizes
// are off, so their per-particle values still match the owner's elements when the option is
// switched on.
void CPSFaceLookAt::onElementCreated(const CPSEmitterInfo& info) {
  CPSQuad::onElementCreated(info);
  angle.onElementCreated(info);
  secondSize.onElementCreated(info);
}

void CPSFaceLookAt::onElementRemoved(uint32_t index) {
  CPSQuad::onElementRemoved(index);
  angle.onElementRemoved(index);
  secondSize.onElementRemoved(index);
}

void CPSFaceLookAt::onResize(uint32_t capacity) {
  CPSQuad::onResize(capacity);
  angle.onResize(capacity, ownerSize());
  secondSize.onResize(capacity, ownerSize());
}

void CPSFaceLookAt::draw(bool opaque) {
  (void)opaque;
  CParticleSystem* system = getOwnerSystem();
  Driver3D::IDriver* driver = system ? system->getDriver() : nullptr;
  if (!driver || !owner) return;
  initVertexBufferPool(driver);
  if (owner->getSize() == 0) return;
  uint32_t count = 0, step = FullStride;
  computeDrawCountAndStride(count, step);
  if (count == 0) return;
  const CVector* positions = owner->getPos().data();
  const CVector* speeds = owner->getSpeed().data();
  if (step == FullStride) {
    if (alignOnMotion)
      expandMotionAlignedFaceQuads(positions, speeds, count, step);
    else
      expandFaceLookAtQuads(positions, speeds, count, step);
  } else {
    // Step is 16.16 fixed point: 0x18000 puts drawn particles 1.5 elements apart. Both iterators
    // start at element 0 with the same step, so each position meets its own speed.
    CPSAdvanceIterator p(positions, 0, step), v(speeds, 0, step);
    if (alignOnMotion)
      expandMotionAlignedFaceQuads(p, v, count, step);
    else
      expandFaceLookAtQuads(p, v, count, step);
  }
}

template <class TIter>
void CPSFaceLookAt::expandFaceLookAtQuads(TIter positions, TIter speeds, uint32_t count,
                                          uint32_t step) {
  expandQuads(positions, speeds, count, step, false);
}

template <class TIter>
void CPSFaceLookAt::expandMotionAlignedFaceQuads(TIter positions, TIter speeds, uint32_t count,
                                                 uint32_t step) {
  expandQuads(positions, speeds, count, step, true);
}

template <class TIter>
void CPSFaceLookAt::expandQuads(TIter positions, TIter speeds, uint32_t count, uint32_t step,
                                bool motionAligned) {
  // Set-up: buffer, colour and stages, transform and shader, axes.
  CParticleSystem* system = getOwnerSystem();
  Driver3D::IDriver* driver = system->getDriver();
  Driver3D::CVertexData* vertices = selectVertexBuffer(driver);
  if (!vertices) return;
  setupColorAndStages(driver, *vertices);
  addDrawnParticleCount(count);
  owner->setupDriverModelMatrix();
  setupVertexShader(driver, *vertices);

  CVector I, J, K;
  // The upright pair keeps K on the up axis whatever the camera's pitch. Motion alignment takes
  // precedence and uses the view axes, since it projects the speeds onto the view plane.
  if (alignOnZ && !motionAligned) {
    I = owner->computeViewIHorizontal();
    K = owner->computeUpK();
    J = crossProduct(K, I);
  } else {
    I = owner->computeViewI();
    J = owner->computeViewJ();
    K = owner->computeViewK();
  }
  const float* rotations = getRotationTable();
  initCosSinTables();
  const uint32_t vertexSize = vertices->getVertexSize();
  CPSAttribMaker<float>* sizeMaker = size.getMaker();
  CPSAttribMaker<float>* angleMaker = angle.getMaker();
  CPSAttribMaker<float>* heightMaker = secondSize.getSizeMaker();
  // An angle maker or motion alignment turns stretching off. When stretching does apply, the
  // constant angle and the independent height have no effect, because that branch ends before they
  // are read.
  const bool stretch = !motionAligned && !angleMaker && motionBlurCoeff != 0.0f;
  const Util::CMatrix34 toView = system->getViewMatrix() * owner->getLocalToWorldMatrix();

  float sizeScratch[BatchSize], heightScratch[BatchSize], angleScratch[BatchSize];
  CVector axes[2 * BatchSize];
  const float constantSize = size.getValue(), constantHeight = secondSize.getConstantSize();
  const float constantAngle = angle.getValue();

  uint32_t remaining = count;
  while (remaining > 0) {
    const uint32_t n = std::min(remaining, BatchSize);
    // Counts particles already drawn, not element indices; step is passed along with it to the
    // makers.
    const uint32_t first = count - remaining;
    const CBatchValues sizes =
        makeValues(sizeMaker, constantSize, owner, first, n, step, sizeScratch);
    if (motionAligned) {
      // The axes are computed from a copy of the iterator, so this one still points at the batch's
      // first speed and must be moved on by n, or the next batch would reuse the same speeds.
      computeMotionAxes(speeds, I, K, axes, n);
      skip(speeds, n);
    }
    const CBatchValues angles =
        makeValues(angleMaker, constantAngle, owner, first, n, step, angleScratch);
    fillVertexAttributes(*vertices, first, n, step, driver);
    CCornerWriter out{static_cast<uint8_t*>(vertices->lock(4 * n)), vertexSize};
    const CBatchValues heights = independentSizes ? makeValues(heightMaker, constantHeight, owner,
                                                               first, n, step, heightScratch)
                                                  : sizes;
    // The rounding of fastFloatToInt depends on the FPU mode, so the mode is set around the corner
    // loop and restored before the buffer is drawn.
    if (angleMaker) setFPUModeForMake();
    // Angles count 256 to the turn; a constant angle truncates toward zero, a maker angle
    // rounds down (the table index is the low 8 bits either way).
    const uint32_t constantIndex = uint32_t(int32_t(constantAngle)) & 0xFF;
    for (uint32_t k = 0; k < n; ++k, next(positions)) {
      const CVector& p = at(positions);
      const float s = sizes[k];
      // Motion axes keep the length of the speed: a particle twice as fast gets a quad twice as
      // large, and one at rest collapses to a point.
      const CVector X = motionAligned ? axes[2 * k] : I;
      const CVector Y = motionAligned ? axes[2 * k + 1] : K;
      if (stretch) {
        const CVector& v = at(speeds);
        next(speeds);
        // The two ends of the streak in view space: where the particle is, and where its speed
        // would carry it in one time unit.
        CVector a = toView * p, b = toView * (p + v);
        const CVector D1 = I + K, D2 = K - I;
        // With both ends behind the near plane there is nothing to project, so the unstretched
        // square is used.
        bool plain = !(a.y > NearPlane || b.y > NearPlane);
        if (!plain) {
          if (a.y < NearPlane) {
            // Slides the hidden end along the segment to the near plane. With a.y = -1 and b.y = 3
            // the factor is about 3/4, which brings a to a depth of about 0.
            if (std::fabs(b.y - a.y) > TinyLength)
              a = b + ((b.y - NearPlane) / (b.y - a.y)) * (a - b);
            // Set outright to remove rounding error, and to cover the case where the ends were too
            // close to interpolate. The division below relies on it.
            a.y = NearPlane;
          } else if (b.y < NearPlane) {
            if (std::fabs(b.y - a.y) > TinyLength)
              b = a + ((a.y - NearPlane) / (a.y - b.y)) * (b - a);
            b.y = NearPlane;
          }
          // Projected present position minus projected future one, so m trails behind the motion
          // on screen.
          CVector m = (a.x / a.y - b.x / b.y) * I + (a.z / a.y - b.z / b.y) * K;
          float len = m.norm();
          // Caps the streak so that fast or very near particles don't grow without limit.
          if (len > motionBlurThreshold) {
            m *= motionBlurThreshold / len;
            len = motionBlurThreshold;
          }
          if (len > TinyLength) {
            const CVector dir = m * (1.0f / len);
            const CVector w = s * crossProduct(J, dir);
            // A kite: two side corners at distance s, a nose at s ahead and a tail that grows with
            // the square of the length. With a coefficient of 4 and len 0.5 the tail reaches 2s.
            out.quad(p - w, p + (s * (1.0f + motionBlurCoeff * len * len)) * dir, p + w,
                     p - s * dir);
          } else {
            // Too little screen motion to give a direction, for instance when flying straight
            // along the line of sight.
            plain = true;
          }
        }
        if (plain) out.quad(p - s * D2, p + s * D1, p + s * D2, p - s * D1);
        continue;
      }
      if (!independentSizes) {
        const uint32_t index =
            angleMaker ? uint32_t(fastFloatToInt(angles[k])) & 0xFF : constantIndex;
        const float* t = rotations + 4 * index;
        // Four table entries per angle give two corner vectors. The other two corners are their
        // negatives, so this shortcut works only for squares.
        const CVector V1 = t[1] * Y + t[0] * X, V2 = t[3] * Y + t[2] * X;
        out.quad(p + s * V1, p + s * V2, p - s * V1, p - s * V2);
      } else {
        const uint32_t index = angleMaker ? uint32_t(int32_t(angles[k])) & 0xFF : constantIndex;
        const float c = cosTable[index], sn = sinTable[index];
        // Turns the axes themselves, because width and height differ. Index 64 is a quarter turn,
        // giving U = Y and W = -X.
        const CVector U = c * X + sn * Y, W = c * Y - sn * X;
        const float h = heights[k];
        out.quad(p - s * U + h * W, p + s * U + h * W, p + s * U - h * W, p - s * U - h * W);
      }
    }
    if (angleMaker) restoreFPUMode();
    vertices->unlock();
    drawBatch(driver, *vertices, n);
    remaining -= n;
  }
}

// The template bodies live in this source file, so other sources can link only to the iterator
// types instantiated here.
template void CPSFaceLookAt::expandFaceLookAtQuads(const CVector*, const CVector*, uint32_t,
                                                   uint32_t);
template void CPSFaceLookAt::expandFaceLookAtQuads(CPSAdvanceIterator, CPSAdvanceIterator, uint32_t,
                                                   uint32_t);
template void CPSFaceLookAt::expandMotionAlignedFaceQuads(const CVector*, const CVector*, uint32_t,
                                                          uint32_t);
template void CPSFaceLookAt::expandMotionAlignedFaceQuads(CPSAdvanceIterator, CPSAdvanceIterator,
                                                          uint32_t, uint32_t);

}  // namespace FXLIB
