// The frame loop's gate and the keys handled after each frame.
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "anim/track_linear.h"
#include "anim/track_player.h"
#include "driver3d/dx9/display_mode.h"
#include "engine/scene.h"
#include "platform/system/window.h"
#include "platform/gui/first_person_camera.h"
#include "platform/system/sdl_events.h"
#include "util/base/timer.h"
#include "util/files/disk.h"
#include "util/image/bitmap.h"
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

// Each toggle key goes down at one frame, repeats at the next and is let go at the one after:
// held over several frames, it acts once.
TEST_F(FrameTest, AHeldToggleKeyActsOncePerPress) {
  CKeyViewer viewer;
  const SDL_Scancode keys[] = {SDL_SCANCODE_P, SDL_SCANCODE_F3, SDL_SCANCODE_F5, SDL_SCANCODE_F6,
                               SDL_SCANCODE_F2};
  const int keyCount = 5;
  viewer.framesToRun = keyCount + 3;
  bool shadowsBefore = true;
  bool shadowsAfter = true;
  viewer.onFrame = [&](CTestViewer& v) {
    const int f = v.frames - 1;
    if (f == 0) shadowsBefore = v.getScene()->getShadowsEnabled();
    if (f < keyCount) ViewerTest::sendKey(v, keys[f], true);
    if (f >= 1 && f - 1 < keyCount) ViewerTest::sendKey(v, keys[f - 1], true, true);
    if (f >= 2 && f - 2 < keyCount) ViewerTest::sendKey(v, keys[f - 2], false);
    if (v.frames == viewer.framesToRun) shadowsAfter = v.getScene()->getShadowsEnabled();
  };
  start(viewer);
  EXPECT_TRUE(viewer.pauseAnimation);
  EXPECT_TRUE(viewer.drawNormals);
  EXPECT_TRUE(viewer.drawWireframe);
  EXPECT_FALSE(viewer.guiVisible);
  EXPECT_NE(shadowsAfter, shadowsBefore);
}

// At a few frames a second a tap often begins and ends between two frames, where no poll of the
// keyboard sees the key down: it still acts, once per tap, also for several taps in one frame.
TEST_F(FrameTest, EveryTapOfAToggleKeyActsOnceHoweverShort) {
  CKeyViewer viewer;
  viewer.framesToRun = 4;
  std::vector<bool> paused, normals, wireframe;
  viewer.onFrame = [&](CTestViewer& v) {
    auto& k = static_cast<CKeyViewer&>(v);
    if (v.frames > 1) {
      paused.push_back(k.pauseAnimation);
      normals.push_back(k.drawNormals);
      wireframe.push_back(k.drawWireframe);
    }
    if (v.frames == 1) {
      ViewerTest::tapKey(v, SDL_SCANCODE_P);
      ViewerTest::tapKey(v, SDL_SCANCODE_F6);
    } else if (v.frames == 2) {
      for (int i = 0; i < 3; ++i) ViewerTest::tapKey(v, SDL_SCANCODE_F5);
      ViewerTest::tapKey(v, SDL_SCANCODE_P);
    } else if (v.frames == 3) {
      ViewerTest::tapKey(v, SDL_SCANCODE_F6);
      ViewerTest::tapKey(v, SDL_SCANCODE_F6);
    }
  };
  start(viewer);
  EXPECT_EQ(paused, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(normals, (std::vector<bool>{false, true, true}));
  EXPECT_EQ(wireframe, (std::vector<bool>{true, true, true}));
}

class CNoToggleViewer : public CKeyViewer {
 public:
  bool canToggleViews() override { return false; }
};

TEST_F(FrameTest, ViewKeysNeedTheViewerToAllowThem) {
  CNoToggleViewer viewer;
  viewer.framesToRun = 3;
  viewer.onFrame = [](CTestViewer& v) {
    if (v.frames == 1) ViewerTest::tapKey(v, SDL_SCANCODE_F5);
    if (v.frames == 2) ViewerTest::tapKey(v, SDL_SCANCODE_F2);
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

// The display the driver shows, as a frame left it.
struct CShownMode {
  bool viewerFullscreen = false;
  bool driverFullscreen = false;
  int width = 0, height = 0;
  uint32_t backBufferWidth = 0, backBufferHeight = 0;
};

CShownMode shownMode(CTestViewer& viewer) {
  Driver3D::IDriver& driver = *viewer.getDriver();
  const Driver3D::CDisplayMode& mode = driver.getDisplayMode();
  return {viewer.isFullscreen(),
          mode.fullscreen,
          mode.width,
          mode.height,
          driver.getBackBufferWidth(),
          driver.getBackBufferHeight()};
}

class CGateViewer : public CKeyViewer {
 public:
  using CSceneViewer::fullscreenToggleRequested;
};

class CRestingViewer : public CKeyViewer {
 public:
  // Something that changes the frame by itself (a notice running down, say) is on.
  bool busy = false;

 protected:
  bool keepsDrawing() const override { return busy || CKeyViewer::keepsDrawing(); }
};

// Paused, a viewer that rests draws until its frame holds still, then passes without drawing;
// a key, the window uncovered, or something that changes the frame by itself draws frames again
// until it holds still once more, the frames that show the change ended included. Playing, or
// without rest, every pass draws.
TEST_F(FrameTest, APausedViewerRestsUntilSomethingChanges) {
  const struct {
    const char* what;
    bool rest, paused;
  } cases[] = {{"resting while paused", true, true},
               {"resting, playing", true, false},
               {"not resting", false, true}};
  // Passes in a row without a frame taken for a rest (each sleeps 10 ms).
  constexpr int RestingPasses = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CRestingViewer viewer;
    viewer.setRestWhenPaused(c.rest);
    if (c.paused) viewer.togglePause();
    viewer.framesToRun = 100000;
    int framesSeen = 0, passesWithoutFrame = 0, longestWithoutFrame = 0, rests = 0;
    std::vector<int> framesBetweenRests;
    int framesAtRest = 0, busyEndedAt = -1;
    viewer.onPass = [&](CTestViewer& v) {
      if (viewer.busy && v.frames - framesAtRest >= 5) {
        viewer.busy = false;
        busyEndedAt = v.frames;
      }
      passesWithoutFrame = v.frames == framesSeen ? passesWithoutFrame + 1 : 0;
      longestWithoutFrame = std::max(longestWithoutFrame, passesWithoutFrame);
      framesSeen = v.frames;
      auto* record = dynamic_cast<Driver3D::CDrvWndWin*>(v.getDriver()->getWindow());
      if (passesWithoutFrame == RestingPasses) {
        framesBetweenRests.push_back(v.frames - framesAtRest);
        framesAtRest = v.frames;
        if (++rests == 1) ViewerTest::tapKey(v, SDL_SCANCODE_K);
        if (rests == 2) sdlevents::pushWindowEvent(*record->window, SDL_WINDOWEVENT_EXPOSED);
        if (rests == 3) viewer.busy = true;
        if (rests == 4) v.requestQuit();
      }
      if (v.passes > 120 && rests == 0) v.requestQuit();
    };
    start(viewer);
    if (c.rest && c.paused) {
      ASSERT_EQ(rests, 4);
      // The frames that settle what changed, each time.
      for (int frames : framesBetweenRests) EXPECT_GE(frames, 3);
      EXPECT_GE(framesSeen - busyEndedAt, 3);
    } else {
      EXPECT_EQ(rests, 0);
      EXPECT_LE(longestWithoutFrame, 1);
    }
  }
}

class CSpeedViewer : public CTestViewer {
 public:
  using CSceneViewer::cameraSpeed;
  // How fast each pass moved the camera along its view, in units a second.
  std::vector<float> speeds;

 protected:
  void moveCamera(float seconds) override {
    CTestViewer::moveCamera(seconds);
    const float before = eyeZ();
    CSceneViewer::moveCamera(seconds);
    if (seconds > 0.0f) speeds.push_back((eyeZ() - before) / seconds);
  }
  float eyeZ() const { return cameraController->eyePt().z; }
};

// The mouse wheel doubles or halves the camera's speed at each notch, a sixteenth of the
// settings' speed to eight times it; Shift held makes it four times faster, Control four times
// slower.
TEST_F(FrameTest, TheWheelAndShiftOrControlSetTheCameraSpeed) {
  const struct {
    const char* what;
    std::vector<int> wheel;  // each turn of the wheel, 120 a notch, positive away
    SDL_Scancode held;
    float factor;
  } cases[] = {
      {"as set", {}, SDL_SCANCODE_UNKNOWN, 1.0f},
      {"two notches towards the user", {-120, -120}, SDL_SCANCODE_UNKNOWN, 0.25f},
      {"a notch away in two halves", {60, 60}, SDL_SCANCODE_UNKNOWN, 2.0f},
      {"past the fastest", {1200}, SDL_SCANCODE_UNKNOWN, 8.0f},
      {"past the slowest", {-1200}, SDL_SCANCODE_UNKNOWN, 1.0f / 16.0f},
      {"Shift held", {}, SDL_SCANCODE_LSHIFT, 4.0f},
      {"a notch away, Control held", {120}, SDL_SCANCODE_RCTRL, 0.5f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CSpeedViewer viewer;
    viewer.framesToRun = 6;
    viewer.onFrame = [&](CTestViewer& v) {
      if (v.frames != 1) return;
      for (int turn : c.wheel)
        v.routeMessage(nullptr, sys::MessageId::MouseWheel,
                       static_cast<std::uintptr_t>(static_cast<uint16_t>(turn)) << 16, 0);
      auto* record = dynamic_cast<Driver3D::CDrvWndWin*>(v.getDriver()->getWindow());
      ASSERT_TRUE(sdlevents::pushKey(*record->window, SDL_SCANCODE_W, true));
      if (c.held != SDL_SCANCODE_UNKNOWN) {
        ASSERT_TRUE(sdlevents::pushKey(*record->window, c.held, true));
      }
    };
    start(viewer);
    ASSERT_GE(viewer.speeds.size(), 2u);
    EXPECT_NEAR(viewer.speeds.back(), viewer.cameraSpeed * c.factor,
                viewer.cameraSpeed * c.factor * 1e-3f);
    EXPECT_FLOAT_EQ(viewer.getCameraSpeedFactor(),
                    c.held == SDL_SCANCODE_UNKNOWN
                        ? c.factor
                        : c.factor / (c.held == SDL_SCANCODE_LSHIFT ? 4.0f : 0.25f));
  }
}

TEST_F(FrameTest, TheFullscreenToggleSwitchesTheDisplayModeBothWays) {
  CGateViewer viewer;
  viewer.framesToRun = 5;
  CShownMode fullscreen, windowed;
  bool requestLeft = true;
  viewer.onFrame = [&](CTestViewer& v) {
    auto& g = static_cast<CGateViewer&>(v);
    if (v.frames == 3) {
      fullscreen = shownMode(v);
      requestLeft = g.fullscreenToggleRequested;
    }
    if (v.frames == 4) windowed = shownMode(v);
    // Alt-Enter twice: into fullscreen, then back into the window.
    if (v.frames == 2 || v.frames == 3) g.fullscreenToggleRequested = true;
  };
  start(viewer);
  const Driver3D::CDisplayMode& wanted = viewer.getFullscreenMode();
  EXPECT_TRUE(fullscreen.viewerFullscreen);
  EXPECT_TRUE(fullscreen.driverFullscreen);
  EXPECT_EQ(fullscreen.width, wanted.width);
  EXPECT_EQ(fullscreen.backBufferWidth, static_cast<uint32_t>(wanted.width));
  EXPECT_EQ(fullscreen.backBufferHeight, static_cast<uint32_t>(wanted.height));
  EXPECT_FALSE(requestLeft);
  EXPECT_FALSE(windowed.viewerFullscreen);
  EXPECT_FALSE(windowed.driverFullscreen);
  EXPECT_EQ(windowed.backBufferWidth, 64u);
  EXPECT_EQ(windowed.backBufferHeight, 48u);
}

TEST_F(FrameTest, AWindowResizeTakesEffectAtTheNextFrameOnceTheDragEnds) {
  CGateViewer viewer;
  viewer.framesToRun = 4;
  CShownMode afterDrag, whileSizing, afterSizing;
  Driver3D::CDisplayMode windowedWhileSizing;
  viewer.onFrame = [&](CTestViewer& v) {
    sys::Window& window = *dynamic_cast<Driver3D::CDrvWndWin*>(v.getDriver()->getWindow())->window;
    switch (v.frames) {
      case 1:
        // A drag as the window system reports it: begun, sized and ended at once.
        window.handleSdlWindowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 96, 72);
        break;
      case 2: {
        afterDrag = shownMode(v);
        // A drag that lasts over frames.
        window.sendMessage(sys::MessageId::EnterSizeMove);
        Driver3D::CDisplayMode bigger = v.getWindowedMode();
        bigger.width = 120;
        bigger.height = 90;
        window.setWindowPos(sys::ZOrder::Unchanged, Driver3D::windowRectFromMode(bigger), 0);
        break;
      }
      case 3:
        whileSizing = shownMode(v);
        windowedWhileSizing = v.getWindowedMode();
        window.sendMessage(sys::MessageId::ExitSizeMove);
        break;
      case 4:
        afterSizing = shownMode(v);
        break;
      default:
        break;
    }
  };
  start(viewer);
  EXPECT_EQ(afterDrag.width, 96);
  EXPECT_EQ(afterDrag.backBufferWidth, 96u);
  EXPECT_EQ(afterDrag.backBufferHeight, 72u);
  EXPECT_EQ(windowedWhileSizing.width, 96);
  EXPECT_EQ(whileSizing.backBufferWidth, 96u);
  EXPECT_EQ(afterSizing.width, 120);
  EXPECT_EQ(afterSizing.height, 90);
  EXPECT_EQ(afterSizing.backBufferWidth, 120u);
  EXPECT_EQ(afterSizing.backBufferHeight, 90u);
  EXPECT_EQ(viewer.getWindowedMode().width, 120);
}

// The tiny scene's square slides along x, one unit per second for ten seconds.
class AnimatedFrameTest : public FrameTest {
 protected:
  static constexpr float RangeSeconds = 10.0f;

  void SetUp() override {
    FrameTest::SetUp();
    Anim::registerTrackClasses();
    ViewerTest::writeTinyScene(sceneFile, nullptr, [](Anim::CTrackSet& tracks) {
      auto slide = std::make_unique<Anim::CTrackLinear<Util::CVector>>();
      slide->Keys.resize(2);
      slide->Keys[1].Time = RangeSeconds;
      slide->Keys[1].Value = Util::CVector(RangeSeconds, 0, 0);
      tracks.addTrack("square.Pos", std::move(slide));
    });
  }
};

class CAnimatedViewer : public CKeyViewer {
 public:
  using CSceneViewer::trackPlayer;

  double trackTime() const { return trackPlayer->getChannelTime(0); }
  float squareX() const {
    std::vector<Engine::CInstance*> found;
    getScene()->findInstances("square.", found);
    return found.at(0)->getWorldMatrix().getTrans().x;
  }
};

TEST_F(AnimatedFrameTest, TheSceneTimeIsTheSystemClockModuloTheTrackRange) {
  CAnimatedViewer viewer;
  viewer.framesToRun = 5;
  const double rangeMs = RangeSeconds * 1000.0;
  std::vector<float> sceneTimes;
  // The frame took its scene time from the clock between the last frame's end and now: how far
  // the clock ran since then bounds how far it ran since the scene time, however slow the
  // machine.
  uint64_t lastFrameEnd = Util::getTimeMs();
  viewer.onFrame = [&](CTestViewer& v) {
    const float sceneTime = v.getScene()->getTime();
    const uint64_t now = Util::getTimeMs();
    const double clock = std::fmod(static_cast<double>(now), rangeMs);
    // How far the clock ran since the frame took the scene time, across a wrap of the range.
    const double lag = std::fmod(clock - sceneTime + rangeMs, rangeMs);
    // A millisecond for the clock's resolution and the scene time's rounding to a float.
    EXPECT_LE(lag, static_cast<double>(now - lastFrameEnd) + 1.0) << "scene time " << sceneTime;
    sceneTimes.push_back(sceneTime);
    lastFrameEnd = Util::getTimeMs();
  };
  start(viewer);
  ASSERT_EQ(sceneTimes.size(), 5u);
  for (float t : sceneTimes) {
    EXPECT_GE(t, 0.0f);
    EXPECT_LT(t, rangeMs);
  }
}

TEST_F(AnimatedFrameTest, PauseHoldsTheTrackTimeAndTheAnimationButNotTheSceneTime) {
  CAnimatedViewer viewer;
  viewer.framesToRun = 6;
  double trackTimes[7] = {};
  float squareXs[7] = {};
  float sceneTimes[7] = {};
  viewer.onFrame = [&](CTestViewer& v) {
    auto& a = static_cast<CAnimatedViewer&>(v);
    trackTimes[a.frames] = a.trackTime();
    squareXs[a.frames] = a.squareX();
    sceneTimes[a.frames] = a.getScene()->getTime();
    // Frames 3 and 4 are drawn paused.
    if (a.frames == 2 || a.frames == 4) a.togglePause();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  start(viewer);
  EXPECT_GT(trackTimes[2], trackTimes[1]);
  EXPECT_EQ(trackTimes[4], trackTimes[3]);
  EXPECT_EQ(squareXs[4], squareXs[3]);
  EXPECT_NE(sceneTimes[4], sceneTimes[3]);
  EXPECT_GT(trackTimes[5], trackTimes[4]);
  EXPECT_GT(squareXs[5], squareXs[4]);
}

}  // namespace
