/*
 * Turns a requested display mode into the values the driver builds its device and window from, and
 * turns the device's answers into the driver's caps. The functions share no mutable state: results
 * follow from the arguments and from what the Direct3D interface answers. The driver clamps a mode
 * first, derives the present parameters from it, and fills the caps once the device exists. The
 * back buffer format rule also serves the driver's multisample queries, so both judge the same
 * format.
 */
#include "driver3d/dx9/display_mode.h"

#include <algorithm>
#include <stdexcept>

#include "platform/gfx/direct3d.h"
#include "platform/system/window.h"

namespace Driver3D {

namespace {

// Every format check of the driver is made against this adapter format.
constexpr gfx::Format AdapterFormat = gfx::Format::X8R8G8B8;

// The usage selects the question: a format may pass as a render target yet fail for filtering, so
// each capability needs its own query.
bool textureFormatPasses(const gfx::Direct3D& direct3d, uint32_t usage, gfx::Format format) {
  return gfx::succeeded(direct3d.checkDeviceFormat(0, gfx::DeviceType::Hal, AdapterFormat, usage,
                                                   gfx::ResourceType::Texture, format));
}

// The major number sits in bits 8 to 15 and the minor in bits 0 to 7: 0xFFFF0104 gives 1 and 4,
// the high word being dropped.
uint32_t versionMajor(uint32_t version) { return (version >> 8) & 0xFF; }
uint32_t versionMinor(uint32_t version) { return version & 0xFF; }

// Pixel shader 1.x samples 4 textures (6 from 1.4); 2.0 and above sample 16.
uint32_t samplerCount(uint32_t deviceTextures, uint32_t psMajor, uint32_t psMinor) {
  // This capped count is returned only when no rule below decides, as for major version 0: 8
  // textures give 8, 20 give 16.
  const uint32_t count = std::min<uint32_t>(deviceTextures, 16);
  if (psMajor >= 2) return 16;
  if (psMajor == 1) {
    if (psMinor < 4) return 4;
    if (psMinor == 4) return 6;
  }
  return count;
}

}  // namespace

// Never returns 1, so callers can test for multisampling by comparing with 0. Zero and negative
// counts pass through unchanged.
int clampMultiSampleCount(int count) {
  if (count > 16) return 16;
  if (count == 1) return 0;
  return count;
}

CDisplayMode withClampedMultiSample(const CDisplayMode& mode) {
  CDisplayMode clamped = mode;
  clamped.multiSampleCount = clampMultiSampleCount(mode.multiSampleCount);
  return clamped;
}

gfx::Format backBufferFormat(const CDisplayMode& mode) {
  return mode.bitsPerPixel == 16 ? gfx::Format::R5G6B5 : gfx::Format::A8R8G8B8;
}

gfx::PresentParameters presentParametersFromMode(const CDisplayMode& mode,
                                                 const gfx::Direct3D& direct3d,
                                                 SDL_Window* deviceWindow) {
  gfx::PresentParameters pp;
  pp.backBufferFormat = backBufferFormat(mode);
  // A negative size would wrap to a huge unsigned value, so it becomes 0.
  pp.backBufferWidth = static_cast<uint32_t>(std::max(mode.width, 0));
  pp.backBufferHeight = static_cast<uint32_t>(std::max(mode.height, 0));
  if (mode.fullscreen) {
    pp.windowed = false;
    pp.backBufferCount = 2;
  } else {
    gfx::DisplayMode current;
    if (gfx::failed(direct3d.getAdapterDisplayMode(0, &current)))
      throw std::runtime_error("unable to retrieve current mode setting");
    pp.windowed = true;
    pp.backBufferCount = 1;
  }
  pp.multiSampleType = mode.multiSampleCount;
  pp.multiSampleQuality = 0;
  // Direct3D 9 allows multisampling only with the Discard swap effect, so the choice follows the
  // sample count.
  pp.swapEffect = mode.multiSampleCount == 0 ? gfx::SwapEffect::Flip : gfx::SwapEffect::Discard;
  pp.deviceWindow = deviceWindow;
  pp.enableAutoDepthStencil = true;
  pp.autoDepthStencilFormat = gfx::Format::D24S8;
  pp.flags = 0;
  pp.fullScreenRefreshRate = 0;
  pp.presentationInterval = 0;
  return pp;
}

// A windowed mode at 100, 50 of 800 by 600 gives the client rectangle 100, 50, 900, 650, which is
// then adjusted for the frame. Fullscreen ignores the mode's position.
sys::Rect windowRectFromMode(const CDisplayMode& mode) {
  if (mode.fullscreen) return sys::Rect{0, 0, mode.width, mode.height};
  const sys::Rect client{mode.x, mode.y, mode.x + mode.width, mode.y + mode.height};
  return sys::adjustWindowRect(client, sys::WindowStyleOverlapped);
}

std::string deviceCreationError(gfx::Result result) {
  const char* word = "unknwow error";
  if (result == gfx::Result::OutOfVideoMemory)
    word = "out of video memory";
  else if (result == gfx::Result::NotAvailable)
    word = "not available";
  else if (result == gfx::Result::InvalidCall)
    word = "invalid call";
  return std::string("unable to create the D3D device. D3D Err = : ") + word;
}

void fillDriverCaps(const gfx::Caps& deviceCaps, const gfx::Direct3D& direct3d, CDriverCaps& caps,
                    CDeviceCounts& counts) {
  // Starts from defaults, so nothing from an earlier device remains in fields not set below.
  caps = CDriverCaps();
  caps.driverType = 0;
  caps.reserved = 1;
  caps.numTextureStages = std::min<uint32_t>(deviceCaps.maxTextureBlendStages, 8);
  caps.maxStreams = deviceCaps.maxStreams;
  caps.numVertexShaderConstants = deviceCaps.maxVertexShaderConst;
  caps.pixelShaderMajor = versionMajor(deviceCaps.pixelShaderVersion);
  caps.pixelShaderMinor = versionMinor(deviceCaps.pixelShaderVersion);
  caps.vertexShaderMajor = versionMajor(deviceCaps.vertexShaderVersion);
  caps.vertexShaderMinor = versionMinor(deviceCaps.vertexShaderVersion);
  caps.numPixelShaderConstants = caps.pixelShaderMajor < 2 ? 8 : 32;
  caps.mirrorOnce = deviceCaps.volumeAddressMirrorOnce;
  caps.volumeTextures = deviceCaps.volumeMap;
  caps.mipmappedCubeTextures = deviceCaps.mipCubeMap;
  caps.vertexTextureFP16 =
      textureFormatPasses(direct3d, gfx::Usage::QueryVertexTexture, gfx::Format::A16B16G16R16F);
  caps.filterFP16 =
      textureFormatPasses(direct3d, gfx::Usage::QueryFilter, gfx::Format::A16B16G16R16F);
  caps.numRenderTargets = std::min<uint32_t>(deviceCaps.numSimultaneousRTs, 4);
  caps.depthTextures = textureFormatPasses(direct3d, gfx::Usage::DepthStencil, gfx::Format::D24S8);
  caps.renderableFormats[0] = true;
  caps.renderableFormats[1] = true;
  caps.renderableFormats[3] = true;
  caps.renderableFormats[4] = caps.depthTextures;
  for (int index = 5; index < NumRenderableFormats; ++index)
    caps.renderableFormats[index] =
        textureFormatPasses(direct3d, gfx::Usage::RenderTarget, toD3DFormat(index));
  // Copied after the loop because entry 24 is filled there; earlier it would still hold its
  // default.
  caps.renderableFormats[2] = caps.renderableFormats[24];

  counts.numTextureStages = caps.numTextureStages;
  counts.numStreams = caps.maxStreams;
  counts.numSamplers = samplerCount(deviceCaps.maxSimultaneousTextures, caps.pixelShaderMajor,
                                    caps.pixelShaderMinor);
  counts.maxClipPlanes = std::min<uint32_t>(deviceCaps.maxUserClipPlanes, 6);
}

}  // namespace Driver3D
