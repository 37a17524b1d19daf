#pragma once
// A picture of the demo's window, top row first, from the X server or from a grab's BMP file.
#include <cstdint>
#include <string>
#include <vector>

namespace DemoWindowTest {

struct CColour {
  uint8_t r = 0, g = 0, b = 0;
  double grey() const { return (r + g + b) / 3.0; }
};

class CPicture {
 public:
  CPicture() = default;
  CPicture(int width, int height);
  // A BMP file as the demo's grab writes it; throws when it cannot be read.
  static CPicture loadBMP(const std::string& path);

  // As a binary PPM file, which image viewers read; throws when it cannot be written.
  void savePPM(const std::string& path) const;

  int getWidth() const { return width; }
  int getHeight() const { return height; }
  bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
  const CColour& at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
  void set(int x, int y, CColour colour) { pixels[size_t(y) * size_t(width) + size_t(x)] = colour; }

  // Mean grey of every pixel outside the rectangle [x0, x1) × [y0, y1).
  double meanGreyOutside(int x0, int y0, int x1, int y1) const;
  // Mean absolute grey difference with a picture of the same size, outside the rectangle; only
  // rows [top, bottom) when they are given.
  double meanDifferenceOutside(const CPicture& other, int x0, int y0, int x1, int y1, int top = 0,
                               int bottom = -1) const;
  // Whether every pixel is of one colour, as a window nothing has drawn into yet.
  bool isOneColour() const;
  // The picture shrunk to a smaller size, each pixel the mean of those it covers.
  CPicture shrunkTo(int newWidth, int newHeight) const;

 private:
  int width = 0, height = 0;
  std::vector<CColour> pixels;
};

}  // namespace DemoWindowTest
