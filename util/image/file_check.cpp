#include "util/image/file_check.h"

#include "util/image/bitmap.h"
#include "util/image/dds_format_names.h"
#include "util/image/reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace Util {

namespace {

uint32_t readLittle(const CByteView& bytes, size_t offset, int size) {
  uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | bytes[offset + size_t(i)];
  return value;
}

[[noreturn]] void refuse(const std::string& reason) { throw std::runtime_error(reason); }

void requireHeld(uint64_t needed, size_t available) {
  if (needed > available)
    refuse("truncated image: its header needs " + std::to_string(needed) + " bytes, the file has " +
           std::to_string(available));
}

// Run-length BMP pixels end with an end-of-bitmap code or once the last row is passed; the
// library fills whatever a cut file leaves out with black and says nothing. Codes may skip
// pixels too (to the end of a row or of the picture, or by an offset), which stay black: a large
// picture whose codes draw almost none of it is a few bytes that would cost the memory of all of
// it, and is refused.
void checkBMPRuns(const CByteView& bytes, uint64_t at, uint64_t width, uint64_t height,
                  bool nibbles) {
  constexpr uint64_t LargePicture = uint64_t(1) << 24;  // pixels: 64 MiB as colour
  uint64_t row = 0, drawn = 0;
  while (row < height) {
    if (at + 2 > bytes.size()) refuse("truncated run-length BMP pixels");
    const uint8_t count = bytes[at], code = bytes[at + 1];
    at += 2;
    if (count != 0) {  // a run of one value
      drawn += count;
      continue;
    }
    if (code == 0) {
      ++row;
    } else if (code == 1) {
      break;
    } else if (code == 2) {
      if (at + 2 > bytes.size()) refuse("truncated run-length BMP pixels");
      row += bytes[at + 1];
      at += 2;
    } else {
      // Literal pixels, padded to a 16-bit boundary.
      const uint64_t literalBytes = nibbles ? (uint64_t(code) + 1) / 2 : code;
      at += (literalBytes + 1) / 2 * 2;
      drawn += code;
    }
  }
  if (width * height > LargePicture && drawn < width * height / 1024)
    refuse("run-length BMP codes draw " + std::to_string(drawn) + " of the " +
           std::to_string(width) + " x " + std::to_string(height) +
           " pixels: a picture this large must draw a 1024th of them at least");
}

// TARGA run-length packets: a count byte, then one pixel repeated or that many literal ones.
void checkTGARuns(const CByteView& bytes, uint64_t at, uint64_t pixels, uint64_t pixelBytes) {
  uint64_t covered = 0;
  while (covered < pixels) {
    if (at >= bytes.size()) refuse("truncated run-length TARGA pixels");
    const uint8_t header = bytes[at++];
    const uint64_t count = uint64_t(header & 0x7f) + 1;
    at += (header & 0x80) ? pixelBytes : count * pixelBytes;
    covered += count;
  }
  requireHeld(at, bytes.size());
}

// Uncompressed BMP pixel rows are read straight from the file, which must hold all of them.
// Run-length BMPs may end their pixels early with an escape: only the limits apply to them.
void checkBMP(const CByteView& bytes) {
  if (bytes.size() < 26) refuse("truncated BMP header");
  const uint32_t pixelOffset = readLittle(bytes, 10, 4);
  const uint32_t infoSize = readLittle(bytes, 14, 4);
  uint64_t width, height, bitCount, compression = 0;
  if (infoSize == 12) {
    width = readLittle(bytes, 18, 2);
    height = readLittle(bytes, 20, 2);
    bitCount = readLittle(bytes, 24, 2);
  } else {
    if (bytes.size() < 34) refuse("truncated BMP header");
    width = uint64_t(std::abs(int64_t(int32_t(readLittle(bytes, 18, 4)))));
    height = uint64_t(std::abs(int64_t(int32_t(readLittle(bytes, 22, 4)))));
    bitCount = readLittle(bytes, 28, 2);
    compression = readLittle(bytes, 30, 4);
  }
  constexpr uint32_t Plain = 0, RunLength8 = 1, RunLength4 = 2, BitFields = 3;
  const uint64_t start = std::max<uint64_t>(pixelOffset, 14 + uint64_t(infoSize));
  checkImageSize(width, height);
  if (compression == RunLength8 || compression == RunLength4)
    checkBMPRuns(bytes, start, width, height, compression == RunLength4);
  if (compression != Plain && compression != BitFields) return;
  const uint64_t rowBytes = (width * bitCount + 31) / 32 * 4;
  requireHeld(start + rowBytes * height, bytes.size());
}

// Where a TARGA file's pixels start and how they are stored.
struct CTGALayout {
  uint64_t start = 0;       // after the header, identifier and palette
  uint64_t pixels = 0;      // width x height
  uint64_t pixelBytes = 0;  // per pixel or palette index
  bool runLength = false;
  bool plain = false;
};

CTGALayout readTGALayout(const CByteView& bytes) {
  if (bytes.size() < 18) refuse("truncated TARGA header");
  const uint64_t identifierLength = bytes[0];
  const uint64_t paletteLength = readLittle(bytes, 5, 2);
  const uint64_t paletteEntryBits = bytes[7];
  const uint32_t imageType = bytes[2];
  // The library sizes the palette from the entry size, then reads it as 2, 3 or 4 bytes an
  // entry: any other size made it read past the palette it allocated.
  const bool validEntry = paletteEntryBits == 15 || paletteEntryBits == 16 ||
                          paletteEntryBits == 24 || paletteEntryBits == 32;
  if (bytes[1] && paletteLength && !validEntry)
    refuse("TARGA palette entries of " + std::to_string(paletteEntryBits) +
           " bits are not supported");
  CTGALayout layout;
  layout.start =
      18 + identifierLength + (bytes[1] ? paletteLength * ((paletteEntryBits + 7) / 8) : 0);
  layout.pixels = uint64_t(readLittle(bytes, 12, 2)) * readLittle(bytes, 14, 2);
  layout.pixelBytes = (uint64_t(bytes[16]) + 7) / 8;
  layout.runLength = imageType >= 9 && imageType <= 11;
  layout.plain = imageType >= 1 && imageType <= 3;
  return layout;
}

// TARGA: uncompressed pixels follow the header, identifier and palette; each run-length
// packet is at least a count byte and one pixel and covers at most 128 pixels.
void checkTGA(const CByteView& bytes, uint64_t fileSize) {
  const CTGALayout layout = readTGALayout(bytes);
  checkImageSize(readLittle(bytes, 12, 2), readLittle(bytes, 14, 2));
  if (layout.runLength) {
    requireHeld(layout.start + (layout.pixels + 127) / 128 * (1 + layout.pixelBytes), bytes.size());
    checkTGARuns(bytes, layout.start, layout.pixels, layout.pixelBytes);
  } else if (layout.plain) {
    requireHeld(layout.start + layout.pixels * layout.pixelBytes, fileSize);
  } else {
    // The library makes the whole image before it finds it cannot read its pixels.
    refuse("TARGA image type " + std::to_string(bytes[2]) +
           " is not read (types 1 to 3, and 9 to 11 run-length, are)");
  }
}

// JPEG: the library makes the whole image from the frame header, then decodes what data there
// is. Huffman-coded data spends at least a bit on each 8 x 8 block of each component (its DC
// value), so a file of fewer bits than the blocks of its largest component cannot fill the
// image. Arithmetic-coded data may spend less: only the limits apply to it.
void checkJPEG(const CByteView& bytes) {
  auto big = [&](size_t at) { return uint32_t(bytes[at]) << 8 | bytes[at + 1]; };
  for (size_t at = 2; at + 4 <= bytes.size();) {
    if (bytes[at] != 0xff) return;  // the library says what is wrong
    const uint8_t marker = bytes[at + 1];
    if (marker == 0xff || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8)) {
      at += marker == 0xff ? 1 : 2;  // fill bytes and markers without a segment
      continue;
    }
    if (marker == 0xda || marker == 0xd9) return;  // scan data or the end, before any frame
    const size_t length = big(at + 2);
    const bool frame =
        marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
    if (!frame) {
      at += 2 + length;
      continue;
    }
    if (length < 8 || at + 2 + length > bytes.size()) return;
    const uint64_t height = big(at + 5), width = big(at + 7);
    checkImageSize(width, height);
    const size_t components = bytes[at + 9];
    if (marker >= 0xc9 || length < 8 + 3 * components) return;
    uint32_t maxH = 1, maxV = 1;
    for (size_t i = 0; i < components; ++i) {
      maxH = std::max<uint32_t>(maxH, bytes[at + 11 + 3 * i] >> 4);
      maxV = std::max<uint32_t>(maxV, bytes[at + 11 + 3 * i] & 15);
    }
    uint64_t blocks = 0;
    for (size_t i = 0; i < components; ++i) {
      const uint64_t h = bytes[at + 11 + 3 * i] >> 4, v = bytes[at + 11 + 3 * i] & 15;
      const uint64_t columns = (width * h + maxH - 1) / maxH, rows = (height * v + maxV - 1) / maxV;
      blocks = std::max(blocks, (columns + 7) / 8 * ((rows + 7) / 8));
    }
    if (blocks > uint64_t(bytes.size()) * 8)
      refuse("JPEG data of " + std::to_string(bytes.size()) + " bytes cannot fill an image of " +
             std::to_string(width) + " x " + std::to_string(height) + " pixels (" +
             std::to_string(blocks) + " blocks of 8 x 8, a bit each at least)");
    return;
  }
}

// Width and height as the library reads them, without decoding any pixel.
void checkSize(int formatId, const CImageSource& file) {
  FIBITMAP* header = file.load(formatId, FIF_LOAD_NOPIXELS);
  if (!header) refuse("unreadable image header");
  const CImageLibrary& library = imageLibrary();
  const uint64_t width = library.getWidth(header), height = library.getHeight(header);
  library.unload(header);
  checkImageSize(width, height);
}

// DDS header fields (after the four-byte magic) and flags.
constexpr size_t DDSHeaderEnd = 128, DDSExtendedHeaderEnd = 148;
constexpr uint32_t DDSFlagMipMapCount = 0x20000;
constexpr uint32_t DDSPixelAlpha = 0x1, DDSPixelAlphaOnly = 0x2, DDSPixelFourCC = 0x4,
                   DDSPixelRGB = 0x40, DDSPixelLuminance = 0x20000, DDSPixelBumpDUDV = 0x80000;
constexpr uint32_t DDSCubeMap = 0x200, DDSAllFaces = 0xfc00, DDSVolume = 0x200000;
// Direct3D's numbers for the two float formats a bitmap holds, given as a FourCC.
constexpr uint32_t D3DFormatG32R32F = 115, D3DFormatA32B32G32R32F = 116;

uint32_t fullMipCount(uint32_t width, uint32_t height) {
  uint32_t count = 1;
  for (uint32_t side = std::max(width, height); side > 1; side >>= 1) ++count;
  return count;
}

void setMasks(CDDSLayout& layout, uint32_t bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  layout.source = CDDSLayout::Masked;
  layout.format = CBitmap::FormatRGBA;
  layout.bitCount = bits;
  layout.masks[0] = r;
  layout.masks[1] = g;
  layout.masks[2] = b;
  layout.masks[3] = a;
}

void setCopied(CDDSLayout& layout, int32_t format) {
  layout.source = CDDSLayout::Copied;
  layout.format = format;
  layout.bitCount = CBitmap::getBytesPerPixel(format) * 8;
}

void setBlocks(CDDSLayout& layout, int32_t format) {
  layout.source = CDDSLayout::Blocks;
  layout.format = format;
}

// The formats of the extended header (DXGI's numbers) this system reads.
void readDXGIFormat(CDDSLayout& layout, uint32_t format) {
  switch (format) {
    case 2:  // R32G32B32A32_FLOAT
      return setCopied(layout, CBitmap::FormatFloat4);
    case 16:  // R32G32_FLOAT
      return setCopied(layout, CBitmap::FormatFloat2);
    case 28:  // R8G8B8A8_UNORM, and its sRGB twin: values are taken as they are
    case 29:
      return setMasks(layout, 32, 0xff, 0xff00, 0xff0000, 0xff000000u);
    case 65:  // A8_UNORM
      return setCopied(layout, CBitmap::FormatAlpha);
    case 71:  // BC1
    case 72:
      return setBlocks(layout, CBitmap::FormatDXT1);
    case 74:  // BC2
    case 75:
      return setBlocks(layout, CBitmap::FormatDXT3);
    case 77:  // BC3
    case 78:
      return setBlocks(layout, CBitmap::FormatDXT5);
    case 87:  // B8G8R8A8_UNORM
    case 91:
      return setCopied(layout, CBitmap::FormatRGBA);
    case 88:  // B8G8R8X8_UNORM
    case 93:
      return setMasks(layout, 32, 0xff0000, 0xff00, 0xff, 0);
    default:
      refuse("DDS pixel format " + dxgiFormatName(format) + " of the extended header is not read");
  }
}

void readFourCC(CDDSLayout& layout, uint32_t code) {
  if (code == fourCC("DXT1")) return setBlocks(layout, CBitmap::FormatDXT1);
  if (code == fourCC("DXT3")) return setBlocks(layout, CBitmap::FormatDXT3);
  if (code == fourCC("DXT5")) return setBlocks(layout, CBitmap::FormatDXT5);
  if (code == D3DFormatA32B32G32R32F) return setCopied(layout, CBitmap::FormatFloat4);
  if (code == D3DFormatG32R32F) return setCopied(layout, CBitmap::FormatFloat2);
  // DXT2 and DXT4 hold colours multiplied by their alpha, which no draw here undoes.
  refuse("DDS pixel format " + d3dFormatName(code) + " is not read");
}

bool isContiguous(uint32_t mask) {
  if (mask == 0) return true;
  const uint32_t shifted = mask >> __builtin_ctz(mask);
  return (shifted & (shifted + 1)) == 0;
}

// Pixels of 1 to 4 bytes with channel masks: the layouts the bitmap keeps as they are are
// copied, every other one is read through its masks.
void readMaskedFormat(CDDSLayout& layout, uint32_t flags, const CByteView& bytes) {
  const uint32_t bits = readLittle(bytes, 88, 4);
  const uint32_t r = readLittle(bytes, 92, 4), g = readLittle(bytes, 96, 4),
                 b = readLittle(bytes, 100, 4);
  const uint32_t a = (flags & (DDSPixelAlpha | DDSPixelAlphaOnly)) ? readLittle(bytes, 104, 4) : 0;
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
    refuse("DDS pixels of " + std::to_string(bits) + " bits are not read");
  const uint64_t reach = bits == 32 ? 0xffffffffull : (1ull << bits) - 1;
  for (uint32_t mask : {r, g, b, a})
    if ((mask & ~reach) || !isContiguous(mask))
      refuse("DDS channel mask " + std::to_string(mask) + " does not fit its " +
             std::to_string(bits) + "-bit pixels");
  if (flags & DDSPixelBumpDUDV) {
    if (bits != 16 || r != 0xff || g != 0xff00)
      refuse("DDS offset maps other than V8U8 are not read");
    return setCopied(layout, CBitmap::FormatDUDV);
  }
  if ((flags & DDSPixelAlphaOnly) && !(flags & (DDSPixelRGB | DDSPixelLuminance))) {
    if (bits != 8 || a != 0xff) refuse("DDS alpha-only pixels other than A8 are not read");
    return setCopied(layout, CBitmap::FormatAlpha);
  }
  if (flags & DDSPixelLuminance) {
    if (bits == 8 && r == 0xff && a == 0) return setCopied(layout, CBitmap::FormatLuminance);
    setMasks(layout, bits, r, r, r, a);
    layout.luminance = true;
    return;
  }
  if (!(flags & DDSPixelRGB))
    refuse("DDS pixel format flags " + std::to_string(flags) + " are not read");
  if (bits == 32 && r == 0xff0000 && g == 0xff00 && b == 0xff && a == 0xff000000u)
    return setCopied(layout, CBitmap::FormatRGBA);
  setMasks(layout, bits, r, g, b, a);
}

}  // namespace

void checkImageSize(uint64_t width, uint64_t height) {
  const std::string size = std::to_string(width) + " x " + std::to_string(height) + " pixels";
  if (width == 0 || height == 0) refuse("image of " + size + " is empty");
  if (width > MaxImageSide || height > MaxImageSide || width * height * 4 > MaxImagePixelBytes)
    refuse("image of " + size + " is larger than the largest loaded (" +
           std::to_string(MaxImageSide) + " on a side, " +
           std::to_string(MaxImagePixelBytes >> 20) + " MiB of pixels)");
}

uint64_t CDDSLayout::rowBytes(uint32_t level) const {
  const uint32_t w = std::max(1u, width >> level);
  if (source == Blocks) return CBitmap::getRowBytes(w, format);
  return (uint64_t(w) * bitCount + 7) / 8;
}

uint64_t CDDSLayout::levelBytes(uint32_t level) const {
  const uint32_t h = std::max(1u, height >> level);
  return rowBytes(level) * CBitmap::getRowCount(h, source == Blocks ? format : CBitmap::FormatRGBA);
}

CDDSLayout readDDSLayout(CByteView bytes, uint64_t fileSize) {
  if (bytes.size() < DDSHeaderEnd || readLittle(bytes, 0, 4) != fourCC("DDS "))
    refuse("not a DDS file, or its header is cut");
  if (readLittle(bytes, 4, 4) != 124 || readLittle(bytes, 76, 4) != 32)
    refuse("damaged DDS header: its sizes are not 124 and 32");
  CDDSLayout layout;
  layout.height = readLittle(bytes, 12, 4);
  layout.width = readLittle(bytes, 16, 4);
  checkImageSize(layout.width, layout.height);
  const uint32_t mipCount = readLittle(bytes, 28, 4);
  if ((readLittle(bytes, 8, 4) & DDSFlagMipMapCount) && mipCount > 1) layout.levels = mipCount;
  if (layout.levels > fullMipCount(layout.width, layout.height))
    refuse("DDS file of " + std::to_string(layout.width) + " x " + std::to_string(layout.height) +
           " pixels claims " + std::to_string(layout.levels) + " mip levels");
  const uint32_t caps2 = readLittle(bytes, 112, 4);
  if (caps2 & DDSVolume) refuse("DDS volume textures are not read");
  bool cube = caps2 & DDSCubeMap;
  if (cube && (caps2 & DDSAllFaces) != DDSAllFaces) refuse("DDS cube map without all six faces");

  const uint32_t flags = readLittle(bytes, 80, 4);
  layout.dataStart = DDSHeaderEnd;
  if ((flags & DDSPixelFourCC) && readLittle(bytes, 84, 4) == fourCC("DX10")) {
    if (bytes.size() < DDSExtendedHeaderEnd) refuse("DDS extended header is cut");
    layout.dataStart = DDSExtendedHeaderEnd;
    readDXGIFormat(layout, readLittle(bytes, 128, 4));
    constexpr uint32_t Texture2D = 3, TextureCube = 0x4;
    if (readLittle(bytes, 132, 4) != Texture2D)
      refuse("DDS resources other than 2D textures are not read");
    if (readLittle(bytes, 140, 4) != 1) refuse("DDS texture arrays are not read");
    cube = cube || (readLittle(bytes, 136, 4) & TextureCube);
  } else if (flags & DDSPixelFourCC) {
    readFourCC(layout, readLittle(bytes, 84, 4));
  } else {
    readMaskedFormat(layout, flags, bytes);
  }
  if (cube && layout.width != layout.height) refuse("DDS cube map with faces that are not square");
  layout.faces = cube ? 6 : 1;

  uint64_t end = layout.dataStart;
  for (uint32_t level = 0; level < layout.levels; ++level)
    end += layout.levelBytes(level) * layout.faces;
  if (end > fileSize)
    refuse("truncated DDS file: its levels need " + std::to_string(end) + " bytes, the file has " +
           std::to_string(fileSize));
  return layout;
}

bool checksFromHead(int formatId, CByteView head) {
  if (formatId != FIF_TARGA || head.size() < 18) return false;
  try {
    const CTGALayout layout = readTGALayout(head);
    return layout.plain && layout.start <= head.size();
  } catch (const std::runtime_error&) {
    return false;  // the whole file's check says why
  }
}

void checkImageFile(int formatId, const CImageSource& file) {
  if (!file.isWhole() && !checksFromHead(formatId, file.head()))
    throw std::logic_error("image file checked without all of its bytes");
  // Formats whose header gives the byte count first: the run-length walks stay bounded by it.
  if (formatId == FIF_BMP) checkBMP(file.head());
  if (formatId == FIF_TARGA) checkTGA(file.head(), file.size());
  if (formatId == FIF_JPEG) checkJPEG(file.head());
  checkSize(formatId, file);
}

bool expandTGARuns(CByteView bytes, std::vector<uint8_t>& plain) {
  const CTGALayout layout = readTGALayout(bytes);
  if (!layout.runLength) return false;
  // Pixels of up to 32 bits are what the format stores; a larger size would only make the
  // plain copy many times the size the limits allow.
  if (layout.pixelBytes > 4)
    refuse("TARGA pixels of " + std::to_string(bytes[16]) + " bits are not supported");
  checkTGARuns(bytes, layout.start, layout.pixels, layout.pixelBytes);
  const size_t pixelBytes = size_t(layout.pixelBytes);
  plain.assign(size_t(layout.start + layout.pixels * pixelBytes), 0);
  std::copy(bytes.data(), bytes.data() + layout.start, plain.begin());
  plain[2] = uint8_t(bytes[2] - 8);  // the same kind of image, uncompressed
  const uint8_t* in = bytes.data() + layout.start;
  uint8_t* out = plain.data() + layout.start;
  // The walk above proved every packet held; the last one may cover more pixels than remain.
  for (uint64_t left = layout.pixels; left > 0;) {
    const uint8_t header = *in++;
    const uint64_t count = uint64_t(header & 0x7f) + 1, used = std::min(count, left);
    if (header & 0x80) {
      for (uint64_t k = 0; k < used; ++k, out += pixelBytes) std::memcpy(out, in, pixelBytes);
      in += pixelBytes;
    } else {
      std::memcpy(out, in, size_t(used) * pixelBytes);
      out += used * pixelBytes;
      in += count * pixelBytes;
    }
    left -= used;
  }
  return true;
}

}  // namespace Util
