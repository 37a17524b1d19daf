// The bitmap loader on BMP, TARGA and JPEG files read from memory: the first byte picks the
// format, the rest is the file. A refused file must leave the bitmap as it was.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "util/bitmap.h"
#include "util/memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const names[] = {"fuzz.bmp", "fuzz.tga", "fuzz.jpg"};
  static const bool initialised = (Util::CBitmap::initFreeImage(), true);
  (void)initialised;
  if (size < 1) return 0;
  const char* name = names[data[0] % 3];
  const std::vector<uint8_t> file(data + 1, data + size);
  Util::registerMemoryFile(name, &file);
  Util::CBitmap bitmap;
  bitmap.init(3, 2, Util::CBitmap::FormatRGBA);
  bitmap.fill(0, 0x12345678u);
  const bool loaded = bitmap.loadFromFile(name);
  Util::registerMemoryFile(name, nullptr);
  if (!loaded && (bitmap.getWidth(0) != 3 || bitmap.getHeight(0) != 2 ||
                  bitmap.getPixel(1, 1, 0) != Util::CRGBA(0x34, 0x56, 0x78, 0x12)))
    std::abort();
  return 0;
}
