#pragma once
// Arrays of vectors taken apart into their x, y and z arrays (and put back), so that loops
// over many particles run on whole registers of one component.
#include <cstdint>

#include "util/vector.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace FXLIB {

// x[i], y[i], z[i] = v[i] for i < n.
inline void splitVectors(const Util::CVector* v, uint32_t n, float* x, float* y, float* z) {
  uint32_t i = 0;
#if defined(__SSE2__)
  static_assert(sizeof(Util::CVector) == 3 * sizeof(float), "vectors are packed floats");
  for (; i + 4 <= n; i += 4) {
    const float* f = &v[i].x;
    const __m128 a = _mm_loadu_ps(f);                                  // x0 y0 z0 x1
    const __m128 b = _mm_loadu_ps(f + 4);                              // y1 z1 x2 y2
    const __m128 c = _mm_loadu_ps(f + 8);                              // z2 x3 y3 z3
    const __m128 x23 = _mm_shuffle_ps(b, c, _MM_SHUFFLE(0, 1, 0, 2));  // x2 . x3 .
    const __m128 y01 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 0, 1));  // y0 . y1 .
    const __m128 y23 = _mm_shuffle_ps(b, c, _MM_SHUFFLE(0, 2, 0, 3));  // y2 . y3 .
    const __m128 z01 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 1, 0, 2));  // z0 . z1 .
    _mm_storeu_ps(x + i, _mm_shuffle_ps(a, x23, _MM_SHUFFLE(2, 0, 3, 0)));
    _mm_storeu_ps(y + i, _mm_shuffle_ps(y01, y23, _MM_SHUFFLE(2, 0, 2, 0)));
    _mm_storeu_ps(z + i, _mm_shuffle_ps(z01, c, _MM_SHUFFLE(3, 0, 2, 0)));
  }
#endif
  for (; i < n; ++i) x[i] = v[i].x, y[i] = v[i].y, z[i] = v[i].z;
}

}  // namespace FXLIB
