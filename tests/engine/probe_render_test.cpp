// Environment probe renders drawn headless: the cube map's faces and their blur, the owned map's
// renders, the mirror's reflection and refraction, the light mask, and a frame handed back as
// found when a probe render fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver3d/render_target_pool.h"
#include "driver3d/shader.h"
#include "driver3d/state_block.h"
#include "driver3d/util3d.h"
#include "driver3d/vertex_buffer.h"
#include "engine/light.h"
#include "engine/omni_light.h"
#include "engine/probe.h"
#include "engine/probe_render_state.h"
#include "engine/scene.h"
#include "scene_render_fixture.h"

namespace {

using Driver3D::CTexture;
using EngineTest::CQuadInstance;
using EngineTest::translation;

constexpr int QuadFaceDistance = 5;

// A quad that uses one probe and records what the probe hands it when it redraws its part.
class CProbeUser : public CQuadInstance {
 public:
  explicit CProbeUser(float halfSize) : CQuadInstance(halfSize) {}

  uint32_t getNumProbes(Engine::CSceneRenderContext&) override { return probe ? 1 : 0; }
  Engine::CProbeInstanceBase* getProbe(uint32_t, Engine::CSceneRenderContext&) override {
    return probe;
  }
  float getProbeProjectionScale(Engine::CSceneRenderContext&, bool, bool) override {
    return projectionScale;
  }
  bool isPartReflective(uint32_t, Engine::CSceneRenderContext&) override { return reflective; }
  bool isPartRefractive(uint32_t, Engine::CSceneRenderContext&) override { return refractive; }
  void renderProbePart(Engine::CSceneRenderContext& context, uint32_t index, float scale) override {
    const SL::CShadingContext& shading = context.getShadingContext();
    reflection = shading.ReflectionTexture.get();
    refraction = shading.RefractionTexture.get();
    redrawIndices.push_back(index);
    redrawScales.push_back(scale);
    hiddenAtRedraw = isHidden();
  }

  Engine::CProbeInstanceBase* probe = nullptr;
  float projectionScale = 0.0f;
  bool reflective = false;
  bool refractive = false;
  CTexture* reflection = nullptr;
  CTexture* refraction = nullptr;
  std::vector<uint32_t> redrawIndices;
  std::vector<float> redrawScales;
  bool hiddenAtRedraw = false;
};

// A quad that notes the cull flip and the view id of every probe render that draws it.
class CWitnessQuad : public CQuadInstance {
 public:
  explicit CWitnessQuad(float halfSize) : CQuadInstance(halfSize) {}
  void render(Engine::CSceneRenderContext& context) override {
    // Once per render of the scene, though a render draws the quad in more than one pass.
    const uint64_t render = getScene()->getRenderCount();
    if (context.probeDepth > 0 && render != lastRender) {
      lastRender = render;
      cullFlips.push_back(context.cullFlip != 0 && context.getDriver()->getCullFlip());
      viewIds.push_back(getScene()->getCurrentViewId());
    }
    CQuadInstance::render(context);
  }
  std::vector<bool> cullFlips;
  std::vector<int> viewIds;
  uint64_t lastRender = ~uint64_t(0);
};

// A light of a square of half size 0.5 in its local xy plane, whose drawing covers the square's
// central half.
class CSquareLight : public Engine::CLight {
 public:
  void getClassName(std::string& className) const override { className = "CSquareLight"; }
  void computeAABBox(Util::CAABBox& box) override {
    box.setCenterHalfSize(getWorldMatrix().getTrans(), Util::CVector(0.5f, 0.5f, 0.01f));
  }
  void render(Engine::CSceneRenderContext& context) override {
    ++renders;
    // Both windings: the states are the caller's, culling included.
    context.getDriver()->getUtil3D()->drawRect(-0.25f, -0.25f, 0.5f, 0.5f);
    context.getDriver()->getUtil3D()->drawRect(0.25f, -0.25f, -0.5f, 0.5f);
  }
  int renders = 0;
};

// Refuses the vertex buffers of one format; everything else as the driver makes it.
class CRefusingDriver : public Driver3D::CDriverDX9 {
 public:
  Driver3D::IVertexBuffer* createVertexBuffer(uint32_t format, uint32_t count,
                                              uint32_t usage) override {
    if (format == refusedFormat) return nullptr;
    return CDriverDX9::createVertexBuffer(format, count, usage);
  }
  uint32_t refusedFormat = 0;
};

// Turns the quad (local xy plane, seen from local -z) so that it faces the origin from the
// given axis direction at the given distance.
Util::CMatrix34 facingOrigin(const Util::CVector& axis, float distance) {
  Util::CVector right = std::fabs(axis.y) > 0.5f ? Util::CVector(1, 0, 0)
                                                 : Util::crossProduct(Util::CVector(0, 1, 0), axis);
  Util::CMatrix34 placement = Util::CMatrix34::Identity;
  placement.setRot(right, Util::crossProduct(axis, right), axis);
  placement.setTrans(axis * distance);
  return placement;
}

const Util::CVector Axes[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
const float AxisColours[6][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}, {1, 0, 1}};

class ProbeRenderTest : public EngineTest::SceneRenderFixture {
 protected:
  void TearDown() override {
    sampleBlock = Driver3D::CStateBlock();
    SceneRenderFixture::TearDown();
  }

  // Replaces the fixture's driver by one that refuses the vertex buffers of one format.
  void useRefusingDriver(uint32_t format) {
    context.release();
    context.setDriver(nullptr);
    driver->release();
    auto* refusing = new CRefusingDriver;
    driver.reset(refusing);
    refusing->createDirect3D();
    driver->create(mode(), "probe test", false, 0);
    refusing->refusedFormat = format;
    context.setDriver(driver.get());
    context.init();
  }

  Engine::CCubicProbeInstance* addCubicProbe(bool pooled, int32_t size, int32_t blurPasses) {
    auto* model = new Engine::CCubicProbe("cube");
    model->setPooled(pooled);
    model->setFaceSize(size);
    model->setBlurPasses(blurPasses);
    auto* probe = static_cast<Engine::CCubicProbeInstance*>(model->createInstance());
    probe->setName("probe");
    scene.addInstance(probe);
    return probe;
  }

  // A holder of the probe in front of the camera, between it and the +z quad.
  CProbeUser* addUser(Engine::CProbeInstanceBase* probe, float x = 0, float y = 0, float z = 3) {
    auto* user = new CProbeUser(0.5f);
    user->setMaterial(EngineTest::makeMaterial(EngineTest::unlitDesc(1, 1, 1)).get());
    user->setLocalMatrix(translation(x, y, z));
    user->probe = probe;
    scene.addInstance(user);
    quads.push_back(user);
    return user;
  }

  void addAxisQuads() {
    for (int i = 0; i < 6; ++i) {
      CQuadInstance* quad =
          addQuad(EngineTest::unlitDesc(AxisColours[i][0], AxisColours[i][1], AxisColours[i][2]), 0,
                  0, 0, float(QuadFaceDistance));
      quad->setLocalMatrix(facingOrigin(Axes[i], float(QuadFaceDistance)));
    }
  }

  // The colour of the cube map along a direction, looked up by the device.
  uint32_t sampleCube(CTexture* cube, const Util::CVector& direction) {
    if (!sampleBlock.pixelShader) {
      Util::CSmartPtr<Driver3D::CPixelShader> shader = new Driver3D::CPixelShader(
          "samplerCUBE Env : register(s0);\n"
          "float4 Direction : register(c0);\n"
          "float4 main() : COLOR0 { return texCUBE(Env, Direction.xyz); }\n");
      shader->setLanguage(Driver3D::ShaderHLSL);
      shader->setProfile("ps_2_0");
      sampleBlock.setPixelShader(shader.get());
      sampleBlock.setCullMode(Driver3D::CullNone);
      sampleBlock.setZTest(false);
      sampleBlock.setZWrite(false);
    }
    sampleBlock.setTexture(0, cube);
    driver->setRenderTarget(nullptr, nullptr, 0);
    driver->setViewport(Driver3D::CViewport());
    driver->beginScene();
    clearBackBuffer(Util::CRGBA(0, 0, 0, 255));
    driver->setupStateBlock(sampleBlock);
    driver->setPixelShaderConstant4f(0, direction.x, direction.y, direction.z, 0.0f);
    {
      Driver3D::COrtho2DScope ortho(driver.get(), 1.0f, 1.0f, false);
      driver->setModelMatrix(Util::CMatrix34::Identity);
      driver->getUtil3D()->drawRect(0.0f, 0.0f, 1.0f, 1.0f);
    }
    driver->endScene();
    sampleBlock.setTexture(0, nullptr);
    return readBackBuffer().at(size_t(Driver3DTest::FixtureHeight / 2) *
                                   Driver3DTest::FixtureWidth +
                               Driver3DTest::FixtureWidth / 2);
  }

  // One face of a cube target, row by row from the top.
  std::vector<uint32_t> readFace(CTexture* cube, int face, uint32_t size) {
    Util::CSmartPtr<CTexture> flat = driver->createRenderableTexture2D(1, size, size, "", false);
    const int whole[4] = {0, 0, int(size), int(size)};
    driver->copyTextureRects(cube, flat.get(), 1, whole, whole, face, 0);
    return readTarget(flat.get());
  }

  static uint32_t argb(const float (&colour)[3]) {
    return 0xFF000000u | uint32_t(colour[0] * 255) << 16 | uint32_t(colour[1] * 255) << 8 |
           uint32_t(colour[2] * 255);
  }

  // What a probe render may change and must hand back.
  struct CFrameState {
    uint32_t probeDepth;
    Engine::CFrustum* camera;
    Util::CVector4 viewport;
    Driver3D::CViewport driverViewport;
    uint8_t cullFlip;
    bool driverCullFlip;
    bool clipPlaneEnabled;
    CTexture* colourTarget;
    CTexture* depthTarget;
    bool sceneEnded;
    uint8_t lateDraw;
    int viewId;
  };
  CFrameState captureFrameState() {
    CFrameState state{};
    state.probeDepth = context.probeDepth;
    state.camera = context.getFrustum();
    state.viewport = context.viewport;
    state.driverViewport = driver->getViewport();
    state.cullFlip = context.cullFlip;
    state.driverCullFlip = driver->getCullFlip();
    state.clipPlaneEnabled = driver->isClipPlaneEnabled(0);
    driver->getRenderTarget(state.colourTarget, state.depthTarget, nullptr, nullptr, 0);
    state.sceneEnded = driver->isSceneEnded();
    state.lateDraw = context.lateDraw;
    state.viewId = scene.getCurrentViewId();
    return state;
  }
  void expectFrameState(const CFrameState& expected) {
    const CFrameState now = captureFrameState();
    EXPECT_EQ(now.probeDepth, expected.probeDepth);
    EXPECT_EQ(now.camera, expected.camera);
    EXPECT_EQ(now.viewport, expected.viewport);
    EXPECT_EQ(now.driverViewport.x, expected.driverViewport.x);
    EXPECT_EQ(now.driverViewport.y, expected.driverViewport.y);
    EXPECT_EQ(now.driverViewport.width, expected.driverViewport.width);
    EXPECT_EQ(now.driverViewport.height, expected.driverViewport.height);
    EXPECT_EQ(now.cullFlip, expected.cullFlip);
    EXPECT_EQ(now.driverCullFlip, expected.driverCullFlip);
    EXPECT_EQ(now.clipPlaneEnabled, expected.clipPlaneEnabled);
    EXPECT_EQ(now.colourTarget, expected.colourTarget);
    EXPECT_EQ(now.depthTarget, expected.depthTarget);
    EXPECT_EQ(now.sceneEnded, expected.sceneEnded);
    EXPECT_EQ(now.lateDraw, expected.lateDraw);
    EXPECT_EQ(now.viewId, expected.viewId);
  }

  // Starts a frame the way the viewer does, with a scene in progress.
  void beginFrame() {
    driver->setRenderTarget(nullptr, nullptr, 0);
    driver->setViewport(Engine::toDriverViewport(context.viewport));
    clearBackBuffer(Util::CRGBA(0, 0, 0, 255));
    driver->beginScene();
  }

  // Leases all but `left` of the pool's 2D colour targets of the size.
  void exhaustPool(std::vector<std::unique_ptr<Driver3D::CRenderTargetLease>>& leases,
                   const std::function<CTexture*()>& allocate, uint32_t left) {
    for (uint32_t i = 0; i + left < Driver3D::CRenderTargetPool::MaxEntriesPerList; ++i) {
      leases.push_back(std::make_unique<Driver3D::CRenderTargetLease>(
          &context.getRenderTargetPool(), allocate()));
      ASSERT_NE(leases.back()->get(), nullptr);
    }
  }

  uint64_t rendersOfFrame() {
    const uint64_t before = scene.getRenderCount();
    renderFrame();
    return scene.getRenderCount() - before;
  }

  Driver3D::CStateBlock sampleBlock;
};

TEST_F(ProbeRenderTest, PooledCubeMapSeesEachAxisQuadAlongItsAxis) {
  addAxisQuads();
  Engine::CCubicProbeInstance* probe = addCubicProbe(true, 32, 0);
  // The user sits on the +z axis; its own probe must not see it.
  CProbeUser* user = addUser(probe);
  renderFrame();
  ASSERT_EQ(user->redrawIndices, std::vector<uint32_t>{0});
  EXPECT_EQ(user->redrawScales, std::vector<float>{0.0f});
  EXPECT_FALSE(user->hiddenAtRedraw);
  ASSERT_NE(user->reflection, nullptr);
  EXPECT_EQ(user->reflection->getTextureType(), CTexture::TextureRenderableCube);
  // Without a light mask both slots hold the map.
  EXPECT_EQ(user->refraction, user->reflection);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(sampleCube(user->reflection, Axes[i]), argb(AxisColours[i])) << "axis " << i;
  // The pooled map went back to the pool.
  EXPECT_FALSE(context.getRenderTargetPool().freeRT(user->reflection));
}

TEST_F(ProbeRenderTest, OneBlurPassAveragesFiveTapsAcrossAnEdge) {
  // White on the left half of the +z face, black on the right.
  addQuad(EngineTest::unlitDesc(1, 1, 1), -float(QuadFaceDistance), 0, float(QuadFaceDistance),
          float(QuadFaceDistance));
  constexpr int Size = 32;
  // Both users lie above the middle row of each other's +z face. The blurred probe owns its map:
  // pooled probes of one size share one map, which holds the last render after the frame.
  CProbeUser* users[2];
  for (int passes : {0, 1})
    users[passes] =
        addUser(addCubicProbe(passes == 0, Size, passes), passes ? 1.0f : -1.0f, 2.5f, 4.0f);
  renderFrame();
  std::vector<int> rows[2];
  for (int passes : {0, 1}) {
    ASSERT_NE(users[passes]->reflection, nullptr);
    const std::vector<uint32_t> face = readFace(users[passes]->reflection, 4, Size);
    ASSERT_EQ(face.size(), size_t(Size * Size));
    for (int x = 0; x < Size; ++x)
      rows[passes].push_back(EngineTest::green(face[Size / 2 * Size + x]));
  }
  // The unblurred face: one white half and one black half.
  const std::vector<int>& sharp = rows[0];
  int steps = 0;
  for (int x = 1; x < Size; ++x) {
    EXPECT_TRUE(sharp[x] == 0 || sharp[x] == 255) << "column " << x;
    steps += sharp[x] != sharp[x - 1];
  }
  EXPECT_EQ(steps, 1);
  // The blur's quad puts each pixel of its target on a texel corner (the driver's half-pixel
  // convention): the ±1.1 taps of pixel x read texels x + 1 and x - 2, while the centre tap and
  // the two vertical ones (same column) sit on the corner, which the device may round to x or to
  // x - 1. Either way the row is the five-tap average of the sharp one.
  const auto at = [&](int x) { return sharp[std::clamp(x, 0, Size - 1)]; };
  bool matched = false;
  for (int centre : {0, -1}) {
    bool all = true;
    for (int x = 0; x < Size; ++x) {
      const double average = (3.0 * at(x + centre) + at(x + 1) + at(x - 2)) / 5.0;
      all = all && std::fabs(rows[1][x] - average) <= 2.0;
    }
    matched = matched || all;
  }
  EXPECT_TRUE(matched) << ::testing::PrintToString(rows[1]);
  EXPECT_NE(rows[1], sharp);
}

TEST_F(ProbeRenderTest, OwnedMapRendersOnceAndAgainAfterTheDeviceLostIt) {
  addAxisQuads();
  Engine::CCubicProbeInstance* probe = addCubicProbe(false, 32, 0);
  CProbeUser* user = addUser(probe);
  // The frame's render and the six faces.
  EXPECT_EQ(rendersOfFrame(), 7u);
  CTexture* map = probe->getEnvMap();
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->getShareName(), "#CM.probe.EnvMap");
  EXPECT_EQ(user->reflection, map);
  EXPECT_EQ(rendersOfFrame(), 1u);
  EXPECT_EQ(rendersOfFrame(), 1u);
  EXPECT_EQ(user->redrawIndices.size(), 3u);

  device()->simulateDeviceLoss();
  ASSERT_EQ(driver->checkDeviceState(), Driver3D::IDriver::DeviceLost);
  ASSERT_EQ(driver->checkDeviceState(), Driver3D::IDriver::DeviceNeedsReset);
  driver->resetDevice();
  ASSERT_EQ(driver->checkDeviceState(), Driver3D::IDriver::DeviceUsable);
  EXPECT_EQ(rendersOfFrame(), 7u);
  EXPECT_EQ(probe->getEnvMap(), map);
  EXPECT_EQ(rendersOfFrame(), 1u);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(sampleCube(map, Axes[i]), argb(AxisColours[i])) << "axis " << i;
}

TEST_F(ProbeRenderTest, ExhaustedPoolInTheBlurHandsTheFrameBackAsFound) {
  addAxisQuads();
  // An owned map, so that the pool is first asked in the middle of the render.
  Engine::CCubicProbeInstance* probe = addCubicProbe(false, 32, 1);
  CProbeUser* user = addUser(probe);
  std::vector<std::unique_ptr<Driver3D::CRenderTargetLease>> leases;
  Driver3D::CRenderTargetPool& pool = context.getRenderTargetPool();
  // The blur's first target is the last one left.
  exhaustPool(
      leases, [&] { return pool.allocPow2RT2D(CTexture::ColorBuffer, 32); }, 1);
  beginFrame();
  const CFrameState found = captureFrameState();
  try {
    scene.render(context, 0);
    ADD_FAILURE() << "the render went through";
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "Render target allocation failed !!");
  }
  expectFrameState(found);
  EXPECT_FALSE(user->isHidden());
  EXPECT_TRUE(user->redrawIndices.empty());
  driver->endScene();

  // With targets to spare the next frame renders the map that the failed one left unrendered.
  leases.clear();
  renderFrame();
  ASSERT_EQ(user->redrawIndices.size(), 1u);
  EXPECT_EQ(sampleCube(probe->getEnvMap(), Axes[0]), argb(AxisColours[0]));
}

TEST_F(ProbeRenderTest, RefusedBlurBufferStopsTheProbeAndHandsTheFrameBack) {
  constexpr uint32_t BlurFormat = Driver3D::VertexPosition | Driver3D::texCoordSetCount(5) |
                                  Driver3D::texCoordFormat(0, 2) | Driver3D::texCoordFormat(1, 2) |
                                  Driver3D::texCoordFormat(2, 2) | Driver3D::texCoordFormat(3, 2) |
                                  Driver3D::texCoordFormat(4, 2);
  useRefusingDriver(BlurFormat);
  addAxisQuads();
  Engine::CCubicProbeInstance* probe = addCubicProbe(true, 32, 2);
  CProbeUser* user = addUser(probe);
  beginFrame();
  const CFrameState found = captureFrameState();
  const uint64_t before = scene.getRenderCount();
  scene.render(context, 0);
  // The blur's quad is made before the first face: only the frame's render ran.
  EXPECT_EQ(scene.getRenderCount() - before, 1u);
  expectFrameState(found);
  EXPECT_FALSE(user->isHidden());
  EXPECT_TRUE(user->redrawIndices.empty());
  driver->endScene();
}

TEST_F(ProbeRenderTest, LightMaskMarksWhatTheLightDrawsInAlpha) {
  addAxisQuads();
  Engine::CCubicProbeInstance* probe = addCubicProbe(true, 32, 0);
  probe->setLightMaskEnabled(true);
  auto light = std::make_unique<CSquareLight>();
  light->setLocalMatrix(translation(1, 0, 4));
  light->updateWorldMatrix();
  probe->setLight(light.get());
  CProbeUser* user = addUser(probe, -1.5f, 0, 3);
  renderFrame();
  EXPECT_EQ(light->renders, 1);
  ASSERT_NE(user->refraction, nullptr);
  ASSERT_NE(user->refraction, user->reflection);
  ASSERT_EQ(user->refraction->getWidth(), 512u);
  const std::vector<uint32_t> mask = readTarget(user->refraction);
  ASSERT_EQ(mask.size(), 512u * 512u);
  // The light's square spans x 0.5 .. 1.5 at depth 4: texture u 0.5625 .. 0.6875 (pixels 288 to
  // 352), v 0.4375 .. 0.5625; it draws its central half, pixels 304 to 336.
  const auto alpha = [&](int x, int y) { return int(mask[size_t(y) * 512 + size_t(x)] >> 24); };
  EXPECT_EQ(alpha(320, 256), 255);
  EXPECT_EQ(alpha(294, 256), 0);
  EXPECT_EQ(alpha(346, 256), 0);
  EXPECT_EQ(alpha(320, 234), 0);
  // The colour is the scene behind: the quad on the +z axis.
  EXPECT_EQ(mask[256 * 512 + 320] & 0xFFFFFFu, argb(AxisColours[4]) & 0xFFFFFFu);

  // A light that is gone leaves the second slot empty.
  light.reset();
  renderFrame();
  EXPECT_EQ(user->refraction, nullptr);
  EXPECT_NE(user->reflection, nullptr);
}

TEST_F(ProbeRenderTest, LightMaskOfAnOmniLightCoversWhatItLights) {
  addAxisQuads();
  auto* lit = addQuad(EngineTest::ambientDesc(0.2f, 0.2f, 0.2f), 0, 0, 4.5f, 1.0f);
  lit->setCastsShadows(false);
  auto* lamp = new Engine::COmniLight;
  lamp->setRadius(4.0f);
  lamp->setColor(Util::CRGBA(255, 255, 255, 255));
  lamp->setShadowMode(Engine::CLight::ShadowNone);
  lamp->setLocalMatrix(translation(0, 0, 3.5f));
  scene.addInstance(lamp);
  Engine::CCubicProbeInstance* probe = addCubicProbe(true, 32, 0);
  probe->setLightMaskEnabled(true);
  probe->setLight(lamp);
  CProbeUser* user = addUser(probe, -1.5f, 0, 3);
  beginFrame();
  const CFrameState found = captureFrameState();
  scene.render(context, 0);
  expectFrameState(found);
  driver->endScene();
  ASSERT_EQ(user->redrawIndices.size(), 1u);
  ASSERT_NE(user->refraction, nullptr);
  EXPECT_EQ(user->refraction->getWidth(), 512u);
  EXPECT_NE(user->refraction, user->reflection);
  // The lamp's pass reaches the lit quad in the middle of the view and nothing else: the unlit
  // quads around keep the alpha the mask cleared.
  const std::vector<uint32_t> mask = readTarget(user->refraction);
  ASSERT_EQ(mask.size(), 512u * 512u);
  EXPECT_EQ(mask[256 * 512 + 256] >> 24, 255u);
  EXPECT_EQ(mask[32 * 512 + 256] >> 24, 0u);
  EXPECT_EQ(mask[256 * 512 + 32] >> 24, 0u);
}

// A mirror on the floor (y = -1, facing up, z from 1 to 20) under a red quad, with a green
// quad that reaches through the floor, both at depth 3.
class MirrorProbeTest : public ProbeRenderTest {
 protected:
  void SetUp() override {
    ProbeRenderTest::SetUp();
    context.getRenderTargetPool().setScreenSize(Driver3DTest::FixtureWidth,
                                                Driver3DTest::FixtureHeight);
    auto* model = new Engine::CPlanarProbe("mirror");
    model->setSize(10.0f, 19.0f);
    mirror = static_cast<Engine::CPlanarProbeInstance*>(model->createInstance());
    mirror->setLocalMatrix(translation(0, -1, 10.5f));
    scene.addInstance(mirror);
    addQuad(EngineTest::unlitDesc(1, 0, 0), 0, 0.25f, 3, 0.25f);
    // Seen from both sides of the mirror.
    green = new CWitnessQuad(1.0f);
    green->setMaterial(EngineTest::makeMaterial(EngineTest::unlitDesc(0, 1, 0)).get());
    green->setLocalMatrix(translation(0, -1.5f, 3));
    scene.addInstance(green);
    quads.push_back(green);
    user = addUser(mirror, 1.5f, 1.5f, 5);
  }

  Engine::CPlanarProbeInstance* mirror = nullptr;
  CWitnessQuad* green = nullptr;
  CProbeUser* user = nullptr;
};

constexpr uint32_t Red = 0xFFFF0000u, Green = 0xFF00FF00u, Black = 0xFF000000u;

TEST_F(MirrorProbeTest, ReflectionShowsTheSceneAboveMirroredAndRefractionTheSceneBelow) {
  user->reflective = user->refractive = true;
  renderFrame();
  ASSERT_NE(user->reflection, nullptr);
  ASSERT_NE(user->refraction, nullptr);
  EXPECT_EQ(user->redrawScales, std::vector<float>{0.0f});
  EXPECT_EQ(user->reflection->getWidth(), uint32_t(Driver3DTest::FixtureWidth));
  const std::vector<uint32_t> reflection = readTarget(user->reflection);
  const std::vector<uint32_t> refraction = readTarget(user->refraction);
  ASSERT_FALSE(reflection.empty());
  ASSERT_FALSE(refraction.empty());
  // Mirrored: the green part above the floor (y -1 .. -0.5) shows at y -1.5 .. -1, the red quad
  // (y 0 .. 0.5, one-sided, facing the camera) further down at y -2.5 .. -2.
  EXPECT_EQ(pixelAt(reflection, 0, -1.25f / 3), Green);
  EXPECT_EQ(pixelAt(reflection, 0, -2.25f / 3), Red);
  // What lies below the floor stays out of the reflection, though the green quad reaches there.
  EXPECT_EQ(pixelAt(reflection, 0, -0.5f / 3), Black);
  // Through the mirror: the green part below the floor only.
  EXPECT_EQ(pixelAt(refraction, 0, -2.25f / 3), Green);
  EXPECT_EQ(pixelAt(refraction, 0, -0.5f / 3), Black);
  // Refraction first, then the reflection with the winding turned, both under the mirror's id.
  EXPECT_EQ(green->cullFlips, (std::vector<bool>{false, true}));
  EXPECT_EQ(green->viewIds, (std::vector<int>{mirror->getViewId(), mirror->getViewId()}));
  EXPECT_NE(mirror->getViewId(), scene.getCurrentViewId());
  EXPECT_FALSE(driver->getCullFlip());
  EXPECT_FALSE(driver->isClipPlaneEnabled(0));
  EXPECT_EQ(context.cullFlip, 0);
  EXPECT_FALSE(user->hiddenAtRedraw);
}

TEST_F(MirrorProbeTest, EachKindOfUserGetsItsOnePass) {
  struct CCase {
    bool reflective, refractive;
    std::vector<bool> cullFlips;
  };
  const CCase cases[] = {{true, false, {true}}, {false, true, {false}}, {false, false, {}}};
  for (const CCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "reflective " << c.reflective << ", refractive " << c.refractive);
    user->reflective = c.reflective;
    user->refractive = c.refractive;
    green->cullFlips.clear();
    EXPECT_EQ(rendersOfFrame(), 1u + c.cullFlips.size());
    EXPECT_EQ(green->cullFlips, c.cullFlips);
    EXPECT_EQ(user->reflection != nullptr, c.reflective);
    EXPECT_EQ(user->refraction != nullptr, c.refractive);
  }
}

TEST_F(MirrorProbeTest, MirrorOutOfSightRendersNothingAndRedrawsNoUser) {
  user->reflective = user->refractive = true;
  mirror->setLocalMatrix(translation(100, -1, 10.5f));
  EXPECT_EQ(rendersOfFrame(), 1u);
  EXPECT_TRUE(user->redrawIndices.empty());
  EXPECT_EQ(context.probeDepth, 0u);
}

TEST_F(MirrorProbeTest, MarginRendersIntoSquareTargetsAndReachesTheUsers) {
  user->reflective = true;
  user->projectionScale = 0.125f;
  renderFrame();
  ASSERT_NE(user->reflection, nullptr);
  EXPECT_EQ(user->reflection->getWidth(), 512u);
  EXPECT_EQ(user->redrawScales, std::vector<float>{0.125f});
}

TEST_F(MirrorProbeTest, ExhaustedPoolBetweenThePassesHandsTheFrameBackAsFound) {
  user->reflective = user->refractive = true;
  std::vector<std::unique_ptr<Driver3D::CRenderTargetLease>> leases;
  Driver3D::CRenderTargetPool& pool = context.getRenderTargetPool();
  // The refraction takes the last colour target; the reflection finds none.
  exhaustPool(
      leases, [&] { return pool.allocScreenSizedRT(CTexture::ColorBuffer, 0, false); }, 1);
  beginFrame();
  const CFrameState found = captureFrameState();
  EXPECT_THROW(scene.render(context, 0), std::exception);
  expectFrameState(found);
  EXPECT_FALSE(user->isHidden());
  EXPECT_TRUE(user->redrawIndices.empty());
  driver->endScene();
}

}  // namespace
