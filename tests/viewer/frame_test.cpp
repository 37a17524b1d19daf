// The frame loop's gate and the keys handled after each frame.
#include <chrono>

#include "engine/scene.h"
#include "platform/system/window.h"
#include "util/bitmap.h"
#include "util/file_util.h"
#include "viewer_test_util.h"

namespace {

using ViewerTest::CTestViewer;

class CKeyViewer : public CTestViewer {
 public:
  using CSceneViewer::drawNormals;
  using CSceneViewer::drawWireframe;
  using CSceneViewer::guiVisible;
  using CSceneViewer::pauseAnimation;
};

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousDirectory = Util::getCurrentDirectory();
    Util::setCurrentDirectory(dir.path.string());
    sceneFile = dir.file("tiny.scn");
    ViewerTest::writeTinyScene(sceneFile);
  }
  void TearDown() override { Util::setCurrentDirectory(previousDirectory); }
  void start(CTestViewer& viewer) {
    viewer.setPresetConfig("windowWidth = 64; windowHeight = 48");
    ASSERT_EQ(viewer.run(nullptr, sceneFile), 0);
  }

  ViewerTest::CScratchDir dir;
  ViewerTest::CMessageCapture messages;
  std::string sceneFile;
  std::string previousDirectory;
};

TEST_F(FrameTest, AHeldToggleKeyActsOncePerPress) {
  CKeyViewer viewer;
  const int keys[] = {0x19, 0x3D, 0x3F, 0x40, 0x3C};  // P, F3, F5, F6, F2
  viewer.framesToRun = 7;
  bool shadowsBefore = true;
  bool shadowsAfter = true;
  viewer.onFrame = [&](CTestViewer& v) {
    if (v.frames == 1) shadowsBefore = v.getScene()->getShadowsEnabled();
    // One key per frame, held for several polls: each acts once.
    if (v.frames <= 5) v.heldKeys[keys[v.frames - 1]] = 4;
    if (v.frames == 7) shadowsAfter = v.getScene()->getShadowsEnabled();
  };
  start(viewer);
  EXPECT_TRUE(viewer.pauseAnimation);
  EXPECT_TRUE(viewer.drawNormals);
  EXPECT_TRUE(viewer.drawWireframe);
  EXPECT_FALSE(viewer.guiVisible);
  EXPECT_NE(shadowsAfter, shadowsBefore);
}

class CNoToggleViewer : public CKeyViewer {
 public:
  bool canToggleViews() override { return false; }
};

TEST_F(FrameTest, ViewKeysNeedTheViewerToAllowThem) {
  CNoToggleViewer viewer;
  viewer.framesToRun = 3;
  viewer.onFrame = [](CTestViewer& v) {
    if (v.frames == 1) v.heldKeys[0x3F] = 2;
    if (v.frames == 2) v.heldKeys[0x3C] = 2;
  };
  start(viewer);
  EXPECT_FALSE(viewer.drawNormals);
  EXPECT_FALSE(viewer.drawWireframe);
  EXPECT_TRUE(viewer.guiVisible);
}

// A program that keeps pictures of its frames reads them just before they are presented.
class CPresentedFrameViewer : public CTestViewer {
 public:
  using CSceneViewer::guiVisible;
  bool paintGui = false;
  // A corner pixel of each frame, read before presenting, its alpha left aside.
  std::vector<Util::CRGBA> corners;

  void renderGui() override {
    if (!paintGui) return CTestViewer::renderGui();
    getDriver()->clear(Driver3D::IDriver::ClearColour, Util::CRGBA(255, 0, 255, 255), 1.0f, 0);
  }
  void onBeforePresent() override {
    Util::CBitmap frame;
    if (!getDriver()->grabBackBuffer(frame)) return;
    Util::CRGBA corner = frame.getPixel(1, 1);
    corner.a = 255;
    corners.push_back(corner);
  }
};

TEST_F(FrameTest, TheFrameReadBeforePresentingHoldsTheBloomAndTheGui) {
  const std::string white =
      "windowWidth = 64; windowHeight = 48; "
      "backgroundColor = { R = 1, G = 1, B = 1, A = 1 }; ";
  {
    // A zero modulate factor multiplies the frame by nothing: white turns black.
    CPresentedFrameViewer viewer;
    viewer.framesToRun = 2;
    viewer.setPresetConfig(white + "bloom_modulate_factor = 0");
    viewer.onFrame = [](CTestViewer& v) {
      static_cast<CPresentedFrameViewer&>(v).guiVisible = false;
    };
    ASSERT_EQ(viewer.run(nullptr, sceneFile), 0);
    ASSERT_EQ(viewer.corners.size(), 2u);
    EXPECT_EQ(viewer.corners.back(), Util::CRGBA(0, 0, 0, 255));
  }
  {
    CPresentedFrameViewer viewer;
    viewer.framesToRun = 2;
    viewer.paintGui = true;
    viewer.setPresetConfig(white + "bloom_filter_post_scale = 0");
    ASSERT_EQ(viewer.run(nullptr, sceneFile), 0);
    ASSERT_EQ(viewer.corners.size(), 2u);
    EXPECT_EQ(viewer.corners.back(), Util::CRGBA(255, 0, 255, 255));
  }
}

TEST_F(FrameTest, AMinimisedWindowDrawsNothingAndSleeps) {
  CTestViewer viewer;
  viewer.framesToRun = 4;
  int passesWhileMinimised = 0;
  int framesWhileMinimised = 0;
  std::chrono::steady_clock::time_point minimisedAt;
  double minimisedMs = 0.0;
  sys::Window* window = nullptr;
  viewer.onFrame = [&](CTestViewer& v) {
    if (v.frames != 2) return;
    window = dynamic_cast<Driver3D::CDrvWndWin*>(v.getDriver()->getWindow())->window;
    window->show(sys::ShowCommand::Minimize);
    minimisedAt = std::chrono::steady_clock::now();
    framesWhileMinimised = v.frames;
  };
  viewer.onPass = [&](CTestViewer& v) {
    if (!window || !window->isMinimized()) return;
    if (++passesWhileMinimised == 5) {
      minimisedMs =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - minimisedAt)
              .count();
      EXPECT_EQ(v.frames, framesWhileMinimised);
      window->show(sys::ShowCommand::Restore);
    }
  };
  start(viewer);
  EXPECT_GE(passesWhileMinimised, 5);
  // Four passes at least slept their 10 ms each.
  EXPECT_GE(minimisedMs, 40.0);
  EXPECT_EQ(viewer.frames, 4);
}

}  // namespace
