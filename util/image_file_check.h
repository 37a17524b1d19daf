#pragma once
// Checks of an image file's header before the image library decodes it: the library sizes
// its pixels from the header alone, so a few bytes could make it allocate gigabytes.
#include <cstdint>
#include <vector>

#include "util/byte_view.h"
#include "util/image_reader.h"

namespace Util {

// Largest image loaded: 16384 pixels on a side and 1 GiB of 32-bit pixels.
constexpr uint32_t MaxImageSide = 16384;
constexpr uint64_t MaxImagePixelBytes = uint64_t(1) << 30;

// Throws std::runtime_error with the reason when the file's header claims a size beyond the
// limits, or more pixels than its bytes can hold. formatId is FreeImage's format identifier.
// Only a file that checksFromHead allows may have part of its bytes still on disk.
void checkImageFile(int formatId, const CImageSource& file);

// Whether the checks need only the file's first bytes: a plain TARGA whose pixels begin within
// them. The library then reads its pixel rows straight from the disk into the image; every other
// file is checked, run by run where it has runs, whole in memory.
bool checksFromHead(int formatId, CByteView head);

// Run-length TARGA pixels written out as the same image uncompressed, for the library to
// read: its own run-length reader reads and writes outside its buffers when a file holds few
// bytes a row (a tall narrow image, one of a single colour), and refused or corrupted what it
// loaded. What follows the pixels (the optional extension area and footer, whose offsets no
// longer hold) is left out. False, with plain untouched, for any other file; throws as
// checkImageFile does for a broken one.
bool expandTGARuns(CByteView bytes, std::vector<uint8_t>& plain);

}  // namespace Util
