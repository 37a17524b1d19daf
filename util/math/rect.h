/*
 * Holds a position and a size, all zero by default. Equality compares the four stored numbers, so
 * two rectangles of zero size at different positions are unequal.
 */
#pragma once
#include <cstdint>

namespace Util {

// Integer rectangle of GUI layout.
class CRect {
 public:
  int32_t x = 0, y = 0, width = 0, height = 0;

  constexpr CRect() = default;
  constexpr CRect(int32_t nx, int32_t ny, int32_t nwidth, int32_t nheight)
      : x(nx), y(ny), width(nwidth), height(nheight) {}
};

inline bool operator==(const CRect& p, const CRect& q) {
  return p.x == q.x && p.y == q.y && p.width == q.width && p.height == q.height;
}
inline bool operator!=(const CRect& p, const CRect& q) { return !(p == q); }

}  // namespace Util
