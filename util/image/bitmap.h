#pragma once
// CPU images: a list of mip levels, each a plain array of pixels in one of a few formats.
// Images read from files keep the image library's row order: the first row in memory is the
// bottom row of the picture.

#include "util/math/rgba.h"

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace Util {

class IMStream;

// An allocator whose growing leaves new elements unset: pixel levels are either filled on
// purpose or written row by row in full, and clearing them first would write every byte twice.
template <class T>
struct CUnsetAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = CUnsetAllocator<U>;
  };
  CUnsetAllocator() = default;
  template <class U>
  CUnsetAllocator(const CUnsetAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  template <class U, class... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }
};

class CBitmap {
 public:
  // Format codes, stored in streams and understood by the driver's upload.
  enum : int32_t {
    FormatNone = 0,       // no pixels
    FormatRGBA = 1,       // 4 bytes: blue, green, red, alpha (the memory order of CRGBA)
    FormatDUDV = 2,       // 2 signed bytes: du, dv
    FormatAlpha = 3,      // 1 byte
    FormatLuminance = 4,  // 1 byte
    FormatFloat4 = 5,     // 4 floats
    FormatFloat2 = 6,     // 2 floats
    // Blocks of 4 x 4 pixels as the device takes them, from DDS files: 8 bytes a block for
    // DXT1, 16 for DXT3 and DXT5. Row 0 of a block is its bottom row, as in every level.
    FormatDXT1 = 7,
    FormatDXT3 = 8,
    FormatDXT5 = 9,
    FormatCount = 10
  };

  using TPixelBytes = std::vector<uint8_t, CUnsetAllocator<uint8_t>>;

  struct CLevel {
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t format = FormatNone;
    TPixelBytes pixels;  // width * height * bytes per pixel, rows without gaps
  };

  // 0 for the block formats, whose pixels have no bytes of their own.
  static uint32_t getBytesPerPixel(int32_t format);
  static bool isBlockFormat(int32_t format);
  // Bytes of one block of a block format, else 0.
  static uint32_t getBlockBytes(int32_t format);
  // Bytes of a level of that size and format: its rows, or its rows of blocks.
  static size_t getLevelByteCount(uint32_t width, uint32_t height, int32_t format);
  // Bytes from one row of pixels (of blocks, for the block formats) to the next.
  static size_t getRowBytes(uint32_t width, int32_t format);
  // Rows of pixels (of blocks) a level of that height holds.
  static uint32_t getRowCount(uint32_t height, int32_t format);

  // One level of that size and format, all pixel bytes zero; earlier levels are dropped.
  void init(uint32_t width, uint32_t height, int32_t format);
  void clear() { m_levels.clear(); }
  // Takes the levels as they are: each must hold its whole rows of its format.
  void setLevels(std::vector<CLevel> levels) { m_levels = std::move(levels); }
  bool isEmpty() const { return m_levels.empty(); }
  bool hasMipmaps() const { return m_levels.size() > 1; }
  uint32_t getNumLevels() const { return uint32_t(m_levels.size()); }

  const CLevel& getLevel(uint32_t n) const { return m_levels.at(n); }
  CLevel& getLevel(uint32_t n) { return m_levels.at(n); }
  uint32_t getWidth(uint32_t n = 0) const { return getLevel(n).width; }
  uint32_t getHeight(uint32_t n = 0) const { return getLevel(n).height; }
  uint8_t* getPixels(uint32_t n = 0) { return getLevel(n).pixels.data(); }
  const uint8_t* getPixels(uint32_t n = 0) const { return getLevel(n).pixels.data(); }
  int32_t getFormat() const { return m_levels.empty() ? FormatNone : m_levels[0].format; }
  bool isRGBA() const { return getFormat() == FormatRGBA; }

  // Every whole 4-byte word of the level becomes value.
  void fill(uint32_t level, uint32_t value);
  // The 4 bytes at (x, y) of the level; zero when they lie outside it.
  CRGBA getPixel(uint32_t x, uint32_t y, uint32_t level = 0) const;
  // The pixel of level 0 with x and y clamped into the image; zero for an empty bitmap.
  CRGBA getRGBA(int x, int y) const;
  // Copies a w x h rectangle of the source's level 0 at (sx, sy) to (dx, dy) of level 0,
  // clipped to both bitmaps. Both must have pixels of the same size.
  void blit(const CBitmap& source, int sx, int sy, int w, int h, int dx, int dy);

  // Mip levels: level i + 1 is half of level i, down to the last size both dimensions halve to.
  // Blocks cannot be averaged: a bitmap of a block format keeps the levels it has.
  uint32_t getMipCount() const;
  void buildMipmaps();
  void allocateMipmaps();

  // Every level of a block format becomes colour pixels (format 1); others are left as they are.
  void decodeBlocks();
  // Turns every level upside down, blocks without decoding them. A block level 4 or more
  // pixels high but not a multiple of 4 cannot be turned: it and the levels below it are
  // dropped. Returns the number of levels kept.
  uint32_t flipRows();

  // Maps derived from a height map (the red channel of a format-1 image); the result
  // replaces this bitmap. Neighbours wrap around the edges.
  void buildDUDV(const CBitmap& heights, bool normalise);
  void buildDUDVPackedAsRGBA(const CBitmap& heights, bool normalise);
  void buildNormalMap(CBitmap& heights, bool allLevels);

  // Files, through the image library, libpng and the DDS reader (bitmap_file.cpp, which stands
  // above them: they know the bitmap through this header only). Images come from the memory
  // files first, then disk.
  static void initFreeImage();
  void load(const char* path);
  void loadBMP(const char* path);
  void loadTGA(const char* path);
  void loadJPG(const char* path);
  // 1, 2, 4, 8 and 16 bits a channel, grey, palette and colour, with or without alpha; all
  // become format 1.
  void loadPNG(const char* path);
  // DXT1, DXT3 and DXT5 blocks as they are, uncompressed pixels as the nearest format, with
  // the file's mip levels; a cube map is refused (loadCubeDDS reads it).
  void loadDDS(const char* path);
  // The six faces (+X, -X, +Y, -Y, +Z, -Z) of a DDS cube map, each with its levels.
  static void loadCubeDDS(const char* path, CBitmap (&faces)[6]);
  // Each save writes the whole file or leaves none (an earlier file of that name stays as it
  // was), and throws Util::EFileWriteError naming the cause when the disk refuses it.
  void saveBMP(const char* path) const;
  // 32 bits per pixel, with alpha.
  void saveTGA(const char* path) const;
  // 32 bits per pixel, with alpha, compressed without loss.
  void savePNG(const char* path) const;
  // Every level as it is: blocks, colour, alpha or luminance bytes.
  void saveDDS(const char* path) const;
  // Scripts' entry: false (and a log line) instead of an exception.
  bool loadFromFile(const char* path);

  // Built-in images, 16 x 16 in format 1.
  void makeCross();
  void makeQuestionMark(CRGBA background, CRGBA foreground);
  void makePlaceholder(CRGBA background, CRGBA foreground) {
    makeQuestionMark(background, foreground);
  }

  void serial(IMStream& stream);

 private:
  // Levels after the first are dropped, then remade down to getMipCount(): averaged from
  // the level above (formats 1 and 2 only) or left zero.
  void replaceMipmaps(bool computePixels);
  void computeDUDV(const CBitmap& heights, bool normalise, std::vector<int8_t>& du,
                   std::vector<int8_t>& dv);
  void serialLevel(IMStream& stream, CLevel& level);

  std::vector<CLevel> m_levels;
};

}  // namespace Util
