// Spot-light shadow maps through the whole lighting pass: a box between a spot and a lit wall,
// rendered by the scene traversal. Pixels in the box's shadow (worked out on the CPU) keep the
// frame the light is off in, the others get the light as if there were no shadows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <vector>

#include "driver3d/render_target_pool.h"
#include "engine/omni_light.h"
#include "lit_box_scene.h"
#include "scene_render_fixture.h"
#include "shadow_volume_fixture.h"

namespace {

using Engine::COmniLight;
using Util::CVector;

constexpr float WallDepth = 8.0f;
const CVector BoxCentre(0.0f, 0.0f, 5.5f);
// Close to the box and off the camera's axis: the shadow is large and mostly in view.
const CVector LightPosition(2.0f, 0.7f, 3.5f);

class ShadowMapPassTest : public EngineTest::SceneRenderFixture {
 protected:
  void SetUp() override {
    SceneRenderFixture::SetUp();
    wallMaterial = LitScene::litMaterial(CVector(0.8f, 0.6f, 0.4f), 0.25f);
    wallMesh = LitScene::makeWallMesh(wallMaterial.get(), 6.0f, 24);
    boxMesh = LitScene::makeBoxMesh(LitScene::litMaterial(CVector(1, 1, 1), 0.25f).get());
    LitScene::placeInstance(scene, *wallMesh, CVector(0, 0, WallDepth))->setReceivesShadows(true);
    LitScene::placeInstance(scene, *boxMesh, BoxCentre)->setCastsShadows(true);
    light = new COmniLight;
    light->setColor(Util::CRGBA(255, 255, 255, 255));
    light->setLocalMatrix(
        EngineTest::translation(LightPosition.x, LightPosition.y, LightPosition.z));
    light->setRadius(12.0f);
    light->setSpotMode(COmniLight::SpotOn);
    Engine::CFrustum::CParams spot;
    spot.set(-1, 1, 1, -1, 0.5f, 20);
    light->setSpotParams(spot);
    light->setShadowMapSize(64);
    scene.addInstance(light);
    scene.setDefaultShadowModes(1, 1);
    unlit = frameWith(COmniLight::ShadowNone, false);
    unshadowed = frameWith(COmniLight::ShadowNone, true);
  }
  void TearDown() override {
    scene.clear();
    wallMesh = nullptr;
    boxMesh = nullptr;
    wallMaterial = nullptr;
    SceneRenderFixture::TearDown();
  }

  std::vector<uint32_t> frameWith(int mode, bool lightOn = true) {
    light->setShadowMode(mode);
    light->setActive(lightOn);
    std::vector<uint32_t> pixels = renderFrame();
    light->setActive(true);
    return pixels;
  }

  // The wall point seen at pixel (px, py) from the camera at the origin.
  static CVector wallPointAt(int px, int py) {
    const float x = float(px) / Driver3DTest::FixtureWidth * 2.0f - 1.0f;
    const float y = 1.0f - float(py) / Driver3DTest::FixtureHeight * 2.0f;
    return CVector(x * WallDepth, y * WallDepth, WallDepth);
  }
  static bool inShadow(const CVector& p) {
    return ShadowTest::rayHitsBox(p, LightPosition, BoxCentre, CVector(0.5f, 0.5f, 0.5f));
  }
  // Pixels of the wall the box does not hide, whose shadow state is the same `margin` pixels
  // around: f(px, py, shadowed).
  template <class TCheck>
  static void forClearWallPixels(int margin, TCheck check) {
    for (int py = 0; py < Driver3DTest::FixtureHeight; ++py)
      for (int px = 0; px < Driver3DTest::FixtureWidth; ++px) {
        const CVector p = wallPointAt(px, py);
        if (std::fabs(p.x / WallDepth) < 0.1f && std::fabs(p.y / WallDepth) < 0.1f) continue;
        const bool shadow = inShadow(p);
        bool even = true;
        for (int d = -margin; d <= margin && even; ++d)
          even = inShadow(wallPointAt(px + d, py)) == shadow &&
                 inShadow(wallPointAt(px, py + d)) == shadow;
        if (even) check(px, py, shadow);
      }
  }
  static uint32_t at(const std::vector<uint32_t>& pixels, int px, int py) {
    return pixels.at(size_t(py) * Driver3DTest::FixtureWidth + size_t(px));
  }
  static bool near(uint32_t a, uint32_t b, int tolerance) {
    for (int shift : {0, 8, 16})
      if (std::abs(int((a >> shift) & 255) - int((b >> shift) & 255)) > tolerance) return false;
    return true;
  }

  Util::CSmartPtr<Engine::CMaterial> wallMaterial;
  Util::CSmartPtr<Engine::CMesh> wallMesh, boxMesh;
  COmniLight* light = nullptr;
  std::vector<uint32_t> unlit, unshadowed;
};

TEST_F(ShadowMapPassTest, OneSampleLeavesTheShadowDarkAndLightsTheRest) {
  const std::vector<uint32_t> pixels = frameWith(COmniLight::ShadowMap1);
  int shadowed = 0, lit = 0;
  forClearWallPixels(2, [&](int px, int py, bool shadow) {
    SCOPED_TRACE(testing::Message() << "pixel " << px << ", " << py << (shadow ? " shadow" : ""));
    EXPECT_TRUE(near(at(pixels, px, py), at(shadow ? unlit : unshadowed, px, py), 3));
    if (shadow && !near(at(unshadowed, px, py), at(unlit, px, py), 10)) ++shadowed;
    if (!shadow && !near(at(unshadowed, px, py), at(unlit, px, py), 10)) ++lit;
  });
  // Both kinds seen where the light makes a difference.
  EXPECT_GT(shadowed, 20);
  EXPECT_GT(lit, 20);
  EXPECT_FALSE(light->hasShadowMap());
}

TEST_F(ShadowMapPassTest, TwentyOneSamplesShadeTheEdgeInBetween) {
  // The filter spans five texels, about four pixels of the wall.
  const std::vector<uint32_t> pixels = frameWith(COmniLight::ShadowMap21);
  int between = 0, darker = 0;
  forClearWallPixels(0, [&](int px, int py, bool shadow) {
    const int value = EngineTest::red(at(pixels, px, py));
    const int dark = EngineTest::red(at(unlit, px, py));
    const int bright = EngineTest::red(at(unshadowed, px, py));
    if (bright - dark < 30) return;
    if (value > dark + 8 && value < bright - 8) ++between;
    if (shadow && value < bright - 20) ++darker;
    // Far from the shadow the light is whole.
    if (!inShadow(wallPointAt(px + 4, py)) && !inShadow(wallPointAt(px - 4, py)) &&
        !inShadow(wallPointAt(px, py + 4)) && !inShadow(wallPointAt(px, py - 4))) {
      EXPECT_NEAR(value, bright, 3) << px << ", " << py;
    }
  });
  EXPECT_GT(between, 5);
  EXPECT_GT(darker, 20);
}

// Every filter of the shadow map, on each lookup path: the packed-colour map read at pixel-shader
// models 1.4 and 2.0, and the depth texture the sampler compares. Well inside the shadow every
// tap is shadowed, well outside none is.
struct CFilterCase {
  int mode;
  int32_t pixelShaderModel;
  bool hardware;
};

std::ostream& operator<<(std::ostream& out, const CFilterCase& c) {
  return out << "mode " << c.mode << (c.pixelShaderModel ? " ps2" : " ps1.4")
             << (c.hardware ? " depth texture" : " packed colour");
}

class ShadowMapFilterTest : public ShadowMapPassTest,
                            public testing::WithParamInterface<CFilterCase> {
 protected:
  void SetUp() override {
    ShadowMapPassTest::SetUp();
    context.setHardwareShadowMaps(GetParam().hardware);
    // Finer than the other cases' map, so that the widest filter leaves a core of full shadow.
    light->setShadowMapSize(128);
  }
  int32_t pixelShaderModel() const override { return GetParam().pixelShaderModel; }
};

TEST_P(ShadowMapFilterTest, DarkInsideLitOutsideAndBetweenAlongTheEdge) {
  const CFilterCase c = GetParam();
  if (c.hardware && !driver->getCaps().depthTextures)
    GTEST_SKIP() << "the device has no depth textures";
  const std::vector<uint32_t> pixels = frameWith(c.mode);
  // The widest filter reaches two texels, a little over two pixels of the wall, from its centre.
  int inside = 0, outside = 0, between = 0;
  forClearWallPixels(3, [&](int px, int py, bool shadow) {
    if (near(at(unshadowed, px, py), at(unlit, px, py), 10)) return;
    SCOPED_TRACE(testing::Message() << "pixel " << px << ", " << py << (shadow ? " shadow" : ""));
    EXPECT_TRUE(near(at(pixels, px, py), at(shadow ? unlit : unshadowed, px, py), 3))
        << std::hex << at(pixels, px, py) << " unlit " << at(unlit, px, py) << " lit "
        << at(unshadowed, px, py);
    ++(shadow ? inside : outside);
  });
  forClearWallPixels(0, [&](int px, int py, bool) {
    const int value = EngineTest::red(at(pixels, px, py));
    const int dark = EngineTest::red(at(unlit, px, py));
    const int bright = EngineTest::red(at(unshadowed, px, py));
    if (bright - dark >= 30 && value > dark + 8 && value < bright - 8) ++between;
  });
  EXPECT_GT(inside, 20);
  EXPECT_GT(outside, 20);
  // One tap is hard-edged in the packed map (pixel shaders 1.4 take no more than one); the depth
  // texture filters even that one.
  const bool oneTap = c.mode == COmniLight::ShadowMap1 ||
                      c.pixelShaderModel == Engine::CSceneRenderContext::PixelShader14;
  if (oneTap && !c.hardware) {
    EXPECT_EQ(between, 0);
  } else if (!oneTap) {
    EXPECT_GT(between, 5);
  }
}

std::vector<CFilterCase> filterCases() {
  std::vector<CFilterCase> cases;
  for (int mode = COmniLight::ShadowMap1; mode <= COmniLight::ShadowMap21; ++mode) {
    cases.push_back({mode, Engine::CSceneRenderContext::PixelShader20, true});
    cases.push_back({mode, Engine::CSceneRenderContext::PixelShader20, false});
    cases.push_back({mode, Engine::CSceneRenderContext::PixelShader14, false});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryFilter, ShadowMapFilterTest, testing::ValuesIn(filterCases()));

TEST_F(ShadowMapPassTest, AFailedLeaseLightsTheWallUnshadowed) {
  Driver3D::CRenderTargetPool& pool = context.getRenderTargetPool();
  std::vector<Driver3D::CTexture*> taken;
  for (uint32_t i = 0; i < Driver3D::CRenderTargetPool::MaxEntriesPerList; ++i)
    taken.push_back(pool.allocPow2RT2D(Driver3D::CTexture::ColorBuffer, 64));
  const std::vector<uint32_t> pixels = frameWith(COmniLight::ShadowMap1);
  for (Driver3D::CTexture* target : taken) pool.freeRT(target);
  int differing = 0;
  for (size_t i = 0; i < pixels.size(); ++i)
    if (!near(pixels[i], unshadowed[i], 2)) ++differing;
  EXPECT_EQ(differing, 0);
}

}  // namespace
