/*
 * Converts 4x4 texel blocks to and from a 16-byte form: eight bytes of alpha, then eight of
 * colour, each holding two endpoints and an index per texel. Encoder and decoder build their
 * palettes with the same two functions, so the error measured while encoding is the error the
 * decoder here reproduces. compressDxt5 cuts an image into blocks and passes each to
 * encodeDxt5Block.
 */
#include "platform/d3dx/block_compression.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace d3dx {
namespace {

// Adding 127 before dividing rounds to the nearest step: 128 gives (3968 + 127) / 255 = 16.
// Channels must be 0..255, or they spill into neighbouring fields.
uint16_t toRgb565(int r, int g, int b) {
  return static_cast<uint16_t>(((r * 31 + 127) / 255) << 11 | ((g * 63 + 127) / 255) << 5 |
                               ((b * 31 + 127) / 255));
}

// The top bits are repeated in the low ones so that full scale stays full: 31 becomes 248 | 7 =
// 255, and 16 becomes 128 | 4 = 132.
void fromRgb565(uint16_t colour, int rgb[3]) {
  const int r = colour >> 11 & 31, g = colour >> 5 & 63, b = colour & 31;
  rgb[0] = (r << 3) | (r >> 2);
  rgb[1] = (g << 2) | (g >> 4);
  rgb[2] = (b << 3) | (b >> 2);
}

// The order of the endpoints selects the mode. With a0 > a1 six values lie between them: 255 and 0
// give 218 at index 2. Otherwise four lie between, and indices 6 and 7 are fixed at 0 and 255.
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

// Entries 2 and 3 lie one and two thirds of the way from c0 to c1, whichever endpoint is larger;
// there is no three-colour mode here.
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
    // Three bits per texel, texel 0 lowest, fill 48 bits, which are the six bytes written below.
    bits |= static_cast<uint64_t>(best) << (3 * i);
  }
  out[0] = static_cast<uint8_t>(a0);
  out[1] = static_cast<uint8_t>(a1);
  for (int i = 0; i < 6; ++i) out[2 + i] = static_cast<uint8_t>(bits >> (8 * i));
}

// Indices of the nearest palette entries; returns the summed squared error.
long fitColours(const uint8_t pixels[64], uint16_t c0, uint16_t c1, uint32_t& bits) {
  int palette[4][3];
  colourPalette(c0, c1, palette);
  long total = 0;
  bits = 0;
  for (int i = 0; i < 16; ++i) {
    int best = 0, bestError = INT_MAX;
    // Equal endpoints make all four entries the same, so index 0 is enough.
    for (int p = 0; p < (c0 == c1 ? 1 : 4); ++p) {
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
    total += bestError;
    bits |= static_cast<uint32_t>(best) << (2 * i);
  }
  return total;
}

// Endpoints on one of the four diagonals of the block's colour box, whichever fits best.
void encodeColour(const uint8_t pixels[64], uint8_t out[8]) {
  int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
  for (int i = 0; i < 16; ++i) {
    for (int k = 0; k < 3; ++k) {  // k: r, g, b from bytes 2, 1, 0
      lo[k] = std::min<int>(lo[k], pixels[i * 4 + 2 - k]);
      hi[k] = std::max<int>(hi[k], pixels[i * 4 + 2 - k]);
    }
  }
  long bestError = -1;
  uint16_t bestC0 = 0, bestC1 = 0;
  uint32_t bestBits = 0;
  // Red always runs from high to low; bit 0 of flip reverses green and bit 1 reverses blue. A
  // block going from red to green, for instance, is matched by flip 1, whose endpoints are (255,
  // 0, 0) and (0, 255, 0).
  for (int flip = 0; flip < 4; ++flip) {
    const bool flipG = flip & 1, flipB = flip & 2;
    uint16_t c0 = toRgb565(hi[0], flipG ? lo[1] : hi[1], flipB ? lo[2] : hi[2]);
    uint16_t c1 = toRgb565(lo[0], flipG ? hi[1] : lo[1], flipB ? hi[2] : lo[2]);
    // The swap must precede the fit, because the indices refer to this order of endpoints.
    if (c0 < c1) std::swap(c0, c1);
    uint32_t bits = 0;
    const long error = fitColours(pixels, c0, c1, bits);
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

}  // namespace

void encodeDxt5Block(const uint8_t pixels[64], uint8_t block[16]) {
  encodeAlpha(pixels, block);
  encodeColour(pixels, block + 8);
}

void decodeDxt5Block(const uint8_t block[16], uint8_t pixels[64]) {
  int alphas[8];
  alphaPalette(block[0], block[1], alphas);
  uint64_t alphaBits = 0;
  for (int i = 0; i < 6; ++i) alphaBits |= static_cast<uint64_t>(block[2 + i]) << (8 * i);
  // Endpoints are stored low byte first, as encodeColour writes them.
  const uint16_t c0 = static_cast<uint16_t>(block[8] | block[9] << 8);
  const uint16_t c1 = static_cast<uint16_t>(block[10] | block[11] << 8);
  int colours[4][3];
  colourPalette(c0, c1, colours);
  uint32_t colourBits = 0;
  for (int i = 0; i < 4; ++i) colourBits |= static_cast<uint32_t>(block[12 + i]) << (8 * i);
  for (int i = 0; i < 16; ++i) {
    const int* rgb = colours[colourBits >> (2 * i) & 3];
    pixels[i * 4 + 0] = static_cast<uint8_t>(rgb[2]);
    pixels[i * 4 + 1] = static_cast<uint8_t>(rgb[1]);
    pixels[i * 4 + 2] = static_cast<uint8_t>(rgb[0]);
    pixels[i * 4 + 3] = static_cast<uint8_t>(alphas[alphaBits >> (3 * i) & 7]);
  }
}

void compressDxt5(const uint8_t* source, size_t sourcePitch, int width, int height,
                  uint8_t* destination, size_t destinationPitch) {
  // Block counts round up: a width of 5 gives (5 + 3) / 4 = 2 blocks, and a width of 0 gives none.
  for (int by = 0; by < (height + 3) / 4; ++by) {
    for (int bx = 0; bx < (width + 3) / 4; ++bx) {
      uint8_t pixels[64];
      for (int y = 0; y < 4; ++y) {
        const int sy = std::min(by * 4 + y, height - 1);
        for (int x = 0; x < 4; ++x) {
          // In that second block columns 4 to 7 all clamp to 4, so nothing past the row is read.
          const int sx = std::min(bx * 4 + x, width - 1);
          std::memcpy(pixels + (y * 4 + x) * 4, source + sy * sourcePitch + sx * 4, 4);
        }
      }
      encodeDxt5Block(pixels, destination + by * destinationPitch + bx * 16);
    }
  }
}

}  // namespace d3dx
