// The render traversal, drawn headless: base passes, pre-pass, override renders, lights, probes,
// sky, fog, transparent parts, late draws and the render-entry store.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "engine/probe.h"
#include "engine/static_batch_set.h"
#include "scene_render_fixture.h"

namespace {

using EngineTest::ambientDesc;
using EngineTest::blue;
using EngineTest::CQuadInstance;
using EngineTest::green;
using EngineTest::red;
using EngineTest::translation;
using EngineTest::unlitDesc;

// Screen positions passed to pixelAt are a quad's x/z and y/z as seen from the camera. A quad at
// (-3, 0, 5) is sampled at (-0.6, 0), and one at (0, 30, 40) at (0, 0.75). Moving a quad in a test
// means moving its sample point too.
class SceneRenderTest : public EngineTest::SceneRenderFixture {};

// A light that draws every instance it lights in a flat colour: opaque when nothing was drawn
// for the instance yet in this render, added otherwise.
class CFlatLight : public EngineTest::CBoxLight {
 public:
  CFlatLight(float r, float g, float b) : CBoxLight(4.0f) {
    material = EngineTest::makeMaterial(unlitDesc(r, g, b));
  }
  void render(Engine::CSceneRenderContext& context) override {
    std::vector<Engine::CInstance*> lit;
    getLitInstances(lit);
    for (Engine::CInstance* instance : lit) {
      SL::CShader* pass = material->getUnlitPass(context, Driver3D::VertexPosition, 0, nullptr);
      // Read before markDrawnInCurrentRender below, since that call would make every instance look
      // drawn already and the first light would then add to the background instead of covering it.
      const bool drawn = instance->hasDrawnInCurrentRender();
      // Both state blocks of the pass get the same blend state, so the result doesn't depend on
      // which one the draw picks. The state is set again for each instance because one light can
      // meet drawn and undrawn instances in the same loop.
      for (bool unfogged : {false, true}) {
        Driver3D::CStateBlock& block = pass->getStateBlock(unfogged);
        block.setBlend(drawn);
        block.setBlendFactors(Driver3D::BlendOne, Driver3D::BlendOne);
      }
      instance->setupModelMatrices(context);
      instance->renderPart(context, 0, pass);
      instance->markDrawnInCurrentRender();
      // Claims the instance's base pass for this light, so the scene leaves out its own base pass
      // for lit parts. Off by default; UnlitPartsDrawEvenWhenTheBasePassIsDone turns it on.
      if (stampsBasePass) instance->markBasePassInCurrentRender();
    }
    ++renders;
  }
  void renderVolume(Engine::CSceneRenderContext&) override { ++volumes; }
  void renderDebug(Engine::CSceneRenderContext&) override { ++debugRenders; }

  Util::CSmartPtr<Engine::CMaterial> material;
  // Must be set before the frame is rendered, because render reads it for each lit instance.
  bool stampsBasePass = false;
  int renders = 0, volumes = 0, debugRenders = 0;
};

// Drawn after everything else; queues an occlusion test, as lens flares do.
class CLateQuad : public CQuadInstance {
 public:
  bool isDrawnLast() const override { return true; }
  // Only queues the quad. The occlusion test comes later, when the scene works through lateQueue,
  // so a frame without late renders has no occlusion tests either.
  void renderLate(Engine::CSceneRenderContext& context) override {
    ++lateRenders;
    context.getCurrentRenderLists()->lateQueue.push_back(this);
  }
  // Compares the matrix loaded in the driver at the moment of the call. The quad itself stands at
  // z = 5, so its own placement left loaded from an earlier draw would not pass for the identity.
  void testOcclusion(Engine::CSceneRenderContext& context) override {
    ++occlusionTests;
    Util::CMatrix34 loaded;
    context.getDriver()->getModelMatrix(loaded);
    modelIdentityAtTest = loaded == Util::CMatrix34::Identity;
  }
  int lateRenders = 0, occlusionTests = 0;
  bool modelIdentityAtTest = false;
};

// Four quads at separate screen positions, one for each way a part can show without lights: unlit,
// ambient, bare lit and emissive. The counts at the end are 4 because each of them is drawn in the
// pre-pass.
TEST_F(SceneRenderTest, LightlessSceneShowsUnlitAndBasePassedParts) {
  addQuad(unlitDesc(1, 0, 0), -3, 0, 5);
  addQuad(ambientDesc(0, 0.5f, 0), 0, 0, 5);
  Engine::CMaterialDesc bare;
  bare.diffuse = SL::constantNode(1, 1, 1, 1);
  CQuadInstance* bareQuad = addQuad(bare, 3, 0, 5);
  Engine::CMaterialDesc glowing = bare;
  glowing.emissive = SL::constantNode(0, 0, 1, 1);
  addQuad(glowing, 0, 3, 5);

  const std::vector<uint32_t> pixels = renderFrame();
  EXPECT_EQ(pixelAt(pixels, -0.6f, 0) & 0xFFFFFF, 0xFF0000u);
  const uint32_t ambient = pixelAt(pixels, 0, 0);
  // Half of full green is 0.5 * 255 = 127.5, so 128 with a tolerance of 2 for rounding.
  EXPECT_NEAR(green(ambient), 128, 2);
  EXPECT_EQ(red(ambient) + blue(ambient), 0);
  // A bare lit part only lays depth: the lights would draw it.
  EXPECT_EQ(pixelAt(pixels, 0.6f, 0) & 0xFFFFFF, 0u);
  EXPECT_EQ(bareQuad->renders, 1);  // the pre-pass
  EXPECT_GT(blue(pixelAt(pixels, 0, 0.6f)), 200);
  // Nothing is left published once the frame is done.
  EXPECT_EQ(context.getCurrentScene(), nullptr);
  EXPECT_EQ(context.getCurrentRenderLists(), nullptr);
  EXPECT_EQ(scene.getCurrentRenderContext(), nullptr);
  // A plain frame raises both counters by one. They differ once a scene is rendered from within
  // another one, as the sky test shows.
  EXPECT_EQ(scene.getRenderCount(), 1u);
  EXPECT_EQ(scene.getFrameCount(), 1u);
  EXPECT_EQ(context.drawnInstanceCount, 4u);
  EXPECT_EQ(context.drawnPartCount, 4u);
}

// The same late quad goes through three frames: flag 1, flag 0, and flag 0 with the context's
// late-draw switch off. Its counters add up over the frames, so each expectation is a running
// total.
TEST_F(SceneRenderTest, PassFlagOneSkipsThePrePassAndWithItTheLateDraws) {
  auto* late = new CLateQuad;
  late->setMaterial(EngineTest::makeMaterial(unlitDesc(1, 1, 1)).get());
  late->setLocalMatrix(translation(0, 0, 5));
  scene.addInstance(late);
  // The quads list is what the fixture still reaches after the test body, so a quad that is
  // deleted earlier has to be taken out of it first.
  quads.push_back(late);

  renderFrame(1);
  EXPECT_EQ(context.drawnInstanceCount, 0u);
  EXPECT_EQ(late->lateRenders, 0);
  EXPECT_EQ(late->occlusionTests, 0);
  EXPECT_EQ(late->renders, 1);  // its base pass

  renderFrame(0);
  EXPECT_EQ(context.drawnInstanceCount, 0u);  // drawn last, not in the pre-pass
  EXPECT_EQ(late->lateRenders, 1);
  EXPECT_EQ(late->occlusionTests, 1);
  EXPECT_TRUE(late->modelIdentityAtTest);

  // With flag 0 the pre-pass runs again, but the switch alone is enough to hold back the late
  // draws: the total stays at 1.
  context.lateDraw = 0;
  renderFrame(0);
  EXPECT_EQ(late->lateRenders, 1);
}

// Red, green and white quads are drawn with a blue override. The opaque ones must turn blue, and
// the transparent one must leave the black background untouched.
TEST_F(SceneRenderTest, OverrideRenderDrawsThePrePassOnly) {
  CQuadInstance* unlit = addQuad(unlitDesc(1, 0, 0), -3, 0, 5);
  CQuadInstance* lit = addQuad(ambientDesc(0, 1, 0), 0, 0, 5);
  Engine::CMaterialDesc glass = unlitDesc(1, 1, 1);
  glass.transparent = true;
  CQuadInstance* transparent = addQuad(glass, 3, 0, 5);
  Driver3D::CFogDesc fog;
  fog.enabled = true;
  scene.setFog(fog);
  // Fog is on both in the scene and in the driver beforehand, so finding it off afterwards shows
  // that the override render switched it off.
  driver->enableFog(true);

  Util::CSmartPtr<Engine::CMaterial> over = EngineTest::makeMaterial(unlitDesc(0, 0, 1));
  clearBackBuffer(Util::CRGBA(0, 0, 0, 255));
  driver->beginScene();
  scene.renderWithMaterial(context, 1, over.get());
  driver->endScene();
  const std::vector<uint32_t> pixels = readBackBuffer();

  EXPECT_EQ(pixelAt(pixels, -0.6f, 0) & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(pixelAt(pixels, 0, 0) & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(pixelAt(pixels, 0.6f, 0) & 0xFFFFFF, 0u);
  // The quads' pass lists stay empty although their pixels are blue: these draws did not go
  // through the passes that a normal frame records there.
  EXPECT_TRUE(unlit->passes.empty());
  EXPECT_TRUE(lit->passes.empty());
  EXPECT_EQ(transparent->renders, 0);
  EXPECT_EQ(transparent->afterRenders, 0);
  EXPECT_FALSE(driver->isFogEnabled());
  // The context and the scene no longer point at each other.
  EXPECT_EQ(context.getCurrentScene(), nullptr);
  EXPECT_EQ(context.getCurrentRenderLists(), nullptr);
  EXPECT_EQ(scene.getCurrentRenderContext(), nullptr);
}

// Two lights reach the near quad and neither reaches the far one, which gives a base pass that
// adds and one that covers in the same frame. The grey background of 100 makes a wrong blend
// visible: adding to it would give a red of about 164 instead of 64.
TEST_F(SceneRenderTest, LightsDrawFirstAndTheBasePassAddsToThem) {
  CQuadInstance* lit = addQuad(ambientDesc(0, 0, 0.5f), 0, 0, 5);
  CQuadInstance* unreached = addQuad(ambientDesc(0, 0, 0.5f), 0, 30, 40, 8);
  auto* first = new CFlatLight(0.25f, 0, 0);
  auto* second = new CFlatLight(0, 0.25f, 0);
  for (CFlatLight* light : {first, second}) {
    light->setLocalMatrix(translation(0, 0, 5));
    scene.addInstance(light);
  }

  const std::vector<uint32_t> pixels = renderFrame(0, Util::CRGBA(100, 100, 100, 255));
  EXPECT_EQ(first->renders, 1);
  EXPECT_EQ(second->renders, 1);
  EXPECT_EQ(first->volumes, 1);
  EXPECT_EQ(first->debugRenders, 0);
  // The first light lays its colour over the background; the second and the base pass add.
  const uint32_t centre = pixelAt(pixels, 0, 0);
  // A quarter of 255 is about 64 for each light's colour, and half of it, 128, comes from the
  // ambient base pass.
  EXPECT_NEAR(red(centre), 64, 2);
  EXPECT_NEAR(green(centre), 64, 2);
  EXPECT_NEAR(blue(centre), 128, 2);
  // One entry per light and then the base pass, hence index 2. The pre-pass does not appear in
  // this list.
  ASSERT_EQ(lit->passes.size(), 3u);
  const Driver3D::CStateBlock& base = lit->passes[2]->getStateBlock(true);
  EXPECT_TRUE(base.getBlend());
  EXPECT_EQ(base.getSrcBlend(), Driver3D::BlendOne);
  EXPECT_EQ(base.getDstBlend(), Driver3D::BlendOne);
  // Out of the lights' reach the base pass is the first pass, and opaque.
  const uint32_t alone = pixelAt(pixels, 0, 0.75f);
  // The background had a red of 100, so 0 here means that the pass replaced it.
  EXPECT_EQ(red(alone), 0);
  EXPECT_NEAR(blue(alone), 128, 2);
  EXPECT_EQ(unreached->passes.size(), 1u);

  // Light debug drawing depends on this switch; the first frame ran without it and left
  // debugRenders at 0.
  context.debugDisplay.lightDebug = 1;
  renderFrame(0);
  EXPECT_EQ(first->debugRenders, 1);
}

TEST_F(SceneRenderTest, UnlitPartsDrawEvenWhenTheBasePassIsDone) {
  CQuadInstance* unlit = addQuad(unlitDesc(1, 0, 0), -1.5f, 0, 5);
  CQuadInstance* lit = addQuad(ambientDesc(0, 1, 0), 1.5f, 0, 5);
  auto* light = new CFlatLight(0, 0, 0.25f);
  // The light marks the base pass as done on both quads. For the lit quad that leaves one pass,
  // the light's; the unlit one still gets its own pass on top, which makes two.
  light->stampsBasePass = true;
  light->setLocalMatrix(translation(0, 0, 5));
  scene.addInstance(light);

  const std::vector<uint32_t> pixels = renderFrame();
  // The unlit part shows its diffuse over the light's pass; the lit part keeps the light's.
  EXPECT_EQ(pixelAt(pixels, -0.3f, 0) & 0xFFFFFF, 0xFF0000u);
  const uint32_t litPixel = pixelAt(pixels, 0.3f, 0);
  EXPECT_EQ(green(litPixel), 0);
  EXPECT_NEAR(blue(litPixel), 64, 2);
  EXPECT_EQ(unlit->passes.size(), 2u);
  EXPECT_EQ(lit->passes.size(), 1u);
}

// The glass is added to the scene before the opaque quad and stands in front of it, at z = 4
// against 6, so the order of addition cannot be what puts it on top.
TEST_F(SceneRenderTest, TransparentPartsDrawOnceAfterTheOpaqueOnes) {
  Engine::CMaterialDesc glass = unlitDesc(0.25f, 0, 0);
  glass.transparent = true;
  glass.src_blend = Driver3D::BlendOne;
  glass.dest_blend = Driver3D::BlendOne;
  CQuadInstance* transparent = addQuad(glass, 0, 0, 4);
  CQuadInstance* opaque = addQuad(unlitDesc(0, 0, 1), 0, 0, 6, 2);

  const std::vector<uint32_t> pixels = renderFrame();
  const uint32_t centre = pixelAt(pixels, 0, 0);
  // Blending One with One sums the two: 0.25 red gives 64 and the opaque quad's blue stays at 255.
  // Both colours in one pixel show that the glass was added to the finished opaque quad.
  EXPECT_NEAR(red(centre), 64, 2);
  EXPECT_EQ(blue(centre), 255);
  // A single render in the whole frame means that the transparent quad has no pre-pass draw.
  EXPECT_EQ(transparent->renders, 1);
  EXPECT_EQ(transparent->passes.size(), 1u);
  EXPECT_EQ(transparent->afterRenders, 1);
  EXPECT_EQ(opaque->afterRenders, 1);
}

// A probe that records its renders and the late-draw switch it saw.
template <class TProbe>
class CRecordingProbe : public TProbe {
 public:
  // The number of users is taken during the render because the list is emptied by the end of the
  // frame. Reading it afterwards would give 0.
  void render(Engine::CSceneRenderContext& context) override {
    ++renders;
    lateDrawSeen = context.lateDraw;
    usersSeen = this->getUsers().size();
  }
  int renders = 0;
  // Starts at -1 so that a probe that was never rendered is not mistaken for one that saw the
  // switch at 0.
  int lateDrawSeen = -1;
  size_t usersSeen = 0;
};
using CPlanarTestProbe = CRecordingProbe<Engine::CPlanarProbeInstance>;
using CCubicTestProbe = CRecordingProbe<Engine::CCubicProbeInstance>;

// Hands its probes to the traversal without owning them. In the test they are locals, so the
// holder has to leave the scene before they go out of scope.
class CProbeHolder : public CQuadInstance {
 public:
  uint32_t getNumProbes(Engine::CSceneRenderContext&) override { return uint32_t(probes.size()); }
  Engine::CProbeInstanceBase* getProbe(uint32_t i, Engine::CSceneRenderContext&) override {
    return probes.at(i);
  }
  std::vector<Engine::CProbeInstanceBase*> probes;
};

// The holder names the facing probe twice. It must still render just once, with both uses counted
// as users.
TEST_F(SceneRenderTest, PlanarProbesFacingAwayAreSkippedCubicOnesAlwaysRender) {
  CPlanarTestProbe facing, away;
  CCubicTestProbe cubic;
  // Mirrors below the camera: one faces up towards it, the other down, away from it.
  facing.setLocalMatrix(translation(0, -1, 5));
  Util::CMatrix34 flipped = translation(0, -1, 5);
  // A half turn about the x axis: y and z change sign, so the mirror's up direction points down
  // while the matrix remains a pure rotation.
  flipped.m = Util::CMatrix3(1, 0, 0, 0, -1, 0, 0, 0, -1);
  away.setLocalMatrix(flipped);
  // The probes are not in the scene themselves, so nothing else brings their world matrices up to
  // date before the frame.
  for (Engine::CInstance* probe : std::initializer_list<Engine::CInstance*>{&facing, &away, &cubic})
    probe->updateWorldMatrix();

  auto* holder = new CProbeHolder;
  holder->setLocalMatrix(translation(0, 0, 5));
  holder->probes = {&facing, &away, &cubic, &facing};
  scene.addInstance(holder);
  quads.push_back(holder);

  renderFrame();
  EXPECT_EQ(facing.renders, 1);
  EXPECT_EQ(facing.usersSeen, 2u);
  EXPECT_EQ(away.renders, 0);
  EXPECT_EQ(cubic.renders, 1);
  // The late-draw switch is 0 while a probe renders and back at 1 for the main view, as the next
  // line checks.
  EXPECT_EQ(cubic.lateDrawSeen, 0);
  EXPECT_EQ(context.lateDraw, 1);
  for (Engine::CProbeInstanceBase* probe :
       std::initializer_list<Engine::CProbeInstanceBase*>{&facing, &away, &cubic}) {
    // Users and chain links belong to one frame. Left over, they would carry the uses of this
    // frame into the next one.
    EXPECT_TRUE(probe->getUsers().empty());
    EXPECT_EQ(probe->getNextInChain(), nullptr);
  }

  // Probes render from top-level views only.
  context.probeDepth = 1;
  // At a probe depth of 1 the view counts as nested, so the cubic probe's total stays at 1. Back
  // at 0, the next frame brings it to 2.
  renderFrame();
  context.probeDepth = 0;
  EXPECT_EQ(cubic.renders, 1);
  renderFrame();
  EXPECT_EQ(cubic.renders, 2);
  // Removed and deleted by hand because the probes it points to live only until the end of this
  // function. The holder was the last quad pushed, so pop_back takes out the right entry.
  scene.removeInstance(holder);
  quads.pop_back();
  holder->releaseDeviceData();
  delete holder;
}

// Records where the camera stood and what the context said while it drew.
class CSkyQuad : public CQuadInstance {
 public:
  // Records everything before it draws, so the values are those the scene had set up for the sky.
  void render(Engine::CSceneRenderContext& context) override {
    cameraPlacement = context.getFrustum()->getMatrix();
    skyFlagSeen = context.skyFlag;
    clipPlaneSeen = context.getDriver()->isClipPlaneEnabled(0);
    context.getDriver()->getDepthRange(minZ, maxZ);
    CQuadInstance::render(context);
  }
  Util::CMatrix34 cameraPlacement;
  int skyFlagSeen = -1;
  // Starts as true, the opposite of what the test expects, so a sky quad that is never drawn fails
  // the check.
  bool clipPlaneSeen = true;
  float minZ = -1, maxZ = -1;
};

TEST_F(SceneRenderTest, SkyRendersBehindWithTheCameraAtTheOrigin) {
  Engine::CScene sky;
  EngineTest::installLayouts(sky);
  auto* skyQuad = new CSkyQuad;
  skyQuad->setMaterial(EngineTest::makeMaterial(unlitDesc(0, 0, 1)).get());
  // Large enough to cover the view: 50 / 10 reaches five times as far as the screen edge.
  skyQuad->half = 50.0f;
  skyQuad->setLocalMatrix(translation(0, 0, 10));
  sky.addInstance(skyQuad);
  quads.push_back(skyQuad);
  scene.setSkyScene(&sky);
  // The scene's quad lies farther out than the sky's; the sky's depth range keeps it behind.
  addQuad(unlitDesc(1, 0, 0), 0, 0, 15);

  Util::CMatrix34 placement = translation(0, 0, 10);
  // The roll tells a dropped translation from a reset matrix: the sky must see the camera at the
  // origin but still turned the same way.
  placement.m = Util::CMatrix3(0, -1, 0, 1, 0, 0, 0, 0, 1);  // rolled a quarter turn
  frustum.setMatrix(placement);
  // An enabled clip plane lets the test see both halves of the change: off while the sky draws, on
  // again afterwards.
  driver->setClipPlane(0, Util::CPlane(Util::CVector(0, 0, 1), 100));
  driver->enableClipPlane(0, true);

  const std::vector<uint32_t> pixels = renderFrame();
  EXPECT_EQ(skyQuad->cameraPlacement.getTrans(), Util::CVector(0, 0, 0));
  EXPECT_EQ(skyQuad->cameraPlacement.m, placement.m);
  EXPECT_EQ(skyQuad->skyFlagSeen, 1);
  EXPECT_FALSE(skyQuad->clipPlaneSeen);
  // The sky is confined to the depth range from depthSplit to 1.
  EXPECT_FLOAT_EQ(skyQuad->minZ, context.depthSplit);
  EXPECT_FLOAT_EQ(skyQuad->maxZ, 1.0f);
  EXPECT_TRUE(driver->isClipPlaneEnabled(0));
  EXPECT_EQ(frustum.getMatrix(), placement);
  EXPECT_EQ(context.skyFlag, 0);
  // The sky was rendered from within the main scene, which counts as a render of the sky scene but
  // not as a frame.
  EXPECT_EQ(sky.getFrameCount(), 0u);
  EXPECT_EQ(sky.getRenderCount(), 1u);
  EXPECT_EQ(scene.getFrameCount(), 1u);
  // The sky fills the screen around the scene's quad.
  EXPECT_EQ(pixelAt(pixels, 0, 0) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(pixelAt(pixels, 0.8f, 0.8f) & 0xFFFFFF, 0x0000FFu);
  // The sky scene deletes its quad: the fixture must not reach it afterwards.
  skyQuad->releaseDeviceData();
  // Searched for instead of popped, because addQuad put the scene's red quad behind it in the
  // list.
  quads.erase(std::find(quads.begin(), quads.end(), skyQuad));
  sky.clear();
}

// One quad stands at the fog's start and one at its end. The share of the quad's own colour is
// (end - z) / (end - start): 38 / 38 = 1 at z = 2 and 0 / 38 = 0 at z = 40.
TEST_F(SceneRenderTest, FogFromStartToEnd) {
  addQuad(unlitDesc(1, 0, 0), -1, 0, 2, 0.5f);
  addQuad(unlitDesc(1, 0, 0), 20, 0, 40, 10);
  Driver3D::CFogDesc fog;
  fog.enabled = true;
  fog.colour = Util::CRGBA(0, 0, 255, 255);
  fog.start = 2;
  fog.end = 40;
  scene.setFog(fog);
  // An arbitrary value set in advance: the frame uses a fog vector of its own while drawing and
  // must put this one back.
  context.getShadingContext().FogVector = Util::CVector4(1, 2, 3, 4);

  const std::vector<uint32_t> pixels = renderFrame();
  // Unfogged at the start distance, all fog colour at the end.
  EXPECT_EQ(pixelAt(pixels, -0.5f, 0) & 0xFFFFFF, 0xFF0000u);
  const uint32_t far = pixelAt(pixels, 0.5f, 0);
  EXPECT_LE(red(far), 2);
  EXPECT_GE(blue(far), 253);
  EXPECT_EQ(context.getShadingContext().FogVector, Util::CVector4(1, 2, 3, 4));
  EXPECT_NE(quads[0]->fogVectors.back(), Util::CVector4(0, 0, 0, 0));
  EXPECT_FALSE(driver->isFogEnabled());

  fog.enabled = false;
  scene.setFog(fog);
  renderFrame();
  // Without fog the quads draw with a zero vector, not with the caller's value, which again
  // survives the frame.
  EXPECT_EQ(quads[0]->fogVectors.back(), Util::CVector4(0, 0, 0, 0));
  EXPECT_EQ(context.getShadingContext().FogVector, Util::CVector4(1, 2, 3, 4));
}

// A static instance whose geometry lives in the scene's first base-pass batch.
class CStaticQuad : public CQuadInstance {
 public:
  // Returning true tells the scene that the instance is covered by the entries it filed, so it
  // isn't drawn on its own. Only static instances are asked: the moving twin's count stays at 0.
  bool collectRenderEntries(Engine::CSceneRenderContext&, Engine::CRenderEntryStore& store,
                            Engine::CRenderEntryLists& pending) override {
    ++collects;
    store.addRenderEntry(pending, Engine::PassKindBase, Engine::CRenderEntry{0, 0});
    return true;
  }
  int collects = 0;
};

TEST_F(SceneRenderTest, StaticInstancesWithEntriesDrawThroughTheBatches) {
  // The batch holds the quad in world space, 5 ahead of the camera, in the batch's colour.
  Engine::CStaticBatch& batch = scene.getRenderEntryStore().addBatch(Engine::PassKindBase);
  const float corners[6][3] = {{-1, 1, 5}, {1, 1, 5},  {1, -1, 5},
                               {-1, 1, 5}, {1, -1, 5}, {-1, -1, 5}};
  // The six corners of three floats each are passed on as raw bytes, laid out as VertexPosition
  // expects them, with nothing between one corner and the next.
  std::vector<uint8_t> bytes(sizeof(corners));
  std::memcpy(bytes.data(), corners, sizeof(corners));
  batch.setVertices(Driver3D::VertexPosition, bytes);
  batch.addPart(0, {0, 1, 2, 3, 4, 5});
  batch.material = EngineTest::makeMaterial(unlitDesc(0, 1, 0)).get();
  // Comes after the vertices, the part and the material are in place and before the first frame
  // draws from the store.
  scene.getRenderEntryStore().prepare(context);

  // The instance's own material would show red if it were drawn on its own.
  auto* fixed = new CStaticQuad;
  fixed->setMaterial(EngineTest::makeMaterial(unlitDesc(1, 0, 0)).get());
  fixed->setMotionType(Engine::CInstance::MotionStatic);
  fixed->setLocalMatrix(translation(0, 0, 5));
  scene.addInstance(fixed);
  quads.push_back(fixed);
  // A moving twin files nothing and is drawn on its own.
  auto* moving = new CStaticQuad;
  moving->setMaterial(EngineTest::makeMaterial(unlitDesc(1, 0, 0)).get());
  moving->setLocalMatrix(translation(3, 0, 5));
  scene.addInstance(moving);
  quads.push_back(moving);

  // Frames with and without the pre-pass must show the same picture. The static quad is asked for
  // its entries once in each, which makes two collects.
  for (uint32_t flags : {0u, 1u}) {
    SCOPED_TRACE(flags);
    const std::vector<uint32_t> pixels = renderFrame(flags);
    EXPECT_EQ(pixelAt(pixels, 0, 0) & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(pixelAt(pixels, 0.6f, 0) & 0xFFFFFF, 0xFF0000u);
  }
  EXPECT_EQ(fixed->collects, 2);
  EXPECT_EQ(fixed->renders, 0);
  EXPECT_EQ(moving->collects, 0);
  // This 1 comes from the frame with flag 0. The second frame skips the pre-pass and leaves the
  // count as it was.
  EXPECT_EQ(context.drawnInstanceCount, 1u);  // the moving twin's pre-pass
}

// A light with penumbra wedges needs view-space coordinates of what it lights, so the scene fills
// that texture before the light draws. The second quad is out of the light's reach and shows that
// only lit instances go into it.
TEST_F(SceneRenderTest, WedgeLightsHaveTheirLitInstancesDrawnInViewSpaceFirst) {
  ASSERT_TRUE(context.canUsePixelShader20());
  Util::CSmartPtr<Driver3D::CTexture> viewSpace = driver->createRenderableTexture2D(
      1, Driver3DTest::FixtureWidth, Driver3DTest::FixtureHeight, "view_space_coord_tex", false);
  context.viewSpaceCoordTex = viewSpace;
  // Cleared to black with full alpha, so a pixel that the view-space pass does not touch reads as
  // 0 in its colour.
  fillTarget(viewSpace, 0xFF000000u);
  CQuadInstance* lit = addQuad(ambientDesc(0, 0, 1), 0, 0, 5);
  CQuadInstance* outside = addQuad(ambientDesc(0, 0, 1), 0, 30, 40, 8);
  auto* light = new CFlatLight(0.25f, 0, 0);
  light->setShadowMode(Engine::CLight::ShadowPenumbraWedges);
  light->setLocalMatrix(translation(0, 0, 5));
  scene.addInstance(light);

  const std::vector<uint32_t> pixels = renderFrame();
  // Membership of the view-space list lasts for one frame and has to be cleared by its end.
  EXPECT_FALSE(lit->isInViewSpaceList());
  // Pre-pass, view-space pass, light, base pass; the instance the light misses has no
  // view-space pass.
  EXPECT_EQ(lit->renders, 4);
  EXPECT_EQ(outside->renders, 2);
  const std::vector<uint32_t> coords = readTarget(viewSpace);
  ASSERT_FALSE(coords.empty());
  // Red holds the view-space x: about 0.7 three quarters of the way to the quad's right edge.
  const int x = red(pixelAt(coords, 0.15f, 0));
  EXPECT_GT(x, 128);
  EXPECT_LT(x, 230);
  EXPECT_EQ(pixelAt(coords, 0, 0.75f) & 0xFFFFFF, 0u);
  // The frame itself still went to the back buffer.
  EXPECT_NEAR(red(pixelAt(pixels, 0, 0)), 64, 2);
  EXPECT_EQ(blue(pixelAt(pixels, 0, 0)), 255);
}

class CFailingQuad : public CQuadInstance {
 public:
  void render(Engine::CSceneRenderContext&) override { throw std::runtime_error("draw failed"); }
};

// The failing quad is in the sky, so the exception passes through two renders at once, the sky's
// and the main scene's. At that point the camera has been moved, the sky flag is set and both
// scenes are published, and all of it must be undone.
TEST_F(SceneRenderTest, AFailedRenderLeavesNothingPublished) {
  Engine::CScene sky;
  EngineTest::installLayouts(sky);
  auto* failing = new CFailingQuad;
  failing->setMaterial(EngineTest::makeMaterial(unlitDesc(1, 1, 1)).get());
  failing->setLocalMatrix(translation(0, 0, 5));
  sky.addInstance(failing);
  scene.setSkyScene(&sky);
  // Away from the origin on every axis, so a frustum left where the sky render put it would be
  // noticed.
  const Util::CMatrix34 placement = translation(1, 2, 3);
  frustum.setMatrix(placement);

  driver->beginScene();
  // Calls the scene directly between beginScene and endScene, so the driver's scene is still
  // closed after the throw.
  EXPECT_THROW(scene.render(context, 0), std::runtime_error);
  driver->endScene();
  EXPECT_EQ(context.getCurrentScene(), nullptr);
  EXPECT_EQ(context.getCurrentRenderLists(), nullptr);
  EXPECT_EQ(scene.getCurrentRenderContext(), nullptr);
  EXPECT_EQ(sky.getCurrentRenderContext(), nullptr);
  EXPECT_EQ(context.skyFlag, 0);
  EXPECT_EQ(frustum.getMatrix(), placement);
  sky.clear();
}

// The fog factor is the dot product of a clip-space position with the fog vector. With the start
// at 10 and the end at 50 it has to be 1 at depth 10, 0.5 at 30 and 0 at 50.
TEST(SceneFogVector, FactorIsOneAtTheStartAndZeroAtTheEnd) {
  Engine::CFrustum::CParams params;
  params.set(-1, 1, 1, -1, 0.5f, 200);
  const Util::CMatrix4 projection = params.buildProjectionMatrix();
  const Util::CVector4 g = Engine::CScene::computeFogVector(projection, 10, 50);
  for (float z : {10.0f, 30.0f, 50.0f}) {
    // x and y are not zero, so a fog vector that let them influence the factor would fail.
    const float view[4] = {0.3f, -0.2f, z, 1.0f};
    float clip[4];
    for (int r = 0; r < 4; ++r) {
      clip[r] = 0;
      // Multiplies the matrix by a column vector: row r of the projection gives component r of the
      // clip position.
      for (int c = 0; c < 4; ++c) clip[r] += projection(r, c) * view[c];
    }
    const float factor = clip[0] * g.x + clip[1] * g.y + clip[2] * g.z + clip[3] * g.w;
    EXPECT_NEAR(factor, (50 - z) / 40, 1e-4f) << "at depth " << z;
  }
}

}  // namespace
