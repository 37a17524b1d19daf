/*
 * Renders performance graphs into small bitmaps and checks how high the bar of each column is.
 * Samples go in as a value and a duration, render spreads them over columns of a given time span,
 * and barHeights turns the picture back into numbers a test can compare. Bars grow from the last
 * row upwards.
 */
#include "util/image/perf_graph.h"

#include <gtest/gtest.h>

#include <string>

#include "util/image/bitmap.h"

using Util::CBitmap;
using Util::CPerfGraph;
using Util::CRGBA;

namespace {

const CRGBA black(0, 0, 0, 255);
const CRGBA green(0, 255, 0, 255);

// Heights of the bars, counted from the last row, after checking every pixel is black or
// part of an unbroken bar of the colour.
std::vector<uint32_t> barHeights(const CBitmap& bitmap) {
  std::vector<uint32_t> heights;
  const uint32_t w = bitmap.getWidth(), h = bitmap.getHeight();
  for (uint32_t x = 0; x < w; ++x) {
    uint32_t k = 0;
    while (k < h && bitmap.getPixel(x, h - 1 - k) == green) ++k;
    // The rest of the column must be black, so a gap in a bar or stray pixels above it fail here
    // and are not counted into the height.
    for (uint32_t rest = k; rest < h; ++rest) EXPECT_EQ(black, bitmap.getPixel(x, h - 1 - rest));
    heights.push_back(k);
  }
  return heights;
}

}  // namespace

TEST(PerfGraph, NoSampleGivesABlackPicture) {
  CPerfGraph graph;
  CBitmap bitmap;
  graph.render(bitmap, 4, 3, 1, 1, green);
  ASSERT_EQ(1u, bitmap.getNumLevels());
  EXPECT_EQ(CBitmap::FormatRGBA, bitmap.getFormat());
  EXPECT_EQ(4u, bitmap.getWidth());
  EXPECT_EQ(3u, bitmap.getHeight());
  EXPECT_EQ((std::vector<uint32_t>{0, 0, 0, 0}), barHeights(bitmap));
}

TEST(PerfGraph, BarsAreTimeWeightedAveragesOfTheirSlice) {
  struct Case {
    std::string name;
    std::vector<std::pair<float, float>> samples;  // value, duration
    float columnTime, valueScale;
    std::vector<uint32_t> expected;
  };
  // A height is average / valueScale * 10 rows. In the first case value 2 on scale 4 gives 5 rows,
  // and its 1 s covers two columns of 0.5 s. In the last, six seconds of samples meet four columns
  // of one second.
  const Case cases[] = {
      {"one sample over two columns", {{2, 1}}, 0.5f, 4, {5, 5, 0, 0}},
      {"value above the scale fills the column", {{9, 1}}, 1, 4, {10, 0, 0, 0}},
      // Column 0 covers 0.5 s of value 8 and 0.5 s of value 0: average 4 of 8.
      {"samples sharing a slice", {{8, 0.5f}, {0, 0.5f}, {8, 1}}, 1, 8, {5, 10, 0, 0}},
      {"zero column time draws nothing", {{2, 1}}, 0, 4, {0, 0, 0, 0}},
      {"more samples than columns",
       {{4, 1}, {4, 1}, {4, 1}, {4, 1}, {4, 1}, {4, 1}},
       1,
       4,
       {10, 10, 10, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CPerfGraph graph;
    for (const auto& [value, duration] : c.samples) graph.addSample(value, duration);
    CBitmap bitmap;
    graph.render(bitmap, 4, 10, c.columnTime, c.valueScale, green);
    EXPECT_EQ(c.expected, barHeights(bitmap));
  }
}

TEST(PerfGraph, TotalDurationAndClear) {
  CPerfGraph graph;
  graph.addSample(1, 0.25f);
  graph.addSample(5, 0.5f);
  EXPECT_FLOAT_EQ(0.75f, graph.getTotalDuration());
  graph.clear();
  // Clearing resets the duration and also drops the samples, so the picture drawn afterwards is
  // black.
  EXPECT_EQ(0.0f, graph.getTotalDuration());
  CBitmap bitmap;
  graph.render(bitmap, 2, 2, 1, 1, green);
  EXPECT_EQ((std::vector<uint32_t>{0, 0}), barHeights(bitmap));
}
