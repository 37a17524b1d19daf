#pragma once
// Plain value types shared by the window, the message pump and the GUI: rectangles and points in
// pixels, and the word-sized message parameters with helpers that pack and unpack them the way
// window messages carry them (low word first, signed 16-bit coordinates).
#include <cstdint>

namespace sys {

using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;

struct Point {
  int x = 0;
  int y = 0;
};

// Right and bottom are exclusive, as for window rectangles.
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

inline bool operator==(const Rect& a, const Rect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
inline bool operator!=(const Rect& a, const Rect& b) { return !(a == b); }

inline std::uint16_t loWord(std::uintptr_t value) {
  return static_cast<std::uint16_t>(value & 0xFFFF);
}
inline std::uint16_t hiWord(std::uintptr_t value) {
  return static_cast<std::uint16_t>((value >> 16) & 0xFFFF);
}

// Packs two 16-bit words; negative coordinates keep their low 16 bits, so readers that take the
// words as signed (mouse positions left of or above the client area) get them back.
inline LParam makeLParam(int low, int high) {
  const std::uint32_t packed =
      (static_cast<std::uint32_t>(high & 0xFFFF) << 16) | static_cast<std::uint32_t>(low & 0xFFFF);
  return static_cast<LParam>(static_cast<std::int32_t>(packed));
}
inline WParam makeWParam(int low, int high) {
  return static_cast<WParam>(static_cast<std::uint32_t>(makeLParam(low, high)));
}

// Signed coordinates of a mouse message's position parameter.
inline int xFromLParam(LParam value) {
  return static_cast<std::int16_t>(loWord(static_cast<std::uintptr_t>(value)));
}
inline int yFromLParam(LParam value) {
  return static_cast<std::int16_t>(hiWord(static_cast<std::uintptr_t>(value)));
}

}  // namespace sys
