#include "util/seven_zip/crc32_folded.h"

#include <immintrin.h>
#include <zlib.h>

#include <algorithm>

namespace Util {
namespace {

using Fold = __m128i;

// The constants are powers of x modulo the polynomial, bit-reflected: k1, k2 carry a 128-bit
// lane 512 bits ahead (four lanes at a time), k3, k4 128 bits ahead, k5 reduces 64 bits to 32,
// and the last pair is the polynomial and its Barrett quotient x^64 / P.
__attribute__((target("pclmul,sse4.1"))) inline Fold foldInto(Fold lane, Fold constants,
                                                              Fold next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(lane, constants, 0x00),
                                     _mm_clmulepi64_si128(lane, constants, 0x11)),
                       next);
}

__attribute__((target("pclmul,sse4.1"))) inline Fold load(const uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const Fold*>(at));
}

// The raw (not inverted) remainder after size bytes, size at least 64 and a multiple of 16.
__attribute__((target("pclmul,sse4.1"))) uint32_t foldedRemainder(uint32_t remainder,
                                                                  const uint8_t* at, size_t size) {
  const Fold ahead512 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
  const Fold ahead128 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
  Fold lane0 = _mm_xor_si128(load(at), _mm_cvtsi32_si128(int(remainder)));
  Fold lane1 = load(at + 16), lane2 = load(at + 32), lane3 = load(at + 48);
  const uint8_t* const end = at + size;
  // Four independent lanes keep the multiplier busy while each waits for its last product.
  for (at += 64; end - at >= 64; at += 64) {
    lane0 = foldInto(lane0, ahead512, load(at));
    lane1 = foldInto(lane1, ahead512, load(at + 16));
    lane2 = foldInto(lane2, ahead512, load(at + 32));
    lane3 = foldInto(lane3, ahead512, load(at + 48));
  }
  Fold folded = foldInto(lane0, ahead128, lane1);
  folded = foldInto(folded, ahead128, lane2);
  folded = foldInto(folded, ahead128, lane3);
  for (; at < end; at += 16) folded = foldInto(folded, ahead128, load(at));

  // 128 bits to 64, then to 32 (appending the 32 zero bits of the remainder's definition).
  const Fold low32 = _mm_set_epi32(0, 0, 0, -1);
  folded = _mm_xor_si128(_mm_srli_si128(folded, 8), _mm_clmulepi64_si128(folded, ahead128, 0x10));
  const Fold k5 = _mm_set_epi64x(0, 0x163cd6124);
  folded = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(folded, low32), k5, 0x00),
                         _mm_srli_si128(folded, 4));
  // Barrett reduction of the last 64 bits.
  const Fold polynomial = _mm_set_epi64x(0x1f7011641, 0x1db710641);
  Fold quotient = _mm_clmulepi64_si128(_mm_and_si128(folded, low32), polynomial, 0x10);
  quotient = _mm_clmulepi64_si128(_mm_and_si128(quotient, low32), polynomial, 0x00);
  return uint32_t(_mm_extract_epi32(_mm_xor_si128(quotient, folded), 1));
}

bool canFold() {
  static const bool supported =
      __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return supported;
}

uint32_t tableChecksum(uint32_t checksum, const uint8_t* data, size_t size) {
  uLong crc = checksum;
  while (size > 0) {
    const uInt step = uInt(std::min<size_t>(size, size_t(1) << 30));
    crc = ::crc32(crc, data, step);
    data += step;
    size -= step;
  }
  return uint32_t(crc);
}

}  // namespace

uint32_t crc32Folded(uint32_t checksum, const uint8_t* data, size_t size) {
  if (size >= 64 && canFold()) {
    const size_t whole = size & ~size_t(15);
    checksum = ~foldedRemainder(~checksum, data, whole);
    data += whole;
    size -= whole;
  }
  // zlib's tables for what is left, and on processors without the multiplication.
  return tableChecksum(checksum, data, size);
}

}  // namespace Util
