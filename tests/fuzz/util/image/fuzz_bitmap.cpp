// The bitmap loader on BMP, TARGA, JPEG, PNG and DDS files read from memory: the first byte
// picks the format, the rest is the file. A refused file must leave the bitmap as it was; a DDS
// file is read as a cube map too, and what loads must read back whole.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <vector>

#include "util/files/memory_file.h"
#include "util/image/bitmap.h"

namespace {

// Every level holds its rows whole, and every pixel of it reads (blocks decoded).
void checkWhole(const Util::CBitmap& bitmap) {
  for (uint32_t n = 0; n < bitmap.getNumLevels(); ++n) {
    const Util::CBitmap::CLevel& level = bitmap.getLevel(n);
    if (level.pixels.size() !=
        Util::CBitmap::getLevelByteCount(level.width, level.height, level.format))
      std::abort();
    (void)bitmap.getPixel(level.width - 1, level.height - 1, n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const names[] = {"fuzz.bmp", "fuzz.tga", "fuzz.jpg", "fuzz.png", "fuzz.dds"};
  static const bool initialised = (Util::CBitmap::initFreeImage(), true);
  (void)initialised;
  if (size < 1) return 0;
  const char* name = names[data[0] % 5];
  const std::vector<uint8_t> file(data + 1, data + size);
  Util::registerMemoryFile(name, &file);
  Util::CBitmap bitmap;
  bitmap.init(3, 2, Util::CBitmap::FormatRGBA);
  bitmap.fill(0, 0x12345678u);
  const bool loaded = bitmap.loadFromFile(name);
  if (data[0] % 5 == 4) {
    Util::CBitmap faces[6];
    try {
      Util::CBitmap::loadCubeDDS(name, faces);
      for (const Util::CBitmap& face : faces) checkWhole(face);
    } catch (const std::exception&) {
    }
  }
  Util::registerMemoryFile(name, nullptr);
  if (loaded) checkWhole(bitmap);
  if (!loaded && (bitmap.getWidth(0) != 3 || bitmap.getHeight(0) != 2 ||
                  bitmap.getPixel(1, 1, 0) != Util::CRGBA(0x34, 0x56, 0x78, 0x12)))
    std::abort();
  return 0;
}
