// The fullscreen mode search.
#include <gtest/gtest.h>

#include "viewer/fullscreen_mode.h"

namespace {

Driver3D::CDisplayMode mode(int width, int height, int bits = 32) {
  Driver3D::CDisplayMode m;
  m.width = width;
  m.height = height;
  m.bitsPerPixel = bits;
  m.fullscreen = true;
  return m;
}

TEST(FullscreenModeTest, TheClosestThirtyTwoBitModeIsChosen) {
  const std::vector<Driver3D::CDisplayMode> modes = {
      mode(640, 480), mode(1024, 768, 16), mode(1280, 720), mode(1024, 768), mode(1600, 1200)};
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
  const std::vector<Driver3D::CDisplayMode> modes = {mode(800, 600), mode(1000, 600)};
  EXPECT_EQ(Viewer::chooseFullscreenMode(modes, 900, 600).mode, &modes[0]);
}

TEST(FullscreenModeTest, NoUsableModes) {
  const std::vector<Driver3D::CDisplayMode> sixteen = {mode(800, 600, 16)};
  Viewer::CFullscreenModeChoice choice = Viewer::chooseFullscreenMode(sixteen, 800, 600);
  EXPECT_FALSE(choice.any32Bit);
  EXPECT_EQ(choice.mode, nullptr);

  const std::vector<Driver3D::CDisplayMode> sizeless = {mode(0, 0)};
  choice = Viewer::chooseFullscreenMode(sizeless, 800, 600);
  EXPECT_TRUE(choice.any32Bit);
  EXPECT_EQ(choice.mode, nullptr);
}

}  // namespace
