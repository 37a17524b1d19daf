#include "util/image/png.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/image/file_check.h"
#include "util/image/reader.h"

namespace Util {

namespace {

[[noreturn]] void refuse(const std::string& reason) { throw std::runtime_error(reason); }

// The bytes of a file from memory where they are there, else through a block read from the
// disk: a chunk header is a few bytes, and libpng reads in pieces of a few kilobytes.
class CSourceWindow {
 public:
  explicit CSourceWindow(const CImageSource& source) : m_source(source) {}

  // The n bytes at `at` (n no more than a block), or null when the file ends before them.
  const uint8_t* view(uint64_t at, size_t n) {
    if (at > m_source.size() || n > m_source.size() - at) return nullptr;
    const CByteView head = m_source.head();
    if (at + n <= head.size()) return head.data() + at;
    if (at < m_start || at + n > m_start + m_filled) {
      if (!m_block) m_block.reset(new uint8_t[BlockBytes]);
      m_start = at;
      m_filled = m_source.read(at, m_block.get(), BlockBytes);
      if (n > m_filled) return nullptr;  // the file got shorter since it was opened
    }
    return m_block.get() + (at - m_start);
  }

  // Copies n bytes from `at`; false when the file does not hold them all. Long reads go
  // straight from the source into out.
  bool copy(uint64_t at, uint8_t* out, size_t n) {
    if (n >= BlockBytes) return m_source.read(at, out, n) == n;
    const uint8_t* bytes = view(at, n);
    if (!bytes) return false;
    std::memcpy(out, bytes, n);
    return true;
  }

 private:
  static constexpr size_t BlockBytes = 64 * 1024;
  const CImageSource& m_source;
  std::unique_ptr<uint8_t[]> m_block;
  uint64_t m_start = 0;
  size_t m_filled = 0;
};

constexpr uint8_t Signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// Deflate gives at most 1032 bytes for each byte it reads (a match of 258 bytes in two bits):
// image data of n bytes holds no more than that many times n bytes of filtered rows.
constexpr uint64_t DeflateMostPerByte = 1032;
// The largest chunk length PNG allows.
constexpr uint32_t MaxChunkLength = 0x7fffffffu;

uint32_t readBig(const uint8_t* bytes) {
  return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

bool isLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A chunk type as its four letters, any byte that is not a letter as its hexadecimal value.
std::string chunkName(const uint8_t* type) {
  std::string name;
  for (int i = 0; i < 4; ++i) {
    const char c = char(type[i]);
    if (isLetter(type[i])) {
      name += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\x%02x", type[i]);
      name += escaped;
    }
  }
  return name;
}

bool isType(const uint8_t* type, const char (&name)[5]) { return std::memcmp(type, name, 4) == 0; }

uint32_t channelsOf(uint8_t colourType) {
  switch (colourType) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE:
      return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB:
      return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      return 4;
    default:
      return 0;
  }
}

bool isValidDepth(uint8_t colourType, uint8_t depth) {
  const bool low = depth == 1 || depth == 2 || depth == 4;
  switch (colourType) {
    case PNG_COLOR_TYPE_GRAY:
      return low || depth == 8 || depth == 16;
    case PNG_COLOR_TYPE_PALETTE:
      return low || depth == 8;
    case PNG_COLOR_TYPE_RGB:
    case PNG_COLOR_TYPE_GRAY_ALPHA:
    case PNG_COLOR_TYPE_RGB_ALPHA:
      return depth == 8 || depth == 16;
    default:
      return false;
  }
}

void readHeader(const uint8_t* data, CPngLayout& layout) {
  layout.width = readBig(data);
  layout.height = readBig(data + 4);
  layout.bitDepth = data[8];
  layout.colourType = data[9];
  layout.interlaced = data[12] != 0;
  if (!isValidDepth(layout.colourType, layout.bitDepth))
    refuse("PNG colour type " + std::to_string(layout.colourType) + " with " +
           std::to_string(layout.bitDepth) + " bits a sample is not a kind PNG has");
  checkImageSize(layout.width, layout.height);
}

// The fewest bytes of filtered rows that a picture of the layout's size decompresses to: a
// filter byte a row and its pixels' bits (an interlaced picture has at least as many of both).
uint64_t leastRowBytes(const CPngLayout& layout) {
  const uint64_t bits =
      uint64_t(layout.width) * layout.height * channelsOf(layout.colourType) * layout.bitDepth;
  return layout.height + (bits + 7) / 8;
}

// The chunk at `at`, checked to lie inside the file; its length, and its type in `type`.
uint32_t readChunkHeader(CSourceWindow& window, uint64_t at, uint64_t fileSize, uint8_t type[4]) {
  const uint8_t* header = window.view(at, 8);
  if (!header && at + 8 > fileSize)
    refuse("truncated PNG file: it ends at byte " + std::to_string(fileSize) +
           " before its end chunk (IEND)");
  if (!header) refuse("truncated PNG file: it got shorter while it was read");
  const uint32_t length = readBig(header);
  std::memcpy(type, header + 4, 4);
  if (!isLetter(type[0]) || !isLetter(type[1]) || !isLetter(type[2]) || !isLetter(type[3]))
    refuse("damaged PNG file: the chunk at byte " + std::to_string(at) + " has the type " +
           chunkName(type) + ", not four letters");
  const uint64_t end = at + 12 + uint64_t(length);
  if (length > MaxChunkLength || end > fileSize)
    refuse("PNG chunk " + chunkName(type) + " at byte " + std::to_string(at) + " says it holds " +
           std::to_string(length) + " bytes: it runs past the end of the file (" +
           std::to_string(fileSize) + " bytes)");
  return length;
}

CPngLayout walkChunks(CSourceWindow& window, uint64_t fileSize) {
  const uint8_t* signature = window.view(0, sizeof(Signature));
  if (!signature || std::memcmp(signature, Signature, sizeof(Signature)) != 0)
    refuse("not a PNG file: its signature is missing");
  CPngLayout layout;
  bool headerSeen = false;
  for (uint64_t at = sizeof(Signature);;) {
    uint8_t type[4];
    const uint32_t length = readChunkHeader(window, at, fileSize, type);
    if (!headerSeen) {
      if (!isType(type, "IHDR") || length != 13)
        refuse("damaged PNG file: its first chunk is " + chunkName(type) + " of " +
               std::to_string(length) + " bytes, not a header (IHDR) of 13");
      const uint8_t* header = window.view(at + 8, 13);
      if (!header) refuse("truncated PNG file: it got shorter while it was read");
      readHeader(header, layout);
      headerSeen = true;
    } else if (isType(type, "IDAT")) {
      layout.imageDataBytes += length;
    } else if (isType(type, "IEND")) {
      break;
    }
    at += 12 + uint64_t(length);
  }
  const uint64_t rowBytes = leastRowBytes(layout);
  if (rowBytes > DeflateMostPerByte * layout.imageDataBytes)
    refuse("PNG image data of " + std::to_string(layout.imageDataBytes) +
           " bytes cannot fill an image of " + std::to_string(layout.width) + " x " +
           std::to_string(layout.height) + " pixels (" + std::to_string(rowBytes) +
           " bytes of rows at least)");
  return layout;
}

// What libpng's callbacks share: where it reads, and why it stopped.
struct CPngRead {
  CSourceWindow* window;
  uint64_t position;
  char failure[256];
};

void readFromSource(png_structp png, png_bytep out, size_t n) {
  CPngRead& read = *static_cast<CPngRead*>(png_get_io_ptr(png));
  if (!read.window->copy(read.position, out, n))
    png_error(png, "the file got shorter while it was read");
  read.position += n;
}

// libpng reports an error through this, and must not return to it: the jump goes back to
// decodeRows.
[[noreturn]] void keepFailure(png_structp png, png_const_charp message) {
  CPngRead& read = *static_cast<CPngRead*>(png_get_error_ptr(png));
  std::snprintf(read.failure, sizeof(read.failure), "%s", message ? message : "error");
  png_longjmp(png, 1);
}

// Warnings (an unusual chunk, a colour profile libpng finds odd) do not change the pixels.
void ignoreWarning(png_structp, png_const_charp) {}

// The conversions that make every kind of PNG 8-bit blue, green, red and alpha.
void askForColour(png_structp png, png_infop info, uint8_t colourType, uint8_t bitDepth) {
  png_set_expand(png);  // palette to colour, grey below 8 bits to 8, tRNS to alpha
  if (bitDepth == 16) png_set_scale_16(png);
  if (!(colourType & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
  png_set_bgr(png);
  if (!(colourType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
    png_set_filler(png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
}

// libpng leaves by a long jump on an error: no object with a destructor lives in this frame,
// and nothing set after the jump's target is used once it lands.
bool decodeRows(png_structp png, png_infop info, const CPngLayout& layout, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  // Only the chunks that make the pixels are read: text, profiles and the rest are skipped.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_read_info(png, info);
  if (png_get_image_width(png, info) != layout.width ||
      png_get_image_height(png, info) != layout.height ||
      png_get_bit_depth(png, info) != layout.bitDepth ||
      png_get_color_type(png, info) != layout.colourType)
    png_error(png, "the file changed while it was read");
  askForColour(png, info, layout.colourType, layout.bitDepth);
  if (png_get_rowbytes(png, info) != size_t(layout.width) * 4)
    png_error(png, "rows of an unexpected size");
  // The rows, with the check of the data's last chunk; what follows it is not needed.
  png_read_image(png, rows);
  return true;
}

class CPngReader {
 public:
  explicit CPngReader(CPngRead& read) {
    m_png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &read, keepFailure, ignoreWarning);
    if (m_png) m_info = png_create_info_struct(m_png);
    if (!m_png || !m_info) throw std::bad_alloc();
    png_set_read_fn(m_png, &read, readFromSource);
  }
  ~CPngReader() { png_destroy_read_struct(&m_png, m_info ? &m_info : nullptr, nullptr); }
  CPngReader(const CPngReader&) = delete;
  CPngReader& operator=(const CPngReader&) = delete;
  png_structp png() const { return m_png; }
  png_infop info() const { return m_info; }

 private:
  png_structp m_png = nullptr;
  png_infop m_info = nullptr;
};

}  // namespace

CPngLayout readPNGLayout(const CImageSource& file) {
  CSourceWindow window(file);
  return walkChunks(window, file.size());
}

CBitmap::CLevel readPNG(const CImageSource& file) {
  CSourceWindow window(file);
  const CPngLayout layout = walkChunks(window, file.size());
  CBitmap::CLevel level;
  level.width = layout.width;
  level.height = layout.height;
  level.format = CBitmap::FormatRGBA;
  // libpng writes every byte of every row: the level is not cleared first.
  level.pixels.resize(CBitmap::getLevelByteCount(level.width, level.height, level.format));
  const size_t rowBytes = size_t(level.width) * 4;
  std::vector<png_bytep> rows(level.height);
  for (uint32_t y = 0; y < level.height; ++y)  // the file's top row is the level's last
    rows[y] = level.pixels.data() + size_t(level.height - 1 - y) * rowBytes;
  CPngRead read{&window, 0, ""};
  CPngReader reader(read);
  if (!decodeRows(reader.png(), reader.info(), layout, rows.data()))
    refuse(std::string("damaged PNG file: ") + read.failure);
  return level;
}

}  // namespace Util
