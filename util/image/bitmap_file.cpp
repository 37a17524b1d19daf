#include "util/image/bitmap.h"

#include "util/base/string_util.h"
#include "util/base/trace.h"
#include "util/files/buffer.h"
#include "util/files/disk.h"
#include "util/files/memory_file.h"
#include "util/image/dds.h"
#include "util/image/file_check.h"
#include "util/image/png.h"
#include "util/image/reader.h"

#include <FreeImage.h>

#include <cstring>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#include <stdexcept>

// Bitmaps read from and written to files: this file stands above the format readers (png.h,
// dds.h) and the checks of what a file claims (file_check.h), which all know the bitmap only
// through bitmap.h.

namespace Util {

namespace {

// FreeImage's identifiers of the file formats it reads and writes here.
constexpr int ImageFormatBMP = FIF_BMP;
constexpr int ImageFormatJPEG = FIF_JPEG;
constexpr int ImageFormatTARGA = FIF_TARGA;
constexpr int ImageFormatPNG = FIF_PNG;

// Unloads a FreeImage image whatever way the scope is left.
class CImageHolder {
 public:
  explicit CImageHolder(FIBITMAP* image) : m_image(image) {}
  ~CImageHolder() {
    if (m_image) imageLibrary().unload(m_image);
  }
  CImageHolder(const CImageHolder&) = delete;
  CImageHolder& operator=(const CImageHolder&) = delete;
  FIBITMAP* get() const { return m_image; }

 private:
  FIBITMAP* m_image;
};

// A colour level of the image's size, its rows made one at a time straight into its storage:
// sizing it leaves the bytes unset, and makeRow writes every byte of its row.
template <typename MakeRow>
CBitmap::CLevel colourRows(uint32_t width, uint32_t height, MakeRow makeRow) {
  CBitmap::CLevel level;
  level.width = width;
  level.height = height;
  level.format = CBitmap::FormatRGBA;
  level.pixels.resize(CBitmap::getLevelByteCount(width, height, level.format));
  const size_t rowBytes = size_t(width) * 4;
  for (uint32_t y = 0; y < height; ++y) makeRow(y, level.pixels.data() + y * rowBytes);
  return level;
}

// Pixels are moved as words; the byte order of a word is the memory order of its bytes only on
// little-endian machines.
constexpr bool LittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

#if defined(__x86_64__) || defined(__i386__)
// The byte shuffle is not part of the baseline instruction set: it is used where the processor
// has it. Returns the number of pixels done; the rest are left to the portable loop, which
// also keeps the 16-byte loads inside the row.
__attribute__((target("ssse3"))) uint32_t expandRowShuffled(const uint8_t* __restrict source,
                                                            uint8_t* __restrict out,
                                                            uint32_t width) {
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i opaque = _mm_set1_epi32(int(0xff000000u));
  uint32_t x = 0;
  for (; x + 6 <= width; x += 4, source += 12, out += 16) {
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_or_si128(_mm_shuffle_epi8(pixels, spread), opaque));
  }
  return x;
}

// Eight pixels a step: the 24 bytes are spread over the two halves of the register (which the
// byte shuffle cannot cross), then shuffled as above. 32-byte loads stay inside the row.
__attribute__((target("avx2"))) uint32_t expandRowWide(const uint8_t* __restrict source,
                                                       uint8_t* __restrict out, uint32_t width) {
  const __m256i halves = _mm256_setr_epi32(0, 1, 2, 0, 3, 4, 5, 0);
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0,
                                          1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m256i opaque = _mm256_set1_epi32(int(0xff000000u));
  uint32_t x = 0;
  for (; x + 11 <= width; x += 8, source += 24, out += 32) {
    const __m256i pixels = _mm256_permutevar8x32_epi32(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source)), halves);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_or_si256(_mm256_shuffle_epi8(pixels, spread), opaque));
  }
  return x;
}

bool canShuffleBytes() {
  static const bool supported = __builtin_cpu_supports("ssse3");
  return supported;
}

bool hasWideVectors() {
  static const bool supported = __builtin_cpu_supports("avx2");
  return supported;
}
#endif

// 3-byte pixels (blue, green, red) to 4-byte ones with an opaque alpha.
void expandRow(const uint8_t* __restrict source, uint8_t* __restrict out, uint32_t width) {
  uint32_t x = 0;
#if defined(__x86_64__) || defined(__i386__)
  if (hasWideVectors()) {
    x = expandRowWide(source, out, width);
    source += 3 * size_t(x);
    out += 4 * size_t(x);
  }
  if (canShuffleBytes()) {
    const uint32_t done = expandRowShuffled(source, out, width - x);
    x += done;
    source += 3 * size_t(done);
    out += 4 * size_t(done);
  }
#endif
  if (LittleEndian) {
    // Four pixels at a time: twelve bytes read as two words, split at the pixel boundaries.
    constexpr uint64_t Opaque = 0xff000000ff000000ull, Colour = 0xffffff;
    for (; x + 4 <= width; x += 4, source += 12, out += 16) {
      uint64_t low;
      uint32_t high;
      std::memcpy(&low, source, 8);
      std::memcpy(&high, source + 8, 4);
      const uint64_t p0 = low & Colour, p1 = (low >> 24) & Colour;
      const uint64_t p2 = (low >> 48) | (uint64_t(high & 0xff) << 16), p3 = high >> 8;
      const uint64_t first = p0 | (p1 << 32) | Opaque, second = p2 | (p3 << 32) | Opaque;
      std::memcpy(out, &first, 8);
      std::memcpy(out + 8, &second, 8);
    }
  }
  for (; x < width; ++x, source += 3, out += 4) {
    out[0] = source[0];
    out[1] = source[1];
    out[2] = source[2];
    out[3] = 255;
  }
}

// The colours of a palette image's entries as format-1 pixels, with the alpha of its
// transparency table where it has one (entries past the table are opaque), as the image
// library's own conversion gives them.
struct CPaletteColours {
  uint32_t colours[256] = {};

  // The library's palette of an image of `bits` a pixel has 2 to the `bits` entries.
  CPaletteColours(const CImageLibrary& library, FIBITMAP* image, unsigned bits) {
    const RGBQUAD* palette = library.getPalette(image);
    const bool transparent = library.isTransparent(image);
    const unsigned alphas = transparent ? library.getTransparencyCount(image) : 0;
    const uint8_t* table = transparent ? library.getTransparencyTable(image) : nullptr;
    for (unsigned i = 0; i < (1u << bits); ++i) {
      const uint8_t pixel[4] = {palette[i].rgbBlue, palette[i].rgbGreen, palette[i].rgbRed,
                                uint8_t(table && i < alphas ? table[i] : 255)};
      std::memcpy(&colours[i], pixel, 4);
    }
  }
  // A row of 1, 4 or 8-bit indices, the first in the high bits of its byte.
  void expandRow(const uint8_t* source, unsigned bits, uint8_t* out, uint32_t width) const {
    const unsigned perByte = 8 / bits, mask = (1u << bits) - 1;
    for (uint32_t x = 0; x < width; ++x, out += 4) {
      const unsigned shift = 8 - bits * (x % perByte + 1);
      std::memcpy(out, &colours[(source[x / perByte] >> shift) & mask], 4);
    }
  }
};

// 16 bits a channel (grey; red, green, blue; or those and alpha, in that order) rounded to 8:
// the image library's own conversion of 16-bit grey stretches or clips it.
void expandWideRow(const uint16_t* source, FREE_IMAGE_TYPE type, uint8_t* out, uint32_t width) {
  auto narrow = [](uint16_t value) { return uint8_t((uint32_t(value) * 255 + 32767) / 65535); };
  const int channels = type == FIT_UINT16 ? 1 : type == FIT_RGB16 ? 3 : 4;
  for (uint32_t x = 0; x < width; ++x, source += channels, out += 4) {
    const uint8_t red = narrow(source[0]);
    out[0] = channels == 1 ? red : narrow(source[2]);
    out[1] = channels == 1 ? red : narrow(source[1]);
    out[2] = red;
    out[3] = channels == 4 ? narrow(source[3]) : 255;
  }
}

// The image library tells of corrupt data and of files that end early only through its
// message callback, and still returns an image: the messages of the load under way are
// collected here.
thread_local std::string* imageMessages = nullptr;

void collectImageMessage(FREE_IMAGE_FORMAT, const char* message) {
  if (!imageMessages) return;
  if (!imageMessages->empty()) *imageMessages += "; ";
  *imageMessages += message ? message : "error";
}

void listenToImageLibrary() {
  static const bool listening = (imageLibrary().setOutputMessage(collectImageMessage), true);
  (void)listening;
}

// What is read of an image file before its checks; a file whose header and palette reach
// further is read whole.
constexpr size_t ImageHeadBytes = 64 * 1024;

// JPEG is decoded with the accurate inverse transform: the fast one is up to 8 levels off.
int decodeFlags(int formatId) { return formatId == ImageFormatJPEG ? JPEG_ACCURATE : 0; }

// An image file opened for reading: a memory file, or the disk file with its first bytes read.
class COpenedImageFile {
 public:
  // False when the file can be read from neither.
  bool open(const char* path) {
    memoryFile = findMemoryFile(path);
    recordAccessedFile(path);
    if (memoryFile) {
      debugLog("Opening file from memory (bitmap) : %s", path);
      return true;
    }
    return diskFile.open(path, ImageHeadBytes);
  }
  // Reads the rest of a disk file into memory; false when it cannot.
  bool readWhole() { return memoryFile || diskFile.isWhole() || diskFile.readRest(); }
  CImageSource source() const {
    return memoryFile ? CImageSource(*memoryFile) : CImageSource(diskFile);
  }

 private:
  const std::vector<uint8_t>* memoryFile = nullptr;
  CFileBuffer diskFile;
};

FIBITMAP* decodeImage(int formatId, const CImageSource& file, std::string& failure) {
  checkImageFile(formatId, file);
  std::vector<uint8_t> plainTGA;
  const bool expanded = formatId == ImageFormatTARGA && expandTGARuns(file.head(), plainTGA);
  listenToImageLibrary();
  std::string messages;
  imageMessages = &messages;
  FIBITMAP* image =
      (expanded ? CImageSource(plainTGA) : file).load(formatId, decodeFlags(formatId));
  imageMessages = nullptr;
  if (image && messages.empty()) return image;
  if (image) imageLibrary().unload(image);
  failure = messages.empty() ? "undecodable image" : messages;
  return nullptr;
}

// A picture decoded by the image library, as one colour level. Rows are read through the
// library's scan lines: it pads them to 4 bytes.
CBitmap::CLevel levelOfImage(FIBITMAP* image) {
  const CImageLibrary& library = imageLibrary();
  const uint32_t width = library.getWidth(image), height = library.getHeight(image);
  const unsigned bitsPerPixel = library.getBPP(image);
  const FREE_IMAGE_TYPE type = library.getImageType(image);
  const bool plainBitmap = type == FIT_BITMAP;
  if (type == FIT_UINT16 || type == FIT_RGB16 || type == FIT_RGBA16) {
    return colourRows(width, height, [&](uint32_t y, uint8_t* out) {
      expandWideRow(reinterpret_cast<const uint16_t*>(library.getScanLine(image, int(y))), type,
                    out, width);
    });
  }
  if (plainBitmap && bitsPerPixel == 24) {
    return colourRows(width, height, [&](uint32_t y, uint8_t* out) {
      expandRow(library.getScanLine(image, int(y)), out, width);
    });
  }
  if (plainBitmap && (bitsPerPixel == 1 || bitsPerPixel == 4 || bitsPerPixel == 8) &&
      library.getPalette(image)) {
    // Palette and grey images row by row: no colour copy of the whole image in between.
    const CPaletteColours palette(library, image, bitsPerPixel);
    return colourRows(width, height, [&](uint32_t y, uint8_t* out) {
      palette.expandRow(library.getScanLine(image, int(y)), bitsPerPixel, out, width);
    });
  }
  const bool needsConversion = !plainBitmap || bitsPerPixel != 32;
  CImageHolder converted(needsConversion ? library.convertTo32Bits(image) : nullptr);
  if (needsConversion && !converted.get())
    throw std::runtime_error("Not enough memory while converting bitmap to 32 bit format");
  FIBITMAP* source = needsConversion ? converted.get() : image;
  return colourRows(width, height, [&](uint32_t y, uint8_t* out) {
    std::memcpy(out, library.getScanLine(source, int(y)), size_t(width) * 4);
  });
}

// The decoded image, or null with the reason in failure.
FIBITMAP* openImage(int formatId, const char* path, std::string& failure) {
  COpenedImageFile file;
  if (!file.open(path)) return nullptr;
  // Large plain pixels go from the disk straight into the image, without a copy in between.
  if (!checksFromHead(formatId, file.source().head()) && !file.readWhole()) return nullptr;
  try {
    return decodeImage(formatId, file.source(), failure);
  } catch (const std::runtime_error& e) {
    failure = e.what();
    return nullptr;
  }
}

// The levels of a file the image library reads: its picture alone.
std::vector<CBitmap::CLevel> loadImage(int formatId, const char* path, const char* failureText) {
  std::string failure;
  CImageHolder image(openImage(formatId, path, failure));
  if (!image.get()) {
    const std::string reason = failure.empty() ? std::string() : " (" + failure + ")";
    throw std::runtime_error(failureText + std::string(path) + reason);
  }
  std::vector<CBitmap::CLevel> levels;
  levels.push_back(levelOfImage(image.get()));
  return levels;
}

std::vector<CBitmap::CLevel> loadPNGLevels(const char* path) {
  const std::string failureText = "Png file loading failed : " + std::string(path);
  COpenedImageFile file;
  if (!file.open(path)) throw std::runtime_error(failureText);
  std::vector<CBitmap::CLevel> levels;
  try {
    levels.push_back(readPNG(file.source()));
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(failureText + " (" + e.what() + ")");
  }
  return levels;
}

constexpr const char* DDSFailureText = "Dds file loading failed : ";

[[noreturn]] void refuseDDS(const char* path, const std::string& reason) {
  throw std::runtime_error(DDSFailureText + std::string(path) + " (" + reason + ")");
}

std::vector<CBitmap> readDDSFile(const char* path) {
  COpenedImageFile file;
  if (!file.open(path)) throw std::runtime_error(DDSFailureText + std::string(path));
  try {
    return readDDS(file.source());
  } catch (const std::runtime_error& e) {
    refuseDDS(path, e.what());
  }
}

// Row y of a picture file: 4 bytes a pixel, colour as it is, single bytes as opaque grey.
void savedRow(const CBitmap::CLevel& level, uint32_t y, uint8_t* row) {
  if (level.format == CBitmap::FormatRGBA) {
    std::memcpy(row, &level.pixels[size_t(y) * level.width * 4], size_t(level.width) * 4);
    return;
  }
  for (uint32_t x = 0; x < level.width; ++x) {
    const uint8_t value = level.pixels[size_t(y) * level.width + x];
    row[4 * x + 0] = row[4 * x + 1] = row[4 * x + 2] = value;
    row[4 * x + 3] = 255;
  }
}

void putLittle(uint8_t* at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = uint8_t(value >> (8 * i));
}

// An uncompressed 32-bit BMP file, byte for byte as the image library writes one: made here,
// a saved frame does not load that library and the twenty it links.
std::vector<uint8_t> encodeBMP(const CBitmap::CLevel& level, const char* path) {
  constexpr uint32_t HeaderBytes = 54, PixelsPerMetre = 2835;
  const uint64_t pixelBytes = uint64_t(level.width) * level.height * 4;
  if (pixelBytes > std::numeric_limits<uint32_t>::max() - HeaderBytes)
    throw std::runtime_error(std::string("Bmp file saving failed (too large): ") + path);
  std::vector<uint8_t> bytes(HeaderBytes + size_t(pixelBytes));
  uint8_t* header = bytes.data();
  header[0] = 'B';
  header[1] = 'M';
  putLittle(header + 2, uint32_t(HeaderBytes + pixelBytes), 4);
  putLittle(header + 10, HeaderBytes, 4);
  putLittle(header + 14, 40, 4);  // the information header's size
  putLittle(header + 18, level.width, 4);
  putLittle(header + 22, level.height, 4);  // positive: the bottom row first
  putLittle(header + 26, 1, 2);             // planes
  putLittle(header + 28, 32, 2);            // bits a pixel, no compression
  putLittle(header + 38, PixelsPerMetre, 4);
  putLittle(header + 42, PixelsPerMetre, 4);
  const size_t rowBytes = size_t(level.width) * 4;
  for (uint32_t y = 0; y < level.height; ++y)
    savedRow(level, y, bytes.data() + HeaderBytes + y * rowBytes);
  return bytes;
}

// What the image library writes, kept in memory: the file is written whole afterwards, so
// that a disk that fills up meanwhile leaves no part of it.
struct CEncodedBytes {
  std::vector<uint8_t> bytes;
  size_t position = 0;
};

unsigned DLL_CALLCONV readNoBytes(void*, unsigned, unsigned, fi_handle) { return 0; }

unsigned DLL_CALLCONV appendBytes(void* buffer, unsigned size, unsigned count, fi_handle handle) {
  CEncodedBytes& out = *static_cast<CEncodedBytes*>(handle);
  const size_t n = size_t(size) * count;
  if (out.position + n > out.bytes.size()) out.bytes.resize(out.position + n);
  if (n) std::memcpy(out.bytes.data() + out.position, buffer, n);
  out.position += n;
  return count;
}

int DLL_CALLCONV seekEncoded(fi_handle handle, long offset, int origin) {
  CEncodedBytes& out = *static_cast<CEncodedBytes*>(handle);
  const long base = origin == SEEK_SET   ? 0
                    : origin == SEEK_CUR ? long(out.position)
                    : origin == SEEK_END ? long(out.bytes.size())
                                         : -1;
  if (base < 0 || base + offset < 0) return -1;
  out.position = size_t(base + offset);
  return 0;
}

long DLL_CALLCONV tellEncoded(fi_handle handle) {
  return long(static_cast<CEncodedBytes*>(handle)->position);
}

std::vector<uint8_t> encodeWithLibrary(int formatId, const CBitmap::CLevel& level,
                                       const std::string& kind, const char* path) {
  const CImageLibrary& library = imageLibrary();
  CImageHolder image(library.allocate(int(level.width), int(level.height), 32, 0, 0, 0));
  if (!image.get())
    throw std::runtime_error(kind + " file saving failed (not enough memory): " + path);
  for (uint32_t y = 0; y < level.height; ++y)
    savedRow(level, y, library.getScanLine(image.get(), int(y)));
  FreeImageIO io{readNoBytes, appendBytes, seekEncoded, tellEncoded};
  CEncodedBytes encoded;
  if (!library.saveToHandle(FREE_IMAGE_FORMAT(formatId), image.get(), &io, &encoded, 0) ||
      encoded.bytes.empty())
    throw std::runtime_error(kind + " file saving failed : " + path);
  return std::move(encoded.bytes);
}

// Colour levels are written as they are, single bytes as grey, blocks decoded; kind names the
// file type in the error texts.
void saveImage(const CBitmap& bitmap, int formatId, const char* path, const char* kind) {
  if (CBitmap::isBlockFormat(bitmap.getFormat())) {
    CBitmap decoded;
    decoded.setLevels({bitmap.getLevel(0)});
    decoded.decodeBlocks();  // leaves a level that does not hold all its blocks as it is
    if (decoded.getFormat() != CBitmap::FormatRGBA)
      throw std::runtime_error(std::string(kind) + " file saving failed (corrupt bitmap): " + path);
    saveImage(decoded, formatId, path, kind);
    return;
  }
  // The file holds 4 bytes per pixel: colour is copied, single bytes become grey, and
  // formats that do not fit are refused rather than overrunning the image.
  const int32_t format = bitmap.getFormat();
  if (format != CBitmap::FormatRGBA && format != CBitmap::FormatAlpha &&
      format != CBitmap::FormatLuminance)
    throw std::runtime_error(std::string(kind) +
                             " file saving failed (unsupported bitmap format): " + path);
  const CBitmap::CLevel& level = bitmap.getLevel(0);
  const std::string failureText = std::string(kind) + " file saving failed : ";
  const std::vector<uint8_t> bytes = formatId == ImageFormatBMP
                                         ? encodeBMP(level, path)
                                         : encodeWithLibrary(formatId, level, kind, path);
  writeWholeFile(path, bytes.data(), bytes.size(), failureText);
}

}  // namespace

void CBitmap::initFreeImage() {
  imageLibrary().initialise(FALSE);
  listenToImageLibrary();
}

void CBitmap::load(const char* path) {
  const char* extension = findExtension(path);
  if (!extension) throw std::runtime_error("No extension");
  if (compareNoCase(extension, ".tga") == 0)
    loadTGA(path);
  else if (compareNoCase(extension, ".jpg") == 0)
    loadJPG(path);
  else if (compareNoCase(extension, ".bmp") == 0)
    loadBMP(path);
  else if (compareNoCase(extension, ".png") == 0)
    loadPNG(path);
  else if (compareNoCase(extension, ".dds") == 0)
    loadDDS(path);
  else
    throw std::runtime_error("Bad extension");
}

void CBitmap::loadBMP(const char* path) {
  setLevels(loadImage(ImageFormatBMP, path, "Bmp file loading failed : "));
}

void CBitmap::loadTGA(const char* path) {
  setLevels(loadImage(ImageFormatTARGA, path, "Tga file loading failed : "));
}

void CBitmap::loadJPG(const char* path) {
  setLevels(loadImage(ImageFormatJPEG, path, "Jpg file loading failed : "));
}

void CBitmap::loadPNG(const char* path) { setLevels(loadPNGLevels(path)); }

void CBitmap::loadDDS(const char* path) {
  std::vector<CBitmap> images = readDDSFile(path);
  if (images.size() != 1) refuseDDS(path, "a cube map, read as a cube texture only");
  *this = std::move(images.front());
}

void CBitmap::loadCubeDDS(const char* path, CBitmap (&faces)[6]) {
  std::vector<CBitmap> images = readDDSFile(path);
  if (images.size() != 6) refuseDDS(path, "not a cube map");
  for (size_t face = 0; face < 6; ++face) faces[face] = std::move(images[face]);
}

void CBitmap::saveDDS(const char* path) const {
  const std::vector<uint8_t> bytes = writeDDS({this});
  writeWholeFile(path, bytes.data(), bytes.size(), "Dds file saving failed : ");
}

void CBitmap::saveBMP(const char* path) const { saveImage(*this, ImageFormatBMP, path, "Bmp"); }

void CBitmap::saveTGA(const char* path) const { saveImage(*this, ImageFormatTARGA, path, "Tga"); }

void CBitmap::savePNG(const char* path) const { saveImage(*this, ImageFormatPNG, path, "Png"); }

bool CBitmap::loadFromFile(const char* path) {
  try {
    load(path);
    return true;
  } catch (const std::exception& e) {
    debugLog(std::string(e.what()));
  } catch (...) {
  }
  return false;
}

}  // namespace Util
