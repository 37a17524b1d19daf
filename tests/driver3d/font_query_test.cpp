// Screen text and occlusion queries.
#include <gtest/gtest.h>

#include <memory>

#include "driver3d/dx9/font_query_dx9.h"
#include "driver3d/font_query.h"
#include "shader_fixture.h"

namespace Driver3DTest {
namespace {

using Driver3D::IOcclusionQuery;

using FontQueryTest = ShaderFixture;

// Pixels of the back buffer that are not the clear colour, as a bounding box.
struct Ink {
  // The box starts inside out, minima huge and maxima at -1, so the first differing pixel sets all
  // four sides. With a count of 0 the sides mean nothing.
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1, count = 0;
};

// Expects a full frame of FixtureWidth × FixtureHeight words, row by row from the top.
Ink findInk(const std::vector<uint32_t>& pixels, uint32_t background) {
  Ink ink;
  for (int y = 0; y < FixtureHeight; ++y)
    for (int x = 0; x < FixtureWidth; ++x) {
      // The comparison is exact, so the faint edge pixels of smoothed text count as ink too.
      if (pixels[y * FixtureWidth + x] == background) continue;
      ++ink.count;
      ink.left = std::min(ink.left, x);
      ink.top = std::min(ink.top, y);
      ink.right = std::max(ink.right, x);
      ink.bottom = std::max(ink.bottom, y);
    }
  return ink;
}

TEST_F(FontQueryTest, TextIsDrawnFromItsRelativeCorner) {
  std::unique_ptr<Driver3D::IFont> font(driver->createFont("ARIAL", 12, 0));
  ASSERT_NE(nullptr, font);
  driver->clear(Driver3D::IDriver::ClearColour, Util::CRGBA(0, 0, 0, 255), 1.0f, 0);
  device()->beginScene();
  const int height = font->drawText(0.5f, 0.25f, "Hi", 0xFFFFFFFF);
  device()->endScene();
  EXPECT_GT(height, 0);
  const Ink ink = findInk(readBackBuffer(), 0xFF000000);
  ASSERT_GT(ink.count, 0);
  EXPECT_GE(ink.left, 32);  // 0.5 × 64
  EXPECT_GE(ink.top, 12);   // 0.25 × 48
  // A glyph may begin slightly inside its cell, so the left edge may fall anywhere from 32 to 35,
  // and the top edge within one text height of 12.
  EXPECT_LT(ink.left, 36);
  EXPECT_LT(ink.top, 12 + height);
}

TEST_F(FontQueryTest, FontsSurviveAResetAndTheDriversRelease) {
  std::unique_ptr<Driver3D::IFont> font(driver->createFont("ARIAL", 12, 1));
  ASSERT_NE(nullptr, font);
  device()->simulateDeviceLoss();
  // The check lets the driver notice the loss before it is asked to reset; the check after the
  // reset must then find the device usable.
  driver->checkDeviceState();
  driver->resetDevice();
  EXPECT_EQ(Driver3D::IDriver::DeviceUsable, driver->checkDeviceState());
  device()->beginScene();
  EXPECT_GT(font->drawText(0, 0, "A", 0xFFFFFFFF), 0);
  device()->endScene();
  driver->release();
  // The font object outlives the driver's device. Drawing then has to return a height of 0 rather
  // than reach for the device, and deleting the font afterwards must work as well.
  EXPECT_EQ(0, font->drawText(0, 0, "A", 0xFFFFFFFF));
  font.reset();
}

TEST_F(FontQueryTest, QueryCountsThePixelsThatPassTheDepthTest) {
  IOcclusionQuery* query = driver->createOcclusionQuery();
  ASSERT_NE(nullptr, query);
  EXPECT_EQ(IOcclusionQuery::Pending, query->getStatus(false));
  EXPECT_EQ(0u, query->getVisiblePixelCount());
  gfx::VertexShader* shader = passThroughVertexShader();
  query->begin();
  EXPECT_NE(nullptr, dx9().getCurrentQuery());
  // In clip space x runs from -1 to 1, so stopping at 0 covers half of the 64 columns.
  drawClipRect(shader, nullptr, -1, -1, 0, 1);  // the left half: 32 × 48 pixels
  query->end();
  EXPECT_EQ(nullptr, dx9().getCurrentQuery());
  // The device answers a query some time after it has ended, hence the wait before the count is
  // read.
  int status = waitForAnswer(*query);
  EXPECT_EQ(IOcclusionQuery::Visible, status);
  EXPECT_EQ(32u * 48u, query->getVisiblePixelCount());

  // Behind what is there already: nothing passes.
  device()->setRenderState(gfx::RenderState::ZFunc, static_cast<uint32_t>(gfx::Compare::Never));
  // The same query is used again, so 0 below also shows that the earlier 1536 pixels were not
  // carried over. The rectangle covers the whole screen, yet the depth test rejects all of it.
  query->begin();
  drawClipRect(shader, nullptr, -1, -1, 1, 1);
  query->end();
  status = waitForAnswer(*query);
  EXPECT_EQ(IOcclusionQuery::Hidden, status);
  EXPECT_EQ(0u, query->getVisiblePixelCount());
  driver->releaseOcclusionQuery(query);
  driver->releaseOcclusionQuery(nullptr);
}

TEST_F(FontQueryTest, AQueryLostInAResetHasNoAnswerRatherThanNoPixels) {
  IOcclusionQuery* query = driver->createOcclusionQuery();
  ASSERT_NE(nullptr, query);
  query->begin();
  device()->simulateDeviceLoss();
  EXPECT_EQ(Driver3D::IDriver::DeviceLost, driver->checkDeviceState());
  driver->resetDevice();
  EXPECT_EQ(Driver3D::IDriver::DeviceUsable, driver->checkDeviceState());
  // The query has begun but not ended, so it stays pending even though the reset took away what it
  // was counting.
  EXPECT_EQ(IOcclusionQuery::Pending, query->getStatus(true));
  query->end();
  // NoAnswer keeps a caller from taking the lost count for a hidden object; the pixel count alone,
  // 0 in both cases, could not tell them apart.
  EXPECT_EQ(IOcclusionQuery::NoAnswer, query->getStatus(true));
  EXPECT_EQ(0u, query->getVisiblePixelCount());

  // Begun again, it counts on its new device query.
  query->begin();
  drawClipRect(passThroughVertexShader(), nullptr, -1, -1, 1, 1);
  query->end();
  int status = waitForAnswer(*query);
  EXPECT_EQ(IOcclusionQuery::Visible, status);
  driver->releaseOcclusionQuery(query);
}

TEST_F(FontQueryTest, QueriesOutliveTheDriversRelease) {
  IOcclusionQuery* query = driver->createOcclusionQuery();
  ASSERT_NE(nullptr, query);
  query->begin();
  driver->release();
  // Ending after the release must be accepted although there is no device left to ask.
  query->end();
  EXPECT_EQ(IOcclusionQuery::NoAnswer, query->getStatus(true));
  // Deleted directly, since the driver has already let go of it.
  delete query;
}

}  // namespace
}  // namespace Driver3DTest
