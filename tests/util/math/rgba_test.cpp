/*
 * Checks the byte layout of a colour and the arithmetic on single colours and on strided colour
 * arrays. The products and blends work on whole bytes and round down, so the expected values are
 * exact and often one below the ideal result. The array functions share one signature, which lets
 * a table of function pointers run them through the same checks. Bytes or colours around the
 * output hold marker values that show a write outside the intended places.
 */
#include "util/math/rgba.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Util::CRGBA;

// Copying the raw bytes shows the order in memory, which the named members would hide.
std::vector<uint8_t> bytesOf(const CRGBA& c) {
  uint8_t b[4];
  std::memcpy(b, &c, 4);
  return {b[0], b[1], b[2], b[3]};
}

TEST(RGBA, MemoryOrderIsBlueGreenRedAlpha) {
  static_assert(sizeof(CRGBA) == 4, "a colour is one 32-bit word");
  EXPECT_EQ(bytesOf(CRGBA(1, 2, 3, 4)), (std::vector<uint8_t>{3, 2, 1, 4}));
  CRGBA c;
  c.set(10, 20, 30, 40);
  EXPECT_EQ(bytesOf(c), (std::vector<uint8_t>{30, 20, 10, 40}));
  EXPECT_EQ(c.r, 10);
  EXPECT_EQ(bytesOf(CRGBA::Black), (std::vector<uint8_t>{0, 0, 0, 255}));
  EXPECT_EQ(CRGBA::White, CRGBA(255, 255, 255, 255));
  EXPECT_NE(CRGBA(1, 2, 3, 4), CRGBA(1, 2, 3, 5));
}

TEST(RGBA, Blend) {
  const CRGBA a(10, 20, 30, 40), b(200, 100, 0, 255);
  CRGBA c;
  c.blend(a, b, 0);
  EXPECT_EQ(c, a);
  c.blend(a, b, 256);
  EXPECT_EQ(c, b);
  // The weight runs from 0 to 256, so both ends are exact; half way, 255 * 128 >> 8 = 127.
  c.blend(CRGBA(0, 0, 0, 0), CRGBA(255, 255, 255, 255), 128);
  EXPECT_EQ(c, CRGBA(127, 127, 127, 127));

  EXPECT_EQ(Util::blend(a, b, 0.0f), a);
  // f = 1 gives k = 255: each byte (255 b + a) >> 8.
  EXPECT_EQ(Util::blend(a, b, 1.0f), CRGBA(199, 99, 0, 254));
  // Out of range factors are clamped to 0 and 256.
  EXPECT_EQ(Util::blend(a, b, -3.0f), a);
  EXPECT_EQ(Util::blend(a, b, 2.0f), b);
  // This factor is far beyond the integer range, so it has to be clamped before it is converted.
  EXPECT_EQ(Util::blend(a, b, 1e30f), b);
}

TEST(RGBA, Modulate) {
  CRGBA c;
  // Here 255 is a true one: 255 with 128 stays 128. The array form below loses a little instead,
  // as 255 * 255 >> 8 = 254.
  c.modulate(CRGBA(255, 0, 128, 255), CRGBA(255, 255, 255, 100));
  EXPECT_EQ(c, CRGBA(255, 0, 128, 100));
}

struct StreamCase {
  const char* name;
  void (*op)(void*, const void*, const void*, uint32_t, uint32_t, uint32_t, uint32_t);
  CRGBA expected0, expected1;
};

TEST(RGBA, ColourStreams) {
  const CRGBA first[2] = {CRGBA(200, 100, 0, 255), CRGBA(10, 255, 128, 0)};
  const CRGBA second[2] = {CRGBA(100, 50, 10, 255), CRGBA(20, 255, 2, 1)};
  // Sums stop at 255 and differences stop at 0 instead of wrapping round, and 200 * 100 >> 8 = 78.
  const StreamCase cases[] = {
      {"add", Util::addColors, CRGBA(255, 150, 10, 255), CRGBA(30, 255, 130, 1)},
      {"subtract", Util::subtractColors, CRGBA(100, 50, 0, 0), CRGBA(0, 0, 126, 0)},
      {"modulate", Util::modulateColors, CRGBA(78, 19, 0, 254), CRGBA(0, 254, 1, 0)},
  };
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each source pair is written repeat times in a row, so the second result starts at index
    // repeat.
    for (uint32_t repeat : {1u, 3u, 4u}) {
      // The extra last element is a marker that must survive the call.
      std::vector<CRGBA> out(2 * repeat + 1, CRGBA(7, 7, 7, 7));
      c.op(out.data(), first, second, 2, sizeof(CRGBA), sizeof(CRGBA), repeat);
      for (uint32_t k = 0; k < repeat; ++k) {
        EXPECT_EQ(out[k], c.expected0) << "repeat " << repeat;
        EXPECT_EQ(out[repeat + k], c.expected1) << "repeat " << repeat;
      }
      EXPECT_EQ(out.back(), CRGBA(7, 7, 7, 7)) << "wrote past the end, repeat " << repeat;
    }
  }
}

TEST(RGBA, ColourStreamsHonourStridesAndZeroCount) {
  // Sources interleaved with other data (8-byte stride), destination spaced by 12 bytes.
  uint8_t src1[16] = {1, 2, 3, 4, 99, 99, 99, 99, 5, 6, 7, 8, 99, 99, 99, 99};
  uint8_t src2[16] = {10, 10, 10, 10, 0, 0, 0, 0, 20, 20, 20, 20, 0, 0, 0, 0};
  uint8_t dest[24];
  std::memset(dest, 0xEE, sizeof(dest));
  // The stride of 8 applies to both sources and the 12 to the destination, so the second result
  // starts at byte 12 and the bytes between stay untouched.
  Util::addColors(dest, src1, src2, 2, 8, 12, 1);
  EXPECT_EQ(std::vector<uint8_t>(dest, dest + 4), (std::vector<uint8_t>{11, 12, 13, 14}));
  EXPECT_EQ(dest[4], 0xEE);
  EXPECT_EQ(std::vector<uint8_t>(dest + 12, dest + 16), (std::vector<uint8_t>{25, 26, 27, 28}));

  std::memset(dest, 0xEE, sizeof(dest));
  // A count of 0 writes nothing, even with a repeat of 4.
  Util::modulateColors(dest, src1, src2, 0, 8, 12, 4);
  for (uint8_t b : dest) EXPECT_EQ(b, 0xEE);
}

}  // namespace
