#include "util/image_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace Util {

namespace {

struct CReadPosition {
  CByteView bytes;
  size_t position = 0;
};

// Reads like the library's memory handle: whole items while they last, then the bytes of a
// cut item, and a short read leaves the position at the end.
unsigned DLL_CALLCONV readBytes(void* buffer, unsigned size, unsigned count, fi_handle handle) {
  CReadPosition& in = *static_cast<CReadPosition*>(handle);
  if (size == 0 || count == 0) return 0;
  const size_t end = in.bytes.size();
  const size_t left = in.position < end ? end - in.position : 0;
  const size_t items = std::min<size_t>(count, left / size);
  const size_t copied = items < count ? left : items * size;
  if (copied) std::memcpy(buffer, in.bytes.data() + in.position, copied);
  in.position = items < count ? std::max(in.position, end) : in.position + copied;
  return unsigned(items);
}

unsigned DLL_CALLCONV writeNothing(void*, unsigned, unsigned, fi_handle) { return 0; }

// As the library's memory handle: any position from 0 on, the end of the bytes included and
// beyond it (where reads give nothing).
int DLL_CALLCONV seekBytes(fi_handle handle, long offset, int origin) {
  CReadPosition& in = *static_cast<CReadPosition*>(handle);
  long long base = 0;
  if (origin == SEEK_CUR)
    base = (long long)in.position;
  else if (origin == SEEK_END)
    base = (long long)in.bytes.size();
  else if (origin != SEEK_SET)
    return -1;
  const long long target = base + offset;
  if (target < 0) return -1;
  in.position = size_t(target);
  return 0;
}

long DLL_CALLCONV tellBytes(fi_handle handle) {
  const size_t position = static_cast<CReadPosition*>(handle)->position;
  return long(std::min<size_t>(position, size_t(std::numeric_limits<long>::max())));
}

}  // namespace

FIBITMAP* loadImageFromBytes(int formatId, CByteView bytes, int flags) {
  FreeImageIO io;
  io.read_proc = readBytes;
  io.write_proc = writeNothing;
  io.seek_proc = seekBytes;
  io.tell_proc = tellBytes;
  CReadPosition in{bytes, 0};
  return FreeImage_LoadFromHandle(FREE_IMAGE_FORMAT(formatId), &io, &in, flags);
}

}  // namespace Util
