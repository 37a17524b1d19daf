/*
 * Computes tiling surface images from hashed lattice noise, with no stored state or random source,
 * so a given size yields the same textures on every run. Each surface is a pair of functions over
 * (u, v): one gives a height, the other a colour that also receives that height. Heights are
 * sampled first for the whole image, then colour and normal map are both derived from that one
 * field, which keeps relief and paint aligned. Packing into compressed mip levels is a separate
 * later step that takes a finished image and leaves it unchanged.
 */
#include "tools/demo_data/textures.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "platform/texcomp/block_compression.h"
#include "util/math/vector.h"

namespace DemoData {

namespace {

struct CColour {
  float r, g, b;
};

// Unsigned arithmetic is deliberate: the products overflow, which is defined as wrapping here but
// would be undefined for int.
uint32_t hash(int x, int y, uint32_t seed) {
  uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + seed * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}

float hashFloat(int x, int y, uint32_t seed) { return float(hash(x, y, seed) & 0xFFFF) / 65535.0f; }

// Maps 0 to 0 and 1 to 1 with zero slope at both ends, so neighbouring noise cells meet without a
// crease; 0.25 becomes 0.15625.
float smooth(float t) { return t * t * (3.0f - 2.0f * t); }

// Several octaves of wrapped noise.
float fractalNoise(float x, float y, int period, uint32_t seed) {
  // Coordinates and period double together, so every octave repeats over the same stretch as the
  // first. To tile, callers scale u and v by the period they pass, as in u * 8 with period 8. The
  // weights add up to 0.9375, and dividing by that total keeps the result in [0, 1]. Octaves use
  // seed to seed + 3, so seeds less than 4 apart share some lattices.
  float sum = 0.0f, weight = 0.5f, total = 0.0f;
  for (int octave = 0; octave < 4; ++octave) {
    sum += weight * tiledNoise(x, y, period, seed + uint32_t(octave));
    total += weight;
    x *= 2.0f;
    y *= 2.0f;
    period *= 2;
    weight *= 0.5f;
  }
  return sum / total;
}

// The clamp must precede the cast, since converting an out-of-range float to uint8_t is undefined.
// Adding 0.5 rounds to nearest: 0.5 gives 128.
uint8_t toByte(float v) { return uint8_t(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); }

Util::CBitmap colourImage(uint32_t size, const std::function<CColour(uint32_t, uint32_t)>& at) {
  Util::CBitmap image;
  image.init(size, size, Util::CBitmap::FormatRGBA);
  uint8_t* p = image.getPixels();
  for (uint32_t y = 0; y < size; ++y)
    for (uint32_t x = 0; x < size; ++x, p += 4) {
      const CColour c = at(x, y);
      p[0] = toByte(c.b);
      p[1] = toByte(c.g);
      p[2] = toByte(c.r);
      p[3] = 255;
    }
  return image;
}

// Rows of bricks, each row shifted by half a brick; mortar where mortar is 1.
struct CBrickCell {
  int column, row;
  float mortar;  // 1 in the joint, 0 inside a brick, a short bevel between
};

CBrickCell brickCell(float u, float v, int columns, int rows, float joint) {
  const float fy = v * float(rows);
  const int row = int(std::floor(fy));
  const float fx = u * float(columns) + (row % 2 ? 0.5f : 0.0f);
  const int column = int(std::floor(fx));
  // Rescales the distance from brick widths to row heights so that it compares with dy; the final
  // 2 makes upright joints half as thick as level ones.
  const float dx = std::min(fx - float(column), 1.0f - (fx - float(column))) * float(rows) /
                   float(columns) * 2.0f;
  const float dy = std::min(fy - float(row), 1.0f - (fy - float(row)));
  const float d = std::min(dx, dy);
  // An odd row's shift can push the column to columns; the modulo gives both halves of the brick
  // cut by the border one identity. With 4 columns, u = 0.95 gives 4.3, hence column 0, as does u
  // = 0.05. Mortar is 1 up to joint, 0 from twice joint: at joint 0.06, d = 0.09 gives 0.5.
  return {column % columns, row, 1.0f - std::clamp((d - joint) / joint, 0.0f, 1.0f)};
}

CSurfaceTextures surface(const std::string& name, uint32_t size, float strength,
                         const std::function<float(float, float)>& height,
                         const std::function<CColour(float, float, float)>& colour) {
  // Filled completely before use, because the normal at a texel reads its neighbours' heights.
  THeights heights(size * size);
  for (uint32_t y = 0; y < size; ++y)
    for (uint32_t x = 0; x < size; ++x)
      heights[y * size + x] =
          height((float(x) + 0.5f) / float(size), (float(y) + 0.5f) / float(size));
  CSurfaceTextures t;
  t.name = name;
  t.colour = colourImage(size, [&](uint32_t x, uint32_t y) {
    return colour((float(x) + 0.5f) / float(size), (float(y) + 0.5f) / float(size),
                  heights[y * size + x]);
  });
  t.normal = normalMapOf(heights, size, strength);
  return t;
}

// The noise seed is fixed, so surfaces made here share one relief and differ in tint alone.
CSurfaceTextures plaster(const std::string& name, uint32_t size, CColour tint) {
  return surface(
      name, size, 1.5f, [](float u, float v) { return fractalNoise(u * 8.0f, v * 8.0f, 8, 11); },
      [tint](float, float, float h) {
        const float shade = 0.85f + 0.15f * h;
        return CColour{tint.r * shade, tint.g * shade, tint.b * shade};
      });
}

}  // namespace

float tiledNoise(float x, float y, int period, uint32_t seed) {
  const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
  const float fx = smooth(x - float(x0)), fy = smooth(y - float(y0));
  auto corner = [&](int cx, int cy) {
    // The second modulo handles negative cells, whose C++ remainder is negative: with period 8, -1
    // becomes 7. Period must be positive.
    const int wx = ((cx % period) + period) % period, wy = ((cy % period) + period) % period;
    return hashFloat(wx, wy, seed);
  };
  const float top = corner(x0, y0) + (corner(x0 + 1, y0) - corner(x0, y0)) * fx;
  const float bottom = corner(x0, y0 + 1) + (corner(x0 + 1, y0 + 1) - corner(x0, y0 + 1)) * fx;
  return top + (bottom - top) * fy;
}

Util::CBitmap normalMapOf(const THeights& heights, uint32_t size, float strength) {
  Util::CBitmap image;
  image.init(size, size, Util::CBitmap::FormatRGBA);
  // Callers step left or up by adding size - 1, because 0 - 1 in uint32_t would wrap to a huge
  // value that lands on the last texel only for power-of-two sizes.
  auto h = [&](uint32_t x, uint32_t y) { return heights[(y % size) * size + (x % size)]; };
  uint8_t* p = image.getPixels();
  for (uint32_t y = 0; y < size; ++y)
    for (uint32_t x = 0; x < size; ++x, p += 4) {
      // Central differences, measured per sixteenth of the texture so that a pattern
      // looks alike at every size.
      const float scale = 0.5f * float(size) / 16.0f * strength;
      const float dx = (h(x + 1, y) - h(x + size - 1, y)) * scale;
      const float dy = (h(x, y + 1) - h(x, y + size - 1)) * scale;
      // The normal leans away from rising heights. Its z of 1 before scaling means the length is
      // never zero; flat ground is stored as the bytes 255, 128, 128.
      Util::CVector n(-dx, -dy, 1.0f);
      n.normalize();
      p[0] = toByte(n.z * 0.5f + 0.5f);
      p[1] = toByte(n.y * 0.5f + 0.5f);
      p[2] = toByte(n.x * 0.5f + 0.5f);
      p[3] = 255;
    }
  return image;
}

std::vector<CSurfaceTextures> makeSurfaceTextures(uint32_t size) {
  std::vector<CSurfaceTextures> surfaces;
  surfaces.push_back(surface(
      "bricks", size, 2.0f,
      [](float u, float v) {
        const CBrickCell cell = brickCell(u, v, 4, 8, 0.06f);
        return (1.0f - cell.mortar) * (0.8f + 0.2f * fractalNoise(u * 16.0f, v * 16.0f, 16, 3));
      },
      [](float u, float v, float) {
        // Must repeat the arguments of the height function above, or the painted joints would
        // drift off the carved ones.
        const CBrickCell cell = brickCell(u, v, 4, 8, 0.06f);
        const float tone = 0.75f + 0.25f * hashFloat(cell.column, cell.row, 5);
        const float grain = 0.9f + 0.1f * fractalNoise(u * 32.0f, v * 32.0f, 32, 7);
        const CColour brick{0.62f * tone * grain, 0.3f * tone * grain, 0.22f * tone * grain};
        const CColour mortar{0.7f, 0.68f, 0.64f};
        const float m = cell.mortar;
        return CColour{brick.r + (mortar.r - brick.r) * m, brick.g + (mortar.g - brick.g) * m,
                       brick.b + (mortar.b - brick.b) * m};
      }));
  surfaces.push_back(surface(
      "tiles", size, 2.0f,
      [](float u, float v) {
        const float fx = u * 4.0f - std::floor(u * 4.0f), fy = v * 4.0f - std::floor(v * 4.0f);
        // Distance to the nearest tile edge, in tile widths: grout up to 0.02, full height from
        // 0.06, and 0.5 halfway at 0.04.
        const float edge = std::min({fx, 1.0f - fx, fy, 1.0f - fy});
        return std::clamp((edge - 0.02f) / 0.04f, 0.0f, 1.0f);
      },
      [](float u, float v, float h) {
        // An even number of tiles per side keeps the checkerboard alternating across the wrapped
        // border.
        const bool dark = (int(u * 4.0f) + int(v * 4.0f)) % 2 != 0;
        const float base = dark ? 0.35f : 0.8f;
        const float grain = 0.92f + 0.08f * fractalNoise(u * 16.0f, v * 16.0f, 16, 9);
        const float grout = 0.5f;
        // Height doubles as the blend factor: 0 gives plain grout, 1 the tile's own shade.
        const float c = grout + (base * grain - grout) * h;
        return CColour{c, c * 0.97f, c * 0.92f};
      }));
  surfaces.push_back(plaster("plaster", size, {0.86f, 0.84f, 0.8f}));
  surfaces.push_back(plaster("red_plaster", size, {0.8f, 0.12f, 0.1f}));
  surfaces.push_back(plaster("green_plaster", size, {0.15f, 0.7f, 0.2f}));
  surfaces.push_back(plaster("white", size, {0.9f, 0.9f, 0.9f}));
  surfaces.push_back(plaster("gold", size, {0.9f, 0.68f, 0.25f}));
  surfaces.push_back(surface(
      "stone", size, 1.0f, [](float u, float v) { return fractalNoise(u * 6.0f, v * 6.0f, 6, 21); },
      [](float u, float v, float h) {
        // Noise within 0.03 of its middle value traces thin contour lines, darkened to 0.8. Its
        // seed differs from the relief's, so veins do not follow the bumps.
        const float vein =
            std::abs(fractalNoise(u * 4.0f, v * 4.0f, 4, 31) - 0.5f) < 0.03f ? 0.8f : 1.0f;
        const float c = (0.6f + 0.25f * h) * vein;
        return CColour{c, c * 0.96f, c * 0.9f};
      }));
  return surfaces;
}

Util::CBitmap deviceTexture(const Util::CBitmap& colour) {
  Util::CBitmap levels = colour;
  levels.buildMipmaps();
  std::vector<Util::CBitmap::CLevel> compressed;
  for (uint32_t n = 0; n < levels.getNumLevels(); ++n) {
    const Util::CBitmap::CLevel& source = levels.getLevel(n);
    Util::CBitmap::CLevel level;
    level.width = source.width;
    level.height = source.height;
    level.format = Util::CBitmap::FormatDXT5;
    level.pixels.resize(Util::CBitmap::getLevelByteCount(level.width, level.height, level.format));
    // Source rows are read as tightly packed, four bytes per texel. The destination must already
    // have its full size, as compression writes straight into it.
    texcomp::compress(texcomp::BlockFormat::Dxt5, source.pixels.data(), size_t(source.width) * 4,
                      int(source.width), int(source.height), level.pixels.data(),
                      Util::CBitmap::getRowBytes(level.width, level.format));
    compressed.push_back(std::move(level));
  }
  Util::CBitmap result;
  result.setLevels(std::move(compressed));
  return result;
}

Util::CBitmap deviceNormalMap(const Util::CBitmap& heights) {
  // The conversion makes levels of its own; the upload makes them again from the first.
  Util::CBitmap image = heights;
  Util::CBitmap normals;
  normals.buildNormalMap(image, false);
  return deviceTexture(normals);
}

}  // namespace DemoData
