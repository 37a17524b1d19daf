// The occlusion frame on the test scene, read back from the back buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include "occlusion_fixture.h"
#include "platform/system/debug_output.h"

namespace DemoTest {
namespace {

using Demo::OcclusionOnly;
using Demo::SceneAndOcclusion;
using Demo::SceneOnly;

// The division truncates, so (255, 255, 254) gives 254. A mean also hides tint, which is why the
// colour checks below compare channels instead.
int grey(Util::CRGBA colour) { return (colour.r + colour.g + colour.b) / 3; }

// Places of the test scene that the checks look at.
class OcclusionFrameTest : public OcclusionFixture {
 protected:
  // Open floor, far from the wall and the box.
  CPixel openFloor() const { return pixelOf(Util::CVector(-60, 0, 170)); }
  // Floor right in front of the wall, and the wall right above the floor.
  CPixel floorAtCrease(float x = -100) const { return pixelOf(Util::CVector(x, 0, 396)); }
  CPixel wallAtCrease(float x = -100) const { return pixelOf(Util::CVector(x, 3, 400)); }
  // Mean grey along a stretch of the crease, which evens out the noise of single pixels.
  int creaseGrey(const std::vector<Util::CRGBA>& pixels, bool wall) const {
    // Eleven samples, x = -150 to -50 in steps of 10. The count rises with x and cannot be zero at
    // the division.
    int sum = 0, count = 0;
    for (float x = -150; x <= -50; x += 10, ++count)
      sum += grey(at(pixels, wall ? wallAtCrease(x) : floorAtCrease(x)));
    return sum / count;
  }
  // The far wall seen just above the box's top edge, and the floor beside the box's left face.
  CPixel farWallAboveBox() const {
    // Pixel rows count from the top, so taking 3 from y moves up the image, off the box and onto
    // the wall behind it. Stepping in pixels keeps the probe equally close to the silhouette
    // whatever the projection.
    CPixel edge = pixelOf(Util::CVector(65, 75, 300));
    return {edge.x, edge.y - 3};
  }
  CPixel floorBesideBox() const { return pixelOf(Util::CVector(37, 0, 275)); }
};

// Pins the unoccluded colour at the probe points. If the scene or the camera changes, a failure
// here shows that the other tests are looking at the wrong places.
TEST_F(OcclusionFrameTest, TestSceneLiesWhereTheChecksLook) {
  const auto scene = drawFrame(testSettings(SceneOnly, false, false));
  EXPECT_EQ(Util::CRGBA(230, 230, 230, 255), at(scene, openFloor()));
  EXPECT_EQ(Util::CRGBA(230, 230, 230, 255), at(scene, floorAtCrease()));
  EXPECT_EQ(Util::CRGBA(210, 210, 210, 255), at(scene, wallAtCrease()));
  EXPECT_EQ(Util::CRGBA(255, 255, 255, 255), at(scene, farWallAboveBox()));
  EXPECT_EQ(Util::CRGBA(230, 230, 230, 255), at(scene, floorBesideBox()));
  EXPECT_EQ(Util::CRGBA(255, 0, 0, 255), at(scene, pixelOf(Util::CVector(65, 40, 250))));
}

// Normal mapping and bleeding are both on, to show that the view mode overrules them. The fixture
// makes a new pool for each test, so a target found in it could only come from this frame.
TEST_F(OcclusionFrameTest, SceneOnlyDrawsNothingAndLeasesNothing) {
  const auto scene = drawFrame(testSettings(SceneOnly, true, true));
  EXPECT_TRUE(prepassesDrawn.empty());
  std::vector<Driver3D::CTexture*> targets;
  pool.getAllRenderTargets(targets);
  EXPECT_TRUE(targets.empty());
}

// Every combination of the three switches the frame passes to the programs: each uses its own
// occlusion program and its own two blur programs.
struct CVariantCase {
  bool normalMapped;
  bool bleeding;
  // True selects depth mode 0 in testSettings, false selects mode 1.
  bool zDelta;
};

// The fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class OcclusionVariantTest : public OcclusionFrameTest,
                             public ::testing::WithParamInterface<CVariantCase> {};

TEST_P(OcclusionVariantTest, OpenFloorIsWhiteCreaseIsDarkSilhouetteCastsNothing) {
  const CVariantCase c = GetParam();
  const auto occlusion =
      drawFrame(testSettings(OcclusionOnly, c.normalMapped, c.bleeding, c.zDelta));
  // The crease is judged against open floor of the same frame: with open floor at 255, the crease
  // mean may be 240 at most.
  const int open = grey(at(occlusion, openFloor()));
  EXPECT_GE(open, 250);
  EXPECT_LE(creaseGrey(occlusion, false), open - 15);
  EXPECT_LE(creaseGrey(occlusion, true), open - 15);
  const Util::CRGBA background = at(occlusion, farWallAboveBox());
  // The darkest channel is tested, not the mean: (255, 255, 240) has a mean of 250 and would pass
  // as grey, although it is tinted.
  EXPECT_GE(std::min({background.r, background.g, background.b}), 250);
  // The prepasses the switches call for, in order.
  std::vector<EPrepass> expected = {NormalsPrepass, DepthPrepass};
  if (c.normalMapped) expected.insert(expected.end(), {TangentsPrepass, LocalNormalsPrepass});
  EXPECT_EQ(expected, prepassesDrawn);
}

INSTANTIATE_TEST_SUITE_P(
    AllProgramsInUse, OcclusionVariantTest,
    ::testing::Values(CVariantCase{false, false, false}, CVariantCase{true, false, false},
                      CVariantCase{false, true, false}, CVariantCase{true, true, false},
                      CVariantCase{false, false, true}, CVariantCase{true, false, true},
                      CVariantCase{false, true, true}, CVariantCase{true, true, true}));

// The three frames differ only in view mode. Multiplying them pixel by pixel works only because
// the occlusion repeats exactly from frame to frame.
TEST_F(OcclusionFrameTest, SceneAndOcclusionIsTheSceneTimesTheOcclusion) {
  for (bool bleeding : {false, true}) {
    const auto scene = drawFrame(testSettings(SceneOnly, true, bleeding));
    const auto occlusion = drawFrame(testSettings(OcclusionOnly, true, bleeding));
    const auto combined = drawFrame(testSettings(SceneAndOcclusion, true, bleeding));
    ASSERT_EQ(scene.size(), combined.size());
    int worst = 0;
    for (size_t i = 0; i < scene.size(); ++i) {
      const uint8_t Util::CRGBA::*channels[] = {&Util::CRGBA::r, &Util::CRGBA::g, &Util::CRGBA::b};
      for (auto channel : channels) {
        // Adding 127 rounds to the nearest value: 210 * 200 = 42000 gives 165, where plain
        // division would give 164. The channels promote to int, so neither the product nor the
        // signed difference wraps.
        const int expected = (scene[i].*channel * occlusion[i].*channel + 127) / 255;
        worst = std::max(worst, std::abs(expected - combined[i].*channel));
      }
    }
    EXPECT_LE(worst, 2) << (bleeding ? "with" : "without") << " diffuse bleeding";
  }
}

TEST_F(OcclusionFrameTest, DiffuseBleedingTintsTheFloorBesideTheRedBox) {
  for (int viewMode : {OcclusionOnly, SceneAndOcclusion}) {
    const Util::CRGBA tinted = at(drawFrame(testSettings(viewMode, false, true)), floorBesideBox());
    EXPECT_GT(tinted.r, tinted.g + 8) << "view mode " << viewMode;
    EXPECT_GT(tinted.r, tinted.b + 8) << "view mode " << viewMode;
    // The same spot without bleeding must be neutral grey, which ties the tint above to the
    // switch. The limit of 225 serves both views, as the bare floor is 230 in the scene and white
    // in the occlusion view.
    const Util::CRGBA plain = at(drawFrame(testSettings(viewMode, false, false)), floorBesideBox());
    EXPECT_LT(plain.r, 225) << "the box occludes the floor beside it";
    EXPECT_NEAR(plain.r, plain.g, 2) << "view mode " << viewMode;
    EXPECT_NEAR(plain.r, plain.b, 2) << "view mode " << viewMode;
  }
}

TEST_F(OcclusionFrameTest, DarkeningScalesTheOcclusionAboutWhite) {
  auto settings = testSettings(OcclusionOnly, true, false);
  const auto full = drawFrame(settings);
  settings.darkening = 0.0f;
  const auto none = drawFrame(settings);
  EXPECT_TRUE(std::all_of(none.begin(), none.end(), [](Util::CRGBA c) { return grey(c) >= 254; }));
  settings.darkening = 2.0f;
  const auto doubled = drawFrame(settings);
  const int crease = grey(at(full, floorAtCrease()));
  // Doubling the darkening doubles the distance from white: a crease of 200 should become 255 - 2
  // * 55 = 145. The crease must not be darker than about half grey, or the expected value goes
  // below zero where a pixel cannot follow.
  EXPECT_NEAR(255 - 2 * (255 - crease), grey(at(doubled, floorAtCrease())), 3);
}

// The generator is seeded once in SetUp and not again between the frames, so this also shows that
// a second frame does not depend on fresh random numbers.
TEST_F(OcclusionFrameTest, SameFrameTwiceGivesTheSamePixels) {
  const auto settings = testSettings(OcclusionOnly, true, true);
  const auto first = drawFrame(settings);
  const auto second = drawFrame(settings);
  EXPECT_TRUE(first == second);
}

TEST_F(OcclusionFrameTest, EveryTargetGoesBackAndLaterFramesMakeNone) {
  const auto settings = testSettings(SceneAndOcclusion, true, true);
  drawFrame(settings);
  std::vector<Driver3D::CTexture*> afterFirst;
  pool.getAllRenderTargets(afterFirst);
  drawFrame(settings);
  std::vector<Driver3D::CTexture*> afterSecond;
  pool.getAllRenderTargets(afterSecond);
  // The same pointers in the same order mean that the second frame ran entirely on the targets the
  // first one made.
  EXPECT_EQ(afterFirst, afterSecond);
  for (Driver3D::CTexture* target : afterSecond) {
    // Asking for the target's own buffer type must hand back this very target, which the check
    // takes as the sign that the passes have let go of it.
    EXPECT_EQ(target, pool.allocScreenSizedRT(target->getBufferType(), 0, false))
        << "a target is still leased";
  }
}

TEST_F(OcclusionFrameTest, ATargetThePoolCannotGiveStopsTheFrameWithATrace) {
  // This pool gets a driver but no screen size, unlike the fixture's, so the first lease already
  // fails.
  Driver3D::CRenderTargetPool unsized;
  unsized.setDriver(driver.get());
  Demo::COcclusionPasses starved(*driver, unsized, *shaders);
  const auto settings = testSettings(SceneAndOcclusion, false, false);
  const std::string trace = ::testing::TempDir() + "occlusion_trace.txt";
  // A trace left by an earlier run could satisfy the text search below.
  std::remove(trace.c_str());
  ASSERT_TRUE(sys::setTraceFile(trace));
  drawBaseFrame(settings);
  // drawFrame would use the fixture's own passes, so the base frame and the render call are made
  // separately here.
  const bool completed = starved.render(settings, frustum, false, *this);
  sys::setTraceFile("");
  EXPECT_FALSE(completed);
  EXPECT_TRUE(prepassesDrawn.empty());
  const auto pixels = readBackBuffer();
  EXPECT_EQ(Util::CRGBA(230, 230, 230, 255), at(pixels, floorAtCrease()))
      << "the base frame stays as it was";
  std::ifstream file(trace);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(std::string::npos, text.find("Occlusion frame stopped: no normals render target"))
      << text;
}

TEST_F(OcclusionFrameTest, AConstantThePassDoesNotSetIsNamed) {
  Util::CSmartPtr<Driver3D::CPixelShader> greedy = makeGreedyEdgeShader();
  // Holds a reference to the real shader while the block points at the other one. The block is
  // global and outlives this test, so the shader has to be put back.
  Util::CSmartPtr<Driver3D::CPixelShader> edges = Demo::g_edgeDetectionStates.pixelShader;
  Demo::g_edgeDetectionStates.setPixelShader(greedy.get());
  const auto settings = testSettings(OcclusionOnly, false, false);
  try {
    drawFrame(settings);
    // Reached only if nothing was thrown. The failure is not fatal, so the shader is still
    // restored below.
    ADD_FAILURE() << "no setup exception";
  } catch (const Driver3D::CShaderSetupException& error) {
    EXPECT_NE(std::string::npos, std::string(error.what()).find("EdgeBoost")) << error.what();
  }
  // The failed frame leaves nothing behind that stops the next one.
  EXPECT_TRUE(driver->isSceneEnded());
  Demo::g_edgeDetectionStates.setPixelShader(edges.get());
  bool completed = false;
  const auto occlusion = drawFrame(settings, &completed);
  EXPECT_TRUE(completed);
  EXPECT_GE(grey(at(occlusion, openFloor())), 250);
}

TEST_F(OcclusionFrameTest, EveryProgramCompiles) {
  // Each program is built directly, without drawing a frame. A failure does not stop the loop, and
  // the macro text tells which variant it was.
  for (Driver3D::CStateBlock& block : shaders->occlusionBlocks)
    EXPECT_NO_THROW(driver->createPixelShaderDrvInfo(*block.pixelShader))
        << block.pixelShader->getDesc().macroText;
  for (Driver3D::CStateBlock& block : shaders->blurBlocks)
    EXPECT_NO_THROW(driver->createPixelShaderDrvInfo(*block.pixelShader))
        << block.pixelShader->getDesc().macroText;
  EXPECT_NO_THROW(driver->createPixelShaderDrvInfo(*Demo::g_edgeDetectionStates.pixelShader));
  EXPECT_NO_THROW(driver->createVertexShaderDrvInfo(Demo::g_occlusionVertexShader));
  EXPECT_NO_THROW(driver->createVertexShaderDrvInfo(Demo::g_blurVertexShader));
  EXPECT_NO_THROW(driver->createVertexShaderDrvInfo(Demo::g_edgeDetectionVertexShader));
}

}  // namespace
}  // namespace DemoTest
