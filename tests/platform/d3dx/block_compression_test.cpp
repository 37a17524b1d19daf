#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/d3dx/block_compression.h"

namespace {

TEST(D3dxDxt5, FlatAndTwoToneBlocksSurviveExactly) {
  // Colours that are exact in 5:6:5 and two alpha levels: endpoints reproduce them exactly.
  uint8_t pixels[64];
  for (int i = 0; i < 16; ++i) {
    const bool first = (i % 4) < 2;
    pixels[i * 4 + 0] = first ? 0 : 255;  // B
    pixels[i * 4 + 1] = first ? 0 : 255;  // G
    pixels[i * 4 + 2] = first ? 255 : 0;  // R
    pixels[i * 4 + 3] = first ? 255 : 0;  // A
  }
  uint8_t block[16], decoded[64];
  d3dx::encodeDxt5Block(pixels, block);
  d3dx::decodeDxt5Block(block, decoded);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(pixels[i], decoded[i]) << i;

  uint8_t flat[64];
  for (int i = 0; i < 16; ++i) {
    flat[i * 4] = 8;
    flat[i * 4 + 1] = 4;
    flat[i * 4 + 2] = 247;
    flat[i * 4 + 3] = 77;
  }
  d3dx::encodeDxt5Block(flat, block);
  d3dx::decodeDxt5Block(block, decoded);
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
      p[0] = static_cast<uint8_t>(t * 25);
      p[1] = static_cast<uint8_t>(t * 20);
      p[2] = 128;
      p[3] = static_cast<uint8_t>(255 - t * 20);
    }
  std::vector<uint8_t> blocks(2 * 2 * 16);
  d3dx::compressDxt5(image.data(), width * 4, width, height, blocks.data(), 2 * 16);
  for (int by = 0; by < 2; ++by)
    for (int bx = 0; bx < 2; ++bx) {
      uint8_t decoded[64];
      d3dx::decodeDxt5Block(&blocks[(by * 2 + bx) * 16], decoded);
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
          const int sx = std::min(bx * 4 + x, width - 1), sy = std::min(by * 4 + y, height - 1);
          for (int k = 0; k < 4; ++k)
            EXPECT_LE(std::abs(decoded[(y * 4 + x) * 4 + k] - image[(sy * width + sx) * 4 + k]), 24)
                << "texel " << sx << "," << sy << " channel " << k;
        }
    }
}

}  // namespace
