#pragma once
// What differs between the value types of the attribute makers, so that each maker template
// is written once: the type's name, its fallback value, its stream form, how two values
// blend and order, which keys a gradient's minimum and maximum span, whether memory makers
// track a range, and the binary operators with their bounds.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "fxlib/ps_fpu.h"
#include "fxlib/ps_util.h"
#include "util/math/rgba.h"
#include "util/stream/stream.h"

namespace FXLIB {

// Which gradient keys take part in the gradient's minimum and maximum.
enum class TGradientRange { AllKeys, AllButLastKey, FirstKey };

// Operator codes of the binary-operation makers (stored in streams).
enum CPSBinaryOp : uint32_t {
  OpFirstArg = 0,
  OpSecondArg = 1,
  OpMultiply = 2,
  OpAdd = 3,
  OpSubtract = 4,
};

// Specialised for every value type a maker computes.
template <class T>
struct CPSValueTraits;

// One run of a binary operation, element by element: result k of the operator code on a[k] and
// b[k], written copies times at consecutive strides from out.
template <class T, class TTraits>
struct CPSElementwiseRun {
  // Unaliased runs and a pointer-sized index: vectorised without run-time checks.
  template <class TOp>
  static void packedRun(const T* __restrict a, const T* __restrict b, uint32_t m, T* __restrict out,
                        TOp f) {
    for (size_t k = 0; k < m; ++k) out[k] = f(a[k], b[k]);
  }
  static T combine(uint32_t op, const T& a, const T& b) {
    switch (op) {
      case OpMultiply:
        return TTraits::multiply(a, b);
      case OpAdd:
        return TTraits::add(a, b);
      default:
        return TTraits::subtract(a, b);
    }
  }
  static void combineRun(uint32_t op, const T* a, const T* b, uint32_t m, uint8_t* out,
                         uint32_t stride, uint32_t copies) {
    if (copies == 1 && stride == sizeof(T)) {
      T* packed = reinterpret_cast<T*>(out);
      // One loop per operator, so that each is a plain loop the compiler can vectorise.
      switch (op) {
        case OpMultiply:
          return packedRun(a, b, m, packed,
                           [](const T& x, const T& y) { return TTraits::multiply(x, y); });
        case OpAdd:
          return packedRun(a, b, m, packed,
                           [](const T& x, const T& y) { return TTraits::add(x, y); });
        default:
          return packedRun(a, b, m, packed,
                           [](const T& x, const T& y) { return TTraits::subtract(x, y); });
      }
    }
    for (uint32_t k = 0; k < m; ++k) {
      const T value = combine(op, a[k], b[k]);
      for (uint32_t c = 0; c < copies; ++c, out += stride) *reinterpret_cast<T*>(out) = value;
    }
  }
};

// Shared by the arithmetic value types: ordered, range tracked by memory makers, and a binary
// operation whose bounds follow from the arguments' bounds (signed rules).
template <class T>
struct CPSArithmeticTraits {
  static T fallback() { return T(0); }
  static void serial(Util::IMStream& stream, T& value) { stream.serial(value); }
  static bool less(T a, T b) { return a < b; }
  static constexpr TGradientRange GradientRange = TGradientRange::AllKeys;
  // Gradient weights as a running float sum of 1 / stages (not j / stages afresh).
  static constexpr bool FreshGradientWeights = false;
  static constexpr bool HasOrder = true;

  static void bounds(uint32_t op, T min1, T max1, T min2, T max2, T& lo, T& hi, T (*mul)(T, T),
                     T (*add)(T, T), T (*sub)(T, T)) {
    switch (op) {
      case OpFirstArg:
        lo = min1, hi = max1;
        return;
      case OpSecondArg:
        lo = min2, hi = max2;
        return;
      case OpMultiply: {
        const T p[4] = {mul(min1, min2), mul(min1, max2), mul(max1, min2), mul(max1, max2)};
        lo = *std::min_element(p, p + 4);
        hi = *std::max_element(p, p + 4);
        return;
      }
      case OpAdd:
        lo = add(min1, min2), hi = add(max1, max2);
        return;
      case OpSubtract:
        lo = sub(min1, max2), hi = sub(max1, min2);
        return;
      default:
        lo = hi = T(0);
        return;
    }
  }
};

template <>
struct CPSValueTraits<float> : CPSArithmeticTraits<float>,
                               CPSElementwiseRun<float, CPSValueTraits<float>> {
  static const char* typeName() { return "float"; }
  // Computed in double and rounded to float once.
  static float blend(float start, float end, float x) {
    return float(double(x) * double(end) + (1.0 - double(x)) * double(start));
  }
  static float multiply(float a, float b) { return a * b; }
  static float add(float a, float b) { return a + b; }
  static float subtract(float a, float b) { return a - b; }
  static void bounds(uint32_t op, float min1, float max1, float min2, float max2, float& lo,
                     float& hi) {
    CPSArithmeticTraits::bounds(op, min1, max1, min2, max2, lo, hi, multiply, add, subtract);
  }
};

// Signed values wrap modulo 2^32; the blend truncates toward zero.
template <>
struct CPSValueTraits<int32_t> : CPSArithmeticTraits<int32_t>,
                                 CPSElementwiseRun<int32_t, CPSValueTraits<int32_t>> {
  static const char* typeName() { return "UNKNOWN"; }
  static int32_t blend(int32_t start, int32_t end, float x) {
    return int32_t(double(end) * double(x) + (1.0 - double(x)) * double(start));
  }
  static int32_t multiply(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }
  static int32_t add(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
  static int32_t subtract(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
  static void bounds(uint32_t op, int32_t min1, int32_t max1, int32_t min2, int32_t max2,
                     int32_t& lo, int32_t& hi) {
    CPSArithmeticTraits::bounds(op, min1, max1, min2, max2, lo, hi, multiply, add, subtract);
  }
};

// Unsigned values wrap, except the difference, which stops at 0; the blend goes through the
// low 32 bits of a 64-bit integer.
template <>
struct CPSValueTraits<uint32_t> : CPSArithmeticTraits<uint32_t>,
                                  CPSElementwiseRun<uint32_t, CPSValueTraits<uint32_t>> {
  static const char* typeName() { return "int32"; }
  static uint32_t blend(uint32_t start, uint32_t end, float x) {
    return uint32_t(int64_t(double(end) * double(x) + (1.0 - double(x)) * double(start)));
  }
  static uint32_t multiply(uint32_t a, uint32_t b) { return a * b; }
  static uint32_t add(uint32_t a, uint32_t b) { return a + b; }
  static uint32_t subtract(uint32_t a, uint32_t b) { return b > a ? 0 : a - b; }
  static void bounds(uint32_t op, uint32_t min1, uint32_t max1, uint32_t min2, uint32_t max2,
                     uint32_t& lo, uint32_t& hi) {
    if (op == OpMultiply) {
      lo = min1 * min2, hi = max1 * max2;
      return;
    }
    CPSArithmeticTraits::bounds(op, min1, max1, min2, max2, lo, hi, multiply, add, subtract);
  }
};

template <>
struct CPSValueTraits<CPlaneBasis> : CPSElementwiseRun<CPlaneBasis, CPSValueTraits<CPlaneBasis>> {
  static const char* typeName() { return "CPlaneBasis"; }
  // A defined zero basis where a maker has no value to give.
  static CPlaneBasis fallback() { return CPlaneBasis(Util::CVector(), Util::CVector()); }
  static void serial(Util::IMStream& stream, CPlaneBasis& value) { value.serial(stream); }
  static CPlaneBasis blend(const CPlaneBasis& a, const CPlaneBasis& b, float x) {
    return blendPlaneBasis(a, b, x);
  }
  static bool less(const CPlaneBasis& a, const CPlaneBasis& b) { return a < b; }
  static constexpr TGradientRange GradientRange = TGradientRange::AllButLastKey;
  static constexpr bool FreshGradientWeights = false;
  static constexpr bool HasOrder = false;
  // b expressed in the frame of a (its normal a.X x a.Y, not normalised).
  static CPlaneBasis multiply(const CPlaneBasis& a, const CPlaneBasis& b) {
    const Util::CVector n = a.getNormal();
    return CPlaneBasis(b.X.x * a.X + b.X.y * a.Y + b.X.z * n,
                       b.Y.x * a.X + b.Y.y * a.Y + b.Y.z * n);
  }
  // Sums and differences of bases have no meaning: the zero basis.
  static CPlaneBasis add(const CPlaneBasis&, const CPlaneBasis&) { return fallback(); }
  static CPlaneBasis subtract(const CPlaneBasis&, const CPlaneBasis&) { return fallback(); }
  static void bounds(uint32_t op, const CPlaneBasis&, const CPlaneBasis&, const CPlaneBasis&,
                     const CPlaneBasis&, CPlaneBasis& lo, CPlaneBasis& hi) {
    (void)op;
    lo = hi = fallback();
  }
};

// Blend of two colours at x: weight k = trunc(x * 256) with x held to [0, 1] (0 for NaN), the
// same whatever the rounding (the product is exact); then per channel Util::CRGBA::blend's
// (end k + start (256 - k)) >> 8. Two channels a word, in 16-bit lanes: no lane's sum passes
// 255 * 256, so none carries into the next, and in a make loop the compiler works out the start
// and end words once for the run. Always inline: makers blend a colour per particle, and a call
// would cost as much as the blend.
__attribute__((always_inline)) inline Util::CRGBA blendColors(const Util::CRGBA& start,
                                                              const Util::CRGBA& end, float x) {
  static_assert(sizeof(Util::CRGBA) == 4, "a colour is one word");
  uint32_t s, e;
  std::memcpy(&s, &start, 4);
  std::memcpy(&e, &end, 4);
  const uint32_t k = uint32_t(int32_t(heldToUnit(x) * 256.0f));
  const uint32_t low = (((s & 0x00FF00FFu) * (256 - k) + (e & 0x00FF00FFu) * k) >> 8) & 0x00FF00FFu;
  const uint32_t high =
      (((s >> 8) & 0x00FF00FFu) * (256 - k) + ((e >> 8) & 0x00FF00FFu) * k) & 0xFF00FF00u;
  const uint32_t bits = low | high;
  Util::CRGBA out;
  std::memcpy(static_cast<void*>(&out), &bits, 4);
  return out;
}

template <>
struct CPSValueTraits<Util::CRGBA> {
  static const char* typeName() { return "CRGBA"; }
  // A defined zero colour where a maker has no value to give.
  static Util::CRGBA fallback() { return Util::CRGBA(0, 0, 0, 0); }
  static void serial(Util::IMStream& stream, Util::CRGBA& value) { stream.serial(value); }
  __attribute__((always_inline)) static Util::CRGBA blend(const Util::CRGBA& a,
                                                          const Util::CRGBA& b, float x) {
    return blendColors(a, b, x);
  }
  // Colours have no order: ranges are the first key's.
  static bool less(const Util::CRGBA&, const Util::CRGBA&) { return false; }
  static constexpr TGradientRange GradientRange = TGradientRange::FirstKey;
  static constexpr bool FreshGradientWeights = true;
  static constexpr bool HasOrder = false;
  // One colour: ((a + 1) b) >> 8 per channel; sums and differences saturate.
  static Util::CRGBA multiply(const Util::CRGBA& a, const Util::CRGBA& b) {
    Util::CRGBA out;
    out.modulate(a, b);
    return out;
  }
  static Util::CRGBA add(const Util::CRGBA& a, const Util::CRGBA& b);
  static Util::CRGBA subtract(const Util::CRGBA& a, const Util::CRGBA& b);
  static Util::CRGBA combine(uint32_t op, const Util::CRGBA& a, const Util::CRGBA& b) {
    return op == OpMultiply ? multiply(a, b) : op == OpAdd ? add(a, b) : subtract(a, b);
  }
  static void bounds(uint32_t, const Util::CRGBA&, const Util::CRGBA&, const Util::CRGBA&,
                     const Util::CRGBA&, Util::CRGBA& lo, Util::CRGBA& hi) {
    lo = hi = fallback();
  }
  // Runs go through the colour-stream routines ((a b) >> 8 for products).
  static void combineRun(uint32_t op, const Util::CRGBA* a, const Util::CRGBA* b, uint32_t m,
                         uint8_t* out, uint32_t stride, uint32_t copies);
};

}  // namespace FXLIB
