#include "fxlib/ps_blend_run.h"

#include "fxlib/ps_value_traits.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace FXLIB {

namespace {

// The library is built with -frounding-math, under which the compiler keeps a loop of this
// scalar.
float blendOne(float start, float end, float x) {
  return CPSValueTraits<float>::blend(start, end, x);
}

#if defined(__x86_64__) || defined(__i386__)
// Four values a step in 256-bit registers. Returns the number of values done.
__attribute__((target("avx"))) size_t blendWide(float start, float end, const float* x,
                                                 float* out, size_t count) {
  const __m256d s = _mm256_set1_pd(start), e = _mm256_set1_pd(end), one = _mm256_set1_pd(1.0);
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m256d v = _mm256_cvtps_pd(_mm_loadu_ps(x + i));
    const __m256d sum = _mm256_add_pd(_mm256_mul_pd(v, e), _mm256_mul_pd(_mm256_sub_pd(one, v), s));
    _mm_storeu_ps(out + i, _mm256_cvtpd_ps(sum));
  }
  return i;
}

bool hasWideVectors() {
  static const bool supported = __builtin_cpu_supports("avx");
  return supported;
}
#endif

#ifdef __SSE2__
// Two values a step: SSE2 is part of every x86-64 processor.
size_t blendPairs(float start, float end, const float* x, float* out, size_t count) {
  const __m128d s = _mm_set1_pd(start), e = _mm_set1_pd(end), one = _mm_set1_pd(1.0);
  size_t i = 0;
  for (; i + 2 <= count; i += 2) {
    const __m128d v =
        _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(x + i))));
    const __m128d sum = _mm_add_pd(_mm_mul_pd(v, e), _mm_mul_pd(_mm_sub_pd(one, v), s));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_castps_si128(_mm_cvtpd_ps(sum)));
  }
  return i;
}
#endif

}  // namespace

void blendFloatRun(float start, float end, const float* x, float* out, size_t count) {
  size_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
  if (hasWideVectors()) i = blendWide(start, end, x, out, count);
#endif
#ifdef __SSE2__
  i += blendPairs(start, end, x + i, out + i, count - i);
#endif
  for (; i < count; ++i) out[i] = blendOne(start, end, x[i]);
}

}  // namespace FXLIB
