#pragma once
// A test scene that a pixel shader ray-casts per pixel: a floor, a wall standing on it (left
// half), a red box on the floor (right half) and, behind it all, a far white wall. The camera
// looks down on it at 20 degrees; each output (colour, normals, depth...) draws the same
// analytic scene, so the images agree to the texel whatever frustum the view rays come from.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "demo/occlusion_passes.h"
#include "driver3d/driver.h"
#include "driver3d/shader.h"
#include "driver3d/state_block.h"
#include "engine/frustum.h"
#include "util/base/smart_ptr.h"
#include "util/image/bitmap.h"
#include "util/math/rgba.h"
#include "util/math/vector.h"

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
#elif OUTPUT == 5
  return float4(float3(0.6, 0, 0.8) * 0.5 + 0.5, 1);
#else
  return float4(0.5, 0.5, 1, 1);
#endif
}
)";

constexpr float CameraPitch = 0.34906585f;
constexpr float CameraHeight = 100.0f;

// What the test scene's pixel shader writes.
enum ESceneOutput {
  SceneColour,
  SceneNormals,
  SceneDepth,
  SceneTangents,
  SceneLocalNormals,  // flat: (0, 0, 1) in every part's own frame
  SceneTiltedLocalNormals,
};

struct CPixel {
  int x, y;
};

// The pixel of a width x height image that shows a world point of the test scene.
inline CPixel testScenePixelOf(const Util::CVector& world, const Engine::CFrustum::CParams& frustum,
                               int width, int height) {
  const float c = std::cos(CameraPitch), s = std::sin(CameraPitch);
  const float wy = world.y - CameraHeight, wz = world.z;
  const float vx = world.x, vy = c * wy + s * wz, vz = -s * wy + c * wz;
  const float u = (vx / vz * frustum.nearDist - frustum.left) / (frustum.right - frustum.left);
  const float v = (vy / vz * frustum.nearDist - frustum.top) / (frustum.bottom - frustum.top);
  return {static_cast<int>(std::lround(u * static_cast<float>(width))),
          static_cast<int>(std::lround(v * static_cast<float>(height)))};
}

// The back buffer's pixels from the top row down.
inline std::vector<Util::CRGBA> readBackBufferTopDown(Driver3D::IDriver& driver) {
  Util::CBitmap bitmap;
  std::vector<Util::CRGBA> pixels;
  if (!driver.grabBackBuffer(bitmap)) {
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

// An edge-detection program that declares a constant ("EdgeBoost") its pass never sets.
inline Util::CSmartPtr<Driver3D::CPixelShader> makeGreedyEdgeShader() {
  Util::CSmartPtr<Driver3D::CPixelShader> shader = new Driver3D::CPixelShader(R"(
float2 DeltaUV;
float EdgeBoost;
sampler2D NormalSampler;
sampler2D DepthSampler;
float4 main(float2 uv : TEXCOORD0) : COLOR0
{
  return tex2D(NormalSampler, uv + DeltaUV) * tex2D(DepthSampler, uv).r * EdgeBoost;
})");
  shader->setLanguage(Driver3D::ShaderHLSL);
  shader->setProfile("ps_3_0");
  return shader;
}

// Draws one output of the test scene over the whole bound target, with view rays from the
// frustum's bounds.
class CTestScene {
 public:
  CTestScene() {
    vertexShader.setLanguage(Driver3D::ShaderHLSL);
    vertexShader.setProfile("vs_3_0");
    vertexShader.setIsFile(true);
    vertexShader.setSource("qarvel.vs");
    for (int output = SceneColour; output <= SceneTiltedLocalNormals; ++output) {
      Util::CSmartPtr<Driver3D::CPixelShader> shader =
          new Driver3D::CPixelShader(TestScenePixelShader);
      shader->setLanguage(Driver3D::ShaderHLSL);
      shader->setProfile("ps_3_0");
      shader->setMacros({{"OUTPUT", std::to_string(output)}});
      blocks[output].setPixelShader(shader.get());
      blocks[output].setZTest(false);
      blocks[output].setZWrite(false);
      blocks[output].setCullMode(Driver3D::CullNone);
    }
  }

  // Before the driver goes.
  void release() {
    for (Driver3D::CStateBlock& block : blocks) block = Driver3D::CStateBlock();
    vertexShader.releaseDrvInfo();
  }

  void draw(Driver3D::IDriver& driver, const Engine::CFrustum::CParams& frustum,
            ESceneOutput output) {
    if (!vertexShader.hasDrvInfo()) driver.createVertexShaderDrvInfo(vertexShader);
    Driver3D::CPixelShader& pixelShader = *blocks[output].pixelShader;
    if (!pixelShader.hasDrvInfo()) driver.createPixelShaderDrvInfo(pixelShader);
    const float width = static_cast<float>(driver.getBackBufferWidth());
    const float height = static_cast<float>(driver.getBackBufferHeight());
    vertexShader.setConstant(driver, "RenderTargetWidth", width);
    vertexShader.setConstant(driver, "RenderTargetHeight", height);
    Demo::setViewRayConstants(driver, vertexShader, frustum);
    pixelShader.setConstant(driver, "fruFar", frustum.farDist);
    driver.setupStateBlock(blocks[output]);
    driver.setVertexShader(&vertexShader);
    Demo::drawFullScreenRect(driver);
  }

 private:
  Driver3D::CVertexShader vertexShader;
  Driver3D::CStateBlock blocks[SceneTiltedLocalNormals + 1];
};

}  // namespace DemoTest
