// The volumetric spot: its cone geometry and near-plane clip, and the march drawn against a
// black frame: brighter inside the cone, dark behind a caster, stencil-stepped passes that stop
// at the first empty query, and the cases in which it draws nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include "driver3d/texture_proc.h"
#include "engine/light_info.h"
#include "engine/omni_light.h"
#include "scene_render_fixture.h"

namespace {

using Engine::COmniLight;
using EngineTest::blue;
using EngineTest::green;
using EngineTest::red;
using EngineTest::translation;

constexpr float SpotFar = 10.0f;

Engine::CFrustum::CParams spotParams(float halfWidth, float farDist) {
  Engine::CFrustum::CParams params;
  params.set(-halfWidth, halfWidth, halfWidth, -halfWidth, 1.0f, farDist);
  return params;
}

// A plane that keeps everything in front of z = -100.
const Util::CPlane KeepAll(Util::CVector(0, 0, 1), 100.0f);

Util::CPlane keepBeyondZ(float z) { return Util::CPlane(Util::CVector(0, 0, 1), -z); }

// Every triangle faces away from a point inside the cone.
void expectWoundOutwards(const std::vector<Util::CVector>& triangles, const Util::CVector& inside) {
  for (size_t i = 0; i + 2 < triangles.size(); i += 3) {
    const Util::CVector normal =
        Util::crossProduct(triangles[i + 1] - triangles[i], triangles[i + 2] - triangles[i]);
    if (normal.norm() < 1e-6f) continue;
    const Util::CVector centroid =
        (triangles[i] + triangles[i + 1] + triangles[i + 2]) * (1 / 3.0f);
    EXPECT_GT(Util::dotProduct(normal, centroid - inside), 0.0f) << "triangle " << i / 3;
  }
}

float maxDepth(const std::vector<Util::CVector>& points) {
  float z = -1e9f;
  for (const Util::CVector& p : points) z = std::max(z, p.z);
  return z;
}

struct SpotLight {
  SpotLight() {
    light.setSpotMode(COmniLight::SpotOn);
    light.setSpotParams(spotParams(1.0f, SpotFar));
  }
  COmniLight light;
};

TEST(VolumeGeometryTest, PyramidAndEllipticConesAreClosedAndWoundOutwards) {
  struct Case {
    int32_t subdivisions;
    bool sliced;
    uint32_t triangles;
  };
  // The pyramid's four sides and two cap triangles; an elliptical cone's sides and cap fan; a
  // sliced cap in eight bands, the innermost a single triangle.
  for (const Case& c : {Case{4, false, 6}, Case{4, true, 6}, Case{16, false, 32},
                        Case{16, true, 16 * (1 + 1 + 2 * 7)}}) {
    SCOPED_TRACE(c.subdivisions * 10 + c.sliced);
    SpotLight spot;
    spot.light.volumeSubdivisions = c.subdivisions;
    EXPECT_EQ(spot.light.buildVolumeGeometry(KeepAll, c.sliced, 8), c.triangles);
    EXPECT_EQ(spot.light.volumeInnerVertices.size(), size_t(c.triangles) * 3);
    expectWoundOutwards(spot.light.volumeInnerVertices, Util::CVector(0, 0, SpotFar / 2));
    // A sliced cone reaches as far as a plain one: the spot's far distance.
    EXPECT_FLOAT_EQ(maxDepth(spot.light.volumeInnerVertices), SpotFar);
    for (const Util::CVector& p : spot.light.volumeInnerVertices) {
      EXPECT_LE(std::fabs(p.x), p.z * 1.0001f + 1e-5f);
      EXPECT_LE(std::fabs(p.y), p.z * 1.0001f + 1e-5f);
    }
  }
}

TEST(VolumeGeometryTest, TheNearPlaneCutsTheConeAndCanTakeAllOfIt) {
  SpotLight spot;
  spot.light.volumeSubdivisions = 12;
  const uint32_t whole = spot.light.buildVolumeGeometry(KeepAll, false, 1);
  const uint32_t cut = spot.light.buildVolumeGeometry(keepBeyondZ(4.0f), false, 1);
  EXPECT_EQ(spot.light.volumeOuterVertices.size(), size_t(whole) * 3);
  EXPECT_GT(cut, 0u);
  for (const Util::CVector& p : spot.light.volumeInnerVertices) EXPECT_GE(p.z, 4.0f - 1e-4f);
  EXPECT_EQ(spot.light.buildVolumeGeometry(keepBeyondZ(SpotFar + 1.0f), false, 1), 0u);
  EXPECT_TRUE(spot.light.volumeInnerVertices.empty());
  // Fewer than three sides make no cone.
  spot.light.volumeSubdivisions = 2;
  EXPECT_EQ(spot.light.buildVolumeGeometry(KeepAll, false, 1), 0u);
}

TEST(VolumeGeometryTest, TheCameraNearPlaneIsPushedInAndCarriedIntoTheLightsSpace) {
  Engine::CSceneRenderContext context;
  Engine::CFrustum camera;
  camera.setParams(-1, 1, 1, -1, 1, 100);
  camera.setMatrix(translation(0, 0, -2));
  context.setFrustum(&camera);
  SpotLight spot;
  // The light looks back at the camera from z = 5: its +z is the world's -z.
  Util::CMatrix34 placement = Util::CMatrix34::Identity;
  placement.setRot(Util::CVector(-1, 0, 0), Util::CVector(0, 1, 0), Util::CVector(0, 0, -1));
  placement.setTrans(0, 0, 5);
  spot.light.setLocalMatrix(placement);
  spot.light.updateWorldMatrix();
  const Util::CPlane plane = spot.light.computeVolumeNearPlane(context);
  // World z = -2 + 1 + 0.01 is light z = 5.99; what the camera sees lies towards the light.
  EXPECT_NEAR(plane.distance(Util::CVector(0.3f, -0.2f, 5.99f)), 0.0f, 1e-4f);
  EXPECT_GT(plane.distance(Util::CVector(0, 0, 1)), 0.0f);
  EXPECT_LT(plane.distance(Util::CVector(0, 0, 7)), 0.0f);
}

// A texel function of one colour.
class CFlatTexFn : public Driver3D::I2DTexFn {
 public:
  explicit CFlatTexFn(Util::CRGBA texel) : colour(texel) {}
  Util::CRGBA getTexel(float, float) override { return colour; }

 private:
  Util::CRGBA colour;
};

class VolumetricTest : public EngineTest::SceneRenderFixture {
 protected:
  int32_t pixelShaderModel() const override { return Engine::CSceneRenderContext::PixelShader30; }

  void SetUp() override {
    previousDirectory = std::filesystem::current_path();
    std::filesystem::current_path(QARVEL_ENGINE_DATA);
    SceneRenderFixture::SetUp();
    coordinates = driver->createRenderableTexture2D(
        Driver3D::CTexture::ColorBufferFP16, Driver3DTest::FixtureWidth,
        Driver3DTest::FixtureHeight, "view_space_coord_tex", false);
    context.viewSpaceCoordTex = coordinates;
    context.getShadingContext().BackBufferWidth = Driver3DTest::FixtureWidth;
    context.getShadingContext().BackBufferHeight = Driver3DTest::FixtureHeight;
  }
  void TearDown() override {
    context.viewSpaceCoordTex = nullptr;
    coordinates = nullptr;
    SceneRenderFixture::TearDown();
    std::filesystem::current_path(previousDirectory);
  }

  // A spot 5 above the camera's axis, 10 ahead, shining straight down: on screen a cone from
  // (0, 0.5) widening downwards to a base 10 wide, 5 below the camera.
  COmniLight* addSpot(int32_t flags, float colourScale = 0.03f) {
    auto* light = new COmniLight;
    light->setName("volume");
    light->setSpotMode(COmniLight::SpotOn);
    light->setSpotParams(spotParams(0.5f, SpotFar));
    light->setRadius(20.0f);
    light->setShadowMapSize(64);
    light->setShadowCullFlip(false);
    light->setVolumetric(true);
    light->setVolumeColorScale(colourScale);
    light->volumeFlags = flags;
    Util::CMatrix34 placement = Util::CMatrix34::Identity;
    placement.setRot(Util::CVector(1, 0, 0), Util::CVector(0, 0, 1), Util::CVector(0, -1, 0));
    placement.setTrans(0, 5, 10);
    light->setLocalMatrix(placement);
    scene.addInstance(light);
    scene.updateWorldMatrices();
    return light;
  }

  // A caster square lying flat at height y, seen from above as facing up.
  EngineTest::CQuadInstance* addFlatCaster(float y, float half) {
    EngineTest::CQuadInstance* quad = addQuad(EngineTest::unlitDesc(1, 1, 1), 0, y, 10, half);
    Util::CMatrix34 placement = Util::CMatrix34::Identity;
    placement.setRot(Util::CVector(1, 0, 0), Util::CVector(0, 0, 1), Util::CVector(0, -1, 0));
    placement.setTrans(0, y, 10);
    quad->setLocalMatrix(placement);
    quad->setCastsShadows(true);
    scene.updateWorldMatrices();
    quad->updateLightRelations(context);
    return quad;
  }

  std::vector<uint32_t> renderVolume(COmniLight& light) {
    clearBackBuffer(Util::CRGBA(0, 0, 0, 0));
    driver->beginScene();
    driver->setViewMatrix(frustum.getViewMatrix());
    context.applyCamera();
    driver->setViewport(Driver3D::CViewport());
    light.renderVolume(context);
    driver->endScene();
    return readBackBuffer();
  }

  // The light holds its shadow map, as the lighting pass leaves it for the volume.
  void holdShadowMap(COmniLight& light) {
    driver->beginScene();
    ASSERT_TRUE(light.renderShadowMap(context, {}, true));
    driver->endScene();
  }

  // The volume draws nothing and gives the map back.
  void expectNothingDrawn(COmniLight& light, const std::vector<uint32_t>& pixels) {
    EXPECT_EQ(light.getVolumePassCount(), 0u);
    EXPECT_FALSE(light.hasShadowMap());
    EXPECT_TRUE(
        std::all_of(pixels.begin(), pixels.end(), [](uint32_t p) { return (p & 0xFFFFFF) == 0; }));
  }

  // The sum of the three channels, for comparing brightness.
  static int brightness(uint32_t pixel) { return red(pixel) + green(pixel) + blue(pixel); }

  std::filesystem::path previousDirectory;
  Util::CSmartPtr<Driver3D::CTexture> coordinates;
};

TEST_F(VolumetricTest, TheMarchProgramsCompileForEveryMacroSet) {
  // Every attenuation value, with and without stencil steps, each with another step count and
  // with the shadow map and gobo together or apart; then the coordinate pass.
  std::vector<uint32_t> variants;
  for (uint32_t mode = 0; mode < 8; ++mode)
    for (uint32_t steps : {0u, 8u}) variants.push_back(mode | steps | (mode % 4) << 5 | 0x180);
  for (uint32_t extra : {0x00u, 0x80u, 0x100u, 0x10u}) variants.push_back(0x08 | 0x20 | extra);
  for (uint32_t variant : variants) {
    SCOPED_TRACE(variant);
    Driver3D::CVertexShader& vertexShader = context.getVolumetricShader(variant);
    Driver3D::CPixelShader& pixelShader = *context.getVolumetricBlock(variant).pixelShader;
    driver->createVertexShaderDrvInfo(vertexShader);
    driver->createPixelShaderDrvInfo(pixelShader);
    ASSERT_NE(vertexShader.getConstantTable(), nullptr);
    ASSERT_NE(pixelShader.getConstantTable(), nullptr);
    EXPECT_GE(pixelShader.findSampler("ViewCoordTex"), 0);
    EXPECT_EQ(pixelShader.findSampler("ShadowMap") >= 0, (variant & 0x80) != 0);
    EXPECT_EQ(pixelShader.findSampler("Gobo") >= 0, (variant & 0x100) != 0);
  }
  driver->createVertexShaderDrvInfo(context.getBackFaceShader());
  driver->createPixelShaderDrvInfo(*context.getBackFaceBlock().pixelShader);
  EXPECT_NE(context.getBackFaceBlock().pixelShader->getConstantTable(), nullptr);
}

TEST_F(VolumetricTest, TheConeIsBrighterInsideThanOutsideAgainstBlack) {
  ASSERT_TRUE(context.canUsePixelShader30());
  COmniLight* light = addSpot(0x60);
  const std::vector<uint32_t> pixels = renderVolume(*light);
  EXPECT_EQ(light->getVolumePassCount(), 1u);
  const int inside = brightness(pixelAt(pixels, 0.0f, -0.2f));
  EXPECT_GT(inside, 3 * 20);
  // Wider and so longer rays near the base.
  EXPECT_GT(inside, brightness(pixelAt(pixels, 0.0f, 0.35f)));
  for (float x : {-0.8f, 0.8f}) EXPECT_EQ(brightness(pixelAt(pixels, x, -0.2f)), 0) << x;
  EXPECT_EQ(brightness(pixelAt(pixels, 0.0f, 0.8f)), 0);
  // White light: the three channels alike.
  EXPECT_EQ(red(pixelAt(pixels, 0.0f, -0.2f)), blue(pixelAt(pixels, 0.0f, -0.2f)));
}

TEST_F(VolumetricTest, EveryAttenuationModeLightsTheConeAndTheModesFadeItWithDistance) {
  // Modes 2 and up cut the elliptical cone's cap into rings; 5 to 7 attenuate nothing.
  struct Case {
    int32_t mode;
    float scale;
    bool fades;
  };
  float plainRatio = 0.0f;
  for (const Case& c :
       {Case{0, 0.03f, false}, Case{1, 0.06f, true}, Case{2, 0.06f, true}, Case{3, 2.0f, true},
        Case{4, 2.0f, true}, Case{5, 0.03f, false}, Case{7, 0.03f, false}}) {
    SCOPED_TRACE(c.mode);
    COmniLight* light = addSpot(c.mode | 0x60, c.scale);
    light->volumeSubdivisions = 16;
    const std::vector<uint32_t> pixels = renderVolume(*light);
    light->setVolumetric(false);
    const int low = brightness(pixelAt(pixels, 0.0f, -0.2f));
    const int high = brightness(pixelAt(pixels, 0.0f, 0.3f));
    EXPECT_GT(high, 3 * 2);
    EXPECT_EQ(brightness(pixelAt(pixels, 0.8f, -0.2f)), 0);
    // Rays near the base are longer, but lie farther from the light.
    const float ratio = float(low) / float(high);
    if (c.mode == 0) plainRatio = ratio;
    if (c.fades) {
      EXPECT_LT(ratio, plainRatio * 0.8f);
    } else {
      EXPECT_NEAR(ratio, plainRatio, plainRatio * 0.1f);
    }
  }
}

TEST_F(VolumetricTest, ACasterInTheConeLeavesADarkerStreakBehindIt) {
  COmniLight* light = addSpot(0x80 | 0x60);
  const std::vector<uint32_t> clear = renderVolume(*light);
  addFlatCaster(3.0f, 0.6f);
  const std::vector<uint32_t> shaded = renderVolume(*light);
  // Straight below the caster six tenths of the view ray lie in its shadow; a ray through the
  // cone beside the shadow's column keeps all its light.
  const int before = brightness(pixelAt(clear, 0.0f, -0.2f));
  EXPECT_GT(before, 3 * 20);
  EXPECT_LT(brightness(pixelAt(shaded, 0.0f, -0.2f)), before * 6 / 10);
  const int beside = brightness(pixelAt(clear, 0.3f, -0.2f));
  EXPECT_GT(beside, 3 * 10);
  EXPECT_NEAR(brightness(pixelAt(shaded, 0.3f, -0.2f)), beside, beside / 10);
  // Half a unit above the caster the air is lit as before: depths compare from the spot's near
  // plane, not from the light.
  const int above = brightness(pixelAt(clear, 0.0f, 0.35f));
  EXPECT_GT(above, 3 * 2);
  EXPECT_NEAR(brightness(pixelAt(shaded, 0.0f, 0.35f)), above, above / 10 + 3);
  EXPECT_FALSE(light->hasShadowMap());
}

TEST_F(VolumetricTest, StencilStepsMarchUntilAPassFindsNoPixelLeft) {
  COmniLight* single = addSpot(0x60);
  const int singleBrightness = brightness(pixelAt(renderVolume(*single), 0.0f, -0.2f));
  single->setVolumetric(false);

  COmniLight* coarse = addSpot(0x08 | 0x60);
  const std::vector<uint32_t> pixels = renderVolume(*coarse);
  const uint32_t coarsePasses = coarse->getVolumePassCount();
  coarse->setVolumetric(false);
  COmniLight* fine = addSpot(0x08);
  renderVolume(*fine);
  const uint32_t finePasses = fine->getVolumePassCount();

  // The last pass of each finds every ray ended. With 8 steps a pass the march needs eight
  // times the passes of 64 steps a pass, up to the rounding of the last one.
  EXPECT_GE(coarsePasses, 2u);
  EXPECT_GT(finePasses - 1, (coarsePasses - 2) * 8);
  EXPECT_LE(finePasses - 1, (coarsePasses - 1) * 8);
  // Steps of a fixed length sum the same light as one pass over the whole ray.
  const int stepped = brightness(pixelAt(pixels, 0.0f, -0.2f));
  EXPECT_NEAR(stepped, singleBrightness, singleBrightness / 4);
  EXPECT_EQ(brightness(pixelAt(pixels, 0.8f, -0.2f)), 0);
}

TEST_F(VolumetricTest, TheGoboTintsTheAir) {
  COmniLight* light = addSpot(0x100 | 0x60);
  light->volumeGoboTexture =
      new Driver3D::CTexture2DProc(new CFlatTexFn(Util::CRGBA(255, 0, 0, 255)), 4, 4, "red");
  const uint32_t pixel = pixelAt(renderVolume(*light), 0.0f, -0.2f);
  EXPECT_GT(red(pixel), 20);
  EXPECT_EQ(green(pixel), 0);
  EXPECT_EQ(blue(pixel), 0);
}

TEST_F(VolumetricTest, TheWireframeBitOutlinesTheCone) {
  for (int32_t flags : {0, 0x200}) {
    COmniLight* light = addSpot(flags, 0.0f);
    const std::vector<uint32_t> pixels = renderVolume(*light);
    const auto white = std::count_if(pixels.begin(), pixels.end(),
                                     [](uint32_t p) { return (p & 0xFFFFFF) == 0xFFFFFF; });
    EXPECT_EQ(white > 0, flags != 0) << flags;
    light->setVolumetric(false);
  }
}

TEST_F(VolumetricTest, AConeClippedAwayGivesTheMapBackAndDrawsNothing) {
  COmniLight* light = addSpot(0x80 | 0x60);
  // The camera turns round: the whole cone lies behind its near plane.
  Util::CMatrix34 turned = Util::CMatrix34::Identity;
  turned.setRot(Util::CVector(-1, 0, 0), Util::CVector(0, 1, 0), Util::CVector(0, 0, -1));
  frustum.setMatrix(turned);
  holdShadowMap(*light);
  expectNothingDrawn(*light, renderVolume(*light));
}

TEST_F(VolumetricTest, ALightWithoutASpotFrustumGivesTheMapBackAndDrawsNothing) {
  COmniLight* light = addSpot(0x60);
  holdShadowMap(*light);
  light->setSpotMode(COmniLight::SpotOff);
  expectNothingDrawn(*light, renderVolume(*light));
}

// Pixel shaders 2.0 cannot march: the pass only gives the map back.
class VolumetricWithoutPs30Test : public VolumetricTest {
 protected:
  int32_t pixelShaderModel() const override { return Engine::CSceneRenderContext::PixelShader20; }
};

TEST_F(VolumetricWithoutPs30Test, ThePassOnlyGivesTheMapBack) {
  ASSERT_FALSE(context.canUsePixelShader30());
  COmniLight* light = addSpot(0x60);
  holdShadowMap(*light);
  expectNothingDrawn(*light, renderVolume(*light));
}

}  // namespace
