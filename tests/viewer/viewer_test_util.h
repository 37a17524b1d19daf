#pragma once
// A viewer whose virtual steps are recorded, scratch folders and message-box capture for the
// viewer tests.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <fstream>
#include <string>
#include <vector>

#include "anim/track_set.h"
#include "engine/scene.h"
#include "platform/system/message_box.h"
#include "util/file_stream.h"
#include "util/file_util.h"
#include "util/stream.h"
#include "viewer/scene_viewer.h"

namespace ViewerTest {

const uint32_t SceneTag = 0x5445534Eu;

// Writes a scene file the test viewer reads: its tag, then an empty track set.
inline void writeTinyScene(const std::string& path) {
  Util::CFileStream stream;
  stream.open(path, true);
  uint32_t tag = SceneTag;
  stream.serial(tag);
  Anim::CTrackSet tracks;
  tracks.serial(stream);
}

inline void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A fresh folder per test, removed afterwards.
class CScratchDir {
 public:
  CScratchDir() {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    path = std::filesystem::temp_directory_path() /
           ("qarvel_viewer_" + std::string(info->test_suite_name()) + "_" + info->name() + "_" +
            std::to_string(::getpid()));
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~CScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string file(const std::string& name) const { return (path / name).string(); }

  std::filesystem::path path;
};

// Collects the message boxes shown while it lives.
class CMessageCapture {
 public:
  CMessageCapture() {
    messages().clear();
    sys::setMessageBoxSink(&record);
  }
  ~CMessageCapture() { sys::setMessageBoxSink(nullptr); }
  const std::vector<std::string>& texts() const { return messages(); }
  bool contains(const std::string& part) const {
    for (const std::string& text : messages())
      if (text.find(part) != std::string::npos) return true;
    return false;
  }

 private:
  static std::vector<std::string>& messages() {
    static std::vector<std::string> list;
    return list;
  }
  static void record(const std::string&, const std::string& text) { messages().push_back(text); }
};

// Records every virtual step; reads the tiny scene; can stop the loop after a number of frames.
class CTestViewer : public Viewer::CSceneViewer {
 public:
  using CSceneViewer::backgroundColor;
  using CSceneViewer::binocularDistance;
  using CSceneViewer::bloomModulateFactor;
  using CSceneViewer::bloomSize;
  using CSceneViewer::cameraSpeed;
  using CSceneViewer::dumpFiles;
  using CSceneViewer::fog;
  using CSceneViewer::fov;
  using CSceneViewer::fullscreen;
  using CSceneViewer::fullscreenMode;
  using CSceneViewer::hardwareShadowMaps;
  using CSceneViewer::movieFile;
  using CSceneViewer::packedDataFile;
  using CSceneViewer::perfGraphFile;
  using CSceneViewer::perfGraphWidth;
  using CSceneViewer::skySceneFile;
  using CSceneViewer::soundEnabled;
  using CSceneViewer::windowedMode;
  using CSceneViewer::writeShaderCacheOnExit;
  using CSceneViewer::zColor;
  using CSceneViewer::zFar;
  using CSceneViewer::zNear;

  std::vector<std::string> steps;
  int framesToRun = 3;
  int frames = 0;
  int reloads = 0;
  std::function<void(CTestViewer&)> onFrame;

  bool initLua() override { return record("initLua", CSceneViewer::initLua()); }
  bool readConfig(const std::string& file) override {
    return record("readConfig", CSceneViewer::readConfig(file));
  }
  bool createDriver() override { return record("createDriver", CSceneViewer::createDriver()); }
  bool loadPackedData() override {
    return record("loadPackedData", CSceneViewer::loadPackedData());
  }
  bool initGlobals() override { return record("initGlobals", CSceneViewer::initGlobals()); }
  bool initRenderTargets() override {
    return record("initRenderTargets", CSceneViewer::initRenderTargets());
  }
  bool initKeyboard() override { return record("initKeyboard", CSceneViewer::initKeyboard()); }
  bool setupScene() override { return record("setupScene", CSceneViewer::setupScene()); }
  void setupCamera() override { steps.push_back("setupCamera"); }
  bool initFont() override { return record("initFont", CSceneViewer::initFont()); }
  bool initLightWidget() override { return record("initLightWidget", initLightWidgetResult); }
  bool createGui() override { return record("createGui", true); }
  void showWindow() override {
    steps.push_back("showWindow");
    CSceneViewer::showWindow();
  }
  void onBeforeMainLoop() override { steps.push_back("onBeforeMainLoop"); }
  int mainLoop() override {
    steps.push_back("mainLoop");
    return CSceneViewer::mainLoop();
  }
  void shutdown() override {
    steps.push_back("shutdown");
    CSceneViewer::shutdown();
  }
  void postFrame() override {
    ++frames;
    if (onFrame) onFrame(*this);
    CSceneViewer::postFrame();
    if (frames >= framesToRun) requestQuit();
  }

  bool initLightWidgetResult = true;
  // Keys held for a number of keyboard polls, as a user would hold them.
  std::map<int, int> heldKeys;
  int keyboardPolls = 0;
  // Called on every pass of the loop, drawn or not.
  std::function<void(CTestViewer&)> onPass;
  int passes = 0;

 protected:
  void readSceneStream(Engine::CScene&, Util::IMStream& stream) override {
    uint32_t tag = 0;
    stream.serial(tag);
    if (tag != SceneTag) throw std::runtime_error("not a test scene");
  }
  void reloadLuaMaterials() override { ++reloads; }
  void pollKeyboard() override {
    ++keyboardPolls;
    for (auto& key : heldKeys)
      if (key.second > 0) --key.second;
  }
  bool isKeyDown(int code) override {
    auto found = heldKeys.find(code);
    return found != heldKeys.end() && found->second > 0;
  }
  void moveCamera(float) override {
    ++passes;
    if (onPass) onPass(*this);
  }

 private:
  bool record(const char* name, bool result) {
    steps.push_back(name);
    return result;
  }
};

// A test that runs a viewer headless on the tiny scene, from a scratch folder of its own.
class CViewerRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousDirectory = Util::getCurrentDirectory();
    Util::setCurrentDirectory(dir.path.string());
    sceneFile = dir.file("tiny.scn");
    writeTinyScene(sceneFile);
  }
  void TearDown() override { Util::setCurrentDirectory(previousDirectory); }
  void runViewer(CTestViewer& viewer, const std::string& config) {
    viewer.setPresetConfig(config);
    ASSERT_EQ(viewer.run(nullptr, sceneFile), 0);
  }

  CScratchDir dir;
  CMessageCapture messages;
  std::string sceneFile;
  std::string previousDirectory;
};

}  // namespace ViewerTest
