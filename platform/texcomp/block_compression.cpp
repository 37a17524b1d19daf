#include "platform/texcomp/block_compression.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace texcomp {
namespace {

uint16_t toRgb565(int r, int g, int b) {
  return static_cast<uint16_t>(((r * 31 + 127) / 255) << 11 | ((g * 63 + 127) / 255) << 5 |
                               ((b * 31 + 127) / 255));
}

void fromRgb565(uint16_t colour, int rgb[3]) {
  const int r = colour >> 11 & 31, g = colour >> 5 & 63, b = colour & 31;
  rgb[0] = (r << 3) | (r >> 2);
  rgb[1] = (g << 2) | (g >> 4);
  rgb[2] = (b << 3) | (b >> 2);
}

void alphaPalette(int a0, int a1, int palette[8]) {
  palette[0] = a0;
  palette[1] = a1;
  if (a0 > a1) {
    for (int i = 1; i < 7; ++i) palette[i + 1] = ((7 - i) * a0 + i * a1) / 7;
  } else {
    for (int i = 1; i < 5; ++i) palette[i + 1] = ((5 - i) * a0 + i * a1) / 5;
    palette[6] = 0;
    palette[7] = 255;
  }
}

void colourPalette(uint16_t c0, uint16_t c1, int palette[4][3]) {
  fromRgb565(c0, palette[0]);
  fromRgb565(c1, palette[1]);
  for (int k = 0; k < 3; ++k) {
    palette[2][k] = (2 * palette[0][k] + palette[1][k]) / 3;
    palette[3][k] = (palette[0][k] + 2 * palette[1][k]) / 3;
  }
}

void encodeAlpha(const uint8_t pixels[64], uint8_t out[8]) {
  int lo = 255, hi = 0;
  for (int i = 0; i < 16; ++i) {
    lo = std::min<int>(lo, pixels[i * 4 + 3]);
    hi = std::max<int>(hi, pixels[i * 4 + 3]);
  }
  // Eight-value mode needs a0 > a1; a flat block uses index 0 throughout.
  const int a0 = hi, a1 = lo;
  int palette[8];
  alphaPalette(a0, a1, palette);
  uint64_t bits = 0;
  for (int i = 0; i < 16; ++i) {
    int best = 0, bestError = INT_MAX;
    for (int p = 0; p < (a0 > a1 ? 8 : 1); ++p) {
      const int error = std::abs(palette[p] - pixels[i * 4 + 3]);
      if (error < bestError) {
        bestError = error;
        best = p;
      }
    }
    bits |= static_cast<uint64_t>(best) << (3 * i);
  }
  out[0] = static_cast<uint8_t>(a0);
  out[1] = static_cast<uint8_t>(a1);
  for (int i = 0; i < 6; ++i) out[2 + i] = static_cast<uint8_t>(bits >> (8 * i));
}

// DXT1's three-colour mode (c0 <= c1): the two endpoints, their midpoint and transparent black.
void halfwayPalette(uint16_t c0, uint16_t c1, int palette[4][3]) {
  fromRgb565(c0, palette[0]);
  fromRgb565(c1, palette[1]);
  for (int k = 0; k < 3; ++k) {
    palette[2][k] = (palette[0][k] + palette[1][k]) / 2;
    palette[3][k] = 0;
  }
}

constexpr int OpaqueAlpha = 128;

bool isOpaque(const uint8_t pixels[64], int i) { return pixels[i * 4 + 3] >= OpaqueAlpha; }

bool hasTransparentTexel(const uint8_t pixels[64]) {
  for (int i = 0; i < 16; ++i)
    if (!isOpaque(pixels, i)) return true;
  return false;
}

// How a colour half is read: four colours (DXT3 and DXT5 always, DXT1 when c0 > c1), or DXT1's
// three colours and transparent black (c0 <= c1), where texels below the opaque alpha go.
enum class ColourMode { Four, ThreeWithHoles };

// Indices of the nearest palette entries; returns the summed squared error.
long fitColours(const uint8_t pixels[64], uint16_t c0, uint16_t c1, ColourMode mode,
                uint32_t& bits) {
  int palette[4][3];
  int entries = 3;
  if (mode == ColourMode::Four) {
    colourPalette(c0, c1, palette);
    entries = c0 == c1 ? 1 : 4;
  } else {
    halfwayPalette(c0, c1, palette);
  }
  long total = 0;
  bits = 0;
  for (int i = 0; i < 16; ++i) {
    int best = 3, bestError = 0;
    if (mode == ColourMode::Four || isOpaque(pixels, i)) {
      best = 0;
      bestError = INT_MAX;
      for (int p = 0; p < entries; ++p) {
        int error = 0;
        for (int k = 0; k < 3; ++k) {
          const int d = palette[p][k] - pixels[i * 4 + 2 - k];
          error += d * d;
        }
        if (error < bestError) {
          bestError = error;
          best = p;
        }
      }
    }
    total += bestError;
    bits |= static_cast<uint32_t>(best) << (2 * i);
  }
  return total;
}

// Endpoints on one of the four diagonals of the colour box of the texels the mode keeps,
// whichever fits best, in the order that selects the mode.
void encodeColour(const uint8_t pixels[64], ColourMode mode, uint8_t out[8]) {
  int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
  bool any = false;
  for (int i = 0; i < 16; ++i) {
    if (mode == ColourMode::ThreeWithHoles && !isOpaque(pixels, i)) continue;
    any = true;
    for (int k = 0; k < 3; ++k) {  // k: r, g, b from bytes 2, 1, 0
      lo[k] = std::min<int>(lo[k], pixels[i * 4 + 2 - k]);
      hi[k] = std::max<int>(hi[k], pixels[i * 4 + 2 - k]);
    }
  }
  if (!any) std::fill(lo, lo + 3, 0), std::fill(hi, hi + 3, 0);
  long bestError = -1;
  uint16_t bestC0 = 0, bestC1 = 0;
  uint32_t bestBits = 0;
  for (int flip = 0; flip < 4; ++flip) {
    const bool flipG = flip & 1, flipB = flip & 2;
    uint16_t c0 = toRgb565(hi[0], flipG ? lo[1] : hi[1], flipB ? lo[2] : hi[2]);
    uint16_t c1 = toRgb565(lo[0], flipG ? hi[1] : lo[1], flipB ? hi[2] : lo[2]);
    if ((mode == ColourMode::Four) == (c0 < c1)) std::swap(c0, c1);
    uint32_t bits = 0;
    const long error = fitColours(pixels, c0, c1, mode, bits);
    if (bestError < 0 || error < bestError) {
      bestError = error;
      bestC0 = c0;
      bestC1 = c1;
      bestBits = bits;
    }
  }
  out[0] = static_cast<uint8_t>(bestC0);
  out[1] = static_cast<uint8_t>(bestC0 >> 8);
  out[2] = static_cast<uint8_t>(bestC1);
  out[3] = static_cast<uint8_t>(bestC1 >> 8);
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(bestBits >> (8 * i));
}

// DXT3: four bits of alpha per texel, rounded.
void encodeExplicitAlpha(const uint8_t pixels[64], uint8_t out[8]) {
  std::memset(out, 0, 8);
  for (int i = 0; i < 16; ++i) {
    const int value = (pixels[i * 4 + 3] * 15 + 127) / 255;
    out[i / 2] |= static_cast<uint8_t>(value << (4 * (i % 2)));
  }
}

// The colour half of any block; `fourColours` is false for DXT1, whose endpoint order picks
// its mode. Alpha is left to the caller.
void decodeColour(const uint8_t colour[8], bool fourColours, uint8_t pixels[64]) {
  const uint16_t c0 = static_cast<uint16_t>(colour[0] | colour[1] << 8);
  const uint16_t c1 = static_cast<uint16_t>(colour[2] | colour[3] << 8);
  int palette[4][3];
  const bool transparentLast = !fourColours && c0 <= c1;
  if (transparentLast)
    halfwayPalette(c0, c1, palette);
  else
    colourPalette(c0, c1, palette);
  uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits |= static_cast<uint32_t>(colour[4 + i]) << (8 * i);
  for (int i = 0; i < 16; ++i) {
    const unsigned index = bits >> (2 * i) & 3;
    const int* rgb = palette[index];
    pixels[i * 4 + 0] = static_cast<uint8_t>(rgb[2]);
    pixels[i * 4 + 1] = static_cast<uint8_t>(rgb[1]);
    pixels[i * 4 + 2] = static_cast<uint8_t>(rgb[0]);
    pixels[i * 4 + 3] = transparentLast && index == 3 ? 0 : 255;
  }
}

void decodeInterpolatedAlpha(const uint8_t alpha[8], uint8_t pixels[64]) {
  int palette[8];
  alphaPalette(alpha[0], alpha[1], palette);
  uint64_t bits = 0;
  for (int i = 0; i < 6; ++i) bits |= static_cast<uint64_t>(alpha[2 + i]) << (8 * i);
  for (int i = 0; i < 16; ++i)
    pixels[i * 4 + 3] = static_cast<uint8_t>(palette[bits >> (3 * i) & 7]);
}

void decodeExplicitAlpha(const uint8_t alpha[8], uint8_t pixels[64]) {
  for (int i = 0; i < 16; ++i)
    pixels[i * 4 + 3] = static_cast<uint8_t>((alpha[i / 2] >> (4 * (i % 2)) & 15) * 17);
}

// Index rows: the colour half keeps one byte a row, DXT3's alpha two, DXT5's alpha 12 bits.
void flipByteRows(uint8_t* rows, size_t bytesPerRow, int count) {
  for (int top = 0, bottom = count - 1; top < bottom; ++top, --bottom)
    for (size_t b = 0; b < bytesPerRow; ++b)
      std::swap(rows[top * bytesPerRow + b], rows[bottom * bytesPerRow + b]);
}

void flipInterpolatedAlphaRows(uint8_t alpha[8], int count) {
  uint64_t bits = 0;
  for (int i = 0; i < 6; ++i) bits |= static_cast<uint64_t>(alpha[2 + i]) << (8 * i);
  uint64_t rows[4];
  for (int r = 0; r < 4; ++r) rows[r] = bits >> (12 * r) & 0xfff;
  for (int top = 0, bottom = count - 1; top < bottom; ++top, --bottom)
    std::swap(rows[top], rows[bottom]);
  bits = 0;
  for (int r = 0; r < 4; ++r) bits |= rows[r] << (12 * r);
  for (int i = 0; i < 6; ++i) alpha[2 + i] = static_cast<uint8_t>(bits >> (8 * i));
}

// All four rows, as every block of a DDS image 4 or more texels high turns: each row's indices
// are one byte of colour, two of explicit alpha or 12 bits of interpolated alpha, and the rows
// swap ends without a loop.
void flipWholeBlock(BlockFormat format, uint8_t* block) {
  uint8_t* colour = format == BlockFormat::Dxt1 ? block : block + 8;
  std::swap(colour[4], colour[7]);
  std::swap(colour[5], colour[6]);
  if (format == BlockFormat::Dxt3) {
    std::swap(block[0], block[6]);
    std::swap(block[1], block[7]);
    std::swap(block[2], block[4]);
    std::swap(block[3], block[5]);
  } else if (format == BlockFormat::Dxt5) {
    // Written out byte by byte, so that the compiler makes one load and one store of them.
    uint8_t* indices = block + 2;
    uint64_t bits = uint64_t(indices[0]) | uint64_t(indices[1]) << 8 | uint64_t(indices[2]) << 16 |
                    uint64_t(indices[3]) << 24 | uint64_t(indices[4]) << 32 |
                    uint64_t(indices[5]) << 40;
    bits = (bits & 0xfff) << 36 | (bits & 0xfff000) << 12 | (bits >> 12 & 0xfff000) |
           (bits >> 36 & 0xfff);
    indices[0] = uint8_t(bits);
    indices[1] = uint8_t(bits >> 8);
    indices[2] = uint8_t(bits >> 16);
    indices[3] = uint8_t(bits >> 24);
    indices[4] = uint8_t(bits >> 32);
    indices[5] = uint8_t(bits >> 40);
  }
}

}  // namespace

void encodeBlock(BlockFormat format, const uint8_t pixels[64], uint8_t* block) {
  switch (format) {
    case BlockFormat::Dxt1:
      encodeColour(pixels,
                   hasTransparentTexel(pixels) ? ColourMode::ThreeWithHoles : ColourMode::Four,
                   block);
      return;
    case BlockFormat::Dxt3:
      encodeExplicitAlpha(pixels, block);
      encodeColour(pixels, ColourMode::Four, block + 8);
      return;
    case BlockFormat::Dxt5:
      encodeAlpha(pixels, block);
      encodeColour(pixels, ColourMode::Four, block + 8);
      return;
  }
}

void decodeBlock(BlockFormat format, const uint8_t* block, uint8_t pixels[64]) {
  switch (format) {
    case BlockFormat::Dxt1:
      decodeColour(block, false, pixels);
      return;
    case BlockFormat::Dxt3:
      decodeColour(block + 8, true, pixels);
      decodeExplicitAlpha(block, pixels);
      return;
    case BlockFormat::Dxt5:
      decodeColour(block + 8, true, pixels);
      decodeInterpolatedAlpha(block, pixels);
      return;
  }
}

void compress(BlockFormat format, const uint8_t* source, size_t sourcePitch, int width, int height,
              uint8_t* destination, size_t destinationPitch) {
  const size_t bytes = blockBytes(format);
  for (int by = 0; by < (height + 3) / 4; ++by) {
    for (int bx = 0; bx < (width + 3) / 4; ++bx) {
      uint8_t pixels[64];
      for (int y = 0; y < 4; ++y) {
        const int sy = std::min(by * 4 + y, height - 1);
        for (int x = 0; x < 4; ++x) {
          const int sx = std::min(bx * 4 + x, width - 1);
          std::memcpy(pixels + (y * 4 + x) * 4, source + sy * sourcePitch + sx * 4, 4);
        }
      }
      encodeBlock(format, pixels, destination + by * destinationPitch + bx * bytes);
    }
  }
}

void flipBlockRows(BlockFormat format, uint8_t* block, int rows) {
  rows = std::clamp(rows, 1, 4);
  if (rows == 4) {
    flipWholeBlock(format, block);
    return;
  }
  uint8_t* colour = format == BlockFormat::Dxt1 ? block : block + 8;
  flipByteRows(colour + 4, 1, rows);
  if (format == BlockFormat::Dxt3) flipByteRows(block, 2, rows);
  if (format == BlockFormat::Dxt5) flipInterpolatedAlphaRows(block, rows);
}

}  // namespace texcomp
