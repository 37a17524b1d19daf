// The lighting pass drawn for real: a box between an omni light and a receiving wall, rendered
// through the scene traversal after the depth pre-pass, with the wall's ambient base pass.
// Pixels are compared with the lighting worked out on the CPU and with the frame the light
// is switched off in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include "engine/lit_material_build.h"
#include "engine/omni_light.h"
#include "engine/static_shaders.h"
#include "lit_box_scene.h"
#include "scene_render_fixture.h"
#include "shadow_volume_fixture.h"

namespace {

using Engine::COmniLight;
using Util::CVector;

// World z of the wall plane. The CPU formulas below take the wall's normal as (0, 0, -1), so
// lights and cameras have to stay at a smaller z than this.
constexpr float WallDepth = 8.0f;
const CVector Diffuse(0.8f, 0.6f, 0.4f);
constexpr float Ambient = 0.25f;
// With half sizes of 0.5 the box spans z 5 to 6, two units short of the wall. From a light at (3,
// 0, 3) its centre is cast to x = 3 - 3 * 5 / 2.5 = -3 on the wall.
const CVector BoxCentre(0.0f, 0.0f, 5.5f);

// The segment from p to the light meets the unit box.
bool inShadow(const CVector& p, const CVector& light) {
  return ShadowTest::rayHitsBox(p, light, BoxCentre, CVector(0.5f, 0.5f, 0.5f));
}

// What one part draw was made with.
struct CPartDraw {
  // Taken from the driver's viewport, in fractions of the target: x 0 and width 1 cover its whole
  // width.
  Driver3D::CViewport scissor;
  // single and alternate stay false, and block keeps its defaults, when the pass is not a shade
  // tree.
  bool single = false, alternate = false, fog = false;
  Driver3D::CStateBlock block;
};

// Records the scissor rectangle, the variant and the render states of its part draws.
class CRecordingInstance : public Engine::CMeshInstance {
 public:
  using CMeshInstance::CMeshInstance;
  // Copies the state before the base class does the real drawing, so recording does not alter the
  // frame. Each call adds one entry and nothing is cleared here; a test that counts draws over
  // several frames has to clear them itself.
  void renderPart(Engine::CSceneRenderContext& context, uint32_t part, SL::CShader* pass) override {
    CPartDraw draw;
    Driver3D::IDriver& driver = *context.getDriver();
    draw.scissor = driver.getViewport();
    draw.fog = driver.isFogEnabled();
    if (auto* tree = dynamic_cast<SL::CShaderShadeTree*>(pass)) {
      using Tree = SL::CShaderShadeTree;
      draw.single = tree->singleVariantOn;
      draw.alternate = tree->alternateVariantsOn;
      // The single variant wins over the alternate ones and ignores fog; otherwise fog picks
      // within the pair. Alternate on with fog off gives AlternateUnfogged.
      const int variant = draw.single ? Tree::Single
                          : draw.alternate
                              ? (draw.fog ? Tree::AlternateFogged : Tree::AlternateUnfogged)
                              : (draw.fog ? Tree::Fogged : Tree::Unfogged);
      draw.block = tree->variants[variant].stateBlock;
    }
    draws.push_back(draw);
    CMeshInstance::renderPart(context, part, pass);
  }
  std::vector<CPartDraw> draws;
};

// Lit shaders that would take a shadow term in one program do not compile.
bool shadowedBuildsFail(SL::CNode& root, Util::CSmartPtr<SL::CShader>& entry,
                        Driver3D::IDriver& driver, const SL::CShaderBuildOptions& options,
                        const Engine::CLitMaterialBuild& build) {
  // The result of the compile is dropped. The return value alone reports success, so a build with
  // a non-zero shadowMode counts as failed even if it compiled.
  Engine::compileLitTree(root, entry, driver, options, build);
  return build.shadowMode == 0;
}

class LightingPassPixelTest : public EngineTest::SceneRenderFixture {
 protected:
  void SetUp() override {
    SceneRenderFixture::SetUp();
    Engine::initStaticShaders(*driver);
    wallMaterial = LitScene::litMaterial(Diffuse, Ambient);
    wallMesh = LitScene::makeWallMesh(wallMaterial.get(), 6.0f, 24);
    boxMesh = LitScene::makeBoxMesh(LitScene::litMaterial(CVector(1, 1, 1), Ambient).get());
    wall = LitScene::placeInstance<CRecordingInstance>(scene, *wallMesh, CVector(0, 0, WallDepth));
    wall->setReceivesShadows(true);
    box = LitScene::placeInstance(scene, *boxMesh, BoxCentre);
    box->setCastsShadows(true);
    light = new COmniLight;
    // As fractions this is 1, 0.8 and 0.6. Multiplied by Diffuse, the most the light can add is
    // 0.8, 0.48 and 0.24 of full scale, different in each channel, so swapped channels would show.
    light->setColor(Util::CRGBA(255, 204, 153, 255));
    scene.addInstance(light);
    placeLight(CVector(3, 0, 3), 8.0f);
    scene.setDefaultShadowModes(1, 1);
    // The screen-sized targets penumbra wedges render through, and their shader files.
    previousDirectory = std::filesystem::current_path();
    // The working directory belongs to the whole process, so TearDown has to put the old one back
    // or later tests would resolve relative paths from here.
    std::filesystem::current_path(QARVEL_ENGINE_DATA);
    context.viewBuffer = driver->createRenderableTexture2D(
        1, Driver3DTest::FixtureWidth, Driver3DTest::FixtureHeight, "vbuffer", false);
    context.viewSpaceCoordTex = driver->createRenderableTexture2D(
        2, Driver3DTest::FixtureWidth, Driver3DTest::FixtureHeight, "view_space_coord_tex", false);
  }
  // Undoes SetUp before the base fixture goes: the render targets are let go first, then the
  // scene's instances, then the meshes and material they were built from. The wall, box and light
  // pointers must not be used after scene.clear().
  void TearDown() override {
    context.viewBuffer = nullptr;
    context.viewSpaceCoordTex = nullptr;
    std::filesystem::current_path(previousDirectory);
    scene.clear();
    wallMesh = nullptr;
    boxMesh = nullptr;
    wallMaterial = nullptr;
    SceneRenderFixture::TearDown();
  }

  // Keeps the light's matrix and lightPosition in step. inShadow and lightAt work from
  // lightPosition, so a light moved in another way would be checked against its old place.
  void placeLight(const CVector& position, float radius) {
    light->setLocalMatrix(EngineTest::translation(position.x, position.y, position.z));
    light->setRadius(radius);
    lightPosition = position;
  }
  // The near window reaches nearDist to each side, so the view is 90 degrees wide and at distance
  // d reaches d to each side, whatever nearDist is. wallPointAt relies on that, and on the camera
  // being moved but not turned.
  void placeCamera(const CVector& position, float nearDist) {
    frustum.setParams(-nearDist, nearDist, nearDist, -nearDist, nearDist, 1000);
    frustum.setMatrix(EngineTest::translation(position.x, position.y, position.z));
    camera = position;
  }

  // The wall point seen at pixel (px, py): the device samples pixels at whole window
  // coordinates, so -1 is the centre of pixel 0.
  CVector wallPointAt(int px, int py) const {
    // Maps the column to -1..1 across the window. A quarter of the way across gives x = -0.5,
    // which from a camera at the origin is wall x = -0.5 * 8 = -4. Rows run downwards, so y is
    // flipped.
    const float x = float(px) / Driver3DTest::FixtureWidth * 2.0f - 1.0f;
    const float y = 1.0f - float(py) / Driver3DTest::FixtureHeight * 2.0f;
    const float distance = WallDepth - camera.z;
    return CVector(camera.x + x * distance, camera.y + y * distance, WallDepth);
  }

  // diffuse × N·L × colour × (1 − d²/r²) at a wall point, in 0..255 per channel.
  CVector lightAt(const CVector& p) const {
    // For the light at (3, 0, 3) and p at (3, 0, 8), d2 is 25 and N·L is 1. With radius 8 the
    // attenuation is 1 - 25 / 64 = 0.609, so red gains 0.8 * 0.609 * 255, about 124.
    const CVector toLight = lightPosition - p;
    const float d2 = Util::dotProduct(toLight, toLight);
    const float r = light->getRadius();
    const float nDotL = std::max(0.0f, -toLight.z / std::sqrt(d2));
    const float attenuation = light->isAttenuationOn() ? std::max(0.0f, 1.0f - d2 / (r * r)) : 1.0f;
    const Util::CRGBA c = light->getColor();
    const float k = nDotL * attenuation * 255.0f;
    return CVector(Diffuse.x * c.r / 255.0f * k, Diffuse.y * c.g / 255.0f * k,
                   Diffuse.z * c.b / 255.0f * k);
  }

  std::vector<uint32_t> frameWithoutLight() {
    // Everything but the light stays as the caller set it, so the camera has to be placed before
    // this call. The light is left switched on afterwards, even if it was off before.
    light->setActive(false);
    std::vector<uint32_t> pixels = renderFrame();
    light->setActive(true);
    return pixels;
  }

  static uint32_t at(const std::vector<uint32_t>& pixels, int px, int py) {
    // Rows are stored top to bottom without padding. A px past the width would read from the next
    // row without an error; at() throws when the index runs past the end of the frame.
    return pixels.at(size_t(py) * Driver3DTest::FixtureWidth + size_t(px));
  }
  // The sum is capped at 255 as the render target caps it. The tolerance is in steps of the 0..255
  // channel, and x, y and z of added stand for red, green and blue.
  static void expectPixel(uint32_t pixel, uint32_t base, const CVector& added, int tolerance) {
    EXPECT_NEAR(EngineTest::red(pixel), std::min(255.0f, EngineTest::red(base) + added.x),
                tolerance);
    EXPECT_NEAR(EngineTest::green(pixel), std::min(255.0f, EngineTest::green(base) + added.y),
                tolerance);
    EXPECT_NEAR(EngineTest::blue(pixel), std::min(255.0f, EngineTest::blue(base) + added.z),
                tolerance);
  }

  Util::CSmartPtr<Engine::CMaterial> wallMaterial;
  Util::CSmartPtr<Engine::CMesh> wallMesh, boxMesh;
  // Plain pointers to instances added to the scene. They are good from SetUp until the scene is
  // cleared.
  CRecordingInstance* wall = nullptr;
  Engine::CMeshInstance* box = nullptr;
  COmniLight* light = nullptr;
  CVector camera;
  CVector lightPosition;
  std::filesystem::path previousDirectory;
};

TEST_F(LightingPassPixelTest, ShadowedPixelsKeepTheAmbientLitOnesAddTheLight) {
  struct Case {
    const char* what;
    int mode;
    bool shadowsOn;
    bool lightsShadow;  // pixels in the box's shadow are lit
    bool lightsAtAll;
  };
  // Mode 3 names no technique, so the light adds nothing anywhere. Mode 1 with shadows switched
  // off has to look like mode 0, with the box's shadow lit as well.
  const Case cases[] = {
      {"stencil volumes", 1, true, false, true},     {"penumbra wedges", 2, true, false, true},
      {"shadow mode 0", 0, true, true, true},        {"shadows switched off", 1, false, true, true},
      {"scene default of 3", 3, true, false, false},
  };
  placeCamera(CVector(0, 0, 0), 1.0f);
  // A small source: the wedges' penumbra stays near the shadow's edge.
  light->setSourceRadius(0.01f);
  const std::vector<uint32_t> unlit = frameWithoutLight();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    scene.setDefaultShadowModes(c.mode, 1);
    scene.setShadowsEnabled(c.shadowsOn);
    const std::vector<uint32_t> pixels = renderFrame();
    int shadowed = 0, lit = 0;
    for (int py = 0; py < Driver3DTest::FixtureHeight; py += 3)
      for (int px = 0; px < Driver3DTest::FixtureWidth; px += 3) {
        // The camera is at the origin, so p.x / WallDepth is the window position in -1..1. The
        // box's front face at depth 5 reaches 0.5 / 5 = 0.1, and the 0.15 below leaves a margin
        // round it.
        const CVector p = wallPointAt(px, py);
        // Keep off the box's own pixels and the shadow's edge.
        if (std::fabs(p.x / WallDepth) < 0.15f && std::fabs(p.y / WallDepth) < 0.15f) continue;
        // At the wall the view reaches 8 to each side, past the wall built with size 6, so samples
        // stop a little inside its edge.
        if (std::fabs(p.x) > 5.8f || std::fabs(p.y) > 5.8f) continue;
        // A sample is used if the points one pixel to its left and right agree with it. Where they
        // differ the shadow's edge passes close by, and rounding or a penumbra could decide the
        // pixel.
        const bool shadow = inShadow(p, lightPosition);
        if (shadow != inShadow(wallPointAt(px + 1, py), lightPosition) ||
            shadow != inShadow(wallPointAt(px - 1, py), lightPosition))
          continue;
        SCOPED_TRACE(testing::Message() << "pixel " << px << ", " << py);
        const bool lightened = c.lightsAtAll && (!shadow || c.lightsShadow);
        expectPixel(at(pixels, px, py), at(unlit, px, py),
                    lightened ? lightAt(p) : CVector(0, 0, 0), 2);
        (shadow ? shadowed : lit) += 1;
      }
    // Without these counts, a change that made the loop skip every sample would still pass.
    EXPECT_GT(shadowed, 10);
    EXPECT_GT(lit, 10);
  }
}

TEST_F(LightingPassPixelTest, TheCameraInsideTheShadowVolumeStillSeesTheShadow) {
  // Behind the box as seen from the light, the box itself behind the camera.
  placeCamera(CVector(-2.5f, 0, 6.6f), 0.2f);
  // Straight ahead of the camera is wall point (-2.5, 0, 8). There d² is 55.25, so the attenuation
  // is about 0.137 and N·L about 0.67. The light still adds about 19 to red, well above the
  // tolerances below.
  const CVector p = wallPointAt(32, 24);
  ASSERT_TRUE(inShadow(p, lightPosition));
  const std::vector<uint32_t> unlit = frameWithoutLight();
  // Mode 0 first shows that the light does reach this pixel. Otherwise the shadow check after it
  // would also pass with a light that draws nothing.
  scene.setDefaultShadowModes(0, 1);
  expectPixel(at(renderFrame(), 32, 24), at(unlit, 32, 24), lightAt(p), 2);
  scene.setDefaultShadowModes(1, 1);
  expectPixel(at(renderFrame(), 32, 24), at(unlit, 32, 24), CVector(0, 0, 0), 1);
}

TEST_F(LightingPassPixelTest, PixelsOutsideTheLightsRectangleAreUntouched) {
  // Without attenuation the light reaches the whole wall; only its rectangle is drawn.
  placeCamera(CVector(0, 0, 0), 1.0f);
  // The left edge of the rectangle comes from the cube's far face, 1.5 / 8.5 = 0.18, and the right
  // edge from its near face, 4.5 / 5.5 = 0.82.
  placeLight(CVector(3, 0, 7), 1.5f);
  light->setAttenuationOn(false);
  const std::vector<uint32_t> unlit = frameWithoutLight();
  const std::vector<uint32_t> pixels = renderFrame();
  // The light's cube spans x 1.5 to 4.5 from depth 5.5 on: 0.18 to 0.82 of the half width.
  for (int py = 0; py < Driver3DTest::FixtureHeight; ++py)
    for (int px = 0; px < 37; ++px) EXPECT_EQ(at(pixels, px, py), at(unlit, px, py));
  // A pixel inside the rectangle has to receive the light, or the exact matches above would prove
  // nothing.
  const CVector p = wallPointAt(48, 24);
  expectPixel(at(pixels, 48, 24), at(unlit, 48, 24), lightAt(p), 2);
}

TEST_F(LightingPassPixelTest,
       StencilModeDrawsTheReceiversBasePassThenItsLightInTheLightsRectangle) {
  placeCamera(CVector(0, 0, 0), 1.0f);
  // The light's cube reaches from x -1 to 7 and from depth 2: its rectangle starts a quarter in.
  placeLight(CVector(3, 0, 6), 4.0f);
  struct Case {
    const char* what;
    int mode;
    bool receives;
  };
  for (const Case& c : {Case{"stencil volumes", 1, true}, Case{"shadow mode 0", 0, true},
                        Case{"no shadow received", 1, false}}) {
    SCOPED_TRACE(c.what);
    scene.setDefaultShadowModes(c.mode, 1);
    wall->setReceivesShadows(c.receives);
    wall->draws.clear();
    renderFrame();
    // A separate light draw is needed when stencil volumes can darken the receiver: ambient has to
    // stay in the shadow while the light is masked out. In the other cases one opaque draw carries
    // both.
    const bool twoPasses = c.mode == 1 && c.receives;
    ASSERT_EQ(wall->draws.size(), twoPasses ? 2u : 1u);
    const CPartDraw& first = wall->draws[0];
    EXPECT_EQ(first.scissor.x, 0.0f);
    EXPECT_EQ(first.scissor.width, 1.0f);
    EXPECT_FALSE(first.block.getBlend());
    EXPECT_FALSE(first.block.hasFlag(Driver3D::CStateBlock::FlagStencil));
    // The depth pre-pass has already laid the nearest surfaces, so light draws match that depth
    // exactly and leave it unwritten.
    EXPECT_EQ(first.block.zFunc, Driver3D::CompareEqual);
    EXPECT_FALSE(first.block.hasFlag(Driver3D::CStateBlock::FlagZWrite));
    if (!twoPasses) continue;
    const CPartDraw& lightPass = wall->draws[1];
    // The cube's near face is at depth 2, so its left edge projects to -1 / 2 = -0.5, or 0.25 of
    // the width. The right edge, 7 / 2, is cut at the window, leaving 0.75.
    EXPECT_NEAR(lightPass.scissor.x, 0.25f, 1e-5f);
    EXPECT_NEAR(lightPass.scissor.width, 0.75f, 1e-5f);
    EXPECT_TRUE(lightPass.block.getBlend());
    EXPECT_EQ(lightPass.block.getSrcBlend(), Driver3D::BlendOne);
    EXPECT_EQ(lightPass.block.getDstBlend(), Driver3D::BlendOne);
    EXPECT_TRUE(lightPass.block.hasFlag(Driver3D::CStateBlock::FlagStencil));
    // The volumes leave a count in the stencil buffer. Light is added where it is 0, that is,
    // outside the shadows.
    EXPECT_EQ(lightPass.block.stencilFunc, Driver3D::CompareEqual);
    EXPECT_EQ(lightPass.block.stencilRef, 0);
    EXPECT_EQ(lightPass.block.zFunc, Driver3D::CompareEqual);
  }
}

TEST_F(LightingPassPixelTest, MultiPassShadowMapLightingDrawsInThreeSweepsAsTheCombinedShader) {
  // A spot from just before the camera's near plane, looking at the wall past the box.
  placeCamera(CVector(0, 0, 0), 1.0f);
  placeLight(CVector(0.5f, 0.5f, 2), 8.0f);
  light->setSpotMode(COmniLight::SpotOn);
  Engine::CFrustum::CParams spot;
  spot.set(-1, 1, 1, -1, 1, 20);
  light->setSpotParams(spot);
  scene.setDefaultShadowModes(COmniLight::ShadowMap1, 1);
  const std::vector<uint32_t> combined = renderFrame();
  ASSERT_EQ(wall->draws.size(), 1u);

  // The first frame has filled the caches with the combined shader. Unless they are emptied, it
  // would be reused and the replacement compiler would not be asked.
  wallMaterial->clearPassCaches();
  // This hook outlives the test. It is put back right after the frame, before any ASSERT below can
  // leave the function early.
  const Engine::TLitTreeCompiler previous = Engine::setLitTreeCompiler(shadowedBuildsFail);
  wall->draws.clear();
  const std::vector<uint32_t> multiPass = renderFrame();
  Engine::setLitTreeCompiler(previous);

  // The base terms laid opaque, the shadow term into destination alpha without fog, then the
  // light weighted by it, added.
  ASSERT_EQ(wall->draws.size(), 3u);
  EXPECT_TRUE(wall->draws[0].alternate);
  EXPECT_FALSE(wall->draws[0].block.getBlend());
  EXPECT_TRUE(wall->draws[1].single);
  EXPECT_FALSE(wall->draws[1].fog);
  // Mask 8 writes alpha alone, so the base colour from the first sweep survives.
  EXPECT_EQ(wall->draws[1].block.colorWriteMask, 8u);
  EXPECT_EQ(wall->draws[1].block.depthBias, 0.0f);
  EXPECT_FALSE(wall->draws[2].single || wall->draws[2].alternate);
  EXPECT_TRUE(wall->draws[2].block.getBlend());
  // The light is scaled by the alpha the second sweep wrote: 0 adds nothing, and 1 adds it in
  // full.
  EXPECT_EQ(wall->draws[2].block.getSrcBlend(), Driver3D::BlendDestAlpha);
  EXPECT_EQ(wall->draws[2].block.getDstBlend(), Driver3D::BlendOne);
  // Compares the three colour bytes and skips the top one, the alpha, where the shadow term was
  // left. A difference of 2 is allowed for rounding across the sweeps.
  int differing = 0;
  for (size_t i = 0; i < combined.size(); ++i)
    for (int shift : {0, 8, 16})
      if (std::abs(int((combined[i] >> shift) & 255) - int((multiPass[i] >> shift) & 255)) > 2)
        ++differing;
  EXPECT_EQ(differing, 0);
}

TEST_F(LightingPassPixelTest, TheShadowViewAddsTheVolumesInColourAndDrawsNoLight) {
  placeCamera(CVector(0, 0, 0), 1.0f);
  struct Case {
    const char* what;
    int mode;
    bool drawn;
  };
  for (const Case& c : {Case{"stencil volumes", 1, true}, Case{"shadow maps", 4, false}}) {
    SCOPED_TRACE(c.what);
    light->setShadowMode(c.mode);
    const std::vector<uint32_t> frame = renderFrame();
    // Cleared after the full frame, so any entry found below comes from renderShadows. That call
    // draws over the finished frame, using the relations sorted while it was rendered.
    wall->draws.clear();
    driver->beginScene();
    light->renderShadows(context);
    driver->endScene();
    const std::vector<uint32_t> shown = readBackBuffer();
    EXPECT_TRUE(wall->draws.empty());
    int redder = 0;
    for (size_t i = 0; i < shown.size(); ++i) {
      // The volumes are added on top, so no pixel may lose red. In shadow map mode there are no
      // volumes and red has to stay as it was.
      EXPECT_GE(EngineTest::red(shown[i]), EngineTest::red(frame[i]));
      if (EngineTest::red(shown[i]) > EngineTest::red(frame[i])) ++redder;
    }
    EXPECT_EQ(redder > 0, c.drawn);
  }
}

TEST_F(LightingPassPixelTest, LightBoxesAndScissorRectanglesAreDrawnWhenAsked) {
  placeCamera(CVector(0, 0, 0), 1.0f);
  const std::vector<uint32_t> plain = renderFrame();
  context.debugDisplay.moreSwitches[0] = 1;
  context.debugDisplay.moreSwitches[1] = 1;
  const std::vector<uint32_t> shown = renderFrame();
  // The switches live in the shared context. The last check needs them off again and shows that
  // nothing of the debug drawing stays behind.
  context.debugDisplay.moreSwitches[0] = context.debugDisplay.moreSwitches[1] = 0;
  EXPECT_NE(shown, plain);
  EXPECT_EQ(renderFrame(), plain);
}

}  // namespace
