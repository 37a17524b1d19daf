// Present puts the frame into the window: whole, from an area of the frame into an area of the
// window (stretched where the sizes differ), top row at the top, the rest of the window as it
// was; and the draws after it find the states the device holds.
#include <epoxy/gl.h>

#include <cstdint>
#include <vector>

#include "tests/platform/gfx/gfx_fixture.h"

namespace gfxtest {
namespace {

constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kWhite = 0xFFFFFFFF,
                   kGrey = 0xFF808080;

class PresentTest : public GfxDeviceTest {
 protected:
  // The frame: left half red, right half blue, its top row green, pixel (1, 1) white.
  void drawPattern() {
    clear(kRed);
    drawRect(kWidth / 2, 0, kWidth, kHeight, kBlue);
    drawRect(0, 0, kWidth, 1, kGreen);
    drawRect(1, 1, 2, 2, kWhite);
  }

  // The window as 0xAARRGGBB values, row 0 at the top.
  std::vector<uint32_t> window() {
    GLint read = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    std::vector<uint32_t> rows(kWidth * kHeight);
    glReadPixels(0, 0, kWidth, kHeight, GL_BGRA, GL_UNSIGNED_BYTE, rows.data());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read));
    std::vector<uint32_t> top(rows.size());
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x)
        top[y * kWidth + x] = rows[(kHeight - 1 - y) * kWidth + x];
    return top;
  }
};

TEST_F(PresentTest, TheWholeFrameFillsTheWindowTopRowAtTheTop) {
  drawPattern();
  const std::vector<uint32_t> frameShown = frame();
  ASSERT_EQ(device_->present(), Result::Ok);
  EXPECT_EQ(window(), frameShown);
}

// Each case: the frame's area, the window's area, and what four window pixels then show.
struct CAreaCase {
  const char* name;
  Rect source, dest;
  struct {
    uint32_t x, y, color;
  } expected[4];
};

TEST_F(PresentTest, AnAreaOfTheFrameGoesIntoAnAreaOfTheWindow) {
  const CAreaCase cases[] = {
      {"same size, moved",
       {0, 0, 4, 4},
       {8, 8, 12, 12},
       {{8, 8, kGreen}, {9, 9, kWhite}, {11, 11, kRed}, {7, 7, kGrey}}},
      {"the right half, doubled across the window",
       {8, 4, 16, 12},
       {0, 0, 16, 16},
       {{2, 2, kBlue}, {15, 15, kBlue}, {8, 8, kBlue}, {3, 12, kBlue}}},
      {"the lower left quarter, doubled, its blue neighbours kept out",
       {0, 8, 8, 16},
       {0, 0, 16, 16},
       {{0, 0, kRed}, {15, 0, kRed}, {0, 15, kRed}, {15, 15, kRed}}},
      {"a shrunk area leaves the window around it",
       {0, 2, 16, 16},
       {4, 4, 12, 11},
       {{4, 10, kRed}, {11, 10, kBlue}, {3, 4, kGrey}, {12, 11, kGrey}}},
  };
  for (const CAreaCase& c : cases) {
    SCOPED_TRACE(c.name);
    clear(kGrey);
    ASSERT_EQ(device_->present(), Result::Ok);
    drawPattern();
    ASSERT_EQ(device_->present(&c.source, &c.dest), Result::Ok);
    const std::vector<uint32_t> shown = window();
    for (const auto& e : c.expected)
      EXPECT_EQ(shown[e.y * kWidth + e.x], e.color) << "at (" << e.x << ", " << e.y << ")";
  }
}

// The switches the draw into the window needs off, each held on by the device, are on again
// for the next draw; so are the output states it borrows.
TEST_F(PresentTest, DrawsAfterAPresentFindTheDevicesStates) {
  rs(RenderState::ZEnable, 1u);
  rs(RenderState::ZFunc, static_cast<uint32_t>(Compare::Less));
  rs(RenderState::StencilEnable, 1u);
  rs(RenderState::StencilFunc, static_cast<uint32_t>(Compare::Always));
  rs(RenderState::AlphaBlendEnable, 1u);
  rs(RenderState::CullMode, static_cast<uint32_t>(CullMode::Ccw));
  rs(RenderState::FillMode, static_cast<uint32_t>(FillMode::Wireframe));
  rs(RenderState::ColorWriteEnable, static_cast<uint32_t>(ColorWrite::Red));
  rs(RenderState::ScissorTestEnable, 1u);
  const Rect scissor{2, 3, 9, 7};
  ASSERT_EQ(device_->setScissorRect(&scissor), Result::Ok);
  clear(kGrey);
  drawRect(0, 0, 4, 4, kRed);  // a draw before, so that every state has reached OpenGL
  ASSERT_EQ(device_->present(), Result::Ok);
  drawRect(4, 4, 8, 8, kBlue);  // the draw after: the device restates what it needs

  GLboolean mask[4] = {};
  glGetBooleani_v(GL_COLOR_WRITEMASK, 0, mask);
  GLint polygonMode[2] = {}, box[4] = {};
  glGetIntegerv(GL_POLYGON_MODE, polygonMode);
  glGetIntegerv(GL_SCISSOR_BOX, box);
  EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
  EXPECT_TRUE(glIsEnabled(GL_STENCIL_TEST));
  EXPECT_TRUE(glIsEnabled(GL_BLEND));
  EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
  EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
  EXPECT_EQ(polygonMode[0], GL_LINE);
  EXPECT_TRUE(mask[0] && !mask[1] && !mask[2] && !mask[3]);
  EXPECT_EQ(box[0], 2);
  EXPECT_EQ(box[1], 3);
  EXPECT_EQ(box[2], 7);
  EXPECT_EQ(box[3], 4);
}

}  // namespace
}  // namespace gfxtest
