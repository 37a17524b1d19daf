#include "tools/demo_data/specular_table.h"

#include <cmath>

namespace DemoData {

Util::CBitmap makeSpecularTable(uint32_t width, uint32_t height) {
  Util::CBitmap table;
  table.init(width, height, Util::CBitmap::FormatRGBA);
  uint8_t* texel = table.getPixels();
  for (uint32_t y = 0; y < height; ++y) {
    const double v = (y + 0.5) / height;
    const double exponent = 16.0 + 240.0 * v;
    for (uint32_t x = 0; x < width; ++x, texel += 4) {
      const double u = (x + 0.5) / width;
      const auto value = uint8_t(std::lround(std::pow(u, exponent) * 255.0));
      texel[0] = texel[1] = texel[2] = texel[3] = value;
    }
  }
  return table;
}

}  // namespace DemoData
