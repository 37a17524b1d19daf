#pragma once
// How a display mode becomes the device's present parameters, the window's rectangle and the
// driver's caps. Kept apart from the driver so that each rule can be checked on its own.
#include <cstdint>
#include <string>

#include "driver3d/driver.h"
#include "platform/gfx/types.h"
#include "platform/system/types.h"

namespace gfx {
class Direct3D;
}

namespace Driver3D {

// Above 16 becomes 16; 1 (a single sample) means no multisampling.
int clampMultiSampleCount(int count);
CDisplayMode withClampedMultiSample(const CDisplayMode& mode);

// 16 bits select R5G6B5, anything else A8R8G8B8.
gfx::Format backBufferFormat(const CDisplayMode& mode);

// The present parameters of a mode on the given device window. Windowed modes need the
// adapter's current mode; throws std::exception when it cannot be read.
gfx::PresentParameters presentParametersFromMode(const CDisplayMode& mode,
                                                 const gfx::Direct3D& direct3d,
                                                 SDL_Window* deviceWindow);

// The window rectangle (frame included) that gives the mode's client area.
sys::Rect windowRectFromMode(const CDisplayMode& mode);

// The text thrown when the device cannot be created.
std::string deviceCreationError(gfx::Result result);

// The driver's own counts that come with the caps.
struct CDeviceCounts {
  uint32_t numTextureStages = 0;
  uint32_t numSamplers = 0;
  uint32_t numStreams = 0;
  uint32_t maxClipPlanes = 0;
};

// The caps from what the device answers: its caps record and the format checks of `direct3d`.
void fillDriverCaps(const gfx::Caps& deviceCaps, const gfx::Direct3D& direct3d, CDriverCaps& caps,
                    CDeviceCounts& counts);

}  // namespace Driver3D
