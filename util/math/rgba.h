#pragma once
// 32-bit colour, in memory blue, green, red, alpha (the order of the device's colour format).
#include <cstdint>

namespace Util {

class CRGBA {
 public:
  uint8_t b = 0, g = 0, r = 0, a = 0;

  constexpr CRGBA() = default;
  constexpr CRGBA(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha = 255)
      : b(blue), g(green), r(red), a(alpha) {}

  void set(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) {
    r = red;
    g = green;
    b = blue;
    a = alpha;
  }

  // Per byte (c1 k + c0 (256 - k)) >> 8, with k in [0, 256]: 0 gives c0, 256 gives c1.
  void blend(CRGBA c0, CRGBA c1, uint32_t k);
  // Per byte ((x + 1) y) >> 8.
  void modulate(CRGBA x, CRGBA y);

  static const CRGBA White, Black;
};

inline constexpr CRGBA CRGBA::White{255, 255, 255, 255};
inline constexpr CRGBA CRGBA::Black{0, 0, 0, 255};

inline bool operator==(const CRGBA& x, const CRGBA& y) {
  return x.b == y.b && x.g == y.g && x.r == y.r && x.a == y.a;
}
inline bool operator!=(const CRGBA& x, const CRGBA& y) { return !(x == y); }

// k = clamp(integer part of f * 255, 0, 256), then the member blend.
CRGBA blend(CRGBA x, CRGBA y, float f);

// Colour streams: for each of `count` entries, the colours at i * srcStride bytes from the two
// sources are combined per byte and written `repeat` times at consecutive destination strides
// (the destination advances by repeat * destStride per entry).
// Saturating sum.
void addColors(void* dest, const void* src1, const void* src2, uint32_t count, uint32_t srcStride,
               uint32_t destStride, uint32_t repeat);
// Saturating difference, first minus second.
void subtractColors(void* dest, const void* src1, const void* src2, uint32_t count,
                    uint32_t srcStride, uint32_t destStride, uint32_t repeat);
// (x y) >> 8.
void modulateColors(void* dest, const void* src1, const void* src2, uint32_t count,
                    uint32_t srcStride, uint32_t destStride, uint32_t repeat);

}  // namespace Util
