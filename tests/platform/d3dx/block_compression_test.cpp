/*
 * Checks the DXT block codecs by encoding 4 x 4 blocks of BGRA texels, decoding them and comparing
 * the result with the input. Values a format can hold must return exactly, and others within a
 * bound. Compression of a whole image and the flipping of rows inside a block are also judged by
 * their decoded texels, not by the compressed bytes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/texcomp/block_compression.h"

namespace {

TEST(D3dxDxt5, FlatAndTwoToneBlocksSurviveExactly) {
  // Colours that are exact in 5:6:5 and two alpha levels: endpoints reproduce them exactly.
  uint8_t pixels[64];
  for (int i = 0; i < 16; ++i) {
    // The left two columns become opaque red and the right two transparent cyan, so the block
    // needs just two colours and two alphas.
    const bool first = (i % 4) < 2;
    pixels[i * 4 + 0] = first ? 0 : 255;  // B
    pixels[i * 4 + 1] = first ? 0 : 255;  // G
    pixels[i * 4 + 2] = first ? 255 : 0;  // R
    pixels[i * 4 + 3] = first ? 255 : 0;  // A
  }
  uint8_t block[16], decoded[64];
  texcomp::encodeBlock(texcomp::BlockFormat::Dxt5, pixels, block);
  texcomp::decodeBlock(texcomp::BlockFormat::Dxt5, block, decoded);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(pixels[i], decoded[i]) << i;

  uint8_t flat[64];
  for (int i = 0; i < 16; ++i) {
    // These values survive the reduction to 5:6:5. Blue 8 is stored as 1 and expands to 8, green 4
    // is stored as 1 and expands to 4, and red 247 is stored as 30 and expands to 247.
    flat[i * 4] = 8;
    flat[i * 4 + 1] = 4;
    flat[i * 4 + 2] = 247;
    flat[i * 4 + 3] = 77;
  }
  texcomp::encodeBlock(texcomp::BlockFormat::Dxt5, flat, block);
  texcomp::decodeBlock(texcomp::BlockFormat::Dxt5, block, decoded);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(flat[i], decoded[i]) << i;
}

TEST(D3dxDxt5, LinearGradientsStayCloseAndEdgesRepeat) {
  // A 6 x 5 image: partial blocks at the right and bottom edges repeat the last texels.
  const int width = 6, height = 5;
  std::vector<uint8_t> image(width * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &image[(y * width + x) * 4];
      // Colours along one line through colour space, as a block's palette can hold them.
      const int t = x + y;
      // The largest t is 5 + 4 = 9, giving 225, 180 and an alpha of 75, so no channel wraps
      // around.
      p[0] = static_cast<uint8_t>(t * 25);
      p[1] = static_cast<uint8_t>(t * 20);
      p[2] = 128;
      p[3] = static_cast<uint8_t>(255 - t * 20);
    }
  // 6 x 5 texels round up to 2 x 2 blocks of 16 bytes. One row of blocks is therefore 32 bytes,
  // the pitch passed below.
  std::vector<uint8_t> blocks(2 * 2 * 16);
  texcomp::compress(texcomp::BlockFormat::Dxt5, image.data(), width * 4, width, height,
                    blocks.data(), 2 * 16);
  for (int by = 0; by < 2; ++by)
    for (int bx = 0; bx < 2; ++bx) {
      uint8_t decoded[64];
      texcomp::decodeBlock(texcomp::BlockFormat::Dxt5, &blocks[(by * 2 + bx) * 16], decoded);
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
          // Texels beyond the image are compared with the nearest edge texel: column 7 of the
          // block grid maps to 5 and row 7 to 4.
          const int sx = std::min(bx * 4 + x, width - 1), sy = std::min(by * 4 + y, height - 1);
          for (int k = 0; k < 4; ++k)
            EXPECT_LE(std::abs(decoded[(y * 4 + x) * 4 + k] - image[(sy * width + sx) * 4 + k]), 24)
                << "texel " << sx << "," << sy << " channel " << k;
        }
    }
}

}  // namespace

namespace {

using texcomp::BlockFormat;

// 16 texels with distinct colours and alphas, some below DXT1's opaque threshold.
void variedTexels(uint8_t pixels[64]) {
  for (int i = 0; i < 16; ++i) {
    // For i up to 15 the channels stay within a byte: blue reaches 240, green falls to 75, red
    // reaches 175 and alpha 255.
    pixels[i * 4 + 0] = static_cast<uint8_t>(16 * i);
    pixels[i * 4 + 1] = static_cast<uint8_t>(255 - 12 * i);
    pixels[i * 4 + 2] = static_cast<uint8_t>(100 + 5 * i);
    pixels[i * 4 + 3] = static_cast<uint8_t>(i < 3 ? 0 : 17 * i);
  }
}

TEST(TexcompBlocks, Dxt1KeepsOneBitOfAlphaAsTransparentBlack) {
  uint8_t pixels[64], block[8], decoded[64];
  variedTexels(pixels);
  texcomp::encodeBlock(BlockFormat::Dxt1, pixels, block);
  texcomp::decodeBlock(BlockFormat::Dxt1, block, decoded);
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    // Alpha is 119 for texel 7 and 136 for texel 8, so the first eight texels must decode to zero
    // in all four channels and the last eight to opaque.
    if (pixels[i * 4 + 3] < 128) {
      for (int k = 0; k < 4; ++k) EXPECT_EQ(decoded[i * 4 + k], 0);
    } else {
      EXPECT_EQ(decoded[i * 4 + 3], 255);
      // The bound is wide because a DXT1 block with transparent texels has only three colours
      // left, here for eight different opaque ones.
      for (int k = 0; k < 3; ++k) EXPECT_LE(std::abs(decoded[i * 4 + k] - pixels[i * 4 + k]), 64);
    }
  }
  // An opaque block keeps its four-colour mode: endpoints exact in 5:6:5 come back exactly.
  uint8_t twoTone[64];
  for (int i = 0; i < 16; ++i) {
    // Every third texel is red and the rest are white, so the two endpoints alone can represent
    // the block.
    const bool first = i % 3 == 0;
    twoTone[i * 4 + 0] = first ? 0 : 255;
    twoTone[i * 4 + 1] = first ? 0 : 255;
    twoTone[i * 4 + 2] = 255;
    twoTone[i * 4 + 3] = 255;
  }
  texcomp::encodeBlock(BlockFormat::Dxt1, twoTone, block);
  texcomp::decodeBlock(BlockFormat::Dxt1, block, decoded);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(decoded[i], twoTone[i]) << i;
}

TEST(TexcompBlocks, Dxt3StoresFourBitsOfAlphaPerTexel) {
  uint8_t pixels[64], block[16], decoded[64];
  variedTexels(pixels);
  // 17 * i repeats the same four bits in both halves of the byte, for example 17 * 5 = 0x55, so
  // nothing is lost.
  for (int i = 0; i < 16; ++i) pixels[i * 4 + 3] = static_cast<uint8_t>(17 * i);  // exact in 4 bits
  texcomp::encodeBlock(BlockFormat::Dxt3, pixels, block);
  texcomp::decodeBlock(BlockFormat::Dxt3, block, decoded);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(decoded[i * 4 + 3], 17 * i) << i;
}

// Turning the rows of the blocks over equals turning over the rows of the decoded texels.
TEST(TexcompBlocks, FlippedRowsMatchTheDecodedTexelsTurnedOver) {
  for (BlockFormat format : {BlockFormat::Dxt1, BlockFormat::Dxt3, BlockFormat::Dxt5})
    for (int rows = 1; rows <= 4; ++rows) {
      SCOPED_TRACE(testing::Message() << "format " << int(format) << ", rows " << rows);
      // The 16-byte block fits all three formats. DXT1 uses only its first 8 bytes.
      uint8_t pixels[64], block[16], before[64], after[64];
      variedTexels(pixels);
      texcomp::encodeBlock(format, pixels, block);
      texcomp::decodeBlock(format, block, before);
      texcomp::flipBlockRows(format, block, rows);
      texcomp::decodeBlock(format, block, after);
      for (int y = 0; y < 4; ++y) {
        const int from = y < rows ? rows - 1 - y : y;
        // One line is four texels of 4 bytes. Comparing with the earlier decode instead of the
        // source texels keeps compression loss out of the result.
        for (int b = 0; b < 16; ++b) EXPECT_EQ(after[y * 16 + b], before[from * 16 + b]) << y;
      }
    }
}

}  // namespace
