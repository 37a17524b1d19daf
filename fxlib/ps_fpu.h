#pragma once
// Numeric helpers of the attribute makers' inner loops: a floating-point mode region that
// makes conversions round down, the conversions themselves, and the 16.16 stepping iterator
// through which level-of-detail drawing visits an evenly spread subset of the particles.
#include <cstdint>
#include <cstring>

#include "fxlib/ps_util.h"
#include "util/math/vector.h"

#ifdef __SSE__
#include <xmmintrin.h>
#endif

namespace FXLIB {

// Opens a region in which float and double results round toward minus infinity, on the calling
// thread (on x86-64, long doubles keep the caller's rounding). Regions nest: only the outermost
// close puts back the rounding its opening found.
void setFPUModeForMake();
void restoreFPUMode();
// Regions currently open on the calling thread (0 outside any).
uint32_t getFPUModeDepth();

// Opens a region for the lifetime of the object.
class CFPUModeRegion {
 public:
  CFPUModeRegion() { setFPUModeForMake(); }
  ~CFPUModeRegion() { restoreFPUMode(); }
  CFPUModeRegion(const CFPUModeRegion&) = delete;
  CFPUModeRegion& operator=(const CFPUModeRegion&) = delete;
};

// x rounded to an integer in the current rounding direction (floor inside a region), for
// |x| below 2^31. Inline: the makers call it once per element.
inline int32_t fastFloatToInt(float x) {
  // 2^52 + 2^51: added in double precision, it leaves x rounded to an integer (in the current
  // direction) in the low 32 bits of the sum. The library is built with -frounding-math, so the
  // sum is formed at run time, in the rounding direction of the moment, never folded with the
  // direction of the compiler.
  const double sum = double(x) + (4503599627370496.0 + 2251799813685248.0);
  uint64_t bits;
  std::memcpy(&bits, &sum, sizeof bits);
  return int32_t(uint32_t(bits));
}
// x minus fastFloatToInt(x): in [0, 1) inside a region.
inline float fastFractionalPart(float x) { return x - float(fastFloatToInt(x)); }

// x held to [0, 1], and 0 for NaN: the input of a table read, so that every index it gives is in
// the table. A maximum and a minimum of the processor, which the compiler does not choose for
// such selections by itself: their branches would be mispredicted on the ages of a run.
inline float heldToUnit(float x) {
#ifdef __SSE__
  const __m128 above = _mm_max_ss(_mm_set_ss(x), _mm_setzero_ps());  // NaN: the second operand
  return _mm_cvtss_f32(_mm_min_ss(above, _mm_set_ss(1.0f)));
#else
  const float above = x > 0.0f ? x : 0.0f;
  return above < 1.0f ? above : 1.0f;
#endif
}

// The bases of the normals (1, 0, 0) and (0, 1, 0), in that order.
const CPlaneBasis* getDefaultPlaneBases();

// A 16.16 fixed-point position over an array: element (position >> 16) is the current one.
// The position is 64 bits wide, so arrays beyond 65,535 elements are stepped correctly.
class CPSAdvanceIterator {
 public:
  CPSAdvanceIterator() = default;
  CPSAdvanceIterator(const void* array, uint32_t startIndex, uint32_t stepSize)
      : base(array), position(uint64_t(startIndex) * stepSize), step(stepSize) {}

  CPSAdvanceIterator& set(const void* newBase, uint64_t newPosition, uint32_t newStep) {
    base = newBase;
    position = newPosition;
    step = newStep;
    return *this;
  }
  uint64_t getIndex() const { return position >> 16; }
  const Util::CVector* getVectorPtr() const {
    return static_cast<const Util::CVector*>(base) + getIndex();
  }
  const Util::CVector* operator*() const { return getVectorPtr(); }
  const float* getFloatPtr() const { return static_cast<const float*>(base) + getIndex(); }
  void advance() { position += step; }
  CPSAdvanceIterator& operator++() {
    advance();
    return *this;
  }
  CPSAdvanceIterator operator+(uint32_t n) const {
    CPSAdvanceIterator moved = *this;
    moved.position += uint64_t(n) * step;
    return moved;
  }
  // Positions only: two iterators over different arrays compare equal at equal positions.
  bool operator==(const CPSAdvanceIterator& other) const { return position == other.position; }
  bool operator!=(const CPSAdvanceIterator& other) const { return !(*this == other); }

 private:
  const void* base = nullptr;
  uint64_t position = 0;
  uint32_t step = 0x10000;
};

}  // namespace FXLIB
