#pragma once
// The demo viewer run headless on the ray-cast test scene: the scene file is a tag the test
// viewer accepts, the base frame and the prepasses draw the test scene's outputs, and every
// frame's back buffer is kept before the panel is drawn over it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "anim/track_set.h"
#include "demo/brindlemoor.h"
#include "platform/system/message_box.h"
#include "test_scene.h"
#include "util/base/random.h"
#include "util/stream/file_stream.h"

namespace DemoTest {

constexpr uint32_t TestSceneTag = 0x4E435354u;
constexpr int RunWidth = 256;
constexpr int RunHeight = 192;

// What the test scene draws for a prepass.
inline ESceneOutput prepassOutput(Demo::IOcclusionPrepasses::EPrepass prepass, bool tilted) {
  static const ESceneOutput outputs[] = {SceneNormals, SceneDepth, SceneTangents,
                                         SceneLocalNormals};
  return prepass == Demo::IOcclusionPrepasses::LocalNormalsPrepass && tilted
             ? SceneTiltedLocalNormals
             : outputs[prepass];
}

// The scene files of the test viewers hold a tag only; the scene itself is the ray-cast one.
inline void readTestSceneTag(Util::IMStream& stream) {
  uint32_t tag = 0;
  stream.serial(tag);
  if (tag != TestSceneTag) throw std::runtime_error("not a test scene");
}

constexpr const char* TestViewerConfig =
    "windowWidth = 256; windowHeight = 192; fov = 41.109608; ZNear = 1; ZFar = 1000; "
    "writeShaderCache = false";

class CTestBrindlemoor : public Demo::CBrindlemoor {
 public:
  CTestBrindlemoor() {
    // The test scene's frustum: near bounds of 0.5 by 0.375 at distance 1.
    setPresetConfig(TestViewerConfig);
  }

  using CSceneViewer::windowRecord;

  int framesToRun = 2;
  int frames = 0;
  // Frames as drawn, before the panel.
  std::vector<std::vector<Util::CRGBA>> drawn;
  std::vector<EPrepass> prepassesDrawn;
  std::function<void(CTestBrindlemoor&)> beforeMainLoop;
  std::function<void(CTestBrindlemoor&)> afterFrame;
  std::vector<std::string> openedAddresses;
  // The ray text of the last frame (the panel goes with the viewer's shut-down).
  std::wstring rayText;
  bool tiltedLocalNormals = true;

  using CSceneViewer::frameTime;
  using CSceneViewer::guiVisible;

  void onBeforeMainLoop() override {
    // The noise texture draws its directions from the process-wide generator when the first
    // frame uploads it; start-up may draw from it too, and only in the process's first run.
    Util::seedRand15(1);
    if (beforeMainLoop) beforeMainLoop(*this);
  }
  void renderFrame(bool skipScene) override {
    prepassesDrawn.clear();
    CBrindlemoor::renderFrame(skipScene);
    drawn.push_back(readBackBufferTopDown(*getDriver()));
  }
  void postFrame() override {
    ++frames;
    rayText = getPanel()->getDialog().getStatic(Demo::RayCountText)->text();
    if (afterFrame) afterFrame(*this);
    CBrindlemoor::postFrame();
    if (frames >= framesToRun) requestQuit();
  }
  void drawPrepass(EPrepass prepass) override {
    prepassesDrawn.push_back(prepass);
    testScene.draw(*getDriver(), frustumParams(), prepassOutput(prepass, tiltedLocalNormals));
  }
  Engine::CFrustum::CParams frustumParams() { return getRenderContext().getFrustum()->getParams(); }

 protected:
  void readSceneStream(Engine::CScene&, Util::IMStream& stream) override {
    readTestSceneTag(stream);
  }
  void drawScene(Engine::CScene&) override {
    testScene.draw(*getDriver(), frustumParams(), SceneColour);
  }
  void openWebAddress(const std::string& address) override { openedAddresses.push_back(address); }
  void shutdown() override {
    testScene.release();
    CBrindlemoor::shutdown();
  }

 private:
  CTestScene testScene;
};

// A folder of its own per test holding the demo's shaders and the test scene; the current
// directory while the test runs.
class BrindlemoorFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    dir = std::filesystem::path(testing::TempDir()) /
          ("qarvel_demo_" + std::string(info->test_suite_name()) + "_" + info->name() + "_" +
           std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    for (const char* name :
         {"qarvel.vs", "qarvel.ps", "bilateral_blur.vs", "bilateral_blur.ps", "edge_detection.ps"})
      std::filesystem::copy_file(std::filesystem::path(QARVEL_DEMO_DATA) / name, dir / name);
    previousDirectory = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    sceneFile = (dir / "test.scn").string();
    {
      Util::CFileStream stream;
      stream.open(sceneFile, true);
      uint32_t tag = TestSceneTag;
      stream.serial(tag);
      Anim::CTrackSet tracks;
      tracks.serial(stream);
    }
    sys::setMessageBoxSink(&recordMessage);
    messages().clear();
  }

  void TearDown() override {
    sys::setMessageBoxSink(nullptr);
    std::filesystem::current_path(previousDirectory);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

 public:
  // Runs the viewer to its end; its status. Every run draws the same noise (the test viewer
  // seeds the generator right before its first frame), so frames of two runs compare.
  int run(CTestBrindlemoor& viewer) { return viewer.run(nullptr, sceneFile); }

  CPixel pixelOf(CTestBrindlemoor& viewer, const Util::CVector& world) {
    return testScenePixelOf(world, viewer.getUserCamera().getParams(), RunWidth, RunHeight);
  }
  static Util::CRGBA at(const std::vector<Util::CRGBA>& pixels, CPixel pixel) {
    return pixels.at(static_cast<size_t>(pixel.y) * RunWidth + static_cast<size_t>(pixel.x));
  }

 protected:
  struct CMessage {
    std::string caption, text;
  };
  static std::vector<CMessage>& messages() {
    static std::vector<CMessage> list;
    return list;
  }
  static void recordMessage(const std::string& caption, const std::string& text) {
    messages().push_back({caption, text});
  }

  std::filesystem::path dir;
  std::filesystem::path previousDirectory;
  std::string sceneFile;
};

}  // namespace DemoTest
