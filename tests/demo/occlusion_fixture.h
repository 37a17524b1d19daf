#pragma once
// A headless driver with the demo's occlusion passes, fed by the ray-cast test scene.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "demo/occlusion_passes.h"
#include "demo/occlusion_settings.h"
#include "demo/occlusion_shaders.h"
#include "driver3d/driver.h"
#include "driver3d/render_target_pool.h"
#include "engine/frustum.h"
#include "test_scene.h"
#include "util/base/random.h"
#include "util/image/bitmap.h"
#include "util/math/rgba.h"
#include "util/math/vector.h"

namespace DemoTest {

// Default panel values, with an occlusion distance that suits the test scene's size (100 units).
inline Demo::COcclusionSettings testSettings(int viewMode, bool normalMapped, bool bleeding,
                                             bool zDelta = true) {
  Demo::COcclusionControls controls;
  controls.occlusionDistance = 2500;
  controls.viewMode = viewMode;
  controls.normalMapped = normalMapped;
  controls.diffuseBleeding = bleeding;
  controls.depthMode = zDelta ? 0 : 1;
  return Demo::COcclusionSettings::fromControls(controls);
}

class OcclusionFixture : public ::testing::Test, public Demo::IOcclusionPrepasses {
 protected:
  static constexpr int Width = 256;
  static constexpr int Height = 192;

  void SetUp() override {
    // The driver reads the demo's shader files from the current directory.
    previousDirectory = std::filesystem::current_path();
    std::filesystem::current_path(QARVEL_DEMO_DATA);
    driver.reset(Driver3D::createDriver());
    Driver3D::CDisplayMode mode;
    mode.width = Width;
    mode.height = Height;
    driver->create(mode, "occlusion test", false, 0);
    pool.setDriver(driver.get());
    pool.setScreenSize(Width, Height);
    // The noise texture draws from the process-wide generator when it is first uploaded: every
    // test starts it at the same place, so that every test sees the same sample directions.
    Util::seedRand15(1);
    shaders = std::make_unique<Demo::COcclusionShaders>();
    shaders->setup();
    passes = std::make_unique<Demo::COcclusionPasses>(*driver, pool, *shaders);
    frustum.set(-0.5f, 0.5f, 0.375f, -0.375f, 1.0f, 1000.0f);
  }

  void TearDown() override {
    passes.reset();
    shaders.reset();
    testScene.release();
    pool.clear();
    if (driver) driver->release();
    driver.reset();
    std::filesystem::current_path(previousDirectory);
  }

  void drawPrepass(EPrepass prepass) override {
    static const ESceneOutput outputs[] = {SceneNormals, SceneDepth, SceneTangents,
                                           SceneLocalNormals};
    prepassesDrawn.push_back(prepass);
    drawScene(outputs[prepass]);
  }

  // The test scene's output over the whole current target.
  void drawScene(ESceneOutput output) { testScene.draw(*driver, frustum, output); }

  // The base frame: the scene's colours in the back buffer, unless the settings skip the scene.
  void drawBaseFrame(const Demo::COcclusionSettings& settings) {
    driver->setRenderTarget(nullptr, nullptr, 0);
    driver->beginScene();
    driver->clear(Driver3D::IDriver::ClearColour | Driver3D::IDriver::ClearDepth |
                      Driver3D::IDriver::ClearStencil,
                  Util::CRGBA(0, 0, 0, 255), 1.0f, 0);
    if (!settings.skipsScene()) drawScene(SceneColour);
    driver->endScene();
  }

  // One whole frame; the back buffer's pixels from the top row down.
  std::vector<Util::CRGBA> drawFrame(const Demo::COcclusionSettings& settings,
                                     bool* completed = nullptr) {
    prepassesDrawn.clear();
    drawBaseFrame(settings);
    const bool done = passes->render(settings, frustum, settings.skipsScene(), *this);
    if (completed) *completed = done;
    return readBackBuffer();
  }

  std::vector<Util::CRGBA> readBackBuffer() { return readBackBufferTopDown(*driver); }

  static Util::CRGBA at(const std::vector<Util::CRGBA>& pixels, CPixel pixel) {
    return pixels.at(static_cast<size_t>(pixel.y) * Width + static_cast<size_t>(pixel.x));
  }

  // The pixel that shows a world point of the test scene.
  CPixel pixelOf(const Util::CVector& world) const {
    return testScenePixelOf(world, frustum, Width, Height);
  }

  std::filesystem::path previousDirectory;
  std::unique_ptr<Driver3D::IDriver> driver;
  Driver3D::CRenderTargetPool pool;
  std::unique_ptr<Demo::COcclusionShaders> shaders;
  std::unique_ptr<Demo::COcclusionPasses> passes;
  Engine::CFrustum::CParams frustum;
  CTestScene testScene;
  std::vector<EPrepass> prepassesDrawn;
};

}  // namespace DemoTest
