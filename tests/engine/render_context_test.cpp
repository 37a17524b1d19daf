// The render context: camera, pixel-shader tests, device resources made at init and given back
// at release, and the bloom post-process drawn headless.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver3d/dx9/device_object.h"
#include "driver3d/dx9/driver_dx9.h"
#include "driver3d/texture_fixture.h"
#include "driver3d/vertex_buffer.h"
#include "driver3d/vertex_format.h"
#include "engine/frustum.h"
#include "engine/material.h"
#include "engine/scene_render_context.h"
#include "engine_test_util.h"
#include "util/math/matrix4.h"

namespace {

using Driver3D::TShaderMacros;
using Engine::CSceneRenderContext;

// A driver whose capabilities the test sets; it is never created.
class CCapsDriver : public Driver3D::CDriverDX9 {
 public:
  // The context asks the driver for its capabilities through this call, so overriding it is enough
  // to play any device without having one.
  const Driver3D::CDriverCaps& getCaps() override { return fakeCaps; }
  Driver3D::CDriverCaps fakeCaps;
};

TEST(RenderContextCapsTest, PixelShaderTests) {
  struct Case {
    const char* what;
    bool fp16x4, r16f, r32f;
    uint32_t psMajor;
    int32_t model;
    bool ps20, ps30;
  };
  // Shaders 2.0 need an A16B16G16R16F target, pixel shader major 2 and a configured model of at
  // least 1. Shaders 3.0 need all that with major 3 and model 2, plus one single-channel float
  // target, where either R16F or R32F will do. Each row takes away one thing and shows which of
  // the two answers falls.
  const Case cases[] = {
      {"everything", true, true, true, 3, 2, true, true},
      {"R32F only", true, false, true, 3, 2, true, true},
      {"no single-channel float target", true, false, false, 3, 2, true, false},
      {"no A16B16G16R16F target", false, true, true, 3, 2, false, false},
      {"pixel shaders 2", true, true, true, 2, 2, true, false},
      {"pixel shaders 1", true, true, true, 1, 2, false, false},
      {"configured ps_2_0", true, true, true, 3, 1, true, false},
      {"configured ps_1_4", true, true, true, 3, 0, false, false},
  };
  for (const Case& c : cases) {
    CCapsDriver driver;
    // The table is indexed by the driver's own format numbers; the case names tell which is which,
    // 24 being the A16B16G16R16F target.
    driver.fakeCaps.renderableFormats[24] = c.fp16x4;
    driver.fakeCaps.renderableFormats[22] = c.r16f;
    driver.fakeCaps.renderableFormats[25] = c.r32f;
    driver.fakeCaps.pixelShaderMajor = c.psMajor;
    CSceneRenderContext context;
    context.setDriver(&driver);
    context.setPixelShaderModel(c.model);
    EXPECT_EQ(context.canUsePixelShader20(), c.ps20) << c.what;
    EXPECT_EQ(context.canUsePixelShader30(), c.ps30) << c.what;
    // Detached before the two objects end, so that the context does not go through its destructor
    // holding a driver that was never created.
    context.setDriver(nullptr);
  }
  CSceneRenderContext context;
  EXPECT_FALSE(context.canUsePixelShader30());  // no driver
}

TEST(RenderContextTest, DefaultsAndDepthRanges) {
  CSceneRenderContext context;
  EXPECT_EQ(context.probeDepth, 0u);
  EXPECT_EQ(context.viewport, Util::CVector4(0, 0, 1, 1));
  EXPECT_EQ(context.getPixelShaderModel(), 0);
  EXPECT_TRUE(context.getHardwareShadowMaps());
  EXPECT_EQ(context.lateDraw, 1);
  EXPECT_EQ(context.debugDisplay.colours[0], Util::CRGBA(255, 0, 0, 255));
  EXPECT_EQ(context.debugDisplay.colours[1], Util::CRGBA(0, 255, 0, 255));
  EXPECT_EQ(context.debugDisplay.lightColourOverride, 0);
  // Starting at -1 shows that the call writes both values; a start at 0 would hide an untouched
  // minimum.
  float minZ = -1, maxZ = -1;
  context.getDepthRange(minZ, maxZ);
  EXPECT_FLOAT_EQ(minZ, 0.0f);
  EXPECT_FLOAT_EQ(maxZ, 0.9f);
  // The sky gets the last tenth of the depth range, 0.9 to 1, and the rest of the scene 0 to 0.9.
  // The two meet but do not overlap, so the sky stays behind everything whatever its own distance.
  context.skyFlag = 1;
  context.getDepthRange(minZ, maxZ);
  EXPECT_FLOAT_EQ(minZ, 0.9f);
  EXPECT_FLOAT_EQ(maxZ, 1.0f);
}

TEST(RenderContextTest, FrameClockCountsMillisecondsSinceThePreviousFrame) {
  CSceneRenderContext context;
  EXPECT_EQ(context.getCurrentTime(), 0.0);
  EXPECT_EQ(context.getElapsedTime(), 0.0);
  struct Step {
    double now, elapsed;
  };
  // The first frame has no previous one; a clock set back gives 0, never a negative step.
  const Step steps[] = {
      {5000.0, 0.0}, {5016.5, 16.5}, {5050.0, 33.5}, {1000.0, 0.0}, {1020.0, 20.0}};
  for (const Step& s : steps) {
    context.setCurrentTime(s.now);
    EXPECT_EQ(context.getCurrentTime(), s.now);
    EXPECT_DOUBLE_EQ(context.getElapsedTime(), s.elapsed) << "at " << s.now;
  }
}

TEST(RenderContextTest, CheckRenderTarget) {
  // Caught by hand rather than with EXPECT_THROW because the text is checked as well.
  try {
    Engine::checkRenderTarget(nullptr);
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Render target allocation failed !!");
  }
}

// Gives a context with a headless driver and a camera, but does not call init: each test picks its
// pixel-shader model first, since init builds different resources for each.
class RenderContextDriverTest : public Driver3DTest::TextureFixture {
 protected:
  void SetUp() override {
    TextureFixture::SetUp();
    context.setDriver(driver.get());
    context.setFrustum(&frustum);
  }
  void TearDown() override {
    // Runs after every test, so release has to cope with a context that was never initialised and
    // with one the test has already released.
    context.release();
    context.setDriver(nullptr);
    TextureFixture::TearDown();
  }

  // The context keeps a pointer to this frustum, so changes a test makes later are seen. Declared
  // before the context, it is also destroyed after it.
  Engine::CFrustum frustum;
  CSceneRenderContext context;
};

TEST_F(RenderContextDriverTest, ApplyCameraSetsInfiniteProjectionAndDepthRange) {
  // The sides are uneven on purpose. With left used, the first entry would come from the full
  // width 0.6 as 2 × 0.5 / 0.6 = 1.67, not 0.5 / 0.2 = 2.5. The far distance 100 must not show in
  // the result either.
  frustum.setParams(-0.4f, 0.2f, 0.15f, -0.9f, 0.5f, 100.0f);
  for (uint8_t sky : {0, 1}) {
    context.skyFlag = sky;
    context.applyCamera();
    Util::CMatrix4 projection;
    driver->getProjectionMatrix(projection);
    Util::CMatrix4 expected;
    expected(0, 0) = 0.5f / 0.2f;  // left and bottom are ignored
    expected(1, 1) = 0.5f / 0.15f;
    // Column vectors: z' = q (z - near) and w' = z, with q = 0.95.
    expected(2, 2) = 0.95f;
    // After division by w the depth is 0.95 × (1 - 0.5 / z): 0 at the near distance 0.5, and
    // approaching 0.95 as z grows without bound, so nothing is cut off at a far plane.
    expected(2, 3) = -0.5f * 0.95f;
    expected(3, 2) = 1.0f;
    expected(3, 3) = 0.0f;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) EXPECT_NEAR(projection(r, c), expected(r, c), 1e-5f) << r << c;
    float minZ = -1, maxZ = -1;
    driver->getDepthRange(minZ, maxZ);
    EXPECT_FLOAT_EQ(minZ, sky ? 0.9f : 0.0f);
    EXPECT_FLOAT_EQ(maxZ, sky ? 1.0f : 0.9f);
  }
}

TEST_F(RenderContextDriverTest, ResetModelMatrices) {
  Util::CMatrix34 placement = Util::CMatrix34::Identity;
  placement.setTrans(1, 2, 3);
  frustum.setMatrix(placement);
  driver->setViewMatrix(frustum.getViewMatrix());
  Util::CMatrix34 model = Util::CMatrix34::Identity;
  model.setTrans(5, 0, 0);
  // The moved model matrix is left in the driver and in the shading context, inverse included, so
  // that a reset which forgets one of them is caught.
  driver->setModelMatrix(model);
  SL::CShadingContext& shading = context.getShadingContext();
  shading.ModelMatrix = model;
  shading.InvertedModelMatrix = model.inverted();

  context.resetModelMatrices();
  Util::CMatrix34 now;
  driver->getModelMatrix(now);
  EXPECT_EQ(now, Util::CMatrix34::Identity);
  EXPECT_EQ(shading.ModelMatrix, Util::CMatrix34::Identity);
  EXPECT_EQ(shading.InvertedModelMatrix, Util::CMatrix34::Identity);
  EngineTest::expectRowsReadFromDriver(*driver, shading);
  // With the model at the identity, the viewer in model space is the camera position itself. A
  // stale model moved by 5 along x would give x = 1 - 5 = -4.
  EXPECT_EQ(shading.LocalViewer, Util::CVector(1, 2, 3));
}

TEST_F(RenderContextDriverTest, InitBuildsBlocksBuffersAndMaterials) {
  // This model makes the bloom program a ps.1.4 assembly text and keeps init from building the
  // volumetric passes; both are checked below.
  context.setPixelShaderModel(CSceneRenderContext::PixelShader14);
  context.init();

  const Driver3D::CStateBlock& invisible = context.getInvisibleBlock();
  // With no colour and no depth written, drawing with this block changes neither buffer.
  EXPECT_EQ(invisible.colorWriteMask, 0u);
  EXPECT_FALSE(invisible.hasFlag(Driver3D::CStateBlock::FlagZWrite));
  EXPECT_EQ(invisible.textureFactor, Util::CRGBA(255, 255, 255, 255));

  const Driver3D::CStateBlock& additive = context.getAdditiveConstantColorBlock();
  EXPECT_TRUE(additive.getBlend());
  EXPECT_EQ(additive.getSrcBlend(), Driver3D::BlendOne);
  EXPECT_EQ(additive.getDstBlend(), Driver3D::BlendOne);
  EXPECT_EQ(additive.zFunc, Driver3D::CompareAlways);
  EXPECT_EQ(additive.cullMode, Driver3D::CullNone);
  EXPECT_FALSE(additive.hasFlag(Driver3D::CStateBlock::FlagZWrite));

  const Driver3D::CStateBlock& bloom = context.getBloomCombineBlock();
  EXPECT_TRUE(bloom.getBlend());
  // The result is bloom × (1 - screen) + screen × source alpha. The shader therefore uses its
  // alpha to carry the factor that dims the screen, which the last instruction checked below takes
  // from c0.z.
  EXPECT_EQ(bloom.getSrcBlend(), Driver3D::BlendInvDestColor);
  EXPECT_EQ(bloom.getDstBlend(), Driver3D::BlendSrcAlpha);
  EXPECT_EQ(bloom.cullMode, Driver3D::CullNone);
  ASSERT_NE(bloom.pixelShader.get(), nullptr);
  const Driver3D::CShaderDesc& program = bloom.pixelShader->getDesc();
  EXPECT_FALSE(program.isFile);
  EXPECT_FALSE(program.isHLSL());
  // A find from the end limited to position 0 is a test for how the text starts. Tabs and spaces
  // count in this and the next checks.
  EXPECT_EQ(program.source.rfind("ps.1.4\t", 0), 0u);
  EXPECT_NE(program.source.find("\n\ttexld  r0, t0\t"), std::string::npos);
  // The colour becomes 4 × (c0.x × r0 + c0.y), so scale and threshold are both folded into c0; the
  // ×4 lets the scale go beyond what a ps.1.4 constant can hold.
  EXPECT_NE(program.source.find("\n\tmad_x4\t   r0.rgb, c0.x, r0, c0.y\t"), std::string::npos);
  EXPECT_NE(program.source.find("\n\t+mov\t   r0.a, c0.z\t"), std::string::npos);
  EXPECT_EQ(program.source.back(), '\n');

  const Driver3D::CStateBlock& coord = context.getCoordTexBlock();
  ASSERT_NE(coord.pixelShader.get(), nullptr);
  // Here source is a file name, as isFile tells, while the bloom block above carries the program
  // text itself.
  EXPECT_EQ(coord.pixelShader->getDesc().source, "coord_tex.ps");
  EXPECT_TRUE(coord.pixelShader->getDesc().isFile);
  EXPECT_EQ(coord.zFunc, Driver3D::CompareLessEqual);
  EXPECT_FALSE(coord.hasFlag(Driver3D::CStateBlock::FlagZWrite));

  ASSERT_NE(context.getPointVertexBuffer(), nullptr);
  ASSERT_NE(context.getQuadVertexBuffer(), nullptr);
  EXPECT_EQ(context.getPointVertexBuffer()->getFormat(), Driver3D::VertexPosition);
  EXPECT_EQ(context.getPointVertexBuffer()->getNumVertices(), 1u);
  // Two triangles of three vertices each, so the quad needs no index buffer.
  EXPECT_EQ(context.getQuadVertexBuffer()->getNumVertices(), 6u);
  EXPECT_EQ(context.getQuadVertexBuffer()->getNumTexCoordSets(), 1u);
  EXPECT_EQ(Driver3D::getTexCoordDimension(0, context.getQuadVertexBuffer()->getFormat()), 2u);

  EXPECT_EQ(context.getVertexDataPool().getUsage(), 1u);
  EXPECT_EQ(context.getVertexDataPool().getVerticesPerBuffer(), 100000u);

  // The source line each utility material's nodes must record, with -1 for one that is not
  // checked. The array is indexed by material number, so a new utility material needs an entry
  // here or the loop reads past its end.
  const int lines[] = {-1, 122, 137, 153};
  for (uint32_t i = 0; i < CSceneRenderContext::NumUtilityMaterials; ++i) {
    Engine::CMaterialBase* material = context.getUtilityMaterial(i);
    ASSERT_NE(material, nullptr) << i;
    const Engine::CMaterialDesc& desc = material->getMaterialDesc(context);
    EXPECT_FALSE(desc.lighted) << i;
    ASSERT_NE(desc.diffuse.get(), nullptr) << i;
    if (lines[i] < 0) continue;
    std::vector<SL::CNode*> nodes;
    std::set<SL::CNode*> visited;
    // Gathers the nodes of the whole diffuse tree; it is enough that one of them carries both the
    // expected file and line.
    desc.diffuse->collectNodes(nodes, visited);
    const bool recorded = std::any_of(nodes.begin(), nodes.end(), [&](SL::CNode* node) {
      return node->sourceFile == "scene_render_context" && node->sourceLine == lines[i];
    });
    EXPECT_TRUE(recorded) << i;
  }
  const Engine::CMaterialDesc& depthOnly =
      context.getUtilityMaterial(CSceneRenderContext::DepthPrePassMaterial)
          ->getMaterialDesc(context);
  // Only depth is laid down: no colour channel is written, yet the material still has a diffuse
  // tree with a placeholder in it.
  EXPECT_EQ(depthOnly.colorWriteMask, 0);
  EXPECT_TRUE(depthOnly.diffuse->getPlaceholderMask() != 0);

  // Nothing of the volumetric passes below pixel shaders 3.0.
  EXPECT_EQ(context.getSpotDepthMaterial(), nullptr);
  EXPECT_TRUE(context.getVolumetricShader(0).getDesc().source.empty());
  EXPECT_EQ(context.getVolumetricBlock(0).pixelShader.get(), nullptr);
  EXPECT_EQ(context.getBackFaceBlock().pixelShader.get(), nullptr);
  EXPECT_EQ(context.getVolumetricVertexData().getUsage(), 0u);
}

TEST_F(RenderContextDriverTest, InitDescribesVolumetricVariantsOnPixelShader30) {
  context.setPixelShaderModel(CSceneRenderContext::PixelShader30);
  // Asks the context rather than the driver, because the answer also depends on the float targets.
  // Without them init would make none of what follows.
  if (!context.canUsePixelShader30()) GTEST_SKIP() << "the headless device lacks ps 3.0 targets";
  context.init();

  const TShaderMacros first = {{"ATTEN_MODE", "0"}, {"NUM_STEPS", "8"}};
  const TShaderMacros last = {{"GOBO_ENABLED", "1"},
                              {"SHADOW_MAP_ENABLED", "1"},
                              {"DYNAMIC_BREAK", "1"},
                              {"HW_SHADOW_MAP", "1"},
                              {"NUM_STEPS", "64"}};
  const TShaderMacros middle = {{"ATTEN_MODE", "3"}, {"NUM_STEPS", "32"}};
  struct Case {
    uint32_t variant;
    // A reference, so the lists above must outlive the cases; they do, being locals of the test.
    const TShaderMacros& macros;
  };
  // Different numbers can describe the same shader: 0x10 on its own gives the same macros as 0.
  // 0x43 gives mode 3 with 32 steps. 0x1FF, with all its bits set, switches on the four options,
  // takes 64 steps and lists no ATTEN_MODE.
  for (const Case& c : {Case{0, first}, Case{0x10, first}, Case{0x1FF, last}, Case{0x43, middle}}) {
    const Driver3D::CShaderDesc& vs = context.getVolumetricShader(c.variant).getDesc();
    EXPECT_EQ(vs.source, "volumetric_light.vs");
    EXPECT_TRUE(vs.isFile);
    EXPECT_TRUE(vs.isHLSL());
    EXPECT_EQ(vs.profile, "vs_3_0");
    EXPECT_EQ(vs.macros, c.macros) << c.variant;
    const Driver3D::CStateBlock& block = context.getVolumetricBlock(c.variant);
    ASSERT_NE(block.pixelShader.get(), nullptr);
    const Driver3D::CShaderDesc& ps = block.pixelShader->getDesc();
    EXPECT_EQ(ps.source, "volumetric_light.ps");
    EXPECT_EQ(ps.profile, "ps_3_0");
    EXPECT_EQ(ps.compileFlags, 1u);
    // Both stages of a variant must be given the same macros, as they are compiled apart and used
    // together.
    EXPECT_EQ(ps.macros, c.macros);
    EXPECT_TRUE(block.getBlend());
    EXPECT_EQ(block.getSrcBlend(), Driver3D::BlendOne);
    EXPECT_EQ(block.getDstBlend(), Driver3D::BlendOne);
    EXPECT_FALSE(block.hasFlag(Driver3D::CStateBlock::FlagZWrite));
  }
  EXPECT_EQ(context.getBackFaceShader().getDesc().source, "volumetric_light_back.vs");
  EXPECT_TRUE(context.getBackFaceShader().getDesc().macros.empty());
  const Driver3D::CStateBlock& back = context.getBackFaceBlock();
  // Dropping clockwise triangles keeps the back faces under Direct3D's usual winding. This pass
  // has one shader pair for all variants, hence the empty macro list.
  EXPECT_EQ(back.cullMode, Driver3D::CullClockwise);
  ASSERT_NE(back.pixelShader.get(), nullptr);
  EXPECT_EQ(back.pixelShader->getDesc().source, "volumetric_light_back.ps");
  EXPECT_EQ(context.getVolumetricVertexData().getFormat(), 1u);
  EXPECT_EQ(context.getVolumetricVertexData().getUsage(), 3u);
  ASSERT_NE(context.getSpotDepthMaterial(), nullptr);
  EXPECT_FALSE(context.getSpotDepthMaterial()->getMaterialDesc(context).lighted);
}

TEST_F(RenderContextDriverTest, BloomTargetsAreReservedAndGivenBack) {
  context.allocateBloomTargets(32);
  std::vector<Driver3D::CTexture*> targets;
  context.getRenderTargetPool().getAllRenderTargets(targets);
  EXPECT_EQ(targets.size(), 3u);
  // The reserved targets must be free for use: the same kind and size has to come back as one of
  // the three. If they were still held, the pool would have to make a fourth.
  Driver3D::CTexture* again = context.getRenderTargetPool().allocPow2RT2D(1, 32);
  EXPECT_NE(std::find(targets.begin(), targets.end(), again), targets.end());
  // What is taken from the pool is handed back, so the target is not still in use when TearDown
  // releases the context.
  context.getRenderTargetPool().freeRT(again);
}

TEST_F(RenderContextDriverTest, ReleaseLeavesNoDeviceObject) {
  // Compared with a count taken here and not with zero, because the fixture may have device
  // objects of its own by now.
  const std::vector<uint32_t> buffersBefore = Driver3D::liveVertexBufferNumbers();
  std::vector<int> countsBefore;
  for (int kind = 0; kind < int(Driver3D::ELiveObject::Count); ++kind)
    countsBefore.push_back(Driver3D::liveObjectCount(Driver3D::ELiveObject(kind)));

  // The highest model makes init build the most it can on this device, so release has the most to
  // give back.
  context.setPixelShaderModel(CSceneRenderContext::PixelShader30);
  context.init();
  context.allocateBloomTargets(16);
  context.release();

  EXPECT_EQ(Driver3D::liveVertexBufferNumbers(), buffersBefore);
  for (int kind = 0; kind < int(Driver3D::ELiveObject::Count); ++kind)
    EXPECT_EQ(Driver3D::liveObjectCount(Driver3D::ELiveObject(kind)), countsBefore[kind]) << kind;
  // After release the getters return null, not pointers to freed objects.
  EXPECT_EQ(context.getPointVertexBuffer(), nullptr);
  EXPECT_EQ(context.getUtilityMaterial(0), nullptr);
}

// ---- bloom, drawn ----

class BloomTest : public RenderContextDriverTest {
 protected:
  static constexpr uint32_t Size = 16;

  void SetUp() override {
    RenderContextDriverTest::SetUp();
    // No pixel-shader model is set, so init runs with the default 0 and the bloom is drawn with
    // the ps.1.4 program.
    context.init();
    screen = driver->createRenderableTexture2D(1, Size, Size, "screen", false);
    ASSERT_NE(screen.get(), nullptr);
  }
  void TearDown() override {
    // The texture is let go before the base class takes the driver down.
    screen = nullptr;
    RenderContextDriverTest::TearDown();
  }

  // The screen in one grey level, or black with one white pixel at (8, 8).
  void paintScreen(uint8_t grey, bool onePixel) {
    // The shifts bind tighter than the bitwise or: a grey of 64 gives 0xFF404040. With onePixel
    // set, the grey is ignored and the screen starts black.
    fillTarget(screen, onePixel ? 0xFF000000u : 0xFF000000u | grey << 16 | grey << 8 | grey);
    if (!onePixel) return;
    Util::CSmartPtr<Driver3D::CTexture> white =
        driver->createRenderableTexture2D(1, 1, 1, "white", false);
    fillTarget(white, 0xFFFFFFFFu);
    // The rectangles are x, y, width, height, so the second is the single pixel at (8, 8). Copying
    // a 1 × 1 white texture there sets that pixel alone.
    const int from[4] = {0, 0, 1, 1}, to[4] = {8, 8, 1, 1};
    driver->stretchTextureRect(white, screen, from, to, 6, 6);
  }

  // The screen is bound first because renderBloom takes the bound target both as its source and as
  // the place for its result. A test must therefore repaint the screen before each further call.
  std::vector<uint32_t> bloom(float preThreshold, float preScale, float postThreshold,
                              float postScale, float modulate, bool showMap) {
    driver->setRenderTarget(screen, nullptr, 0);
    context.renderBloom(Size, preThreshold, preScale, postThreshold, postScale, modulate, showMap);
    driver->setRenderTarget(nullptr, nullptr, 0);
    return readTarget(screen);
  }

  static int red(uint32_t argb) { return int((argb >> 16) & 0xFF); }

  Util::CSmartPtr<Driver3D::CTexture> screen;
};

TEST_F(BloomTest, ShowMapSpreadsOneBrightPixelOverFiveByFive) {
  paintScreen(0, true);
  const std::vector<uint32_t> pixels = bloom(0.0f, 1.0f, 0.0f, 8.0f, 1.0f, true);
  ASSERT_EQ(pixels.size(), size_t(Size * Size));
  // Each pass averages five taps: 1/25 of white, times the post scale. The copy into the bloom
  // map and the combine sample linearly, which softens the edges of the square by a texel.
  const int expected = int(255.0f / 25.0f * 8.0f);
  int lit = 0;
  for (int y = 0; y < int(Size); ++y)
    for (int x = 0; x < int(Size); ++x) {
      const int value = red(pixels[size_t(y) * Size + size_t(x)]);
      if (value > 0) ++lit;
      // Only the inner 3 × 3 is held to the full value, as the softening reaches the edge of the
      // square. Pixels two to four away have no fixed value and count only through the number lit.
      if (std::abs(x - 8) <= 1 && std::abs(y - 8) <= 1) {
        EXPECT_NEAR(value, expected, 12) << x << "," << y;
      } else if (std::abs(x - 8) > 4 || std::abs(y - 8) > 4) {
        EXPECT_EQ(value, 0) << x << "," << y;
      }
    }
  // The bounds are 5 × 5 = 25, the bare square, and 7 × 7 = 49, the square widened by one texel on
  // each side.
  EXPECT_GE(lit, 25);
  EXPECT_LE(lit, 49);
}

TEST_F(BloomTest, CombineBlendsOverTheScreen) {
  paintScreen(64, false);
  const std::vector<uint32_t> pixels = bloom(0.0f, 1.0f, 0.1f, 2.0f, 0.5f, false);
  ASSERT_EQ(pixels.size(), size_t(Size * Size));
  // bloom × (1 − screen) + screen × modulate, with bloom = 2 (0.25 − 0.1).
  const float s = 64.0f / 255.0f;
  // With s = 0.251 this is 2 × 0.151 × 0.749 = 0.226 plus 0.125, or 0.352 of 255: 90 after
  // rounding. An untouched screen would still show 64, well outside the tolerance.
  const int expected = int((2.0f * (s - 0.1f) * (1.0f - s) + s * 0.5f) * 255.0f + 0.5f);
  for (uint32_t pixel : pixels) EXPECT_NEAR(red(pixel), expected, 5);
}

TEST_F(BloomTest, ThresholdsAreClamped) {
  paintScreen(64, false);
  const std::vector<uint32_t> low = bloom(-3.0f, 1.0f, -2.0f, 1.0f, 0.5f, true);
  paintScreen(64, false);
  const std::vector<uint32_t> zero = bloom(0.0f, 1.0f, 0.0f, 1.0f, 0.5f, true);
  // Negative thresholds act as 0. Subtracting -2 unclamped would instead brighten the whole map.
  EXPECT_EQ(low, zero);
  EXPECT_NEAR(red(zero[0]), 64, 4);  // a uniform screen blurs into itself
  paintScreen(64, false);
  const std::vector<uint32_t> high = bloom(0.0f, 1.0f, 7.0f, 1.0f, 0.5f, true);
  // A threshold above 1 leaves no part of the grey over it, so the map shown is black everywhere.
  for (uint32_t pixel : high) EXPECT_EQ(red(pixel), 0);
}

TEST_F(BloomTest, ZeroScaleLeavesTheScreenAlone) {
  // Tries a zero scale before the blur and then one after it; either alone must stop the effect.
  for (bool pre : {true, false}) {
    paintScreen(64, true);
    const std::vector<uint32_t> before = readTarget(screen);
    const std::vector<uint32_t> after =
        bloom(0.0f, pre ? 0.0f : 1.0f, 0.0f, pre ? 1.0f : 0.0f, 1.0f, true);
    // Even with the map asked for, which otherwise replaces the screen, each pixel keeps its
    // value.
    EXPECT_EQ(after, before);
  }
  std::vector<Driver3D::CTexture*> targets;
  context.getRenderTargetPool().getAllRenderTargets(targets);
  // An empty pool shows that the zero scale is noticed before a target is allocated, so a bloom
  // that is switched off costs no memory.
  EXPECT_TRUE(targets.empty());
}

}  // namespace
