/*
 * Computes a window's size and position within a free area, keeping no state. The frame is taken
 * off the area to get the client's room, the size is shrunk if either side exceeds it, and only
 * then is each axis placed, since placing needs the final outer size.
 */
#include "viewer/window_fit.h"

#include <algorithm>
#include <cstdint>

#include "util/base/trace.h"

namespace Viewer {

namespace {

// The largest size of the same shape within the room: the side that limits takes all of it,
// the other its share, rounded down so that it still fits.
void shrinkKeepingShape(int& width, int& height, int roomWidth, int roomHeight) {
  // Cross-multiplying compares the shapes without division, in 64 bits against overflow. 1600 x
  // 1200 in 1000 x 900: 1440000 > 1200000, so width limits and the result is 1000 x 750.
  const int64_t w = width, h = height;
  if (w * roomHeight > h * roomWidth) {
    width = roomWidth;
    height = static_cast<int>(h * roomWidth / w);
  } else {
    height = roomHeight;
    width = static_cast<int>(w * roomHeight / h);
  }
  // A very flat or narrow shape can round down to 0.
  width = std::max(width, 1);
  height = std::max(height, 1);
}

// With an area of 0 to 1000, a size of 400 at 900 moves to 600; one too large starts at areaStart.
int placed(int at, int outerSize, int areaStart, int areaEnd) {
  return std::max(areaStart, std::min(at, areaEnd - outerSize));
}

}  // namespace

CWindowFit fitWindowToArea(const Driver3D::CDisplayMode& mode, const sys::Rect& area,
                           const CFrameMargins& frame) {
  CWindowFit fit{mode, ""};
  Driver3D::CDisplayMode& out = fit.mode;
  const int frameWidth = frame.left + frame.right, frameHeight = frame.top + frame.bottom;
  const int roomWidth = std::max(area.width() - frameWidth, 1);
  const int roomHeight = std::max(area.height() - frameHeight, 1);
  const bool resized = mode.width > roomWidth || mode.height > roomHeight;
  if (resized) shrinkKeepingShape(out.width, out.height, roomWidth, roomHeight);
  out.x = placed(mode.x, out.width + frameWidth, area.left, area.right);
  out.y = placed(mode.y, out.height + frameHeight, area.top, area.bottom);
  const bool moved = out.x != mode.x || out.y != mode.y;
  if (resized)
    fit.note = Util::formatString(
        "The window of %d x %d does not fit the screen (%d x %d free): it is made %d x %d, the "
        "same shape, at (%d, %d).",
        mode.width, mode.height, area.width(), area.height(), out.width, out.height, out.x, out.y);
  else if (moved)
    fit.note = Util::formatString(
        "The window of %d x %d at (%d, %d) would run off the screen (%d x %d free): it is placed "
        "at (%d, %d).",
        mode.width, mode.height, mode.x, mode.y, area.width(), area.height(), out.x, out.y);
  return fit;
}

}  // namespace Viewer
