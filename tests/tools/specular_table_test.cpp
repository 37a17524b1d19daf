// The specular lookup table and its file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "tools/demo_data/specular_table.h"

namespace {

TEST(SpecularTable, TexelsHoldTheHighlightInEveryChannel) {
  const Util::CBitmap table = DemoData::makeSpecularTable(64, 16);
  ASSERT_EQ(table.getWidth(), 64u);
  ASSERT_EQ(table.getHeight(), 16u);
  struct Case {
    uint32_t x, y;
  };
  // The cases cover the brightest column at both ends of the rows, one texel inside the falloff,
  // the middle and the dark edge.
  for (const Case& c : {Case{63, 0}, Case{63, 15}, Case{60, 3}, Case{32, 0}, Case{0, 0}}) {
    // Texels are sampled at their centres, so u never reaches 1 and even the last column depends
    // on the exponent.
    const double u = (c.x + 0.5) / 64, v = (c.y + 0.5) / 16;
    // For texel (63, 0), u is 0.992 and the exponent 23.5, giving 212; in row 15 the exponent is
    // 248.5, giving 36.
    const auto expected = uint8_t(std::lround(std::pow(u, 16 + 240 * v) * 255));
    const Util::CRGBA texel = table.getPixel(c.x, c.y);
    EXPECT_EQ(texel.r, expected) << c.x << "," << c.y;
    EXPECT_EQ(texel.g, expected);
    EXPECT_EQ(texel.b, expected);
    EXPECT_EQ(texel.a, expected);
  }
  // Brightest at N·H near 1, narrower as the specularity grows.
  EXPECT_GT(table.getPixel(63, 0).r, table.getPixel(63, 15).r);
  EXPECT_GT(table.getPixel(63, 15).r, 0);
  EXPECT_EQ(table.getPixel(0, 0).r, 0);
}

TEST(SpecularTable, TheFileReadsBackAsTheTable) {
  const Util::CBitmap table = DemoData::makeSpecularTable(32, 8);
  const std::string path = ::testing::TempDir() + "/specular_table_test.tga";
  DemoData::saveTGA(table, path);
  Util::CBitmap back;
  back.loadTGA(path.c_str());
  // Removed before the assertions, because a failing ASSERT returns at once and would leave the
  // file behind.
  std::remove(path.c_str());
  ASSERT_EQ(back.getWidth(), 32u);
  ASSERT_EQ(back.getHeight(), 8u);
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 32; ++x)
      EXPECT_EQ(back.getPixel(x, y).r, table.getPixel(x, y).r) << x << "," << y;
  // A luminance bitmap is refused with an exception.
  Util::CBitmap grey;
  grey.init(2, 2, Util::CBitmap::FormatLuminance);
  EXPECT_THROW(DemoData::saveTGA(grey, path), std::runtime_error);
}

}  // namespace
