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

void expectVector(const CVector& expected, const CVector& actual) {
  EXPECT_FLOAT_EQ(expected.x, actual.x);
  EXPECT_FLOAT_EQ(expected.y, actual.y);
  EXPECT_FLOAT_EQ(expected.z, actual.z);
}

TEST(Util3DVertices, RectanglesLieAtTheirDepthInStripOrder) {
  const std::vector<CVector> rect = CUtil3D::rectVertices(0, 0, 1, 1);
  ASSERT_EQ(4u, rect.size());
  expectVector(CVector(1, 0, 0.1f), rect[0]);
  expectVector(CVector(1, 1, 0.1f), rect[1]);
  expectVector(CVector(0, 0, 0.1f), rect[2]);
  expectVector(CVector(0, 1, 0.1f), rect[3]);

  const auto textured = CUtil3D::texturedRectVertices(2, 3, 4, 5, 0.1f, 0.9f, 0.2f, 0.8f);
  expectVector(CVector(6, 3, 0.1f), textured[0].position);
  EXPECT_FLOAT_EQ(0.9f, textured[0].u);
  EXPECT_FLOAT_EQ(0.2f, textured[0].v);
  EXPECT_FLOAT_EQ(0.1f, textured[3].u);
  EXPECT_FLOAT_EQ(0.8f, textured[3].v);

  CUtil3D::CQuad quad{};
  for (int corner = 0; corner < 4; ++corner) {
    quad.corners[corner][0] = float(corner);
    quad.uv[corner][1] = float(corner) / 4;
  }
  const auto quadVertices = CUtil3D::quadVertices(quad);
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
  for (size_t i = 0; i < box.size(); i += 3) {
    expectVector(box[i], box[i + 2]);
    const CVector edge = box[i + 1] - box[i];
    // Edges 0-3 run along x, 4-7 along y, 8-11 along z, each over the whole box.
    const int axis = int(i / 12);
    EXPECT_FLOAT_EQ(axis == 0 ? 1.0f : 0.0f, edge.x);
    EXPECT_FLOAT_EQ(axis == 1 ? 2.0f : 0.0f, edge.y);
    EXPECT_FLOAT_EQ(axis == 2 ? 3.0f : 0.0f, edge.z);
  }
  const std::vector<CVector> rect = CUtil3D::wireRectVertices(1, 1, 2, 3);
  ASSERT_EQ(12u, rect.size());
  expectVector(CVector(3, 1, 0.1f), rect[1]);
  expectVector(CVector(3, 4, 0.1f), rect[4]);
  expectVector(CVector(1, 4, 0.1f), rect[7]);
}

TEST(Util3DVertices, FilterTapsAreOffsetByWholeTexels) {
  const int xOffsets[5] = {-2, -1, 0, 1, 2};
  const int yOffsets[5] = {0, 0, 0, 0, 0};
  const auto vertices = CUtil3D::filterVertices(256, xOffsets, yOffsets);
  ASSERT_EQ(6u, vertices.size());
  expectVector(CVector(1, 0, 0.5f), vertices[1].position);
  for (int k = 0; k < 5; ++k) {
    EXPECT_FLOAT_EQ(1.0f + float(xOffsets[k]) / 256, vertices[1].uv[k][0]);
    EXPECT_FLOAT_EQ(0.0f, vertices[1].uv[k][1]);
  }
  expectVector(CVector(0, 1, 0.5f), vertices[5].position);
  EXPECT_TRUE(CUtil3D::usesScaleBias(2, 0));
  EXPECT_TRUE(CUtil3D::usesScaleBias(1, 0.5f));
  EXPECT_FALSE(CUtil3D::usesScaleBias(1, 0));
}

class Util3DTest : public ShaderFixture {
 protected:
  Driver3D::CDX9Util3D& util() { return static_cast<Driver3D::CDX9Util3D&>(*driver->getUtil3D()); }

  void clearBlack() {
    driver->clear(Driver3D::IDriver::ClearColour | Driver3D::IDriver::ClearDepth,
                  Util::CRGBA(0, 0, 0, 255), 1.0f, 0);
  }

  // A 64 × 64 source: red grows by 4 per column, green by 4 per row.
  static constexpr int SourceSize = 64;
  gfx::Texture* makeGradient() {
    gfx::Texture* texture = nullptr;
    EXPECT_EQ(gfx::Result::Ok,
              device()->createTexture(SourceSize, SourceSize, 1, 0, gfx::Format::A8R8G8B8,
                                      gfx::Pool::Managed, &texture));
    gfx::LockedRect locked{};
    EXPECT_EQ(gfx::Result::Ok, texture->lockRect(0, &locked, nullptr, 0));
    for (int y = 0; y < SourceSize; ++y) {
      auto* row =
          reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.bits) + y * locked.pitch);
      for (int x = 0; x < SourceSize; ++x) row[x] = gfx::colorArgb(255, 4 * x, 4 * y, 0);
    }
    texture->unlockRect(0);
    return texture;
  }

  static int red(uint32_t pixel) { return int((pixel >> 16) & 0xFF); }
  static int green(uint32_t pixel) { return int((pixel >> 8) & 0xFF); }
};

TEST_F(Util3DTest, TheDriverHoldsAnInitialisedUtility) {
  ASSERT_NE(nullptr, driver->getUtil3D());
  Driver3D::CDX9Util3D unbound;
  EXPECT_THROW(unbound.init(nullptr), std::exception);
}

TEST_F(Util3DTest, WireShapesAndLinesDrawInTheirColourAndLeaveTheStatesAsTheyWere) {
  clearBlack();
  uint32_t fillBefore = 0;
  device()->getRenderState(gfx::RenderState::FillMode, &fillBefore);
  device()->beginScene();
  // No transform is set: positions are clip-space, y up.
  util().drawLine(CVector(-0.5f, 0.0f, 0.5f), CVector(0.5f, 0.0f, 0.5f),
                  Util::CRGBA(0, 255, 0, 255));
  util().drawWireRect(-0.9f, -0.9f, 0.4f, 0.4f, Util::CRGBA(255, 0, 0, 255));
  device()->endScene();
  const std::vector<uint32_t> pixels = readBackBuffer();
  int lineInk = 0, rectInk = 0, rectInside = 0;
  for (int x = 16; x < 48; ++x)
    for (int y = 22; y < 26; ++y) lineInk += pixels[y * FixtureWidth + x] == 0xFF00FF00u;
  for (uint32_t pixel : pixels) rectInk += pixel == 0xFFFF0000u;
  rectInside = pixels[40 * FixtureWidth + 6] == 0xFFFF0000u;
  EXPECT_GE(lineInk, 30);
  EXPECT_GT(rectInk, 20);
  EXPECT_EQ(0, rectInside);  // an outline only
  uint32_t fillAfter = 0;
  device()->getRenderState(gfx::RenderState::FillMode, &fillAfter);
  EXPECT_EQ(fillBefore, fillAfter);
}

TEST_F(Util3DTest, RectanglesCoverTheirAreaWithTheCurrentStates) {
  clearBlack();
  gfx::Device* dev = device();
  dev->setRenderState(gfx::RenderState::TextureFactor, 0xFF2040C0);
  dev->setTextureStageState(0, gfx::TextureStageState::ColorOp,
                            uint32_t(gfx::TextureOp::SelectArg1));
  dev->setTextureStageState(0, gfx::TextureStageState::ColorArg1, gfx::TextureArg::TFactor);
  dev->setRenderState(gfx::RenderState::CullMode, uint32_t(gfx::CullMode::None));
  dev->beginScene();
  // No transform is set: x and y are clip-space, so (0, 0, 1, 1) is the upper right quarter.
  util().drawRect(0, 0, 1, 1);
  dev->endScene();
  const std::vector<uint32_t> pixels = readBackBuffer();
  auto rgb = [](uint32_t pixel) { return pixel & 0xFFFFFFu; };
  EXPECT_EQ(0x2040C0u, rgb(pixels[5 * FixtureWidth + 50]));
  EXPECT_EQ(0x2040C0u, rgb(pixels[23 * FixtureWidth + 32]));
  EXPECT_EQ(0u, rgb(pixels[24 * FixtureWidth + 50]));
  EXPECT_EQ(0u, rgb(pixels[5 * FixtureWidth + 31]));

  gfx::Texture* texture = makeGradient();
  dev->setTexture(0, texture);
  dev->setTextureStageState(0, gfx::TextureStageState::ColorArg1, gfx::TextureArg::Texture);
  dev->setSamplerState(0, gfx::SamplerState::MinFilter, uint32_t(gfx::TextureFilter::Point));
  dev->setSamplerState(0, gfx::SamplerState::MagFilter, uint32_t(gfx::TextureFilter::Point));
  dev->beginScene();
  // The left half, u running over the whole texture, v fixed on its last row.
  const float lastRow = 63.5f / 64;
  util().drawTexturedRect(-1, -1, 1, 2, 0, 1, lastRow, lastRow);
  dev->endScene();
  dev->setTexture(0, nullptr);
  texture->release();
  const std::vector<uint32_t> textured = readBackBuffer();
  EXPECT_EQ(4 * 63, green(textured[10 * FixtureWidth + 0]));
  EXPECT_NEAR(0, red(textured[10 * FixtureWidth + 0]), 8);
  EXPECT_NEAR(4 * 62, red(textured[10 * FixtureWidth + 31]), 8);
  EXPECT_EQ(0x2040C0u, rgb(textured[5 * FixtureWidth + 50]));  // the right half is untouched
}

TEST_F(Util3DTest, FilterAveragesFiveTapsAlongEachAxis) {
  gfx::Texture* source = makeGradient();
  const int line[5] = {-2, -1, 0, 1, 2};
  const int none[5] = {0, 0, 0, 0, 0};
  struct Case {
    const int* xOffsets;
    const int* yOffsets;
  } cases[] = {{line, none}, {none, line}};
  // A 64 × 32 viewport over the source: each pixel starts on a texel corner (column x, row
  // 2y), as the filter's passes do on targets of their own size, without rounding.
  const gfx::Viewport viewport{0, 0, SourceSize, SourceSize / 2, 0.0f, 1.0f};
  auto clamped = [](int i) { return std::min(std::max(i, 0), SourceSize - 1); };
  for (const Case& c : cases) {
    clearBlack();
    device()->setViewport(&viewport);
    device()->beginScene();
    util().filterDeviceTexture(source, SourceSize, c.xOffsets, c.yOffsets, 1, 0);
    device()->endScene();
    const std::vector<uint32_t> pixels = readBackBuffer();
    const bool alongX = c.xOffsets == line;
    for (int y = 0; y < SourceSize / 2; y += 3)
      for (int x = 0; x < SourceSize; x += 3) {
        // The kernel by hand: the mean of the five clamped neighbours.
        double redSum = 0, greenSum = 0;
        for (int k = -2; k <= 2; ++k) {
          redSum += 4 * clamped(alongX ? x + k : x);
          greenSum += 4 * clamped(alongX ? 2 * y : 2 * y + k);
        }
        const uint32_t pixel = pixels[y * FixtureWidth + x];
        EXPECT_NEAR(redSum / 5, red(pixel), 1.01) << x << "," << y;
        EXPECT_NEAR(greenSum / 5, green(pixel), 1.01) << x << "," << y;
      }
  }
  source->release();
}

TEST_F(Util3DTest, FilterScalesAndBiasesEachTapBeforeAveraging) {
  gfx::Texture* source = makeGradient();
  const int line[5] = {-2, -1, 0, 1, 2};
  const int none[5] = {0, 0, 0, 0, 0};
  clearBlack();
  device()->beginScene();
  util().filterDeviceTexture(source, SourceSize, line, none, 2.0f, -0.25f);
  device()->endScene();
  const std::vector<uint32_t> pixels = readBackBuffer();
  for (int x = 2; x < FixtureWidth - 2; x += 5) {
    double expected = 0;
    for (int k = -2; k <= 2; ++k)
      expected += std::min(std::max(2.0 * (4 * (x + k)) / 255.0 - 0.25, 0.0), 1.0);
    const uint32_t pixel = pixels[10 * FixtureWidth + x];
    EXPECT_NEAR(expected / 5 * 255, red(pixel), 1.51) << x;
    EXPECT_EQ(0u, pixel >> 24) << x;  // alpha from the third component of constant 1
  }
  source->release();
}

TEST_F(Util3DTest, FilterRendersATextureIntoATargetWithoutNestingScenes) {
  Util::CSmartPtr<Driver3D::CTexture2DBitmap> source = new Driver3D::CTexture2DBitmap;
  source->setCompressible(false);  // exact texels
  source->setMipMapOn(false);
  Util::CBitmap& bitmap = source->getBitmap();
  bitmap.init(SourceSize, SourceSize, Util::CBitmap::FormatRGBA);
  for (int y = 0; y < SourceSize; ++y)
    for (int x = 0; x < SourceSize; ++x) {
      uint8_t* texel = bitmap.getPixels() + 4 * (y * SourceSize + x);
      texel[0] = 0;
      texel[1] = uint8_t(4 * y);
      texel[2] = uint8_t(4 * x);
      texel[3] = 255;
    }
  Util::CSmartPtr<Driver3D::CTexture> target =
      driver->createRenderableTexture2D(6, SourceSize, SourceSize, "filter target", false);
  ASSERT_NE(nullptr, target);
  const int line[5] = {-2, -1, 0, 1, 2};
  const int none[5] = {0, 0, 0, 0, 0};

  // Inside a frame's scene: the frame's scene stays the only one.
  driver->beginScene();
  util().filterTexture(source, target, SourceSize, nullptr, line, none, 1, 0);
  EXPECT_TRUE(dx9().isInScene());
  driver->endScene();
  EXPECT_EQ(gfx::Result::InvalidCall, device()->endScene());
  EXPECT_EQ(Driver3D::CTexture::AddressClamp, source->getWrapU());
  EXPECT_EQ(Driver3D::CTexture::FilterPoint, source->getMinFilter());

  // The top rows of the target, copied into the back buffer to be read.
  auto* targetTexture = static_cast<gfx::Texture*>(dx9().prepareSamplerTexture(target, true));
  ASSERT_NE(nullptr, targetTexture);
  gfx::Surface* surface = nullptr;
  gfx::Surface* backBuffer = nullptr;
  ASSERT_EQ(gfx::Result::Ok, targetTexture->getSurfaceLevel(0, &surface));
  ASSERT_EQ(gfx::Result::Ok, device()->getBackBuffer(0, 0, gfx::BackBufferType::Mono, &backBuffer));
  const gfx::Rect rows{0, 0, FixtureWidth, FixtureHeight};
  device()->stretchRect(surface, &rows, backBuffer, &rows, gfx::TextureFilter::Point);
  surface->release();
  backBuffer->release();
  const std::vector<uint32_t> pixels = readBackBuffer();
  for (int x = 0; x < SourceSize; x += 7) {
    double expected = 0;
    for (int k = -2; k <= 2; ++k) expected += 4 * std::min(std::max(x + k, 0), SourceSize - 1);
    const uint32_t pixel = pixels[9 * FixtureWidth + x];
    EXPECT_NEAR(expected / 5, red(pixel), 1.01) << x;
    EXPECT_NEAR(36, green(pixel), 1.01) << x;
  }

  // Outside a scene it opens and closes its own.
  util().filterTexture(source, target, SourceSize, nullptr, none, line, 1, 0);
  EXPECT_FALSE(dx9().isInScene());
  EXPECT_EQ(gfx::Result::InvalidCall, device()->endScene());
  driver->setRenderTarget(nullptr, nullptr, 0);
}

TEST_F(Util3DTest, Ortho2DScopeRestoresTransformsViewportAndDepthRange) {
  CRecordingDriver& rec = *recording();
  Util::CMatrix4 projection;
  projection.m[5] = 3.0f;
  rec.setProjectionMatrix(projection);
  Util::CMatrix34 view;
  view.t = CVector(1, 2, 3);
  rec.setViewMatrix(view);
  Driver3D::CViewport viewport;
  viewport.x = 0.25f;
  rec.setViewport(viewport);
  rec.setDepthRange(0.2f, 0.7f);
  {
    Driver3D::COrtho2DScope scope(&rec, 640, 480, true);
    EXPECT_EQ((std::vector<float>{640, 480, 1}), rec.ortho);
    EXPECT_EQ((std::vector<float>{0, 1}), rec.depthRange);
    EXPECT_FLOAT_EQ(0.0f, rec.view.t.x);
  }
  EXPECT_FLOAT_EQ(3.0f, rec.projection.m[5]);
  EXPECT_FLOAT_EQ(2.0f, rec.view.t.y);
  EXPECT_FLOAT_EQ(0.25f, rec.viewport.x);
  EXPECT_EQ((std::vector<float>{0.2f, 0.7f}), rec.depthRange);
}

}  // namespace
}  // namespace Driver3DTest
