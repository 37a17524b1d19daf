#include "viewer/fullscreen_mode.h"

#include <cstdlib>

namespace Viewer {

namespace {

int64_t sizeDistance(const Driver3D::CDisplayMode& mode, int width, int height) {
  return std::llabs(static_cast<int64_t>(mode.width) - width) +
         std::llabs(static_cast<int64_t>(mode.height) - height);
}

}  // namespace

CFullscreenModeChoice chooseFullscreenMode(const std::vector<Driver3D::CDisplayMode>& modes,
                                           int width, int height) {
  CFullscreenModeChoice choice;
  for (const Driver3D::CDisplayMode& mode : modes) {
    if (mode.bitsPerPixel != 32) continue;
    choice.any32Bit = true;
    // A display without a screen (the off-screen video driver) lists modes of no size: they
    // say nothing about which sizes fit, and a ratio of them is no number.
    if (mode.width <= 0 || mode.height <= 0) continue;
    if (!choice.mode ||
        sizeDistance(mode, width, height) < sizeDistance(*choice.mode, width, height))
      choice.mode = &mode;
  }
  return choice;
}

}  // namespace Viewer
