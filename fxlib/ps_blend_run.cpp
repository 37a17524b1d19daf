#include "fxlib/ps_blend_run.h"

#include "fxlib/ps_value_traits.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace FXLIB {

namespace {

using TFloatTraits = CPSValueTraits<float>;

// What follows each blend: nothing, or one binary operator with another run's value, in the
// operand order of the scalar operator (NaN payloads follow the first operand, so even those
// match). one() takes a scalar, four() and two() the low lanes of a register.
struct CBlendOnly {
  static float one(float blend, const float*) { return blend; }
#ifdef __AVX__
  static __m256 eight(__m256 blend, const float*) { return blend; }
#endif
#ifdef __SSE2__
  static __m128 four(__m128 blend, const float*) { return blend; }
  static __m128 two(__m128 blend, const float*) { return blend; }
#endif
};

template <uint32_t Op, bool OtherFirst>
struct CBlendCombined {
  static float one(float blend, const float* other) {
    return OtherFirst ? TFloatTraits::combine(Op, *other, blend)
                      : TFloatTraits::combine(Op, blend, *other);
  }
#ifdef __AVX__
  static __m256 eight(__m256 blend, const float* other) {
    const __m256 o = _mm256_loadu_ps(other);
    const __m256 a = OtherFirst ? o : blend;
    const __m256 b = OtherFirst ? blend : o;
    if constexpr (Op == OpMultiply) return _mm256_mul_ps(a, b);
    if constexpr (Op == OpAdd) return _mm256_add_ps(a, b);
    return _mm256_sub_ps(a, b);
  }
#endif
#ifdef __SSE2__
  static __m128 with(__m128 blend, __m128 other) {
    const __m128 a = OtherFirst ? other : blend;
    const __m128 b = OtherFirst ? blend : other;
    if constexpr (Op == OpMultiply) return _mm_mul_ps(a, b);
    if constexpr (Op == OpAdd) return _mm_add_ps(a, b);
    return _mm_sub_ps(a, b);
  }
  static __m128 four(__m128 blend, const float* other) { return with(blend, _mm_loadu_ps(other)); }
  static __m128 two(__m128 blend, const float* other) {
    return with(blend, _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(other))));
  }
#endif
};

#if defined(__x86_64__) || defined(__i386__)
// Four values in 256-bit registers: the blend in double, rounded to float once, then what
// follows it.
template <class TThen>
__attribute__((target("avx"), always_inline)) inline void blendFour(__m256d s, __m256d e,
                                                                    __m256d one, const float* x,
                                                                    const float* other,
                                                                    float* out) {
  const __m256d v = _mm256_cvtps_pd(_mm_loadu_ps(x));
  const __m256d sum = _mm256_add_pd(_mm256_mul_pd(v, e), _mm256_mul_pd(_mm256_sub_pd(one, v), s));
  _mm_storeu_ps(out, TThen::four(_mm256_cvtpd_ps(sum), other));
}

// Eight values a step, so that the loop's own counting is a small part of it, then four.
// Returns the number of values done.
template <class TThen>
__attribute__((target("avx"))) size_t blendWide(float start, float end, const float* x,
                                                const float* other, float* out, size_t count) {
  const __m256d s = _mm256_set1_pd(start), e = _mm256_set1_pd(end), one = _mm256_set1_pd(1.0);
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    blendFour<TThen>(s, e, one, x + i, other + i, out + i);
    blendFour<TThen>(s, e, one, x + i + 4, other + i + 4, out + i + 4);
  }
  if (i + 4 <= count) {
    blendFour<TThen>(s, e, one, x + i, other + i, out + i);
    i += 4;
  }
  return i;
}

#ifdef __AVX512F__
// Built for a processor with 512-bit registers (a build for the machine): eight values in one,
// sixteen a step, then what is left goes to the 256-bit loop. The same operations in the same
// rounding direction as below, so the same values.
// GCC 12 takes the undefined register the conversions' headers start from for an uninitialised
// value (a false warning at -O3).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
template <class TThen>
size_t blendWidest(float start, float end, const float* x, const float* other, float* out,
                   size_t count) {
  const __m512d s = _mm512_set1_pd(start), e = _mm512_set1_pd(end), one = _mm512_set1_pd(1.0);
  auto blendEight = [&](size_t i) {
    const __m512d v = _mm512_cvtps_pd(_mm256_loadu_ps(x + i));
    const __m512d sum = _mm512_add_pd(_mm512_mul_pd(v, e), _mm512_mul_pd(_mm512_sub_pd(one, v), s));
    _mm256_storeu_ps(out + i, TThen::eight(_mm512_cvtpd_ps(sum), other + i));
  };
  size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    blendEight(i);
    blendEight(i + 8);
  }
  if (i + 8 <= count) {
    blendEight(i);
    i += 8;
  }
  return i;
}
#pragma GCC diagnostic pop
#endif

// Known when the library is built for the unit: no test of the processor on each run.
bool hasWideVectors() {
#ifdef __AVX__
  return true;
#else
  static const bool supported = __builtin_cpu_supports("avx");
  return supported;
#endif
}
#endif

#ifdef __SSE2__
// Two values a step: SSE2 is part of every x86-64 processor.
template <class TThen>
size_t blendPairs(float start, float end, const float* x, const float* other, float* out,
                  size_t count) {
  const __m128d s = _mm_set1_pd(start), e = _mm_set1_pd(end), one = _mm_set1_pd(1.0);
  size_t i = 0;
  for (; i + 2 <= count; i += 2) {
    const __m128d v =
        _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(x + i))));
    const __m128d sum = _mm_add_pd(_mm_mul_pd(v, e), _mm_mul_pd(_mm_sub_pd(one, v), s));
    const __m128 result = TThen::two(_mm_cvtpd_ps(sum), other + i);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_castps_si128(result));
  }
  return i;
}
#endif

// The library is built with -frounding-math, under which the compiler keeps a loop of this
// scalar: the vector forms above do the run, this the values they leave. Each form out of line:
// the choice of the operator below is then a jump, where it was a frame realigned for the wide
// registers of the forms built into it, on every call.
template <class TThen>
[[gnu::noinline]] void blendRun(float start, float end, const float* x, const float* other,
                                float* out, size_t count) {
  size_t i = 0;
#ifdef __AVX512F__
  i = blendWidest<TThen>(start, end, x, other, out, count);
#endif
#if defined(__x86_64__) || defined(__i386__)
  if (hasWideVectors()) i += blendWide<TThen>(start, end, x + i, other + i, out + i, count - i);
#endif
#ifdef __SSE2__
  i += blendPairs<TThen>(start, end, x + i, other + i, out + i, count - i);
#endif
  for (; i < count; ++i) out[i] = TThen::one(TFloatTraits::blend(start, end, x[i]), other + i);
}

template <uint32_t Op>
void blendRunWith(float start, float end, const float* x, const float* other, bool otherFirst,
                  float* out, size_t count) {
  if (otherFirst)
    blendRun<CBlendCombined<Op, true>>(start, end, x, other, out, count);
  else
    blendRun<CBlendCombined<Op, false>>(start, end, x, other, out, count);
}

}  // namespace

void blendFloatRun(float start, float end, const float* x, float* out, size_t count) {
  // Nothing follows the blend: the output stands in for the run it never reads.
  blendRun<CBlendOnly>(start, end, x, out, out, count);
}

void blendFloatRunCombined(float start, float end, const float* x, size_t count, uint32_t op,
                           const float* other, bool otherFirst, float* out) {
  switch (op) {
    case OpMultiply:
      return blendRunWith<OpMultiply>(start, end, x, other, otherFirst, out, count);
    case OpAdd:
      return blendRunWith<OpAdd>(start, end, x, other, otherFirst, out, count);
    default:
      return blendRunWith<OpSubtract>(start, end, x, other, otherFirst, out, count);
  }
}

}  // namespace FXLIB
