// The fullscreen mode search.
#include <gtest/gtest.h>

#include "viewer/fullscreen_mode.h"
#include "viewer_test_util.h"

namespace {

using ViewerTest::displayMode;

// Runs chooseFullscreenMode over small made-up mode lists and checks which mode it takes for a
// wanted size. The result carries a pointer to the mode, null if none can be used, and a flag that
// tells whether the list held a 32-bit mode. The tests cover near sizes, a tie and lists without a
// usable mode.
TEST(FullscreenModeTest, TheClosestThirtyTwoBitModeIsChosen) {
  const std::vector<Driver3D::CDisplayMode> modes = {
      displayMode(640, 480), displayMode(1024, 768, 16), displayMode(1280, 720),
      displayMode(1024, 768), displayMode(1600, 1200)};
  struct {
    int width, height;
    int expectedWidth, expectedHeight;
  } cases[] = {
      {1024, 768, 1024, 768},                          // present: kept
      {1000, 760, 1024, 768},                          // near one mode in both sizes
      {1300, 700, 1280, 720},   {100, 100, 640, 480},  // below every mode: the smallest
      {4000, 3000, 1600, 1200},
  };
  for (const auto& c : cases) {
    const Viewer::CFullscreenModeChoice choice =
        Viewer::chooseFullscreenMode(modes, c.width, c.height);
    ASSERT_NE(choice.mode, nullptr);
    EXPECT_EQ(choice.mode->width, c.expectedWidth) << c.width << "x" << c.height;
    EXPECT_EQ(choice.mode->height, c.expectedHeight) << c.width << "x" << c.height;
  }
}

TEST(FullscreenModeTest, TheFirstOfEquallyCloseModesStays) {
  const std::vector<Driver3D::CDisplayMode> modes = {displayMode(800, 600), displayMode(1000, 600)};
  // 900 lies 100 from both widths, so only the list order decides. The address check also shows
  // that the choice points into the caller's list, which must outlive it.
  EXPECT_EQ(Viewer::chooseFullscreenMode(modes, 900, 600).mode, &modes[0]);
}

TEST(FullscreenModeTest, NoUsableModes) {
  const std::vector<Driver3D::CDisplayMode> sixteen = {displayMode(800, 600, 16)};
  Viewer::CFullscreenModeChoice choice = Viewer::chooseFullscreenMode(sixteen, 800, 600);
  EXPECT_FALSE(choice.any32Bit);
  EXPECT_EQ(choice.mode, nullptr);

  const std::vector<Driver3D::CDisplayMode> sizeless = {displayMode(0, 0)};
  // The flag tells two failures apart: this list has a 32-bit mode without a size, the one before
  // had no 32-bit mode.
  choice = Viewer::chooseFullscreenMode(sizeless, 800, 600);
  EXPECT_TRUE(choice.any32Bit);
  EXPECT_EQ(choice.mode, nullptr);
}

}  // namespace
