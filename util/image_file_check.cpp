#include "util/image_file_check.h"

#include "util/image_reader.h"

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
// library fills whatever a cut file leaves out with black and says nothing.
void checkBMPRuns(const CByteView& bytes, uint64_t at, uint64_t height, bool nibbles) {
  uint64_t row = 0;
  while (row < height) {
    if (at + 2 > bytes.size()) refuse("truncated run-length BMP pixels");
    const uint8_t count = bytes[at], code = bytes[at + 1];
    at += 2;
    if (count != 0) continue;  // a run of one value
    if (code == 0) {
      ++row;
    } else if (code == 1) {
      return;
    } else if (code == 2) {
      if (at + 2 > bytes.size()) refuse("truncated run-length BMP pixels");
      row += bytes[at + 1];
      at += 2;
    } else {
      // Literal pixels, padded to a 16-bit boundary.
      const uint64_t literalBytes = nibbles ? (uint64_t(code) + 1) / 2 : code;
      at += (literalBytes + 1) / 2 * 2;
    }
  }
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
  if (compression == RunLength8 || compression == RunLength4)
    checkBMPRuns(bytes, start, height, compression == RunLength4);
  if (compression != Plain && compression != BitFields) return;
  if (width > MaxImageSide || height > MaxImageSide) return;  // the size check refuses it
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
  if (layout.runLength) {
    requireHeld(layout.start + (layout.pixels + 127) / 128 * (1 + layout.pixelBytes), bytes.size());
    checkTGARuns(bytes, layout.start, layout.pixels, layout.pixelBytes);
  } else if (layout.plain)
    requireHeld(layout.start + layout.pixels * layout.pixelBytes, fileSize);
}

// Width and height as the library reads them, without decoding any pixel.
void checkSize(int formatId, const CImageSource& file) {
  FIBITMAP* header = file.load(formatId, FIF_LOAD_NOPIXELS);
  if (!header) refuse("unreadable image header");
  const uint64_t width = FreeImage_GetWidth(header), height = FreeImage_GetHeight(header);
  FreeImage_Unload(header);
  if (width > MaxImageSide || height > MaxImageSide || width * height * 4 > MaxImagePixelBytes)
    refuse("image of " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels is larger than the largest loaded (" + std::to_string(MaxImageSide) +
           " on a side, " + std::to_string(MaxImagePixelBytes >> 20) + " MiB of pixels)");
}

}  // namespace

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
