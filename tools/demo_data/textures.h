#pragma once
// The demo's textures, made in code: a colour image and a tangent-space normal map per
// surface kind. Normal maps hold (n + 1) / 2 per channel: x along u, y along v, z out.
#include <cstdint>
#include <string>
#include <vector>

#include "util/image/bitmap.h"

namespace DemoData {

struct CSurfaceTextures {
  std::string name;  // the material's name; the files are name + ".dds" and name + "_n.dds"
  Util::CBitmap colour;
  Util::CBitmap normal;
};

// Heights in [0, 1], row by row, size × size, wrapping at the borders.
using THeights = std::vector<float>;

// The normal map of a height field; strength scales the slopes.
Util::CBitmap normalMapOf(const THeights& heights, uint32_t size, float strength);

// Smooth value noise in [0, 1] that wraps with the given period (in cells).
float tiledNoise(float x, float y, int period, uint32_t seed);

// Every surface the demo's materials name, in a fixed order.
std::vector<CSurfaceTextures> makeSurfaceTextures(uint32_t size);

// The textures in the form the device takes them, so that none is converted or compressed while
// the demo starts: every mip level the upload makes, each compressed to DXT5 blocks as the
// upload compresses a colour texture.
Util::CBitmap deviceTexture(const Util::CBitmap& colour);
// The normal map that the engine's normal-map conversion derives from an image (its red channel
// taken as heights), in the same form.
Util::CBitmap deviceNormalMap(const Util::CBitmap& heights);

}  // namespace DemoData
