// A window kept on the screen: made smaller, of the same shape, when it is larger than the free
// area, and moved until all of it, frame included, lies there.
#include "viewer/window_fit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

Driver3D::CDisplayMode windowAt(int x, int y, int width, int height) {
  Driver3D::CDisplayMode mode;
  mode.x = x;
  mode.y = y;
  mode.width = width;
  mode.height = height;
  mode.multiSampleCount = 4;
  return mode;
}

TEST(WindowFitTest, AWindowIsMadeSmallerOfTheSameShapeAndPlacedWhereAllOfItShows) {
  const Viewer::CFrameMargins noFrame, frame{8, 31, 8, 8};
  const sys::Rect screen{0, 0, 1280, 800};
  struct CCase {
    const char* name;
    Driver3D::CDisplayMode window;
    sys::Rect area;
    Viewer::CFrameMargins frame;
    int x, y, width, height;
    const char* said;  // a part of the note; "" when nothing changes
  };
  const CCase cases[] = {
      {"fits", windowAt(100, 100, 800, 600), screen, frame, 100, 100, 800, 600, ""},
      {"fills the screen exactly", windowAt(0, 0, 1280, 800), screen, noFrame, 0, 0, 1280, 800, ""},
      {"runs off to the right and below", windowAt(100, 100, 1280, 720), screen, noFrame, 0, 80,
       1280, 720,
       "at (100, 100) would run off the screen (1280 x 800 free): it is placed at (0, 80)"},
      {"left of and above the screen", windowAt(-50, -20, 640, 360), screen, noFrame, 0, 0, 640,
       360, "it is placed at (0, 0)"},
      {"too tall", windowAt(100, 100, 3000, 2000), screen, noFrame, 80, 0, 1200, 800,
       "The window of 3000 x 2000 does not fit the screen (1280 x 800 free): it is made "
       "1200 x 800, the same shape, at (80, 0)"},
      {"too wide", windowAt(100, 100, 4000, 500), screen, noFrame, 0, 100, 1280, 160,
       "it is made 1280 x 160"},
      // The frame needs room too: 1264 x 761 is left for the client area.
      {"too large with its frame", windowAt(100, 100, 3000, 2000), screen, frame, 100, 0, 1141, 761,
       "it is made 1141 x 761"},
      {"a frame's width too wide", windowAt(100, 100, 1280, 720), screen, frame, 0, 50, 1264, 711,
       "it is made 1264 x 711"},
      // A panel along the top of the screen: the window stays below it.
      {"below a panel",
       windowAt(100, 0, 1280, 720),
       {0, 30, 1280, 800},
       noFrame,
       0,
       30,
       1280,
       720,
       "it is placed at (0, 30)"},
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Viewer::CWindowFit fit = Viewer::fitWindowToArea(c.window, c.area, c.frame);
    EXPECT_EQ(fit.mode.x, c.x);
    EXPECT_EQ(fit.mode.y, c.y);
    EXPECT_EQ(fit.mode.width, c.width);
    EXPECT_EQ(fit.mode.height, c.height);
    EXPECT_EQ(fit.mode.multiSampleCount, 4);
    EXPECT_FALSE(fit.mode.fullscreen);
    if (*c.said == '\0')
      EXPECT_EQ(fit.note, "");
    else
      EXPECT_NE(fit.note.find(c.said), std::string::npos) << fit.note;
    // All of it on the free area, frame included.
    EXPECT_GE(fit.mode.x, c.area.left);
    EXPECT_GE(fit.mode.y, c.area.top);
    EXPECT_LE(fit.mode.x + fit.mode.width + c.frame.left + c.frame.right, c.area.right);
    EXPECT_LE(fit.mode.y + fit.mode.height + c.frame.top + c.frame.bottom, c.area.bottom);
    // The same shape, within the pixel the smaller side is rounded by.
    EXPECT_NEAR(double(fit.mode.width) / fit.mode.height, double(c.window.width) / c.window.height,
                1.0 / fit.mode.height * double(c.window.width) / c.window.height + 1e-9);
  }
}

// A free area smaller than the frame leaves the window a pixel, never nothing or less.
TEST(WindowFitTest, AnAreaNoLargerThanTheFrameLeavesTheWindowAPixel) {
  const Viewer::CWindowFit fit = Viewer::fitWindowToArea(windowAt(0, 0, 800, 600), {0, 0, 10, 10},
                                                         Viewer::CFrameMargins{8, 31, 8, 8});
  EXPECT_GE(fit.mode.width, 1);
  EXPECT_GE(fit.mode.height, 1);
}

}  // namespace
