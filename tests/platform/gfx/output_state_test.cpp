// The output stage's states (viewport, scissor, write masks) that clears and copies borrow:
// a draw after them still honours the device's own, and OpenGL is never told a value it holds.
#include "gfx_fixture.h"
#include "gl_call_tally.h"

namespace gfxtest {
namespace {

constexpr uint32_t kBlack = 0xFF000000, kWhite = 0xFFFFFFFF, kRed = 0xFFFF0000;

class OutputStateTest : public WithAndWithoutStateCache<GfxDeviceTest> {
 protected:
  void setScissor(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    const Rect rect{left, top, right, bottom};
    ASSERT_EQ(device_->setScissorRect(&rect), Result::Ok);
    rs(RenderState::ScissorTestEnable, 1u);
  }
  Ref<Surface> backBuffer() {
    Ref<Surface> back;
    EXPECT_EQ(device_->getBackBuffer(0, 0, BackBufferType::Mono, back.out()), Result::Ok);
    return back;
  }
};

TEST_P(OutputStateTest, DrawAfterAClearKeepsTheDevicesColourMask) {
  rs(RenderState::ColorWriteEnable, ColorWrite::Red | ColorWrite::Alpha);
  // A clear writes every channel whatever the mask.
  clear(kWhite);
  drawFull(kBlack);
  EXPECT_COLOR(pixel(5, 5), 0xFF00FFFFu);
}

TEST_P(OutputStateTest, DrawAfterAClearKeepsTheDevicesDepthAndStencilMasks) {
  rs(RenderState::ZWriteEnable, 0u);
  rs(RenderState::ZFunc, Compare::Less);
  clear(kBlack, 1.0f);
  drawFull(kRed, 0.5f);
  // Had the draw written its depth, the farther one would fail the test.
  drawFull(kWhite, 0.7f);
  EXPECT_COLOR(pixel(5, 5), kWhite);
}

TEST_P(OutputStateTest, DrawAfterAClearOfASmallerRectangleKeepsTheDevicesScissor) {
  clear(kBlack);
  setScissor(4, 4, 12, 12);
  const Rect part{0, 0, 6, 6};
  ASSERT_EQ(device_->clear(1, &part, ClearFlags::Target, kWhite, 1.0f, 0), Result::Ok);
  drawFull(kRed);
  EXPECT_COLOR(pixel(2, 2), kBlack);   // outside both
  EXPECT_COLOR(pixel(10, 10), kRed);   // inside the device's scissor only
  EXPECT_COLOR(pixel(13, 13), kBlack);  // outside the device's scissor
}

TEST_P(OutputStateTest, DrawAfterACopyKeepsTheScissorTest) {
  Surface* target = nullptr;
  ASSERT_EQ(device_->createRenderTarget(kWidth, kHeight, Format::A8R8G8B8, 0, 0, false, &target),
            Result::Ok);
  hold(target);
  clear(kBlack);
  setScissor(0, 0, 8, 8);
  // The copy fills the whole target: scissor-free.
  Ref<Surface> back = backBuffer();
  ASSERT_EQ(device_->stretchRect(back, nullptr, target, nullptr, TextureFilter::None), Result::Ok);
  drawFull(kRed);
  EXPECT_COLOR(pixel(3, 3), kRed);
  EXPECT_COLOR(pixel(12, 12), kBlack);
}

TEST_P(OutputStateTest, NewFirstTargetTakesItsWholeAreaAfterAClear) {
  Surface* target = nullptr;
  ASSERT_EQ(device_->createRenderTarget(8, 8, Format::A8R8G8B8, 0, 0, false, &target),
            Result::Ok);
  hold(target);
  Ref<Surface> back = backBuffer();
  ASSERT_EQ(device_->setRenderTarget(0, target), Result::Ok);
  rs(RenderState::ScissorTestEnable, 1u);
  clear(kWhite);
  ASSERT_EQ(device_->setRenderTarget(0, back), Result::Ok);
  clear(kBlack);
  drawFull(kRed);
  EXPECT_COLOR(pixel(15, 15), kRed);
}

INSTANTIATE_TEST_SUITE_P(StateCache, OutputStateTest, ::testing::Bool(), stateCacheName);

// With the cache on, a frame of clears, copies, target changes and draws tells OpenGL no
// value it already holds.
TEST_F(GfxDeviceTest, FrameOfClearsCopiesAndDrawsRestatesNoOutputState) {
  device_->setStateCacheEnabled(true);
  Surface* target = nullptr;
  ASSERT_EQ(device_->createRenderTarget(kWidth, kHeight, Format::A8R8G8B8, 0, 0, false, &target),
            Result::Ok);
  hold(target);
  Ref<Surface> back;
  ASSERT_EQ(device_->getBackBuffer(0, 0, BackBufferType::Mono, back.out()), Result::Ok);
  rs(RenderState::ScissorTestEnable, 1u);
  auto frame = [&] {
    ASSERT_EQ(device_->setRenderTarget(0, back), Result::Ok);
    clear(kBlack);
    drawFull(kRed);
    ASSERT_EQ(device_->setRenderTarget(0, target), Result::Ok);
    clear(kWhite);
    drawRect(0, 0, 8, 8, kBlack);
    ASSERT_EQ(device_->setRenderTarget(0, back), Result::Ok);
    ASSERT_EQ(device_->stretchRect(target, nullptr, back, nullptr, TextureFilter::None),
              Result::Ok);
    clear(kBlack);
    drawRect(4, 4, 12, 12, kRed);
    ASSERT_EQ(device_->present(), Result::Ok);
  };
  gltally::CTally tally;
  frame();
  tally.resetCounts();
  frame();
  EXPECT_GT(tally.calls, 0u);
  EXPECT_EQ(tally.restating, 0u) << tally.restatingText();
}

}  // namespace
}  // namespace gfxtest
