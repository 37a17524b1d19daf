#pragma once
// Checks of an image file's header before the image library decodes it: the library sizes
// its pixels from the header alone, so a few bytes could make it allocate gigabytes.
#include <cstdint>
#include <vector>

namespace Util {

// Largest image loaded: 16384 pixels on a side and 1 GiB of 32-bit pixels.
constexpr uint32_t MaxImageSide = 16384;
constexpr uint64_t MaxImagePixelBytes = uint64_t(1) << 30;

// Throws std::runtime_error with the reason when the file's header claims a size beyond the
// limits, or more pixels than its bytes can hold. formatId is FreeImage's format identifier.
void checkImageFile(int formatId, const std::vector<uint8_t>& bytes);

}  // namespace Util
