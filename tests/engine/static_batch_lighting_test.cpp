// Static geometry lit for real: a floor merged into the scene's static batches (a depth batch, a
// base-pass batch and a batch lit by each light or by a light map, all over the same
// world-space vertices) under an omni light, with a moving box casting stencil shadows on it.
// Pixels are compared with the lighting worked out on the CPU and with the frame the light is
// switched off in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/light_map.h"
#include "engine/omni_light.h"
#include "engine/static_batch_set.h"
#include "engine/static_shaders.h"
#include "lit_box_scene.h"
#include "lit_material_fixture.h"
#include "scene_render_fixture.h"
#include "shadow_volume_fixture.h"

namespace {

using Engine::COmniLight;
using Engine::CRenderEntry;
using Util::CVector;

constexpr float FloorDepth = 8.0f;
constexpr float FloorHalf = 6.0f;
constexpr int Cells = 24;
const CVector Diffuse(0.8f, 0.6f, 0.4f);
constexpr float Ambient = 0.25f;
const CVector BoxCentre(0.0f, 0.0f, 5.5f);

// The floor in world space, facing the camera, as two parts: the left half (x < 0) and the
// right half. Lit shaders interpolate their light vectors between vertices, so it is cut up.
struct CFloorGeometry {
  std::vector<float> vertices;
  std::vector<uint16_t> halves[2];
};

CFloorGeometry makeFloor() {
  CFloorGeometry floor;
  const int row = Cells + 1;
  for (int j = 0; j <= Cells; ++j)
    for (int i = 0; i <= Cells; ++i)
      LitScene::addVertex(floor.vertices,
                          CVector(-FloorHalf + 2 * FloorHalf * i / Cells,
                                  FloorHalf - 2 * FloorHalf * j / Cells, FloorDepth),
                          CVector(0, 0, -1), CVector(1, 0, 0));
  for (int j = 0; j < Cells; ++j)
    for (int i = 0; i < Cells; ++i) {
      const auto corner = [&](int di, int dj) { return uint16_t((j + dj) * row + i + di); };
      std::vector<uint16_t>& half = floor.halves[i < Cells / 2 ? 0 : 1];
      for (uint16_t index :
           {corner(0, 0), corner(1, 0), corner(1, 1), corner(0, 0), corner(1, 1), corner(0, 1)})
        half.push_back(index);
    }
  return floor;
}

class StaticBatchLightingTest : public EngineTest::SceneRenderFixture {
 protected:
  void SetUp() override {
    SceneRenderFixture::SetUp();
    Engine::initStaticShaders(*driver);
    floorMaterial = LitScene::litMaterial(Diffuse, Ambient);
    const CFloorGeometry geometry = makeFloor();
    Engine::CRenderEntryStore& store = scene.getRenderEntryStore();
    for (uint32_t kind :
         {Engine::PassKindOverride, Engine::PassKindBase, Engine::PassKindLitMore}) {
      Engine::CStaticBatch& batch = store.addBatch(kind);
      batch.setVertices(LitScene::LitFormat, MeshTest::floatBytes(geometry.vertices));
      for (const std::vector<uint16_t>& half : geometry.halves) batch.addPart(0, half);
      batch.material = floorMaterial.get();
      batch.litByLight = kind == Engine::PassKindLitMore;
    }
    store.prepare(context);

    floor = new Engine::CMeshInstance;
    floor->setMotionType(Engine::CInstance::MotionStatic);
    floor->setWorldBox(Util::CAABBox(CVector(-FloorHalf, -FloorHalf, FloorDepth),
                                     CVector(FloorHalf, FloorHalf, FloorDepth)));
    for (uint32_t kind : {Engine::PassKindOverride, Engine::PassKindBase, Engine::PassKindLitMore})
      floor->getEntries(int(kind)) = {CRenderEntry{0, 0}, CRenderEntry{0, 1}};
    scene.addInstance(floor);

    boxMesh = LitScene::makeBoxMesh(LitScene::litMaterial(CVector(1, 1, 1), Ambient).get());
    box = LitScene::placeInstance(scene, *boxMesh, BoxCentre);
    box->setCastsShadows(true);
    box->setAnimated(true);

    light = new COmniLight;
    light->setColor(Util::CRGBA(255, 204, 153, 255));
    light->setLocalMatrix(
        EngineTest::translation(LightPosition.x, LightPosition.y, LightPosition.z));
    light->setRadius(8.0f);
    scene.addInstance(light);
    scene.setDefaultShadowModes(0, 1);

    frustum.setParams(-1, 1, 1, -1, 1, 1000);
    frustum.setMatrix(Util::CMatrix34::Identity);
  }
  void TearDown() override {
    scene.clear();
    scene.getRenderEntryStore().clear();
    boxMesh = nullptr;
    floorMaterial = nullptr;
    SceneRenderFixture::TearDown();
  }

  // The floor point seen at pixel (px, py), the camera at the origin with a 90° view.
  static CVector floorPointAt(int px, int py) {
    const float x = float(px) / Driver3DTest::FixtureWidth * 2.0f - 1.0f;
    const float y = 1.0f - float(py) / Driver3DTest::FixtureHeight * 2.0f;
    return CVector(x * FloorDepth, y * FloorDepth, FloorDepth);
  }
  static bool inShadow(const CVector& p) {
    return ShadowTest::rayHitsBox(p, LightPosition, BoxCentre, CVector(0.5f, 0.5f, 0.5f));
  }

  // diffuse × N·L × colour × (1 − d²/r²) at a floor point, in 0..255 per channel.
  CVector lightAt(const CVector& p) const {
    const CVector toLight = LightPosition - p;
    const float d2 = Util::dotProduct(toLight, toLight);
    const float r = light->getRadius();
    const float nDotL = std::max(0.0f, -toLight.z / std::sqrt(d2));
    const float k = nDotL * std::max(0.0f, 1.0f - d2 / (r * r)) * 255.0f;
    const Util::CRGBA c = light->getColor();
    return CVector(Diffuse.x * c.r / 255.0f * k, Diffuse.y * c.g / 255.0f * k,
                   Diffuse.z * c.b / 255.0f * k);
  }

  std::vector<uint32_t> frameWithoutLight() {
    light->setActive(false);
    std::vector<uint32_t> pixels = renderFrame();
    light->setActive(true);
    return pixels;
  }

  // Calls check(p, i) for the floor's pixels (point p, pixel index i), every third one, away
  // from the box and the shadow's edge.
  template <class TCheck>
  static void forClearFloorPixels(TCheck check) {
    for (int py = 0; py < Driver3DTest::FixtureHeight; py += 3)
      for (int px = 0; px < Driver3DTest::FixtureWidth; px += 3) {
        const CVector p = floorPointAt(px, py);
        if (std::fabs(p.x / FloorDepth) < 0.15f && std::fabs(p.y / FloorDepth) < 0.15f) continue;
        if (std::fabs(p.x) > FloorHalf - 0.2f || std::fabs(p.y) > FloorHalf - 0.2f) continue;
        if (inShadow(p) != inShadow(floorPointAt(px + 1, py)) ||
            inShadow(p) != inShadow(floorPointAt(px - 1, py)))
          continue;
        SCOPED_TRACE(testing::Message() << "pixel " << px << ", " << py);
        check(p, size_t(py) * Driver3DTest::FixtureWidth + size_t(px));
      }
  }
  static void expectColour(uint32_t pixel, const CVector& expected) {
    EXPECT_NEAR(EngineTest::red(pixel), std::min(255.0f, expected.x), 2);
    EXPECT_NEAR(EngineTest::green(pixel), std::min(255.0f, expected.y), 2);
    EXPECT_NEAR(EngineTest::blue(pixel), std::min(255.0f, expected.z), 2);
  }
  static CVector colourOf(uint32_t pixel) {
    return CVector(float(EngineTest::red(pixel)), float(EngineTest::green(pixel)),
                   float(EngineTest::blue(pixel)));
  }

  // Each floor pixel is the unlit frame's plus the light where lit(p) says so. Returns the
  // shadowed and lit pixel counts.
  std::pair<int, int> expectFloor(const std::vector<uint32_t>& pixels,
                                  const std::vector<uint32_t>& unlit, bool (*lit)(const CVector&)) {
    int shadowed = 0, lighted = 0;
    forClearFloorPixels([&](const CVector& p, size_t i) {
      const CVector added = lit(p) ? lightAt(p) : CVector(0, 0, 0);
      expectColour(pixels[i], colourOf(unlit[i]) + added);
      (inShadow(p) ? shadowed : lighted) += 1;
    });
    return {shadowed, lighted};
  }

  static const CVector LightPosition;
  Util::CSmartPtr<Engine::CMaterial> floorMaterial;
  Util::CSmartPtr<Engine::CMesh> boxMesh;
  Engine::CMeshInstance* floor = nullptr;
  Engine::CMeshInstance* box = nullptr;
  COmniLight* light = nullptr;
};

const CVector StaticBatchLightingTest::LightPosition(3, 0, 3);

TEST_F(StaticBatchLightingTest, TheFloorsOwnBatchIsLitByAMovingLightAndHonoursStencilShadows) {
  floor->setReceivesShadows(true);
  const std::vector<uint32_t> unlit = frameWithoutLight();
  // The base pass alone: ambient × diffuse.
  const uint32_t corner = unlit.at(size_t(12) * Driver3DTest::FixtureWidth + 12);
  EXPECT_NEAR(EngineTest::red(corner), Ambient * Diffuse.x * 255.0f, 2);
  EXPECT_NEAR(EngineTest::blue(corner), Ambient * Diffuse.z * 255.0f, 2);

  struct Case {
    const char* what;
    int mode;
    bool (*lit)(const CVector&);
  };
  const Case cases[] = {
      {"unshadowed", 0, [](const CVector&) { return true; }},
      {"stencil volumes", 1, [](const CVector& p) { return !inShadow(p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scene.setDefaultShadowModes(c.mode, 1);
    const auto [shadowed, lighted] = expectFloor(renderFrame(), unlit, c.lit);
    EXPECT_GT(shadowed, 10);
    EXPECT_GT(lighted, 10);
    // Kind 3 is added to what lies there, and only where no shadow volume marked the stencil.
    Engine::CStaticBatch& batch =
        *scene.getRenderEntryStore().getBatches(Engine::PassKindLitMore).at(0);
    auto* shader = dynamic_cast<SL::CShaderShadeTree*>(
        light->getLitMaterial(floorMaterial.get(), context, false, true, false, c.mode != 0, false,
                              &batch.vertexData, 0));
    ASSERT_NE(shader, nullptr);
    const Driver3D::CStateBlock& block =
        shader->variants[SL::CShaderShadeTree::Unfogged].stateBlock;
    EXPECT_TRUE(block.getBlend());
    EXPECT_EQ(block.getDstBlend(), Driver3D::BlendOne);
    EXPECT_EQ(block.hasFlag(Driver3D::CStateBlock::FlagStencil), c.mode == 1);
  }
}

TEST_F(StaticBatchLightingTest, AStaticLightLightsTheFloorThroughItsLightMapsEntriesOnly) {
  // The light map's stencil-shadowed pair names the left half only, its unshadowed pair the
  // right half; the floor's own entries name both.
  light->setMotionType(Engine::CInstance::MotionStatic);
  floor->setReceivesShadows(true);
  Util::CSmartPtr<Engine::CLightMap> map(new Engine::CLightMap);
  map->setInstance(floor);
  map->getEntries(1).push_back(CRenderEntry{0, 1});
  map->getEntries(3).push_back(CRenderEntry{0, 0});
  light->getLightMaps().push_back(map);
  scene.setDefaultShadowModes(1, 1);

  const std::vector<uint32_t> unlit = frameWithoutLight();
  const auto [shadowed, lighted] = expectFloor(
      renderFrame(), unlit, [](const CVector& p) { return p.x < -0.1f && !inShadow(p); });
  // Shadows fall on it: the traversal left it to the light's pass.
  EXPECT_FALSE(map->isStamped(scene));
  EXPECT_GT(shadowed, 10);
  EXPECT_GT(lighted, 10);
}

TEST_F(StaticBatchLightingTest, ALightMappedFloorTakesTheShadowsOfMovingCastersInTheLightsPass) {
  // The light's light map lights the floor through a light-map batch named by its
  // stencil-shadowed kind-2 list: the light's own pass draws it, after the shadow volumes.
  constexpr uint32_t MappedFormat = Driver3D::VertexPosition | Driver3D::VertexNormal |
                                    Driver3D::texCoordSetCount(2) | Driver3D::texCoordFormat(0, 3) |
                                    Driver3D::texCoordFormat(1, 2);
  const CFloorGeometry geometry = makeFloor();
  std::vector<float> vertices;
  for (size_t i = 0; i < geometry.vertices.size(); i += 9) {
    vertices.insert(vertices.end(), geometry.vertices.begin() + long(i),
                    geometry.vertices.begin() + long(i) + 9);
    vertices.insert(vertices.end(), {0.5f, 0.5f});
  }
  Engine::CRenderEntryStore& store = scene.getRenderEntryStore();
  Engine::CStaticBatch& mapped = store.addBatch(Engine::PassKindLit);
  mapped.setVertices(MappedFormat, MeshTest::floatBytes(vertices));
  for (const std::vector<uint16_t>& half : geometry.halves) mapped.addPart(0, half);
  mapped.material = floorMaterial.get();
  const Util::CRGBA texel(200, 160, 120, 255);
  mapped.lightMapTexture = LitTest::makeTexture(1, 1, [&](uint32_t, uint32_t) { return texel; });
  store.prepare(context);

  light->setMotionType(Engine::CInstance::MotionStatic);
  floor->setReceivesShadows(true);
  Util::CSmartPtr<Engine::CLightMap> map(new Engine::CLightMap);
  map->setInstance(floor);
  map->getEntries(2) = {CRenderEntry{0, 0}, CRenderEntry{0, 1}};
  light->getLightMaps().push_back(map);
  scene.setDefaultShadowModes(1, 1);

  const std::vector<uint32_t> unlit = frameWithoutLight();
  const std::vector<uint32_t> pixels = renderFrame();
  // Built for the stencil pass's variant only.
  EXPECT_NE(mapped.variantShaders[COmniLight::ShadowStencil].get(), nullptr);
  EXPECT_EQ(mapped.variantShaders[0].get(), nullptr);
  int shadowed = 0, lighted = 0;
  forClearFloorPixels([&](const CVector& p, size_t i) {
    // The light-map pass is the floor's first lit draw: where no shadow falls it replaces the
    // base pass with the light map's light; in the shadow the base pass stays.
    const bool shadow = inShadow(p);
    expectColour(pixels[i],
                 shadow ? colourOf(unlit[i])
                        : CVector(texel.r * Diffuse.x, texel.g * Diffuse.y, texel.b * Diffuse.z));
    (shadow ? shadowed : lighted) += 1;
  });
  EXPECT_GT(shadowed, 10);
  EXPECT_GT(lighted, 10);
}

}  // namespace
