#pragma once
// A headless driver with the demo's occlusion passes, fed by a test scene that a pixel shader
// ray-casts per pixel: a floor, a wall standing on it (left half), a red box on the floor
// (right half) and, behind it all, a far white wall. The camera looks down on it at 20 degrees;
// every prepass draws the same analytic scene, so the images agree to the texel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "demo/occlusion_passes.h"
#include "demo/occlusion_settings.h"
#include "demo/occlusion_shaders.h"
#include "driver3d/driver.h"
#include "driver3d/render_target_pool.h"
#include "driver3d/shader.h"
#include "driver3d/state_block.h"
#include "driver3d/util3d.h"
#include "engine/frustum.h"
#include "util/bitmap.h"
#include "util/random.h"
#include "util/rgba.h"
#include "util/vector.h"

namespace DemoTest {

// The scene in world space: y up, the camera at (0, 100, 0) looking along +z, pitched down.
inline const char* const TestScenePixelShader = R"(
float fruFar;

static const float Pitch = 0.34906585;
static const float3 Camera = float3(0, 100, 0);

struct Hit
{
  float t;
  float3 normal;
  float3 tangent;
  float3 colour;
};

float3 toWorld(float3 v)
{
  return float3(v.x, cos(Pitch) * v.y - sin(Pitch) * v.z, sin(Pitch) * v.y + cos(Pitch) * v.z);
}

float3 toView(float3 w)
{
  return float3(w.x, cos(Pitch) * w.y + sin(Pitch) * w.z, -sin(Pitch) * w.y + cos(Pitch) * w.z);
}

void consider(inout Hit hit, float t, bool inside, float3 normal, float3 tangent, float3 colour)
{
  if (inside && t > 0 && t < hit.t)
  {
    hit.t = t;
    hit.normal = normal;
    hit.tangent = tangent;
    hit.colour = colour;
  }
}

bool within(float value, float low, float high) { return value >= low && value <= high; }

Hit castRay(float3 ray)
{
  float3 d = toWorld(ray);
  Hit hit;
  hit.t = 1e9;
  hit.normal = float3(0, 0, -1);
  hit.tangent = float3(1, 0, 0);
  hit.colour = float3(1, 1, 1);
  float t;
  float3 p;
  // The floor, up to z = 800.
  t = -Camera.y / d.y;
  p = Camera + d * t;
  consider(hit, t, d.y < 0 && p.z < 800, float3(0, 1, 0), float3(1, 0, 0), float3(0.9, 0.9, 0.9));
  // The wall at z = 400, left of x = 0, 200 high.
  t = (400 - Camera.z) / d.z;
  p = Camera + d * t;
  consider(hit, t, p.x < 0 && within(p.y, 0, 200), float3(0, 0, -1), float3(1, 0, 0),
           float3(0.8235294, 0.8235294, 0.8235294));
  // The far wall at z = 900.
  t = (900 - Camera.z) / d.z;
  consider(hit, t, true, float3(0, 0, -1), float3(1, 0, 0), float3(1, 1, 1));
  // The box: x 40..90, y 0..75, z 250..300; the camera sees its left, front and top faces.
  float3 red = float3(1, 0, 0);
  t = (40 - Camera.x) / d.x;
  p = Camera + d * t;
  consider(hit, t, d.x > 0 && within(p.y, 0, 75) && within(p.z, 250, 300), float3(-1, 0, 0),
           float3(0, 0, 1), red);
  t = (250 - Camera.z) / d.z;
  p = Camera + d * t;
  consider(hit, t, within(p.x, 40, 90) && within(p.y, 0, 75), float3(0, 0, -1), float3(1, 0, 0),
           red);
  t = (75 - Camera.y) / d.y;
  p = Camera + d * t;
  consider(hit, t, d.y < 0 && within(p.x, 40, 90) && within(p.z, 250, 300), float3(0, 1, 0),
           float3(1, 0, 0), red);
  return hit;
}

float4 main(float2 uv : TEXCOORD0, float3 ray : TEXCOORD1) : COLOR0
{
  Hit hit = castRay(ray);
#if OUTPUT == 0
  return float4(hit.colour, 1);
#elif OUTPUT == 1
  return float4(toView(hit.normal) * 0.5 + 0.5, 1);
#elif OUTPUT == 2
  return float4(hit.t / fruFar, 0, 0, 1);
#elif OUTPUT == 3
  return float4(toView(hit.tangent) * 0.5 + 0.5, 1);
#else
  return float4(0.5, 0.5, 1, 1);
#endif
}
)";

constexpr float CameraPitch = 0.34906585f;
constexpr float CameraHeight = 100.0f;

// What the test scene's pixel shader writes.
enum ESceneOutput { SceneColour, SceneNormals, SceneDepth, SceneTangents, SceneLocalNormals };

struct CPixel {
  int x, y;
};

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
    sceneVertexShader.setLanguage(Driver3D::ShaderHLSL);
    sceneVertexShader.setProfile("vs_3_0");
    sceneVertexShader.setIsFile(true);
    sceneVertexShader.setSource("qarvel.vs");
    for (int output = SceneColour; output <= SceneLocalNormals; ++output) {
      Util::CSmartPtr<Driver3D::CPixelShader> shader =
          new Driver3D::CPixelShader(TestScenePixelShader);
      shader->setLanguage(Driver3D::ShaderHLSL);
      shader->setProfile("ps_3_0");
      shader->setMacros({{"OUTPUT", std::to_string(output)}});
      sceneBlocks[output].setPixelShader(shader.get());
      sceneBlocks[output].setZTest(false);
      sceneBlocks[output].setZWrite(false);
      sceneBlocks[output].setCullMode(Driver3D::CullNone);
    }
  }

  void TearDown() override {
    passes.reset();
    shaders.reset();
    for (Driver3D::CStateBlock& block : sceneBlocks) block = Driver3D::CStateBlock();
    sceneVertexShader.releaseDrvInfo();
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
  void drawScene(ESceneOutput output) {
    if (!sceneVertexShader.hasDrvInfo()) driver->createVertexShaderDrvInfo(sceneVertexShader);
    Driver3D::CPixelShader& pixelShader = *sceneBlocks[output].pixelShader;
    if (!pixelShader.hasDrvInfo()) driver->createPixelShaderDrvInfo(pixelShader);
    const float width = static_cast<float>(driver->getBackBufferWidth());
    const float height = static_cast<float>(driver->getBackBufferHeight());
    sceneVertexShader.setConstant(*driver, "RenderTargetWidth", width);
    sceneVertexShader.setConstant(*driver, "RenderTargetHeight", height);
    Demo::setViewRayConstants(*driver, sceneVertexShader, frustum);
    pixelShader.setConstant(*driver, "fruFar", frustum.farDist);
    driver->setupStateBlock(sceneBlocks[output]);
    driver->setVertexShader(&sceneVertexShader);
    Demo::drawFullScreenRect(*driver);
  }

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

  std::vector<Util::CRGBA> readBackBuffer() {
    Util::CBitmap bitmap;
    std::vector<Util::CRGBA> pixels;
    if (!driver->grabBackBuffer(bitmap)) {
      ADD_FAILURE() << "the back buffer cannot be read";
      return pixels;
    }
    const uint32_t width = bitmap.getWidth(), height = bitmap.getHeight();
    const auto* texels = reinterpret_cast<const Util::CRGBA*>(bitmap.getPixels());
    // The grab is bottom-up.
    for (uint32_t y = 0; y < height; ++y)
      pixels.insert(pixels.end(), texels + (height - 1 - y) * width, texels + (height - y) * width);
    return pixels;
  }

  static Util::CRGBA at(const std::vector<Util::CRGBA>& pixels, CPixel pixel) {
    return pixels.at(static_cast<size_t>(pixel.y) * Width + static_cast<size_t>(pixel.x));
  }

  // The pixel that shows a world point of the test scene.
  CPixel pixelOf(const Util::CVector& world) const {
    const float c = std::cos(CameraPitch), s = std::sin(CameraPitch);
    const float wy = world.y - CameraHeight, wz = world.z;
    const float vx = world.x, vy = c * wy + s * wz, vz = -s * wy + c * wz;
    const float u = (vx / vz * frustum.nearDist - frustum.left) / (frustum.right - frustum.left);
    const float v = (vy / vz * frustum.nearDist - frustum.top) / (frustum.bottom - frustum.top);
    return {static_cast<int>(std::lround(u * Width)), static_cast<int>(std::lround(v * Height))};
  }

  std::filesystem::path previousDirectory;
  std::unique_ptr<Driver3D::IDriver> driver;
  Driver3D::CRenderTargetPool pool;
  std::unique_ptr<Demo::COcclusionShaders> shaders;
  std::unique_ptr<Demo::COcclusionPasses> passes;
  Engine::CFrustum::CParams frustum;
  Driver3D::CVertexShader sceneVertexShader;
  Driver3D::CStateBlock sceneBlocks[SceneLocalNormals + 1];
  std::vector<EPrepass> prepassesDrawn;
};

}  // namespace DemoTest
