#pragma once
// A viewer whose virtual steps are recorded, scratch folders and message-box capture for the
// viewer tests.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "anim/track_set.h"
#include "driver3d/vertex_buffer.h"
#include "driver3d/vertex_format.h"
#include "engine/linear_layout.h"
#include "engine/lua_material.h"
#include "engine/model.h"
#include "engine/register_classes.h"
#include "engine/scene.h"
#include "engine/single_material_instance.h"
#include "platform/system/message_box.h"
#include "util/stream/file_stream.h"
#include "util/base/class_registry.h"
#include "util/files/disk.h"
#include "util/stream/stream.h"
#include "viewer/scene_viewer.h"
#include "viewer_keys.h"

namespace ViewerTest {

// The colours the tiny scene's material script gives its square.
const char* const RedMaterial =
    "function stone() return { lighted = false, diffuse = color(1, 0, 0, 1) } end\n";
const char* const BlueMaterial =
    "function stone() return { lighted = false, diffuse = color(0, 0, 1, 1) } end\n";

// A square of one material across the user camera's line of sight. Both windings are drawn, so
// the square shows whichever way the camera's frame turns.
class CTestSquare : public Engine::CSingleMaterialInstance {
 public:
  static constexpr float Half = 2.0f;

  void getClassName(std::string& className) const override { className = "CViewerTestSquare"; }
  void computeAABBox(Util::CAABBox& box) override {
    box.setCenterHalfSize(getWorldMatrix().getTrans(), Util::CVector(Half, Half, 0.01f));
  }
  uint32_t getVertexFormat() const override { return Driver3D::VertexPosition; }
  void render(Engine::CSceneRenderContext& context) override {
    Driver3D::IDriver& driver = *context.getDriver();
    if (!vertices) makeVertices(driver);
    driver.setVertexBuffer(vertices.get());
    driver.drawTriangles(0, 4);
  }

 private:
  void makeVertices(Driver3D::IDriver& driver) {
    const float h = Half;
    const float corners[12][3] = {{-h, h, 0}, {h, h, 0},   {h, -h, 0},  {-h, h, 0},
                                  {h, -h, 0}, {-h, -h, 0}, {-h, h, 0},  {h, -h, 0},
                                  {h, h, 0},  {-h, h, 0},  {-h, -h, 0}, {h, -h, 0}};
    vertices.reset(
        driver.createVertexBuffer(Driver3D::VertexPosition, 12, Driver3D::BufferUsageStatic));
    auto* out = static_cast<float*>(vertices->lock(Driver3D::LockNormal));
    for (const auto& corner : corners)
      for (float v : corner) *out++ = v;
    vertices->unlock();
  }

  std::unique_ptr<Driver3D::IVertexBuffer> vertices;
};

// The material script next to a scene file.
inline std::string materialFileOf(const std::string& sceneFile) {
  return (std::filesystem::path(sceneFile).parent_path() / "materials.lua").string();
}

// Writes a scene file as the engine writes them: one square named "square." at the origin, in
// front of the user camera, whose Lua material (red) lives in "materials.lua" beside the scene;
// then a track set, empty unless tracks are added. More instances may join the square.
inline void writeTinyScene(const std::string& path,
                           const std::function<void(Engine::CScene&)>& addMore = nullptr,
                           const std::function<void(Anim::CTrackSet&)>& addTracks = nullptr) {
  // The writer stores only objects whose classes a reader can create by name.
  Engine::registerSceneClasses();
  Util::registerClass("CViewerTestSquare", &Util::createInstanceOf<CTestSquare>);
  const std::string materialFile = materialFileOf(path);
  std::ofstream(materialFile, std::ios::binary | std::ios::trunc) << RedMaterial;
  Engine::CScene scene;
  scene.setInstanceLayout(new Engine::CLinearLayout);
  scene.setLightLayout(new Engine::CLinearLayout);
  scene.setModelBank(new Engine::CModelBank);
  auto* square = new CTestSquare;
  square->setName("square.");
  square->setMaterial(new Engine::CLuaMaterial(materialFile, "stone()"));
  scene.addInstance(square);
  if (addMore) addMore(scene);
  Util::CFileStream stream;
  stream.open(path, true);
  scene.serial(stream);
  Anim::CTrackSet tracks;
  if (addTracks) addTracks(tracks);
  tracks.serial(stream);
}

// A fullscreen mode a display offers.
inline Driver3D::CDisplayMode displayMode(int width, int height, int bits = 32) {
  Driver3D::CDisplayMode mode;
  mode.width = width;
  mode.height = height;
  mode.bitsPerPixel = bits;
  mode.fullscreen = true;
  return mode;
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
    path = std::filesystem::path(testing::TempDir()) /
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

// Records every virtual step; can stop the loop after a number of frames.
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
  using CSceneViewer::windowRecord;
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
  // Called on every pass of the loop, drawn or not.
  std::function<void(CTestViewer&)> onPass;
  int passes = 0;

 protected:
  void reloadLuaMaterials() override {
    ++reloads;
    CSceneViewer::reloadLuaMaterials();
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
