/*
 * Stores an image as a list of levels, each with its own size, format and pixel bytes, and derives
 * other images from it: smaller levels, flipped rows, decoded blocks, DUDV and normal maps. Byte
 * counts come from getRowBytes and getRowCount, which count pixels for plain formats and 4 x 4
 * blocks for the DXT ones, so allocation, checks and flips share one layout. Mip levels are made
 * one from the other, starting at level 0. Block levels must pass through decodeBlocks before blit
 * or the mipmap builders will work on them.
 */
#include "util/image/bitmap.h"

#include "util/stream/stream.h"

#include "platform/texcomp/block_compression.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#include <stdexcept>

namespace Util {

namespace {

// Rows (of pixels or of blocks) times the bytes of a row: at most 2^32 * 2^36, which a 64-bit
// count holds.
uint64_t exactLevelBytes(uint64_t width, uint64_t height, int32_t format) {
  return uint64_t(CBitmap::getRowBytes(uint32_t(width), format)) *
         CBitmap::getRowCount(uint32_t(height), format);
}

size_t levelByteCount(uint64_t width, uint64_t height, int32_t format) {
  const uint64_t bytes = exactLevelBytes(width, height, format);
  // Matters where size_t is narrower than 64 bits: the cast below would silently drop the high
  // bits and the level would be allocated too small.
  if (bytes > std::numeric_limits<size_t>::max()) throw std::length_error("Bitmap too large");
  return size_t(bytes);
}

// Whether the pixel bytes are exactly the level's rows of its format.
bool holdsWholeLevel(const CBitmap::CLevel& level) {
  return level.pixels.size() == exactLevelBytes(level.width, level.height, level.format);
}

// Every format other than DXT1 and DXT3 comes out as Dxt5, so callers test isBlockFormat first.
texcomp::BlockFormat blockFormatOf(int32_t format) {
  return format == CBitmap::FormatDXT1   ? texcomp::BlockFormat::Dxt1
         : format == CBitmap::FormatDXT3 ? texcomp::BlockFormat::Dxt3
                                         : texcomp::BlockFormat::Dxt5;
}

// The 16 pixels of the block holding pixel (x, y) of a block level, as colours.
void decodeBlockAt(const CBitmap::CLevel& level, uint32_t x, uint32_t y, uint8_t pixels[64]) {
  // For a DXT1 level 10 pixels wide a row is 3 blocks of 8 bytes, 24 in all; pixel (9, 5) lies in
  // block row 1, column 2, at offset 24 + 16 = 40. The level must hold all its blocks, which
  // callers check with holdsWholeLevel.
  const size_t offset = size_t(y / 4) * CBitmap::getRowBytes(level.width, level.format) +
                        size_t(x / 4) * CBitmap::getBlockBytes(level.format);
  texcomp::decodeBlock(blockFormatOf(level.format), &level.pixels[offset], pixels);
}

CBitmap::CLevel decodedLevel(const CBitmap::CLevel& blocks) {
  CBitmap::CLevel level;
  level.width = blocks.width;
  level.height = blocks.height;
  level.format = CBitmap::FormatRGBA;
  const size_t rowBytes = size_t(level.width) * 4;
  level.pixels.resize(levelByteCount(level.width, level.height, level.format));
  uint8_t pixels[64];
  for (uint32_t by = 0; by < level.height; by += 4)
    for (uint32_t bx = 0; bx < level.width; bx += 4) {
      decodeBlockAt(blocks, bx, by, pixels);
      // A block always decodes to 4 x 4 pixels, but the last column and row may hang over the
      // level's edge. At width 10 the block at bx 8 copies min(4, 2) = 2 pixels a row, and the row
      // bound cuts the height likewise.
      for (uint32_t y = by; y < std::min(by + 4, level.height); ++y)
        std::memcpy(&level.pixels[y * rowBytes + size_t(bx) * 4], pixels + (y - by) * 16,
                    size_t(std::min(4u, level.width - bx)) * 4);
    }
  return level;
}

// x + 1 and x - 1 wrapped into [0, size): the subtraction is done in unsigned 32 bits, so
// column 0's left neighbour is the last column only for power-of-two sizes, as it always was.
uint32_t wrapNext(uint32_t x, uint32_t size) { return (x + 1) % size; }
// Column 0 becomes 4294967295, which is 15 modulo 16 but 3 modulo 6.
uint32_t wrapPrevious(uint32_t x, uint32_t size) { return uint32_t(x - 1u) % size; }

// Makes a level's pixels row by row, straight into its storage: sizing it leaves the bytes
// unset, and makeRow writes every byte of its row.
template <typename MakeRow>
void appendRows(CBitmap::CLevel& level, MakeRow makeRow) {
  const size_t total = levelByteCount(level.width, level.height, level.format);
  level.pixels.resize(total);
  // Also keeps a height of 0 away from the division below.
  if (total == 0) return;
  const size_t rowBytes = total / level.height;
  for (uint32_t y = 0; y < level.height; ++y) makeRow(y, level.pixels.data() + y * rowBytes);
}

#if defined(__x86_64__) || defined(__i386__)
// The processor is asked once and the answer kept. reduceRGBARowWide is compiled for AVX2 whatever
// the rest of the program targets, so it may run only after this has returned true.
bool hasWideVectors() {
  static const bool supported = __builtin_cpu_supports("avx2");
  return supported;
}

// Four output pixels a step, in 16-bit lanes as below; returns the number of pixels done.
__attribute__((target("avx2"))) uint32_t reduceRGBARowWide(const uint8_t* __restrict top,
                                                           const uint8_t* __restrict bottom,
                                                           uint8_t* __restrict out,
                                                           uint32_t width) {
  const __m256i zero = _mm256_setzero_si256();
  uint32_t i = 0;
  // Each step reads 8 source pixels (32 bytes) from both rows. For an output width of 10 it makes
  // 8 pixels and leaves 2 to the caller, so it never loads past the row.
  for (; i + 4 <= width; i += 4, top += 32, bottom += 32, out += 16) {
    const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom));
    // Each half: first holds source pixels 0 and 1 (4 and 5), second 2 and 3 (6 and 7).
    const __m256i first =
        _mm256_add_epi16(_mm256_unpacklo_epi8(t, zero), _mm256_unpacklo_epi8(b, zero));
    const __m256i second =
        _mm256_add_epi16(_mm256_unpackhi_epi8(t, zero), _mm256_unpackhi_epi8(b, zero));
    // Within each half the low quads hold source pixels 0 and 2 and the high quads 1 and 3, so
    // this one addition forms 0 + 1 and 2 + 3.
    const __m256i sum = _mm256_add_epi16(_mm256_unpacklo_epi64(first, second),
                                         _mm256_unpackhi_epi64(first, second));
    // Four bytes sum to 1020 at most, and 1020 >> 2 is 255: the saturating pack that follows never
    // changes a value.
    const __m256i average = _mm256_srli_epi16(sum, 2);
    // Output pixels 0 and 1 sit in the low quarter, 2 and 3 in the third: bring them together.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(average, average), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
  }
  return i;
}
#endif

// One row of the 2 x 2 box filter of format-1 pixels: each byte of out is the truncated
// average of the same byte of two neighbouring pixels in each of the two source rows.
void reduceRGBARow(const uint8_t* __restrict top, const uint8_t* __restrict bottom,
                   uint8_t* __restrict out, uint32_t width) {
  // Counts output pixels across all the loops, each taking over where the one before stopped. With
  // AVX2 a width of 7 is done as 4, then 2, then 1. The loops truncate alike, so the result does
  // not depend on the processor.
  uint32_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
  if (hasWideVectors()) {
    i = reduceRGBARowWide(top, bottom, out, width);
    // An output pixel uses two source pixels of 4 bytes in each row, so the sources advance by 8
    // bytes for every 4 of the output.
    top += 8 * size_t(i);
    bottom += 8 * size_t(i);
    out += 4 * size_t(i);
  }
#endif
#ifdef __SSE2__
  // Two output pixels at a time, in 16-bit lanes: sums of four bytes need ten bits.
  const __m128i zero = _mm_setzero_si128();
  for (; i + 2 <= width; i += 2, top += 16, bottom += 16, out += 8) {
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom));
    const __m128i first = _mm_add_epi16(_mm_unpacklo_epi8(t, zero), _mm_unpacklo_epi8(b, zero));
    const __m128i second = _mm_add_epi16(_mm_unpackhi_epi8(t, zero), _mm_unpackhi_epi8(b, zero));
    // first holds source pixels 0 and 1, second 2 and 3: add 0 to 1 and 2 to 3.
    const __m128i sum =
        _mm_add_epi16(_mm_unpacklo_epi64(first, second), _mm_unpackhi_epi64(first, second));
    const __m128i average = _mm_srli_epi16(sum, 2);
    // The pack fills both halves with the same 8 bytes; only the low half, two output pixels, is
    // stored.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(average, average));
  }
#endif
  // Sums are cut, not rounded: 10, 11, 11 and 11 add to 43 and give 10.
  for (; i < width; ++i, top += 8, bottom += 8, out += 4)
    for (int c = 0; c < 4; ++c)
      out[c] = uint8_t((unsigned(top[c]) + top[4 + c] + bottom[4 + c] + bottom[c]) >> 2);
}

// Average of two or four source pixels of a format-1 level, byte by byte.
void reduceRGBA(const CBitmap::CLevel& s, CBitmap::CLevel& d) {
  const uint32_t lastX = s.width - 1;
  const uint32_t lastY = s.height - 1;
  // With one row or one column there are no neighbours across, so only two pixels along the longer
  // axis are averaged. The clamp matters for a 1 x 1 source, where 2i + 1 would point past its
  // only pixel.
  if (s.width == 1 || s.height == 1) {
    d.pixels.assign(levelByteCount(d.width, d.height, d.format), 0);
    for (uint32_t j = 0; j < d.height; ++j)
      for (uint32_t i = 0; i < d.width; ++i) {
        const uint8_t* a;
        const uint8_t* b;
        if (s.width == 1) {
          a = &s.pixels[size_t(std::min(2 * j, lastY)) * 4];
          b = &s.pixels[size_t(std::min(2 * j + 1, lastY)) * 4];
        } else {
          a = &s.pixels[size_t(std::min(2 * i, lastX)) * 4];
          b = &s.pixels[size_t(std::min(2 * i + 1, lastX)) * 4];
        }
        uint8_t* out = &d.pixels[(size_t(i) + size_t(j) * d.width) * 4];
        for (int c = 0; c < 4; ++c) out[c] = uint8_t((unsigned(a[c]) + b[c]) >> 1);
      }
    return;
  }
  // Both sizes above 1: d is exactly half of s (rounded down), so 2i + 1 and 2j + 1 stay inside.
  const size_t sourceRow = size_t(s.width) * 4;
  // An odd last column or row is left out: a source 7 wide gives 3 output pixels, made from
  // columns 0 to 5.
  appendRows(d, [&](uint32_t j, uint8_t* out) {
    const uint8_t* top = &s.pixels[size_t(2 * j) * sourceRow];
    reduceRGBARow(top, top + sourceRow, out, d.width);
  });
}

// The same neighbours for format 2: signed bytes, summed and shifted arithmetically.
void reduceDUDV(const CBitmap::CLevel& s, CBitmap::CLevel& d) {
  const uint32_t lastX = s.width - 1;
  const uint32_t lastY = s.height - 1;
  d.pixels.assign(levelByteCount(d.width, d.height, d.format), 0);
  for (uint32_t j = 0; j < d.height; ++j)
    for (uint32_t i = 0; i < d.width; ++i) {
      // Offsets count pixels, and are doubled when read because a pixel has two bytes. The clamps
      // repeat the last row or column where a partner would fall outside.
      size_t offsets[4];
      int count;
      if (s.width == 1) {
        offsets[0] = size_t(std::min(2 * j, lastY)) * s.width;
        offsets[1] = size_t(std::min(2 * j + 1, lastY)) * s.width;
        count = 2;
      } else if (s.height == 1) {
        offsets[0] = std::min(2 * i, lastX);
        offsets[1] = std::min(2 * i + 1, lastX);
        count = 2;
      } else {
        const size_t x0 = std::min(2 * i, lastX), x1 = std::min(2 * i + 1, lastX);
        const size_t y0 = std::min(2 * j, lastY), y1 = std::min(2 * j + 1, lastY);
        offsets[0] = x0 + y0 * s.width;
        offsets[1] = x1 + y0 * s.width;
        offsets[2] = x1 + y1 * s.width;
        offsets[3] = x0 + y1 * s.width;
        count = 4;
      }
      uint8_t* out = &d.pixels[(size_t(i) + size_t(j) * d.width) * 2];
      const int shift = count == 4 ? 2 : 1;
      for (int c = 0; c < 2; ++c) {
        // The stored bytes are read back as signed, so 255 counts as -1. The shift rounds down
        // rather than towards zero: -3 and -4 sum to -7 and give -4.
        int sum = 0;
        for (int k = 0; k < count; ++k) sum += int8_t(s.pixels[offsets[k] * 2 + c]);
        // >> on a negative int is arithmetic with every compiler this builds on.
        out[c] = uint8_t(int8_t(sum >> shift));
      }
    }
}

CBitmap::CLevel reducedLevel(const CBitmap::CLevel& source, bool computePixels) {
  CBitmap::CLevel level;
  // A side that has reached 1 stays there while the other goes on halving: 16 x 4 leads to 8 x 2,
  // 4 x 1, 2 x 1 and 1 x 1.
  level.width = std::max<uint32_t>(1, source.width >> 1);
  level.height = std::max<uint32_t>(1, source.height >> 1);
  level.format = source.format;
  // Levels that are not averaged are left zero; averaged ones are written whole, with no fill.
  if (computePixels && source.format == CBitmap::FormatRGBA)
    reduceRGBA(source, level);
  else if (computePixels && source.format == CBitmap::FormatDUDV)
    reduceDUDV(source, level);
  else
    level.pixels.assign(levelByteCount(level.width, level.height, level.format), 0);
  return level;
}

// Height maps are read from the red byte of format-1 pixels.
void requireHeightMap(const CBitmap& heights) {
  if (!heights.isRGBA() || heights.getWidth(0) == 0 || heights.getHeight(0) == 0)
    throw std::invalid_argument("Height maps must be non-empty format-1 bitmaps");
}

// Returns int so that callers can subtract two heights and get a negative slope.
inline int heightAt(const CBitmap::CLevel& level, uint32_t x, uint32_t y) {
  return level.pixels[(size_t(x) + size_t(y) * level.width) * 4 + 2];
}

// Top row first, 16 characters each; makeQuestionMark paints '_' in the background colour and the
// rest in the foreground colour.
const char* const QuestionMarkRows[16] = {
    "________________", "___********_____", "__***____***____", "_**________**___",
    "_**________**___", "_**________**___", "__________**____", "_________**_____",
    "________**______", "_______**_______", "______**________", "______**________",
    "______**________", "________________", "______**________", "______**________",
};

}  // namespace

uint32_t CBitmap::getBytesPerPixel(int32_t format) {
  static const uint32_t sizes[FormatCount] = {0, 4, 2, 1, 1, 16, 8, 0, 0, 0};
  // Format numbers may come from outside the table's range; those get 0 instead of a read past its
  // end.
  return (format >= 0 && format < FormatCount) ? sizes[format] : 0;
}

bool CBitmap::isBlockFormat(int32_t format) {
  return format == FormatDXT1 || format == FormatDXT3 || format == FormatDXT5;
}

uint32_t CBitmap::getBlockBytes(int32_t format) {
  return isBlockFormat(format) ? uint32_t(texcomp::blockBytes(blockFormatOf(format))) : 0;
}

size_t CBitmap::getRowBytes(uint32_t width, int32_t format) {
  // Rounds up to whole blocks: 1 pixel needs 1 block and 10 need 3. The sum is made in 64 bits
  // because adding 3 to a width near 2^32 would wrap to almost nothing.
  if (isBlockFormat(format)) return size_t((uint64_t(width) + 3) / 4) * getBlockBytes(format);
  return size_t(width) * getBytesPerPixel(format);
}

uint32_t CBitmap::getRowCount(uint32_t height, int32_t format) {
  return isBlockFormat(format) ? uint32_t((uint64_t(height) + 3) / 4) : height;
}

size_t CBitmap::getLevelByteCount(uint32_t width, uint32_t height, int32_t format) {
  return levelByteCount(width, height, format);
}

void CBitmap::init(uint32_t width, uint32_t height, int32_t format) {
  CLevel level;
  level.width = width;
  level.height = height;
  level.format = format;
  level.pixels.assign(levelByteCount(width, height, format), 0);
  // The old levels go only once the new one is allocated, so an exception from the size check or
  // the allocation leaves the bitmap unchanged.
  m_levels.clear();
  m_levels.push_back(std::move(level));
}

void CBitmap::fill(uint32_t level, uint32_t value) {
  TPixelBytes& pixels = getLevel(level).pixels;
  // Works on groups of 4 bytes whatever the format: with 2-byte pixels one value covers two of
  // them. A tail shorter than 4 bytes is left alone.
  for (size_t offset = 0; offset + 4 <= pixels.size(); offset += 4)
    std::memcpy(&pixels[offset], &value, 4);
}

CRGBA CBitmap::getPixel(uint32_t x, uint32_t y, uint32_t level) const {
  const CLevel& l = getLevel(level);
  CRGBA colour;
  if (x >= l.width || y >= l.height) return colour;
  if (isBlockFormat(l.format)) {
    // The block offset is computed from the level's size alone, so a level with missing bytes must
    // be turned away before decoding.
    if (!holdsWholeLevel(l)) return colour;
    uint8_t pixels[64];
    decodeBlockAt(l, x, y, pixels);
    // The block has 4 pixels a row and 4 bytes a pixel: pixel (9, 5) is column 1 of row 1 inside
    // its block, at byte (4 + 1) * 4 = 20.
    std::memcpy(&colour, pixels + ((y % 4) * 4 + x % 4) * 4, 4);
    return colour;
  }
  const size_t offset = (size_t(x) + size_t(y) * l.width) * getBytesPerPixel(l.format);
  if (offset + 4 <= l.pixels.size()) std::memcpy(&colour, &l.pixels[offset], 4);
  return colour;
}

CRGBA CBitmap::getRGBA(int x, int y) const {
  if (isEmpty() || getWidth(0) == 0 || getHeight(0) == 0) return CRGBA();
  // Coordinates outside are moved to the nearest edge, so x = -5 reads column 0. The clamp is done
  // in 64 bits because a width may exceed what int holds.
  const int64_t cx = std::clamp<int64_t>(x, 0, int64_t(getWidth(0)) - 1);
  const int64_t cy = std::clamp<int64_t>(y, 0, int64_t(getHeight(0)) - 1);
  return getPixel(uint32_t(cx), uint32_t(cy), 0);
}

void CBitmap::blit(const CBitmap& source, int sx, int sy, int w, int h, int dx, int dy) {
  if (isEmpty() || source.isEmpty()) return;
  const CLevel& src = source.getLevel(0);
  CLevel& dst = getLevel(0);
  // Blocks hold no pixel of their own to move.
  if (isBlockFormat(src.format) || isBlockFormat(dst.format)) return;
  const uint32_t bytesPerPixel = getBytesPerPixel(dst.format);
  if (getBytesPerPixel(src.format) != bytesPerPixel)
    throw std::invalid_argument("Bitmap blit between formats of different pixel sizes");

  // Held in 64 bits so that adding a start and a length cannot overflow, and so that unsigned
  // sizes compare correctly with negative starts.
  int64_t x0 = sx, y0 = sy, x1 = dx, y1 = dy, cw = w, ch = h;
  // Clips one axis of the span against both bitmaps, moving both starts together.
  auto clipAxis = [](int64_t& from, int64_t& to, int64_t& length, int64_t fromSize,
                     int64_t toSize) {
    // From -2 to 0 with length 5 becomes from 0 to 2 with length 3: the part cut off on one side
    // is skipped on the other too.
    if (from < 0) {
      length += from;
      to -= from;
      from = 0;
    }
    if (from + length > fromSize) length = fromSize - from;
    // Here from moves forward by exactly as much as length shrinks, so the end of the span stays
    // put and the limit against fromSize still holds.
    if (to < 0) {
      length += to;
      from -= to;
      to = 0;
    }
    if (to + length > toSize) length = toSize - to;
  };
  clipAxis(x0, x1, cw, src.width, dst.width);
  clipAxis(y0, y1, ch, src.height, dst.height);
  // A rectangle fully outside ends with a length of zero or less. It must stop here, before the
  // lengths are cast to size_t and a negative one turns huge.
  if (cw < 1 || ch < 1) return;

  // A bitmap may blit onto itself: rows move with memmove, and when the rectangle moves down
  // the rows are copied from the bottom up so none is overwritten before it is read.
  const bool lastRowFirst = &src == &dst && y1 > y0;
  for (int64_t i = 0; i < ch; ++i) {
    const int64_t row = lastRowFirst ? ch - 1 - i : i;
    std::memmove(&dst.pixels[size_t(x1 + (y1 + row) * dst.width) * bytesPerPixel],
                 &src.pixels[size_t(x0 + (y0 + row) * src.width) * bytesPerPixel],
                 size_t(cw) * bytesPerPixel);
  }
}

// ---------------------------------------------------------------------------------------------
// Mip levels

uint32_t CBitmap::getMipCount() const {
  // The zero test is needed because __builtin_ctz is undefined for 0. The count follows the larger
  // power of two dividing a side: 64 x 16 gives 7 levels, 12 x 8 gives 4 (12 x 8, 6 x 4, 3 x 2, 1
  // x 1), and 5 x 7 only its own.
  if (isEmpty() || getWidth(0) == 0 || getHeight(0) == 0) return 0;
  const int tw = __builtin_ctz(getWidth(0));
  const int th = __builtin_ctz(getHeight(0));
  return uint32_t(std::max(tw, th) + 1);
}

void CBitmap::buildMipmaps() { replaceMipmaps(true); }

// Gives the levels their sizes with zeroed pixels, for a caller that fills them itself, as
// buildNormalMap does.
void CBitmap::allocateMipmaps() { replaceMipmaps(false); }

void CBitmap::replaceMipmaps(bool computePixels) {
  if (isBlockFormat(getFormat())) return;
  const uint32_t count = getMipCount();
  // Drops the old smaller levels but keeps level 0; taking the minimum leaves an empty bitmap
  // empty instead of adding a blank level.
  m_levels.resize(std::min<size_t>(m_levels.size(), 1));
  for (uint32_t i = 1; i < count; ++i)
    m_levels.push_back(reducedLevel(m_levels[i - 1], computePixels));
}

// A block level whose byte count does not fit its size is kept as it is, so callers may still find
// block formats afterwards.
void CBitmap::decodeBlocks() {
  for (CLevel& level : m_levels)
    if (isBlockFormat(level.format) && holdsWholeLevel(level)) level = decodedLevel(level);
}

namespace {

// By runs of bytes through a buffer: the library's copies move them many at a time.
void swapRows(uint8_t* a, uint8_t* b, size_t bytes) {
  uint8_t run[256];
  // A row of 600 bytes is swapped as 256, 256 and 88. The two rows must not overlap, since memcpy
  // moves them.
  for (size_t at = 0; at < bytes; at += sizeof(run)) {
    const size_t count = std::min(sizeof(run), bytes - at);
    std::memcpy(run, a + at, count);
    std::memcpy(a + at, b + at, count);
    std::memcpy(b + at, run, count);
  }
}

// Block rows swap ends and each block turns its own rows over; a level under 4 pixels high
// has one block row, whose blocks turn over just the rows they hold.
bool flipLevel(CBitmap::CLevel& level) {
  const size_t rowBytes = CBitmap::getRowBytes(level.width, level.format);
  const uint32_t rows = CBitmap::getRowCount(level.height, level.format);
  uint8_t* pixels = level.pixels.data();
  if (!CBitmap::isBlockFormat(level.format)) {
    for (uint32_t top = 0, bottom = rows - 1; top < bottom; ++top, --bottom)
      swapRows(pixels + top * rowBytes, pixels + bottom * rowBytes, rowBytes);
    return true;
  }
  // At height 6 the last block row holds only 2 real rows, so turning the image over would need
  // rows moved from one block into another. The level is refused untouched.
  if (level.height >= 4 && level.height % 4 != 0) return false;
  const texcomp::BlockFormat format = blockFormatOf(level.format);
  const size_t blockBytes = texcomp::blockBytes(format);
  const int blockRows = int(std::min(level.height, 4u));
  // The middle block row meets itself: its blocks are turned over once and nothing is swapped.
  // With a single block row, bottom then wraps from 0 to 4294967295, and the test against rows
  // ends the loop.
  for (uint32_t top = 0, bottom = rows - 1; top <= bottom && bottom < rows; ++top, --bottom) {
    uint8_t* upper = pixels + top * rowBytes;
    uint8_t* lower = pixels + bottom * rowBytes;
    for (size_t at = 0; at < rowBytes; at += blockBytes) {
      texcomp::flipBlockRows(format, upper + at, blockRows);
      if (top != bottom) texcomp::flipBlockRows(format, lower + at, blockRows);
    }
    if (top != bottom) swapRows(upper, lower, rowBytes);
  }
  return true;
}

}  // namespace

// Cuts the list at the first level that cannot be flipped, so the levels kept all face the same
// way, and returns how many are left. A 12 x 12 DXT1 bitmap keeps level 0 and loses the 6 x 6
// level with all after it; 0 means that not even level 0 could be flipped.
uint32_t CBitmap::flipRows() {
  for (size_t n = 0; n < m_levels.size(); ++n) {
    if (!holdsWholeLevel(m_levels[n]) || !flipLevel(m_levels[n])) {
      m_levels.resize(n);
      break;
    }
  }
  return uint32_t(m_levels.size());
}

// ---------------------------------------------------------------------------------------------
// Derived maps

void CBitmap::computeDUDV(const CBitmap& heights, bool normalise, std::vector<int8_t>& du,
                          std::vector<int8_t>& dv) {
  requireHeightMap(heights);
  const CLevel& h = heights.getLevel(0);
  du.assign(size_t(h.width) * h.height, 0);
  dv.assign(du.size(), 0);
  int peak = 0;
  for (uint32_t y = 0; y < h.height; ++y)
    for (uint32_t x = 0; x < h.width; ++x) {
      const size_t i = size_t(x) + size_t(y) * h.width;
      // The slope is the right neighbour minus the left one, wrapping at the edges, and keeps its
      // low 8 bits as a signed value: 100 - 40 is stored as 60, and 10 - 50 as -40.
      du[i] = int8_t(
          uint8_t(heightAt(h, wrapNext(x, h.width), y) - heightAt(h, wrapPrevious(x, h.width), y)));
      dv[i] = int8_t(uint8_t(heightAt(h, x, wrapNext(y, h.height)) -
                             heightAt(h, x, wrapPrevious(y, h.height))));
      // Widened to int before abs, so that -128 counts as 128, which a signed byte could not hold.
      peak = std::max({peak, std::abs(int(du[i])), std::abs(int(dv[i]))});
    }
  if (!normalise) return;
  // Stretches the steepest slope of either map to 127, with one factor for both so that directions
  // are kept. With a peak of 32 the factor is 3.96875: 32 becomes 127, and -16 becomes -63.5, cut
  // to -63. A flat map has a peak of 0, and the test avoids dividing by it.
  const float scale = peak ? 127.0f / float(peak) : 127.0f;
  auto rescale = [scale](int8_t value) {
    return int8_t(std::clamp(float(value) * scale, -128.0f, 127.0f));
  };
  for (size_t i = 0; i < du.size(); ++i) {
    du[i] = rescale(du[i]);
    dv[i] = rescale(dv[i]);
  }
}

void CBitmap::buildDUDV(const CBitmap& heights, bool normalise) {
  std::vector<int8_t> du, dv;
  // Both maps are complete in local vectors before init discards any pixels, so heights may be
  // this very bitmap.
  computeDUDV(heights, normalise, du, dv);
  init(heights.getWidth(0), heights.getHeight(0), FormatDUDV);
  uint8_t* out = getPixels(0);
  for (size_t i = 0; i < du.size(); ++i) {
    out[2 * i] = uint8_t(du[i]);
    out[2 * i + 1] = uint8_t(dv[i]);
  }
}

void CBitmap::buildDUDVPackedAsRGBA(const CBitmap& heights, bool normalise) {
  std::vector<int8_t> du, dv;
  computeDUDV(heights, normalise, du, dv);
  init(heights.getWidth(0), heights.getHeight(0), FormatRGBA);
  uint8_t* out = getPixels(0);
  for (size_t i = 0; i < du.size(); ++i) {
    out[4 * i + 0] = 127;                   // blue
    // The offset makes signed slopes fit an unsigned byte: -127 is stored as 0, 0 as 127 and 127
    // as 254.
    out[4 * i + 1] = uint8_t(dv[i] + 127);  // green
    out[4 * i + 2] = uint8_t(du[i] + 127);  // red
    out[4 * i + 3] = 255;                   // alpha
  }
}

void CBitmap::buildNormalMap(CBitmap& heights, bool allLevels) {
  // init would wipe the heights before they are read, so a bitmap converted in place works from a
  // copy.
  if (&heights == this) {
    CBitmap copy(heights);
    buildNormalMap(copy, allLevels);
    return;
  }
  requireHeightMap(heights);
  init(heights.getWidth(0), heights.getHeight(0), FormatRGBA);
  if (allLevels) {
    allocateMipmaps();
    // Replaces the smaller levels of the caller's height map, which is why it is not const. Both
    // bitmaps have the same level 0 size and so get the same number of levels, which the loop
    // below relies on when it indexes them together.
    heights.buildMipmaps();
  }
  const float k = 1.0f / 255.0f;
  for (uint32_t n = 0; n < getNumLevels(); ++n) {
    const CLevel& h = heights.getLevel(n);
    CLevel& out = getLevel(n);
    for (uint32_t y = 0; y < h.height; ++y)
      for (uint32_t x = 0; x < h.width; ++x) {
        const uint32_t xl = wrapPrevious(x, h.width), xr = wrapNext(x, h.width);
        const uint32_t yu = wrapPrevious(y, h.height), yd = wrapNext(y, h.height);
        // Three right neighbours minus three left ones, weighted 1, 2, 1. If all on the right are
        // 255 and all on the left 0, gx is 4; with gy 0 the length is sqrt(17), about 4.12, and
        // the stored red, green and blue are 3, 127 and 158.
        const float gx =
            k * float(heightAt(h, xr, yu) + 2 * heightAt(h, xr, y) + heightAt(h, xr, yd) -
                      heightAt(h, xl, yu) - 2 * heightAt(h, xl, y) - heightAt(h, xl, yd));
        const float gy =
            k * float(heightAt(h, xl, yu) + 2 * heightAt(h, x, yu) + heightAt(h, xr, yu) -
                      heightAt(h, xl, yd) - 2 * heightAt(h, x, yd) - heightAt(h, xr, yd));
        // The added 1 is the upward part of the normal, so the length is never below 1 and the
        // divisions cannot meet zero.
        const float length = std::sqrt(gx * gx + gy * gy + 1.0f);
        const float n3[3] = {-gx / length, -gy / length, 1.0f / length};
        // Maps -1..1 to 0..255 and cuts the fraction: a flat spot has the normal (0, 0, 1) and is
        // stored as red 127, green 127, blue 255.
        auto toByte = [](float v) { return uint8_t(int((v + 1.0f) / 2.0f * 255.0f) & 0xff); };
        const size_t i = (size_t(x) + size_t(y) * h.width) * 4;
        out.pixels[i + 2] = toByte(n3[0]);  // red
        out.pixels[i + 1] = toByte(n3[1]);  // green
        out.pixels[i + 0] = toByte(n3[2]);  // blue
        // Alpha is carried over from the same pixel of the height map.
        out.pixels[i + 3] = h.pixels[i + 3];
      }
  }
}
// ---------------------------------------------------------------------------------------------
// Built-in images

void CBitmap::makeCross() {
  init(16, 16, FormatRGBA);
  const CRGBA black(0, 0, 0, 255);
  const CRGBA red(255, 0, 0, 255);
  uint8_t* pixels = getPixels(0);
  for (int i = 0; i < 256; ++i) std::memcpy(pixels + 4 * i, &black, 4);
  // One pixel of each diagonal per row; as the width is even, the two never fall on the same
  // pixel.
  for (int i = 0; i < 16; ++i) {
    std::memcpy(pixels + 4 * (i + 16 * i), &red, 4);
    std::memcpy(pixels + 4 * ((15 - i) + 16 * i), &red, 4);
  }
}

void CBitmap::makeQuestionMark(CRGBA background, CRGBA foreground) {
  init(16, 16, FormatRGBA);
  uint8_t* pixels = getPixels(0);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      std::memcpy(pixels + 4 * (x + 16 * y),
                  QuestionMarkRows[y][x] == '_' ? &background : &foreground, 4);
}

// ---------------------------------------------------------------------------------------------
// Streams

void CBitmap::serialLevel(IMStream& stream, CLevel& level) {
  // The same calls read and write, so their order is the stored layout: changing it would make
  // existing streams unreadable.
  stream.serialTag(makeTag("mpmp"));
  stream.serialVersion(0);
  stream.serial(level.width);
  stream.serial(level.height);
  stream.serial(level.format);
  // Checked before the pixels are read, because the expected byte count further down depends on
  // the format.
  if (stream.isReading() && (level.format < 0 || level.format >= FormatCount))
    throw EStreamFormatException("corrupt bitmap: unknown pixel format " +
                                 std::to_string(level.format));
  stream.serialVector(level.pixels);
  // Other functions compute pixel offsets from the width, height and format without looking at the
  // byte count again, so a level that disagrees with its own size must not get in.
  if (stream.isReading() && !holdsWholeLevel(level))
    throw EStreamFormatException("corrupt bitmap: " + std::to_string(level.pixels.size()) +
                                 " pixel bytes for a level of " + std::to_string(level.width) +
                                 " x " + std::to_string(level.height) + " in format " +
                                 std::to_string(level.format));
}

void CBitmap::serial(IMStream& stream) {
  stream.serialTag(makeTag("btmp"));
  stream.serialVersion(0);
  // Holds the real number of levels when writing; when reading, the stream overwrites it.
  uint32_t count = uint32_t(m_levels.size());
  stream.serial(count);
  if (!stream.isReading()) {
    for (CLevel& level : m_levels) serialLevel(stream, level);
    return;
  }
  // Each level record takes at least 21 bytes; the levels are read aside so that a corrupt
  // stream leaves this bitmap as it was.
  stream.checkCount(count, 21);
  std::vector<CLevel> levels;
  for (uint32_t i = 0; i < count; ++i) {
    levels.emplace_back();
    serialLevel(stream, levels.back());
  }
  m_levels.swap(levels);
}

}  // namespace Util
