/*
 * Checks soft-shadow wedges on two levels. The table tests call the packing, lookup and geometry
 * functions directly and compare the results with values worked out by hand. The pixel tests place
 * a light and boxes before a wall, draw the view-space coordinates, let the light render its
 * wedges into the visibility buffer, then read that buffer back and decode it. The coordinates
 * have to be drawn before the wedges, which look up each pixel's surface point there. The expected
 * shadows come from casting rays at the same boxes, so the rasterised result is checked against an
 * independent calculation.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "driver3d/shader.h"
#include "engine/wedge.h"
#include "shadow_volume_fixture.h"

namespace {

using namespace ShadowTest;
using Engine::decodeVisibility;
using Engine::packCoverage;
using Util::CRGBA;

// The tolerance grows with the length of y, because extruded corners lie far out and a fixed 1e-3
// would be too strict there. Below length 1 it stays at 1e-3, so a zero vector can still be
// compared. The two arguments are not interchangeable: the expected value goes second.
bool near(const CVector& x, const CVector& y) {
  return (x - y).norm() < 1e-3f * std::max(1.0f, y.norm());
}

// ---- tables ----

TEST(WedgeTables, PackedCoverageAccumulatesFromTheStartValue) {
  // A visibility of 0 to 255 is held as four base-4 digits, one per channel, each stored on top of
  // 128. So 131 everywhere is the digits 3,3,3,3, or 255, and 128 everywhere is 0. Alpha carries
  // the top digit: 127 = 1 * 64 + 63 packs to alpha 1 with 3 in the others.
  EXPECT_EQ(decodeVisibility(CRGBA(131, 131, 131, 131)), 1.0f);
  EXPECT_EQ(decodeVisibility(CRGBA(128, 128, 128, 128)), 0.0f);
  EXPECT_EQ(packCoverage(1.0f), CRGBA(3, 3, 3, 3));
  EXPECT_EQ(packCoverage(0.0f), CRGBA(0, 0, 0, 0));
  EXPECT_EQ(packCoverage(0.5f), CRGBA(3, 3, 3, 1));  // q = 127
  // A fraction taken off a lit pixel, or added to a shadowed one, is what the decode reads.
  for (int q = 0; q <= 255; ++q) {
    // Packing truncates, so the added half keeps rounding error from dropping q to q - 1. The last
    // round passes 255.5 / 255, slightly over 1, and must still pack to 255.
    const CRGBA packed = packCoverage((float(q) + 0.5f) / 255.0f);
    // Each digit is at most 3, so taking it from 131 or adding it to 128 stays within 128 to 131.
    // No channel borrows from or carries into another, which is what lets plain per-channel
    // blending do the arithmetic.
    const CRGBA lit(uint8_t(131 - packed.r), uint8_t(131 - packed.g), uint8_t(131 - packed.b),
                    uint8_t(131 - packed.a));
    const CRGBA dark(uint8_t(128 + packed.r), uint8_t(128 + packed.g), uint8_t(128 + packed.b),
                     uint8_t(128 + packed.a));
    EXPECT_FLOAT_EQ(decodeVisibility(lit), float(255 - q) / 255.0f) << q;
    EXPECT_FLOAT_EQ(decodeVisibility(dark), float(q) / 255.0f) << q;
  }
}

TEST(WedgeTables, LookupTexels) {
  // The texel is the direction's angle about z as a fraction of a full turn, times 255 and
  // truncated; z itself has no effect. A quarter turn is 63.75, stored as 63, and an angle just
  // below the positive x axis gives 254 rather than wrapping to 0.
  Engine::CAngleLookupTexFn angle;
  EXPECT_EQ(angle.getTexel(CVector(1, 0, 0.3f)), CRGBA(0, 0, 0, 0));
  EXPECT_EQ(angle.getTexel(CVector(0, 1, -1)), CRGBA(63, 63, 63, 63));
  EXPECT_EQ(angle.getTexel(CVector(-1, 0, 0)), CRGBA(127, 127, 127, 127));
  EXPECT_EQ(angle.getTexel(CVector(0, -1, 0)), CRGBA(191, 191, 191, 191));
  EXPECT_EQ(angle.getTexel(CVector(1, -0.001f, 0)).r, 254);
  Engine::CAreaLookupTexFn area;
  // Takes two angles as fractions of a turn and returns the arc between them: 0.3 - 0.1 = 0.2, and
  // 0.2 * 255 = 51. For 0.9 and 0.1 the difference of 0.8 exceeds half a turn, so 1 - 0.8 = 0.2 is
  // used. Half a turn, 127, is the largest result.
  EXPECT_EQ(area.getTexel(0.1f, 0.3f), CRGBA(51, 51, 51, 51));
  EXPECT_EQ(area.getTexel(0.9f, 0.1f), CRGBA(51, 51, 51, 51));  // the shorter way round
  EXPECT_EQ(area.getTexel(0.25f, 0.75f), CRGBA(127, 127, 127, 127));
  Engine::CFP6_8PackedTexFn packed;
  EXPECT_EQ(packed.getTexel(0.5f, 0.0f), CRGBA(3, 3, 3, 1));
  EXPECT_EQ(packed.getTexel(0.0f, 0.0f), CRGBA(0, 0, 0, 0));
}

TEST(WedgeTables, WedgeCornersForBothDistanceOrdersAndEqualDistances) {
  struct CCase {
    const char* name;
    CVector a, b;
    bool front;
    CVector c, p, q;  // the top corner and the two ends the wedge's sides leave from
    uint16_t fourthTriangle[3];
  };
  // With the light at the origin a point is also its own vector from the light, so the expected
  // extrusions can be written as e * test.a.
  const CVector light(0, 0, 0);
  const float r = 0.5f, e = Engine::WedgeExtrusionFactor;
  // P lies on the start's ray and Q on the end's, both at the distance of the nearer end or, for
  // C, in between. In the first case sqrt(1 / 4) = 0.5 puts C halfway along B's ray at (0, 2, 0),
  // so Q is C and P is A. In the second the roles swap and P is C. With equal distances the ratio
  // is 1 and C coincides with A, which takes the same index order as the second case.
  const CCase cases[] = {
      // C = L + sqrt(dA / dB) (B - L): the square root of the ratio.
      {"end farther from the light",
       CVector(1, 0, 0),
       CVector(0, 4, 0),
       true,
       CVector(0, 2, 0),
       CVector(1, 0, 0),
       CVector(0, 2, 0),
       {1, 3, 5}},
      {"start farther from the light, back wedge",
       CVector(0, 4, 0),
       CVector(1, 0, 0),
       false,
       CVector(0, 2, 0),
       CVector(0, 2, 0),
       CVector(1, 0, 0),
       {0, 1, 5}},
      {"equal distances",
       CVector(2, 0, 0),
       CVector(0, 2, 0),
       true,
       CVector(2, 0, 0),
       CVector(2, 0, 0),
       CVector(0, 2, 0),
       {0, 1, 5}},
  };
  for (const CCase& test : cases) {
    SCOPED_TRACE(test.name);
    CVector v[Engine::WedgeVerticesPerEdge];
    Engine::buildWedgeVertices(test.a, test.b, light, r, test.front, v);
    EXPECT_TRUE(near(v[0], test.c));
    EXPECT_EQ(v[1], test.a);
    EXPECT_EQ(v[2], test.b);
    EXPECT_TRUE(near(v[3], e * test.a));
    EXPECT_TRUE(near(v[4], e * test.b));
    // The sides leave P and Q along their rays from the light, spread along the edge...
    const CVector along = (test.p - test.q).normed();
    // Removing the corner and its extrusion leaves only the sideways widening. It must run
    // parallel to the edge, away from the other end at P, and by the opposite amount at Q.
    const CVector spreadP = v[5] - test.p - e * test.p, spreadQ = v[6] - test.q - e * test.q;
    EXPECT_NEAR(Util::crossProduct(spreadP, along).norm(), 0.0f, 1e-3f);
    EXPECT_GT(Util::dotProduct(spreadP, along), 0.0f);
    EXPECT_TRUE(near(spreadQ, -spreadP));
    // ...and the outer face leaves the hard-shadow plane on the outside for front wedges,
    // tangent to the light's sphere or beyond it.
    const CVector hard = Util::crossProduct(0.5f * (test.p + test.q), test.p - test.q).normed();
    // Corners 7 and 8 are 5 and 6 moved by one common offset, perpendicular to the plane through
    // the light and the edge. Its sign is what separates a front wedge from a back one.
    const CVector offset = v[7] - v[5];
    EXPECT_TRUE(near(v[8] - v[6], offset));
    EXPECT_NEAR(Util::crossProduct(offset, hard).norm(), 0.0f, 1e-2f);
    EXPECT_EQ(Util::dotProduct(offset, hard) < 0.0f, test.front);
    const CVector outer = Util::crossProduct(test.q - test.p, v[7] - test.p).normed();
    // The dot product with the unit normal is the light's distance from the outer face. Less than
    // r would mean the face cuts into the sphere and the penumbra is clipped; the upper limit of
    // 2r keeps the wedge from growing needlessly wide.
    EXPECT_GE(std::fabs(Util::dotProduct(outer, test.p - light)), r - 1e-3f);
    EXPECT_LE(std::fabs(Util::dotProduct(outer, test.p - light)), 2.0f * r);

    // The fourth triangle depends on which end is nearer: it starts at A (1) when A is nearer,
    // otherwise at C (0), following the corner the side leaves from. The loop after it keeps all
    // indices within the nine vertices of one edge.
    const uint16_t* indices = Engine::getWedgeIndices(test.a, test.b, light);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(indices[9 + k], test.fourthTriangle[k]);
    for (uint32_t k = 0; k < Engine::WedgeIndicesPerEdge; ++k) EXPECT_LT(indices[k], 9);
  }
}

TEST(WedgeTables, OuterFacesAreTangentToTheLightSphere) {
  // Seen along a long edge, the penumbra opens between the planes through the edge that touch
  // the light's sphere: the wedge's outer faces are those planes.
  const CVector light(0, 3, 0), a(-10, 0, 1), b(10, 0, 1);
  // The light is sqrt(3 * 3 + 1 * 1), about 3.16, from the edge's line. Even the largest radius
  // stays below that, so tangent planes through the edge exist.
  for (float r : {0.1f, 0.5f, 1.5f}) {
    for (bool front : {true, false}) {
      CVector v[Engine::WedgeVerticesPerEdge];
      Engine::buildWedgeVertices(a, b, light, r, front, v);
      const CVector outer = Util::crossProduct(b - a, v[7] - a).normed();
      EXPECT_NEAR(std::fabs(Util::dotProduct(outer, light - a)), r, 1e-3f * r) << r;
    }
  }
}

// ---- pixels ----

class WedgeTest : public ShadowFixture {
 protected:
  // The two render targets get the same size as the window, so a pixel's index is py * width() +
  // px in each of them.
  static constexpr int Width = 256;
  static constexpr int Height = 192;

  Driver3D::CDisplayMode mode() const override {
    Driver3D::CDisplayMode wide = Driver3DTest::smallWindowedMode();
    wide.width = Width;
    wide.height = Height;
    return wide;
  }
  void SetUp() override {
    // The working directory belongs to the whole process. It is changed before the base fixture
    // starts and restored after that has shut down, so the fixture's entire lifetime runs in the
    // data directory and later tests find the old one.
    previousDirectory = std::filesystem::current_path();
    std::filesystem::current_path(QARVEL_ENGINE_DATA);
    ShadowFixture::SetUp();
    context.viewBuffer = driver->createRenderableTexture2D(1, Width, Height, "vbuffer", false);
    context.viewSpaceCoordTex =
        driver->createRenderableTexture2D(2, Width, Height, "view_space_coord_tex", false);
    viewSpacePass = std::make_unique<CViewSpacePass>();
  }
  void TearDown() override {
    viewSpacePass.reset();
    ShadowFixture::TearDown();
    std::filesystem::current_path(previousDirectory);
  }

  // The wall and the casters are drawn together so that each pixel holds the point of its nearest
  // surface. A caster left out would give its pixels the wall's point behind it.
  void drawViewSpaceCoordinates() {
    std::vector<CCaster*> drawn = {wall.get()};
    for (auto& caster : casters) drawn.push_back(caster.get());
    viewSpacePass->draw(context, drawn);
  }

  // The decoded visibility buffer after the light's wedges; the raw bytes on request.
  std::vector<float> renderVisibility(std::vector<uint32_t>* bytes = nullptr,
                                      const std::function<void()>& beforeWedges = nullptr) {
    // The order matters: beforeWedges runs once the coordinates are in place and before the light
    // reads them, so a test can alter them there. The pixels are read only after the scene has
    // ended. They come back with alpha in the top byte, then red, green and blue, and are unpacked
    // that way for decoding.
    beginFrame();
    drawViewSpaceCoordinates();
    if (beforeWedges) beforeWedges();
    light->renderWedges(context, fullScreen(), list, true);
    driver->endScene();
    const std::vector<uint32_t> pixels = readTarget(context.viewBuffer.get());
    if (bytes) *bytes = pixels;
    std::vector<float> visibility;
    for (uint32_t pixel : pixels)
      visibility.push_back(decodeVisibility(
          CRGBA(uint8_t(pixel >> 16), uint8_t(pixel >> 8), uint8_t(pixel), uint8_t(pixel >> 24))));
    return visibility;
  }

  // The lit fraction of the disc the light's sphere shows from p, sampled on a grid.
  float referenceVisibility(const CVector& p, const CVector& lightPosition, float radius) const {
    // Requires p to lie outside the light's sphere; otherwise the square root below has no real,
    // non-zero value.
    const CVector toLight = lightPosition - p;
    const float distance = toLight.norm();
    const CVector axis = toLight / distance;
    // The helper must not be nearly parallel to the axis, or the cross product would vanish and
    // leave no usable direction across the disc.
    const CVector helper = std::fabs(axis.y) < 0.9f ? CVector(0, 1, 0) : CVector(1, 0, 0);
    const CVector u = Util::crossProduct(helper, axis).normed();
    const CVector v = Util::crossProduct(axis, u);
    // From p the sphere's outline is a cone with tangent r / sqrt(d * d - r * r), so at the
    // light's distance it is slightly wider than the sphere. For r = 0.6 and d = 5 the disc
    // measures about 0.604.
    const float disc = radius * distance / std::sqrt(distance * distance - radius * radius);
    constexpr int N = 48;
    int inside = 0, lit = 0;
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < N; ++j) {
        // Cell centres are mapped to -1..1 and those outside the unit circle skipped. About 1800
        // of the 2304 samples remain, so the result is fine enough to compare with steps of 1 /
        // 255.
        const float x = (float(i) + 0.5f) / N * 2 - 1, y = (float(j) + 0.5f) / N * 2 - 1;
        if (x * x + y * y > 1) continue;
        ++inside;
        const CVector s = lightPosition + disc * (x * u + y * v);
        bool hidden = false;
        for (const auto& [centre, half] : boxes) hidden = hidden || rayHitsBox(p, s, centre, half);
        if (!hidden) ++lit;
      }
    return float(lit) / float(inside);
  }

  // Casts a ray from the camera at the origin. The boxes are grown by 0.2 so that pixels on a
  // caster's outline, which may show the caster instead of the wall point, are left out too.
  bool seenPastCasters(const CVector& p) const {
    for (const auto& [centre, half] : boxes)
      if (rayHitsBox(CVector(0, 0, 0), p, centre, half + CVector(0.2f, 0.2f, 0.2f))) return false;
    return true;
  }

  // Use this rather than addCaster: the reference rays test only the boxes recorded here, and a
  // caster missing from them would be drawn but not expected.
  void addBox(const CVector& centre, const CVector& half, bool isStatic = false) {
    addCaster(centre, half, isStatic);
    boxes.emplace_back(centre, half);
  }

  // A plate left of x = 0 at depth 5 under a light at (-3, 0, 0): its right edge throws a
  // straight shadow edge across the wall near x = 3, seen past the plate.
  void plateScene(float radius) {
    placeLight(plateLight);
    light->setSourceRadius(radius);
    // The plate covers x from -10 to 0. A ray from the light at x = -3 past its edge at x = 0,
    // depth 5, moves another 3 sideways by depth 10.
    addBox(CVector(-5, 0, 5), CVector(5, 20, 0.1f));
  }

  std::filesystem::path previousDirectory;
  std::unique_ptr<CViewSpacePass> viewSpacePass;
  std::vector<std::pair<CVector, CVector>> boxes;
  const CVector plateLight{-3, 0, 0};
};

TEST_F(WedgeTest, HardPassLeaves131OutsideAnd128InsideTheVolume) {
  // Without a source radius the light is a point: the hard shadow alone.
  const CVector lightPosition(3, 2, 1), centre(0, 0, 5), half(1, 1, 1);
  placeLight(lightPosition);
  light->setSourceRadius(0.0f);
  addBox(centre, half);
  std::vector<uint32_t> bytes;
  renderVisibility(&bytes);
  // The box is shrunk for the shadowed test and grown for the lit one. Pixels whose rays pass
  // between the two lie on the shadow's border, where rasterisation may decide either way, and go
  // unchecked.
  const CVector margin(0.15f, 0.15f, 0.15f);
  int lit = 0, shadowed = 0;
  for (int py = 0; py < height(); ++py)
    for (int px = 0; px < width(); ++px) {
      const CVector p = wallPointAt(px, py);
      if (!seenPastCasters(p)) continue;
      const uint32_t pixel = bytes[size_t(py * width() + px)];
      if (rayHitsBox(p, lightPosition, centre, half - margin)) {
        ++shadowed;
        EXPECT_EQ(pixel, 0x80808080u) << px << ", " << py;
      } else if (!rayHitsBox(p, lightPosition, centre, half + margin)) {
        ++lit;
        EXPECT_EQ(pixel, 0x83838383u) << px << ", " << py;
      }
    }
  // These counts keep the test from passing merely because the loops skipped nearly everything.
  EXPECT_GT(lit, 1000);
  EXPECT_GT(shadowed, 200);
}

TEST_F(WedgeTest, EachEdgeMarksThenShadesBothHalvesOfItsWedge) {
  placeLight(CVector(3, 2, 1));
  light->setSourceRadius(0.5f);
  addBox(CVector(0, 0, 5), CVector(1, 1, 1));
  // Fog is switched on only so that the check after the wedges can tell that they leave it
  // enabled.
  driver->setFog(Driver3D::CFogDesc());
  driver->enableFog(true);
  beginFrame();
  drawViewSpaceCoordinates();
  // Drawing the coordinates is not part of the expected sequence, so recording starts just before
  // the wedges and stops right after them.
  recorder->draws.clear();
  recorder->recording = true;
  light->renderWedges(context, fullScreen(), list, true);
  recorder->recording = false;
  Driver3D::CRenderTargets after;
  driver->getRenderTargets(after);
  EXPECT_EQ(after.colour[0].get(), nullptr) << "the back buffer is bound again";
  EXPECT_TRUE(driver->isFogEnabled());
  EXPECT_TRUE(context.stencilDirty);
  driver->endScene();

  const std::vector<CDrawRecord>& draws = recorder->draws;
  const size_t edges = list[0]->getSilhouetteEdges().size();
  ASSERT_GT(edges, 0u);
  // The hard shadow's six volume draws (sides, far and near caps, each adding then taking
  // away), then three draws per edge and half.
  const size_t hard = 6;
  ASSERT_EQ(draws.size(), hard + 2 * 3 * edges);
  for (size_t i = 0; i < hard; ++i) {
    EXPECT_FALSE(draws[i].stencil);
    EXPECT_TRUE(draws[i].blend);
    EXPECT_EQ(draws[i].blendOp, i % 2 ? Driver3D::BlendOpRevSubtract : Driver3D::BlendOpAdd);
    EXPECT_EQ(draws[i].colour, CRGBA(3, 3, 3, 3));
  }
  using namespace Driver3D;
  for (size_t i = hard; i < draws.size(); ++i) {
    SCOPED_TRACE(i);
    const CDrawRecord& draw = draws[i];
    // All front halves come before all back halves, with three draws per edge. With 6 edges, draw
    // 28 is number 22 after the hard ones: past the 18 front draws, so a back half, step 22 % 3 =
    // 1, edge 22 / 3 % 6 = 1, hence first index 42 and base vertex 9.
    const bool front = i < hard + 3 * edges;
    const int step = int((i - hard) % 3);
    const int cull = front ? CullCounterClockwise : CullClockwise;
    const int other = front ? CullClockwise : CullCounterClockwise;
    EXPECT_EQ(draw.numTriangles, 14u);
    EXPECT_EQ(draw.firstIndex, 42 * ((i - hard) / 3 % edges));
    EXPECT_EQ(draw.baseVertex, 9 * ((i - hard) / 3 % edges));
    EXPECT_TRUE(draw.stencil);
    EXPECT_EQ(draw.stencilRef, 1);
    EXPECT_EQ(draw.blendOp, front ? BlendOpRevSubtract : BlendOpAdd);
    // The steps single out surfaces inside the wedge. There the near faces pass the depth test and
    // zero the stencil, then the far faces fail it and raise it to 1, the value the third step
    // requires. A surface behind the wedge passes both times and stays at 0. The back half
    // reverses the culling throughout.
    const int expectedCull[3] = {cull, other, cull};
    const int expectedFunc[3] = {CompareAlways, CompareAlways, CompareEqual};
    const int expectedFail[3] = {StencilDecr, StencilIncr, StencilKeep};
    const int expectedPass[3] = {StencilZero, StencilKeep, StencilKeep};
    EXPECT_EQ(draw.cull, expectedCull[step]);
    EXPECT_EQ(draw.stencilFunc, expectedFunc[step]);
    EXPECT_EQ(draw.depthFailOp, expectedFail[step]);
    EXPECT_EQ(draw.passOp, expectedPass[step]);
    // The two marking steps write stencil only. The third alone runs the pixel shader and writes
    // colour, subtracting coverage from lit pixels for front halves and adding it to shadowed ones
    // for back halves.
    EXPECT_EQ(draw.colourMask, step == 2 ? 15u : 0u);
    EXPECT_EQ(draw.pixelShader, step == 2);
  }
}

TEST_F(WedgeTest, CastersWithoutEdgesLeaveTheBufferLit) {
  // The light inside the box faces none of its triangles.
  placeLight(CVector(0, 0, 5));
  light->setSourceRadius(0.1f);
  addBox(CVector(0, 0, 5), CVector(1, 1, 1));
  std::vector<uint32_t> bytes;
  renderVisibility(&bytes);
  for (uint32_t pixel : bytes) ASSERT_EQ(pixel, 0x83838383u);
}

class CoverageTest : public WedgeTest, public ::testing::WithParamInterface<bool> {};

// A static caster keeps its silhouette in world space and is drawn without its placement.
TEST_P(CoverageTest, CoverageMatchesTheLitPartOfTheLightDisc) {
  const CVector lightPosition(3, 2, 1), centre(0, 0, 5), half(1, 1, 1);
  const float radius = 0.6f;
  placeLight(lightPosition);
  light->setSourceRadius(radius);
  addBox(centre, half, GetParam());
  const std::vector<float> visibility = renderVisibility();
  int samples = 0, soft = 0;
  double totalError = 0.0;
  // Each reference value takes some 1800 rays, so only every third pixel in both directions is
  // sampled.
  for (int py = 0; py < height(); py += 3)
    for (int px = 0; px < width(); px += 3) {
      const CVector p = wallPointAt(px, py);
      if (!seenPastCasters(p)) continue;
      const float expected = referenceVisibility(p, lightPosition, radius);
      const float got = visibility[size_t(py * width() + px)];
      if (expected > 0.05f && expected < 0.95f) ++soft;
      ++samples;
      totalError += std::fabs(got - expected);
      // One pixel may be off by about ten steps of 1 / 255. The mean limit further down is much
      // tighter, little over one step, and so catches a slight error spread over the whole image.
      EXPECT_NEAR(got, expected, 0.04) << px << ", " << py;
    }
  EXPECT_GT(soft, 50) << "the penumbra is wide enough to see";
  EXPECT_LT(totalError / samples, 0.005);
}

// False runs the moving caster and true the static one, as the parameter goes straight to addBox.
INSTANTIATE_TEST_SUITE_P(MovingAndStaticCasters, CoverageTest, ::testing::Bool());

// Visibility along the middle row, from the shadow side across the plate's shadow edge.
struct CPenumbraRow {
  std::vector<float> visibility;
  // These are screen columns, whereas visibility starts at the first column measured, so they
  // cannot index it directly. Both stay -1 if no pixel is partly lit, and width() is then 0.
  // Otherwise both ends count: columns 140 to 144 give 5.
  int first = -1, last = -1;  // the pixels strictly between 0.05 and 0.95
  int width() const { return first < 0 ? 0 : last - first + 1; }
};

class PenumbraTest : public WedgeTest {
 protected:
  CPenumbraRow measure(const std::vector<float>& visibility, int fromPx, int toPx) {
    CPenumbraRow row;
    const int py = height() / 2;
    for (int px = fromPx; px < toPx; ++px) {
      const float v = visibility[size_t(py * width() + px)];
      row.visibility.push_back(v);
      if (v > 0.05f && v < 0.95f) {
        if (row.first < 0) row.first = px;
        row.last = px;
      }
    }
    return row;
  }
  CPenumbraRow reference(float radius, int fromPx, int toPx) {
    // The buffer has full size although a single row is filled, because measure() indexes it like
    // a real one. Columns outside the range stay 0 and are not read.
    std::vector<float> visibility(size_t(width() * height()), 0.0f);
    const int py = height() / 2;
    for (int px = fromPx; px < toPx; ++px)
      visibility[size_t(py * width() + px)] =
          referenceVisibility(wallPointAt(px, py), plateLight, radius);
    return measure(visibility, fromPx, toPx);
  }
  // The wall from just right of the plate's image to the right border.
  int fromPx() const { return width() / 2 + 4; }
};

TEST_F(PenumbraTest, VisibilityRisesMonotonicallyOverAPenumbraOfTheLightsWidth) {
  plateScene(0.5f);
  const CPenumbraRow row = measure(renderVisibility(), fromPx(), width());
  ASSERT_GE(row.visibility.size(), 10u);
  EXPECT_LT(row.visibility.front(), 0.02f);
  EXPECT_GT(row.visibility.back(), 0.98f);
  // Small dips of up to two steps are accepted, since coverage is quantised to 1 / 255 before it
  // is blended.
  for (size_t i = 1; i < row.visibility.size(); ++i)
    EXPECT_GE(row.visibility[i], row.visibility[i - 1] - 2.0f / 255.0f) << i;
  const CPenumbraRow expected = reference(0.5f, fromPx(), width());
  ASSERT_GT(expected.width(), 4);
  EXPECT_NEAR(row.width(), expected.width(), 0.25 * expected.width());
}

TEST_F(PenumbraTest, PenumbraDoublesWithTheSourceRadius) {
  plateScene(0.4f);
  const CPenumbraRow narrow = measure(renderVisibility(), fromPx(), width());
  // Only the radius changes between the two renders, so the ratio of the widths depends on nothing
  // else. Widths are whole pixels, hence the minimum for the narrow one and the wide tolerance.
  light->setSourceRadius(0.8f);
  const CPenumbraRow wide = measure(renderVisibility(), fromPx(), width());
  ASSERT_GT(narrow.width(), 4);
  EXPECT_NEAR(double(wide.width()) / narrow.width(), 2.0, 0.5);
}

TEST_F(PenumbraTest, EachPixelReadsItsOwnViewSpacePoint) {
  plateScene(0.5f);
  const std::vector<float> before = renderVisibility();
  const CPenumbraRow row = measure(before, fromPx(), width());
  ASSERT_GT(row.width(), 4);
  // A pixel in the middle of the penumbra is told its surface lies right before the camera,
  // where no edge stands between it and the light: its own wedge term vanishes, nothing else
  // changes.
  const int px = (row.first + row.last) / 2, py = height() / 2;
  const std::vector<float> after = renderVisibility(nullptr, [&] {
    driver->setRenderTarget(context.viewSpaceCoordTex.get(), nullptr, 0);
    Driver3D::CViewport pixel;
    // Inside the pixel's borders: the scissor rounds outwards.
    pixel.x = (float(px) + 0.25f) / float(width());
    pixel.y = (float(py) + 0.25f) / float(height());
    pixel.width = 0.5f / float(width());
    pixel.height = 0.5f / float(height());
    driver->setViewport(pixel);
    driver->clear(Driver3D::IDriver::ClearColour, CRGBA(0, 0, 255, 255), 1.0f, 0);
    // The full viewport and the back buffer are put back before the wedges are drawn; otherwise
    // the one-pixel rectangle would still be set at that point.
    driver->setViewport(Driver3D::CViewport());
    driver->setRenderTarget(nullptr, nullptr, 0);
  });
  const size_t changed = size_t(py * width() + px);
  const float middle = before[changed];
  // The pixel must start out clearly half lit, or the jump to exactly 0 or 1 would prove nothing.
  // Those two values are what the hard shadow leaves by itself.
  EXPECT_GT(middle, 0.1f);
  EXPECT_LT(middle, 0.9f);
  EXPECT_TRUE(after[changed] == 0.0f || after[changed] == 1.0f) << after[changed];
  for (size_t i = 0; i < before.size(); ++i) {
    if (i == changed) continue;
    // The limit allows a difference of one step of 1 / 255 but not two.
    ASSERT_NEAR(after[i], before[i], 1.5f / 255.0f) << i % Width << ", " << i / Width;
  }
}

}  // namespace
