#pragma once
// The fullscreen mode search among the driver's display modes.
#include <vector>

#include "driver3d/driver.h"

namespace Viewer {

struct CFullscreenModeChoice {
  bool any32Bit = false;                         // the driver lists 32-bit modes, sized or not
  const Driver3D::CDisplayMode* mode = nullptr;  // the closest sized 32-bit mode, if any
};

// The first 32-bit mode, replaced by a later one only when it is strictly closer to the wanted
// size (width compared with width, height with height).
CFullscreenModeChoice chooseFullscreenMode(const std::vector<Driver3D::CDisplayMode>& modes,
                                           int width, int height);

}  // namespace Viewer
