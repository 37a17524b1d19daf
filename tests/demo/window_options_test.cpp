// The window options of the demo's command line, applied over its settings.
#include <gtest/gtest.h>

#include <string>

#include "brindlemoor_fixture.h"

namespace DemoTest {
namespace {

// A window sized on the command line has that size whatever the settings say, and the camera
// takes its shape: a 4:3 window shows no 16:9 picture stretched to fill it.
TEST_F(BrindlemoorFixture, TheCommandLinesWindowSizeGivesTheWindowAndTheCameraTheirShape) {
  CTestBrindlemoor viewer;
  viewer.setPresetConfig(std::string(TestViewerConfig) + "; aspectRatio = 16 / 9");
  viewer.setWindowOptions(320, 240, false);
  viewer.framesToRun = 1;
  uint32_t width = 0, height = 0;
  viewer.afterFrame = [&](CTestBrindlemoor& v) {
    v.getDriver()->getRenderTargetSize(width, height);
  };
  ASSERT_EQ(0, run(viewer));
  EXPECT_EQ(width, 320u);
  EXPECT_EQ(height, 240u);
  const Engine::CFrustum::CParams camera = viewer.getUserCamera().getParams();
  EXPECT_NEAR((camera.right - camera.left) / (camera.top - camera.bottom), 4.0f / 3.0f, 1e-3f);
  EXPECT_FALSE(viewer.isFullscreen());
}

}  // namespace
}  // namespace DemoTest
