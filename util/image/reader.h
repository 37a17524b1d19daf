#pragma once
// The image library's loader over an image file held in memory, or held in part with the rest
// read from the disk as the library asks for it. The library's own memory handle copies a read
// of n one-byte items as n copies of one byte, which made it slower to decode from memory than
// from a file; this handle copies each read at once.
#include <FreeImage.h>

#include <cstdint>

#include "util/files/byte_view.h"

namespace Util {

class CFileBuffer;

// The image library, loaded at its first use. Linked at start, it and the codecs it brings in
// (some twenty libraries) were loaded and relocated at every start, also where no image file is
// decoded (textures that are all DDS files).
struct CImageLibrary {
  decltype(&FreeImage_Initialise) initialise;
  decltype(&FreeImage_SetOutputMessage) setOutputMessage;
  decltype(&FreeImage_LoadFromHandle) loadFromHandle;
  decltype(&FreeImage_Unload) unload;
  decltype(&FreeImage_GetWidth) getWidth;
  decltype(&FreeImage_GetHeight) getHeight;
  decltype(&FreeImage_GetBPP) getBPP;
  decltype(&FreeImage_GetImageType) getImageType;
  decltype(&FreeImage_GetScanLine) getScanLine;
  decltype(&FreeImage_ConvertTo32Bits) convertTo32Bits;
  decltype(&FreeImage_GetPalette) getPalette;
  decltype(&FreeImage_IsTransparent) isTransparent;
  decltype(&FreeImage_GetTransparencyCount) getTransparencyCount;
  decltype(&FreeImage_GetTransparencyTable) getTransparencyTable;
  decltype(&FreeImage_Allocate) allocate;
  decltype(&FreeImage_SaveToHandle) saveToHandle;
};

// The library's functions; throws std::runtime_error with the cause when it cannot be loaded
// (which is not tried again).
const CImageLibrary& imageLibrary();

class CImageSource {
 public:
  explicit CImageSource(CByteView bytes) : m_head(bytes), m_size(bytes.size()) {}
  // The file's bytes in memory first, then the rest of it from the disk.
  explicit CImageSource(const CFileBuffer& file);

  // The file's first bytes: all of them unless the source reads the rest from the disk.
  CByteView head() const { return m_head; }
  uint64_t size() const { return m_size; }
  bool isWhole() const { return m_head.size() == m_size; }

  // Copies the bytes from `at` on; fewer than n at the end, or when the file on disk got
  // shorter since it was opened.
  size_t read(uint64_t at, void* out, size_t n) const;

  // The decoded image (the caller unloads it), or null when the library cannot decode the
  // bytes or a file on disk turned out shorter than it was. flags are the library's load flags.
  FIBITMAP* load(int formatId, int flags) const;

 private:
  CByteView m_head;
  uint64_t m_size;
  const CFileBuffer* m_file = nullptr;
};

}  // namespace Util
