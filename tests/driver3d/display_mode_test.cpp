/*
 * Checks how a display mode turns into a window rectangle, presentation parameters and finally a
 * running device, and how device capabilities are cut down to what the driver reports. Plain tests
 * call the conversion functions directly; fixture tests compare a live driver's answers with those
 * of the Direct3D object under it. The last groups create drivers of their own to choose the
 * starting mode. A new mode is stored at once by setDisplayMode, but the window and back buffer
 * follow in resetDevice.
 */
#include <algorithm>

#include "driver3d/dx9/display_mode.h"
#include "driver_fixture.h"
#include "platform/gfx/direct3d.h"
#include "platform/system/window.h"

namespace Driver3DTest {
namespace {

using Driver3D::CDisplayMode;
using Driver3D::IDriver;

CDisplayMode makeMode(int x, int y, int width, int height, int bits, bool fullscreen, int samples) {
  CDisplayMode mode;
  mode.x = x;
  mode.y = y;
  mode.width = width;
  mode.height = height;
  mode.bitsPerPixel = bits;
  mode.fullscreen = fullscreen;
  mode.multiSampleCount = samples;
  return mode;
}

TEST(DisplayModeTest, ClampsTheMultisampleCount) {
  // Pairs of requested and expected count. A single sample is the same as no multisampling, so 1
  // becomes 0, while 17 and 100 stop at the upper limit of 16.
  const int cases[][2] = {{0, 0}, {1, 0}, {2, 2}, {4, 4}, {16, 16}, {17, 16}, {100, 16}};
  for (const auto& c : cases) {
    EXPECT_EQ(Driver3D::clampMultiSampleCount(c[0]), c[1]) << c[0];
    CDisplayMode mode;
    mode.multiSampleCount = c[0];
    EXPECT_EQ(Driver3D::withClampedMultiSample(mode).multiSampleCount, c[1]) << c[0];
  }
}

TEST(DisplayModeTest, WindowRectangleFollowsTheMode) {
  const CDisplayMode fullscreen = makeMode(100, 100, 1024, 768, 32, true, 0);
  // A fullscreen rectangle starts at the origin whatever position the mode carries, here (100,
  // 100).
  EXPECT_EQ(Driver3D::windowRectFromMode(fullscreen), (sys::Rect{0, 0, 1024, 768}));

  const CDisplayMode windowed = makeMode(100, 120, 800, 600, 32, false, 0);
  const sys::Rect rect = Driver3D::windowRectFromMode(windowed);
  const sys::FrameMetrics frame = sys::frameMetrics(sys::WindowStyleOverlapped);
  // The mode describes the client area, which spans 100 to 100 + 800 = 900 across and 120 to 120 +
  // 600 = 720 down. The frame is added outside it, so left and top are subtracted, right and
  // bottom added.
  EXPECT_EQ(rect,
            (sys::Rect{100 - frame.left, 120 - frame.top, 900 + frame.right, 720 + frame.bottom}));
}

TEST(DisplayModeTest, DeviceCreationErrorsNameTheCause) {
  struct Case {
    gfx::Result result;
    const char* word;
  };
  // Three results have a wording of their own, while OutOfMemory and DeviceLost share one
  // fallback. The match is exact, so the driver's message cannot change without this table.
  for (const Case& c : {Case{gfx::Result::OutOfVideoMemory, "out of video memory"},
                        Case{gfx::Result::NotAvailable, "not available"},
                        Case{gfx::Result::InvalidCall, "invalid call"},
                        Case{gfx::Result::OutOfMemory, "unknwow error"},
                        Case{gfx::Result::DeviceLost, "unknwow error"}})
    EXPECT_EQ(Driver3D::deviceCreationError(c.result),
              std::string("unable to create the D3D device. D3D Err = : ") + c.word);
}

using DisplayModeDriverTest = DriverFixture;

TEST_F(DisplayModeDriverTest, PresentParametersFollowTheMode) {
  struct Case {
    CDisplayMode mode;
    gfx::Format format;
    bool windowed;
    uint32_t backBuffers;
    gfx::SwapEffect swap;
  };
  // Windowed modes expect one back buffer and fullscreen ones two. 16 bits select R5G6B5, while 24
  // and 32 both give A8R8G8B8. The case with 4 samples expects Discard, since Direct3D 9 allows no
  // other swap effect with multisampling.
  const Case cases[] = {
      {makeMode(100, 100, 640, 480, 32, false, 0), gfx::Format::A8R8G8B8, true, 1,
       gfx::SwapEffect::Flip},
      {makeMode(100, 100, 640, 480, 16, false, 0), gfx::Format::R5G6B5, true, 1,
       gfx::SwapEffect::Flip},
      {makeMode(0, 0, 1024, 768, 32, true, 0), gfx::Format::A8R8G8B8, false, 2,
       gfx::SwapEffect::Flip},
      {makeMode(0, 0, 1024, 768, 24, true, 4), gfx::Format::A8R8G8B8, false, 2,
       gfx::SwapEffect::Discard},
  };
  SDL_Window* window = static_cast<Driver3D::CDrvWndWin*>(driver->getWindow())->window->sdlWindow();
  for (const Case& c : cases) {
    const gfx::PresentParameters pp =
        Driver3D::presentParametersFromMode(c.mode, *dx9().getDirect3D(), window);
    EXPECT_EQ(pp.backBufferWidth, uint32_t(c.mode.width));
    EXPECT_EQ(pp.backBufferHeight, uint32_t(c.mode.height));
    EXPECT_EQ(pp.backBufferFormat, c.format);
    EXPECT_EQ(pp.windowed, c.windowed);
    EXPECT_EQ(pp.backBufferCount, c.backBuffers);
    EXPECT_EQ(pp.multiSampleType, c.mode.multiSampleCount);
    EXPECT_EQ(pp.multiSampleQuality, 0u);
    EXPECT_EQ(pp.swapEffect, c.swap);
    EXPECT_EQ(pp.deviceWindow, window);
    EXPECT_TRUE(pp.enableAutoDepthStencil);
    EXPECT_EQ(pp.autoDepthStencilFormat, gfx::Format::D24S8);
    EXPECT_EQ(pp.flags, 0u);
    EXPECT_EQ(pp.fullScreenRefreshRate, 0u);
    EXPECT_EQ(pp.presentationInterval, 0u);
  }
}

TEST_F(DisplayModeDriverTest, CapsFollowWhatTheDeviceAnswers) {
  const gfx::Direct3D& direct3d = *dx9().getDirect3D();
  // Real device answers fill the fields that the cases leave alone; the loop overrides those under
  // test in a fresh copy.
  gfx::Caps base{};
  direct3d.getDeviceCaps(0, gfx::DeviceType::Hal, &base);

  struct Case {
    uint32_t psVersion;
    uint32_t deviceTextures;
    uint32_t samplers;
    uint32_t pixelConstants;
  };
  // Columns are shader version, textures the device offers, expected samplers and expected
  // constants. Versions 1.1 and 1.4 expect 4 and 6 samplers despite 8 textures; 1.5 follows the
  // device up to 16, so 20 gives 16. From 2.0 on, 16 samplers are expected even with 8 textures,
  // and the constants rise from 8 to 32.
  const Case cases[] = {
      {gfx::shaderVersion(1, 1), 8, 4, 8},   {gfx::shaderVersion(1, 4), 8, 6, 8},
      {gfx::shaderVersion(1, 5), 8, 8, 8},   {gfx::shaderVersion(1, 5), 20, 16, 8},
      {gfx::shaderVersion(2, 0), 8, 16, 32}, {gfx::shaderVersion(3, 0), 8, 16, 32},
  };
  for (const Case& c : cases) {
    gfx::Caps deviceCaps = base;
    deviceCaps.pixelShaderVersion = c.psVersion;
    deviceCaps.maxSimultaneousTextures = c.deviceTextures;
    // These three values lie above the driver's limits on purpose: 12 stages must come out as 8, 6
    // render targets as 4 and 8 clip planes as 6.
    deviceCaps.maxTextureBlendStages = 12;
    deviceCaps.numSimultaneousRTs = 6;
    deviceCaps.maxUserClipPlanes = 8;
    Driver3D::CDriverCaps caps;
    Driver3D::CDeviceCounts counts;
    Driver3D::fillDriverCaps(deviceCaps, direct3d, caps, counts);
    EXPECT_EQ(counts.numSamplers, c.samplers) << c.psVersion;
    EXPECT_EQ(caps.numPixelShaderConstants, c.pixelConstants) << c.psVersion;
    EXPECT_EQ(caps.pixelShaderMajor, c.psVersion >> 8);
    EXPECT_EQ(caps.pixelShaderMinor, c.psVersion & 0xFF);
    EXPECT_EQ(caps.numTextureStages, 8u);
    EXPECT_EQ(counts.numTextureStages, 8u);
    EXPECT_EQ(caps.numRenderTargets, 4u);
    EXPECT_EQ(counts.maxClipPlanes, 6u);
  }
}

TEST_F(DisplayModeDriverTest, CreateFillsTheCapsFromTheDevice) {
  gfx::Caps deviceCaps{};
  dx9().getDirect3D()->getDeviceCaps(0, gfx::DeviceType::Hal, &deviceCaps);
  const Driver3D::CDriverCaps& caps = driver->getCaps();
  EXPECT_EQ(caps.driverType, 0);
  EXPECT_EQ(caps.reserved, 1);
  EXPECT_EQ(caps.maxStreams, deviceCaps.maxStreams);
  EXPECT_EQ(caps.numVertexShaderConstants, deviceCaps.maxVertexShaderConst);
  EXPECT_EQ(caps.vertexShaderMajor, deviceCaps.vertexShaderVersion >> 8);
  EXPECT_EQ(caps.pixelShaderMajor, deviceCaps.pixelShaderVersion >> 8);
  EXPECT_EQ(caps.mirrorOnce, deviceCaps.volumeAddressMirrorOnce);
  EXPECT_EQ(caps.volumeTextures, deviceCaps.volumeMap);
  EXPECT_EQ(caps.mipmappedCubeTextures, deviceCaps.mipCubeMap);
  EXPECT_EQ(driver->getNumTextureStages(), caps.numTextureStages);
  EXPECT_EQ(driver->getMaxClipPlanes(), std::min(deviceCaps.maxUserClipPlanes, 6u));

  const gfx::Direct3D& direct3d = *dx9().getDirect3D();
  // Puts the question to Direct3D itself for an X8R8G8B8 adapter format, so the expected flags
  // adapt to the machine instead of being fixed.
  auto passes = [&direct3d](uint32_t usage, gfx::Format format) {
    return gfx::succeeded(direct3d.checkDeviceFormat(0, gfx::DeviceType::Hal, gfx::Format::X8R8G8B8,
                                                     usage, gfx::ResourceType::Texture, format));
  };
  EXPECT_EQ(caps.depthTextures, passes(gfx::Usage::DepthStencil, gfx::Format::D24S8));
  EXPECT_EQ(caps.filterFP16, passes(gfx::Usage::QueryFilter, gfx::Format::A16B16G16R16F));
  EXPECT_EQ(caps.vertexTextureFP16,
            passes(gfx::Usage::QueryVertexTexture, gfx::Format::A16B16G16R16F));
  EXPECT_TRUE(caps.renderableFormats[0]);
  EXPECT_TRUE(caps.renderableFormats[1]);
  EXPECT_TRUE(caps.renderableFormats[3]);
  EXPECT_EQ(caps.renderableFormats[4], caps.depthTextures);
  // Entry 2 is tied to entry 24, which the loop below compares with the device, so entry 2 is
  // covered through it. The loop starts at 5 because 0 to 4 are dealt with here.
  EXPECT_EQ(caps.renderableFormats[2], caps.renderableFormats[24]);
  for (int index = 5; index < Driver3D::NumRenderableFormats; ++index)
    EXPECT_EQ(caps.renderableFormats[index],
              passes(gfx::Usage::RenderTarget, Driver3D::toD3DFormat(index)))
        << index;
  // The float targets the system relies on.
  EXPECT_TRUE(caps.renderableFormats[22]);
  EXPECT_TRUE(caps.renderableFormats[25]);
}

TEST_F(DisplayModeDriverTest, ListsMultisampleCountsTheDeviceSupports) {
  for (int bits : {16, 32}) {
    for (bool fullscreen : {false, true}) {
      const CDisplayMode mode = makeMode(0, 0, 640, 480, bits, fullscreen, 0);
      // The 99 is a leftover that the call must replace: if results were appended, front() would
      // be 99 instead of 0.
      std::vector<uint32_t> counts{99};
      driver->getMultiSampleTypes(mode, counts);
      ASSERT_FALSE(counts.empty());
      EXPECT_EQ(counts.front(), 0u);
      for (uint32_t count : counts) {
        // A count of 1 would duplicate 0, to which the clamp maps it. Entry 0 goes through the
        // support check as well, so supportsSampleCount has to accept it.
        EXPECT_NE(count, 1u);
        EXPECT_LT(count, 16u);
        EXPECT_TRUE(dx9().getDirect3D()->supportsSampleCount(static_cast<int>(count)));
      }
    }
  }
}

TEST_F(DisplayModeDriverTest, ListsTheAdapterModes) {
  const gfx::Direct3D& direct3d = *dx9().getDirect3D();
  const uint32_t perFormat = direct3d.getAdapterModeCount(0, gfx::Format::A8R8G8B8);
  ASSERT_GT(perFormat, 0u);

  // Starting with one element shows that the list is replaced; appending would give one entry too
  // many.
  std::vector<CDisplayMode> modes(1);
  driver->getDisplayModes(modes);
  ASSERT_EQ(modes.size(), 3 * size_t(perFormat));
  // The list is three runs of the adapter's modes, two at 32 bits and then one at 16. With 10
  // modes per format, entry 23 is adapter mode 23 % 10 = 3 and has 16 bits, as 23 is not below 20.
  for (size_t i = 0; i < modes.size(); ++i) {
    const CDisplayMode& mode = modes[i];
    gfx::DisplayMode adapterMode;
    direct3d.enumAdapterModes(0, gfx::Format::A8R8G8B8, uint32_t(i % perFormat), &adapterMode);
    EXPECT_EQ(mode.width, int(adapterMode.width));
    EXPECT_EQ(mode.height, int(adapterMode.height));
    EXPECT_EQ(mode.bitsPerPixel, i < 2 * perFormat ? 32 : 16);
    EXPECT_TRUE(mode.fullscreen);
    EXPECT_EQ(mode.x, 0);
    EXPECT_EQ(mode.y, 0);
    EXPECT_EQ(mode.multiSampleCount, 0);
  }

  // The vector still holds the long list, so the smaller size also proves replacement.
  driver->getAdapterModes(modes);
  ASSERT_EQ(modes.size(), size_t(perFormat));
  for (const CDisplayMode& mode : modes) {
    EXPECT_FALSE(mode.fullscreen);
    EXPECT_EQ(mode.x, 100);
    EXPECT_EQ(mode.y, 100);
    EXPECT_EQ(mode.bitsPerPixel, 32);
  }
}

TEST_F(DisplayModeDriverTest, ModeChangeWaitsForTheReset) {
  const CDisplayMode next = makeMode(100, 100, 80, 60, 32, false, 1);
  driver->setDisplayMode(next);
  EXPECT_EQ(driver->getDisplayMode().width, 80);
  EXPECT_EQ(driver->getDisplayMode().multiSampleCount, 0);
  // The stored mode is already 80 wide, yet the back buffer keeps its old size until the reset.
  EXPECT_EQ(driver->getBackBufferWidth(), uint32_t(FixtureWidth));

  EXPECT_EQ(driver->checkDeviceState(), IDriver::DeviceNeedsReset);
  driver->resetDevice();
  EXPECT_EQ(driver->getBackBufferWidth(), 80u);
  EXPECT_EQ(driver->getBackBufferHeight(), 60u);
  EXPECT_EQ(driver->checkDeviceState(), IDriver::DeviceUsable);
}

TEST(DisplayModeWindowTest, WindowedClientAreaIsTheModeSize) {
  std::unique_ptr<IDriver> driver(Driver3D::createDriver());
  // The mode is default-constructed, so the numbers below pin its defaults as well: an 800 by 600
  // client area at (100, 100), reported without the frame.
  driver->create(CDisplayMode(), "client area", false, 0);
  Driver3D::CWindowState state;
  driver->getWindowState(state);
  EXPECT_EQ(state.x, 100);
  EXPECT_EQ(state.y, 100);
  EXPECT_EQ(state.width, 800);
  EXPECT_EQ(state.height, 600);
  EXPECT_EQ(driver->getBackBufferWidth(), 800u);
  EXPECT_EQ(driver->getBackBufferHeight(), 600u);
  driver->release();
}

TEST(DisplayModeWindowTest, LeavingFullscreenRestoresTheFrameAtTheReset) {
  std::unique_ptr<IDriver> driver(Driver3D::createDriver());
  driver->create(makeMode(0, 0, FixtureWidth, FixtureHeight, 32, true, 0), "fullscreen", false, 0);
  Driver3D::CWindowState state;
  driver->getWindowState(state);
  EXPECT_EQ(state.x, 0);
  EXPECT_EQ(state.width, FixtureWidth);

  const CDisplayMode windowed = makeMode(30, 40, 72, 56, 32, false, 0);
  sys::Window* window = static_cast<Driver3D::CDrvWndWin*>(driver->getWindow())->window;
  const sys::Rect before = window->windowRect();
  driver->setDisplayMode(windowed);
  EXPECT_EQ(window->windowRect(), before);

  ASSERT_EQ(driver->checkDeviceState(), IDriver::DeviceNeedsReset);
  driver->resetDevice();
  // The outer rectangle now includes the frame, while getWindowState below reports the client
  // area, 72 by 56 at (30, 40).
  EXPECT_EQ(window->windowRect(), Driver3D::windowRectFromMode(windowed));
  driver->getWindowState(state);
  EXPECT_EQ(state.x, 30);
  EXPECT_EQ(state.y, 40);
  EXPECT_EQ(state.width, 72);
  EXPECT_EQ(state.height, 56);
  driver->release();
}

// The first count from 2 to 16 for which `supported` answers as asked, or 0.
int firstSampleCount(bool supported) {
  // The object is given back through safeRelease rather than delete, hence the custom deleter; it
  // does not run for a null pointer.
  std::unique_ptr<gfx::Direct3D, void (*)(gfx::Direct3D*)> direct3d(
      gfx::createDirect3D(), [](gfx::Direct3D* d) { gfx::safeRelease(d); });
  if (!direct3d) return 0;
  // Counting starts at 2, so a returned 0 cannot be mistaken for a sample count.
  for (int count = 2; count <= 16; ++count)
    if (direct3d->supportsSampleCount(count) == supported) return count;
  return 0;
}

TEST(MultisampleCreateTest, MultisamplesWhenTheDeviceCan) {
  const int count = firstSampleCount(true);
  if (count == 0) GTEST_SKIP() << "no multisampling here";
  std::unique_ptr<Driver3D::IDriver> driver(Driver3D::createDriver());
  Driver3D::CDisplayMode mode = smallWindowedMode();
  mode.multiSampleCount = count;
  driver->create(mode, "multisampled", false, 0);
  EXPECT_EQ(driver->getDisplayMode().multiSampleCount, count);
  gfx::Device* device = static_cast<Driver3D::CDriverDX9&>(*driver).getDevice();
  EXPECT_EQ(device->presentParameters().multiSampleType, count);
  driver->release();
}

TEST(MultisampleCreateTest, FallsBackToNoMultisamplingWhenTheDeviceCannot) {
  const int count = firstSampleCount(false);
  if (count == 0) GTEST_SKIP() << "every count is supported here";
  std::unique_ptr<Driver3D::IDriver> driver(Driver3D::createDriver());
  Driver3D::CDisplayMode mode = smallWindowedMode();
  // Creation is expected to succeed with an unsupported count: the mode drops to 0 samples and
  // keeps its size.
  mode.multiSampleCount = count;
  driver->create(mode, "fallback", false, 0);
  EXPECT_EQ(driver->getDisplayMode().multiSampleCount, 0);
  EXPECT_EQ(driver->getBackBufferWidth(), uint32_t(FixtureWidth));
  driver->release();
}

}  // namespace
}  // namespace Driver3DTest
