#pragma once
// A rectangle of the render target in fractions of its size, origin top left; light passes
// limit their drawing to such rectangles through the scissor.
#include "driver3d/driver.h"

namespace Engine {

struct CScreenRect {
  float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
  bool empty = true;

  void reset() { *this = CScreenRect(); }
  // The smallest rectangle holding both; an empty operand leaves the other.
  void unite(const CScreenRect& other);
  // Empty when the two do not overlap; an empty rectangle stays empty.
  void clip(const CScreenRect& other);
  void setCorners(float x0, float y0, float x1, float y1);
};

// The driver's scissor rectangle of a screen rectangle.
Driver3D::CViewport toScissor(const CScreenRect& rect);

}  // namespace Engine
