/*
 * Tests CBitmap by building small images with values that can be worked out by hand, running one
 * operation and comparing single pixels or whole byte arrays. Pixels with four bytes lie in memory
 * as blue, green, red, alpha, while CRGBA takes red first, and row 0 is the bottom row of a
 * picture. File tests go through real files in the temporary or data directory, or through names
 * registered as memory files, which are process-wide and so have to be removed again. Stream tests
 * store a bitmap with one helper, alter the bytes if needed and read them back with another.
 * Failures are compared as text through errorOf, where an empty string means that nothing was
 * thrown.
 */
#include "tests/util/image/bitmap_test_support.h"
#include "util/image/bitmap.h"

#include "util/files/buffer.h"
#include "util/files/disk.h"
#include "util/files/memory_file.h"
#include "util/image/reader.h"
#include "util/stream/memory_stream.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <fstream>
#include <stdexcept>

using namespace Util;

namespace {

// Holds no trailing slash, so each use adds "/" before the file name.
const std::string DataDir = QARVEL_TEST_DATA;

// A format-1 bitmap whose red bytes are the given heights (one row per string of values).
CBitmap heightMap(uint32_t width, uint32_t height, const std::vector<uint8_t>& heights,
                  uint8_t alpha = 255) {
  // Blue and green stay at the zeros that init leaves, so a builder that read a channel other than
  // red would see a flat map. The loop runs over the list and not over the bitmap, so heights must
  // not hold more than width * height values.
  CBitmap bitmap;
  bitmap.init(width, height, CBitmap::FormatRGBA);
  for (size_t i = 0; i < heights.size(); ++i) {
    bitmap.getPixels(0)[4 * i + 2] = heights[i];
    bitmap.getPixels(0)[4 * i + 3] = alpha;
  }
  return bitmap;
}

// Copies the four bytes of the colour as they lie in memory, so CRGBA must have the same byte
// order as a stored pixel. There is no bounds check: x and y have to be inside level 0, and the
// format must have 4 bytes per pixel.
void setPixel(CBitmap& bitmap, uint32_t x, uint32_t y, CRGBA colour) {
  std::memcpy(bitmap.getPixels(0) + 4 * (x + y * bitmap.getWidth(0)), &colour, 4);
}

// Turns the bitmap's own pixel container into a plain vector, so that a whole level can be
// compared in one expectation, its size included.
std::vector<uint8_t> bytesOf(const CBitmap::TPixelBytes& pixels) {
  return std::vector<uint8_t>(pixels.begin(), pixels.end());
}

using BitmapTestSupport::errorOf;

// Both unnamed namespaces below use this fixture. It keeps no state between tests, so each test
// makes its own bitmaps and, where it writes files, picks its own file name.
class BitmapTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, because many tests call the image library
  // directly or load files through it.
  static void SetUpTestSuite() { CBitmap::initFreeImage(); }

  // The name is appended as it is, as TempDir() already ends with a separator.
  std::string tempPath(const char* name) { return ::testing::TempDir() + name; }
};

TEST_F(BitmapTest, InitGivesZeroPixelsOfTheFormatsSize) {
  // Block formats have no bytes of their own per pixel: a 3 x 2 level is one block.
  const uint32_t sizes[] = {0, 4, 2, 1, 1, 16, 8, 0, 0, 0};
  // Formats with bytes per pixel need 3 * 2 times that number, for example 6 * 4 = 24 and 6 * 16 =
  // 96. The last three entries are block formats, where the level takes one whole block of 8 or 16
  // bytes though it is smaller than the block.
  const size_t levelBytes[] = {0, 24, 12, 6, 6, 96, 48, 8, 16, 16};
  static_assert(std::size(sizes) == CBitmap::FormatCount, "one size per format");
  for (int32_t format = 0; format < CBitmap::FormatCount; ++format) {
    CBitmap bitmap;
    bitmap.init(3, 2, format);
    EXPECT_EQ(CBitmap::getBytesPerPixel(format), sizes[format]);
    EXPECT_EQ(bytesOf(bitmap.getLevel(0).pixels), std::vector<uint8_t>(levelBytes[format], 0));
    EXPECT_EQ(bitmap.getFormat(), format);
  }
  CBitmap bitmap;
  EXPECT_TRUE(bitmap.isEmpty());
  EXPECT_EQ(bitmap.getFormat(), CBitmap::FormatNone);
  EXPECT_FALSE(bitmap.isRGBA());
}

TEST_F(BitmapTest, MipCountFollowsTrailingZeroBits) {
  struct CCase {
    uint32_t width, height, count;
  };
  // The count is one more than the number of even halvings, where a side that has reached 1 stays
  // there. 256 x 64 halves eight times and gives 9, 6 x 6 halves once to 3 x 3 and gives 2, and 12
  // x 4 halves twice to 3 x 1 and gives 3. A side of zero gives no levels at all.
  const CCase cases[] = {{256, 64, 9}, {1, 1, 1}, {6, 6, 2}, {1, 8, 4}, {12, 4, 3}, {0, 4, 0}};
  for (const CCase& c : cases) {
    CBitmap bitmap;
    bitmap.init(c.width, c.height, CBitmap::FormatRGBA);
    EXPECT_EQ(bitmap.getMipCount(), c.count) << c.width << " x " << c.height;
  }
  EXPECT_EQ(CBitmap().getMipCount(), 0u);
}

TEST_F(BitmapTest, MipmapsAverageNeighbours) {
  CBitmap row;
  row.init(4, 1, CBitmap::FormatRGBA);
  row.fill(0, 0);
  // Only the blue bytes are set. Level 1 gets (10 + 20) >> 1 = 15 and (7 + 8) >> 1 = 7, and level
  // 2 is made from level 1, not from level 0: (15 + 7) >> 1 = 11.
  row.getPixels(0)[0] = 10;
  row.getPixels(0)[4] = 20;
  row.getPixels(0)[8] = 7;
  row.getPixels(0)[12] = 8;
  row.buildMipmaps();
  ASSERT_EQ(row.getNumLevels(), 3u);
  EXPECT_EQ(row.getWidth(1), 2u);
  EXPECT_EQ(row.getHeight(1), 1u);
  EXPECT_EQ(row.getPixels(1)[0], 15);
  EXPECT_EQ(row.getPixels(1)[4], 7) << "truncated";
  EXPECT_EQ(row.getPixels(2)[0], 11);

  CBitmap square;
  square.init(2, 2, CBitmap::FormatRGBA);
  // The sum is 11, so truncation gives 2 where rounding to nearest would give 3. The values sit in
  // the alpha byte, which shows that alpha is averaged like the colours.
  const uint8_t values[] = {1, 2, 3, 5};
  for (int i = 0; i < 4; ++i) square.getPixels(0)[4 * i + 3] = values[i];
  square.buildMipmaps();
  EXPECT_EQ(square.getPixels(1)[3], 2) << "(1 + 2 + 3 + 5) >> 2";

  CBitmap grid;
  grid.init(4, 4, CBitmap::FormatRGBA);
  // Each value spells its own position, with the row as tens and the column as units, so a result
  // tells which four pixels went into it. The third argument of getPixel below is the level.
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x) grid.getPixels(0)[4 * (x + 4 * y)] = uint8_t(x + 10 * y);
  grid.buildMipmaps();
  EXPECT_EQ(grid.getPixel(1, 1, 1).b, 27) << "(22 + 23 + 33 + 32) >> 2";
  EXPECT_EQ(grid.getPixel(1, 0, 1).b, 7) << "(2 + 3 + 13 + 12) >> 2";

  CBitmap column;
  column.init(1, 2, CBitmap::FormatRGBA);
  // A single column has no right neighbour, so the pair is taken downwards: (100 + 51) >> 1 = 75.
  column.getPixels(0)[1] = 100;
  column.getPixels(0)[5] = 51;
  column.buildMipmaps();
  EXPECT_EQ(column.getPixels(1)[1], 75);
}

TEST_F(BitmapTest, DuDvMipmapsShiftTowardsMinusInfinity) {
  CBitmap offsets;
  offsets.init(2, 1, CBitmap::FormatDUDV);
  // Two pixels of two signed bytes each: (-1, 100) and (0, 27). The first channel gives -1 >> 1 =
  // -1, where a division by 2 would give 0; averaging the bytes as unsigned would give 127. The
  // second gives 127 >> 1 = 63.
  const int8_t values[] = {-1, 100, 0, 27};
  std::memcpy(offsets.getPixels(0), values, 4);
  offsets.buildMipmaps();
  ASSERT_EQ(offsets.getNumLevels(), 2u);
  EXPECT_EQ(int8_t(offsets.getPixels(1)[0]), -1);
  EXPECT_EQ(int8_t(offsets.getPixels(1)[1]), 63);
}

TEST_F(BitmapTest, OtherFormatsGetLevelsOfZeroPixels) {
  CBitmap floats;
  floats.init(4, 2, CBitmap::FormatFloat4);
  // Level 0 is made non-zero first, so that zeros in the smaller levels show that nothing was
  // averaged or copied into them. The levels still get their full size: 2 x 1 and 1 x 1 pixels of
  // 16 bytes.
  floats.fill(0, 0x3f800000);
  floats.buildMipmaps();
  ASSERT_EQ(floats.getNumLevels(), 3u);
  EXPECT_EQ(bytesOf(floats.getLevel(1).pixels), std::vector<uint8_t>(2 * 16, 0));
  EXPECT_EQ(floats.getLevel(2).pixels.size(), 16u);

  CBitmap allocated;
  allocated.init(8, 2, CBitmap::FormatRGBA);
  allocated.fill(0, 0xffffffff);
  // Unlike buildMipmaps, this only makes room, even for a format that could be averaged. 8 x 2
  // gives the levels 8 x 2, 4 x 1, 2 x 1 and 1 x 1, so level 1 has 4 pixels of 4 bytes.
  allocated.allocateMipmaps();
  ASSERT_EQ(allocated.getNumLevels(), 4u);
  EXPECT_EQ(allocated.getWidth(3), 1u);
  EXPECT_EQ(allocated.getHeight(3), 1u);
  EXPECT_EQ(bytesOf(allocated.getLevel(1).pixels), std::vector<uint8_t>(4 * 4, 0));
}

TEST_F(BitmapTest, DuDvOfAConstantMapIsZero) {
  // With no differences the largest offset is zero, so normalising has nothing to scale by; the
  // result must still be zeros.
  for (bool normalise : {false, true}) {
    CBitmap dudv;
    dudv.buildDUDV(heightMap(4, 4, std::vector<uint8_t>(16, 90)), normalise);
    EXPECT_EQ(dudv.getFormat(), CBitmap::FormatDUDV);
    EXPECT_EQ(bytesOf(dudv.getLevel(0).pixels), std::vector<uint8_t>(32, 0));
  }
}

TEST_F(BitmapTest, DuDvDifferencesWrapAsSignedBytes) {
  // Each offset is the right neighbour minus the left one, and columns wrap around. Column 1 has
  // 200 - 0 = 200, which is -56 as a signed byte. Column 3 takes column 0 as its right neighbour
  // and has 0 - 200 = -200, which wraps to 56.
  const CBitmap heights = heightMap(4, 1, {0, 0, 200, 200});
  CBitmap dudv;
  dudv.buildDUDV(heights, false);
  const int8_t* offsets = reinterpret_cast<const int8_t*>(dudv.getPixels(0));
  EXPECT_EQ(offsets[2 * 1], -56) << "200 - 0 stored as a signed byte";
  EXPECT_EQ(offsets[2 * 3], 56);
  EXPECT_EQ(offsets[2 * 1 + 1], 0) << "a one-row map is its own vertical neighbour";

  // Normalising works on the offsets after they have wrapped: the largest magnitude is 56, so -56
  // becomes -127 and 56 becomes 127. The signs therefore stay those of the wrapped bytes, not
  // those of the real slope.
  dudv.buildDUDV(heights, true);
  offsets = reinterpret_cast<const int8_t*>(dudv.getPixels(0));
  EXPECT_EQ(offsets[2 * 1], -127);
  EXPECT_EQ(offsets[2 * 3], 127);

  // The packed form adds 127 to each offset to make it unsigned: -56 + 127 = 71 in red and 0 + 127
  // = 127 in green. Normalised offsets then run from 0 to 254.
  CBitmap packed;
  packed.buildDUDVPackedAsRGBA(heights, false);
  EXPECT_EQ(packed.getPixel(1, 0), CRGBA(71, 127, 127, 255));
  packed.buildDUDVPackedAsRGBA(heights, true);
  EXPECT_EQ(packed.getPixel(1, 0), CRGBA(0, 127, 127, 255));
  EXPECT_EQ(packed.getPixel(3, 0), CRGBA(254, 127, 127, 255));
}

TEST_F(BitmapTest, LeftNeighbourOfColumnZeroWrapsThroughUnsignedArithmetic) {
  // (2^32 - 1) mod 3 is 0: on a width that is not a power of two, column 0 is its own left
  // neighbour.
  CBitmap dudv;
  // Column 0 has 20 - 10 = 10, where a true wrap to column 2 would give 20 - 40 = -20. Column 1
  // has 40 - 10 = 30. The right neighbour of column 2 does wrap to column 0, giving 10 - 20 = -10.
  dudv.buildDUDV(heightMap(3, 1, {10, 20, 40}), false);
  EXPECT_EQ(int8_t(dudv.getPixels(0)[0]), 10);
  EXPECT_EQ(int8_t(dudv.getPixels(0)[2]), 30);
  EXPECT_EQ(int8_t(dudv.getPixels(0)[4]), -10);
}

TEST_F(BitmapTest, NormalMapOfAFlatMapPointsUp) {
  // The alpha of 77 is unlike the default, so finding it in the normals shows that it is carried
  // over from the height map. The map is not const because building with mipmaps changes it.
  CBitmap heights = heightMap(4, 4, std::vector<uint8_t>(16, 33), 77);
  CBitmap normals;
  normals.buildNormalMap(heights, false);
  EXPECT_EQ(normals.getNumLevels(), 1u);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(normals.getPixel(x, y), CRGBA(127, 127, 255, 77));

  normals.buildNormalMap(heights, true);
  EXPECT_EQ(normals.getNumLevels(), 3u);
  EXPECT_EQ(heights.getNumLevels(), 3u) << "the height map gets its mipmaps";
  // Level 2 is the single pixel left of 4 x 4. It has the same normal and alpha as level 0, since
  // averaging a flat map leaves it flat.
  EXPECT_EQ(normals.getPixel(0, 0, 2), CRGBA(127, 127, 255, 77));
}

TEST_F(BitmapTest, NormalMapTiltsAgainstTheSlope) {
  CBitmap heights = heightMap(4, 1, {0, 0, 255, 255});
  CBitmap normals;
  normals.buildNormalMap(heights, false);
  // At x = 1 the right column is 4 * 255 higher: gx = 4, n = (-4, 0, 1) / sqrt(17).
  const CRGBA n = normals.getPixel(1, 0);
  // Components from -1 to 1 are mapped to 0 to 255 and truncated. Red is (1 - 4 / sqrt(17)) *
  // 127.5, about 3.8, so 3; green is 127.5, so 127; blue is (1 + 1 / sqrt(17)) * 127.5, about
  // 158.4, so 158.
  EXPECT_EQ(n.r, 3);
  EXPECT_EQ(n.g, 127);
  EXPECT_EQ(n.b, 158);

  // Source and target are the same object here, so the heights have to be read before the target
  // is set up anew; otherwise the input would be wiped.
  normals.buildNormalMap(normals, false);
  EXPECT_EQ(normals.getWidth(0), 4u) << "a bitmap can be its own height map";
  EXPECT_THROW(normals.buildDUDV(CBitmap(), false), std::invalid_argument);
}

TEST_F(BitmapTest, BlitClipsAgainstBothBitmaps) {
  CBitmap source;
  source.init(4, 4, CBitmap::FormatRGBA);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x)
      setPixel(source, x, y, CRGBA(uint8_t(x + 1), uint8_t(y + 1), 0, 255));

  CBitmap target;
  target.init(8, 8, CBitmap::FormatRGBA);
  // The arguments are the source position, the size and then the target position. Columns -2 to 2
  // are asked for and the first two do not exist, so the target start moves along by two: source
  // columns 0 to 2 land in target columns 2 to 4.
  target.blit(source, -2, 0, 5, 1, 0, 0);
  EXPECT_EQ(target.getPixel(1, 0), CRGBA());
  EXPECT_EQ(target.getPixel(2, 0), CRGBA(1, 1, 0, 255));
  EXPECT_EQ(target.getPixel(4, 0), CRGBA(3, 1, 0, 255));
  EXPECT_EQ(target.getPixel(5, 0), CRGBA()) << "3 columns only";

  target.init(8, 8, CBitmap::FormatRGBA);
  // The source leaves 2 columns from x = 2, and the target leaves only 1 from x = 7. The target
  // row -1 is cut off, so the copy starts one row further on in the source: pixel (2, 3), with the
  // value (3, 4), lands at (7, 0), and no row is left for y = 1.
  target.blit(source, 2, 2, 10, 10, 7, -1);
  EXPECT_EQ(target.getPixel(7, 0), CRGBA(3, 4, 0, 255));
  EXPECT_EQ(target.getPixel(7, 1), CRGBA());

  target.init(8, 8, CBitmap::FormatRGBA);
  // Three requests with nothing to copy: a start beyond the target's right edge, a start beyond
  // the source's right edge, and a width of zero. None of them is an error, and the target stays
  // all zeros.
  target.blit(source, 0, 0, 4, 4, 8, 0);
  target.blit(source, 5, 0, 4, 4, 0, 0);
  target.blit(source, 0, 0, 0, 4, 0, 0);
  EXPECT_EQ(bytesOf(target.getLevel(0).pixels), std::vector<uint8_t>(256, 0));

  // Onto itself, overlapping: every row moves down one whole, none is read after being written.
  CBitmap self = source;
  self.blit(self, 0, 0, 4, 3, 0, 1);
  for (uint32_t y = 1; y < 4; ++y)
    EXPECT_EQ(self.getPixel(2, y), CRGBA(3, uint8_t(y), 0, 255)) << y;
  self = source;
  // The opposite direction: rows move up, so they must be copied from the first to the last, while
  // the move down above needs the last row first. Testing both catches a fixed row order.
  self.blit(self, 1, 1, 3, 3, 0, 0);
  EXPECT_EQ(self.getPixel(0, 0), CRGBA(2, 2, 0, 255));
  EXPECT_EQ(self.getPixel(2, 2), CRGBA(4, 4, 0, 255));

  CBitmap small;
  small.init(4, 4, CBitmap::FormatAlpha);
  // The sizes would fit, so it is the differing format that makes blit throw.
  EXPECT_THROW(target.blit(small, 0, 0, 4, 4, 0, 0), std::invalid_argument);
}

TEST_F(BitmapTest, PixelReadsClampOrStayInside) {
  CBitmap bitmap;
  bitmap.init(4, 4, CBitmap::FormatRGBA);
  setPixel(bitmap, 0, 3, CRGBA(9, 8, 7, 6));
  setPixel(bitmap, 3, 0, CRGBA(1, 2, 3, 4));
  // getRGBA moves each coordinate to the nearest edge on its own: (-5, 1000000) reads (0, 3) and
  // (99, -99) reads (3, 0). getPixel does not clamp; a position outside gives a default CRGBA.
  EXPECT_EQ(bitmap.getRGBA(-5, 1000000), CRGBA(9, 8, 7, 6));
  EXPECT_EQ(bitmap.getRGBA(99, -99), CRGBA(1, 2, 3, 4));
  EXPECT_EQ(bitmap.getPixel(4, 0), CRGBA());
  EXPECT_EQ(CBitmap().getRGBA(0, 0), CRGBA());

  CBitmap bytes;
  bytes.init(2, 1, CBitmap::FormatLuminance);
  EXPECT_EQ(bytes.getPixel(1, 0), CRGBA()) << "4 bytes would reach past a 1-byte level";
  // The level has 2 bytes, less than one 4-byte word, so the fill writes nothing.
  bytes.fill(0, 0x01020304);
  EXPECT_EQ(bytesOf(bytes.getLevel(0).pixels), (std::vector<uint8_t>{0, 0}))
      << "only whole words are filled";
}

TEST_F(BitmapTest, BuiltInImages) {
  CBitmap cross;
  cross.makeCross();
  const CRGBA red(255, 0, 0, 255), black(0, 0, 0, 255);
  // The red pixels lie on both diagonals of a 16 x 16 image: (0, 0) has x equal to y, while (15,
  // 0) and (6, 9) have x + y = 15.
  EXPECT_EQ(cross.getPixel(0, 0), red);
  EXPECT_EQ(cross.getPixel(15, 0), red);
  EXPECT_EQ(cross.getPixel(6, 9), red);
  EXPECT_EQ(cross.getPixel(1, 0), black);
  EXPECT_EQ(cross.getPixel(8, 3), black);

  CBitmap mark;
  const CRGBA back(1, 2, 3, 4), fore(200, 201, 202, 203);
  mark.makeQuestionMark(back, fore);
  EXPECT_EQ(mark.getWidth(0), 16u);
  EXPECT_EQ(mark.getPixel(0, 0), back);
  EXPECT_EQ(mark.getPixel(3, 1), fore);
  EXPECT_EQ(mark.getPixel(11, 1), back);
  EXPECT_EQ(mark.getPixel(6, 15), fore);
  EXPECT_EQ(mark.getPixel(6, 13), back);
}

TEST_F(BitmapTest, LoadChoosesTheReaderByExtension) {
  CBitmap bitmap;
  // The files do not exist, so the message alone tells which reader was picked. The mixed-case
  // extensions show that case is ignored, and the path appears in the message as it was given.
  EXPECT_EQ(errorOf([&] { bitmap.load("no/such/picture.TGA"); }),
            "Tga file loading failed : no/such/picture.TGA");
  EXPECT_EQ(errorOf([&] { bitmap.load("no/such/picture.jpg"); }),
            "Jpg file loading failed : no/such/picture.jpg");
  EXPECT_EQ(errorOf([&] { bitmap.load("no/such/picture.Bmp"); }),
            "Bmp file loading failed : no/such/picture.Bmp");
  EXPECT_EQ(errorOf([&] { bitmap.load("picture.jpeg"); }), "Bad extension");
  EXPECT_EQ(errorOf([&] { bitmap.load("picture"); }), "No extension");
  // loadFromFile reports by its return value what load reports by throwing.
  EXPECT_FALSE(bitmap.loadFromFile("picture"));
}

TEST_F(BitmapTest, PaddedTwentyFourBitRowsLoadUnskewed) {
  CBitmap bitmap;
  // Five pixels take 15 bytes, and BMP pads rows to a multiple of 4, so each row takes 16. A
  // reader that ignored the padding byte would take row 1 one byte too early and shift its
  // channels. The expected colours differ in every pixel, so such a shift shows.
  ASSERT_TRUE(bitmap.loadFromFile((DataDir + "/bitmap_5x2_24.bmp").c_str()));
  ASSERT_EQ(bitmap.getWidth(0), 5u);
  ASSERT_EQ(bitmap.getHeight(0), 2u);
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 5; ++x)
      EXPECT_EQ(bitmap.getPixel(x, y),
                CRGBA(uint8_t(x + y * 5 + 3), uint8_t(y * 50 + 2), uint8_t(x * 10 + 1), 255))
          << x << ", " << y;
}

// Rows are expanded several pixels at a time: every width up to a few blocks, so that each
// partial block at a row's end is met.
TEST_F(BitmapTest, TwentyFourBitRowsOfEveryWidthExpandExactly) {
  const std::string path = tempPath("bitmap_widths.tga");
  for (uint32_t width = 1; width <= 40; ++width) {
    FIBITMAP* image = FreeImage_Allocate(int(width), 3, 24, 0, 0, 0);
    ASSERT_NE(image, nullptr);
    for (uint32_t y = 0; y < 3; ++y) {
      BYTE* row = FreeImage_GetScanLine(image, int(y));
      // The width is part of the pattern because the same path is written again for each width;
      // pixels from an earlier round would not match.
      for (uint32_t i = 0; i < 3 * width; ++i) row[i] = BYTE(7 * i + 50 * y + width);
    }
    // Runs with ASSERT because the rounds share one file: if a save failed, the load below would
    // read the file of the round before.
    ASSERT_TRUE(FreeImage_Save(FIF_TARGA, image, path.c_str(), 0));
    FreeImage_Unload(image);

    CBitmap bitmap;
    bitmap.load(path.c_str());
    ASSERT_EQ(bitmap.getLevel(0).pixels.size(), size_t(4) * width * 3);
    for (uint32_t y = 0; y < 3; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        // Computes the byte written above for channel c of pixel x, with the same wrap at 256.
        // Channel 0 is the first byte in memory, which is blue, hence the order 2, 1, 0 in the
        // expected colour.
        const auto channel = [&](uint32_t c) { return uint8_t(7 * (3 * x + c) + 50 * y + width); };
        EXPECT_EQ(bitmap.getPixel(x, y), CRGBA(channel(2), channel(1), channel(0), 255))
            << "width " << width << " at " << x << ", " << y;
      }
  }
  std::remove(path.c_str());
}

// Every level against the plain definition of the box filter, on sizes that leave partial
// blocks and on single rows and columns.
TEST_F(BitmapTest, MipChainsMatchThePlainBoxFilter) {
  const uint32_t sizes[][2] = {{16, 8}, {12, 4},  {2, 32},  {32, 2}, {1, 8},
                               {8, 1},  {20, 20}, {46, 10}, {64, 6}};
  uint32_t seed = 1;
  for (const auto& size : sizes) {
    CBitmap bitmap;
    bitmap.init(size[0], size[1], CBitmap::FormatRGBA);
    for (uint8_t& byte : bitmap.getLevel(0).pixels)
      byte = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
    bitmap.buildMipmaps();
    for (uint32_t n = 1; n < bitmap.getNumLevels(); ++n) {
      const CBitmap::CLevel& s = bitmap.getLevel(n - 1);
      const CBitmap::CLevel& d = bitmap.getLevel(n);
      ASSERT_EQ(d.pixels.size(), size_t(4) * d.width * d.height);
      for (uint32_t j = 0; j < d.height; ++j)
        for (uint32_t i = 0; i < d.width; ++i)
          for (uint32_t c = 0; c < 4; ++c) {
            // Clamping matters where a side of the source level is 1: both positions on that side
            // become 0. The diagonal pair (x0, y0), (x1, y1) below is then the two neighbours
            // along the other side, whichever side that is.
            const uint32_t x0 = std::min(2 * i, s.width - 1), x1 = std::min(2 * i + 1, s.width - 1);
            const uint32_t y0 = std::min(2 * j, s.height - 1),
                           y1 = std::min(2 * j + 1, s.height - 1);
            const auto at = [&](uint32_t x, uint32_t y) {
              return unsigned(s.pixels[4 * (x + y * s.width) + c]);
            };
            const unsigned expected =
                s.width == 1 || s.height == 1
                    ? (at(x0, y0) + at(x1, y1)) >> 1
                    : (at(x0, y0) + at(x1, y0) + at(x0, y1) + at(x1, y1)) >> 2;
            ASSERT_EQ(d.pixels[4 * (i + j * d.width) + c], expected)
                << size[0] << " x " << size[1] << " level " << n << " at " << i << ", " << j;
          }
    }
  }
}

TEST_F(BitmapTest, ThirtyTwoBitAndPalettedImagesLoad) {
  CBitmap targa;
  targa.load((DataDir + "/bitmap_3x2_32.tga").c_str());
  ASSERT_EQ(targa.getWidth(0), 3u);
  EXPECT_EQ(targa.getPixel(0, 0), CRGBA(200, 6, 5, 100)) << "first memory row is the bottom row";
  EXPECT_EQ(targa.getPixel(2, 1), CRGBA(200, 36, 45, 102));

  CBitmap paletted;
  // An 8-bit image holds palette indices; getPixel must see the colour behind the index, with
  // alpha 255.
  paletted.load((DataDir + "/bitmap_4x1_8.bmp").c_str());
  ASSERT_EQ(paletted.getWidth(0), 4u);
  EXPECT_EQ(paletted.getPixel(3, 0), CRGBA(120, 120, 120, 255));
}

TEST_F(BitmapTest, CorruptFilesThrowInsteadOfCrashing) {
  // Each file is tried both ways: load has to throw with some text, and loadFromFile has to return
  // false without letting the exception out.
  for (const char* name : {"bitmap_bad_depth.bmp", "bitmap_cut_header.bmp", "bitmap_garbage.tga"}) {
    CBitmap bitmap;
    const std::string path = DataDir + "/" + name;
    EXPECT_NE(errorOf([&] { bitmap.load(path.c_str()); }), "") << name;
    EXPECT_FALSE(bitmap.loadFromFile(path.c_str()));
  }
}

// Plain TARGA files larger than the part read before the checks have their pixel rows read
// straight from the disk; run-length ones are read whole. Either must load as the same bytes
// loaded from memory.
TEST_F(BitmapTest, LargeTargaFilesLoadFromDiskAsFromMemory) {
  struct Case {
    const char* name;
    int bits;
    int flags;
  } cases[] = {{"large_plain_24.tga", 24, TARGA_DEFAULT},
               {"large_plain_32.tga", 32, TARGA_DEFAULT},
               {"large_runs_24.tga", 24, TARGA_SAVE_RLE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Even the 24-bit case has 301 * 3 * 97 = 87591 pixel bytes, more than 65536. The odd width
    // also makes the image library pad its 903-byte rows in memory, while TARGA rows have no
    // padding.
    const int width = 301, height = 97;  // well over the head's 64 KiB
    FIBITMAP* image = FreeImage_Allocate(width, height, c.bits, 0, 0, 0);
    for (int y = 0; y < height; ++y) {
      BYTE* row = FreeImage_GetScanLine(image, y);
      // Neighbouring pixels differ in this pattern, so run-length packing finds hardly anything to
      // shorten and the packed file stays above 64 KiB as well, which is asserted below.
      for (int i = 0; i < width * c.bits / 8; ++i) row[i] = BYTE(i * 7 + y * 13 + (i * y >> 6));
    }
    const std::string path = tempPath(c.name);
    ASSERT_TRUE(FreeImage_Save(FIF_TARGA, image, path.c_str(), c.flags));
    FreeImage_Unload(image);

    CBitmap fromDisk;
    ASSERT_TRUE(fromDisk.loadFromFile(path.c_str()));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(loadFile(path, bytes));
    ASSERT_GT(bytes.size(), 64u * 1024);
    registerMemoryFile("large_from_memory.tga", &bytes);
    CBitmap fromMemory;
    const bool memoryLoaded = fromMemory.loadFromFile("large_from_memory.tga");
    // Comes before the assertion on the result, because a failing ASSERT leaves the test at once
    // and would skip this call, so the name would stay registered.
    registerMemoryFile("large_from_memory.tga", nullptr);
    ASSERT_TRUE(memoryLoaded);
    ASSERT_EQ(fromDisk.getWidth(0), uint32_t(width));
    ASSERT_EQ(fromDisk.getHeight(0), uint32_t(height));
    EXPECT_EQ(
        0, std::memcmp(fromDisk.getPixels(0), fromMemory.getPixels(0), size_t(width) * height * 4));

    // One row short: the check measures the file on disk, not the part it has read.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               std::streamsize(bytes.size() - size_t(width) * c.bits / 8 - 26 - 500));
    CBitmap cut;
    EXPECT_NE(errorOf([&] { cut.load(path.c_str()); }), "");
  }
}

// A file cut between its check and the reading of its pixels is refused, not loaded with the
// rows it no longer has.
TEST_F(BitmapTest, APlainTargaCutWhileReadFromDiskIsRefused) {
  FIBITMAP* image = FreeImage_Allocate(300, 100, 24, 0, 0, 0);
  const std::string path = tempPath("cut_while_read.tga");
  ASSERT_TRUE(FreeImage_Save(FIF_TARGA, image, path.c_str(), TARGA_DEFAULT));
  FreeImage_Unload(image);
  // The whole file comes first, as a control that this way of loading works at all; cutting
  // changes the file for good, so the order cannot be swapped.
  for (const bool cut : {false, true}) {
    CFileBuffer file;
    ASSERT_TRUE(file.open(path, 64 * 1024));
    ASSERT_FALSE(file.isWhole());
    if (cut) {
      // The 300 * 3 * 100 = 90000 pixel bytes end well beyond the cut at 71680, while the cut lies
      // beyond the 65536 bytes already read. So the open file looks unchanged until its remaining
      // rows are read.
      ASSERT_EQ(truncate(path.c_str(), 70 * 1024), 0);
    }
    FIBITMAP* loaded = CImageSource(file).load(FIF_TARGA, 0);
    EXPECT_EQ(loaded != nullptr, !cut);
    if (loaded) FreeImage_Unload(loaded);
  }
}

TEST_F(BitmapTest, MemoryFilesComeFirst) {
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(loadFile(DataDir + "/bitmap_3x2_32.tga", bytes));
  registerMemoryFile("packed_only.tga", &bytes);
  CBitmap bitmap;
  // The registered name is found although the path has directories, backslashes and capitals. No
  // such file needs to exist on disk, and the access is recorded under the plain lower-case name.
  bitmap.load("Data\\Textures\\Packed_Only.TGA");
  EXPECT_EQ(bitmap.getWidth(0), 3u);
  EXPECT_EQ(bitmap.getPixel(2, 1), CRGBA(200, 36, 45, 102));
  std::vector<std::string> accessed;
  getAccessedFiles(accessed);
  EXPECT_NE(std::find(accessed.begin(), accessed.end(), "packed_only.tga"), accessed.end());
  registerMemoryFile("packed_only.tga", nullptr);
}

TEST_F(BitmapTest, SavedBmpReadsBack) {
  CBitmap picture;
  picture.init(5, 3, CBitmap::FormatRGBA);
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 5; ++x)
      setPixel(picture, x, y, CRGBA(uint8_t(x * 40), uint8_t(y * 80), 7, 255));
  const std::string path = tempPath("saved_colour.bmp");
  picture.saveBMP(path.c_str());
  CBitmap back;
  back.load(path.c_str());
  // Compares whole levels, so row order, channel order and alpha have to survive, not just a
  // sample of pixels.
  EXPECT_EQ(back.getLevel(0).pixels, picture.getLevel(0).pixels);

  CBitmap grey;
  grey.init(2, 1, CBitmap::FormatLuminance);
  grey.getPixels(0)[1] = 90;
  // A format with one byte per pixel can be saved too; it comes back as four-byte pixels with the
  // grey value in all three colours and alpha 255.
  grey.saveBMP(path.c_str());
  back.load(path.c_str());
  EXPECT_EQ(back.getPixel(1, 0), CRGBA(90, 90, 90, 255));
  std::remove(path.c_str());
}

TEST_F(BitmapTest, SavedTgaKeepsAlpha) {
  CBitmap picture;
  picture.init(4, 2, CBitmap::FormatRGBA);
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 4; ++x)
      setPixel(picture, x, y, CRGBA(uint8_t(x * 60), uint8_t(y * 100), 9, uint8_t(x * 80 + y)));
  const std::string path = tempPath("saved_colour.tga");
  picture.saveTGA(path.c_str());
  CBitmap back;
  back.loadTGA(path.c_str());
  EXPECT_EQ(back.getLevel(0).pixels, picture.getLevel(0).pixels);
  EXPECT_EQ(errorOf([&] { picture.saveTGA("/no/such/dir/out.tga"); }),
            "Tga file saving failed : /no/such/dir/out.tga (No such file or directory)");
  std::remove(path.c_str());
}

// Pictures of frames: the image library reads them back as they were, rows in the same order.
TEST_F(BitmapTest, SavedPngReadsBackWithAlpha) {
  CBitmap picture;
  picture.init(3, 2, CBitmap::FormatRGBA);
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 3; ++x)
      setPixel(picture, x, y, CRGBA(uint8_t(x * 90), uint8_t(y * 200), 11, uint8_t(255 - x)));
  const std::string path = tempPath("saved_colour.png");
  picture.savePNG(path.c_str());
  FIBITMAP* image = FreeImage_Load(FIF_PNG, path.c_str(), 0);
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(FreeImage_GetBPP(image), 32u);
  for (uint32_t y = 0; y < 2; ++y) {
    const BYTE* row = FreeImage_GetScanLine(image, int(y));
    EXPECT_EQ(0, std::memcmp(row, picture.getPixels(0) + y * 3 * 4, 3 * 4)) << y;
  }
  FreeImage_Unload(image);
  EXPECT_EQ(errorOf([&] { picture.savePNG("/no/such/dir/out.png"); }),
            "Png file saving failed : /no/such/dir/out.png (No such file or directory)");
  std::remove(path.c_str());
}

TEST_F(BitmapTest, SavingFormatsThatDoNotFitIsRefused) {
  for (int32_t format : {CBitmap::FormatFloat4, CBitmap::FormatFloat2, CBitmap::FormatDUDV}) {
    CBitmap bitmap;
    bitmap.init(64, 64, format);
    EXPECT_EQ(errorOf([&] { bitmap.saveBMP("never_written.bmp"); }),
              "Bmp file saving failed (unsupported bitmap format): never_written.bmp");
  }
  // An empty bitmap has no level to write, so saving it must fail as well; the text itself is left
  // open.
  EXPECT_NE(errorOf([] { CBitmap().saveBMP("never_written.bmp"); }), "");

  CBitmap picture;
  picture.init(2, 2, CBitmap::FormatRGBA);
  EXPECT_EQ(errorOf([&] { picture.saveBMP("/no/such/dir/out.bmp"); }),
            "Bmp file saving failed : /no/such/dir/out.bmp (No such file or directory)");
}

TEST_F(BitmapTest, JpegLoads) {
  FIBITMAP* image = FreeImage_Allocate(8, 8, 24, 0, 0, 0);
  ASSERT_NE(image, nullptr);
  for (unsigned y = 0; y < 8; ++y) {
    BYTE* row = FreeImage_GetScanLine(image, int(y));
    for (unsigned x = 0; x < 8; ++x) {
      row[3 * x + FI_RGBA_RED] = 200;
      row[3 * x + FI_RGBA_GREEN] = 100;
      row[3 * x + FI_RGBA_BLUE] = 50;
    }
  }
  const std::string path = tempPath("flat.jpg");
  ASSERT_TRUE(FreeImage_Save(FIF_JPEG, image, path.c_str(), JPEG_QUALITYSUPERB));
  FreeImage_Unload(image);

  CBitmap bitmap;
  bitmap.load(path.c_str());
  ASSERT_EQ(bitmap.getWidth(0), 8u);
  const CRGBA pixel = bitmap.getPixel(4, 4);
  // JPEG is lossy, so the colours may be off by a few levels; alpha does not come from the file
  // and is exactly 255.
  EXPECT_NEAR(pixel.r, 200, 3);
  EXPECT_NEAR(pixel.g, 100, 3);
  EXPECT_NEAR(pixel.b, 50, 3);
  EXPECT_EQ(pixel.a, 255);
  std::remove(path.c_str());

  // One grey level, with Huffman tables made for it: about two bits a block, near the fewest
  // data a file of that size can hold; it is not taken for data too short to fill the image.
  FIBITMAP* flat = FreeImage_Allocate(2048, 2048, 8, 0, 0, 0);
  RGBQUAD* palette = FreeImage_GetPalette(flat);
  for (int i = 0; i < 256; ++i) palette[i] = {BYTE(i), BYTE(i), BYTE(i), 0};
  for (unsigned y = 0; y < 2048; ++y) std::memset(FreeImage_GetScanLine(flat, int(y)), 77, 2048);
  ASSERT_TRUE(FreeImage_Save(FIF_JPEG, flat, path.c_str(), JPEG_OPTIMIZE));
  FreeImage_Unload(flat);
  std::ifstream written(path, std::ios::binary | std::ios::ate);
  // There are 256 * 256 = 65536 blocks of 8 x 8 pixels, so 3 bits for each allow 196608 bits, or
  // 24576 bytes. The file is opened at its end, so tellg() gives its size. This guards the test
  // itself: a larger file would no longer probe the limit.
  EXPECT_LT(uint64_t(written.tellg()) * 8, 2048 / 8 * 2048 / 8 * 3u) << "under 3 bits a block";
  bitmap.load(path.c_str());
  EXPECT_EQ(bitmap.getWidth(0), 2048u);
  EXPECT_EQ(bitmap.getPixel(1000, 1000), CRGBA(77, 77, 77, 255));
  std::remove(path.c_str());
}

// Returns the stored form of a bitmap. The same serial() both writes and reads; the flag given to
// the stream decides, true here for writing and false in readBack.
std::vector<uint8_t> written(CBitmap& bitmap) {
  CMemoryStream stream(true);
  bitmap.serial(stream);
  return stream.getBuffer();
}

// Reads a bitmap back from stored bytes; returns the error text, "" on success.
std::string readBack(const std::vector<uint8_t>& bytes, CBitmap& out) {
  CMemoryStream stream(false);
  stream.setBuffer(bytes);
  return errorOf([&] { out.serial(stream); });
}

TEST_F(BitmapTest, StreamRoundTripKeepsLevelsFormatsAndBytes) {
  CBitmap original;
  original.init(4, 2, CBitmap::FormatRGBA);
  for (size_t i = 0; i < original.getLevel(0).pixels.size(); ++i)
    original.getPixels(0)[i] = uint8_t(i * 7);
  original.buildMipmaps();
  const std::vector<uint8_t> bytes = written(original);
  ASSERT_GE(bytes.size(), 9u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "pmtb");
  EXPECT_EQ(bytes[4], 0);
  // The first level starts at byte 9, after the four-byte mark, the byte at 4 and the four-byte
  // level count at 5.
  EXPECT_EQ(std::string(bytes.begin() + 9, bytes.begin() + 13), "pmpm");

  CBitmap back;
  // Starts with another size and format, so that the comparison shows the old level being replaced
  // and not added to.
  back.init(1, 1, CBitmap::FormatAlpha);
  EXPECT_EQ(readBack(bytes, back), "");
  ASSERT_EQ(back.getNumLevels(), original.getNumLevels());
  for (uint32_t n = 0; n < back.getNumLevels(); ++n) {
    EXPECT_EQ(back.getWidth(n), original.getWidth(n));
    EXPECT_EQ(back.getHeight(n), original.getHeight(n));
    EXPECT_EQ(back.getLevel(n).format, original.getLevel(n).format);
    EXPECT_EQ(back.getLevel(n).pixels, original.getLevel(n).pixels);
  }

  CBitmap empty;
  // The target still holds three levels from the read above; reading an empty bitmap has to remove
  // them.
  EXPECT_EQ(readBack(written(empty), back), "");
  EXPECT_TRUE(back.isEmpty());
}

TEST_F(BitmapTest, CorruptStreamsAreRefusedAndLeaveTheBitmapAlone) {
  CBitmap original;
  original.init(2, 2, CBitmap::FormatLuminance);
  // Two by two pixels of one byte: 30 bytes of fields followed by 4 pixel bytes. Every case below
  // changes this one form, so each is valid up to the altered part.
  const std::vector<uint8_t> good = written(original);
  // Offsets in the stored form: level count at 5, the level's width at 14, height at 18,
  // format at 22, byte count at 26.
  auto patched = [&](size_t offset, uint32_t value) {
    std::vector<uint8_t> bytes = good;
    std::memcpy(&bytes[offset], &value, 4);
    return bytes;
  };
  struct CCase {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // The byte count still says 4, but only 3 bytes follow.
  std::vector<uint8_t> truncated(good.begin(), good.end() - 1);
  // Width x height x 16 bytes does not fit 64 bits.
  std::vector<uint8_t> overflowing = patched(14, 0xffffffffu);
  std::memcpy(&overflowing[18], &overflowing[14], 4);
  const int32_t floatFormat = CBitmap::FormatFloat4;
  std::memcpy(&overflowing[22], &floatFormat, 4);
  // The cases contradict the 4 stored bytes in different ways: a width of 3 needs 6 bytes, and the
  // RGBA format needs 16. Huge counts have to be refused by comparison with what the stream holds,
  // before memory is asked for, or the error would be that of the failed allocation.
  const CCase cases[] = {
      {"huge level count", patched(5, 0xffffffffu)},
      {"width disagrees with the bytes", patched(14, 3)},
      {"huge height", patched(18, 0x40000000u)},
      {"unknown format", patched(22, 9)},
      {"negative format", patched(22, 0xffffffffu)},
      {"format of other size", patched(22, CBitmap::FormatRGBA)},
      {"huge byte count", patched(26, 0xfffffff0u)},
      {"truncated", truncated},
      {"byte count of the sizes overflows", overflowing},
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.what);
    CBitmap target;
    // A target of 16 x 16 RGBA shares neither size nor format with the stored 2 x 2 image, so a
    // read that changed the bitmap before it failed would be noticed below.
    target.makeCross();
    const std::string message = readBack(c.bytes, target);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(message.rfind("corrupt ", 0), 0u) << "the stream's own complaint, got: " << message;
    EXPECT_EQ(target.getWidth(0), 16u);
    EXPECT_EQ(target.getFormat(), CBitmap::FormatRGBA);
  }
}

}  // namespace

namespace {

// The accurate inverse transform, not the library's default fast one, which is up to 8 levels
// off: the loaded pixels are exactly the library's accurate decoding.
TEST_F(BitmapTest, JpegIsDecodedWithTheAccurateTransform) {
  const std::string path = DataDir + "/fuzz/fuzz_bitmap/gradient_16x8.jpg";
  std::FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  std::vector<uint8_t> bytes(4096);
  // Shrinks the buffer to what was read; at most 4096 bytes are taken, so the file has to be
  // smaller than that.
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
  std::fclose(file);
  bytes.erase(bytes.begin());  // the fuzz target's format byte
  registerMemoryFile("accurate.jpg", &bytes);
  CBitmap bitmap;
  ASSERT_TRUE(bitmap.loadFromFile("accurate.jpg"));
  registerMemoryFile("accurate.jpg", nullptr);

  FIMEMORY* memory = FreeImage_OpenMemory(bytes.data(), DWORD(bytes.size()));
  // The reference is decoded from the very same bytes with the accurate flag, so the comparison
  // can ask for equality and needs no tolerance. The decoded image does not depend on the memory
  // handle, which is closed before the rows are read.
  FIBITMAP* accurate = FreeImage_LoadFromMemory(FIF_JPEG, memory, JPEG_ACCURATE);
  FreeImage_CloseMemory(memory);
  ASSERT_NE(accurate, nullptr);
  ASSERT_EQ(bitmap.getWidth(0), FreeImage_GetWidth(accurate));
  ASSERT_EQ(bitmap.getHeight(0), FreeImage_GetHeight(accurate));
  for (uint32_t y = 0; y < bitmap.getHeight(0); ++y) {
    const BYTE* row = FreeImage_GetScanLine(accurate, int(y));
    for (uint32_t x = 0; x < bitmap.getWidth(0); ++x)
      ASSERT_EQ(bitmap.getPixel(x, y), CRGBA(row[3 * x + 2], row[3 * x + 1], row[3 * x], 255))
          << x << ", " << y;
  }
  FreeImage_Unload(accurate);
}

}  // namespace
