#pragma once
// A packed header: the archive header, packed (7-Zip packs it with LZMA) into one folder that a
// small header in the archive's place describes.
#include <cstdint>

#include "util/seven_zip/buffers.h"
#include "util/seven_zip/source.h"
#include "util/seven_zip/structure.h"

namespace Util {
namespace SevenZip {

// Where a packed header's packed data lies, from the end of the signature header.
struct CPackedRange {
  uint64_t begin = 0, end = 0;
};

// The header unpacked from the one folder the streams of a packed header describe, held to their
// sizes and checksums; base is where the bytes that described them lie in the archive.
CHeaderBytes unpackHeader(const CSevenZipSource& archive, const CStreams& streams, uint64_t base,
                          CPackedRange& range);

// Bytes of the archive that the header check reads (its headers), in room not zeroed first; a
// read that fails is refused (error #5). Callers have checked that the range lies inside.
CHeaderBytes readHeaderBytes(const CSevenZipSource& archive, uint64_t at, uint64_t count);

}  // namespace SevenZip
}  // namespace Util
