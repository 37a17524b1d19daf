/*
 * Turns DDS files into bitmaps and bitmaps into DDS files. For reading, readDDSLayout checks the
 * header and works out how the pixels are stored, then a single offset moves through the file,
 * face by face and within a face from the largest level down. Levels whose layout a bitmap shares
 * are read straight into place, the others are converted through channel masks, and each finished
 * image is turned over. Writing checks the bitmaps against the first, builds a 128-byte header,
 * then appends the levels of a turned copy of each.
 */
#include "util/image/dds.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "util/image/dds_format_names.h"
#include "util/image/file_check.h"
#include "util/image/reader.h"

namespace Util {

namespace {

// One channel of a pixel read through its mask, scaled to 8 bits; fallback when the pixel has
// no such channel.
struct CChannel {
  uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
  uint8_t fallback = 0;

  CChannel(uint32_t channelMask, uint8_t missing) : mask(channelMask), fallback(missing) {
    // __builtin_ctz is undefined for 0, so an absent channel leaves here and read() answers with
    // the fallback.
    if (!mask) return;
    shift = __builtin_ctz(mask);
    // The bit count is the channel's width only for a mask without gaps; readDDSLayout refuses a
    // file whose masks have any.
    bits = __builtin_popcount(mask);
  }
  uint8_t read(uint32_t pixel) const {
    if (!mask) return fallback;
    const uint32_t value = (pixel & mask) >> shift;
    if (bits >= 8) return uint8_t(value >> (bits - 8));
    const uint32_t top = (1u << bits) - 1;
    // Scales with rounding so that the largest value gives exactly 255: for 5 bits top is 31, so
    // 31 gives 7920 / 31 = 255 and 16 gives 4095 / 31 = 132.
    return uint8_t((value * 255 + top / 2) / top);
  }
};

void readBytes(const CImageSource& file, uint64_t at, uint8_t* out, size_t bytes) {
  if (file.read(at, out, bytes) != bytes)
    throw std::runtime_error("truncated DDS file: it got shorter while it was read");
}

// Masked pixels of 1 to 4 bytes, row by row without gaps, into colour pixels.
void readMaskedLevel(const CImageSource& file, const CDDSLayout& layout, uint64_t at,
                     uint32_t level, CBitmap::CLevel& out) {
  std::vector<uint8_t> packed(size_t(layout.levelBytes(level)));
  readBytes(file, at, packed.data(), packed.size());
  // Missing colour channels read as 0 and a missing alpha as opaque. A luminance layout has its
  // one mask in all three colour places, so it comes out grey.
  const CChannel blue(layout.masks[2], 0), green(layout.masks[1], 0), red(layout.masks[0], 0),
      alpha(layout.masks[3], 255);
  const size_t pixelBytes = layout.bitCount / 8;
  out.pixels.resize(CBitmap::getLevelByteCount(out.width, out.height, out.format));
  uint8_t* target = out.pixels.data();
  for (size_t i = 0, count = size_t(out.width) * out.height; i < count; ++i, target += 4) {
    // Cleared for each pixel because the copy fills only the low pixelBytes bytes. With R5G6B5
    // masks the stored value 0xf800 has red 31 and nothing else, and becomes the bytes 0, 0, 255,
    // 255.
    uint32_t pixel = 0;
    std::memcpy(&pixel, &packed[i * pixelBytes], pixelBytes);  // little-endian, as stored
    target[0] = blue.read(pixel);
    target[1] = green.read(pixel);
    target[2] = red.read(pixel);
    target[3] = alpha.read(pixel);
  }
}

CBitmap::CLevel readLevel(const CImageSource& file, const CDDSLayout& layout, uint64_t at,
                          uint32_t level) {
  CBitmap::CLevel out;
  // A side stops at 1 while the other goes on halving: level 2 of an 8 x 2 image is 2 x 1.
  out.width = std::max(1u, layout.width >> level);
  out.height = std::max(1u, layout.height >> level);
  out.format = layout.format;
  if (layout.source == CDDSLayout::Masked) {
    readMaskedLevel(file, layout, at, level, out);
  } else {
    // Blocks and copied pixels go from the file straight into the level's storage.
    out.pixels.resize(size_t(layout.levelBytes(level)));
    readBytes(file, at, out.pixels.data(), out.pixels.size());
  }
  return out;
}

// Header words, little-endian, after the magic "DDS ".
void putWord(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(value >> (8 * i));
}

// The pixel format record (at byte 76) of a bitmap format.
void putPixelFormat(std::vector<uint8_t>& header, int32_t format) {
  constexpr uint32_t Alpha = 0x1, AlphaOnly = 0x2, FourCC = 0x4, RGB = 0x40, Luminance = 0x20000,
                     BumpDUDV = 0x80000;
  putWord(header, 76, 32);
  auto masks = [&](uint32_t flags, uint32_t bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    putWord(header, 80, flags);
    putWord(header, 88, bits);
    putWord(header, 92, r);
    putWord(header, 96, g);
    putWord(header, 100, b);
    putWord(header, 104, a);
  };
  auto code = [&](uint32_t value) {
    putWord(header, 80, FourCC);
    putWord(header, 84, value);
  };
  switch (format) {
    case CBitmap::FormatRGBA:
      // These are the masks readMaskedFormat recognises as the bitmap's own layout, so such pixels
      // are read back by plain copy.
      return masks(RGB | Alpha, 32, 0xff0000, 0xff00, 0xff, 0xff000000u);
    case CBitmap::FormatDUDV:
      return masks(BumpDUDV, 16, 0xff, 0xff00, 0, 0);
    case CBitmap::FormatAlpha:
      return masks(AlphaOnly, 8, 0, 0, 0, 0xff);
    case CBitmap::FormatLuminance:
      return masks(Luminance, 8, 0xff, 0, 0, 0);
    case CBitmap::FormatFloat4:
      return code(116);  // Direct3D's A32B32G32R32F
    case CBitmap::FormatFloat2:
      return code(115);  // G32R32F
    case CBitmap::FormatDXT1:
      return code(fourCC("DXT1"));
    case CBitmap::FormatDXT3:
      return code(fourCC("DXT3"));
    case CBitmap::FormatDXT5:
      return code(fourCC("DXT5"));
    default:
      throw std::invalid_argument("DDS files hold no bitmap of format " + std::to_string(format));
  }
}

std::vector<uint8_t> headerOf(const CBitmap& image, bool cube) {
  constexpr uint32_t Caps = 0x1, Height = 0x2, Width = 0x4, Pitch = 0x8, PixelFormat = 0x1000,
                     MipMapCount = 0x20000, LinearSize = 0x80000;
  constexpr uint32_t Complex = 0x8, Texture = 0x1000, MipMap = 0x400000;
  constexpr uint32_t CubeMap = 0x200, AllFaces = 0xfc00;
  const int32_t format = image.getFormat();
  const bool blocks = CBitmap::isBlockFormat(format);
  const bool mips = image.getNumLevels() > 1;
  std::vector<uint8_t> header(128, 0);
  putWord(header, 0, fourCC("DDS "));
  putWord(header, 4, 124);
  putWord(header, 8,
          Caps | Height | Width | PixelFormat | (blocks ? LinearSize : Pitch) |
              (mips ? MipMapCount : 0));
  putWord(header, 12, image.getHeight(0));
  putWord(header, 16, image.getWidth(0));
  // Blocks give the size of the whole top level, other formats that of one row: 16 x 16 pixels
  // make 128 for DXT1 and 64 for 4-byte colour.
  putWord(header, 20,
          uint32_t(blocks ? image.getLevel(0).pixels.size()
                          : CBitmap::getRowBytes(image.getWidth(0), format)));
  putWord(header, 28, image.getNumLevels());
  putPixelFormat(header, format);
  // The condition binds as (mips || cube) ? Complex : 0, so a cube map with one level gets 0x1008
  // and an image with mips 0x401008.
  putWord(header, 108, Texture | (mips || cube ? Complex : 0) | (mips ? MipMap : 0));
  putWord(header, 112, cube ? CubeMap | AllFaces : 0);
  return header;
}

}  // namespace

std::vector<CBitmap> readDDS(const CImageSource& file) {
  const CDDSLayout layout = readDDSLayout(file.head(), file.size());
  std::vector<CBitmap> images(layout.faces);
  uint64_t at = layout.dataStart;
  for (CBitmap& image : images) {
    std::vector<CBitmap::CLevel> levels;
    for (uint32_t level = 0; level < layout.levels; ++level) {
      levels.push_back(readLevel(file, layout, at, level));
      // Advances by the bytes stored in the file, which for masked pixels can differ from the size
      // of the converted level.
      at += layout.levelBytes(level);
    }
    image.setLevels(std::move(levels));
    // flipRows returns how many levels it could turn; 0 means not even the largest, so there is no
    // image to return.
    if (image.flipRows() == 0)
      throw std::runtime_error("a DXT image " + std::to_string(layout.height) +
                               " pixels high cannot be turned upright: block images are a "
                               "multiple of 4 high");
  }
  return images;
}

std::vector<uint8_t> writeDDS(const std::vector<const CBitmap*>& images) {
  if (images.size() != 1 && images.size() != 6)
    throw std::invalid_argument("DDS files hold one image or the six faces of a cube map");
  const CBitmap& first = *images.front();
  if (first.isEmpty()) throw std::invalid_argument("DDS files hold no empty bitmap");
  for (const CBitmap* image : images)
    if (image->isEmpty() || image->getWidth(0) != first.getWidth(0) ||
        image->getHeight(0) != first.getHeight(0) || image->getFormat() != first.getFormat() ||
        image->getNumLevels() != first.getNumLevels())
      throw std::invalid_argument("the faces of a DDS cube map differ in size, format or levels");
  const bool cube = images.size() == 6;
  if (cube && first.getWidth(0) != first.getHeight(0))
    throw std::invalid_argument("the faces of a DDS cube map must be square");
  std::vector<uint8_t> bytes = headerOf(first, cube);
  for (const CBitmap* image : images) {
    for (uint32_t n = 0; n < image->getNumLevels(); ++n) {
      const CBitmap::CLevel& level = image->getLevel(n);
      // The file records no size for its levels: a reader derives each from the top one, so a
      // level of another size would shift everything after it.
      if (level.format != first.getFormat() ||
          level.width != std::max(1u, first.getWidth(0) >> n) ||
          level.height != std::max(1u, first.getHeight(0) >> n) ||
          level.pixels.size() !=
              CBitmap::getLevelByteCount(level.width, level.height, level.format))
        throw std::invalid_argument("a DDS level must be half the size of the one above it");
    }
    // Turned over in a copy, so the caller's bitmap stays as it was.
    CBitmap upright = *image;
    // Fewer levels than the source has would contradict the level count already in the header.
    if (upright.flipRows() != image->getNumLevels())
      throw std::invalid_argument(
          "a block level that is not a multiple of 4 high cannot be "
          "turned over for a DDS file");
    for (uint32_t n = 0; n < upright.getNumLevels(); ++n) {
      const CBitmap::TPixelBytes& pixels = upright.getLevel(n).pixels;
      bytes.insert(bytes.end(), pixels.begin(), pixels.end());
    }
  }
  return bytes;
}

}  // namespace Util
