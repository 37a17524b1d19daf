#pragma once
// A driver created headless on a small window, released and deleted after each test. OpenGL
// must report no fault while a test runs, and the device must go when the driver lets go of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "driver3d/driver.h"
#include "driver3d/dx9/driver_dx9.h"
#include "platform/gfx/device.h"
#include "tests/platform/gfx/device_checks.h"
#include "util/math/rgba.h"

namespace Driver3DTest {

constexpr int FixtureWidth = 64;
constexpr int FixtureHeight = 48;

inline Driver3D::CDisplayMode smallWindowedMode() {
  Driver3D::CDisplayMode mode;
  mode.x = 100;
  mode.y = 100;
  mode.width = FixtureWidth;
  mode.height = FixtureHeight;
  return mode;
}

class DriverFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    driver.reset(Driver3D::createDriver());
    driver->create(mode(), "driver test", false, 0);
  }

  void TearDown() override {
    if (driver) {
      driver->release();
      if (!deviceMayOutliveRelease) {
        EXPECT_EQ(dx9().getDeviceSurvivors(), "")
            << "the device outlives the driver's release; the test leaked an object";
      }
    }
    driver.reset();
  }

  // For tests that leak a device object on purpose to see what the driver makes of it.
  void allowDeviceToOutliveRelease() { deviceMayOutliveRelease = true; }

  // Fixtures that need another mode override this.
  virtual Driver3D::CDisplayMode mode() const { return smallWindowedMode(); }

  Driver3D::CDriverDX9& dx9() { return static_cast<Driver3D::CDriverDX9&>(*driver); }
  gfx::Device* device() { return dx9().getDevice(); }

  // The back buffer's pixels, row by row from the top, as 0xAARRGGBB words.
  std::vector<uint32_t> readBackBuffer() {
    std::vector<uint32_t> pixels;
    gfx::Surface* backBuffer = nullptr;
    gfx::Surface* copy = nullptr;
    if (gfx::succeeded(device()->getBackBuffer(0, 0, gfx::BackBufferType::Mono, &backBuffer))) {
      gfx::SurfaceDesc desc{};
      backBuffer->getDesc(&desc);
      if (gfx::succeeded(device()->createOffscreenPlainSurface(desc.width, desc.height, desc.format,
                                                               gfx::Pool::SystemMem, &copy)) &&
          gfx::succeeded(device()->getRenderTargetData(backBuffer, copy))) {
        gfx::LockedRect locked{};
        if (gfx::succeeded(copy->lockRect(&locked, nullptr, gfx::Lock::ReadOnly))) {
          for (uint32_t y = 0; y < desc.height; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(
                static_cast<const uint8_t*>(locked.bits) + y * locked.pitch);
            pixels.insert(pixels.end(), row, row + desc.width);
          }
          copy->unlockRect();
        }
      }
    }
    gfx::safeRelease(copy);
    gfx::safeRelease(backBuffer);
    return pixels;
  }

  gfxtest::DebugMessageWatch debugMessages;
  std::unique_ptr<Driver3D::IDriver> driver;
  bool deviceMayOutliveRelease = false;
};

}  // namespace Driver3DTest
