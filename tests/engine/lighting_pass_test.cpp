// The omni light's per-frame pass, headless: how relations are sorted into the live and baked
// sets and their lists, the light's place in view, the spot's shading values, light-map
// entries, the traced modes that draw no shadows, and the render states of light passes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver3d/dx9/driver_dx9.h"
#include "engine/light_info.h"
#include "engine/light_map.h"
#include "engine/light_pass_states.h"
#include "engine/omni_light.h"
#include "engine/omni_light_lighting_pass.h"
#include "engine/static_batch_set.h"
#include "scene_render_fixture.h"

namespace {

using Engine::CLightInfo;
using Engine::COmniLight;
using EngineTest::ambientDesc;
using EngineTest::CQuadInstance;
using EngineTest::translation;

// A quad that can be told to cast shadows and to report skinning.
class CLitQuad : public CQuadInstance {
 public:
  using CQuadInstance::CQuadInstance;
  // Ability to cast is separate from the setCastsShadows request: a quad needs both to reach the
  // caster list.
  bool canCastShadows() const override { return castable; }
  bool isSkinned() const override { return skinned; }
  bool castable = true;
  bool skinned = false;
};

// Lit without an ambient term: no base pass.
Engine::CMaterialDesc diffuseOnlyDesc() {
  Engine::CMaterialDesc desc;
  desc.diffuse = SL::constantNode(1.0f, 1.0f, 1.0f, 1.0f);
  return desc;
}

class LightingPassTest : public EngineTest::SceneRenderFixture {
 protected:
  // The light is fully set up before it enters the scene, and the returned pointer is for use
  // while the scene holds it. Green 128 becomes 128 / 255 in the shading values.
  COmniLight* addLight(float x, float y, float z, float radius) {
    auto* light = new COmniLight;
    light->setName("lamp");
    light->setRadius(radius);
    light->setColor(Util::CRGBA(255, 128, 0, 255));
    light->setLocalMatrix(translation(x, y, z));
    scene.addInstance(light);
    return light;
  }
  CLitQuad* addLitQuad(const Engine::CMaterialDesc& desc, float x, float y, float z) {
    auto* quad = new CLitQuad(0.25f);
    quad->setMaterial(EngineTest::makeMaterial(desc).get());
    quad->setLocalMatrix(translation(x, y, z));
    scene.addInstance(quad);
    quads.push_back(quad);
    return quad;
  }

  // The lists of both sets that hold the instance's relation, as "live:base,light" and the like.
  std::string membership(Engine::CInstance* instance) {
    std::string text;
    // Names come out in a fixed order, live before baked, whatever order the pass filed them in. A
    // relation filed twice in a list shows its name twice, and an instance in no list gives an
    // empty string.
    auto note = [&](const char* setName,
                    const Engine::CSceneRenderContext::CLightRelationSet& set) {
      std::string lists;
      auto in = [&](const std::vector<CLightInfo*>& list, const char* name) {
        // Every entry is dereferenced, so the lists must hold real relations here and not the
        // sentinel below.
        for (CLightInfo* info : list)
          if (info->getInstance() == instance)
            lists += lists.empty() ? name : std::string(",") + name;
      };
      in(set.baseOnly, "base");
      in(set.combined, "combined");
      in(set.lightOnly, "light");
      in(set.casters, "caster");
      in(set.receivers, "receiver");
      if (!lists.empty()) text += std::string(setName) + ":" + lists;
    };
    note("live", context.liveLightSet);
    note("baked", context.bakedLightSet);
    return text;
  }

  // Calls the light's pass outside a render, on the relations and stamps of the last one.
  void renderLightAlone(COmniLight& light, bool shadowsOnly) {
    // The scene is set by hand for this one call and taken out again after it. World matrices are
    // not refreshed here, so a caller that moves the light has to update its matrix first.
    context.setCurrentScene(&scene);
    driver->beginScene();
    light.renderShadowedLighting(context, shadowsOnly);
    driver->endScene();
    context.setCurrentScene(nullptr);
  }

  // A non-null marker that points at nothing. It may be stored and counted, but must not be
  // dereferenced.
  static CLightInfo* sentinel() { return reinterpret_cast<CLightInfo*>(0x10); }
};

TEST_F(LightingPassTest, RelationsAreSortedIntoSetsAndLists) {
  COmniLight* light = addLight(1, 0, 5, 4);
  // Ambient gives this quad a base pass, and receiving shadows splits it from the light: base and
  // light under stencil shadows, combined when there are none.
  CLitQuad* receiverWithBase = addLitQuad(ambientDesc(0.2f, 0.2f, 0.2f), -1, 0, 5);
  receiverWithBase->setReceivesShadows(true);
  CLitQuad* withBase = addLitQuad(ambientDesc(0.2f, 0.2f, 0.2f), 0, 1, 5);
  CLitQuad* receiverNoBase = addLitQuad(diffuseOnlyDesc(), 0, -1, 5);
  receiverNoBase->setReceivesShadows(true);
  CLitQuad* caster = addLitQuad(diffuseOnlyDesc(), 1, 1, 5);
  caster->setCastsShadows(true);
  CLitQuad* notCastable = addLitQuad(diffuseOnlyDesc(), 1, -1, 5);
  notCastable->setCastsShadows(true);
  // Asks to cast but cannot, so it is still lit and has to stay out of the caster list.
  notCastable->castable = false;
  CLitQuad* hidden = addLitQuad(diffuseOnlyDesc(), 2, 0, 5);
  hidden->setCastsShadows(true);
  hidden->setHidden(true);
  CLitQuad* fixed = addLitQuad(ambientDesc(0.2f, 0.2f, 0.2f), 0, 0, 6);
  // Static geometry is filed for light alone in spite of its ambient term. The set it goes to
  // depends on the second shadow mode and on whether the light is animated.
  fixed->setMotionType(Engine::CInstance::MotionStatic);
  CLitQuad* animated = addLitQuad(diffuseOnlyDesc(), 2, 1, 5);
  // Animated and skinned quads stay live even when static shadows come from light maps.
  animated->setAnimated(true);
  CLitQuad* skinned = addLitQuad(diffuseOnlyDesc(), 2, -1, 5);
  skinned->skinned = true;
  // Behind the camera but inside the light's cube: it casts, and is drawn by nobody.
  COmniLight* reaching = addLight(0, 0, 1, 4);
  // The cube of the reaching light spans z -3 to 5, so z -2 is inside it. The quad's shadow could
  // still fall into view, which is why it is kept as a caster.
  CLitQuad* unseen = addLitQuad(diffuseOnlyDesc(), 0, 0, -2);
  unseen->setCastsShadows(true);

  struct Case {
    const char* what;
    int mode, secondMode;
    bool lightAnimated;
    std::vector<std::pair<CLitQuad*, std::string>> expected;
  };
  const Case cases[] = {
      {"stencil, real-time static shadows: everything live",
       1,
       1,
       false,
       {{receiverWithBase, "live:base,light,receiver"},
        {withBase, "live:combined"},
        {receiverNoBase, "live:light,receiver"},
        {caster, "live:light,caster"},
        {notCastable, "live:light"},
        {hidden, ""},
        {fixed, "live:light"},
        {animated, "live:light"},
        {skinned, "live:light"}}},
      {"no shadows, static shadows in light maps: still geometry is baked",
       0,
       0,
       false,
       {{receiverWithBase, "baked:combined,receiver"},
        {withBase, "baked:combined"},
        {caster, "baked:light,caster"},
        {fixed, "baked:light"},
        {animated, "live:light"},
        {skinned, "live:light"}}},
      {"an animated light makes every relation live",
       0,
       0,
       true,
       {{receiverWithBase, "live:combined,receiver"}, {fixed, "live:light"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scene.setDefaultShadowModes(c.mode, c.secondMode);
    light->setAnimated(c.lightAnimated);
    // Each light sorts into the same sets and replaces what the one before left. A second active
    // light would hide the result being checked.
    reaching->setActive(false);
    renderFrame();
    for (const auto& [quad, lists] : c.expected) EXPECT_EQ(membership(quad), lists);
  }
  // The sets hold what the last light sorted.
  light->setActive(false);
  reaching->setActive(true);
  scene.setDefaultShadowModes(1, 1);
  renderFrame();
  // The caster entry stands alone: an instance that is out of view has no light draw of its own.
  EXPECT_EQ(membership(unseen), "live:caster");
}

TEST_F(LightingPassTest, TheLocalLightIsTheLightInTheInstancesSpace) {
  addLight(1, 0.5f, 5, 4);
  CLitQuad* moving = addLitQuad(diffuseOnlyDesc(), -1, 0, 5);
  CLitQuad* fixed = addLitQuad(diffuseOnlyDesc(), 0, 0, 6);
  fixed->setMotionType(Engine::CInstance::MotionStatic);
  renderFrame();
  // One light is in the scene, so the first relation is its own. The light at (1, 0.5, 5) less the
  // quad at (-1, 0, 5) gives (2, 0.5, 0).
  const Util::CVector local = moving->getLightRelations()->getLocalLight();
  EXPECT_FLOAT_EQ(local.x, 2.0f);
  EXPECT_FLOAT_EQ(local.y, 0.5f);
  EXPECT_FLOAT_EQ(local.z, 0.0f);
  // Static geometry is in world space.
  const Util::CVector world = fixed->getLightRelations()->getLocalLight();
  EXPECT_FLOAT_EQ(world.x, 1.0f);
  // The quad stands at z 6, so a light taken relative to it would have z = 5 - 6 = -1 instead of
  // 5.
  EXPECT_FLOAT_EQ(world.z, 5.0f);
}

TEST_F(LightingPassTest, ALightBehindTheNearPlaneOrWithoutSilhouettesInTheShadowViewDoesNothing) {
  COmniLight* light = addLight(0, 0, 5, 4);
  addLitQuad(diffuseOnlyDesc(), 0, 0, 5);
  renderFrame();
  // The light's sphere in view depth: centre 5 plus and minus radius 4.
  EXPECT_FLOAT_EQ(light->viewFar, 9.0f);
  EXPECT_FLOAT_EQ(light->viewNear, 1.0f);

  struct Case {
    const char* what;
    float z;
    int mode;
    bool shadowsOnly, sorted;
  };
  // The near plane is at 1. At z -3 the sphere ends at -3 + 4 = 1, just touching it, and is
  // skipped; at -2.9 it ends at 1.1 and is sorted.
  const Case cases[] = {
      {"far side of the sphere at the near plane", -3, 1, false, false},
      {"just in front", -2.9f, 1, false, true},
      {"shadow view with shadow maps", 5, 4, true, false},
      {"shadow view with stencil volumes", 5, 1, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    light->setLocalMatrix(translation(0, 0, c.z));
    // The pass runs outside a render here, so the moved light's world matrix has to be brought up
    // to date by hand.
    light->updateWorldMatrix();
    light->setShadowMode(c.mode);
    // The marker survives if the pass returns early. If it sorts, the lists are emptied first, and
    // since the quad casts no shadow the caster list stays empty.
    context.liveLightSet.casters.assign(1, sentinel());
    renderLightAlone(*light, c.shadowsOnly);
    EXPECT_EQ(context.liveLightSet.casters.empty(), c.sorted);
  }
  // Leaves no marker in the context for later code to follow.
  context.liveLightSet.clear();
}

TEST_F(LightingPassTest, ShadingContextCarriesTheLightAndTheSpotDepthRow) {
  COmniLight* light = addLight(0, 0, 5, 4);
  light->setSpotMode(COmniLight::SpotOn);
  Engine::CFrustum::CParams params;
  params.set(-1, 1, 1, -1, 1, 11);
  light->setSpotParams(params);
  light->setShadowBias(0.25f);
  addLitQuad(diffuseOnlyDesc(), 0, 0, 8);  // inside the spot's frustum
  frustum.setMatrix(translation(0, 0, -2));
  // With hardware shadow maps off, the spot's depth is passed as SpotDepthRow, the value read
  // below.
  context.setHardwareShadowMaps(false);
  renderFrame();

  const SL::CShadingContext& shading = context.getShadingContext();
  EXPECT_FLOAT_EQ(shading.LightRadius, 4.0f);
  EXPECT_FLOAT_EQ(shading.LightColor.x, 1.0f);
  EXPECT_FLOAT_EQ(shading.LightColor.y, 128.0f / 255.0f);
  EXPECT_FLOAT_EQ(shading.LightColor.z, 0.0f);
  EXPECT_FLOAT_EQ(shading.LightColor.w, 1.0f);
  EXPECT_EQ(shading.LightMatrix, light->getWorldMatrix());
  EXPECT_EQ(shading.SpotMatrix, light->getSpotMatrix());
  // Depth 0 at the spot's near plane and 1 at its far plane, less the bias, for view positions:
  // the camera stands 2 behind the world origin.
  const Util::CVector4& row = shading.SpotDepthRow;
  // The light is at view depth 7, so its near and far planes are at 8 and 18. The row works out as
  // 0.1 * z - 1.05: 8 gives -0.25, and 18 gives 0.75.
  auto depthAtView = [&](float viewZ) { return row.z * viewZ + row.w; };
  EXPECT_NEAR(depthAtView(8.0f), -0.25f, 1e-5f);
  EXPECT_NEAR(depthAtView(18.0f), 0.75f, 1e-5f);
  // Camera and spot look the same way, so depth does not change across the view.
  EXPECT_FLOAT_EQ(row.x, 0.0f);
  EXPECT_FLOAT_EQ(row.y, 0.0f);
}

TEST_F(LightingPassTest, ProjectedBoxesBecomeFractionsOfTheTarget) {
  renderFrame();  // loads the camera's projection
  struct Case {
    const char* what;
    Util::CVector lo, hi;
    bool empty;
    float x, y, width, height;
  };
  // At depth 2 the view reaches 2 to each side, so x from -1 to 1 covers 0.25 to 0.75. The second
  // box is cut at depth 1, where x from 0 to 1 covers 0.5 to 1; y counts from the top, so its
  // upper edge is 0. The third touches the near plane without passing it and is empty.
  const Case cases[] = {
      {"centred at depth 2", {-1, -1, 2}, {1, 1, 4}, false, 0.25f, 0.25f, 0.5f, 0.5f},
      {"near side cut at the near plane", {0, 0, -5}, {1, 1, 3}, false, 0.5f, 0.0f, 0.5f, 0.5f},
      {"behind the near plane", {-1, -1, -3}, {1, 1, 1}, true, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Engine::CScreenRect rect =
        Engine::CLightingPass::projectBox(*driver, 1.0f, Util::CAABBox(c.lo, c.hi));
    EXPECT_EQ(rect.empty, c.empty);
    // The numbers of an empty rectangle carry no meaning, so they are not compared.
    if (c.empty) continue;
    EXPECT_NEAR(rect.x, c.x, 1e-5f);
    EXPECT_NEAR(rect.y, c.y, 1e-5f);
    EXPECT_NEAR(rect.width, c.width, 1e-5f);
    EXPECT_NEAR(rect.height, c.height, 1e-5f);
  }
}

TEST_F(LightingPassTest, ModesWithoutATechniqueAreTracedOncePerLight) {
  struct Case {
    const char* what;
    int mode;
    bool spot;
    const char* trace;
  };
  const Case cases[] = {
      {"scene default of 3", 3, false, "names no technique"},
      {"out of range", 12, false, "names no technique"},
      {"shadow maps on an omni light", 6, false, "need a spot light"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The message is given once per light, so each case needs a fresh light. The old one is
    // switched off at the end of the loop so that it cannot write into the next capture.
    COmniLight* light = addLight(0, 0, 5, 4);
    addLitQuad(diffuseOnlyDesc(), 0, 0, 5);
    scene.setDefaultShadowModes(c.mode, 1);
    testing::internal::CaptureStderr();
    // Two frames are drawn so that a message repeated per frame would show up twice.
    renderFrame();
    renderFrame();
    const std::string traced = testing::internal::GetCapturedStderr();
    const size_t first = traced.find(c.trace);
    EXPECT_NE(first, std::string::npos) << traced;
    // If the text is missing, first + 1 wraps round to 0 and this search finds nothing either, so
    // the check above is the one that fails.
    EXPECT_EQ(traced.find(c.trace, first + 1), std::string::npos) << traced;
    light->setActive(false);
  }
}

TEST_F(LightingPassTest, LightMapsOfVisibleInstancesAreFiledUnlessShadowsFallOnThem) {
  // One kind-2 and one kind-3 batch, one part each.
  Engine::CRenderEntryStore& store = scene.getRenderEntryStore();
  for (uint32_t kind : {Engine::PassKindLit, Engine::PassKindLitMore}) {
    Engine::CStaticBatch& batch = store.addBatch(kind);
    // 36 bytes are three positions of three floats, the vertices that the part's indices 0, 1 and
    // 2 refer to.
    batch.setVertices(Driver3D::VertexPosition, std::vector<uint8_t>(36, 0));
    batch.addPart(0, {0, 1, 2});
  }
  COmniLight* light = addLight(0, 0, 5, 4);
  // Light and quad are both static here, the case in which a light map can stand in for the
  // relation.
  light->setMotionType(Engine::CInstance::MotionStatic);
  CLitQuad* fixed = addLitQuad(diffuseOnlyDesc(), 0, 0, 5);
  fixed->setMotionType(Engine::CInstance::MotionStatic);
  Util::CSmartPtr<Engine::CLightMap> map(new Engine::CLightMap);
  map->setInstance(fixed);
  // Every list gets the same entry, batch 0 and part 0, which exists in both kinds added above.
  for (uint32_t list = 0; list < Engine::CLightMap::NumEntryLists; ++list)
    map->getEntries(list).push_back(Engine::CRenderEntry{0, 0});
  light->getLightMaps().push_back(map);

  renderFrame();
  EXPECT_TRUE(map->isStamped(scene));
  // Drawn through its entries, never through its relation.
  EXPECT_EQ(membership(fixed), "");
  Engine::CRenderEntryLists tables;
  // Shapes the tables to the store's batches before anything is collected, so that index 0 of each
  // kind can be read even when nothing is added.
  store.resetPending(tables);
  // Returns true when the light's maps supplied entries. One part in each table means that each
  // map entry was filed once.
  EXPECT_TRUE(light->collectRenderEntries(context, store, tables));
  EXPECT_EQ(tables[Engine::PassKindLit][0].parts.size(), 1u);
  EXPECT_EQ(tables[Engine::PassKindLitMore][0].parts.size(), 1u);

  // A moving caster under stencil shadows: the receiver's light map waits for the pass.
  fixed->setReceivesShadows(true);
  CLitQuad* caster = addLitQuad(diffuseOnlyDesc(), 0.5f, 0, 4.5f);
  caster->setCastsShadows(true);
  caster->setAnimated(true);
  // The stamp from the first frame must not count for this one. The quad is now drawn through its
  // relation, so also collecting its map would light it twice.
  renderFrame();
  EXPECT_FALSE(map->isStamped(scene));
  EXPECT_EQ(membership(fixed), "live:light,receiver");
  Engine::CRenderEntryLists untouched;
  store.resetPending(untouched);
  EXPECT_FALSE(light->collectRenderEntries(context, store, untouched));
  EXPECT_TRUE(untouched[Engine::PassKindLit][0].parts.empty());
}

TEST(LightPassStatesTest, OptionsSetTheBlockOfTheFogState) {
  struct Case {
    const char* what;
    Engine::CLightPassOptions options;
    bool blend;
    int source, destination;
    bool stencil;
  };
  using Driver3D::BlendDestAlpha;
  using Driver3D::BlendOne;
  using Driver3D::BlendZero;
  // The second flag makes the destination Zero, the third makes the source DestAlpha, and the
  // fourth turns the stencil test on. Blending is off for the opaque, unweighted draw alone; the
  // first flag, fog, picks the block and leaves the blend factors as they are.
  const Case cases[] = {
      {"first draw, opaque", {false, true, false, false}, false, BlendOne, BlendZero, false},
      {"later draw, added", {true, false, false, false}, true, BlendOne, BlendOne, false},
      {"stencil tested", {false, false, false, true}, true, BlendOne, BlendOne, true},
      {"weighted by the shadow term",
       {true, true, true, false},
       true,
       BlendDestAlpha,
       BlendZero,
       false},
      {"weighted and added", {false, false, true, false}, true, BlendDestAlpha, BlendOne, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SL::CShaderShadeTree shader;
    // The argument is true for the block without fog, hence the negation. The block is then filled
    // with the opposite of what is expected, so a state that setLightPassStates forgot to write
    // would fail below.
    Driver3D::CStateBlock& block = shader.getStateBlock(!c.options.fog);
    block.setStencilEnable(!c.stencil);
    block.setZWrite(true);
    block.depthBias = 0.5f;
    Engine::setLightPassStates(shader, c.options);
    EXPECT_EQ(block.getBlend(), c.blend);
    EXPECT_EQ(block.getSrcBlend(), c.source);
    EXPECT_EQ(block.getDstBlend(), c.destination);
    EXPECT_EQ(block.hasFlag(Driver3D::CStateBlock::FlagStencil), c.stencil);
    if (c.stencil) {
      EXPECT_EQ(block.stencilFunc, Driver3D::CompareEqual);
      EXPECT_EQ(block.stencilRef, 0);
    }
    EXPECT_EQ(block.zFunc, Driver3D::CompareEqual);
    EXPECT_FALSE(block.hasFlag(Driver3D::CStateBlock::FlagZWrite));
    // A bias would shift the drawn depth away from the one the pre-pass stored, and the equal test
    // would reject the surface.
    EXPECT_EQ(block.depthBias, 0.0f);
    // The other fog state's block is left alone.
    EXPECT_TRUE(shader.getStateBlock(c.options.fog).hasFlag(Driver3D::CStateBlock::FlagZWrite) ||
                shader.getStateBlock(c.options.fog).zFunc != Driver3D::CompareEqual);
  }
}

// Caps of a device that can sample depth textures, and nothing else of a device.
class CDepthTextureCaps : public Driver3D::CDriverDX9 {
 public:
  // Returns the caps each test case fills in, so the choice of shadow path can be checked without
  // creating a device.
  const Driver3D::CDriverCaps& getCaps() override { return caps; }
  Driver3D::CDriverCaps caps;
};

TEST(LightingPassSpotTest, TheHardwareShadowMatrixOnlyWhenTheDeviceAndTheShaderModelAllowIt) {
  struct Case {
    const char* what;
    bool depthTextures, switchOn;
    int model;
    bool hardware;
  };
  using Engine::CSceneRenderContext;
  // The hardware path needs all three: depth textures, the switch, and a shader model of at least
  // 2.0. Each of the other rows takes one of them away.
  const Case cases[] = {
      {"depth textures, ps 2.0", true, true, CSceneRenderContext::PixelShader20, true},
      {"switched off", true, false, CSceneRenderContext::PixelShader20, false},
      {"no depth textures", false, true, CSceneRenderContext::PixelShader30, false},
      {"ps 1.4", true, true, CSceneRenderContext::PixelShader14, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CDepthTextureCaps driver;
    driver.caps.depthTextures = c.depthTextures;
    Engine::CFrustum camera;
    Engine::CSceneRenderContext context;
    context.setDriver(&driver);
    context.setFrustum(&camera);
    context.setPixelShaderModel(c.model);
    context.setHardwareShadowMaps(c.switchOn);
    Engine::CScene scene;
    COmniLight light;
    light.setSpotMode(COmniLight::SpotOn);
    Engine::CFrustum::CParams params;
    params.set(-1, 1, 1, -1, 1, 11);
    light.setSpotParams(params);
    light.setShadowMapSize(256);
    light.setShadowBias(0.5f);
    light.setLocalMatrix(translation(1, 2, 3));
    // No frame is rendered here, so the world matrix that setupSpot reads has to be refreshed by
    // hand.
    light.updateWorldMatrix();
    Engine::CLightingPass(light, context, scene, COmniLight::ShadowMap1, false).setupSpot();

    const SL::CShadingContext& shading = context.getShadingContext();
    const Util::CVector4* rows = shading.ShadowTextureMatrix;
    // Multiplies the point by one row and divides by the fourth, as a projected texture lookup
    // does. The point must not lie in the plane through the light, where the divisor is 0.
    auto mapped = [&](const Util::CVector& world, int row) {
      auto dot = [&](const Util::CVector4& r) {
        return r.x * world.x + r.y * world.y + r.z * world.z + r.w;
      };
      return dot(rows[row]) / dot(rows[3]);
    };
    if (!c.hardware) {
      // The last row of the matrix stays zero when the hardware path is not taken, and the depth
      // row is filled instead. mapped would divide by zero here, so the case ends early.
      EXPECT_EQ(rows[3].w, 0.0f);
      EXPECT_NE(shading.SpotDepthRow.z, 0.0f);
      // The driver is a local object, so it is taken out of the context before either is
      // destroyed, on this early way out as well as at the end.
      context.setDriver(nullptr);
      continue;
    }
    // Texel centres of a 256 map: half a texel in from the middle. Depth 0 at the spot's near
    // plane and 1 at its far one, less the bias.
    const float h = 0.5f + 0.5f / 256;
    EXPECT_NEAR(mapped({1, 2, 8}, 0), h, 1e-5f);
    EXPECT_NEAR(mapped({1, 2, 8}, 1), h, 1e-5f);
    // The point is 5 in front of the light with planes at 1 and 11, so projected depth is 11 / 10
    // * (1 - 1 / 5) = 0.88. Unlike SpotDepthRow this is not linear, which would give 0.4. The bias
    // of 0.5 is scaled by 0.0003 before it is taken off.
    EXPECT_NEAR(mapped({1, 2, 8}, 2), 0.88f - 0.0003f * 0.5f, 1e-5f);
    // One unit aside at distance 5 is 0.2 of the half width, or 0.1 of the map. One unit up moves
    // v by -0.1, because texture rows run downwards.
    EXPECT_NEAR(mapped({2, 3, 8}, 0), h + 0.1f, 1e-5f);
    EXPECT_NEAR(mapped({2, 3, 8}, 1), h - 0.1f, 1e-5f);
    context.setDriver(nullptr);
  }
}

}  // namespace
