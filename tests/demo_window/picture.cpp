/*
 * Holds a picture as one row-major array of pixels, loads and saves it, and measures or shrinks
 * it. The two means skip a half-open rectangle, so a caller can leave out an area such as the
 * demo's panel. Nothing is cached: each measure walks the pixels again. Pictures of different
 * sizes cannot be compared directly; the larger goes through shrunkTo first.
 */
#include "demo_window/picture.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>

#include "util/image/bitmap.h"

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
      // With h = 360, picture row 0 comes from bitmap row 359.
      const Util::CRGBA c = bitmap.getPixel(uint32_t(x), uint32_t(h - 1 - y));
      picture.set(x, y, {c.r, c.g, c.b});
    }
  return picture;
}

void CPicture::savePPM(const std::string& path) const {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << width << " " << height << "\n255\n";
  for (const CColour& c : pixels) out << char(c.r) << char(c.g) << char(c.b);
  // A failed open leaves the stream failed too, so this check also covers a missing folder.
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool CPicture::isOneColour() const {
  for (const CColour& pixel : pixels)
    if (pixel.r != pixels[0].r || pixel.g != pixels[0].g || pixel.b != pixels[0].b) return false;
  // An empty picture ends here as well, since the loop never reaches pixels[0].
  return true;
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

double CPicture::meanDifferenceOutside(const CPicture& other, int x0, int y0, int x1, int y1,
                                       int top, int bottom) const {
  // at() checks no bounds and uses each picture's own width, so unequal sizes would pair the wrong
  // pixels.
  if (other.width != width || other.height != height)
    throw std::invalid_argument("pictures of different sizes");
  if (bottom < 0) bottom = height;
  double sum = 0.0;
  size_t count = 0;
  for (int y = std::max(top, 0); y < std::min(bottom, height); ++y)
    for (int x = 0; x < width; ++x) {
      if (x >= x0 && x < x1 && y >= y0 && y < y1) continue;
      sum += std::fabs(at(x, y).grey() - other.at(x, y).grey());
      ++count;
    }
  // With no pixel left to compare, the result is 0.0, the same as for equal pictures.
  return count ? sum / double(count) : 0.0;
}

CPicture CPicture::shrunkTo(int newWidth, int newHeight) const {
  if (newWidth < 1 || newHeight < 1 || newWidth > width || newHeight > height)
    throw std::invalid_argument("a picture shrinks only to a smaller size");
  CPicture shrunk(newWidth, newHeight);
  for (int y = 0; y < newHeight; ++y)
    for (int x = 0; x < newWidth; ++x) {
      // Neighbouring blocks share their edges, so no source pixel is missed or counted twice. From
      // 640 to 400 wide, x = 1 covers columns 1 and 2, and x = 2 only column 3. As the new size is
      // never larger, a block holds at least one pixel and count is not zero.
      const int left = x * width / newWidth, right = (x + 1) * width / newWidth;
      const int top = y * height / newHeight, bottom = (y + 1) * height / newHeight;
      double r = 0.0, g = 0.0, b = 0.0;
      for (int v = top; v < bottom; ++v)
        for (int u = left; u < right; ++u) {
          r += at(u, v).r;
          g += at(u, v).g;
          b += at(u, v).b;
        }
      const double count = double((right - left) * (bottom - top));
      shrunk.set(x, y,
                 {uint8_t(std::lround(r / count)), uint8_t(std::lround(g / count)),
                  uint8_t(std::lround(b / count))});
    }
  return shrunk;
}

}  // namespace DemoWindowTest
