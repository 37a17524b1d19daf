// The drawing utility: the vertices of each draw, what the draws put on screen, the five-tap
// filter against a hand-computed kernel, and the 2D scope.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "driver3d/dx9/util3d_dx9.h"
#include "driver3d/texture.h"
#include "driver3d/texture_bitmap.h"
#include "driver3d/util3d.h"
#include "shader_fixture.h"

namespace Driver3DTest {
namespace {

using Driver3D::CUtil3D;
using Util::CVector;

// The checks don't stop at a failure, so all three components are reported. EXPECT_FLOAT_EQ allows
// a few rounding steps.
void expectVector(const CVector& expected, const CVector& actual) {
  EXPECT_FLOAT_EQ(expected.x, actual.x);
  EXPECT_FLOAT_EQ(expected.y, actual.y);
  EXPECT_FLOAT_EQ(expected.z, actual.z);
}

// The strip runs right-bottom, right-top, left-bottom, left-top with y up, so vertices 0, 1, 2 and
// 1, 2, 3 form the two triangles. Changing this order would break the rectangle or its winding.
TEST(Util3DVertices, RectanglesLieAtTheirDepthInStripOrder) {
  const std::vector<CVector> rect = CUtil3D::rectVertices(0, 0, 1, 1);
  ASSERT_EQ(4u, rect.size());
  expectVector(CVector(1, 0, 0.1f), rect[0]);
  expectVector(CVector(1, 1, 0.1f), rect[1]);
  expectVector(CVector(0, 0, 0.1f), rect[2]);
  expectVector(CVector(0, 1, 0.1f), rect[3]);

  // The arguments are x, y, width, height, then the u range and the v range. Vertex 0 lies at x =
  // 2 + 4 = 6 and y = 3, so it takes the high u, 0.9, and the low v, 0.2.
  const auto textured = CUtil3D::texturedRectVertices(2, 3, 4, 5, 0.1f, 0.9f, 0.2f, 0.8f);
  expectVector(CVector(6, 3, 0.1f), textured[0].position);
  EXPECT_FLOAT_EQ(0.9f, textured[0].u);
  EXPECT_FLOAT_EQ(0.2f, textured[0].v);
  EXPECT_FLOAT_EQ(0.1f, textured[3].u);
  EXPECT_FLOAT_EQ(0.8f, textured[3].v);

  // Each corner carries its own index in x and a quarter of it in v, so a vertex shows which
  // corner it came from and whether its coordinates moved with it.
  CUtil3D::CQuad quad{};
  for (int corner = 0; corner < 4; ++corner) {
    quad.corners[corner][0] = float(corner);
    quad.uv[corner][1] = float(corner) / 4;
  }
  const auto quadVertices = CUtil3D::quadVertices(quad);
  // Corners go round the quad, but a strip needs them in zigzag order. 1, 2, 0, 3 gives the
  // triangles 1-2-0 and 2-0-3, which share the diagonal from 0 to 2.
  const int order[4] = {1, 2, 0, 3};
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(float(order[i]), quadVertices[i].position.x);
    EXPECT_FLOAT_EQ(float(order[i]) / 4, quadVertices[i].v);
  }
}

TEST(Util3DVertices, WireShapesAreDegenerateTrianglesOnePerEdge) {
  const std::vector<CVector> box =
      CUtil3D::wireBoxVertices(Util::CAABBox(CVector(0, 0, 0), CVector(1, 2, 3)));
  ASSERT_EQ(36u, box.size());
  // Each edge is a triangle a, b, a, whose third vertex repeats the first. Twelve edges of three
  // vertices make the 36.
  for (size_t i = 0; i < box.size(); i += 3) {
    expectVector(box[i], box[i + 2]);
    const CVector edge = box[i + 1] - box[i];
    // Edges 0-3 run along x, 4-7 along y, 8-11 along z, each over the whole box.
    const int axis = int(i / 12);
    // Four edges take 12 vertices, so i / 12 is the axis: i = 15 is edge 5, along y, and must
    // measure (0, 2, 0). An edge running the opposite way would fail on its sign.
    EXPECT_FLOAT_EQ(axis == 0 ? 1.0f : 0.0f, edge.x);
    EXPECT_FLOAT_EQ(axis == 1 ? 2.0f : 0.0f, edge.y);
    EXPECT_FLOAT_EQ(axis == 2 ? 3.0f : 0.0f, edge.z);
  }
  // The far corner is (1 + 2, 1 + 3) = (3, 4). Indices 1, 4 and 7 are the end points of the first
  // three edges, which walk round the outline.
  const std::vector<CVector> rect = CUtil3D::wireRectVertices(1, 1, 2, 3);
  ASSERT_EQ(12u, rect.size());
  expectVector(CVector(3, 1, 0.1f), rect[1]);
  expectVector(CVector(3, 4, 0.1f), rect[4]);
  expectVector(CVector(1, 4, 0.1f), rect[7]);
}

TEST(Util3DVertices, FilterTapsAreOffsetByWholeTexels) {
  const int xOffsets[5] = {-2, -1, 0, 1, 2};
  const int yOffsets[5] = {0, 0, 0, 0, 0};
  // Every vertex carries five coordinate pairs, one per tap, shifted by offset / 256. At the right
  // edge the first tap is 1 - 2/256 = 0.9921875. The offsets are the same at each vertex, so they
  // stay constant across the quad.
  const auto vertices = CUtil3D::filterVertices(256, xOffsets, yOffsets);
  ASSERT_EQ(6u, vertices.size());
  expectVector(CVector(1, 0, 0.5f), vertices[1].position);
  for (int k = 0; k < 5; ++k) {
    EXPECT_FLOAT_EQ(1.0f + float(xOffsets[k]) / 256, vertices[1].uv[k][0]);
    EXPECT_FLOAT_EQ(0.0f, vertices[1].uv[k][1]);
  }
  expectVector(CVector(0, 1, 0.5f), vertices[5].position);
  // Only scale 1 with bias 0 is neutral; a change to either one calls for the scale and bias step.
  EXPECT_TRUE(CUtil3D::usesScaleBias(2, 0));
  EXPECT_TRUE(CUtil3D::usesScaleBias(1, 0.5f));
  EXPECT_FALSE(CUtil3D::usesScaleBias(1, 0));
}

class Util3DTest : public ShaderFixture {
 protected:
  Driver3D::CUtil3D& util() { return *driver->getUtil3D(); }

  // Identity transforms: positions are clip-space, y up.
  void useClipSpace() {
    driver->setProjectionMatrix(Util::CMatrix4());
    driver->setViewMatrix(Util::CMatrix34());
    driver->setModelMatrix(Util::CMatrix34());
  }

  // Depth is cleared to the far value along with the colour, so depths left by earlier draws can't
  // hide the new ones.
  void clearBlack() {
    driver->clear(Driver3D::IDriver::ClearColour | Driver3D::IDriver::ClearDepth,
                  Util::CRGBA(0, 0, 0, 255), 1.0f, 0);
  }

  // A 64 × 64 source with exact texels: red grows by 4 per column, green by 4 per row.
  static constexpr int SourceSize = 64;
  // Compression and mipmaps are switched off because either could replace the exact texel values
  // that the expected results are computed from.
  static Util::CSmartPtr<Driver3D::CTexture2DBitmap> makeGradient() {
    Util::CSmartPtr<Driver3D::CTexture2DBitmap> source = new Driver3D::CTexture2DBitmap;
    source->setCompressible(false);
    source->setMipMapOn(false);
    Util::CBitmap& bitmap = source->getBitmap();
    bitmap.init(SourceSize, SourceSize, Util::CBitmap::FormatRGBA);
    for (int y = 0; y < SourceSize; ++y)
      for (int x = 0; x < SourceSize; ++x) {
        // The bytes lie in the order blue, green, red, alpha. The largest value is 4 * 63 = 252,
        // so nothing wraps.
        uint8_t* texel = bitmap.getPixels() + 4 * (y * SourceSize + x);
        texel[0] = 0;
        texel[1] = uint8_t(4 * y);
        texel[2] = uint8_t(4 * x);
        texel[3] = 255;
      }
    return source;
  }

  // The target has the size of the source, so one target pixel stands for one source texel.
  Util::CSmartPtr<Driver3D::CTexture> makeTarget() {
    return driver->createRenderableTexture2D(6, SourceSize, SourceSize, "filter target", false);
  }

  // The top rows of a render target, copied into the back buffer to be read.
  std::vector<uint32_t> readTarget(Driver3D::CTexture* target) {
    // The target is unbound first, so that it is no longer being rendered to when it is copied.
    driver->setRenderTarget(nullptr, nullptr, 0);
    auto* texture = static_cast<gfx::Texture*>(dx9().prepareSamplerTexture(target, true));
    // An ASSERT can't be used in a function that returns a value. The empty result passes the
    // failure on to callers that check for it.
    EXPECT_NE(nullptr, texture);
    if (!texture) return {};
    gfx::Surface* surface = nullptr;
    gfx::Surface* backBuffer = nullptr;
    texture->getSurfaceLevel(0, &surface);
    device()->getBackBuffer(0, 0, gfx::BackBufferType::Mono, &backBuffer);
    // Source and destination use the same rectangle, so pixels are copied without scaling. Rows
    // below the height of the back buffer aren't returned.
    const gfx::Rect rows{0, 0, FixtureWidth, FixtureHeight};
    device()->stretchRect(surface, &rows, backBuffer, &rows, gfx::TextureFilter::Point);
    // getSurfaceLevel and getBackBuffer each add a reference. One that was kept on the back buffer
    // would block a later device reset.
    gfx::safeRelease(surface);
    gfx::safeRelease(backBuffer);
    return readBackBuffer();
  }

  static int red(uint32_t pixel) { return int((pixel >> 16) & 0xFF); }
  static int green(uint32_t pixel) { return int((pixel >> 8) & 0xFF); }
  static uint32_t rgb(uint32_t pixel) { return pixel & 0xFFFFFFu; }
  // Repeats the edge texel for indices outside the image, as clamp addressing does: -2 becomes 0
  // and 65 becomes 63.
  static int clamped(int i) { return std::min(std::max(i, 0), SourceSize - 1); }
};

TEST_F(Util3DTest, TheDriverHoldsAnInitialisedUtility) {
  ASSERT_NE(nullptr, driver->getUtil3D());
  Driver3D::CDX9Util3D unbound;
  EXPECT_THROW(unbound.init(nullptr), std::exception);
}

TEST_F(Util3DTest, WireShapesAndLinesDrawInTheirColour) {
  clearBlack();
  useClipSpace();
  driver->beginScene();
  util().drawLine(CVector(-0.5f, 0.0f, 0.5f), CVector(0.5f, 0.0f, 0.5f),
                  Util::CRGBA(0, 255, 0, 255));
  util().drawWireRect(-0.9f, -0.9f, 0.4f, 0.4f, Util::CRGBA(255, 0, 0, 255));
  driver->endScene();
  const std::vector<uint32_t> pixels = readBackBuffer();
  // The line spans x from -0.5 to 0.5, which is columns 16 to 47 near row 24. Four rows are
  // searched and 30 of 32 pixels suffice, leaving room for rounding of the row and the end points.
  int lineInk = 0, rectInk = 0;
  for (int x = 16; x < 48; ++x)
    for (int y = 22; y < 26; ++y) lineInk += rgb(pixels[y * FixtureWidth + x]) == 0x00FF00u;
  for (uint32_t pixel : pixels) rectInk += rgb(pixel) == 0xFF0000u;
  EXPECT_GE(lineInk, 30);
  EXPECT_GT(rectInk, 20);
  // The outline covers roughly columns 3 to 16 and rows 36 to 45, so pixel (6, 40) lies inside it
  // and must stay unpainted.
  EXPECT_NE(0xFF0000u, rgb(pixels[40 * FixtureWidth + 6]));  // an outline only
}

TEST_F(Util3DTest, RectanglesCoverTheirAreaWithTheCurrentStates) {
  clearBlack();
  Driver3D::CStateBlock block;
  block.setConstantColor(Util::CRGBA(0xC0, 0x40, 0x20, 255));
  // Without culling the rectangle shows whichever way its strip is wound.
  block.setCullMode(Driver3D::CullNone);
  driver->setupStateBlock(block);
  useClipSpace();
  driver->beginScene();
  // (0, 0, 1, 1) is the upper right quarter of clip space.
  util().drawRect(0, 0, 1, 1);
  driver->endScene();
  const std::vector<uint32_t> pixels = readBackBuffer();
  // The quarter covers columns 32 to 63 and rows 0 to 23. Two pixels inside, one of them at the
  // corner (32, 23), and two just outside, in row 24 and column 31, fix its edges.
  EXPECT_EQ(0xC04020u, rgb(pixels[5 * FixtureWidth + 50]));
  EXPECT_EQ(0xC04020u, rgb(pixels[23 * FixtureWidth + 32]));
  EXPECT_EQ(0u, rgb(pixels[24 * FixtureWidth + 50]));
  EXPECT_EQ(0u, rgb(pixels[5 * FixtureWidth + 31]));

  Util::CSmartPtr<Driver3D::CTexture2DBitmap> texture = makeGradient();
  texture->setNearestSampling();
  Driver3D::CStateBlock textured;  // modulates the texture by the (white) diffuse colour
  textured.setTexture(0, texture);
  textured.setCullMode(Driver3D::CullNone);
  driver->setupStateBlock(textured);
  driver->beginScene();
  // The left half, u running over the whole texture, v fixed on its last row.
  const float lastRow = 63.5f / 64;
  // lastRow is the centre of row 63, so green is 4 * 63 throughout. The 64 texels fall on 32
  // columns, so column 31 shows texel 62, with red near 248. The tolerance of 8 allows two texels
  // either way.
  util().drawTexturedRect(-1, -1, 1, 2, 0, 1, lastRow, lastRow);
  driver->endScene();
  // Default states replace the block, so the gradient isn't left in use for later draws.
  driver->setupStateBlock(Driver3D::CStateBlock());
  const std::vector<uint32_t> shown = readBackBuffer();
  EXPECT_EQ(4 * 63, green(shown[10 * FixtureWidth + 0]));
  EXPECT_NEAR(0, red(shown[10 * FixtureWidth + 0]), 8);
  EXPECT_NEAR(4 * 62, red(shown[10 * FixtureWidth + 31]), 8);
  // The screen wasn't cleared between the draws, so the first rectangle must still be there.
  EXPECT_EQ(0xC04020u, rgb(shown[5 * FixtureWidth + 50]));  // the right half is untouched
}

TEST_F(Util3DTest, FilterAveragesFiveTapsAlongEachAxis) {
  Util::CSmartPtr<Driver3D::CTexture2DBitmap> source = makeGradient();
  Util::CSmartPtr<Driver3D::CTexture> target = makeTarget();
  ASSERT_NE(nullptr, target);
  const int line[5] = {-2, -1, 0, 1, 2};
  const int none[5] = {0, 0, 0, 0, 0};
  // Each pass spreads the taps along one axis and leaves the other at zero offset, so one channel
  // is averaged while the other must come through unchanged.
  for (bool alongX : {true, false}) {
    // Each target pixel starts on a texel corner, as the filter's passes do on targets of their
    // own size.
    util().filterTexture(source, target, SourceSize, nullptr, alongX ? line : none,
                         alongX ? none : line, 1, 0);
    const std::vector<uint32_t> pixels = readTarget(target);
    ASSERT_FALSE(pixels.empty());
    for (int y = 0; y < FixtureHeight; y += 3)
      for (int x = 0; x < SourceSize; x += 3) {
        // The kernel by hand: the mean of the five clamped neighbours.
        double redSum = 0, greenSum = 0;
        // On an even gradient the mean equals the centre texel, so inner pixels check position and
        // the edges check clamping. At x = 0 the taps read columns 0, 0, 0, 1, 2, giving 12 / 5 =
        // 2.4 instead of 0.
        for (int k = -2; k <= 2; ++k) {
          redSum += 4 * clamped(alongX ? x + k : x);
          greenSum += 4 * clamped(alongX ? y : y + k);
        }
        const uint32_t pixel = pixels[y * FixtureWidth + x];
        EXPECT_NEAR(redSum / 5, red(pixel), 1.01) << x << "," << y;
        EXPECT_NEAR(greenSum / 5, green(pixel), 1.01) << x << "," << y;
      }
  }
  // The filter sets clamping and point sampling on the source texture itself, and both remain
  // after the call. Callers that need other settings have to put them back.
  EXPECT_EQ(Driver3D::CTexture::AddressClamp, source->getWrapU());
  EXPECT_EQ(Driver3D::CTexture::FilterPoint, source->getMinFilter());
}

TEST_F(Util3DTest, FilterScalesAndBiasesEachTapBeforeAveraging) {
  Util::CSmartPtr<Driver3D::CTexture2DBitmap> source = makeGradient();
  Util::CSmartPtr<Driver3D::CTexture> target = makeTarget();
  ASSERT_NE(nullptr, target);
  const int line[5] = {-2, -1, 0, 1, 2};
  const int none[5] = {0, 0, 0, 0, 0};
  // After a device reset, which takes the filter's device shaders with it.
  util().filterTexture(source, target, SourceSize, nullptr, line, none, 2.0f, -0.25f);
  device()->simulateDeviceLoss();
  // This check has to come before the reset: it notices the loss and lets the driver drop its
  // device objects.
  driver->checkDeviceState();
  driver->resetDevice();
  ASSERT_EQ(Driver3D::IDriver::DeviceUsable, driver->checkDeviceState());
  util().filterTexture(source, target, SourceSize, nullptr, line, none, 2.0f, -0.25f);
  const std::vector<uint32_t> pixels = readTarget(target);
  ASSERT_FALSE(pixels.empty());
  // The range leaves out two columns at either side, so no tap leaves the image and the formula
  // needs no clamped index.
  for (int x = 2; x < FixtureWidth - 2; x += 5) {
    double expected = 0;
    // Each tap is limited to 0..1 before the mean is taken. At x = 7 only texels 8 and 9 end above
    // zero, which gives about 1.7; averaging first would give a negative value and thus 0, outside
    // the tolerance.
    for (int k = -2; k <= 2; ++k)
      expected += std::min(std::max(2.0 * (4 * (x + k)) / 255.0 - 0.25, 0.0), 1.0);
    const uint32_t pixel = pixels[10 * FixtureWidth + x];
    EXPECT_NEAR(expected / 5 * 255, red(pixel), 1.51) << x;
    EXPECT_EQ(0u, pixel >> 24) << x;  // alpha from the third component of constant 1
  }
}

// The filter must draw within a scene that is already open and leave it open, but begin and end
// one of its own when there is none. Both cases are run.
TEST_F(Util3DTest, FilterInsideAFrameDoesNotNestScenes) {
  Util::CSmartPtr<Driver3D::CTexture2DBitmap> source = makeGradient();
  Util::CSmartPtr<Driver3D::CTexture> target = makeTarget();
  const int line[5] = {-2, -1, 0, 1, 2};
  const int none[5] = {0, 0, 0, 0, 0};
  driver->beginScene();
  util().filterTexture(source, target, SourceSize, nullptr, line, none, 1, 0);
  EXPECT_TRUE(dx9().isInScene());
  driver->endScene();
  // The device itself is asked: endScene fails with InvalidCall when no scene is open, which would
  // expose one that the driver's own flag had missed.
  EXPECT_EQ(gfx::Result::InvalidCall, device()->endScene());  // no scene left open

  util().filterTexture(source, target, SourceSize, nullptr, none, line, 1, 0);
  EXPECT_FALSE(dx9().isInScene());
  EXPECT_EQ(gfx::Result::InvalidCall, device()->endScene());
  driver->setRenderTarget(nullptr, nullptr, 0);
}

TEST_F(Util3DTest, Ortho2DScopeRestoresTransformsViewportAndDepthRange) {
  // Every state is given a value that differs from what the scope sets, so a state that wasn't
  // restored can't pass by chance.
  Util::CMatrix4 projection;
  projection.m[5] = 3.0f;
  driver->setProjectionMatrix(projection);
  Util::CMatrix34 view;
  view.t = CVector(1, 2, 3);
  driver->setViewMatrix(view);
  Driver3D::CViewport viewport;
  viewport.x = 0.25f;
  viewport.width = 0.5f;
  driver->setViewport(viewport);
  driver->setDepthRange(0.2f, 0.7f);
  Util::CMatrix4 expectedOrtho;
  {
    // The constructor saves the states and sets up the 2D ones, and the destructor puts them back.
    // The surrounding braces decide when that happens, so the reads of the 2D state must stay
    // inside them.
    Driver3D::COrtho2DScope scope(driver.get(), 640, 480, true);
    driver->getProjectionMatrix(expectedOrtho);
    EXPECT_NE(3.0f, expectedOrtho.m[5]);
    float minZ = -1, maxZ = -1;
    driver->getDepthRange(minZ, maxZ);
    EXPECT_EQ(0.0f, minZ);
    EXPECT_EQ(1.0f, maxZ);
    Util::CMatrix34 scopeView;
    driver->getViewMatrix(scopeView);
    EXPECT_FLOAT_EQ(0.0f, scopeView.t.x);
  }
  // A direct call has no scope to undo it. It supplies the matrix that the scope should have set,
  // and overwrites the projection.
  driver->setOrtho2D(640, 480, true);
  Util::CMatrix4 ortho;
  driver->getProjectionMatrix(ortho);
  for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(ortho.m[i], expectedOrtho.m[i]) << i;

  // The state from before a scope comes back at its end.
  driver->setProjectionMatrix(projection);
  { Driver3D::COrtho2DScope inner(driver.get(), 640, 480, true); }
  Util::CMatrix4 restored;
  driver->getProjectionMatrix(restored);
  EXPECT_FLOAT_EQ(3.0f, restored.m[5]);
  Util::CMatrix34 restoredView;
  driver->getViewMatrix(restoredView);
  EXPECT_FLOAT_EQ(2.0f, restoredView.t.y);
  EXPECT_FLOAT_EQ(0.25f, driver->getViewport().x);
  float minZ = 0, maxZ = 0;
  driver->getDepthRange(minZ, maxZ);
  EXPECT_FLOAT_EQ(0.2f, minZ);
  EXPECT_FLOAT_EQ(0.7f, maxZ);
}

}  // namespace
}  // namespace Driver3DTest
