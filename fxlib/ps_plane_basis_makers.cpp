/*
 * Produces orientations for particles in three ways: by interpolating between given bases, by
 * following each element's speed, and by spinning about an axis. The speed follower computes its
 * bases on each request and writes them into the caller's buffer with a 16.16 source step. The
 * spinner looks its bases up in a table that must be rebuilt whenever the axis or sample count
 * changes. The registration function at the end makes these makers creatable by name.
 */
#include "fxlib/ps_plane_basis_makers.h"

#include <algorithm>
#include <cmath>

#include "fxlib/ps_located.h"
#include "util/base/class_registry.h"

namespace FXLIB {

CPSPlaneBasisBlender::CPSPlaneBasisBlender()
    : CPSPlaneBasisBlender(getDefaultPlaneBases()[0], getDefaultPlaneBases()[1]) {}

CPSPlaneBasisBlender::CPSPlaneBasisBlender(const CPlaneBasis& start, const CPlaneBasis& end,
                                           float cycles)
    : CPSValueBlender(cycles) {
  functor.setValues(start, end);
}

// Uses the first two default bases with 16 stages.
CPSPlaneBasisGradient::CPSPlaneBasisGradient()
    : CPSPlaneBasisGradient(getDefaultPlaneBases(), 2, 16) {}

CPSPlaneBasisGradient::CPSPlaneBasisGradient(const CPlaneBasis* values, uint32_t nbValues,
                                             uint32_t nbStages, float cycles)
    : CPSValueGradient(cycles) {
  functor.setValues(values, nbValues, nbStages);
}

// ---------------------------------------------------------------- follow speed

void CPSPlaneBasisFollowSpeed::serial(Util::IMStream& stream) {
  const uint32_t version = stream.serialVersion(StreamVersion);
  // Version 1 records carry no mode, so reading one resets it to ProjectionNone and does not keep
  // a mode set earlier.
  if (version >= 2)
    stream.serialEnum(projectionMode);
  else if (stream.isReading())
    projectionMode = ProjectionNone;
}

// Both get overloads use the speed as it is; projectionMode takes effect in make.
CPlaneBasis CPSPlaneBasisFollowSpeed::get(const CPSEmitterInfo& info) {
  return CPlaneBasis(info.emitterSpeed);
}

CPlaneBasis CPSPlaneBasisFollowSpeed::get(CPSLocated* located, uint32_t index) {
  return CPlaneBasis(located->getSpeed()[index]);
}

namespace {

// The basis of a speed projected on a coordinate plane.
CPlaneBasis projectedBasis(const Util::CVector& s, uint32_t mode) {
  auto inverse = [](float a, float b) {
    const float l = std::sqrt(a * a + b * b);
    // A speed with no part in the plane would divide by zero. It gives k = 0 instead, and so a
    // basis whose X and Y are both zero vectors.
    return l == 0.0f ? 0.0f : 1.0f / l;
  };
  switch (mode) {
    case CPSPlaneBasisFollowSpeed::ProjectionXY: {
      // Speed (3, 4, 7) has length 5 in the plane, so k = 0.2, X = (0.6, 0.8, 0) and Y = (-0.8,
      // 0.6, 0), which is X turned a quarter turn in the plane.
      const float k = inverse(s.x, s.y);
      const Util::CVector x(k * s.x, k * s.y, 0);
      return CPlaneBasis(x, Util::CVector(-x.y, x.x, 0));
    }
    case CPSPlaneBasisFollowSpeed::ProjectionXZ: {
      const float k = inverse(s.x, s.z);
      const Util::CVector x(k * s.x, 0, k * s.z);
      return CPlaneBasis(x, Util::CVector(-x.z, 0, x.x));
    }
    case CPSPlaneBasisFollowSpeed::ProjectionYZ: {
      const float k = inverse(s.y, s.z);
      const Util::CVector x(0, k * s.y, k * s.z);
      return CPlaneBasis(x, Util::CVector(0, -x.z, x.y));
    }
    default:
      return CPlaneBasis(s);
  }
}

template <class TBasisOf>
void writeBases(const Util::CVector* speeds, uint32_t firstIndex, void* dest, uint32_t stride,
                uint32_t count, uint32_t copies, uint32_t sourceStep, TBasisOf basisOf) {
  auto* out = static_cast<uint8_t*>(dest);
  // firstIndex counts elements after thinning, so it is scaled by the step: index 3 with a step of
  // 2.0 starts at source element 6. A step of 1.5 from 0 reads elements 0, 1, 3 and 4. In 32 bits
  // the position would wrap at element 65536.
  uint64_t position = uint64_t(firstIndex) * sourceStep;
  for (uint32_t i = 0; i < count; ++i, position += sourceStep) {
    const CPlaneBasis basis = basisOf(speeds[position >> 16]);
    // The basis is computed once and stored in consecutive slots stride bytes apart, so dest needs
    // room for count * copies slots.
    for (uint32_t k = 0; k < copies; ++k, out += stride)
      *reinterpret_cast<CPlaneBasis*>(out) = basis;
  }
}

}  // namespace

void* CPSPlaneBasisFollowSpeed::make(CPSLocated* located, uint32_t firstIndex, void* dest,
                                     uint32_t stride, uint32_t count, bool mayReturnStorage,
                                     uint32_t sourceStep, bool clampAlways) {
  (void)mayReturnStorage;
  (void)clampAlways;
  if (projectionMode > ProjectionYZ) return dest;  // an unknown mode writes nothing
  const uint32_t mode = projectionMode;
  writeBases(located->getSpeed().data(), firstIndex, dest, stride, count, 1, sourceStep,
             [mode](const Util::CVector& s) { return projectedBasis(s, mode); });
  return dest;
}

void CPSPlaneBasisFollowSpeed::writeNormalBases(CPSLocated* located, uint32_t firstIndex,
                                                void* dest, uint32_t stride, uint32_t count,
                                                uint32_t copies, uint32_t sourceStep) const {
  writeBases(located->getSpeed().data(), firstIndex, dest, stride, count, copies, sourceStep,
             [](const Util::CVector& s) { return CPlaneBasis(s); });
}

void CPSPlaneBasisFollowSpeed::make4(CPSLocated* located, uint32_t firstIndex, void* dest,
                                     uint32_t stride, uint32_t count, uint32_t sourceStep) {
  // Each element fills four slots in a row, so a count of 10 writes 40 bases.
  writeNormalBases(located, firstIndex, dest, stride, count, 4, sourceStep);
}

void CPSPlaneBasisFollowSpeed::makeN(CPSLocated* located, uint32_t firstIndex, void* dest,
                                     uint32_t stride, uint32_t count, uint32_t repeatCount,
                                     uint32_t sourceStep) {
  writeNormalBases(located, firstIndex, dest, stride, count, repeatCount, sourceStep);
}

// ---------------------------------------------------------------- spinner

void CSpinnerFunctor::setSpinAxis(const Util::CVector& axis) {
  spinAxis = axis;
  buildSampleTable();
}

void CSpinnerFunctor::setSampleCount(uint32_t count) {
  sampleCount = count;
  buildSampleTable();
}

void CSpinnerFunctor::buildSampleTable() {
  if (sampleCount == 0) return;
  const float step = float(2.0 * 3.14159265358979 / double(sampleCount));
  // The extra entry holds the full turn, so x = 1 has a sample of its own.
  sampleTable.resize(size_t(sampleCount) + 1);
  const CPlaneBasis base(spinAxis);
  for (uint32_t k = 0; k <= sampleCount; ++k) {
    const float angle = float(k) * step;
    const float c = float(std::cos(double(angle))), s = float(std::sin(double(angle)));
    // Turns the base within its own plane. With 4 samples, entry 1 is a quarter turn: X becomes
    // base.Y and Y becomes -base.X.
    sampleTable[k] = CPlaneBasis(c * base.X + s * base.Y, -s * base.X + c * base.Y);
  }
}

CPlaneBasis CSpinnerFunctor::operator()(float x) const {
  // Until a table has been built, the result is the unturned basis of the axis.
  if (sampleTable.empty()) return CPlaneBasis(spinAxis);
  const int32_t i = fastFloatToInt(float(sampleCount) * x);
  // With 32 samples, x = 0.5 picks entry 16. The clamp makes an x below 0 use the first entry and
  // one above 1 the last.
  return sampleTable[size_t(std::clamp<int64_t>(i, 0, int64_t(sampleTable.size()) - 1))];
}

void CSpinnerFunctor::serial(Util::IMStream& stream) {
  stream.serialVersion(StreamVersion);
  stream.serial(spinAxis);
  uint32_t count = sampleCount;
  stream.serial(count);
  if (!stream.isReading()) return;
  // Widening before the addition matters: the largest 32-bit count plus 1 would wrap to 0 and pass
  // the test. The count stays in a local until it is accepted, so a rejected one never reaches
  // sampleCount.
  if (uint64_t(count) + 1 > MaxSamples)
    throw Util::EStreamFormatException("corrupt stream: a spinner asks for more than " +
                                       std::to_string(MaxSamples) + " samples");
  sampleCount = count;
  // The stream holds only the axis and the count, so the table has to be rebuilt after both are
  // known.
  buildSampleTable();
}

// These strings are the keys for creating the makers, so changing one breaks the loading of data
// that names the class.
void registerPlaneBasisMakers() {
  Util::registerClass("CPSPlaneBasisBlender", &Util::createInstanceOf<CPSPlaneBasisBlender>);
  Util::registerClass("CPSPlaneBasisGradient", &Util::createInstanceOf<CPSPlaneBasisGradient>);
  Util::registerClass("CPSPlaneBasisMemory", &Util::createInstanceOf<CPSPlaneBasisMemory>);
  Util::registerClass("CPSPlaneBasisBinOp", &Util::createInstanceOf<CPSPlaneBasisBinOp>);
  Util::registerClass("CPSPlaneBasisFollowSpeed",
                      &Util::createInstanceOf<CPSPlaneBasisFollowSpeed>);
  Util::registerClass("CPSBasisSpinner", &Util::createInstanceOf<CPSBasisSpinner>);
}

}  // namespace FXLIB
