#pragma once
// DDS files: textures in the forms the device takes (DXT blocks with their mip levels, cube
// maps), read and written. A DDS file stores its top row first: levels are turned over on
// reading and on writing, so that a bitmap keeps its bottom row first as every other image file
// gives it, and a DDS texture shows the same way up as the picture it was made from.
#include <cstdint>
#include <vector>

#include "util/image/bitmap.h"

namespace Util {

class CImageSource;

// The images of a DDS file: one, or the six faces of a cube map (+X, -X, +Y, -Y, +Z, -Z), each
// with the file's levels. Blocks are kept as they are, turned over without being decoded;
// levels below one whose height is not a multiple of 4 (which no block row can turn over, as in
// the 6-pixel level of a 12-pixel texture) are left out. Throws std::runtime_error with the
// reason for a file it does not read.
std::vector<CBitmap> readDDS(const CImageSource& file);

// A DDS file of one bitmap, or of six as a cube map: all of the same size, format and levels.
// Formats: the three block formats, colour (A8R8G8B8), alpha (A8), luminance (L8), offsets
// (V8U8) and the two float formats. Throws std::invalid_argument for bitmaps it cannot write.
std::vector<uint8_t> writeDDS(const std::vector<const CBitmap*>& images);

}  // namespace Util
