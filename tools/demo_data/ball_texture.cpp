#include "tools/demo_data/ball_texture.h"

#include <algorithm>
#include <cmath>

#include "util/math/rgba.h"

namespace DemoData {

namespace {

uint8_t toByte(float value) { return uint8_t(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f)); }

}  // namespace

Util::CBitmap makeBallTexture(uint32_t size) {
  Util::CBitmap image;
  image.init(size, size, Util::CBitmap::FormatRGBA);
  const float centre = 0.5f * float(size);
  for (uint32_t y = 0; y < size; ++y) {
    for (uint32_t x = 0; x < size; ++x) {
      // Squared distance from the centre, 1 at the rim, measured at the pixel's centre.
      const float dx = (float(x) + 0.5f - centre) / centre;
      const float dy = (float(y) + 0.5f - centre) / centre;
      const float d2 = dx * dx + dy * dy;
      const float inside = std::max(0.0f, 1.0f - d2);
      // A lit sphere seen head on: light falls off toward the rim, which is transparent.
      const float light = 0.55f + 0.45f * std::sqrt(inside);
      const uint8_t grey = toByte(inside > 0.0f ? light : 0.0f);
      const Util::CRGBA texel(grey, grey, grey, toByte(inside * inside * 1.5f));
      std::copy_n(reinterpret_cast<const uint8_t*>(&texel), 4,
                  image.getPixels() + 4 * (size_t(y) * size + x));
    }
  }
  return image;
}

}  // namespace DemoData
