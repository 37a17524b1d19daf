#pragma once
// The image library's loader over bytes in memory. The library's own memory handle copies a
// read of n one-byte items as n copies of one byte, which made it slower to decode from
// memory than from a file; this handle copies each read at once.
#include <FreeImage.h>

#include "util/byte_view.h"

namespace Util {

// The decoded image (the caller unloads it), or null when the library cannot decode the
// bytes. flags are the library's load flags.
FIBITMAP* loadImageFromBytes(int formatId, CByteView bytes, int flags);

}  // namespace Util
