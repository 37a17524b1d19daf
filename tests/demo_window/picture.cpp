#include "demo_window/picture.h"

#include <cmath>
#include <fstream>
#include <stdexcept>

#include "util/bitmap.h"

namespace DemoWindowTest {

CPicture::CPicture(int pictureWidth, int pictureHeight)
    : width(pictureWidth), height(pictureHeight), pixels(size_t(width) * size_t(height)) {}

CPicture CPicture::loadBMP(const std::string& path) {
  Util::CBitmap bitmap;
  bitmap.loadBMP(path.c_str());
  const int w = int(bitmap.getWidth()), h = int(bitmap.getHeight());
  CPicture picture(w, h);
  // The bitmap keeps a BMP file's rows as the file stores them: bottom row first.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Util::CRGBA c = bitmap.getPixel(uint32_t(x), uint32_t(h - 1 - y));
      picture.set(x, y, {c.r, c.g, c.b});
    }
  return picture;
}

void CPicture::savePPM(const std::string& path) const {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << width << " " << height << "\n255\n";
  for (const CColour& c : pixels) out << char(c.r) << char(c.g) << char(c.b);
  if (!out) throw std::runtime_error("cannot write " + path);
}

double CPicture::meanGreyOutside(int x0, int y0, int x1, int y1) const {
  double sum = 0.0;
  size_t count = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      if (x >= x0 && x < x1 && y >= y0 && y < y1) continue;
      sum += at(x, y).grey();
      ++count;
    }
  return count ? sum / double(count) : 0.0;
}

double CPicture::meanDifferenceOutside(const CPicture& other, int x0, int y0, int x1,
                                       int y1) const {
  if (other.width != width || other.height != height)
    throw std::invalid_argument("pictures of different sizes");
  double sum = 0.0;
  size_t count = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      if (x >= x0 && x < x1 && y >= y0 && y < y1) continue;
      sum += std::fabs(at(x, y).grey() - other.at(x, y).grey());
      ++count;
    }
  return count ? sum / double(count) : 0.0;
}

}  // namespace DemoWindowTest
