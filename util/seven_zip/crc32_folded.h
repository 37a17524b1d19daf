#pragma once
// The CRC-32 of zip and 7z (reflected, polynomial 0xEDB88320), the same value as zlib's crc32,
// taken by folding 64 bytes at a time with carry-less multiplication where the processor has
// it: the checksum of every file read from an archive, which for stored data is most of the work.
#include <cstddef>
#include <cstdint>

namespace Util {

// The checksum of [data, data + size) continued from checksum (0 to start), as zlib's crc32.
uint32_t crc32Folded(uint32_t checksum, const uint8_t* data, size_t size);

}  // namespace Util
