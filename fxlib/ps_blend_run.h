#pragma once
// The float blend over many inputs at once: the same operations in double precision as the
// one-value blend (x * end + (1 - x) * start, rounded to float once), in the rounding
// direction of the moment, so every result is bit for bit the one-value result.
#include <cstddef>
#include <cstdint>

namespace FXLIB {

void blendFloatRun(float start, float end, const float* x, float* out, size_t count);

// The same blends, each combined with other[k] by the binary operator code op (multiply, add or
// subtract; other[k] the first operand when otherFirst) in the same pass: bit for bit the blend
// followed by the float operation.
void blendFloatRunCombined(float start, float end, const float* x, size_t count, uint32_t op,
                           const float* other, bool otherFirst, float* out);

}  // namespace FXLIB
