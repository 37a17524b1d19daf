// PNG and DDS files read into bitmaps: every PNG kind through the image library, DDS blocks as
// they are with their levels and cube faces, and the damaged files of both refused by name.
#include <FreeImage.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/texcomp/block_compression.h"
#include "tests/util/image/bitmap_test_support.h"
#include "util/files/buffer.h"
#include "util/files/memory_file.h"
#include "util/image/bitmap.h"
#include "util/image/dds.h"
#include "util/image/png.h"
#include "util/image/reader.h"
#include "util/stream/memory_stream.h"

using namespace Util;

namespace {

std::string tempPath(const std::string& name) { return ::testing::TempDir() + name; }

std::vector<uint8_t> readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The temporary stream closes with the statement, so the file is complete when the caller opens
  // it. An older file of the same name is cut first and leaves no tail.
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

using BitmapTestSupport::errorOf;

// A refused file names itself first and leaves the bitmap it was loaded into as it was.
void expectRefused(const std::string& path, const std::string& failureText) {
  // A small bitmap with a known colour stands ready to be overwritten. The fill value has alpha in
  // its top byte, then red, green and blue, so 0x12345678 reads back as red 0x34, green 0x56, blue
  // 0x78 and alpha 0x12.
  CBitmap bitmap;
  bitmap.init(3, 2, CBitmap::FormatRGBA);
  bitmap.fill(0, 0x12345678u);
  const std::string error = errorOf([&] { bitmap.load(path.c_str()); });
  // Searching backwards from position 0 can match only at the start, so the message has to begin
  // with the failure text followed by the path.
  EXPECT_EQ(error.rfind(failureText + path, 0), 0u) << error;
  // The same refusal through the call that returns false instead of throwing. The size and pixel
  // are checked after both attempts, so neither may have touched the bitmap.
  EXPECT_FALSE(bitmap.loadFromFile(path.c_str()));
  EXPECT_EQ(bitmap.getWidth(0), 3u);
  EXPECT_EQ(bitmap.getPixel(1, 1), CRGBA(0x34, 0x56, 0x78, 0x12));
}

class BitmapFilesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { CBitmap::initFreeImage(); }
};

// ---- PNG ----

uint32_t crc32Of(const uint8_t* bytes, size_t size) {
  // The CRC-32 that PNG uses, one bit at a time: the register starts with its bits set, and is
  // inverted at the end. The term 0 - (crc & 1) is either 0 or a mask of ones, so the polynomial
  // is mixed in just when the bit shifted out was set.
  uint32_t crc = 0xffffffffu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= bytes[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// PNG stores its numbers with the high byte first: 258 becomes 0, 0, 1, 2.
void putBig(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 3; i >= 0; --i) out.push_back(uint8_t(value >> (8 * i)));
}

// A chunk: its length, type, data and CRC. A length given apart is written instead of the
// data's, with no data and no CRC after it: the header of a chunk the file is cut in.
std::vector<uint8_t> chunkBytes(const char* type, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> chunk;
  putBig(chunk, uint32_t(data.size()));
  chunk.insert(chunk.end(), type, type + 4);
  chunk.insert(chunk.end(), data.begin(), data.end());
  // The CRC covers the type and the data but not the length, so it starts 4 bytes into the chunk.
  // It has to be computed before it is appended, as it is taken over everything gathered so far.
  putBig(chunk, crc32Of(chunk.data() + 4, chunk.size() - 4));
  return chunk;
}

std::vector<uint8_t> cutChunkHeader(const char* type, uint32_t length) {
  std::vector<uint8_t> header;
  putBig(header, length);
  header.insert(header.end(), type, type + 4);
  return header;
}

// The PNG's bytes with a chunk put right after its header chunk.
std::vector<uint8_t> withChunkAfterHeader(std::vector<uint8_t> png, const char* type,
                                          const std::vector<uint8_t>& data) {
  const std::vector<uint8_t> chunk = chunkBytes(type, data);
  // The sum is 33. The header chunk must stay first in a PNG, and right behind it is a place
  // before any palette or image data, where chunks such as gAMA and tRNS belong.
  const size_t afterHeader = 8 + 8 + 13 + 4;  // signature, then IHDR's length, type, data, CRC
  png.insert(png.begin() + std::ptrdiff_t(afterHeader), chunk.begin(), chunk.end());
  return png;
}

// Rows (each a filter byte and its samples) as a zlib stream of stored deflate blocks.
std::vector<uint8_t> storedZlib(const std::vector<uint8_t>& rows) {
  // The two-byte zlib header, whose value is a multiple of 31 as the format demands.
  std::vector<uint8_t> out = {0x78, 0x01};
  size_t at = 0;
  // The loop runs at least once, so that empty rows still give one final block; a stream without a
  // final block would be incomplete.
  do {
    // A stored block gives its length in 16 bits, so 65535 bytes is the most it holds: 70000 bytes
    // become a block of 65535 and one of 4465.
    const size_t length = std::min<size_t>(rows.size() - at, 65535);
    // The low bit marks the last block; the two bits above it, left at 0, say that the block is
    // stored.
    out.push_back(at + length == rows.size() ? 1 : 0);
    // The length is followed by its complement, which a reader uses to check it. Both go low byte
    // first, unlike the numbers of PNG itself.
    const uint16_t n = uint16_t(length), complement = uint16_t(~n);
    out.insert(out.end(),
               {uint8_t(n), uint8_t(n >> 8), uint8_t(complement), uint8_t(complement >> 8)});
    out.insert(out.end(), rows.begin() + std::ptrdiff_t(at),
               rows.begin() + std::ptrdiff_t(at + length));
    at += length;
  } while (at < rows.size());
  // The Adler-32 sum of the uncompressed bytes closes the stream, with b in the high half. For the
  // rows {0, 77}, a goes 1, 1, 78 and b goes 0, 1, 79, which gives 0x004f004e.
  uint32_t a = 1, b = 0;
  for (uint8_t byte : rows) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  putBig(out, b << 16 | a);
  return out;
}

const std::vector<uint8_t> PngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

std::vector<uint8_t> headerChunk(uint32_t width, uint32_t height, uint8_t depth,
                                 uint8_t colourType) {
  std::vector<uint8_t> data;
  putBig(data, width);
  putBig(data, height);
  // The three zeros are the compression method, the filter method and no interlacing.
  data.insert(data.end(), {depth, colourType, 0, 0, 0});
  return chunkBytes("IHDR", data);
}

// A PNG file written byte by byte: signature, header, the chunks given, the rows' image data
// and the end.
std::vector<uint8_t> handWrittenPng(uint32_t width, uint32_t height, uint8_t depth,
                                    uint8_t colourType,
                                    const std::vector<std::vector<uint8_t>>& chunks,
                                    const std::vector<uint8_t>& rows) {
  // Nothing compares the rows with the width and height. That lets a test write a file with
  // correct CRCs whose header promises far more pixels than its data holds.
  std::vector<uint8_t> file = PngSignature;
  auto append = [&](const std::vector<uint8_t>& part) {
    file.insert(file.end(), part.begin(), part.end());
  };
  append(headerChunk(width, height, depth, colourType));
  for (const std::vector<uint8_t>& chunk : chunks) append(chunk);
  append(chunkBytes("IDAT", storedZlib(rows)));
  append(chunkBytes("IEND", {}));
  return file;
}

// One row of grey samples of a depth, packed as PNG packs them (the first in the high bits),
// after the row's filter byte (none).
std::vector<uint8_t> greyRow(int depth, const std::vector<uint16_t>& samples) {
  // At depth 2 the samples 1, 2, 3, 0, 1 fill two bytes: 01 10 11 00 is 0x6c, and the last sample
  // alone gives 01 000000, which is 0x40. The unused low bits stay 0.
  std::vector<uint8_t> row = {0};
  if (depth == 16) {
    // A 16-bit sample takes two bytes, high byte first.
    for (uint16_t s : samples) row.insert(row.end(), {uint8_t(s >> 8), uint8_t(s)});
    return row;
  }
  const int perByte = 8 / depth;
  for (size_t i = 0; i < samples.size(); ++i) {
    // A new byte starts when the last one is full, which at depth 8 is at every sample.
    if (i % size_t(perByte) == 0) row.push_back(0);
    row.back() |= uint8_t(samples[i] << (8 - depth * int(i % size_t(perByte) + 1)));
  }
  return row;
}

// One picture of 2 x 2 pixels and what it must load as. The image that make returns belongs to the
// caller, who unloads it after saving.
struct CPngCase {
  const char* name;
  std::function<FIBITMAP*()> make;
  // The pixel (1, 0) and (0, 1) of the loaded bitmap (row 0 is the bottom row, as saved).
  CRGBA right, up;
};

// The values run bottom left, bottom right, top left, top right, since row 0 of a FreeImage image
// is the bottom one. The checked pixels (1, 0) and (0, 1) are therefore the second and third
// value.
FIBITMAP* greyImage(int bits, const std::vector<uint32_t>& values) {
  FIBITMAP* image = bits == 16 ? FreeImage_AllocateT(FIT_UINT16, 2, 2, 16)
                               : FreeImage_Allocate(2, 2, bits, 0, 0, 0);
  if (bits == 8) {
    // An 8-bit image of the library holds palette indices, so a ramp from black to white makes
    // index and grey level the same.
    RGBQUAD* palette = FreeImage_GetPalette(image);
    for (int i = 0; i < 256; ++i) palette[i] = {BYTE(i), BYTE(i), BYTE(i), 0};
  }
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) {
      BYTE* row = FreeImage_GetScanLine(image, y);
      const uint32_t v = values[size_t(y * 2 + x)];
      if (bits == 16)
        reinterpret_cast<uint16_t*>(row)[x] = uint16_t(v);
      else
        row[x] = BYTE(v);
    }
  return image;
}

// Each picture is saved by the library, loaded from disk and then loaded again as a memory file.
// The library's palettes and its 8-bit colour pixels hold blue first, while CRGBA is written red
// first, so a swapped channel shows in the expected values.
TEST_F(BitmapFilesTest, EveryKindOfPngLoadsAsColour) {
  const CPngCase cases[] = {
      {"grey8.png",
       [] {
         return greyImage(8, {0, 90, 200, 255});
       },
       CRGBA(90, 90, 90, 255), CRGBA(200, 200, 200, 255)},
      {"grey16.png",
       [] {
         // A factor of 257 repeats an 8-bit level in both bytes: 90 becomes 23130, or 0x5a5a,
         // which comes back as 90 by taking the high byte as well as by scaling.
         return greyImage(16, {0, 257 * 90, 257 * 200, 65535});
       },
       CRGBA(90, 90, 90, 255), CRGBA(200, 200, 200, 255)},
      {"palette_with_alpha.png",
       [] {
         FIBITMAP* image = FreeImage_Allocate(2, 2, 8, 0, 0, 0);
         RGBQUAD* palette = FreeImage_GetPalette(image);
         palette[0] = {10, 20, 30, 0};
         palette[1] = {200, 100, 50, 0};
         palette[2] = {1, 2, 3, 0};
         // Alphas for the palette entries in order: opaque, half and fully transparent. The pixels
         // checked use entries 1 and 2.
         BYTE alphas[3] = {255, 128, 0};
         FreeImage_SetTransparencyTable(image, alphas, 3);
         FreeImage_GetScanLine(image, 0)[0] = 0;
         // The pixel at (1, 0) uses entry 1, whose bytes 200, 100, 50 are blue, green and red; it
         // loads as red 50, green 100, blue 200 with alpha 128.
         FreeImage_GetScanLine(image, 0)[1] = 1;
         FreeImage_GetScanLine(image, 1)[0] = 2;
         FreeImage_GetScanLine(image, 1)[1] = 0;
         return image;
       },
       CRGBA(50, 100, 200, 128), CRGBA(3, 2, 1, 0)},
      {"rgb24.png",
       [] {
         FIBITMAP* image = FreeImage_Allocate(2, 2, 24, 0, 0, 0);
         BYTE* bottom = FreeImage_GetScanLine(image, 0);
         BYTE* top = FreeImage_GetScanLine(image, 1);
         const BYTE right[3] = {1, 2, 3}, up[3] = {40, 50, 60};  // blue, green, red
         // An offset of 3 bytes is the second pixel of the bottom row.
         std::memcpy(bottom + 3, right, 3);
         std::memcpy(top, up, 3);
         return image;
       },
       CRGBA(3, 2, 1, 255), CRGBA(60, 50, 40, 255)},
      {"rgba32.png",
       [] {
         FIBITMAP* image = FreeImage_Allocate(2, 2, 32, 0, 0, 0);
         const BYTE right[4] = {1, 2, 3, 4}, up[4] = {40, 50, 60, 70};
         std::memcpy(FreeImage_GetScanLine(image, 0) + 4, right, 4);
         std::memcpy(FreeImage_GetScanLine(image, 1), up, 4);
         return image;
       },
       CRGBA(3, 2, 1, 4), CRGBA(60, 50, 40, 70)},
      {"rgb48.png",
       [] {
         FIBITMAP* image = FreeImage_AllocateT(FIT_RGB16, 2, 2, 48);
         // The 16-bit structures of the library hold red first, unlike its 8-bit pixels: 771, 514
         // and 65535 load as 3, 2 and 255.
         reinterpret_cast<FIRGB16*>(FreeImage_GetScanLine(image, 0))[1] = {257 * 3, 257 * 2, 65535};
         reinterpret_cast<FIRGB16*>(FreeImage_GetScanLine(image, 1))[0] = {0x8000, 0, 0};
         return image;
       },
       CRGBA(3, 2, 255, 255), CRGBA(128, 0, 0, 255)},
      {"rgba64.png",
       [] {
         FIBITMAP* image = FreeImage_AllocateT(FIT_RGBA16, 2, 2, 64);
         reinterpret_cast<FIRGBA16*>(FreeImage_GetScanLine(image, 0))[1] = {257 * 3, 257 * 2, 257,
                                                                            257 * 9};
         // Alpha 0 must not wipe out the colour: the red of 65535 still loads as 255.
         reinterpret_cast<FIRGBA16*>(FreeImage_GetScanLine(image, 1))[0] = {65535, 0, 0, 0};
         return image;
       },
       CRGBA(3, 2, 1, 9), CRGBA(255, 0, 0, 0)},
  };
  for (const CPngCase& c : cases) {
    SCOPED_TRACE(c.name);
    FIBITMAP* image = c.make();
    ASSERT_NE(image, nullptr);
    const std::string path = tempPath(c.name);
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, image, path.c_str(), 0));
    FreeImage_Unload(image);
    CBitmap bitmap;
    bitmap.load(path.c_str());
    ASSERT_EQ(bitmap.getFormat(), CBitmap::FormatRGBA);
    ASSERT_EQ(bitmap.getWidth(0), 2u);
    EXPECT_EQ(bitmap.getPixel(1, 0), c.right);
    EXPECT_EQ(bitmap.getPixel(0, 1), c.up);
    // From the memory files, the same.
    const std::vector<uint8_t> bytes = readAll(path);
    registerMemoryFile("packed.png", &bytes);
    CBitmap packed;
    // The result is kept and checked only after the name has been unregistered. A failing ASSERT
    // leaves the test at once, and the registry would then still point at bytes that no longer
    // exist.
    const bool loaded = packed.loadFromFile("packed.png");
    registerMemoryFile("packed.png", nullptr);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(packed.getPixel(0, 1), c.up);
    std::remove(path.c_str());
  }
}

// A texel is data: a PNG that says it was stored for another gamma loads its stored values.
TEST_F(BitmapFilesTest, PngValuesAreTakenAsStored) {
  // A middle grey is used because black and white stay the same under a gamma correction, while
  // 128 would move.
  FIBITMAP* image = greyImage(8, {128, 128, 128, 128});
  const std::string path = tempPath("gamma.png");
  ASSERT_TRUE(FreeImage_Save(FIF_PNG, image, path.c_str(), 0));
  FreeImage_Unload(image);
  // The chunk holds the gamma times 100000, and 0x000186a0 is 100000. The saved file is read,
  // extended and written back under the same name.
  writeAll(path, withChunkAfterHeader(readAll(path), "gAMA", {0x00, 0x01, 0x86, 0xa0}));  // 1.0
  CBitmap bitmap;
  bitmap.load(path.c_str());
  EXPECT_EQ(bitmap.getPixel(1, 1), CRGBA(128, 128, 128, 255));
  std::remove(path.c_str());
}

// Grey with a transparent level (tRNS): the samples of that level load with alpha 0 at every
// depth, the others opaque; grey below 8 bits is stretched to 8 (a 2-bit 1 is 85).
TEST_F(BitmapFilesTest, GreyPngTransparencyHoldsAtEveryDepth) {
  struct CCase {
    int depth;
    std::vector<uint16_t> samples;
    // The level in the file's own depth, before it is stretched to 8 bits.
    uint16_t transparent;
    std::vector<CRGBA> loaded;
  };
  auto grey = [](uint8_t v, uint8_t a) { return CRGBA(v, v, v, a); };
  // Stretching multiplies by 255 over the largest sample: by 255 at 1 bit, 85 at 2 bits and 17 at
  // 4 bits, so a 4-bit 9 becomes 153. The 1-bit and 2-bit rows also have to find their samples
  // within shared bytes.
  const CCase cases[] = {
      {1, {0, 1, 1, 0}, 1, {grey(0, 255), grey(255, 0), grey(255, 0), grey(0, 255)}},
      {2,
       {1, 2, 3, 0, 1},
       1,
       {grey(85, 0), grey(170, 255), grey(255, 255), grey(0, 255), grey(85, 0)}},
      {4, {5, 9, 5}, 5, {grey(85, 0), grey(153, 255), grey(85, 0)}},
      {8, {77, 78}, 77, {grey(77, 0), grey(78, 255)}},
      // Compared at 16 bits: 0x1235 rounds to the same 8-bit grey and stays opaque.
      {16, {0x1234, 0x1235, 0xffff}, 0x1234, {grey(18, 0), grey(18, 255), grey(255, 255)}},
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.depth);
    // The chunk gives a grey level in two bytes, high byte first, at any depth, so a 1-bit image
    // has them too.
    const std::vector<uint8_t> transparency = {uint8_t(c.transparent >> 8), uint8_t(c.transparent)};
    const std::vector<uint8_t> file =
        handWrittenPng(uint32_t(c.samples.size()), 1, uint8_t(c.depth), 0,
                       {chunkBytes("tRNS", transparency)}, greyRow(c.depth, c.samples));
    registerMemoryFile("grey_transparent.png", &file);
    CBitmap bitmap;
    bitmap.load("grey_transparent.png");
    registerMemoryFile("grey_transparent.png", nullptr);
    // An ASSERT on the width, because the loop below reads as many pixels as there are expected
    // colours. It stands after the unregistering, so leaving here keeps no pointer to the local
    // file.
    ASSERT_EQ(bitmap.getWidth(0), c.samples.size());
    for (uint32_t x = 0; x < c.loaded.size(); ++x)
      EXPECT_EQ(bitmap.getPixel(x, 0), c.loaded[x]) << x;
  }
}

// A chunk whose length runs past the end of the file is refused by name before anything is
// read into memory for it, before the image data or after it; so is a header whose size is past
// the limits, and one whose image data is far too short for its size.
TEST_F(BitmapFilesTest, PngLengthsAndSizesTheDataCannotHoldAreRefusedByTheirNumbers) {
  // The file is grown in steps: signature and header make 33 bytes, and withData adds the data of
  // a single grey pixel, a filter byte and the sample 77.
  const std::vector<uint8_t> header = headerChunk(1, 1, 8, 0);
  std::vector<uint8_t> start = PngSignature;
  start.insert(start.end(), header.begin(), header.end());
  std::vector<uint8_t> withData = start;
  const std::vector<uint8_t> data = chunkBytes("IDAT", storedZlib({0, 77}));
  withData.insert(withData.end(), data.begin(), data.end());
  // Takes the file by value, so that the same start can be extended once for each case.
  auto followedBy = [](std::vector<uint8_t> file, const std::vector<uint8_t>& more) {
    file.insert(file.end(), more.begin(), more.end());
    return file;
  };
  struct CCase {
    std::string name;
    std::vector<uint8_t> file;
    std::string reason;
  };
  std::vector<CCase> cases;
  for (const char* kind : {"tEXt", "zTXt", "iTXt"}) {
    // The length 0x7fffffff is the largest that PNG permits, so the number itself is legal and
    // only the size of the file shows it to be wrong. The chunk starts right behind the header
    // chunk, at byte 33.
    cases.push_back(
        {std::string(kind) + " before the data",
         followedBy(start, cutChunkHeader(kind, 0x7fffffff)),
         std::string("PNG chunk ") + kind + " at byte 33 says it holds 2147483647 bytes"});
    cases.push_back({std::string(kind) + " after the data",
                     followedBy(withData, cutChunkHeader(kind, 0x7ffffff0)),
                     std::string("PNG chunk ") + kind});
  }
  // At 4 bytes a pixel this size needs over a gigabyte of rows, but the data unpacks to 150 bytes.
  // The refusal has to come from comparing the two, without the memory being taken first.
  cases.push_back({"data of 16384 x 16384 in a few bytes",
                   handWrittenPng(16384, 16384, 8, 6, {}, std::vector<uint8_t>(150, 0)),
                   "cannot fill an image of 16384 x 16384 pixels"});
  // The one byte of data is too short as well, yet the reason expected is the size, so the limits
  // have to be checked before the data.
  cases.push_back({"wider than the limits", handWrittenPng(1048576, 1, 8, 6, {}, {0}),
                   "image of 1048576 x 1 pixels is larger than the largest loaded"});
  // The 33 bytes of signature and header plus the 8 of a cut chunk header: the file ends where the
  // promised data would begin.
  ASSERT_EQ(cases[0].file.size(), 41u);
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = tempPath("refused.png");
    writeAll(path, c.file);
    expectRefused(path, "Png file loading failed : ");
    CBitmap bitmap;
    // The file is loaded once more for the reason itself, since expectRefused looks only at the
    // start of the message.
    const std::string error = errorOf([&] { bitmap.load(path.c_str()); });
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    std::remove(path.c_str());
  }
}

// Image data as tightly compressed as deflate makes it is not taken for data too short to fill
// its size.
TEST_F(BitmapFilesTest, PngDataCompressedAsFarAsDeflateGoesLoads) {
  // Four megabytes of equal bytes, which deflate packs about as tightly as it can.
  FIBITMAP* image = FreeImage_Allocate(1024, 1024, 32, 0, 0, 0);
  const std::string path = tempPath("zeros.png");
  ASSERT_TRUE(FreeImage_Save(FIF_PNG, image, path.c_str(), PNG_Z_BEST_COMPRESSION));
  FreeImage_Unload(image);
  const std::vector<uint8_t> bytes = readAll(path);
  const CPngLayout layout = readPNGLayout(CImageSource(bytes));
  // Deflate reaches little more than 1000 to 1. The rows come to about 4198400 bytes, so the ratio
  // exceeds 1000 only if the image data takes 4194 bytes or less. This confirms that the file lies
  // near the edge which a check for too little data must let pass.
  EXPECT_GT(1024 * 1025 * 4 / layout.imageDataBytes, 1000u) << "nearly deflate's utmost";
  CBitmap bitmap;
  bitmap.load(path.c_str());
  EXPECT_EQ(bitmap.getWidth(0), 1024u);
  EXPECT_EQ(bitmap.getPixel(1023, 1023), CRGBA(0, 0, 0, 0));
  std::remove(path.c_str());
}

// Interlaced rows, and a file larger than what is read before its checks (its chunks walked and
// its data read from the disk a block at a time), load as the same picture from memory; a file
// cut while it is read is refused.
TEST_F(BitmapFilesTest, InterlacedAndLargePngFilesLoadAsFromMemory) {
  // The picture takes 301 * 197 * 4 = 237188 bytes. Being noise it hardly shrinks, which keeps the
  // file above the size the test needs.
  const uint32_t width = 301, height = 197;
  FIBITMAP* image = FreeImage_Allocate(int(width), int(height), 32, 0, 0, 0);
  // The start of a xorshift sequence. It has to be non-zero, as zero would only yield zeros; being
  // fixed, it gives the same picture in each run.
  uint32_t noise = 2463534242u;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width * 4; ++x) {
      noise ^= noise << 13;
      noise ^= noise >> 17;
      noise ^= noise << 5;
      FreeImage_GetScanLine(image, int(y))[x] = BYTE(noise);
    }
  const std::string plain = tempPath("noise.png"), interlaced = tempPath("interlaced.png");
  ASSERT_TRUE(FreeImage_Save(FIF_PNG, image, plain.c_str(), 0));
  ASSERT_TRUE(FreeImage_Save(FIF_PNG, image, interlaced.c_str(), PNG_INTERLACED));
  const std::vector<uint8_t> bytes = readAll(plain);
  // With a smaller file the head would hold the whole of it, and the reading of later blocks from
  // the disk would go untested.
  ASSERT_GT(bytes.size(), 64u * 1024);
  CBitmap fromDisk, fromInterlaced, fromMemory;
  fromDisk.load(plain.c_str());
  fromInterlaced.load(interlaced.c_str());
  registerMemoryFile("noise_packed.png", &bytes);
  fromMemory.load("noise_packed.png");
  registerMemoryFile("noise_packed.png", nullptr);
  // The library's own rows are the reference. They can be compared as raw bytes because both sides
  // keep the bottom row first and the same channel order, and rows of 4-byte pixels have no
  // padding.
  for (const CBitmap* loaded : {&fromDisk, &fromInterlaced, &fromMemory}) {
    ASSERT_EQ(loaded->getWidth(0), width);
    ASSERT_EQ(loaded->getHeight(0), height);
    for (uint32_t y = 0; y < height; ++y)
      ASSERT_EQ(std::memcmp(loaded->getPixels(0) + size_t(y) * width * 4,
                            FreeImage_GetScanLine(image, int(y)), size_t(width) * 4),
                0)
          << "row " << y;
  }
  // Only now, since the comparisons above read the rows of this image.
  FreeImage_Unload(image);

  CFileBuffer file;
  // The head of 64 KiB is in memory before the file is cut to 70 KiB. The checks on the head still
  // see an intact start, and the reading comes up short later, when it has passed the 6 KiB left
  // on the disk.
  ASSERT_TRUE(file.open(plain, 64 * 1024));
  ASSERT_EQ(truncate(plain.c_str(), 70 * 1024), 0);
  EXPECT_NE(errorOf([&] { readPNG(CImageSource(file)); }), "");
  std::remove(plain.c_str());
  std::remove(interlaced.c_str());
}

TEST_F(BitmapFilesTest, DamagedPngFilesAreRefusedByName) {
  FIBITMAP* image = FreeImage_Allocate(64, 64, 24, 0, 0, 0);
  // A varied pattern, so that the file does not shrink too far: the damage below needs bytes 60 to
  // 89 to exist, and the ASSERT on 200 bytes makes sure of it.
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64 * 3; ++x) FreeImage_GetScanLine(image, y)[x] = BYTE(x * y + x / 3);
  const std::string sound = tempPath("sound.png");
  ASSERT_TRUE(FreeImage_Save(FIF_PNG, image, sound.c_str(), 0));
  FreeImage_Unload(image);
  const std::vector<uint8_t> bytes = readAll(sound);
  ASSERT_GT(bytes.size(), 200u);

  // The first half is unchanged, so nothing but the missing end tells this file from the sound
  // one.
  std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(bytes.size() / 2));
  std::vector<uint8_t> badData = bytes;
  for (size_t i = 60; i < 90; ++i) badData[i] ^= 0x5a;  // inside the image data, CRC now wrong
  std::vector<uint8_t> badMiddle = bytes;
  // Eight inverted bytes halfway in, so decoding has already begun when the damage is met, and the
  // bitmap must still be left as it was.
  for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 8; ++i) badMiddle[i] ^= 0xff;
  std::vector<uint8_t> huge = bytes;
  // Byte 16 is the top byte of the width, after the 8 of the signature and the 8 of the chunk's
  // length and type. A width of 64 becomes 0x7f000040, which is 2130706496.
  huge[16] = 0x7f;  // width 2^31 - ...: far past the limits (the header CRC is wrong too)
  std::vector<uint8_t> notPng = bytes;
  // The file keeps its .png name and has to fail with the Png message, although its signature no
  // longer matches.
  notPng[1] = 'X';
  const std::pair<const char*, std::vector<uint8_t>> cases[] = {{"cut.png", cut},
                                                                {"bad_data.png", badData},
                                                                {"bad_middle.png", badMiddle},
                                                                {"huge.png", huge},
                                                                {"not_png.png", notPng}};
  for (const auto& [name, file] : cases) {
    SCOPED_TRACE(name);
    const std::string path = tempPath(name);
    writeAll(path, file);
    expectRefused(path, "Png file loading failed : ");
    std::remove(path.c_str());
  }
  std::remove(sound.c_str());
}

// Palette and grey images become colour row by row, with the colours and alphas the library's
// own conversion gives them.
TEST_F(BitmapFilesTest, PaletteImagesLoadAsTheLibraryConvertsThem) {
  // The reference is the library's conversion of the same saved file, so any change made by saving
  // affects both sides alike.
  struct CCase {
    const char* name;
    int bits;
    FREE_IMAGE_FORMAT format;
    bool transparent;
  };
  const CCase cases[] = {{"one.bmp", 1, FIF_BMP, false},
                         {"four.bmp", 4, FIF_BMP, false},
                         {"eight.bmp", 8, FIF_BMP, false},
                         {"eight.tga", 8, FIF_TARGA, false},
                         {"transparent.tga", 8, FIF_TARGA, true}};
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A width of 13 ends inside a byte at the small depths: 1-bit rows use 5 bits of their second
    // byte, and 4-bit rows half of their seventh.
    const int width = 13, height = 5;
    FIBITMAP* image = FreeImage_Allocate(width, height, c.bits, 0, 0, 0);
    RGBQUAD* palette = FreeImage_GetPalette(image);
    // As many entries as the depth can index, 2, 16 or 256, each channel stepping differently so
    // that a wrong index or a swapped channel shows.
    for (int i = 0; i < (1 << c.bits); ++i)
      palette[i] = {BYTE(i * 37 + 5), BYTE(i * 11 + 90), BYTE(255 - i * 3), 0};
    if (c.transparent) {
      BYTE alphas[7] = {0, 40, 255, 128, 7, 200, 99};
      FreeImage_SetTransparencyTable(image, alphas, 7);
    }
    // Runs over the pitch instead of the width, because a row is counted in bytes here: 13 pixels
    // of 1 bit take 2 bytes, in a row padded to 4.
    for (int y = 0; y < height; ++y)
      for (unsigned x = 0; x < FreeImage_GetPitch(image); ++x)
        FreeImage_GetScanLine(image, y)[x] = BYTE(x * 29 + unsigned(y) * 71 + 3);
    const std::string path = tempPath(c.name);
    ASSERT_TRUE(FreeImage_Save(c.format, image, path.c_str(), 0));
    FreeImage_Unload(image);
    FIBITMAP* read = FreeImage_Load(c.format, path.c_str(), 0);
    // Confirms that the file kept its depth. Had it been widened when saved, the palette code
    // would not be reached.
    ASSERT_EQ(FreeImage_GetBPP(read), unsigned(c.bits));
    EXPECT_EQ(FreeImage_IsTransparent(read) != 0, c.transparent);
    FIBITMAP* converted = FreeImage_ConvertTo32Bits(read);
    CBitmap bitmap;
    bitmap.load(path.c_str());
    ASSERT_EQ(bitmap.getWidth(0), unsigned(width));
    for (int y = 0; y < height; ++y)
      EXPECT_EQ(std::memcmp(bitmap.getPixels(0) + y * width * 4,
                            FreeImage_GetScanLine(converted, y), size_t(width) * 4),
                0)
          << "row " << y;
    FreeImage_Unload(converted);
    FreeImage_Unload(read);
    std::remove(path.c_str());
  }
}

// A BMP file is written without the image library, byte for byte as the library writes it.
TEST_F(BitmapFilesTest, SavedBmpFilesAreThoseOfTheImageLibrary) {
  // A width of 5 and a height of 3 are unequal and odd, so swapped sizes or rows in the wrong
  // order would change the file.
  CBitmap picture;
  picture.init(5, 3, CBitmap::FormatRGBA);
  for (size_t i = 0; i < picture.getLevel(0).pixels.size(); ++i)
    picture.getPixels(0)[i] = uint8_t(i * 37 + 11);
  CBitmap grey;
  grey.init(3, 2, CBitmap::FormatLuminance);
  for (size_t i = 0; i < 6; ++i) grey.getPixels(0)[i] = uint8_t(40 * i);
  for (const CBitmap* bitmap : {&picture, &grey}) {
    const CBitmap::CLevel& level = bitmap->getLevel(0);
    FIBITMAP* image = FreeImage_Allocate(int(level.width), int(level.height), 32, 0, 0, 0);
    for (uint32_t y = 0; y < level.height; ++y)
      for (uint32_t x = 0; x < level.width; ++x) {
        // A luminance level has one byte a pixel, which is spread over the three colours with
        // alpha 255, because the file expected is a 32-bit one.
        const CRGBA c =
            level.format == CBitmap::FormatRGBA
                ? bitmap->getPixel(x, y)
                : CRGBA(level.pixels[y * level.width + x], level.pixels[y * level.width + x],
                        level.pixels[y * level.width + x], 255);
        // The bytes of a CRGBA lie in memory as the library lays out a 32-bit pixel, so they can
        // be copied as they are.
        std::memcpy(FreeImage_GetScanLine(image, int(y)) + 4 * x, &c, 4);
      }
    const std::string byLibrary = tempPath("by_library.bmp"), saved = tempPath("saved.bmp");
    ASSERT_TRUE(FreeImage_Save(FIF_BMP, image, byLibrary.c_str(), 0));
    FreeImage_Unload(image);
    bitmap->saveBMP(saved.c_str());
    // The files are compared whole, headers included.
    EXPECT_EQ(readAll(saved), readAll(byLibrary));
    std::remove(saved.c_str());
    std::remove(byLibrary.c_str());
  }
}

// ---- DDS ----

// A 16 x 16 colour picture whose rows differ top to bottom and whose columns differ left to
// right, so that a level turned the wrong way or mirrored shows.
CBitmap rampPicture(uint32_t width, uint32_t height) {
  CBitmap picture;
  picture.init(width, height, CBitmap::FormatRGBA);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = picture.getPixels(0) + 4 * (x + y * width);
      p[0] = uint8_t(255 * x / width);
      p[1] = uint8_t(255 * y / height);
      p[2] = uint8_t((x * 7 + y * 3) & 0xff);
      // Falls by 8 a row, and wraps in pictures higher than 32 rows: row 31 gives 7 and row 32
      // gives 255 again.
      p[3] = uint8_t(255 - 8 * y);
    }
  return picture;
}

// The picture with its levels, each compressed as the device's encoder does it.
CBitmap compressedPicture(const CBitmap& picture, int32_t format) {
  // Works on a copy, as the levels must be built from plain colour before compression; a bitmap of
  // blocks gets no new levels from buildMipmaps.
  CBitmap levels = picture;
  levels.buildMipmaps();
  // Any format other than DXT1 and DXT3 is taken for DXT5, so callers pass one of the three.
  const texcomp::BlockFormat blocks = format == CBitmap::FormatDXT1   ? texcomp::BlockFormat::Dxt1
                                      : format == CBitmap::FormatDXT3 ? texcomp::BlockFormat::Dxt3
                                                                      : texcomp::BlockFormat::Dxt5;
  std::vector<CBitmap::CLevel> compressed;
  for (uint32_t n = 0; n < levels.getNumLevels(); ++n) {
    const CBitmap::CLevel& source = levels.getLevel(n);
    CBitmap::CLevel level;
    level.width = source.width;
    level.height = source.height;
    level.format = format;
    // The size is counted in whole blocks: a 1 x 1 level still takes one block, 8 bytes in DXT1
    // and 16 in the other two.
    level.pixels.resize(CBitmap::getLevelByteCount(level.width, level.height, format));
    texcomp::compress(blocks, source.pixels.data(), size_t(source.width) * 4, int(source.width),
                      int(source.height), level.pixels.data(),
                      CBitmap::getRowBytes(level.width, format));
    compressed.push_back(std::move(level));
  }
  CBitmap result;
  result.setLevels(std::move(compressed));
  return result;
}

void expectSameLevels(const CBitmap& a, const CBitmap& b) {
  // An ASSERT, because the loop indexes both bitmaps by the count of the first.
  ASSERT_EQ(a.getNumLevels(), b.getNumLevels());
  for (uint32_t n = 0; n < a.getNumLevels(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(a.getLevel(n).width, b.getLevel(n).width);
    EXPECT_EQ(a.getLevel(n).height, b.getLevel(n).height);
    EXPECT_EQ(a.getLevel(n).format, b.getLevel(n).format);
    EXPECT_TRUE(a.getLevel(n).pixels == b.getLevel(n).pixels);
  }
}

// DDS headers written by hand, as other tools write them: top row first.
struct CDDSHeader {
  // The defaults describe one level of 4 x 4 whose format is given by a four-letter code, which is
  // what the flag 0x4 says; a test sets just the fields it is about. A dxgiFormat of 0 or more
  // switches to the extended header, and fourCC is then not written.
  uint32_t width = 4, height = 4, levels = 1;
  uint32_t pixelFlags = 0x4, fourCC = 0, bits = 0, masks[4] = {0, 0, 0, 0};
  uint32_t caps2 = 0;
  int dxgiFormat = -1;  // writes the extended header
  uint32_t headerSize = 124;

  std::vector<uint8_t> bytes() const {
    // The magic word and a header of 124 bytes make 128, and the extended header adds 20. What is
    // not put below stays 0.
    std::vector<uint8_t> out(dxgiFormat >= 0 ? 148 : 128, 0);
    // Writes 4 bytes, low byte first, at an offset counted from the start of the file, magic word
    // included.
    auto put = [&](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    std::memcpy(out.data(), "DDS ", 4);
    put(4, headerSize);
    // Says that the caps, height, width and pixel format fields are valid, and with more than one
    // level the level count too.
    put(8, 0x1007 | (levels > 1 ? 0x20000 : 0));
    put(12, height);
    put(16, width);
    put(28, levels);
    // The size of the pixel format block that starts here, which DDS fixes at 32.
    put(76, 32);
    put(80, pixelFlags);
    put(84, dxgiFormat >= 0 ? 0x30315844 /* "DX10" */ : fourCC);
    put(88, bits);
    for (int i = 0; i < 4; ++i) put(92 + size_t(i) * 4, masks[i]);
    put(108, 0x1000);
    put(112, caps2);
    if (dxgiFormat >= 0) {
      put(128, uint32_t(dxgiFormat));
      put(132, 3);  // 2D
      put(140, 1);  // one texture
    }
    return out;
  }
};

// The first letter goes into the low byte, so that the number written low byte first spells the
// code in the file: "DXT1" is 0x31545844. The parameter type admits only literals of four
// characters plus their terminator.
constexpr uint32_t code(const char (&c)[5]) {
  return uint32_t(uint8_t(c[0])) | uint32_t(uint8_t(c[1])) << 8 | uint32_t(uint8_t(c[2])) << 16 |
         uint32_t(uint8_t(c[3])) << 24;
}

CBitmap loadedDDS(const std::vector<uint8_t>& file) {
  const std::string path = tempPath("loaded.dds");
  writeAll(path, file);
  CBitmap bitmap;
  bitmap.load(path.c_str());
  std::remove(path.c_str());
  return bitmap;
}

// Written and read back, the blocks must be identical in each level. Saving and loading both turn
// the rows over, so this test alone does not show which way up the file is.
TEST_F(BitmapFilesTest, DxtFilesKeepTheirBlocksAndLevels) {
  for (int32_t format : {CBitmap::FormatDXT1, CBitmap::FormatDXT3, CBitmap::FormatDXT5}) {
    SCOPED_TRACE(format);
    const CBitmap blocks = compressedPicture(rampPicture(32, 16), format);
    ASSERT_EQ(blocks.getNumLevels(), 6u);  // 32 x 16 down to 1 x 1
    const std::string path = tempPath("blocks.dds");
    blocks.saveDDS(path.c_str());
    CBitmap loaded;
    loaded.load(path.c_str());
    expectSameLevels(loaded, blocks);
    // Each pixel reads as its block decodes it.
    uint8_t decoded[64];
    // The second block of the second block row. At a width of 32 there are 8 blocks in a row, so
    // in DXT1 it starts at 8 * 8 + 8 = 72 bytes. It covers x 4 to 7 and y 4 to 7, which puts pixel
    // (7, 6) at column 3 and row 2 of the decoded texels.
    texcomp::decodeBlock(
        format == CBitmap::FormatDXT1   ? texcomp::BlockFormat::Dxt1
        : format == CBitmap::FormatDXT3 ? texcomp::BlockFormat::Dxt3
                                        : texcomp::BlockFormat::Dxt5,
        blocks.getPixels(0) + CBitmap::getRowBytes(32, format) + CBitmap::getBlockBytes(format),
        decoded);
    CRGBA expected;
    std::memcpy(&expected, decoded + (2 * 4 + 3) * 4, 4);
    EXPECT_EQ(loaded.getPixel(7, 6), expected);  // block (1, 1), texel (3, 2)
    std::remove(path.c_str());
  }
}

// A DDS file holds its top row first: the bitmap holds the bottom row first, as a TGA of the
// same picture gives it, and the blocks are turned over without being decoded.
TEST_F(BitmapFilesTest, DxtFilesAreTurnedBottomRowFirst) {
  // 4 x 8 DXT1: the file's first block row (the top) red, its second blue.
  CDDSHeader header;
  header.height = 8;
  header.fourCC = code("DXT1");
  std::vector<uint8_t> file = header.bytes();
  // Two equal 5:6:5 end colours, 0xf800 stored low byte first, and indices of 0: each texel takes
  // the first colour, so the block is plain red. The next one is plain blue with 0x001f.
  const uint8_t red[8] = {0x00, 0xf8, 0x00, 0xf8, 0, 0, 0, 0};
  const uint8_t blue[8] = {0x1f, 0x00, 0x1f, 0x00, 0, 0, 0, 0};
  file.insert(file.end(), red, red + 8);
  file.insert(file.end(), blue, blue + 8);
  const CBitmap bitmap = loadedDDS(file);
  EXPECT_EQ(bitmap.getPixel(0, 0), CRGBA(0, 0, 255, 255));  // bottom row: blue
  EXPECT_EQ(bitmap.getPixel(3, 7), CRGBA(255, 0, 0, 255));  // top row: red

  // A level whose height no block row can turn over (6 of a 12-pixel texture) is left out
  // with those below it.
  CDDSHeader twelve;
  twelve.width = twelve.height = 12;
  twelve.levels = 3;  // 12, 6, 3
  twelve.fourCC = code("DXT5");
  std::vector<uint8_t> twelveFile = twelve.bytes();
  // Zeroed data for the three levels in blocks of 16 bytes: 3 x 3 blocks for 12 pixels, 2 x 2 for
  // 6 and one for 3, or 224 bytes. The file is complete, so the lost levels cannot be put down to
  // missing data.
  twelveFile.resize(twelveFile.size() + (9 + 4 + 1) * 16);
  const CBitmap read = loadedDDS(twelveFile);
  // Six rows fill one block row and half of the next, so turning them over would mix texels of two
  // blocks. The 3-pixel level could be turned, but goes as well, since a chain cannot skip a
  // level.
  EXPECT_EQ(read.getNumLevels(), 1u);
  EXPECT_EQ(read.getWidth(0), 12u);
  const CBitmap blocks = compressedPicture(rampPicture(12, 12), CBitmap::FormatDXT5);
  // Reading drops such a level, but writing refuses the whole bitmap instead of leaving levels out
  // unnoticed.
  EXPECT_NE(errorOf([&] { writeDDS({&blocks}); }), "") << "its 6-pixel level cannot be written";

  // Levels under 4 pixels high turn over inside their one row of blocks.
  const CBitmap small = compressedPicture(rampPicture(8, 2), CBitmap::FormatDXT5);
  CBitmap turned = small;
  // flipRows returns the number of levels it has turned, here the full chain of 8 x 2, 4 x 1, 2 x
  // 1 and 1 x 1.
  ASSERT_EQ(turned.flipRows(), small.getNumLevels());
  EXPECT_EQ(turned.getPixel(5, 0), small.getPixel(5, 1));
  EXPECT_EQ(turned.getPixel(5, 1), small.getPixel(5, 0));
}

// The image is 2 x 2, the smallest that shows both the order of channels and which row is on top.
struct CUncompressedCase {
  const char* name;
  CDDSHeader header;
  std::vector<uint8_t> topRow;  // the file's first row of a 2 x 2 image; the second is zero
  int32_t format;
  std::vector<uint8_t> topLeft;  // the bytes of pixel (0, 1) of the bitmap
};

// The masks are given in the order red, green, blue, alpha, and say which bits of a pixel of the
// given size hold that channel.
CDDSHeader masked(uint32_t flags, uint32_t bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
  CDDSHeader header;
  header.width = header.height = 2;
  header.pixelFlags = flags;
  header.bits = bits;
  header.masks[0] = r;
  header.masks[1] = g;
  header.masks[2] = b;
  header.masks[3] = a;
  return header;
}

// Describes the format by its DXGI number alone; the masks and the bit count stay 0.
CDDSHeader extended(int dxgi) {
  CDDSHeader header;
  header.width = header.height = 2;
  header.dxgiFormat = dxgi;
  return header;
}

TEST_F(BitmapFilesTest, UncompressedDdsPixelsTakeTheNearestFormat) {
  // The pixel format flags of DDS: whether the masks describe colour, luminance or alpha alone,
  // and whether an alpha mask counts besides.
  constexpr uint32_t RGB = 0x40, Alpha = 0x1, Luminance = 0x20000, AlphaOnly = 0x2;
  // In memory a colour pixel is blue, green, red, alpha, so A8R8G8B8 keeps its bytes and A8B8G8R8
  // swaps the outer two. Without an alpha mask the fourth byte is ignored and 255 is given. Narrow
  // channels are stretched to the full range: the bytes 0x1f 0xf8 are 0xf81f, with red and blue at
  // 31 and green at 0, which gives 255, 0, 255. In A1R5G5B5, 0x83e0 has its alpha bit and the five
  // green bits set.
  const CUncompressedCase cases[] = {
      {"A8R8G8B8",
       masked(RGB | Alpha, 32, 0xff0000, 0xff00, 0xff, 0xff000000u),
       {10, 20, 30, 40, 0, 0, 0, 0},
       CBitmap::FormatRGBA,
       {10, 20, 30, 40}},
      {"X8R8G8B8",
       masked(RGB, 32, 0xff0000, 0xff00, 0xff, 0),
       {10, 20, 30, 40, 0, 0, 0, 0},
       CBitmap::FormatRGBA,
       {10, 20, 30, 255}},
      {"A8B8G8R8",
       masked(RGB | Alpha, 32, 0xff, 0xff00, 0xff0000, 0xff000000u),
       {10, 20, 30, 40, 0, 0, 0, 0},
       CBitmap::FormatRGBA,
       {30, 20, 10, 40}},
      {"R8G8B8",
       masked(RGB, 24, 0xff0000, 0xff00, 0xff, 0),
       {10, 20, 30, 0, 0, 0},
       CBitmap::FormatRGBA,
       {10, 20, 30, 255}},
      {"R5G6B5",
       masked(RGB, 16, 0xf800, 0x07e0, 0x001f, 0),
       {0x1f, 0xf8, 0, 0},
       CBitmap::FormatRGBA,
       {255, 0, 255, 255}},
      {"A1R5G5B5",
       masked(RGB | Alpha, 16, 0x7c00, 0x03e0, 0x001f, 0x8000),
       {0xe0, 0x83, 0, 0},
       CBitmap::FormatRGBA,
       {0, 255, 0, 255}},
      {"L8", masked(Luminance, 8, 0xff, 0, 0, 0), {77, 0}, CBitmap::FormatLuminance, {77}},
      {"A8L8",
       masked(Luminance | Alpha, 16, 0xff, 0, 0, 0xff00),
       {77, 99, 0, 0},
       CBitmap::FormatRGBA,
       {77, 77, 77, 99}},
      {"A8", masked(AlphaOnly, 8, 0, 0, 0, 0xff), {66, 0}, CBitmap::FormatAlpha, {66}},
      {"R8G8B8A8 of the extended header",
       extended(28),
       {10, 20, 30, 40, 0, 0, 0, 0},
       CBitmap::FormatRGBA,
       {30, 20, 10, 40}},
      {"B8G8R8A8 of the extended header",
       extended(87),
       {10, 20, 30, 40, 0, 0, 0, 0},
       CBitmap::FormatRGBA,
       {10, 20, 30, 40}},
  };
  for (const CUncompressedCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> file = c.header.bytes();
    file.insert(file.end(), c.topRow.begin(), c.topRow.end());
    // The second row has as many bytes as the first. Being zero, it would show up at once if the
    // rows were not turned over.
    file.insert(file.end(), c.topRow.size(), 0);
    const CBitmap bitmap = loadedDDS(file);
    EXPECT_EQ(bitmap.getFormat(), c.format);
    const size_t bytes = CBitmap::getBytesPerPixel(c.format);
    // The bottom row of two pixels comes first in the bitmap, so the file's first pixel is found
    // behind it.
    const uint8_t* topLeft = bitmap.getPixels(0) + 2 * bytes;
    EXPECT_EQ(std::vector<uint8_t>(topLeft, topLeft + bytes),
              std::vector<uint8_t>(c.topLeft.begin(), c.topLeft.begin() + std::ptrdiff_t(bytes)));
  }
}

TEST_F(BitmapFilesTest, CubeMapsLoadAsSixFacesOnly) {
  CBitmap faces[6];
  std::vector<const CBitmap*> list;
  for (int face = 0; face < 6; ++face) {
    faces[face] = compressedPicture(rampPicture(8, 8), CBitmap::FormatDXT1);
    // The six pictures are alike, so the first byte of the first block gets the number of its
    // face. Without it, faces read in the wrong order would still compare equal.
    faces[face].getPixels(0)[0] = uint8_t(face);  // tell the faces apart
    list.push_back(&faces[face]);
  }
  const std::string path = tempPath("cube.dds");
  // writeDDS makes a cube map out of six bitmaps; with one bitmap, as in other tests, it writes a
  // flat texture.
  writeAll(path, writeDDS(list));
  CBitmap loaded[6];
  CBitmap::loadCubeDDS(path.c_str(), loaded);
  for (int face = 0; face < 6; ++face) {
    SCOPED_TRACE(face);
    expectSameLevels(loaded[face], faces[face]);
  }
  // Neither kind passes for the other: a cube map is refused as a single bitmap, and a flat file
  // as a cube. The whole messages are compared, reason included.
  CBitmap single;
  EXPECT_EQ(errorOf([&] { single.load(path.c_str()); }),
            "Dds file loading failed : " + path + " (a cube map, read as a cube texture only)");
  const std::string flat = tempPath("flat.dds");
  faces[0].saveDDS(flat.c_str());
  EXPECT_EQ(errorOf([&] { CBitmap::loadCubeDDS(flat.c_str(), loaded); }),
            "Dds file loading failed : " + flat + " (not a cube map)");
  std::remove(path.c_str());
  std::remove(flat.c_str());
}

TEST_F(BitmapFilesTest, DamagedDdsFilesAreRefusedByName) {
  const CBitmap blocks = compressedPicture(rampPicture(16, 16), CBitmap::FormatDXT5);
  const std::vector<uint8_t> sound = writeDDS({&blocks});
  // Overwrites 4 bytes of the sound file, low byte first. The offsets used are those of the DDS
  // header: 0 the magic word, 4 the header size, 16 the width, 28 the number of levels and 84 the
  // format code.
  auto changed = [&](size_t at, uint32_t value) {
    std::vector<uint8_t> file = sound;
    for (int i = 0; i < 4; ++i) file[at + size_t(i)] = uint8_t(value >> (8 * i));
    return file;
  };
  CDDSHeader volume;
  volume.fourCC = code("DXT1");
  // Marks a volume texture.
  volume.caps2 = 0x200000;
  CDDSHeader fiveFaces;
  fiveFaces.fourCC = code("DXT1");
  // The cube map flag with the bits of five faces; a full cube has 0xfc00.
  fiveFaces.caps2 = 0x200 | 0x7c00;
  CDDSHeader tooHigh;  // 4 x 6 blocks: no block row turns it over
  tooHigh.height = 6;
  tooHigh.fourCC = code("DXT1");
  std::vector<uint8_t> tooHighFile = tooHigh.bytes();
  // Two DXT1 blocks of 8 bytes, all the data that 4 x 6 needs, so the height is the one thing
  // wrong. The first level cannot be left out as lower ones are, and the file is refused.
  tooHighFile.resize(tooHighFile.size() + 16);
  // Several cases sit just past a limit: "cut" lacks a single byte, and a 16 x 16 picture has 5
  // levels down to 1 x 1, not 9. "masks past the pixel" puts a mask in bits that a 16-bit pixel
  // does not have, and "odd pixel size" asks for 12 bits, which is no whole number of bytes.
  const std::pair<const char*, std::vector<uint8_t>> cases[] = {
      {"cut", std::vector<uint8_t>(sound.begin(), sound.end() - 1)},
      {"header only", std::vector<uint8_t>(sound.begin(), sound.begin() + 100)},
      {"not dds", changed(0, 0x12345678)},
      {"header size", changed(4, 100)},
      {"empty", changed(16, 0)},
      {"too wide", changed(16, 1u << 20)},
      {"more levels than sizes", changed(28, 9)},
      {"premultiplied", changed(84, code("DXT2"))},
      {"unknown code", changed(84, code("ATI2"))},
      {"volume", volume.bytes()},
      {"five faces", fiveFaces.bytes()},
      {"masks past the pixel", masked(0x40, 16, 0xff0000, 0xff00, 0xff, 0).bytes()},
      {"odd pixel size", masked(0x40, 12, 0xf00, 0xf0, 0xf, 0).bytes()},
      {"extended array",
       [] {
         std::vector<uint8_t> file = extended(87).bytes();
         // The count of textures in the extended header, otherwise 1.
         file[140] = 2;
         return file;
       }()},
      {"block height", tooHighFile},
  };
  for (const auto& [name, file] : cases) {
    SCOPED_TRACE(name);
    const std::string path = tempPath(std::string(name) + ".dds");
    writeAll(path, file);
    expectRefused(path, "Dds file loading failed : ");
    std::remove(path.c_str());
  }
}

// A pixel format that is not read is named as Direct3D and DXGI name it, whatever field of the
// header gives it.
TEST_F(BitmapFilesTest, DdsFormatsNotReadAreRefusedByTheirNames) {
  // The code field can also hold a plain Direct3D format number instead of four letters, and both
  // are put there in the same way.
  auto coded = [](uint32_t value) {
    CDDSHeader header;
    header.fourCC = value;
    return header;
  };
  // The naming goes from the known to the bare: a name with its number or letters, then the
  // letters alone as for ATI2, and last a number. The bytes of 0x01020304 are not printable
  // letters, so it is given in decimal, as 16909060.
  const std::pair<CDDSHeader, std::string> cases[] = {
      {coded(36), "DDS pixel format D3DFMT_A16B16G16R16 (36) is not read"},
      {coded(113), "D3DFMT_A16B16G16R16F (113)"},
      {coded(code("DXT2")), "D3DFMT_DXT2 ('DXT2')"},
      {coded(code("ATI2")), "DDS pixel format 'ATI2' is not read"},
      {coded(0x01020304), "DDS pixel format number 16909060 is not read"},
      {extended(80), "DDS pixel format DXGI_FORMAT_BC4_UNORM (80) of the extended header"},
      {extended(98), "DXGI_FORMAT_BC7_UNORM (98)"},
      {extended(191), "DXGI_FORMAT_A4B4G4R4_UNORM (191)"},
      {extended(150), "DDS pixel format number 150 of the extended header"},
  };
  for (const auto& [header, name] : cases) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> file = header.bytes();
    // More zero bytes than these tiny images can need, so that the format is the reason for the
    // refusal and not missing data.
    file.resize(file.size() + 4096);
    const std::string path = tempPath("unread_format.dds");
    writeAll(path, file);
    CBitmap bitmap;
    const std::string error = errorOf([&] { bitmap.load(path.c_str()); });
    EXPECT_NE(error.find(name), std::string::npos) << error;
    std::remove(path.c_str());
  }
}

// Files larger than what is read before the checks have their levels read from the disk
// straight into the bitmap; a file cut while it is read is refused.
TEST_F(BitmapFilesTest, LargeDdsFilesLoadFromDiskAsFromMemory) {
  const CBitmap blocks = compressedPicture(rampPicture(256, 256), CBitmap::FormatDXT5);
  // The levels take 87408 bytes, 65536 of them for the first, and the header 128 more. The file is
  // thus larger than a head of 64 KiB, and part of its levels has to come from the disk.
  const std::vector<uint8_t> bytes = writeDDS({&blocks});
  ASSERT_GT(bytes.size(), 64u * 1024);
  const std::string path = tempPath("large.dds");
  writeAll(path, bytes);
  CBitmap fromDisk;
  fromDisk.load(path.c_str());
  registerMemoryFile("large_packed.dds", &bytes);
  CBitmap fromMemory;
  fromMemory.load("large_packed.dds");
  registerMemoryFile("large_packed.dds", nullptr);
  expectSameLevels(fromDisk, blocks);
  expectSameLevels(fromMemory, blocks);

  CFileBuffer file;
  ASSERT_TRUE(file.open(path, 64 * 1024));
  // The cut at 71680 bytes lies past the head and before the end at 87536. The header and sizes
  // were taken while the file was whole, so only the reading of the levels can notice the loss.
  ASSERT_EQ(truncate(path.c_str(), 70 * 1024), 0);
  EXPECT_NE(errorOf([&] { readDDS(CImageSource(file)); }), "");
  std::remove(path.c_str());
}

TEST_F(BitmapFilesTest, BlockBitmapsTravelInStreamsAndDecodeForEverythingElse) {
  const CBitmap blocks = compressedPicture(rampPicture(8, 8), CBitmap::FormatDXT3);
  CMemoryStream out(true);
  // A copy is needed because serial both writes and reads, and so cannot be called on a const
  // bitmap.
  CBitmap copy = blocks;
  copy.serial(out);
  std::vector<uint8_t> bytes = out.getBuffer();
  CMemoryStream in(false);
  in.setBuffer(bytes);
  CBitmap read;
  read.serial(in);
  expectSameLevels(read, blocks);
  // A block level one byte short of its blocks is refused.
  ASSERT_EQ(bytes[9 + 4 + 1 + 12], 64);  // the first level's byte count, after its size and format
  // An 8 x 8 level in DXT3 is 2 x 2 blocks of 16 bytes, or 64. With 63 the count no longer fits
  // the size and format that precede it, and it must be refused rather than trusted.
  bytes[9 + 4 + 1 + 12] = 63;
  CMemoryStream shortIn(false);
  shortIn.setBuffer(bytes);
  CBitmap refused;
  EXPECT_NE(errorOf([&] { refused.serial(shortIn); }), "");

  CBitmap decoded = blocks;
  decoded.decodeBlocks();
  ASSERT_EQ(decoded.getFormat(), CBitmap::FormatRGBA);
  // Reading a pixel out of blocks and decoding the whole bitmap are two ways to the same colours,
  // so they must agree in each pixel, including the levels smaller than a block.
  for (uint32_t n = 0; n < blocks.getNumLevels(); ++n)
    for (uint32_t y = 0; y < blocks.getHeight(n); ++y)
      for (uint32_t x = 0; x < blocks.getWidth(n); ++x)
        ASSERT_EQ(decoded.getPixel(x, y, n), blocks.getPixel(x, y, n)) << n << " " << x << "," << y;

  // Blocks keep their levels: there is nothing to average them with.
  CBitmap kept = blocks;
  kept.buildMipmaps();
  expectSameLevels(kept, blocks);

  // Saved as a picture, blocks are decoded.
  const std::string path = tempPath("decoded.tga");
  blocks.saveTGA(path.c_str());
  CBitmap picture;
  picture.load(path.c_str());
  // TGA keeps its pixels without loss, so the value read back can be compared exactly with the one
  // decoded from the block.
  EXPECT_EQ(picture.getPixel(5, 6), blocks.getPixel(5, 6));
  std::remove(path.c_str());
}

}  // namespace
