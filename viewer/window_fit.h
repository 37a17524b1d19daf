#pragma once
// A window kept on the screen: one larger than the screen's free area is made smaller, keeping
// its shape, and any window is moved until all of it, frame included, shows there.
#include <string>

#include "driver3d/driver.h"
#include "platform/system/types.h"

namespace Viewer {

// What a window manager adds around the client area; all 0 without one.
struct CFrameMargins {
  int left = 0, top = 0, right = 0, bottom = 0;
};

struct CWindowFit {
  Driver3D::CDisplayMode mode;  // the windowed mode, fitted
  std::string note;             // what changed and why, for the log; empty when nothing did
};

// The mode's x and y are where the window's outer corner goes: at the window's creation a window
// manager puts its frame's corner at the point asked for, and without one the client area is
// there. `area` is the screen's free area in screen coordinates.
CWindowFit fitWindowToArea(const Driver3D::CDisplayMode& mode, const sys::Rect& area,
                           const CFrameMargins& frame);

}  // namespace Viewer
