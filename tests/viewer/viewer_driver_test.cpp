// The driver and render-target start-up steps: the fullscreen mode chosen among the display's
// modes, and the failures that stop the start-up with their message.
#include <memory>
#include <string>
#include <vector>

#include "driver3d/driver_textures.h"
#include "driver3d/dx9/driver_dx9.h"
#include "driver3d/render_target_pool.h"
#include "tests/util/base/trace_capture.h"
#include "viewer_test_util.h"

namespace {

using ViewerTest::CTestViewer;
using ViewerTest::displayMode;

// A display that offers the modes it is given; the off-screen display offers none of any size.
class CListedModesDriver : public Driver3D::CDriverDX9 {
 public:
  explicit CListedModesDriver(std::vector<Driver3D::CDisplayMode> listed)
      : modes(std::move(listed)) {}
  void getDisplayModes(std::vector<Driver3D::CDisplayMode>& out) override { out = modes; }

 private:
  std::vector<Driver3D::CDisplayMode> modes;
};

// Starts on a display with the listed modes, its window already open.
class CListedModesViewer : public CTestViewer {
 public:
  using CSceneViewer::aspectRatio;

  explicit CListedModesViewer(std::vector<Driver3D::CDisplayMode> listed)
      : modes(std::move(listed)) {}
  bool createDriver() override {
    Driver3D::registerTextureClasses();
    auto made = std::make_unique<CListedModesDriver>(modes);
    made->createDirect3D();
    made->create(getWindowedMode(), "listed modes", false, 0);
    driver = std::move(made);
    return CTestViewer::createDriver();
  }

 private:
  std::vector<Driver3D::CDisplayMode> modes;
};

class ViewerDriverTest : public ViewerTest::CViewerRunTest {
 protected:
  std::string runError(CTestViewer& viewer, const std::string& config) {
    viewer.setPresetConfig("windowWidth = 64; windowHeight = 48\n" + config);
    try {
      viewer.run(nullptr, sceneFile);
    } catch (const std::exception& e) {
      return e.what();
    }
    return std::string();
  }

  // An exact size in 16 bits only, and two 32-bit modes, the smaller one the closer.
  const std::vector<Driver3D::CDisplayMode> modes = {
      displayMode(1000, 700, 16), displayMode(640, 480, 32), displayMode(1280, 1024, 32)};
};

bool traced(const TraceTest::CTraceCapture& trace, const std::string& line) {
  for (const std::string& each : trace.lines())
    if (each == line) return true;
  return false;
}

const char* const TakenInstead =
    "1000 x 700 resolution not supported. 640 x 480 will be used instead for fullscreen.";

// The size taken in place of the one asked for is a line in the log: a box would stop the user
// who asked for fullscreen and got it.
TEST_F(ViewerDriverTest, AFullscreenStartOnADisplayLackingTheSizeTakesTheClosestModeAndItsAspect) {
  CListedModesViewer viewer(modes);
  TraceTest::CTraceCapture trace;
  ASSERT_EQ(runError(viewer,
                     "fullScreenWidth = 1000; fullScreenHeight = 700; aspectRatio = 2; "
                     "fullscreen = true"),
            "");
  EXPECT_TRUE(messages.texts().empty());
  EXPECT_TRUE(traced(trace, TakenInstead));
  EXPECT_EQ(viewer.getFullscreenMode().width, 640);
  EXPECT_EQ(viewer.getFullscreenMode().height, 480);
  EXPECT_FLOAT_EQ(viewer.aspectRatio, 640.0f / 480.0f);
  // The camera was made for the display's shape.
  const Engine::CFrustum& camera = viewer.getUserFrustum();
  EXPECT_FLOAT_EQ(camera.getRight() / camera.getTop(), 640.0f / 480.0f);
  EXPECT_GT(viewer.frames, 0);
}

TEST_F(ViewerDriverTest, AFullscreenSizeTheDisplayHasIsKeptSilentlyWithTheAspectAskedFor) {
  CListedModesViewer viewer(modes);
  ASSERT_EQ(runError(viewer,
                     "fullScreenWidth = 1280; fullScreenHeight = 1024; aspectRatio = 2; "
                     "fullscreen = true"),
            "");
  EXPECT_TRUE(messages.texts().empty());
  EXPECT_EQ(viewer.getFullscreenMode().width, 1280);
  EXPECT_FLOAT_EQ(viewer.aspectRatio, 2.0f);
  const Engine::CFrustum& camera = viewer.getUserFrustum();
  EXPECT_FLOAT_EQ(camera.getRight() / camera.getTop(), 2.0f);
}

class CTogglingViewer : public CListedModesViewer {
 public:
  using CListedModesViewer::CListedModesViewer;
  using CSceneViewer::fullscreenToggleRequested;
};

// In a window no screen mode is needed: none is looked for and nothing is said, whatever the
// display offers. Going fullscreen looks for it, and the log says which size it takes instead.
TEST_F(ViewerDriverTest, AWindowedStartLooksForTheFullscreenModeOnlyWhenGoingFullscreen) {
  CTogglingViewer viewer(modes);
  TraceTest::CTraceCapture trace;
  viewer.framesToRun = 4;
  size_t messagesInTheWindow = 0;
  bool tracedInTheWindow = true;
  Driver3D::CDisplayMode fullscreenAsked;
  float windowAspect = 0.0f, fullscreenCameraAspect = 0.0f;
  viewer.onFrame = [&](CTestViewer& v) {
    auto& t = static_cast<CTogglingViewer&>(v);
    if (v.frames == 1) {
      messagesInTheWindow = messages.texts().size();
      tracedInTheWindow = traced(trace, TakenInstead);
      fullscreenAsked = v.getFullscreenMode();
      windowAspect = t.aspectRatio;
      t.fullscreenToggleRequested = true;
    }
    if (v.frames == 3) {
      const Engine::CFrustum& camera = v.getUserFrustum();
      fullscreenCameraAspect = camera.getRight() / camera.getTop();
    }
  };
  ASSERT_EQ(runError(viewer, "fullScreenWidth = 1000; fullScreenHeight = 700; aspectRatio = 2"),
            "");
  EXPECT_EQ(messagesInTheWindow, 0u);
  EXPECT_EQ(fullscreenAsked.width, 1000);
  EXPECT_EQ(fullscreenAsked.height, 700);
  EXPECT_FALSE(tracedInTheWindow);
  EXPECT_FLOAT_EQ(windowAspect, 2.0f);
  EXPECT_TRUE(messages.texts().empty());
  EXPECT_TRUE(traced(trace, TakenInstead));
  EXPECT_TRUE(viewer.isFullscreen());
  EXPECT_EQ(viewer.getFullscreenMode().width, 640);
  EXPECT_FLOAT_EQ(fullscreenCameraAspect, 640.0f / 480.0f);
}

float cameraAspect(CTestViewer& viewer) {
  const Engine::CFrustum& camera = viewer.getUserFrustum();
  return camera.getRight() / camera.getTop();
}

// Fullscreen takes the screen's shape for the camera; back in the window, the camera takes the
// window's again, whether the run started in the window or fullscreen.
TEST_F(ViewerDriverTest, BackInTheWindowTheCameraTakesTheWindowsShapeAgain) {
  for (const bool startFullscreen : {false, true}) {
    SCOPED_TRACE(startFullscreen ? "fullscreen start" : "windowed start");
    CTogglingViewer viewer(modes);
    viewer.framesToRun = 6;
    std::vector<std::pair<bool, float>> seen;  // fullscreen, camera aspect, each frame
    viewer.onFrame = [&](CTestViewer& v) {
      seen.emplace_back(v.isFullscreen(), cameraAspect(v));
      if (v.frames == 2 || v.frames == 4)
        static_cast<CTogglingViewer&>(v).fullscreenToggleRequested = true;
    };
    ASSERT_EQ(runError(viewer, std::string("fullScreenWidth = 1000; fullScreenHeight = 700; "
                                           "aspectRatio = 2; fullscreen = ") +
                                   (startFullscreen ? "true" : "false")),
              "");
    ASSERT_EQ(seen.size(), 6u);
    for (size_t frame = 0; frame < seen.size(); ++frame) {
      SCOPED_TRACE("frame " + std::to_string(frame + 1));
      // Toggled after frames 2 and 4: frames 3 and 4 in the other state.
      const bool toggled = frame == 2 || frame == 3;
      EXPECT_EQ(seen[frame].first, startFullscreen != toggled);
      EXPECT_FLOAT_EQ(seen[frame].second, seen[frame].first ? 640.0f / 480.0f : 2.0f);
    }
    EXPECT_FLOAT_EQ(viewer.aspectRatio, startFullscreen ? 640.0f / 480.0f : 2.0f);
  }
}

TEST_F(ViewerDriverTest, WithoutAThirtyTwoBitModeAFullscreenStartFailsAndAWindowStaysAWindow) {
  const std::vector<Driver3D::CDisplayMode> sixteenBits = {displayMode(640, 480, 16),
                                                           displayMode(1024, 768, 16)};
  {
    CListedModesViewer viewer(sixteenBits);
    EXPECT_EQ(runError(viewer, "fullscreen = true"), "Init error");
    EXPECT_TRUE(messages.contains("Can't find a 32 bit fullscreen resolution, aborting"));
    EXPECT_EQ(viewer.frames, 0);
  }
  {
    ViewerTest::CMessageCapture windowMessages;
    CTogglingViewer viewer(sixteenBits);
    viewer.onFrame = [](CTestViewer& v) {
      if (v.frames == 1) static_cast<CTogglingViewer&>(v).fullscreenToggleRequested = true;
    };
    EXPECT_EQ(runError(viewer, ""), "");
    EXPECT_TRUE(windowMessages.texts().empty());
    EXPECT_FALSE(viewer.isFullscreen());
    EXPECT_EQ(viewer.frames, 3);
  }
}

// Another user holds every screen-sized colour target the pool may make.
class CFullPoolViewer : public CTestViewer {
 public:
  std::vector<Driver3D::CTexture*> held;

 protected:
  bool prepareRenderTargetPool(uint32_t width, uint32_t height) override {
    Driver3D::CRenderTargetPool& pool = getRenderContext().getRenderTargetPool();
    pool.setScreenSize(width, height);
    for (uint32_t i = 0; i < Driver3D::CRenderTargetPool::MaxEntriesPerList; ++i)
      held.push_back(pool.allocScreenSizedRT(1, 0, false));
    return CTestViewer::prepareRenderTargetPool(width, height);
  }
};

TEST_F(ViewerDriverTest, WhenThePoolCannotLeaseTheFrameTargetsTheStartUpFails) {
  CFullPoolViewer viewer;
  EXPECT_EQ(runError(viewer, ""), "Init error");
  ASSERT_EQ(viewer.held.size(), Driver3D::CRenderTargetPool::MaxEntriesPerList);
  EXPECT_NE(viewer.held.back(), nullptr);
  EXPECT_TRUE(messages.contains("Not enough video memory for additionnal render targets"));
  EXPECT_EQ(viewer.frames, 0);
}

}  // namespace
