// The performance graph the viewer records: a BMP of white bars on black.
#include "util/files/disk.h"
#include "util/image/bitmap.h"
#include "viewer_test_util.h"

namespace {

class CGraphViewer : public ViewerTest::CTestViewer {
 public:
  using CSceneViewer::finishPerfGraph;
  using CSceneViewer::perfGraph;
  using CSceneViewer::startPerfGraph;
};

class PerfGraphTest : public ViewerTest::CViewerRunTest {
 protected:
  // Height of the white bar of a column, checking that the rest of it is black.
  static int barHeight(const Util::CBitmap& bitmap, uint32_t column) {
    const uint32_t height = bitmap.getHeight();
    int bar = 0;
    for (uint32_t y = 0; y < height; ++y) {
      const Util::CRGBA p = bitmap.getPixel(column, height - 1 - y);
      const bool white = p.r == 255 && p.g == 255 && p.b == 255;
      const bool black = p.r == 0 && p.g == 0 && p.b == 0;
      EXPECT_TRUE(white || black) << column << ", " << y;
      if (white && bar == static_cast<int>(y)) ++bar;
    }
    return bar;
  }
};

TEST_F(PerfGraphTest, TheGraphReadsBackWithOneBarPerSlice) {
  CGraphViewer viewer;
  const std::string file = dir.file("graph.bmp");
  viewer.startPerfGraph(file, 4, 10, 1.0f, 20.0f);
  // Frame times in milliseconds, each lasting one slice; the third slice averages two frames.
  viewer.perfGraph.addSample(10.0f, 1.0f);
  viewer.perfGraph.addSample(20.0f, 1.0f);
  viewer.perfGraph.addSample(4.0f, 0.5f);
  viewer.perfGraph.addSample(8.0f, 0.5f);
  viewer.finishPerfGraph();

  Util::CBitmap bitmap;
  bitmap.loadBMP(file.c_str());
  ASSERT_EQ(bitmap.getWidth(), 4u);
  ASSERT_EQ(bitmap.getHeight(), 10u);
  EXPECT_EQ(barHeight(bitmap, 0), 5);
  EXPECT_EQ(barHeight(bitmap, 1), 10);
  EXPECT_EQ(barHeight(bitmap, 2), 3);
  EXPECT_EQ(barHeight(bitmap, 3), 0);
}

TEST_F(PerfGraphTest, TheMainLoopRecordsEveryFrameAndWritesTheGraphAtItsEnd) {
  CGraphViewer viewer;
  viewer.framesToRun = 5;
  const std::string file = dir.file("frames.bmp");
  viewer.startPerfGraph(file, 100, 8, 0.001f, 1000.0f);
  runViewer(viewer, "windowWidth = 64; windowHeight = 48");
  Util::CBitmap bitmap;
  bitmap.loadBMP(file.c_str());
  EXPECT_EQ(bitmap.getWidth(), 100u);
  EXPECT_EQ(bitmap.getHeight(), 8u);
}

}  // namespace
