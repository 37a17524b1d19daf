/*
 * Decodes images through FreeImage, which is bound at run time, from bytes held in memory or read
 * from disk. CImageSource::load hands the library four callbacks and a read position on its own
 * stack; the callbacks move that position and fetch bytes through CImageSource::read. A disk read
 * that falls short marks the position as cut, and load then discards whatever was decoded.
 * imageLibrary supplies the function table, which is filled once and shared by all callers.
 */
#include "util/image/reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "platform/system/shared_library.h"
#include "util/files/buffer.h"

namespace Util {

namespace {

struct CLoadedImageLibrary {
  CImageLibrary functions{};
  std::string error;
};

CLoadedImageLibrary loadImageLibrary() {
  CLoadedImageLibrary loaded;
  sys::SharedLibrary library;
  std::string& e = loaded.error;
  if (!library.open({"libfreeimage.so.3", "libfreeimage.so"}, e)) {
    e = "the image library cannot be loaded: " + e;
    return loaded;
  }
  CImageLibrary& f = loaded.functions;
  // The chain stops at the first name that fails to resolve, so the error text is about that one.
  const bool all = library.resolve("FreeImage_Initialise", f.initialise, e) &&
                   library.resolve("FreeImage_SetOutputMessage", f.setOutputMessage, e) &&
                   library.resolve("FreeImage_LoadFromHandle", f.loadFromHandle, e) &&
                   library.resolve("FreeImage_Unload", f.unload, e) &&
                   library.resolve("FreeImage_GetWidth", f.getWidth, e) &&
                   library.resolve("FreeImage_GetHeight", f.getHeight, e) &&
                   library.resolve("FreeImage_GetBPP", f.getBPP, e) &&
                   library.resolve("FreeImage_GetImageType", f.getImageType, e) &&
                   library.resolve("FreeImage_GetScanLine", f.getScanLine, e) &&
                   library.resolve("FreeImage_ConvertTo32Bits", f.convertTo32Bits, e) &&
                   library.resolve("FreeImage_GetPalette", f.getPalette, e) &&
                   library.resolve("FreeImage_IsTransparent", f.isTransparent, e) &&
                   library.resolve("FreeImage_GetTransparencyCount", f.getTransparencyCount, e) &&
                   library.resolve("FreeImage_GetTransparencyTable", f.getTransparencyTable, e) &&
                   library.resolve("FreeImage_Allocate", f.allocate, e) &&
                   library.resolve("FreeImage_SaveToHandle", f.saveToHandle, e);
  // A partly filled table is cleared, so testing one pointer is enough to tell whether all were
  // resolved.
  if (!all) loaded.functions = CImageLibrary{};
  return loaded;
}

struct CReadPosition {
  const CImageSource& source;
  uint64_t position = 0;
  bool cut = false;  // a disk read gave less than the file's size promised
};

// Reads like the library's memory handle: whole items while they last, then the bytes of a
// cut item, and a short read leaves the position at the end.
unsigned DLL_CALLCONV readBytes(void* buffer, unsigned size, unsigned count, fi_handle handle) {
  CReadPosition& in = *static_cast<CReadPosition*>(handle);
  if (size == 0 || count == 0) return 0;
  const uint64_t end = in.source.size();
  const uint64_t left = in.position < end ? end - in.position : 0;
  // With 10 bytes left, 10 items of 4 bytes asked for give items = 2 but wanted = 10: the cut
  // third item is copied too, and 2 is returned.
  const uint64_t items = std::min<uint64_t>(count, left / size);
  const size_t wanted = size_t(items < count ? left : items * size);
  const size_t copied = wanted ? in.source.read(in.position, buffer, wanted) : 0;
  if (copied < wanted) {
    // Moving to the end makes later reads return nothing, and the flag outlives the callback so
    // that load can reject the image.
    in.cut = true;
    in.position = end;
    return unsigned(copied / size);
  }
  // The max keeps a position already sought beyond the end where it is, instead of pulling it
  // back.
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
    base = (long long)in.source.size();
  else if (origin != SEEK_SET)
    return -1;
  const long long target = base + offset;
  if (target < 0) return -1;
  in.position = uint64_t(target);
  return 0;
}

long DLL_CALLCONV tellBytes(fi_handle handle) {
  const uint64_t position = static_cast<CReadPosition*>(handle)->position;
  // Clamped because long may have only 32 bits, while the position has 64.
  return long(std::min<uint64_t>(position, uint64_t(std::numeric_limits<long>::max())));
}

}  // namespace

const CImageLibrary& imageLibrary() {
  // A failed load is returned as a value, not thrown: a throw here would leave the static
  // uninitialised and repeat the load at the next call.
  static const CLoadedImageLibrary loaded = loadImageLibrary();
  if (!loaded.functions.saveToHandle) throw std::runtime_error(loaded.error);
  return loaded.functions;
}

// Keeps a pointer to the file without owning it, so the file must outlive this source.
CImageSource::CImageSource(const CFileBuffer& file)
    : m_head(file.bytes()), m_size(file.fileSize()), m_file(&file) {}

size_t CImageSource::read(uint64_t at, void* out, size_t n) const {
  if (m_file) return m_file->readAt(at, out, n);
  // Also keeps the subtraction below from wrapping around.
  if (at >= m_size) return 0;
  n = size_t(std::min<uint64_t>(n, m_size - at));
  std::memcpy(out, m_head.data() + at, n);
  return n;
}

FIBITMAP* CImageSource::load(int formatId, int flags) const {
  FreeImageIO io;
  io.read_proc = readBytes;
  io.write_proc = writeNothing;
  io.seek_proc = seekBytes;
  io.tell_proc = tellBytes;
  CReadPosition in{*this};
  FIBITMAP* image = imageLibrary().loadFromHandle(FREE_IMAGE_FORMAT(formatId), &io, &in, flags);
  // The library may still return an image after a short read, so a non-null result alone does not
  // prove the pixels complete.
  if (image && in.cut) {
    imageLibrary().unload(image);
    return nullptr;
  }
  return image;
}

}  // namespace Util
