// The spot light's shadow map: which variant runs, its leased targets, what the depth render
// leaves in the map and on the driver, and a pool that cannot lease.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver3d/render_target_pool.h"
#include "engine/light_info.h"
#include "engine/light_ramp_textures.h"
#include "engine/omni_light.h"
#include "engine/render_entry_store.h"
#include "scene_render_fixture.h"

namespace {

using Engine::COmniLight;
using EngineTest::CQuadInstance;
using EngineTest::translation;

// Renders a spot light's depth map into targets leased from the context's pool, reads the texels
// back and compares them with depths worked out from the scene. A test places a spot and its
// casters, has the relations between them built, renders the map inside a driver scene and looks
// up the texel under a chosen light-space point. The light keeps its targets after the render, so
// a test that got a map gives it back through the same context when done. The failure cases check
// instead that no map stays on the light.
constexpr int32_t MapSize = 64;
constexpr float SpotNear = 1.0f, SpotFar = 21.0f;
// Packed by the engine's own function, so "nothing was drawn here" can be tested by exact
// comparison, without a tolerance.
const uint32_t ClearedTexel = Driver3DTest::argbOf(Engine::packDepthAsRGB(1.0f));

// The depth a texel of the packed map holds, as the lit shaders decode it.
float decodedDepth(uint32_t argb) {
  // Green carries the coarse part and red a remainder worth at most an eighth; blue and alpha are
  // ignored. Green 64 with red 0 gives 64/255, about 0.251, for a true depth of 0.25.
  const float red = float((argb >> 16) & 0xFF) / 255.0f;
  const float green = float((argb >> 8) & 0xFF) / 255.0f;
  return 0.125f * red + green;
}

// Green counts eighths of the range in 32/255 steps: the decode is off by up to 7 × (32/255 −
// 1/8), beside the 11-bit quantisation.
constexpr float DecodeTolerance = 0.005f;

// Linear between the two planes, unlike the depth a perspective projection leaves: z = 6 gives
// 5/20 = 0.25, z = 11 gives 0.5 and z = 16 gives 0.75.
float spotDepth(float z) { return (z - SpotNear) / (SpotFar - SpotNear); }

// A static quad whose geometry lives in the scene's first override batch.
class CStaticCaster : public CQuadInstance {
 public:
  // Supplies an entry instead of drawing itself, and counts the calls so that a test can tell this
  // path from an ordinary render. The batch the entry refers to has to be in the store before the
  // map is rendered.
  void collectBaseRenderEntries(Engine::CRenderEntryStore& store,
                                Engine::CRenderEntryLists& pending) override {
    ++collects;
    store.addRenderEntry(pending, Engine::PassKindOverride, Engine::CRenderEntry{0, 0});
  }
  int collects = 0;
};

class ShadowMapTest : public EngineTest::SceneRenderFixture {
 protected:
  // A spot at the origin looking along +z, 90 degrees wide.
  COmniLight* addSpot() {
    auto* light = new COmniLight;
    light->setName("spot");
    light->setSpotMode(COmniLight::SpotOn);
    Engine::CFrustum::CParams params;
    // The edges at ±1 lie on a near plane at distance 1, so the half angle is 45 degrees and the
    // view reaches |x| = |y| = z: six units to either side at z = 6.
    params.set(-1, 1, 1, -1, SpotNear, SpotFar);
    light->setSpotParams(params);
    light->setShadowMapSize(MapSize);
    // Set explicitly because the quads of these tests face the light and would be culled with the
    // flip on.
    light->setShadowCullFlip(false);
    // Reaches past the far plane at 21, so the radius does not cut off a caster that the spot can
    // see.
    light->setRadius(30.0f);
    light->setLocalMatrix(Util::CMatrix34::Identity);
    scene.addInstance(light);
    return light;
  }

  CQuadInstance* addCaster(float x, float y, float z, float half = 1.0f) {
    CQuadInstance* quad = addQuad(EngineTest::unlitDesc(1, 1, 1), x, y, z, half);
    quad->setCastsShadows(true);
    return quad;
  }

  // The relations of the light with the given instances, made as a render would make them.
  Engine::TLightInfoList relate(COmniLight& light, const std::vector<Engine::CInstance*>& casters) {
    // World matrices are updated before the relations, which depend on where the instances stand.
    // The result follows the order of the light's own list, not that of the argument, and the size
    // check fails if the light has no relation with a requested caster.
    Engine::TLightInfoList list;
    scene.updateWorldMatrices();
    for (Engine::CInstance* caster : casters) caster->updateLightRelations(context);
    for (Engine::CLightInfo* info = light.getRelations(); info; info = info->getNextOfLight())
      for (Engine::CInstance* caster : casters)
        if (info->getInstance() == caster) list.push_back(info);
    EXPECT_EQ(list.size(), casters.size());
    return list;
  }

  // With `first` true the map starts afresh; with false the casters are added to the map the light
  // already holds. The scene is ended even when the render fails, and the caller gets the result.
  bool render(COmniLight& light, const Engine::TLightInfoList& casters, bool first) {
    driver->beginScene();
    const bool drawn = light.renderShadowMap(context, casters, first);
    driver->endScene();
    return drawn;
  }

  // The map's texel under a light-space point.
  static uint32_t texelAt(const std::vector<uint32_t>& texels, float x, float y, float z) {
    // Dividing by z projects the point to −1..1, which is scaled to 64 texels; v is flipped
    // because row 0 is the top. (3, 0, 16) gives u = 1.1875 × 32 = 38 and v = 32. The point must
    // lie strictly inside the view: x = z would give u = 64 and read from the next row.
    const int u = int((x / z + 1.0f) * 0.5f * MapSize);
    const int v = int((1.0f - y / z) * 0.5f * MapSize);
    return texels.at(size_t(v) * MapSize + size_t(u));
  }
};

TEST(ShadowMapSelectionTest, HardwareMapsNeedTheSwitchTheDriverAndAModelAbove14) {
  struct Case {
    bool switchOn, driverHasThem;
    int32_t model;
    bool hardware;
  };
  using Context = Engine::CSceneRenderContext;
  // Every row that expects false turns off just one of the three conditions, so none of them can
  // be dropped unnoticed.
  const Case cases[] = {
      {true, true, Context::PixelShader20, true},   {true, true, Context::PixelShader30, true},
      {true, true, Context::PixelShader14, false},  {false, true, Context::PixelShader30, false},
      {true, false, Context::PixelShader30, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(COmniLight::usesHardwareShadowMaps(c.switchOn, c.driverHasThem, c.model), c.hardware)
        << c.switchOn << c.driverHasThem << c.model;
}

TEST_F(ShadowMapTest, ThisDriverHasNoDepthComparisonSoTheMapIsPackedColour) {
  context.setHardwareShadowMaps(true);
  EXPECT_FALSE(COmniLight::usesHardwareShadowMaps(context));
  COmniLight* light = addSpot();
  // An empty caster list still succeeds and leaves a cleared map on the light.
  ASSERT_TRUE(render(*light, {}, true));
  ASSERT_TRUE(light->hasShadowMap());
  EXPECT_EQ(light->getShadowColorTarget()->getBufferType(), Driver3D::CTexture::ColorBuffer);
  EXPECT_EQ(light->getShadowDepthTarget()->getBufferType(), Driver3D::CTexture::DepthStencilBuffer);
  EXPECT_EQ(light->getShadowColorTarget()->getWidth(), uint32_t(MapSize));
  EXPECT_EQ(light->getShadowDepthTarget()->getHeight(), uint32_t(MapSize));
  // Point sampling returns a depth that was really stored, not a blend of neighbours, and clamping
  // keeps a lookup past the border from wrapping to the opposite side.
  EXPECT_EQ(light->getShadowColorTarget()->getMinFilter(), Driver3D::CTexture::FilterPoint);
  EXPECT_EQ(light->getShadowColorTarget()->getWrapU(), Driver3D::CTexture::AddressClamp);
  EXPECT_EQ(context.getShadingContext().ShadowMap.get(), light->getShadowColorTarget());
  light->releaseShadowMap(context);
}

TEST_F(ShadowMapTest, CastersLeaveTheirPackedDepthFromTheSpot) {
  COmniLight* light = addSpot();
  CQuadInstance* near = addCaster(0, 0, 6);
  // Placed so that the near quad does not cover it: that one reaches x/z = 1/6, while this one is
  // sampled at 3/16.
  CQuadInstance* far = addCaster(3, 0, 16);
  ASSERT_TRUE(render(*light, relate(*light, {near, far}), true));
  EXPECT_FLOAT_EQ(context.getShadingContext().InvSpotFarPlaneDist, 1.0f / SpotFar);

  const std::vector<uint32_t> texels = readTarget(light->getShadowColorTarget());
  ASSERT_EQ(texels.size(), size_t(MapSize * MapSize));
  EXPECT_NEAR(decodedDepth(texelAt(texels, 0, 0, 6)), spotDepth(6), DecodeTolerance);
  EXPECT_NEAR(decodedDepth(texelAt(texels, 3, 0, 16)), spotDepth(16), DecodeTolerance);
  // Blue stays clear, and what no caster covers holds the packed depth of 1.
  EXPECT_EQ(texelAt(texels, 0, 0, 6) & 0xFFu, 0u);
  // Both points are inside the spot's view but beside the quads: at z = 6 the near one ends at 1
  // from the axis.
  EXPECT_EQ(texelAt(texels, -4, 4, 6), ClearedTexel);
  EXPECT_EQ(texelAt(texels, 0, -5, 6), ClearedTexel);
  light->releaseShadowMap(context);
}

TEST_F(ShadowMapTest, TheDriverIsLeftAsTheCameraHadIt) {
  COmniLight* light = addSpot();
  CQuadInstance* caster = addCaster(0, 0, 6);
  // Fog, cull flip and viewport get values the map render has to change or work around, so a state
  // that is not put back shows up afterwards.
  driver->enableFog(true);
  driver->setCullFlip(true);
  driver->setViewMatrix(frustum.getViewMatrix());
  context.applyCamera();
  Util::CMatrix4 cameraProjection;
  driver->getProjectionMatrix(cameraProjection);
  Driver3D::CViewport scissor;
  scissor.setEdges(0.25f, 0.5f, 0.25f, 0.5f);
  driver->setViewport(scissor);

  ASSERT_TRUE(render(*light, relate(*light, {caster}), true));
  Driver3D::CTexture *colour = nullptr, *depth = nullptr;
  // Null for both means that no texture is bound as target any more, as before the render.
  driver->getRenderTarget(colour, depth, nullptr, nullptr, 0);
  EXPECT_EQ(colour, nullptr);
  EXPECT_EQ(depth, nullptr);
  EXPECT_TRUE(driver->isFogEnabled());
  EXPECT_TRUE(driver->getCullFlip());
  EXPECT_FLOAT_EQ(driver->getViewport().x, 0.25f);
  Util::CMatrix4 projection;
  driver->getProjectionMatrix(projection);
  // Compared bit for bit: the camera's projection has to come back exactly, not just nearly.
  EXPECT_EQ(std::memcmp(projection.m, cameraProjection.m, sizeof(projection.m)), 0);
  // The scissor of the light's rectangle did not cut the map: the caster's middle is there.
  const std::vector<uint32_t> texels = readTarget(light->getShadowColorTarget());
  // The middle falls on texel 32, whose centre is at 32.5/64, about 0.508. That is just outside
  // the 0.25 to 0.5 scissor, so a scissor still in force would have left it cleared.
  EXPECT_NE(texelAt(texels, 0, 0, 6), ClearedTexel);
  light->releaseShadowMap(context);
}

TEST_F(ShadowMapTest, TheCullFlipSettingDecidesWhichFacesCast) {
  COmniLight* light = addSpot();
  CQuadInstance* caster = addCaster(0, 0, 6);
  const Engine::TLightInfoList casters = relate(*light, {caster});
  // The map is not given back between the two rounds. Passing true for the first set clears it, so
  // the quad drawn without the flip cannot linger into the round with it.
  for (bool flip : {false, true}) {
    light->setShadowCullFlip(flip);
    ASSERT_TRUE(render(*light, casters, true));
    const std::vector<uint32_t> texels = readTarget(light->getShadowColorTarget());
    // The quad faces the light: with the flip only faces turned away from it are drawn.
    EXPECT_EQ(texelAt(texels, 0, 0, 6) == ClearedTexel, flip) << flip;
  }
  light->releaseShadowMap(context);
}

TEST_F(ShadowMapTest, StaticCastersDrawThroughTheEntryTablesAndSkipHiddenOnes) {
  Engine::CStaticBatch& batch = scene.getRenderEntryStore().addBatch(Engine::PassKindOverride);
  // Two triangles forming a 2 × 2 square around (2, 0, 11), already in world space and matching
  // the place given to the static instance below.
  const float corners[6][3] = {{1, 1, 11}, {3, 1, 11},  {3, -1, 11},
                               {1, 1, 11}, {3, -1, 11}, {1, -1, 11}};
  std::vector<uint8_t> bytes(sizeof(corners));
  std::memcpy(bytes.data(), corners, sizeof(corners));
  batch.setVertices(Driver3D::VertexPosition, bytes);
  batch.addPart(0, {0, 1, 2, 3, 4, 5});
  batch.material = EngineTest::makeMaterial(EngineTest::unlitDesc(1, 1, 1)).get();
  scene.getRenderEntryStore().prepare(context);

  COmniLight* light = addSpot();
  auto* fixed = new CStaticCaster;
  fixed->setMaterial(EngineTest::makeMaterial(EngineTest::unlitDesc(1, 1, 1)).get());
  fixed->setMotionType(Engine::CInstance::MotionStatic);
  fixed->setLocalMatrix(translation(2, 0, 11));
  fixed->setCastsShadows(true);
  scene.addInstance(fixed);
  quads.push_back(fixed);
  // A hidden caster still has its relation with the light, as the size check in `relate` confirms,
  // so it is the map render itself that must leave it out.
  CQuadInstance* hidden = addCaster(-2, 0, 6);
  hidden->setHidden(true);

  ASSERT_TRUE(render(*light, relate(*light, {fixed, hidden}), true));
  // One collect and no render show that the depth found below came from the batch, not from the
  // quad's own drawing.
  EXPECT_EQ(fixed->collects, 1);
  EXPECT_EQ(fixed->renders, 0);
  EXPECT_EQ(hidden->renders, 0);
  const std::vector<uint32_t> texels = readTarget(light->getShadowColorTarget());
  EXPECT_NEAR(decodedDepth(texelAt(texels, 2, 0, 11)), spotDepth(11), DecodeTolerance);
  EXPECT_EQ(texelAt(texels, -2, 0, 6), ClearedTexel);
  light->releaseShadowMap(context);
}

TEST_F(ShadowMapTest, TheSecondSetDrawsIntoTheSameMapUntilItIsGivenBack) {
  COmniLight* light = addSpot();
  // The two quads stand on opposite sides of the axis and do not overlap in the map, so each of
  // the texels checked speaks for one set.
  CQuadInstance* live = addCaster(-3, 0, 11);
  CQuadInstance* baked = addCaster(3, 0, 11);
  ASSERT_TRUE(render(*light, relate(*light, {live}), true));
  // Remembered here because the light drops its pointers on release, while the pool still has to
  // be asked about these targets afterwards.
  Driver3D::CTexture* colour = light->getShadowColorTarget();
  Driver3D::CTexture* depth = light->getShadowDepthTarget();
  ASSERT_TRUE(render(*light, relate(*light, {baked}), false));
  EXPECT_EQ(light->getShadowColorTarget(), colour);
  const std::vector<uint32_t> texels = readTarget(colour);
  EXPECT_NE(texelAt(texels, -3, 0, 11), ClearedTexel);
  EXPECT_NE(texelAt(texels, 3, 0, 11), ClearedTexel);

  light->releaseShadowMap(context);
  EXPECT_FALSE(light->hasShadowMap());
  EXPECT_EQ(light->getShadowDepthTarget(), nullptr);
  // Both went back: the pool no longer counts them as leased.
  EXPECT_FALSE(context.getRenderTargetPool().freeRT(colour));
  EXPECT_FALSE(context.getRenderTargetPool().freeRT(depth));
}

TEST_F(ShadowMapTest, TargetsLeasedForTheSecondSetAreClearedAllTheSame) {
  COmniLight* light = addSpot();
  CQuadInstance* caster = addCaster(0, 0, 6);
  ASSERT_TRUE(render(*light, relate(*light, {caster}), true));
  Driver3D::CTexture* colour = light->getShadowColorTarget();
  light->releaseShadowMap(context);
  // The same pooled target comes back holding the earlier caster; an empty second set must not
  // leave that in the map.
  ASSERT_TRUE(render(*light, {}, false));
  // Guards the premise: with a different target the cleared texel would prove nothing about old
  // contents.
  ASSERT_EQ(light->getShadowColorTarget(), colour);
  EXPECT_EQ(texelAt(readTarget(colour), 0, 0, 6), ClearedTexel);
  light->releaseShadowMap(context);
}

TEST_F(ShadowMapTest, AFailedLeaseLeavesNoMapAndNothingLeased) {
  COmniLight* light = addSpot();
  Driver3D::CRenderTargetPool& pool = context.getRenderTargetPool();
  std::vector<Driver3D::CTexture*> taken;
  // Takes every colour entry the pool allows for this size, so that the light's own lease must
  // fail; the assertion after the loop confirms it.
  for (uint32_t i = 0; i < Driver3D::CRenderTargetPool::MaxEntriesPerList; ++i)
    taken.push_back(pool.allocPow2RT2D(Driver3D::CTexture::ColorBuffer, MapSize));
  ASSERT_EQ(pool.allocPow2RT2D(Driver3D::CTexture::ColorBuffer, MapSize), nullptr);
  Util::CSmartPtr<Driver3D::CTexture> stale =
      driver->createRenderableTexture2D(1, MapSize, MapSize, "stale", false);
  // Stands for a map left by an earlier light. The failed render has to clear it, or lit shaders
  // would go on sampling shadows that belong to something else.
  context.getShadingContext().ShadowMap = stale.get();

  EXPECT_FALSE(render(*light, {}, true));
  EXPECT_FALSE(light->hasShadowMap());
  EXPECT_EQ(light->getShadowDepthTarget(), nullptr);
  EXPECT_EQ(context.getShadingContext().ShadowMap.get(), nullptr);
  // The depth target that was leased went back: leasing one again makes no new target.
  std::vector<Driver3D::CTexture*> all;
  pool.getAllRenderTargets(all);
  // The count includes targets that are free as well as leased ones, so it stays the same only if
  // the next lease reuses the returned depth target.
  const size_t held = all.size();
  Driver3D::CTexture* depth = pool.allocPow2RT2D(Driver3D::CTexture::DepthStencilBuffer, MapSize);
  ASSERT_NE(depth, nullptr);
  pool.getAllRenderTargets(all);
  EXPECT_EQ(all.size(), held);
  pool.freeRT(depth);
  for (Driver3D::CTexture* target : taken) pool.freeRT(target);
}

TEST_F(ShadowMapTest, ALightWithoutASpotFrustumHasNoMap) {
  COmniLight* light = addSpot();
  light->setSpotMode(COmniLight::SpotOff);
  EXPECT_FALSE(render(*light, {}, true));
  EXPECT_FALSE(light->hasShadowMap());
  std::vector<Driver3D::CTexture*> all;
  context.getRenderTargetPool().getAllRenderTargets(all);
  // A target given back stays in the pool's list, so an empty list shows that the render gave up
  // before leasing anything.
  EXPECT_TRUE(all.empty());
}

}  // namespace
