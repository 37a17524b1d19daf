#include "demo/app_icon.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Demo {

namespace {

constexpr float BallX = 16.0f, BallY = 13.0f, BallRadius = 10.0f;
constexpr float FloorTop = 23.0f;

std::uint8_t toByte(float value) {
  return std::uint8_t(std::clamp(value, 0.0f, 1.0f) * 255.0f + 0.5f);
}

// Grey of the ball at a pixel inside it: diffuse light from the upper left, lifted by an
// ambient term.
float ballGrey(float dx, float dy) {
  const float dz = std::sqrt(std::max(0.0f, BallRadius * BallRadius - dx * dx - dy * dy));
  const float lit = (-0.5f * dx - 0.6f * dy + 0.62f * dz) / BallRadius;
  return 0.25f + 0.7f * std::max(0.0f, lit);
}

// Grey of the floor: darkest right under the ball, open floor further away.
float floorGrey(float x, float y) {
  const float dx = x - BallX, dy = y - (BallY + BallRadius);
  const float distance = std::sqrt(dx * dx + 4.0f * dy * dy);
  return 0.85f - 0.55f * std::exp(-distance * distance / 40.0f);
}

}  // namespace

sys::Icon makeAppIcon() {
  sys::Icon icon;
  icon.width = icon.height = AppIconSide;
  icon.pixels.reserve(std::size_t(AppIconSide) * AppIconSide * 4);
  for (int y = 0; y < AppIconSide; ++y)
    for (int x = 0; x < AppIconSide; ++x) {
      const float px = float(x) + 0.5f, py = float(y) + 0.5f;
      const float dx = px - BallX, dy = py - BallY;
      float grey = 0.0f, alpha = 0.0f;
      if (dx * dx + dy * dy <= BallRadius * BallRadius) {
        grey = ballGrey(dx, dy);
        alpha = 1.0f;
      } else if (py >= FloorTop) {
        grey = floorGrey(px, py);
        alpha = 1.0f;
      }
      // A warm tint, as the demo's lamp gives.
      icon.pixels.insert(icon.pixels.end(),
                         {toByte(grey), toByte(grey * 0.93f), toByte(grey * 0.82f), toByte(alpha)});
    }
  return icon;
}

void registerAppIcon() {
  if (!sys::loadIcon(AppIconResource)) sys::registerIconResource(AppIconResource, makeAppIcon());
}

}  // namespace Demo
