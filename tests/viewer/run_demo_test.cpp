// Whole scripted-demo runs of a headless viewer with the silent audio driver: the script
// contract, movie frames, render-target leases, music, bad library calls and the settings of
// movie recording.
#include <algorithm>
#include <filesystem>
#include <string>

#include "anim/track_const.h"
#include "engine/camera.h"
#include "engine/linear_layout.h"
#include "engine/model.h"
#include "engine/register_classes.h"
#include "fxlib/fx_instance.h"
#include "fxlib/fx_register.h"
#include "fxlib/particle_system.h"
#include "platform/audio/audio.h"
#include "tests/util/base/trace_capture.h"
#include "tests/platform/audio/sound_files.h"
#include "util/image/bitmap.h"
#include "util/base/class_registry.h"
#include "util/stream/file_stream.h"
#include "util/files/disk.h"
#include "util/lua/exception.h"
#include "util/lua/state.h"
#include "viewer/animated_scene.h"
#include "viewer/demo_player.h"
#include "viewer/movie_recorder.h"
#include "viewer_test_util.h"

namespace {

using ViewerTest::CMessageCapture;
using ViewerTest::CScratchDir;

class CDemoViewer;
// The Lua callbacks are static and receive only the Lua state, so they reach the viewer through
// this pointer. The last viewer to run initLua() owns it, so two viewers can't be probed at once,
// and the callbacks may run only while that viewer lives.
CDemoViewer* probedViewer = nullptr;

// A scene object that is not a camera.
class CPointInstance : public Engine::CInstance {
 public:
  // Has to equal the name SetUp() registers, which is how a saved scene's object finds its class
  // again on loading.
  void getClassName(std::string& className) const override { className = "CDemoTestPoint"; }
  void computeAABBox(Util::CAABBox& box) override {
    box.setMinMax(getWorldMatrix().getTrans(), getWorldMatrix().getTrans());
  }
};

// Names given in these tests end in a dot, since a track addresses an object by that name followed
// by a channel, as in 'moving.' and 'moving.Pos'.
template <class T>
T* named(const std::string& name) {
  T* instance = new T;
  instance->setName(name);
  return instance;
}

// A scene file of these instances, followed by the animation.
void writeDemoScene(const std::string& path, const std::vector<Engine::CInstance*>& instances,
                    Anim::CTrackSet& tracks) {
  Engine::CScene scene;
  scene.setInstanceLayout(new Engine::CLinearLayout);
  scene.setLightLayout(new Engine::CLinearLayout);
  scene.setModelBank(new Engine::CModelBank);
  for (Engine::CInstance* instance : instances) scene.addInstance(instance);
  Util::CFileStream stream;
  stream.open(path, true);
  // The scene goes first and the tracks follow in the same stream; a reader has to take them in
  // the same order.
  scene.serial(stream);
  tracks.serial(stream);
}

void writeDemoScene(const std::string& path, const std::vector<Engine::CInstance*>& instances) {
  // An empty track set is still written, so a file without animation has the same two parts as one
  // with it.
  Anim::CTrackSet tracks;
  writeDemoScene(path, instances, tracks);
}

// A test viewer whose scripts can ask whether a driver scene is open and how many frames the
// driver presented.
class CDemoViewer : public ViewerTest::CTestViewer {
 public:
  using CSceneViewer::aspectRatio;
  using CSceneViewer::demoPlayer;

  bool initLua() override {
    // The base call makes the Lua state, so it has to come before the functions are registered on
    // it.
    const bool ok = CTestViewer::initLua();
    probedViewer = this;
    getLuaState()->registerFunction("sceneOpen", &sceneOpen);
    getLuaState()->registerFunction("presentCount", &presentCount);
    getLuaState()->registerFunction("localTime", &localTime);
    return ok;
  }

  // The animated scene the running script holds in its global "scene"; null when none.
  Viewer::CAnimatedScene* scriptScene() {
    Util::CLuaState& lua = *getLuaState();
    // Pushed for the cast and popped again, which keeps the stack level. The result is a plain
    // pointer: it is good only as long as the script's global keeps the scene. A global of another
    // type gives null.
    lua.getGlobals().at("scene").push();
    auto* held = dynamic_cast<Viewer::CAnimatedScene*>(lua.toRefCounter(-1));
    lua.pop(1);
    return held;
  }

  // A global of the running script, as text.
  std::string global(const char* name) { return getLuaState()->getGlobals().at(name).toString(); }

 private:
  static int sceneOpen(Util::CLuaState& state) {
    // The driver tells whether the scene has ended, so the answer is turned round. The 1 returned
    // is the number of values left for Lua.
    state.pushBoolean(!probedViewer->getDriver()->isSceneEnded());
    return 1;
  }
  static int localTime(Util::CLuaState& state) {
    state.pushNumber(probedViewer->getRenderContext().getShadingContext().LocalTime);
    return 1;
  }
  static int presentCount(Util::CLuaState& state) {
    state.pushNumber(static_cast<double>(probedViewer->getDriver()->getFrameCount()));
    return 1;
  }
};

class RunDemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousDirectory = Util::getCurrentDirectory();
    // Scripts name their files relatively, as in 'tiny.scn' or 'movie/pic.bmp', so the process
    // works from the scratch directory. The current directory belongs to the whole process, hence
    // the old one kept for TearDown().
    Util::setCurrentDirectory(dir.path.string());
    Engine::registerSceneClasses();
    Engine::registerFXClasses();
    Anim::registerTrackClasses();
    Util::registerClass("CDemoTestPoint", &Util::createInstanceOf<CPointInstance>);
    writeDemoScene(dir.file("tiny.scn"), {});
  }
  // Runs before dir and the other members are destroyed, so the process has left the scratch
  // directory by then.
  void TearDown() override { Util::setCurrentDirectory(previousDirectory); }

  // Runs the script with a small window, no sound and, with a frame time, movie recording.
  std::string runDemo(CDemoViewer& viewer, const std::string& script, double movieFrameTime = 0,
                      bool sound = false) {
    std::string config =
        "windowWidth = 64; windowHeight = 48; fullScreenWidth = 64; fullScreenHeight = 48\n";
    config += sound ? "soundEnabled = true\n" : "soundEnabled = false\n";
    // A frame time of zero leaves movie recording off. Otherwise to_string() writes six decimals,
    // so 0.25 reaches the config as 0.250000.
    if (movieFrameTime > 0)
      config +=
          "MovieRecordingEnabled = true\nMovieRecordingFilename = 'movie/pic.bmp'\n"
          "MovieRecordingDT = " +
          std::to_string(movieFrameTime) + "\n";
    viewer.setPresetConfig(config);
    ViewerTest::writeText(dir.file("demo.lua"), script);
    // Only errors that leave runDemo() come back as text. Those the viewer shows in a box end up
    // in messages, so a test that wants a clean run checks both.
    try {
      viewer.runDemo(nullptr, dir.file("demo.lua"), false);
    } catch (const std::exception& e) {
      return e.what();
    }
    return std::string();
  }

  static const char* const EmptyContract;
  CScratchDir dir;
  CMessageCapture messages;
  std::string previousDirectory;
};

// The functions of the contract, doing nothing. A test appends its own demo() or start(), and as
// Lua runs the text from top to bottom the later definition replaces the empty one.
const char* const RunDemoTest::EmptyContract =
    "function init() end\nfunction demo() end\nfunction start() end\nfunction release() end\n";

TEST_F(RunDemoTest, MovieFramesHoldTheRenderedColourAtTheMovieTime) {
  CDemoViewer viewer;
  viewer.framesToRun = 2;
  std::string times;
  // Globals are copied during the frame because the Lua state is gone once runDemo() returns. With
  // several frames the last copy stays, so it holds the times of both.
  viewer.onFrame = [&](ViewerTest::CTestViewer&) {
    CDemoViewer& v = viewer;
    times = v.global("times");
  };
  const std::string error =
      runDemo(viewer,
              std::string(EmptyContract) +
                  "times = ''\n"
                  "function demo()\n"
                  "  demoapi.addEvent(0, 0, 100, { tick = function(self, t, e)\n"
                  "    demoapi.clearBuffers(7, CRGBA(255, 0, 0, 255))\n"
                  "    times = times .. string.format('%.3f ', e) end })\n"
                  "end\n",
              0.25);
  ASSERT_EQ(error, "");
  EXPECT_TRUE(messages.texts().empty()) << messages.texts().front();
  // Time moves by the fixed movie step, whatever the real frame takes: the first tick already sees
  // 0.25 and the second 0.25 + 0.25 = 0.5.
  EXPECT_EQ(times, "0.250 0.500 ");
  for (const char* name : {"movie/pic00000.bmp", "movie/pic00001.bmp"}) {
    ASSERT_TRUE(std::filesystem::exists(dir.file(name))) << name;
    Util::CBitmap frame;
    frame.loadBMP(dir.file(name).c_str());
    ASSERT_EQ(frame.getWidth(), 64u);
    ASSERT_EQ(frame.getHeight(), 48u);
    // The tick clears the target to red, so a red pixel shows that the frame was captured after
    // drawing, with its channels in the right order.
    const Util::CRGBA pixel = frame.getPixel(10, 10);
    EXPECT_EQ(pixel.r, 255) << name;
    EXPECT_EQ(pixel.g, 0) << name;
    EXPECT_EQ(pixel.b, 0) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("movie/pic00002.bmp")));
}

TEST_F(RunDemoTest, ARenderTargetLeaseComesBackAsTheSameObject) {
  CDemoViewer viewer;
  viewer.framesToRun = 1;
  std::string result;
  viewer.onFrame = [&](ViewerTest::CTestViewer&) {
    CDemoViewer& v = viewer;
    result = v.global("result");
  };
  // The script runs its checks once, guarded by result being empty, and appends one word for each.
  // tostring() keeps only the first value of pcall(), which is the success flag.
  const std::string error = runDemo(
      viewer, std::string(EmptyContract) +
                  "result = ''\n"
                  "function demo()\n"
                  "  demoapi.addEvent(0, 0, 100, { tick = function()\n"
                  "    if result ~= '' then return end\n"
                  "    local rt = demoapi.allocPow2RT2D(1, 64)\n"
                  "    demoapi.setRT(rt, nil)\n"
                  "    local colour, depth = demoapi.getRT()\n"
                  "    result = tostring(rawequal(colour, rt)) .. ' ' .. tostring(depth)\n"
                  "    demoapi.setRT(nil, nil)\n"
                  "    demoapi.freeRT(rt)\n"
                  "    result = result .. ' ' .. tostring(pcall(demoapi.freeRT, rt))\n"
                  "    local again = demoapi.allocPow2RT2D(1, 64)\n"
                  "    result = result .. ' ' .. tostring(rawequal(again, rt))\n"
                  "    demoapi.freeRT(again)\n"
                  "    demoapi.reservePow2RT2D(1, 1024, 1)\n"
                  "    demoapi.reservePow2RT2D(1, 16, 16)\n"
                  "    demoapi.reserveScreenSizedRT(1, 0)\n"
                  "    demoapi.bloomFilter(512, 2, -1)\n"
                  "    result = result .. ' ' .. tostring(demoapi.supportRTFormat(1)) .. ' ' ..\n"
                  "             tostring(demoapi.isRTLost(rt, true))\n"
                  "  end })\n"
                  "end\n");
  ASSERT_EQ(error, "");
  EXPECT_TRUE(messages.texts().empty()) << messages.texts().front();
  // In order: getRT() gives back the leased object itself, no depth target is set, freeing twice
  // fails, the next lease of that size reuses the object, format 1 is supported, and the target is
  // not lost.
  EXPECT_EQ(result, "true nil false true true false");
}

TEST_F(RunDemoTest, SwapBuffersPresentsAndTheFrameGoesOnInAScene) {
  CDemoViewer viewer;
  viewer.framesToRun = 1;
  std::string swap;
  viewer.onFrame = [&](ViewerTest::CTestViewer&) {
    CDemoViewer& v = viewer;
    swap = v.global("swap");
  };
  const std::string error =
      runDemo(viewer, std::string(EmptyContract) +
                          "swap = ''\n"
                          "function demo()\n"
                          "  demoapi.addEvent(0, 0, 100, { tick = function()\n"
                          "    local before = presentCount()\n"
                          "    local open = sceneOpen()\n"
                          "    demoapi.swapBuffers()\n"
                          "    swap = tostring(open) .. ' ' .. (presentCount() - before) ..\n"
                          "           ' ' .. tostring(sceneOpen())\n"
                          "  end })\n"
                          "end\n");
  ASSERT_EQ(error, "");
  // The tick runs inside an open driver scene, the swap adds exactly one present, and a scene is
  // open again afterwards so that the rest of the frame can draw.
  EXPECT_EQ(swap, "true 1 true");
}

TEST_F(RunDemoTest, TheStopRequestEndsTheLoopAndReleaseStillRuns) {
  CDemoViewer viewer;
  viewer.framesToRun = 10;
  const std::string error = runDemo(viewer,
                                    "function init() end\n"
                                    "function start() end\n"
                                    "function release() messageBox('released', 'demo', 0) end\n"
                                    "function demo()\n"
                                    "  demoapi.addEvent(0, 0, 100, { tick = function(self, t, e)\n"
                                    "    if e >= 0.5 then demoapi.stopDemo() end end })\n"
                                    "end\n",
                                    0.25);
  ASSERT_EQ(error, "");
  // With a step of 0.25 the ticks see 0.25 and then 0.5; the second asks for the stop, and no
  // third frame follows.
  EXPECT_EQ(viewer.frames, 2);
  EXPECT_TRUE(messages.contains("released"));
  EXPECT_EQ(viewer.steps.back(), "shutdown");
  EXPECT_EQ(viewer.getDriver(), nullptr);
}

TEST_F(RunDemoTest, AnErrorInStartIsShownAndTheViewerShutsDown) {
  CDemoViewer viewer;
  const std::string error = runDemo(viewer,
                                    "function init() end\nfunction demo() end\n"
                                    "function release() end\n"
                                    "function start() error('start broke') end\n");
  // An error in start() is shown to the user and swallowed, so runDemo() returns normally, no
  // frame is drawn and the shut-down still happens.
  EXPECT_EQ(error, "");
  EXPECT_TRUE(messages.contains("start broke"));
  EXPECT_EQ(viewer.frames, 0);
  EXPECT_EQ(viewer.steps.back(), "shutdown");
  EXPECT_EQ(viewer.getLuaState(), nullptr);
}

TEST_F(RunDemoTest, AnErrorBeforeTheTimelineLeavesRunDemoAfterTheShutDown) {
  CDemoViewer viewer;
  const std::string error = runDemo(viewer,
                                    "function init() end\nfunction start() end\n"
                                    "function release() end\n"
                                    "function demo() error('demo broke') end\n");
  // Unlike an error in start(), one in demo() is passed on to the caller and no box is shown, but
  // the shut-down has been done by then.
  EXPECT_NE(error.find("demo broke"), std::string::npos) << error;
  EXPECT_EQ(viewer.steps.back(), "shutdown");
  EXPECT_TRUE(messages.texts().empty());
}

TEST_F(RunDemoTest, BadMovieSettingsLeaveRunDemo) {
  CDemoViewer viewer;
  // The fixture's runDemo() would write a config of its own with a proper directory, so this test
  // sets the config and calls the viewer itself.
  viewer.setPresetConfig("MovieRecordingEnabled = true\nMovieRecordingFilename = 'pic.bmp'\n");
  ViewerTest::writeText(dir.file("demo.lua"), EmptyContract);
  try {
    viewer.runDemo(nullptr, dir.file("demo.lua"), false);
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("A directory must be given"), std::string::npos);
  }
}

TEST_F(RunDemoTest, BadLibraryCallsAreScriptErrors) {
  struct Case {
    const char* code;
    const char* error;
  };
  // Each row gives a phrase the error must contain. 2^40 is a power of two but too large for an
  // int, and is reported as 2147483647, the largest one. The limits differ: a render target may be
  // 1 wide, while bloom starts at 2. In the 'tiny.scn' file-name row the script sees a NUL byte
  // after the name; a C string would end there and open the existing file.
  const Case cases[] = {
      // Render-target requests outside the pool's sizes and formats.
      {"demoapi.reservePow2RT2D(1, 2048, 1)",
       "Render target size must be in the [1, 1024] range and be a power of 2, 2048 found "
       "instead"},
      {"demoapi.reservePow2RT2D(1, 0, 1)", "power of 2, 0 found instead"},
      {"demoapi.reservePow2RT2D(1, 3, 1)", "power of 2, 3 found instead"},
      {"demoapi.allocPow2RT2D(1, 4096)", "power of 2, 4096 found instead"},
      {"demoapi.allocPow2RT2D(1, 2^40)", "power of 2, 2147483647 found instead"},
      {"demoapi.reservePow2RT2D(1, 16, 17)", "Number of allocated RT must be in the [0, 16] range"},
      {"demoapi.reservePow2RTCubic(1, 16, -1)",
       "Number of allocated RT must be in the [0, 16] range"},
      {"demoapi.allocPow2RT2D(28, 16)", "enum value"},
      {"demoapi.allocScreenSizedRT(-1)", "enum value"},
      {"demoapi.supportRTFormat(1e9)", "enum value"},
      {"demoapi.reservePow2RTCubic(0, 16, 1)",
       "Depth stencil can't be used when allocating cubic RTs"},
      {"demoapi.freeRT(nil)", "render target"},
      {"demoapi.freeRT(scene)", "render target"},
      {"demoapi.setRT(scene, nil)", "first param must be a color render target"},
      {"demoapi.setRT(nil, 5)", "second param must be a depth/stencil color render target"},
      {"demoapi.getRT(1)", "Bad number of arguments"},
      // Bloom sizes.
      {"demoapi.bloomFilter(1)",
       "Tex size must be a power of 2 in the range [2, 1024], 1 found instead"},
      {"demoapi.bloomFilter(2048, 1, 0)", "2048 found instead"},
      // Scenes.
      {"demoapi.preDrawScene(scene, 0)",
       "'preDrawScene' must be called prior to render loop, for caching purposes"},
      {"demoapi.fxSimStep(scene, 0)", "Delta time should be > 0"},
      {"demoapi.drawScene(scene, -1)", "Can't animate scene with date < 0"},
      {"demoapi.drawScene(scene, 1)", "Can't render scene as no camera was defined!"},
      {"demoapi.drawScene(scene, 1, 'nobody')", "Can't render find camera : nobody"},
      {"demoapi.setSceneFog(scene, true, CRGBA(1, 2, 3, 4), 5, 5)",
       "Fog start must be different from fog end"},
      {"demoapi.setSkyScene(scene, 3)", "Scene"},
      {"demoapi.loadScene('missing.scn')", "missing.scn"},
      // File names.
      {"demoapi.loadScene('tiny.scn\\0.txt')", "A file name must be a plain, non-empty path"},
      {"demoapi.loadMP3('')", "A file name must be a plain, non-empty path"},
  };
  CDemoViewer viewer;
  viewer.framesToRun = 1;
  std::string preDrawError;
  std::vector<std::string> failures;
  // The calls are made from inside a frame, because preDrawScene() is refused only once the
  // timeline runs, and the global scene is still held by the script.
  viewer.onFrame = [&](ViewerTest::CTestViewer&) {
    CDemoViewer& v = viewer;
    preDrawError = v.global("preDrawError");
    for (const Case& c : cases) {
      std::string text = "no error";
      try {
        v.getLuaState()->executeChunk(c.code, "bad call");
      } catch (const Util::ELuaException& e) {
        text = e.what();
      }
      // Failures are gathered, not asserted one at a time, so one run names every bad row.
      if (text.find(c.error) == std::string::npos)
        failures.push_back(std::string(c.code) + " -> " + text);
    }
  };
  // demo() runs before the timeline starts, so the same call gets further here than in the table.
  // pcall() returns false and the message; the message is kept in a global for the frame to read.
  const std::string error =
      runDemo(viewer, std::string(EmptyContract) +
                          "function demo()\n"
                          "  scene = demoapi.loadScene('tiny.scn')\n"
                          "  local ok\n"
                          "  ok, preDrawError = pcall(demoapi.preDrawScene, scene, 0)\n"
                          "end\n");
  ASSERT_EQ(error, "");
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  // Before the timeline starts a pre-draw is allowed: it goes as far as the camera.
  EXPECT_NE(preDrawError.find("no camera"), std::string::npos) << preDrawError;
}

TEST_F(RunDemoTest, TheUploadListenerTracesWhileTheTimelineRuns) {
  CDemoViewer viewer;
  viewer.framesToRun = 1;
  bool listening = false;
  int sharedTextures = 0;
  viewer.onFrame = [&](ViewerTest::CTestViewer&) {
    // Asked during the frame, since the driver no longer exists after the run.
    listening = viewer.getDriver()->hasEventListener(&viewer.demoPlayer->getUploadListener());
    // The timeline's start made the lights' shared textures.
    sharedTextures = 0;
    // Each comparison adds 1 for a texture that exists, so 4 means that none of the slots is
    // empty.
    for (int slot = 0; slot < 4; ++slot)
      sharedTextures += viewer.getRenderContext().getSharedTexture(slot) != nullptr;
  };
  TraceTest::CTraceCapture trace;
  const std::string error =
      runDemo(viewer, std::string(EmptyContract) +
                          "function start() demoapi.reservePow2RT2D(1, 8, 1) end\n");
  ASSERT_EQ(error, "");
  EXPECT_TRUE(listening);
  EXPECT_EQ(sharedTextures, 4);
  const std::vector<std::string> lines = trace.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "onTextureCreated"), lines.end());
}

TEST_F(RunDemoTest, AFailedStartUpRaisesInitError) {
  CDemoViewer viewer;
  viewer.setPresetConfig("fullscreen = 3");
  ViewerTest::writeText(dir.file("demo.lua"), EmptyContract);
  try {
    viewer.runDemo(nullptr, dir.file("demo.lua"), false);
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Init error");
  }
  EXPECT_EQ(viewer.steps.back(), "shutdown");
  EXPECT_EQ(viewer.getDriver(), nullptr);
}

TEST_F(RunDemoTest, ScenesAreDrawnFromTheirCameras) {
  // One real camera and one object that is not a camera, so that asking to draw from 'box.' finds
  // the name but fails on the type.
  writeDemoScene(dir.file("camera.scn"),
                 {named<Engine::CCamera>("cam."), named<CPointInstance>("box.")});
  CDemoViewer viewer;
  viewer.framesToRun = 1;
  std::string result;
  float left = 0.0f;
  uint64_t renders = 0;
  viewer.onFrame = [&](ViewerTest::CTestViewer&) {
    CDemoViewer& v = viewer;
    result = v.global("result");
    Viewer::CAnimatedScene* animated = v.scriptScene();
    // A failed ASSERT returns from this lambda only; the test goes on, and the starting values of
    // left and renders then fail below.
    ASSERT_NE(animated, nullptr);
    ASSERT_NE(animated->camera.get(), nullptr);
    // By the formula checked below, a 4:3 screen gives -1; at 16:9 it is -(1.778 / 1.333), about
    // -1.333.
    left = animated->camera->getFrustum().getLeft();
    renders = animated->scene.getRenderCount();
  };
  // select(2, ...) drops the false of pcall() and keeps the error text, so result reads as the
  // local time, a space and that message.
  const std::string error =
      runDemo(viewer, std::string(EmptyContract) +
                          "result = ''\n"
                          "function demo()\n"
                          "  scene = demoapi.loadScene('camera.scn')\n"
                          "  demoapi.preDrawScene(scene, 0)\n"
                          "  demoapi.addEvent(0, 0, 100, { tick = function()\n"
                          "    if result ~= '' then return end\n"
                          "    demoapi.drawScene(scene, 5)\n"
                          "    demoapi.drawScene(scene, 6, 'cam.')\n"
                          "    result = tostring(localTime()) .. ' ' ..\n"
                          "             select(2, pcall(demoapi.drawScene, scene, 1, 'box.'))\n"
                          "  end })\n"
                          "end\n");
  ASSERT_EQ(error, "");
  // The scene has no animation: its local time is 0, never a division by a zero range.
  EXPECT_EQ(result.substr(0, 2), "0 ") << result;
  EXPECT_NE(result.find("Object box. is not a camera"), std::string::npos) << result;
  // The context does not keep the camera of a scene the script may drop.
  EXPECT_EQ(viewer.getRenderContext().getFrustum(), &viewer.getUserFrustum());
  // Scene files are authored for 4:3; the camera widens with the screen.
  EXPECT_FLOAT_EQ(left, -viewer.aspectRatio / (4.0f / 3.0f));
  // The pre-draw and the two successful draws make three; whether the refused draw counts is left
  // open.
  EXPECT_GE(renders, 3u);
}

TEST_F(RunDemoTest, AnAnimatedCameraIsTheDefaultOne) {
  Anim::CTrackSet tracks;
  // The track name is the camera's name plus 'Pos', which ties the track to that camera. It is the
  // middle one of three, so taking the first or the last camera would be caught.
  tracks.addTrack("moving.Pos", std::make_unique<Anim::CTrackConstVector>(Util::CVector(0, 0, -5)));
  writeDemoScene(dir.file("cameras.scn"),
                 {named<Engine::CCamera>("still."), named<Engine::CCamera>("moving."),
                  named<Engine::CCamera>("other.")},
                 tracks);
  CDemoViewer viewer;
  viewer.framesToRun = 1;
  std::string chosen;
  bool animated = false;
  viewer.onFrame = [&](ViewerTest::CTestViewer&) {
    Viewer::CAnimatedScene* scene = viewer.scriptScene();
    ASSERT_NE(scene, nullptr);
    ASSERT_NE(scene->camera.get(), nullptr);
    chosen = scene->camera->getName();
    animated = scene->camera->isAnimated();
  };
  const std::string error =
      runDemo(viewer, std::string(EmptyContract) +
                          "function demo() scene = demoapi.loadScene('cameras.scn') end\n");
  ASSERT_EQ(error, "");
  EXPECT_EQ(chosen, "moving.");
  EXPECT_TRUE(animated);
}

TEST_F(RunDemoTest, ParticleStepsRefuseASystemThatCannotAdvance) {
  writeDemoScene(dir.file("effect.scn"), {named<Engine::CFXInstance>("fx.")});
  CDemoViewer viewer;
  viewer.framesToRun = 1;
  std::vector<std::string> results;
  viewer.onFrame = [&](ViewerTest::CTestViewer&) {
    Util::CLuaState& lua = *viewer.getLuaState();
    Viewer::CAnimatedScene* scene = viewer.scriptScene();
    ASSERT_NE(scene, nullptr);
    std::vector<Engine::CInstance*> found;
    scene->scene.findInstances("fx.", found);
    ASSERT_EQ(found.size(), 1u);
    auto* effect = dynamic_cast<Engine::CFXInstance*>(found.front());
    ASSERT_NE(effect, nullptr);
    // 0.15 comes first to show that the effect can be stepped at all; the refusal that follows is
    // then due to the threshold of 0. The system changed here is the one the script's scene holds.
    for (float threshold : {0.15f, 0.0f}) {
      effect->getSystem()->setTimeThreshold(threshold);
      try {
        lua.executeChunk("demoapi.fxSimStep(scene, 1)", "step");
        results.push_back("stepped");
      } catch (const Util::ELuaException& e) {
        results.push_back(e.what());
      }
    }
  };
  const std::string error =
      runDemo(viewer, std::string(EmptyContract) +
                          "function demo() scene = demoapi.loadScene('effect.scn') end\n");
  ASSERT_EQ(error, "");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0], "stepped");
  EXPECT_NE(results[1].find("Particle system time threshold should be > 0"), std::string::npos)
      << results[1];
}

TEST_F(RunDemoTest, MusicStartsAtTheTimeAskedFor) {
  soundfiles::writeSilentMp3(dir.file("music.mp3"), 100);
  CDemoViewer viewer;
  viewer.framesToRun = 1;
  // -1 means that the frame was never reached, and position() gives -2 when the global is not
  // music; neither can pass for 2 or 0.
  double later = -1, clamped = -1;
  std::string missing;
  viewer.onFrame = [&](ViewerTest::CTestViewer&) {
    CDemoViewer& v = viewer;
    Util::CLuaState& lua = *v.getLuaState();
    auto position = [&](const char* name) {
      lua.getGlobals().at(name).push();
      auto* mp3 = dynamic_cast<Viewer::CDemoPlayer::CMP3*>(lua.toRefCounter(-1));
      lua.pop(1);
      return mp3 ? audio::channelGetPosition(mp3->getStream()) : -2.0;
    };
    later = position("later");
    clamped = position("clamped");
    // The first name has no file; the second does, but its start of 60 seconds lies past the end.
    // Both texts are joined in one string and looked for separately.
    for (const char* call :
         {"demoapi.loadMP3('missing.mp3')", "demoapi.loadMP3('music.mp3', 60)"}) {
      try {
        lua.executeChunk(call, "bad call");
        missing += "no error; ";
      } catch (const Util::ELuaException& e) {
        missing += std::string(e.what()) + "; ";
      }
    }
  };
  // The handles are kept in globals so that the music is still there when the frame asks for its
  // position. The last argument turns the sound on, which runDemo() leaves off by default.
  const std::string error = runDemo(viewer,
                                    std::string(EmptyContract) +
                                        "function demo()\n"
                                        "  later = demoapi.loadMP3('music.mp3', 2)\n"
                                        "  clamped = demoapi.loadMP3('music.mp3', -3)\n"
                                        "end\n",
                                    0, true);
  ASSERT_EQ(error, "");
  // A start inside the music is met closely but not to the sample, hence the tolerance; a start of
  // -3 is raised to exactly 0.
  EXPECT_NEAR(later, 2.0, 0.03);
  EXPECT_EQ(clamped, 0.0);
  // A missing file, and a start past the end of the music.
  EXPECT_NE(missing.find("Unable to load missing.mp3"), std::string::npos) << missing;
  EXPECT_NE(missing.find("Unable to load music.mp3"), std::string::npos) << missing;
}

// ---------------------------------------------------------------------------------------------
// Movie settings

class MovieRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousDirectory = Util::getCurrentDirectory();
    Util::setCurrentDirectory(dir.path.string());
  }
  void TearDown() override { Util::setCurrentDirectory(previousDirectory); }

  std::string prepareError(const std::string& file, float frameTime) {
    try {
      recorder.prepare(file, frameTime);
    } catch (const std::exception& e) {
      return e.what();
    }
    return std::string();
  }

  CScratchDir dir;
  Viewer::CMovieRecorder recorder;
  std::string previousDirectory;
};

TEST_F(MovieRecorderTest, SettingsTheRecorderCannotUseAreRefused) {
  struct Case {
    const char* file;
    float frameTime;
    const char* error;
  };
  // Each row breaks one rule and keeps the others, so the message tells which check refused it. In
  // the last, two levels are missing: 'missing' does not exist, so 'missing/deeper' can't be made
  // in one step.
  const Case cases[] = {
      {"movie/movie.tga", 0.04f, "Movie recording only supports the 'bmp' format"},
      {"movie/pic.bmp", 0.0f, "Frame direction for movie recording must be > 0"},
      {"movie/pic.bmp", -1.0f, "Frame direction for movie recording must be > 0"},
      {"pic.bmp", 0.04f,
       "A directory must be given in the config file when movie recording is enabled. \n"},
      {"movie/.bmp", 0.04f, "Movie file name is empty"},
      {"missing/deeper/pic.bmp", 0.04f,
       "Couldn't create directory 'missing/deeper' for movie recording"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(prepareError(c.file, c.frameTime).find(c.error), 0u) << c.file;
  // A refusal leaves nothing behind, not even the first of the two missing levels.
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

TEST_F(MovieRecorderTest, AcceptedNamesMakeTheDirectoryAndNumberTheFrames) {
  // The extension may be in capitals or left out altogether.
  for (const char* file : {"movie/movie.bmp", "shots/PIC.BMP", "plain/pic"})
    EXPECT_EQ(prepareError(file, 0.04f), "") << file;
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("shots")));

  // The doubled slash is taken as one, as the paths below show.
  ASSERT_EQ(prepareError("DemoMovie//pic.bmp", 1.0f / 24.0f), "");
  EXPECT_EQ(recorder.getFramePath(0), "DemoMovie/pic00000.bmp");
  EXPECT_EQ(recorder.getFramePath(1), "DemoMovie/pic00001.bmp");
  // Numbers are padded to at least five digits but not cut: 1 becomes 00001, while 123456 keeps
  // all six.
  EXPECT_EQ(recorder.getFramePath(123456), "DemoMovie/pic123456.bmp");
  // A directory that exists already is used as it is.
  EXPECT_EQ(prepareError("DemoMovie/pic.bmp", 1.0f / 24.0f), "");
}

}  // namespace
