#pragma once
// The float blend over many inputs at once: the same operations in double precision as the
// one-value blend (x * end + (1 - x) * start, rounded to float once), in the rounding
// direction of the moment, so every result is bit for bit the one-value result.
#include <cstddef>

namespace FXLIB {

void blendFloatRun(float start, float end, const float* x, float* out, size_t count);

}  // namespace FXLIB
