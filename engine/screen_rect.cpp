/*
 * Computes unions and intersections of screen rectangles and turns the result into a driver
 * scissor. The empty flag, not a zero size, decides whether a rectangle takes part, and setCorners
 * is the step that clears it.
 */
#include "engine/screen_rect.h"

#include <algorithm>

namespace Engine {

void CScreenRect::unite(const CScreenRect& other) {
  if (other.empty) return;
  if (empty) {
    *this = other;
    return;
  }
  setCorners(std::min(x, other.x), std::min(y, other.y), std::max(x + width, other.x + other.width),
             std::max(y + height, other.y + other.height));
}

void CScreenRect::clip(const CScreenRect& other) {
  if (empty) return;
  if (other.empty) {
    reset();
    return;
  }
  // Edges that merely touch count as no overlap: x spans 0 to 0.5 and 0.5 to 1 give x0 = x1 = 0.5,
  // so the result is reset.
  const float x0 = std::max(x, other.x), y0 = std::max(y, other.y);
  const float x1 = std::min(x + width, other.x + other.width);
  const float y1 = std::min(y + height, other.y + other.height);
  if (x1 <= x0 || y1 <= y0) {
    reset();
    return;
  }
  setCorners(x0, y0, x1, y1);
}

// The empty flag is not carried over; a reset rectangle becomes a zero-sized scissor at 0, 0.
Driver3D::CViewport toScissor(const CScreenRect& rect) {
  Driver3D::CViewport viewport;
  viewport.x = rect.x;
  viewport.y = rect.y;
  viewport.width = rect.width;
  viewport.height = rect.height;
  return viewport;
}

// Takes opposite corners in any order. The sizes are measured from the x and y just stored, so
// those must be assigned first.
void CScreenRect::setCorners(float x0, float y0, float x1, float y1) {
  x = std::min(x0, x1);
  y = std::min(y0, y1);
  width = std::max(x0, x1) - x;
  height = std::max(y0, y1) - y;
  empty = false;
}

}  // namespace Engine
