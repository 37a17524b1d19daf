/*
 * Draws text through a font on a real device and inspects both the picture and the device. The
 * tests read the back buffer for the glyphs, compare the device state before and after a draw, and
 * take the font through a device reset. That reset needs a fixed order: onLostDevice, reset,
 * onResetDevice, and only then the next drawText.
 */
#include <gtest/gtest.h>

#include "device_fixture.h"
#include "platform/d3dx/font.h"

namespace {

using d3dx::Font;
using RS = gfx::RenderState;

class FontTest : public d3dxtest::DeviceFixture {};

TEST_F(FontTest, DrawsTextInItsColourBelowTheCorner) {
  gfx::Ref<Font> font;
  ASSERT_EQ(gfx::Result::Ok, Font::create(device_, 20, false, "ARIAL", font.out()));
  device_->clear(0, nullptr, gfx::ClearFlags::Target, 0xFF000000, 1, 0);
  // The rectangle is empty, but with NoClip only its corner (10, 4) matters. The length -1 means
  // the text runs up to its terminator.
  gfx::Rect rect{10, 4, 0, 0};
  EXPECT_EQ(20, font->drawText("HH", -1, &rect, d3dx::DrawTextFormat::NoClip, 0xFF00FF00));
  const auto pixels = backBuffer();
  int lit = 0;
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      const uint32_t p = pixels[y * kWidth + x];
      // Untouched background is black; alpha is masked out because the clear colour is opaque.
      if ((p & 0x00FFFFFF) == 0) continue;
      ++lit;
      // Glyph edges may be darker green through partial coverage, yet red and blue must stay 0.
      EXPECT_EQ(0u, p & 0x00FF00FF) << "only green is drawn, at " << x << "," << y;
      EXPECT_GE(x, 10u);
      EXPECT_GE(y, 4u);
      EXPECT_LT(y, 4u + 20u);
    }
  EXPECT_GT(lit, 40);
  // Both vertical strokes of the first H are solid green on the middle row.
  int solid = 0;
  for (uint32_t x = 10; x < 24; ++x) solid += pixels[14 * kWidth + x] == 0xFF00FF00;
  EXPECT_GE(solid, 2);
  // Only measuring draws nothing and fits the rectangle.
  gfx::Rect measure{0, 0, 0, 0};
  // Two lines of 20 give 40, both as the return value and as the bottom of the rectangle, which
  // CalcRect writes back.
  EXPECT_EQ(40, font->drawText("a\nb", -1, &measure, d3dx::DrawTextFormat::CalcRect, 0xFFFFFFFF));
  EXPECT_EQ(40, measure.bottom);
  EXPECT_GT(measure.right, 0);
}

TEST_F(FontTest, LeavesTheDeviceStateAsItFoundIt) {
  gfx::Ref<Font> font;
  ASSERT_EQ(gfx::Result::Ok, Font::create(device_, 20, true, "ARIAL", font.out()));
  // Settings at odds with drawing blended text, such as blending off and stencil on, so a font
  // that sets its own and forgets to restore one is caught below.
  const std::pair<RS, uint32_t> states[] = {{RS::AlphaBlendEnable, 0}, {RS::SrcBlend, 2},
                                            {RS::DestBlend, 1},        {RS::ZEnable, 1},
                                            {RS::ZWriteEnable, 1},     {RS::CullMode, 3},
                                            {RS::AlphaTestEnable, 1},  {RS::FogEnable, 1},
                                            {RS::StencilEnable, 1},    {RS::ColorWriteEnable, 0x7},
                                            {RS::ClipPlaneEnable, 0x3}};
  for (const auto& state : states) device_->setRenderState(state.first, state.second);
  device_->setSamplerState(0, gfx::SamplerState::MinFilter, 2);
  device_->setSamplerState(0, gfx::SamplerState::AddressU, 1);
  gfx::Ref<gfx::Texture> texture;
  ASSERT_EQ(gfx::Result::Ok, device_->createTexture(4, 4, 1, 0, gfx::Format::A8R8G8B8,
                                                    gfx::Pool::Managed, texture.out()));
  device_->setTexture(0, texture);
  device_->setFVF(gfx::Fvf::Xyz | gfx::Fvf::Diffuse);
  const float constant[4] = {1, 2, 3, 4};
  // Four different values, so the check of the third component also notices shifted constants.
  device_->setPixelShaderConstantF(0, constant, 1);

  gfx::Rect rect{0, 0, 0, 0};
  // The draw itself must succeed under these states; the checks after it would prove nothing if no
  // text had been drawn.
  EXPECT_EQ(20, font->drawText("state", -1, &rect, d3dx::DrawTextFormat::NoClip, 0xFFFFFFFF));

  for (const auto& state : states) {
    uint32_t value = 0;
    device_->getRenderState(state.first, &value);
    EXPECT_EQ(state.second, value) << static_cast<int>(state.first);
  }
  uint32_t value = 0;
  device_->getSamplerState(0, gfx::SamplerState::MinFilter, &value);
  EXPECT_EQ(2u, value);
  device_->getSamplerState(0, gfx::SamplerState::AddressU, &value);
  EXPECT_EQ(1u, value);
  gfx::Ref<gfx::BaseTexture> bound;
  device_->getTexture(0, bound.out());
  EXPECT_EQ(texture, bound);
  bound.reset();
  gfx::Ref<gfx::VertexShader> vs;
  device_->getVertexShader(vs.out());
  // No vertex shader was set before the draw, so none may remain bound after it.
  EXPECT_EQ(nullptr, vs);
  vs.reset();
  uint32_t fvf = 0;
  device_->getFVF(&fvf);
  EXPECT_EQ(gfx::Fvf::Xyz | gfx::Fvf::Diffuse, fvf);
  float back[4] = {};
  device_->getPixelShaderConstantF(0, back, 1);
  EXPECT_EQ(3.0f, back[2]);
  // Unbinds the texture so that the device does not keep it after the test's own reference is
  // gone.
  device_->setTexture(0, nullptr);
}

TEST_F(FontTest, ResetWaitsForTheFontToLetGo) {
  gfx::Ref<Font> font;
  ASSERT_EQ(gfx::Result::Ok, Font::create(device_, 16, false, "ARIAL", font.out()));
  gfx::PresentParameters parameters;
  parameters.backBufferWidth = kWidth;
  parameters.backBufferHeight = kHeight;
  // The font still holds objects that block a reset, so the device must refuse. A reset that
  // succeeded here would leave the font with stale objects.
  EXPECT_EQ(gfx::Result::InvalidCall, device_->reset(parameters));
  font->onLostDevice();
  EXPECT_EQ(gfx::Result::Ok, device_->reset(parameters));
  font->onResetDevice();
  device_->clear(0, nullptr, gfx::ClearFlags::Target, 0xFF000000, 1, 0);
  gfx::Rect rect{2, 2, 0, 0};
  // The text has to appear again after the reset, which shows that the font restored what it gave
  // up in onLostDevice.
  EXPECT_EQ(16, font->drawText("W", -1, &rect, d3dx::DrawTextFormat::NoClip, 0xFFFFFFFF));
  int lit = 0;
  for (uint32_t p : backBuffer()) lit += (p & 0xFFFFFF) != 0;
  EXPECT_GT(lit, 10);
}

TEST_F(FontTest, UnknownFacesFallBackAndBadHeightsFail) {
  gfx::Ref<Font> font;
  // An unknown name is no error: creation succeeds with the fallback face.
  EXPECT_EQ(gfx::Result::Ok, Font::create(device_, 12, false, "NoSuchFace", font.out()));
  ASSERT_NE(nullptr, font);
  EXPECT_NE(std::string::npos, font->face().fileName().find("LiberationSans"));
  // Emptied first, so that the null check below shows the failed call stored nothing.
  font.reset();
  EXPECT_EQ(gfx::Result::InvalidCall, Font::create(device_, 0, false, "ARIAL", font.out()));
  EXPECT_EQ(nullptr, font);
}

}  // namespace
