#pragma once
// Checks of an image file's header before the image library decodes it: the library sizes
// its pixels from the header alone, so a few bytes could make it allocate gigabytes.
#include <cstdint>
#include <vector>

#include "util/files/byte_view.h"
#include "util/image/reader.h"

namespace Util {

// Largest image loaded: 16384 pixels on a side and 1 GiB of 32-bit pixels.
constexpr uint32_t MaxImageSide = 16384;
constexpr uint64_t MaxImagePixelBytes = uint64_t(1) << 30;

// Throws std::runtime_error naming the size when an image of width x height pixels is empty or
// larger than the limits.
void checkImageSize(uint64_t width, uint64_t height);

// Throws std::runtime_error with the reason when the file's header claims a size beyond the
// limits, or more pixels than its bytes can hold. formatId is FreeImage's format identifier.
// Only a file that checksFromHead allows may have part of its bytes still on disk.
void checkImageFile(int formatId, const CImageSource& file);

// Whether the checks need only the file's first bytes: a plain TARGA whose pixels begin within
// them. The library then reads its pixel rows straight from the disk into the image; every other
// file is checked, run by run where it has runs, whole in memory.
bool checksFromHead(int formatId, CByteView head);

// What a DDS file holds, read from its header and checked against the limits and the file's
// size: every level of every face lies inside the file.
struct CDDSLayout {
  // How the file's pixels become a bitmap's.
  enum TSource {
    Blocks,  // DXT blocks, copied
    Copied,  // pixels of the bitmap's own layout, copied
    Masked   // pixels of 1 to 4 bytes read through channel masks into colour (format 1)
  };
  uint32_t width = 0, height = 0;
  uint32_t levels = 1;  // in the file, down from width x height
  uint32_t faces = 1;   // 6 for a cube map: +X, -X, +Y, -Y, +Z, -Z, each with its levels
  int32_t format = 0;   // the bitmaps' format (CBitmap's codes)
  TSource source = Copied;
  uint32_t bitCount = 0;             // bits a pixel in the file (not for blocks)
  uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha (Masked)
  bool luminance = false;            // the red mask gives all three colours (Masked)
  uint64_t dataStart = 0;            // where the first level starts

  // Bytes of one level in the file.
  uint64_t levelBytes(uint32_t level) const;
  uint64_t rowBytes(uint32_t level) const;
};

// The layout of a DDS file from its first bytes (all of its header) and its size. Throws
// std::runtime_error with the reason for a broken file, a size past the limits, a file cut
// before its last level, and the kinds of DDS this system does not read (volumes, texture
// arrays, cube maps without all six faces, pixel formats other than DXT1, DXT3, DXT5, 8 to 32
// bits a pixel through masks, A8, L8, V8U8 and 32-bit float RGBA and RG).
CDDSLayout readDDSLayout(CByteView head, uint64_t fileSize);

// Run-length TARGA pixels written out as the same image uncompressed, for the library to
// read: its own run-length reader reads and writes outside its buffers when a file holds few
// bytes a row (a tall narrow image, one of a single colour), and refused or corrupted what it
// loaded. What follows the pixels (the optional extension area and footer, whose offsets no
// longer hold) is left out. False, with plain untouched, for any other file; throws as
// checkImageFile does for a broken one.
bool expandTGARuns(CByteView bytes, std::vector<uint8_t>& plain);

}  // namespace Util
