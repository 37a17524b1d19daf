// Static geometry lit by a light map: a floor merged into a depth batch and a light-map batch
// under a static light, whose light map names the light-map batch. The scene's traversal draws
// it without the light; each quarter of the floor must show its texel of a 2 × 2 light map
// through the material's diffuse colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver3d/vertex_format.h"
#include "engine/light_map.h"
#include "engine/mesh_instance.h"
#include "engine/omni_light.h"
#include "engine/static_batch_set.h"
#include "lit_material_fixture.h"
#include "mesh_test_util.h"
#include "scene_render_fixture.h"

namespace {

using Engine::CRenderEntry;
using Engine::CStaticBatch;
using Util::CVector;

constexpr float FloorDepth = 8.0f;
constexpr float FloorHalf = 6.0f;
const CVector Diffuse(0.8f, 0.6f, 0.4f);
constexpr float Ambient = 0.25f;
const CVector Emissive(0.1f, 0.05f, 0.0f);

// Texel (x, y) of the light map lights the floor's quarter at column x, row y from the top left.
const Util::CRGBA Texels[2][2] = {
    {Util::CRGBA(255, 64, 0, 255), Util::CRGBA(0, 255, 128, 255)},
    {Util::CRGBA(64, 0, 255, 255), Util::CRGBA(255, 255, 255, 255)},
};

// Position, normal, the tangent in set 0, then two sets of two coordinates. Mode 0 reads (u, v)
// from the last set and the set before holds a mirrored decoy; mode 1 takes u from the first
// coordinate of the set before the last and v from the first coordinate of the last, and
// the second coordinates are decoys.
constexpr uint32_t FloorFormat = Driver3D::VertexPosition | Driver3D::VertexNormal |
                                 Driver3D::texCoordSetCount(3) | Driver3D::texCoordFormat(0, 3) |
                                 Driver3D::texCoordFormat(1, 2) | Driver3D::texCoordFormat(2, 2);

// What one vertex holds in one set of the format: its light-map coordinates or decoys, padded to
// the set's width.
std::vector<float> setCoordinates(uint32_t format, uint32_t lightMapMode, uint32_t set, float u,
                                  float v) {
  const uint32_t last = Driver3D::getNumTexCoordSets(format) - 1;
  std::vector<float> values = {1 - u, 1 - v};
  if (lightMapMode == 1 && set + 1 == last) values = {u, 1 - v};
  if (lightMapMode == 1 && set == last) values = {v, 1 - u};
  if (lightMapMode != 1 && set == last) values = {u, v};
  values.resize(Driver3D::getTexCoordDimension(set, format), 0.5f);
  return values;
}

// The floor in world space, facing the camera, as one part. A set 0 of three floats holds the
// tangent.
std::vector<float> floorVertices(uint32_t lightMapMode, uint32_t format = FloorFormat) {
  const bool tangent = Driver3D::getTexCoordDimension(0, format) == 3;
  std::vector<float> vertices;
  for (int j = 0; j <= 1; ++j)
    for (int i = 0; i <= 1; ++i) {
      const float u = float(i), v = float(j);
      const float x = -FloorHalf + 2 * FloorHalf * u, y = FloorHalf - 2 * FloorHalf * v;
      for (float value : {x, y, FloorDepth, 0.0f, 0.0f, -1.0f}) vertices.push_back(value);
      if (tangent)
        for (float value : {1.0f, 0.0f, 0.0f}) vertices.push_back(value);
      for (uint32_t set = tangent ? 1 : 0; set < Driver3D::getNumTexCoordSets(format); ++set) {
        const std::vector<float> values = setCoordinates(format, lightMapMode, set, u, v);
        vertices.insert(vertices.end(), values.begin(), values.end());
      }
    }
  return vertices;
}

// Run under each pixel-shader model.
class StaticBatchLightMapTest : public EngineTest::SceneRenderFixture,
                                public testing::WithParamInterface<int32_t> {
 protected:
  int32_t pixelShaderModel() const override { return GetParam(); }

  void SetUp() override {
    SceneRenderFixture::SetUp();
    Engine::CMaterialDesc desc;
    desc.diffuse = SL::constantNode(Diffuse.x, Diffuse.y, Diffuse.z, 1.0f);
    desc.ambient = SL::constantNode(Ambient, Ambient, Ambient, 1.0f);
    desc.emissive = SL::constantNode(Emissive.x, Emissive.y, Emissive.z, 1.0f);
    material = new Engine::CMaterial(desc);
    lightMap = LitTest::makeTexture(2, 2, [](uint32_t x, uint32_t y) { return Texels[y][x]; });

    floor = new Engine::CMeshInstance;
    floor->setMotionType(Engine::CInstance::MotionStatic);
    floor->setWorldBox(Util::CAABBox(CVector(-FloorHalf, -FloorHalf, FloorDepth),
                                     CVector(FloorHalf, FloorHalf, FloorDepth)));
    floor->getEntries(Engine::PassKindOverride) = {CRenderEntry{0, 0}};
    scene.addInstance(floor);

    light = new Engine::COmniLight;
    light->setMotionType(Engine::CInstance::MotionStatic);
    light->setLocalMatrix(EngineTest::translation(0, 0, FloorDepth - 2));
    light->setRadius(8.0f);
    scene.addInstance(light);
    scene.setDefaultShadowModes(0, 1);
    Util::CSmartPtr<Engine::CLightMap> map(new Engine::CLightMap);
    map->setInstance(floor);
    map->getEntries(0).push_back(CRenderEntry{0, 0});
    light->getLightMaps().push_back(map);
  }
  void TearDown() override {
    scene.clear();
    scene.getRenderEntryStore().clear();
    material = nullptr;
    lightMap = nullptr;
    SceneRenderFixture::TearDown();
  }

  // A depth batch and a light-map batch over the same floor; returns the light-map batch.
  CStaticBatch& addFloorBatches(uint32_t lightMapMode, bool lightMapped,
                                uint32_t format = FloorFormat) {
    Engine::CRenderEntryStore& store = scene.getRenderEntryStore();
    store.clear();
    const std::vector<uint16_t> quad = {0, 1, 3, 0, 3, 2};
    for (uint32_t kind : {Engine::PassKindOverride, Engine::PassKindLit}) {
      CStaticBatch& batch = store.addBatch(kind);
      batch.setVertices(format, MeshTest::floatBytes(floorVertices(lightMapMode, format)));
      batch.addPart(0, quad);
      batch.material = material.get();
      batch.lightMapTexture = lightMap;
      batch.lightMapMode = lightMapMode;
      batch.lightMapped = lightMapped;
    }
    store.prepare(context);
    return *store.getBatches(Engine::PassKindLit).at(0);
  }

  // Samples inside each quarter, away from its edges, against the texel × diffuse plus what
  // is added to it.
  void expectQuarters(const std::vector<uint32_t>& pixels, const CVector& added) {
    for (int row = 0; row < 2; ++row)
      for (int column = 0; column < 2; ++column) {
        const Util::CRGBA texel = Texels[row][column];
        const CVector expected(std::min(255.0f, texel.r * Diffuse.x + added.x * 255.0f),
                               std::min(255.0f, texel.g * Diffuse.y + added.y * 255.0f),
                               std::min(255.0f, texel.b * Diffuse.z + added.z * 255.0f));
        for (float a : {0.2f, 0.5f, 0.8f})
          for (float b : {0.2f, 0.5f, 0.8f}) {
            // Floor point → view-space point at depth 1.
            const float x = (column == 0 ? -a : a) * FloorHalf / FloorDepth;
            const float y = (row == 0 ? b : -b) * FloorHalf / FloorDepth;
            SCOPED_TRACE(testing::Message()
                         << "quarter " << column << ", " << row << " at " << x << ", " << y);
            const uint32_t pixel = pixelAt(pixels, x, y);
            EXPECT_NEAR(EngineTest::red(pixel), expected.x, 2);
            EXPECT_NEAR(EngineTest::green(pixel), expected.y, 2);
            EXPECT_NEAR(EngineTest::blue(pixel), expected.z, 2);
          }
      }
  }

  Util::CSmartPtr<Engine::CMaterial> material;
  Util::CSmartPtr<Driver3D::CTexture> lightMap;
  Engine::CMeshInstance* floor = nullptr;
  Engine::COmniLight* light = nullptr;
};

TEST_P(StaticBatchLightMapTest, EachQuarterIsLitByItsTexel) {
  const CVector baseTerms = Diffuse * Ambient + Emissive;
  struct Case {
    const char* what;
    uint32_t lightMapMode;
    bool lightMapped;
    CVector added;
  };
  const Case cases[] = {
      {"coordinates in the last set", 0, false, CVector(0, 0, 0)},
      {"coordinates in the last two sets", 1, false, CVector(0, 0, 0)},
      {"with the material's ambient and emission", 0, true, baseTerms},
      {"last two sets, with ambient and emission", 1, true, baseTerms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CStaticBatch& batch = addFloorBatches(c.lightMapMode, c.lightMapped);
    expectQuarters(renderFrame(), c.added);
    // Built once for the traversal's variant, then kept.
    SL::CShader* built = batch.variantShaders[0].get();
    ASSERT_NE(built, nullptr);
    expectQuarters(renderFrame(), c.added);
    EXPECT_EQ(batch.variantShaders[0].get(), built);
    for (uint32_t v = 1; v < CStaticBatch::NumVariants; ++v)
      EXPECT_EQ(batch.variantShaders[v].get(), nullptr) << v;
  }
}

// Without a tangent frame, set 0 is free: the light map may lie there, below the first set
// that lit shade trees read.
TEST_P(StaticBatchLightMapTest, CoordinatesInSetZeroOfAFormatWithoutTangent) {
  constexpr uint32_t Base = Driver3D::VertexPosition | Driver3D::VertexNormal;
  struct Case {
    const char* what;
    uint32_t format;
    uint32_t lightMapMode;
  };
  const Case cases[] = {
      {"the only set", Base | Driver3D::texCoordSetCount(1) | Driver3D::texCoordFormat(0, 2), 0},
      {"u in set 0 and v in set 1",
       Base | Driver3D::texCoordSetCount(2) | Driver3D::texCoordFormat(0, 2) |
           Driver3D::texCoordFormat(1, 2),
       1},
      {"one coordinate in each of sets 0 and 1",
       Base | Driver3D::texCoordSetCount(2) | Driver3D::texCoordFormat(0, 1) |
           Driver3D::texCoordFormat(1, 1),
       1},
  };
  for (const Case& c : cases) {
    for (bool lightMapped : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.what << (lightMapped ? ", light-mapped" : ""));
      addFloorBatches(c.lightMapMode, lightMapped, c.format);
      expectQuarters(renderFrame(), lightMapped ? Diffuse * Ambient + Emissive : CVector(0, 0, 0));
    }
  }
}

TEST_P(StaticBatchLightMapTest, ABatchWithoutPerVariantShadersKeepsOneShader) {
  for (bool perVariant : {true, false}) {
    SCOPED_TRACE(perVariant ? "per variant" : "one for all");
    CStaticBatch& batch = addFloorBatches(0, false);
    batch.perVariant = perVariant;
    Engine::CStaticBatchPendingTables pending;
    Engine::CRenderEntryStore& store = scene.getRenderEntryStore();
    store.resetPending(pending);
    store.addRenderEntry(pending, Engine::PassKindLit, CRenderEntry{0, 0});
    driver->beginScene();
    store.drawEntries(context, Engine::PassKindLit, pending, nullptr, 1, false, nullptr);
    driver->endScene();
    EXPECT_EQ(batch.variantShaders[1].get() != nullptr, perVariant);
    EXPECT_EQ(batch.variantShaders[0].get() != nullptr, !perVariant);
  }
}

// A scene skips a light-map batch that cannot carry its coordinates when it would draw
// nothing; filed after all, its light-map pass must stay empty rather than build a shader that
// draws the floor without its light.
TEST_P(StaticBatchLightMapTest, ASkippedBatchBuildsNoShaderAndDrawsNothing) {
  constexpr uint32_t OnTangent = Driver3D::VertexPosition | Driver3D::VertexNormal |
                                 Driver3D::texCoordSetCount(1) | Driver3D::texCoordFormat(0, 3);
  for (bool skipped : {false, true}) {
    SCOPED_TRACE(skipped ? "skipped" : "not skipped");
    CStaticBatch& batch = addFloorBatches(0, false, OnTangent);
    ASSERT_FALSE(batch.findLightMapCoordinateFault().empty());
    if (skipped) batch.skipLightMap();
    Engine::CStaticBatchPendingTables pending;
    Engine::CRenderEntryStore& store = scene.getRenderEntryStore();
    store.resetPending(pending);
    store.addRenderEntry(pending, Engine::PassKindLit, CRenderEntry{0, 0});
    driver->enableStats(true);
    driver->beginScene();
    store.drawEntries(context, Engine::PassKindLit, pending, nullptr, 0, false, nullptr);
    driver->endScene();
    Driver3D::CDriverStats stats;
    driver->getStats(stats);
    driver->enableStats(false);
    EXPECT_EQ(batch.variantShaders[0].get() == nullptr, skipped);
    EXPECT_EQ(stats.drawCalls == 0, skipped);
    EXPECT_EQ(pending[Engine::PassKindLit][0].indexCount, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(PixelShaders, StaticBatchLightMapTest,
                         testing::Values(Engine::CSceneRenderContext::PixelShader14,
                                         Engine::CSceneRenderContext::PixelShader20),
                         [](const testing::TestParamInfo<int32_t>& model) {
                           return model.param == Engine::CSceneRenderContext::PixelShader14
                                      ? std::string("ps14")
                                      : std::string("ps20");
                         });

}  // namespace
