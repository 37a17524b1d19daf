// The volume fog light: its record, the slab of its depth parameter, its ramp, and the fog it
// draws into a headless frame, checked against the thickness worked out on the CPU.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/mesh_instance.h"
#include "engine/register_classes.h"
#include "engine/static_batch_set.h"
#include "engine/static_shaders.h"
#include "engine/volume_fog.h"
#include "mesh_test_util.h"
#include "scene_render_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Engine::CVolumeFogLight;
using EngineTest::translation;

// A closed cube of the half size around the origin; its faces turn clockwise on screen when seen
// from outside, the winding the driver keeps by default.
Util::CSmartPtr<Engine::CMesh> makeCube(float half) {
  std::vector<float> corners;
  for (int i = 0; i < 8; ++i)
    for (int axis = 0; axis < 3; ++axis) corners.push_back((i >> axis) & 1 ? half : -half);
  const std::vector<uint16_t> faces = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                                       2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
  Util::CSmartPtr<Engine::CMesh> mesh(new Engine::CMesh);
  mesh->setName("fog box");
  mesh->setVertices(Driver3D::VertexPosition, 8, MeshTest::floatBytes(corners));
  mesh->addPart(nullptr, MeshTest::listPart(faces));
  mesh->setLocalAABBox(
      Util::CAABBox(Util::CVector(-half, -half, -half), Util::CVector(half, half, half)));
  return mesh;
}

// ---- record ----

class VolumeFogRecordTest : public ::testing::Test {
 protected:
  void SetUp() override { Engine::registerClasses(); }
};

TEST_F(VolumeFogRecordTest, RecordIsTagLightBaseColourRadiusAndMesh) {
  CVolumeFogLight source;
  source.setName("mist");
  source.setShadowMode(0);
  source.setColor(Util::CRGBA(10, 20, 30, 40));
  source.setFogRadius(12.5f);
  // Without a mesh the pointer is a zero id; the light base is the plain light record.
  EngineTest::CBoxLight base;
  base.setName("mist");
  base.setShadowMode(0);
  const Bytes baseRecord = EngineTest::writeRecord(base);
  const Bytes expected = EngineTest::CBytes()
                             .text("GOFV")
                             .text(std::string(baseRecord.begin(), baseRecord.end()))
                             .u8(10)
                             .u8(20)
                             .u8(30)
                             .u8(40)
                             .f32(12.5f)
                             .id(0)
                             .bytes;
  EXPECT_EQ(EngineTest::writeRecord(source), expected);

  source.setVolumeMesh(makeCube(2.0f).get());
  const Bytes bytes = EngineTest::writeRecord(source);
  // The mesh travels with its class name.
  const std::string name = "CMesh";
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), name.begin(), name.end()), bytes.end());

  CVolumeFogLight copy;
  EngineTest::readRecord(copy, bytes);
  EXPECT_EQ(copy.getName(), "mist");
  EXPECT_EQ(copy.getColor(), Util::CRGBA(10, 20, 30, 40));
  EXPECT_EQ(copy.getFogRadius(), 12.5f);
  ASSERT_NE(copy.getVolumeMesh(), nullptr);
  EXPECT_EQ(copy.getVolumeMesh()->getNumVertices(), 8u);
  EXPECT_EQ(EngineTest::writeRecord(copy), bytes);
}

TEST_F(VolumeFogRecordTest, RegisteredByClassNameWithTheDefaults) {
  std::unique_ptr<Util::IClassable> made(Util::createClassInstance("CVolumeFogLight"));
  auto* light = dynamic_cast<CVolumeFogLight*>(made.get());
  ASSERT_NE(light, nullptr);
  std::string name;
  light->getClassName(name);
  EXPECT_EQ(name, "CVolumeFogLight");
  EXPECT_EQ(light->getColor(), Util::CRGBA(255, 255, 255, 255));
  EXPECT_EQ(light->getFogRadius(), 100.0f);
  EXPECT_EQ(light->getVolumeMesh(), nullptr);
}

// ---- box, slab and ramp ----

TEST(VolumeFogGeometryTest, BoxIsTheMeshBoxInTheWorld) {
  CVolumeFogLight light;
  light.setLocalMatrix(translation(1, 2, 3));
  light.updateWorldMatrix();
  Util::CAABBox box;
  light.computeAABBox(box);
  EXPECT_EQ(box.min, Util::CVector(1, 2, 3));
  EXPECT_EQ(box.max, Util::CVector(1, 2, 3));

  light.setVolumeMesh(makeCube(0.5f).get());
  light.computeAABBox(box);
  EXPECT_EQ(box.min, Util::CVector(0.5f, 1.5f, 2.5f));
  EXPECT_EQ(box.max, Util::CVector(1.5f, 2.5f, 3.5f));
}

TEST(VolumeFogGeometryTest, SlabRunsFromNearToFarAlongTheView) {
  struct Case {
    const char* what;
    float centreZ, radius;
    bool inside;
    float nearDepth, scale;
  };
  const Case cases[] = {
      {"beyond the radius", 10, 4, false, 6, 0.125f},
      {"exactly at the radius", 4, 4, false, 0, 0.125f},
      {"nearer than the radius", 3, 4, true, -1, 0.125f},
      {"behind the camera", -2, 1, true, -3, 0.5f},
      {"no radius", 5, 0, false, 5, 1.0f},
  };
  for (const Case& c : cases) {
    CVolumeFogLight light;
    light.setVolumeMesh(makeCube(1.0f).get());
    light.setFogRadius(c.radius);
    // The camera stands at (0, 0, -1) looking along +z; the light sits off the view axis.
    light.setLocalMatrix(translation(7, -3, c.centreZ - 1));
    light.updateWorldMatrix();
    const CVolumeFogLight::CSlab slab =
        light.computeSlab(Util::CVector(0, 0, -1), Util::CVector(0, 0, 1));
    EXPECT_EQ(slab.inside, c.inside) << c.what;
    EXPECT_FLOAT_EQ(slab.centreDepth, c.centreZ) << c.what;
    EXPECT_FLOAT_EQ(slab.nearDepth, c.nearDepth) << c.what;
    EXPECT_FLOAT_EQ(slab.scale, c.scale) << c.what;
    EXPECT_FLOAT_EQ(slab.parameterAt(slab.nearDepth), 0.0f) << c.what;
    if (c.radius > 0) {
      EXPECT_FLOAT_EQ(slab.parameterAt(slab.farDepth), 1.0f) << c.what;
    }
  }
}

TEST(VolumeFogGeometryTest, RampRisesFromZeroTo255) {
  CVolumeFogLight::CRampTexFunc ramp;
  EXPECT_EQ(ramp.getTexel(0.0f, 0.0f), Util::CRGBA(0, 0, 0, 0));
  EXPECT_EQ(ramp.getTexel(0.5f, 0.5f), Util::CRGBA(0, 0, 0, 127));
  EXPECT_EQ(ramp.getTexel(0.0f, 1.0f), Util::CRGBA(0, 0, 0, 255));
}

// ---- drawing ----

// What the frame's alpha holds where a texel-filtered lookup of the 128-texel ramp is taken at v.
float rampAt(float v) {
  auto texel = [](int j) {
    j = std::clamp(j, 0, 127);
    return float(int(float(j) / 128.0f * 255.0f)) / 255.0f;
  };
  const float s = std::clamp(v, 0.0f, 1.0f) * 128.0f - 0.5f;
  const int j = int(std::floor(s));
  const float f = s - float(j);
  return texel(j) * (1.0f - f) + texel(j + 1) * f;
}

float quantised(float alpha) { return std::round(std::clamp(alpha, 0.0f, 1.0f) * 255.0f) / 255.0f; }

// The thickness the passes leave: the far parameter's ramp value squared, less the near one's.
float fogAlpha(float farParameter, float nearParameter) {
  const float back = quantised(rampAt(farParameter));
  const float front = rampAt(nearParameter);
  return quantised(back * back - front * front);
}

class VolumeFogDrawTest : public EngineTest::SceneRenderFixture {
 protected:
  static constexpr Util::CRGBA White{255, 255, 255, 255};

  void SetUp() override {
    SceneRenderFixture::SetUp();
    Engine::initStaticShaders(*driver);
  }
  // A red fog box of the half size around (0, 0, z).
  CVolumeFogLight* addFog(float z, float half, float radius) {
    auto* light = new CVolumeFogLight;
    light->setShadowMode(0);
    light->setColor(Util::CRGBA(255, 0, 0, 255));
    light->setFogRadius(radius);
    light->setVolumeMesh(makeCube(half).get());
    light->setLocalMatrix(translation(0, 0, z));
    scene.addInstance(light);
    return light;
  }

  // One frame over a white background, counting the driver's draws.
  std::vector<uint32_t> renderCounting(uint32_t& draws) {
    clearBackBuffer(White);
    driver->enableStats(true);
    driver->beginScene();
    scene.render(context, 0);
    driver->endScene();
    Driver3D::CDriverStats stats;
    driver->getStats(stats);
    driver->enableStats(false);
    draws = stats.drawCalls;
    return readBackBuffer();
  }

  // Red fog over white keeps red full and lowers green and blue by the thickness.
  static void expectFogged(uint32_t pixel, float alpha, const char* what) {
    const int kept = int(std::lround(255.0f * (1.0f - alpha)));
    EXPECT_EQ(EngineTest::red(pixel), 255) << what;
    EXPECT_NEAR(EngineTest::green(pixel), kept, 3) << what;
    EXPECT_NEAR(EngineTest::blue(pixel), kept, 3) << what;
  }
};

TEST_F(VolumeFogDrawTest, OutsideTheSlabThreeDrawsTintByTheThickness) {
  // Centre depth 5, radius 2: the slab runs from 3 to 7, the box's faces at 4 and 6.
  addFog(5, 1, 2);
  uint32_t draws = 0;
  const std::vector<uint32_t> pixels = renderCounting(draws);
  EXPECT_EQ(draws, 3u);
  expectFogged(pixelAt(pixels, 0, 0), fogAlpha(0.75f, 0.25f), "through the box");
  EXPECT_EQ(pixelAt(pixels, 0.5f, 0) & 0xFFFFFF, 0xFFFFFFu) << "beside the box";
}

TEST_F(VolumeFogDrawTest, DrawsWithTheProcessWideStateBlocks) {
  addFog(5, 1, 2);
  uint32_t draws = 0;
  renderCounting(draws);
  const Driver3D::CStateBlock& ramp = Engine::g_volumeFogRampStates;
  ASSERT_NE(ramp.textures[0].get(), nullptr);
  EXPECT_EQ("fog_volume_ramp", ramp.textures[0]->getShareName());
  EXPECT_EQ(8u, ramp.colorWriteMask);
  const Driver3D::CStateBlock& colour = Engine::g_volumeFogColourStates;
  EXPECT_EQ(Driver3D::BlendDestAlpha, colour.getSrcBlend());
  EXPECT_EQ(Driver3D::BlendInvDestAlpha, colour.getDstBlend());
  EXPECT_EQ(Util::CRGBA(255, 0, 0, 255), colour.textureFactor) << "the last light's colour";
}

TEST_F(VolumeFogDrawTest, InsideTheSlabFiveDrawsAndTheFrontFacesStillCount) {
  // Radius 6 > centre depth 5: the slab starts behind the camera, the front faces are seen.
  addFog(5, 1, 6);
  uint32_t draws = 0;
  const std::vector<uint32_t> pixels = renderCounting(draws);
  EXPECT_EQ(draws, 5u);
  expectFogged(pixelAt(pixels, 0, 0), fogAlpha(7.0f / 12.0f, 5.0f / 12.0f), "through the box");
  EXPECT_EQ(pixelAt(pixels, 0.5f, 0) & 0xFFFFFF, 0xFFFFFFu) << "beside the box";
}

TEST_F(VolumeFogDrawTest, CameraInsideTheBoxTakesTheNearPlaneForTheMissingFrontFaces) {
  // The camera at the box's centre: only back faces are in front of it. The slab runs from
  // -4 to 4, so the far face (depth 3) is at 7/8 and the near plane (depth 1) at 5/8.
  addFog(0, 3, 4);
  uint32_t draws = 0;
  const std::vector<uint32_t> pixels = renderCounting(draws);
  EXPECT_EQ(draws, 5u);
  expectFogged(pixelAt(pixels, 0, 0), fogAlpha(7.0f / 8.0f, 5.0f / 8.0f), "far face");
}

TEST_F(VolumeFogDrawTest, SurfacesInsideTheVolumeCutTheFogShort) {
  addFog(5, 1, 2);
  // A white square halfway through the box hides its far face: the fog ends at depth 5.
  EngineTest::CQuadInstance* quad = addQuad(EngineTest::unlitDesc(1, 1, 1), 0, 0, 5, 0.5f);
  std::vector<uint32_t> pixels = renderFrame(0, White);
  expectFogged(pixelAt(pixels, 0, 0), fogAlpha(0.5f, 0.25f), "on the square");
  expectFogged(pixelAt(pixels, 0.14f, 0), fogAlpha(0.75f, 0.25f), "beside the square");

  // A hidden square neither shows nor shortens the fog.
  quad->setHidden(true);
  pixels = renderFrame(0, White);
  expectFogged(pixelAt(pixels, 0, 0), fogAlpha(0.75f, 0.25f), "hidden square");
}

TEST_F(VolumeFogDrawTest, StaticSurfacesInsideTheVolumeDrawThroughTheirBatches) {
  addFog(5, 1, 2);
  // The square's world-space copy in a batch of override entries, and a static instance
  // that files it.
  Engine::CStaticBatch& batch = scene.getRenderEntryStore().addBatch(Engine::PassKindOverride);
  batch.setVertices(
      Driver3D::VertexPosition,
      MeshTest::floatBytes({-0.5f, -0.5f, 5, 0.5f, -0.5f, 5, -0.5f, 0.5f, 5, 0.5f, 0.5f, 5}));
  batch.addPart(0, {0, 2, 1, 1, 2, 3});
  batch.material = EngineTest::makeMaterial(EngineTest::unlitDesc(1, 1, 1)).get();
  Util::CSmartPtr<Engine::CMesh> square = makeCube(0.5f);
  auto* instance = static_cast<Engine::CMeshInstance*>(square->createInstance());
  instance->setMotionType(Engine::CInstance::MotionStatic);
  instance->getEntries(Engine::PassKindOverride).push_back({0, 0});
  instance->setLocalMatrix(translation(0, 0, 5));
  instance->setWorldBox(
      Util::CAABBox(Util::CVector(-0.5f, -0.5f, 5), Util::CVector(0.5f, 0.5f, 5)));
  scene.addInstance(instance);
  scene.prepare(context);

  const std::vector<uint32_t> pixels = renderFrame(0, White);
  expectFogged(pixelAt(pixels, 0, 0), fogAlpha(0.5f, 0.25f), "on the square");
  expectFogged(pixelAt(pixels, 0.14f, 0), fogAlpha(0.75f, 0.25f), "beside the square");
}

TEST_F(VolumeFogDrawTest, WithoutMeshNothingIsDrawn) {
  auto* light = addFog(5, 1, 2);
  light->setVolumeMesh(nullptr);
  uint32_t draws = 0;
  const std::vector<uint32_t> pixels = renderCounting(draws);
  EXPECT_EQ(draws, 0u);
  EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(),
                          [](uint32_t p) { return (p & 0xFFFFFF) == 0xFFFFFFu; }));
}

TEST_F(VolumeFogDrawTest, ViewportIsSetBackAfterTheFog) {
  // The box covers a small part of the screen, which the fog passes are limited to.
  addFog(5, 1, 2);
  renderFrame(0, White);
  const Driver3D::CViewport after = driver->getViewport();
  EXPECT_EQ(after.x, 0.0f);
  EXPECT_EQ(after.y, 0.0f);
  EXPECT_EQ(after.width, 1.0f);
  EXPECT_EQ(after.height, 1.0f);
}

}  // namespace
