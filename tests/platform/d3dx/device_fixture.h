/*
 * Gives each test a new Direct3D object and a device whose back buffer size comes from the
 * template arguments. A test draws through device_ and then calls backBuffer, which copies the
 * render target into a system memory surface and from there into a vector.
 */
#pragma once
// A headless graphics device with a small back buffer, for the D3DX and shader device tests.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/gfx/device.h"
#include "platform/gfx/direct3d.h"
#include "tests/platform/gfx/device_checks.h"

namespace d3dxtest {

template <uint32_t Width, uint32_t Height>
class SizedDeviceFixture : public ::testing::Test {
 protected:
  static constexpr uint32_t kWidth = Width, kHeight = Height;

  void SetUp() override {
    d3d_ = gfx::createDirect3D();
    ASSERT_NE(nullptr, d3d_);
    gfx::PresentParameters parameters;
    parameters.backBufferWidth = kWidth;
    parameters.backBufferHeight = kHeight;
    ASSERT_EQ(gfx::Result::Ok, d3d_->createDevice(0, gfx::DeviceType::Hal, nullptr,
                                                  gfx::CreateFlags::HardwareVertexProcessing,
                                                  &parameters, &device_));
  }

  // The device is dealt with first, while the Direct3D object that created it is still held.
  void TearDown() override {
    gfxtest::expectDeviceGone(device_);
    gfx::safeRelease(d3d_);
  }

  // The back buffer as 0xAARRGGBB values, row 0 at the top.
  std::vector<uint32_t> backBuffer() {
    gfx::Ref<gfx::Surface> back, copy;
    // The pixels start at zero and stay so if the copy cannot be locked. Failures are recorded
    // with EXPECT because ASSERT cannot be used in a function that returns a value.
    std::vector<uint32_t> pixels(kWidth * kHeight);
    EXPECT_EQ(gfx::Result::Ok, device_->getBackBuffer(0, 0, gfx::BackBufferType::Mono, back.out()));
    EXPECT_EQ(gfx::Result::Ok,
              device_->createOffscreenPlainSurface(kWidth, kHeight, gfx::Format::A8R8G8B8,
                                                   gfx::Pool::SystemMem, copy.out()));
    EXPECT_EQ(gfx::Result::Ok, device_->getRenderTargetData(back, copy));
    gfx::LockedRect locked{};
    if (copy && gfx::succeeded(copy->lockRect(&locked, nullptr, gfx::Lock::ReadOnly))) {
      // Rows are copied one at a time because the pitch of the locked surface may be larger than
      // kWidth * 4.
      for (uint32_t y = 0; y < kHeight; ++y)
        std::memcpy(&pixels[y * kWidth], static_cast<uint8_t*>(locked.bits) + y * locked.pitch,
                    kWidth * 4);
      copy->unlockRect();
    }
    return pixels;
  }

  gfxtest::DebugMessageWatch debugMessages_;
  gfx::Direct3D* d3d_ = nullptr;
  gfx::Device* device_ = nullptr;
};

using DeviceFixture = SizedDeviceFixture<64, 32>;

}  // namespace d3dxtest
