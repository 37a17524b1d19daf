#pragma once
// Drawing a device texture over the whole back buffer, and reading render targets back.
#include <cstring>
#include <vector>

#include "driver3d/dx9/renderable_texture_dx9.h"
#include "driver_fixture.h"
#include "platform/gfx/resource.h"

namespace Driver3DTest {

class TextureFixture : public DriverFixture {
 protected:
  struct CScreenVertex {
    float x, y, z, rhw;
    uint32_t colour;
    float u, v;
  };

  // Draws the texture over the whole back buffer with point sampling and no mip-mapping.
  void drawFullScreen(gfx::BaseTexture* texture) {
    gfx::Device* d = device();
    const float w = float(driver->getBackBufferWidth()), h = float(driver->getBackBufferHeight());
    const uint32_t white = 0xFFFFFFFF;
    const CScreenVertex quad[4] = {{-0.5f, -0.5f, 0.5f, 1, white, 0, 0},
                                   {w - 0.5f, -0.5f, 0.5f, 1, white, 1, 0},
                                   {-0.5f, h - 0.5f, 0.5f, 1, white, 0, 1},
                                   {w - 0.5f, h - 0.5f, 0.5f, 1, white, 1, 1}};
    d->setSamplerState(0, gfx::SamplerState::MinFilter, uint32_t(gfx::TextureFilter::Point));
    d->setSamplerState(0, gfx::SamplerState::MagFilter, uint32_t(gfx::TextureFilter::Point));
    d->setSamplerState(0, gfx::SamplerState::MipFilter, uint32_t(gfx::TextureFilter::None));
    d->setTexture(0, texture);
    d->setFVF(gfx::Fvf::XyzRhw | gfx::Fvf::Diffuse | gfx::Fvf::tex(1));
    ASSERT_EQ(d->drawPrimitiveUP(gfx::PrimitiveType::TriangleStrip, 2, quad, sizeof(quad[0])),
              gfx::Result::Ok);
    d->setTexture(0, nullptr);
  }

  // A render target's pixels row by row from the top, as 0xAARRGGBB words; empty on failure.
  std::vector<uint32_t> readTarget(Driver3D::CTexture* target) {
    std::vector<uint32_t> pixels;
    Util::CSmartPtr<Driver3D::CTexture> copy =
        driver->createRenderableTexture2D(1, target->getWidth(), target->getHeight(), "", true);
    if (!copy || !driver->getRenderTargetData(copy, target)) return pixels;
    gfx::Surface* surface =
        static_cast<Driver3D::CTexture2DRenderableDX9*>(copy.get())->getSurface();
    gfx::LockedRect locked{};
    if (gfx::succeeded(surface->lockRect(&locked, nullptr, gfx::Lock::ReadOnly))) {
      for (uint32_t y = 0; y < target->getHeight(); ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(
            static_cast<const uint8_t*>(locked.bits) + y * uint32_t(locked.pitch));
        pixels.insert(pixels.end(), row, row + target->getWidth());
      }
      surface->unlockRect();
    }
    surface->release();
    return pixels;
  }

  // Fills a whole render target with one colour through the driver's clear.
  void fillTarget(Driver3D::CTexture* target, uint32_t argb, int face = 0) {
    driver->setRenderTarget(target, nullptr, face);
    driver->clear(
        Driver3D::IDriver::ClearColour,
        Util::CRGBA(uint8_t(argb >> 16), uint8_t(argb >> 8), uint8_t(argb), uint8_t(argb >> 24)),
        1.0f, 0);
    driver->setRenderTarget(nullptr, nullptr, 0);
  }
};

inline uint32_t argbOf(const Util::CRGBA& colour) {
  return uint32_t(colour.a) << 24 | uint32_t(colour.r) << 16 | uint32_t(colour.g) << 8 | colour.b;
}

}  // namespace Driver3DTest
