/*
 * Combines four-channel colours with integer arithmetic, one byte channel at a time. CRGBA's
 * members work on a single colour, and the free blend turns a float weight into the integer one
 * they take. The add, subtract and modulate functions run over strided arrays through one shared
 * loop, each passing only its per-byte operation.
 */
#include "util/rgba.h"

#include <algorithm>
#include <cstring>

namespace Util {

namespace {

// The weight k runs from 0 (all x) to 256 (all y); above that, 256 - k wraps around. With x = 0, y
// = 200 and k = 64 the result is 12800 >> 8 = 50.
uint8_t blendByte(uint32_t x, uint32_t y, uint32_t k) { return static_cast<uint8_t>((y * k + x * (256 - k)) >> 8); }

// One 4-byte colour combined per byte, written `repeat` times.
template <class Op>
void combineColors(void* dest, const void* src1, const void* src2, uint32_t count, uint32_t srcStride,
                   uint32_t destStride, uint32_t repeat, Op op) {
    auto* out = static_cast<uint8_t*>(dest);
    const auto* in1 = static_cast<const uint8_t*>(src1);
    const auto* in2 = static_cast<const uint8_t*>(src2);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t x[4], y[4], result[4];
        // Copying lets colours lie at any alignment, and the widened index keeps the offset from
        // wrapping at 32 bits.
        std::memcpy(x, in1 + static_cast<size_t>(i) * srcStride, 4);
        std::memcpy(y, in2 + static_cast<size_t>(i) * srcStride, 4);
        for (int c = 0; c < 4; ++c)
            result[c] = op(x[c], y[c]);
        for (uint32_t k = 0; k < repeat; ++k) {
            std::memcpy(out, result, 4);
            out += destStride;
        }
    }
}

}  // namespace

void CRGBA::blend(CRGBA c0, CRGBA c1, uint32_t k) {
    b = blendByte(c0.b, c1.b, k);
    g = blendByte(c0.g, c1.g, k);
    r = blendByte(c0.r, c1.r, k);
    a = blendByte(c0.a, c1.a, k);
}

void CRGBA::modulate(CRGBA x, CRGBA y) {
    // Adding 1 to p makes 255 neutral: (256 * q) >> 8 is q, while p = 0 still gives 0.
    auto mod = [](uint32_t p, uint32_t q) { return static_cast<uint8_t>(((p + 1) * q) >> 8); };
    b = mod(x.b, y.b);
    g = mod(x.g, y.g);
    r = mod(x.r, y.r);
    a = mod(x.a, y.a);
}

CRGBA blend(CRGBA x, CRGBA y, float f) {
    // Clamp in float first: the integer conversion of an out-of-range float is undefined.
    float scaled = std::min(256.0f, std::max(0.0f, f * 255.0f));
    CRGBA out;
    out.blend(x, y, static_cast<uint32_t>(scaled));
    return out;
}

void addColors(void* dest, const void* src1, const void* src2, uint32_t count, uint32_t srcStride,
               uint32_t destStride, uint32_t repeat) {
    combineColors(dest, src1, src2, count, srcStride, destStride, repeat,
                  [](uint8_t x, uint8_t y) { return static_cast<uint8_t>(std::min(255, x + y)); });
}

void subtractColors(void* dest, const void* src1, const void* src2, uint32_t count, uint32_t srcStride,
                    uint32_t destStride, uint32_t repeat) {
    combineColors(dest, src1, src2, count, srcStride, destStride, repeat,
                  [](uint8_t x, uint8_t y) { return static_cast<uint8_t>(std::max(0, x - y)); });
}

void modulateColors(void* dest, const void* src1, const void* src2, uint32_t count, uint32_t srcStride,
                    uint32_t destStride, uint32_t repeat) {
    // 255 with 255 gives 65025 >> 8 = 254 here, where CRGBA::modulate gives 255.
    combineColors(dest, src1, src2, count, srcStride, destStride, repeat,
                  [](uint8_t x, uint8_t y) { return static_cast<uint8_t>((x * y) >> 8); });
}

}  // namespace Util
