/*
 * Mixes four-byte colours, either one CRGBA at a time or over strided arrays. The array functions
 * share one loop and differ in the operation object they pass, which works on a whole colour in an
 * SSE2 register or on one byte at a time otherwise, with the same results. Channels are treated
 * alike, so the byte order within a colour does not matter there.
 */
#include "util/math/rgba.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Util {

namespace {

// The weight k runs from 0 (all x) to 256 (all y); above that, 256 - k wraps around. With x = 100,
// y = 200 and k = 64, (12800 + 19200) >> 8 = 125.
uint8_t blendByte(uint32_t x, uint32_t y, uint32_t k) {
  return static_cast<uint8_t>((y * k + x * (256 - k)) >> 8);
}

#if defined(__SSE2__)
// Packed-byte saturating arithmetic, one colour per register.
struct AddOp {
  __m128i operator()(__m128i x, __m128i y) const { return _mm_adds_epu8(x, y); }
};
struct SubtractOp {
  __m128i operator()(__m128i x, __m128i y) const { return _mm_subs_epu8(x, y); }
};
struct ModulateOp {
  __m128i operator()(__m128i x, __m128i y) const {
    const __m128i zero = _mm_setzero_si128();
    // Bytes are widened to 16 bits because a product reaches 255 * 255 = 65025, which still fits
    // unsigned. The shift must therefore be the logical one.
    __m128i product = _mm_mullo_epi16(_mm_unpacklo_epi8(x, zero), _mm_unpacklo_epi8(y, zero));
    return _mm_packus_epi16(_mm_srli_epi16(product, 8), zero);
  }
};

// Copying through memcpy lets colours sit at any address, aligned or not.
inline __m128i loadColor(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
inline void storeColor(uint8_t* p, __m128i c) {
  int32_t v = _mm_cvtsi128_si32(c);
  std::memcpy(p, &v, 4);
}
#else
struct AddOp {
  uint32_t operator()(uint32_t x, uint32_t y) const { return std::min(255u, x + y); }
};
struct SubtractOp {
  uint32_t operator()(uint32_t x, uint32_t y) const { return x > y ? x - y : 0; }
};
struct ModulateOp {
  uint32_t operator()(uint32_t x, uint32_t y) const { return (x * y) >> 8; }
};
#endif

// For each entry, the two source colours combined per byte, written `repeat` times.
template <class Op>
void combineColors(void* dest, const void* src1, const void* src2, uint32_t count,
                   uint32_t srcStride, uint32_t destStride, uint32_t repeat, Op op) {
  auto* out = static_cast<uint8_t*>(dest);
  const auto* in1 = static_cast<const uint8_t*>(src1);
  const auto* in2 = static_cast<const uint8_t*>(src2);
  for (uint32_t i = 0; i < count; ++i) {
    // Widened before multiplying, so a large array does not overflow 32 bits where size_t is
    // wider. A srcStride of 0 reuses the first colour pair for every entry.
    const size_t offset = static_cast<size_t>(i) * srcStride;
#if defined(__SSE2__)
    __m128i result = op(loadColor(in1 + offset), loadColor(in2 + offset));
    // out runs on across entries, so dest needs room for count * repeat colours spaced destStride
    // apart.
    for (uint32_t k = 0; k < repeat; ++k, out += destStride) storeColor(out, result);
#else
    uint8_t result[4];
    for (int c = 0; c < 4; ++c)
      result[c] = static_cast<uint8_t>(op(in1[offset + c], in2[offset + c]));
    for (uint32_t k = 0; k < repeat; ++k, out += destStride) std::memcpy(out, result, 4);
#endif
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
  // The + 1 makes 255 neutral on either side: (255 + 1) * q >> 8 is q. modulateColors has no such
  // term, so there 255 with 255 gives 254.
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
  combineColors(dest, src1, src2, count, srcStride, destStride, repeat, AddOp());
}

void subtractColors(void* dest, const void* src1, const void* src2, uint32_t count,
                    uint32_t srcStride, uint32_t destStride, uint32_t repeat) {
  combineColors(dest, src1, src2, count, srcStride, destStride, repeat, SubtractOp());
}

void modulateColors(void* dest, const void* src1, const void* src2, uint32_t count,
                    uint32_t srcStride, uint32_t destStride, uint32_t repeat) {
  combineColors(dest, src1, src2, count, srcStride, destStride, repeat, ModulateOp());
}

}  // namespace Util
