#pragma once
// Packed vectors taken apart by component, so that loops over many particles run on whole
// registers of one component.
#include <cstdint>

#include "util/math/vector.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace FXLIB {

#if defined(__SSE2__)
// The components of v[0] to v[3]: x, y and z each in one register.
inline void loadVectorLanes(const Util::CVector* v, __m128& x, __m128& y, __m128& z) {
  static_assert(sizeof(Util::CVector) == 3 * sizeof(float), "vectors are packed floats");
  const float* f = &v->x;
  const __m128 a = _mm_loadu_ps(f);                                  // x0 y0 z0 x1
  const __m128 b = _mm_loadu_ps(f + 4);                              // y1 z1 x2 y2
  const __m128 c = _mm_loadu_ps(f + 8);                              // z2 x3 y3 z3
  const __m128 x23 = _mm_shuffle_ps(b, c, _MM_SHUFFLE(0, 1, 0, 2));  // x2 . x3 .
  const __m128 y01 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 0, 1));  // y0 . y1 .
  const __m128 y23 = _mm_shuffle_ps(b, c, _MM_SHUFFLE(0, 2, 0, 3));  // y2 . y3 .
  const __m128 z01 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 1, 0, 2));  // z0 . z1 .
  x = _mm_shuffle_ps(a, x23, _MM_SHUFFLE(2, 0, 3, 0));
  y = _mm_shuffle_ps(y01, y23, _MM_SHUFFLE(2, 0, 2, 0));
  z = _mm_shuffle_ps(z01, c, _MM_SHUFFLE(3, 0, 2, 0));
}
#endif

}  // namespace FXLIB
