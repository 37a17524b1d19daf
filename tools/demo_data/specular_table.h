#pragma once
// The lit shaders' specular lookup table: addressed by (N·H, specularity), it holds the
// highlight u^(16 + 240·v) in every channel, the same exponent range as the specular cube maps.
#include <cstdint>

#include "util/image/bitmap.h"

namespace DemoData {

// The name the lit shaders load the table by.
constexpr const char* SpecularTableName = "nhk.tga";

// width × height texels in format RGBA; texel (x, y) samples u and v at its centre, row 0 at
// v near 0.
Util::CBitmap makeSpecularTable(uint32_t width, uint32_t height);

}  // namespace DemoData
