#pragma once
// PNG files read through libpng straight into a bitmap's level. The file's chunks are walked
// first, over the bytes in memory or read from the disk a block at a time: a chunk whose length
// runs past the end of the file, or image data too short to fill the header's size, is refused
// before libpng reads a byte, so that no length or size the file states is allocated on its word.
#include <cstdint>

#include "util/image/bitmap.h"

namespace Util {

class CImageSource;

// What a PNG file's chunks hold, from a walk that checked every chunk lies inside the file.
struct CPngLayout {
  uint32_t width = 0, height = 0;
  uint8_t bitDepth = 0, colourType = 0;
  bool interlaced = false;
  uint64_t imageDataBytes = 0;  // the compressed pixels: the IDAT chunks' lengths summed
};

// Throws std::runtime_error with the reason: no PNG signature, a chunk cut or past the end of
// the file (named), no header or end chunk, a header of another length or of a depth and colour
// type PNG does not have, a size past the limits or one the image data cannot fill.
CPngLayout readPNGLayout(const CImageSource& file);

// The picture as colour pixels (format 1), bottom row first: every depth and colour type, with
// tRNS transparency as alpha and 16-bit channels rounded to 8. Values are taken as stored (a
// texel is data, not a picture for this screen's gamma). Throws std::runtime_error with the
// reason for a file it does not read.
CBitmap::CLevel readPNG(const CImageSource& file);

}  // namespace Util
