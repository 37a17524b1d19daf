#include "tools/demo_data/specular_table.h"

#include <cmath>
#include <fstream>
#include <stdexcept>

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

void saveTGA(const Util::CBitmap& bitmap, const std::string& path) {
  if (!bitmap.isRGBA()) throw std::runtime_error("Tga file saving needs an RGBA bitmap: " + path);
  const uint32_t width = bitmap.getWidth(), height = bitmap.getHeight();
  if (width > 0xFFFF || height > 0xFFFF)
    throw std::runtime_error("Tga file saving failed (image too large): " + path);
  uint8_t header[18] = {};
  header[2] = 2;  // uncompressed true colour
  header[12] = uint8_t(width & 0xFF);
  header[13] = uint8_t(width >> 8);
  header[14] = uint8_t(height & 0xFF);
  header[15] = uint8_t(height >> 8);
  header[16] = 32;
  // 8 alpha bits, rows from the bottom: loading puts the file's first row in the bitmap's row 0,
  // as it does for every image file.
  header[17] = 0x08;
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(header), sizeof(header));
  // Memory holds blue, green, red, alpha: the file's order.
  file.write(reinterpret_cast<const char*>(bitmap.getPixels()),
             std::streamsize(width) * height * 4);
  if (!file) throw std::runtime_error("Tga file saving failed : " + path);
}

}  // namespace DemoData
