// DDS textures on the device: blocks and levels go up as the file holds them, never decoded
// or encoded again, and the picture drawn matches the colour picture the file was made from
// within what the block format loses.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "driver3d/dx9/d3d9_texture.h"
#include "driver3d/texture_cube_file.h"
#include "driver3d/texture_file.h"
#include "platform/gfx/format.h"
#include "platform/texcomp/block_compression.h"
#include "texture_fixture.h"
#include "util/image/bitmap.h"
#include "util/image/dds.h"

namespace Driver3DTest {
namespace {

using namespace Driver3D;
using Util::CBitmap;

// Makes block-compressed bitmaps, saves them as DDS files, loads them through the texture classes
// and compares what the device holds or shows. Random blocks test the upload byte for byte, since
// decoding and encoding them again would change them; a smooth picture tests the drawn result
// against an uncompressed reference. blockLevels builds the mip chains for both, and deviceLevel
// reads levels back from the device. The tests write files under the test temp directory and
// remove them at their end. The last test feeds a bitmap with mismatched levels straight to the
// upload.
texcomp::BlockFormat blocksOf(int32_t format) {
  return format == CBitmap::FormatDXT1   ? texcomp::BlockFormat::Dxt1
         : format == CBitmap::FormatDXT3 ? texcomp::BlockFormat::Dxt3
                                         : texcomp::BlockFormat::Dxt5;
}

// The device-side counterpart of blocksOf. A format other than DXT1 or DXT3 falls through to DXT5,
// so callers must pass one of the three block formats.
gfx::Format deviceFormatOf(int32_t format) {
  return format == CBitmap::FormatDXT1   ? gfx::Format::DXT1
         : format == CBitmap::FormatDXT3 ? gfx::Format::DXT3
                                         : gfx::Format::DXT5;
}

// Levels of blocks down to 1 x 1, each filled by `fill` (level, bytes).
CBitmap blockLevels(uint32_t width, uint32_t height, int32_t format,
                    const std::function<void(uint32_t, CBitmap::CLevel&)>& fill) {
  std::vector<CBitmap::CLevel> levels;
  for (uint32_t n = 0;; ++n) {
    CBitmap::CLevel level;
    // Each side halves on its own and stops at 1. For 64 x 32, level 5 is 2 x 1 and level 6 is 1 x
    // 1, which makes seven levels.
    level.width = std::max(1u, width >> n);
    level.height = std::max(1u, height >> n);
    level.format = format;
    // The buffer has its final size before `fill` runs, because the callbacks write into it in
    // place and do not resize it.
    level.pixels.resize(CBitmap::getLevelByteCount(level.width, level.height, format));
    fill(n, level);
    levels.push_back(std::move(level));
    // The test reads levels.back() and not `level`, which has just been moved from. Checking after
    // the push keeps the 1 x 1 level in the chain.
    if (levels.back().width == 1 && levels.back().height == 1) break;
  }
  CBitmap bitmap;
  bitmap.setLevels(std::move(levels));
  return bitmap;
}

// Blocks no encoder makes from any picture: only blocks copied as they are come back equal.
CBitmap randomBlocks(uint32_t width, uint32_t height, int32_t format, uint32_t seed) {
  // A fixed seed gives the same bytes on every run, so a failure can be repeated; different seeds
  // make the formats and cube faces differ from one another.
  std::mt19937 random(seed);
  return blockLevels(width, height, format, [&](uint32_t, CBitmap::CLevel& level) {
    for (uint8_t& byte : level.pixels) byte = uint8_t(random());
  });
}

// A smooth picture with an edge and alpha, as textures have them.
CBitmap picture(uint32_t size) {
  CBitmap image;
  image.init(size, size, CBitmap::FormatRGBA);
  for (uint32_t y = 0; y < size; ++y)
    for (uint32_t x = 0; x < size; ++x) {
      uint8_t* p = image.getPixels(0) + 4 * (x + y * size);
      // For size 64 the ramp runs from 0 to 63 * 255 / 64 = 251, so it stays within a byte.
      p[0] = uint8_t(x * 255 / size);
      p[1] = uint8_t(y * 255 / size);
      // The edge runs along the anti-diagonal, so it cuts through blocks instead of following
      // their borders, and those blocks must hold two distinct blues.
      p[2] = x + y < size ? 200 : 40;
      p[3] = 255;
    }
  return image;
}

// Compresses each mip level from its colour level, not from level 0 alone. The source must hold 4
// bytes per pixel, as the row pitch passed to the compressor is width * 4.
CBitmap compressed(const CBitmap& source, int32_t format) {
  return blockLevels(source.getWidth(0), source.getHeight(0), format,
                     [&](uint32_t n, CBitmap::CLevel& level) {
                       // buildMipmaps changes the bitmap it is called on, so it works on a copy
                       // and the caller's source keeps its levels. Level n of this copy must have
                       // the size blockLevels computed for level n.
                       CBitmap levels = source;
                       levels.buildMipmaps();
                       const CBitmap::CLevel& colour = levels.getLevel(n);
                       texcomp::compress(blocksOf(format), colour.pixels.data(), colour.width * 4,
                                         int(colour.width), int(colour.height), level.pixels.data(),
                                         CBitmap::getRowBytes(level.width, format));
                     });
}

// Gives null both when the texture has no driver info yet and when the info is of another class,
// since dynamic_cast of null is null. Call it after uploadTexture.
CD3D9Texture* deviceTextureOf(CTexture* texture) {
  auto* info = dynamic_cast<CTextureDrvInfoD3D9*>(texture->getDriverInfo());
  return info ? info->getDeviceTexture() : nullptr;
}

// The device's bytes of one level (of one face of a cube), read back from it.
std::vector<uint8_t> deviceLevel(gfx::BaseTexture* texture, uint32_t level, int face = -1) {
  gfx::LockedRect locked{};
  // Rows here are rows of blocks for the DXT formats. A 64 x 32 DXT1 level has 32 / 4 = 8 rows of
  // 16 blocks at 8 bytes, so 128 bytes a row.
  const uint32_t rows = gfx::rowCount(texture->format(), texture->levelHeight(level));
  const uint32_t rowBytes = gfx::rowPitch(texture->format(), texture->levelWidth(level));
  std::vector<uint8_t> bytes;
  // The sign of `face` alone picks the cast, and static_cast does not check it: a cube texture
  // needs a face from 0 to 5, a 2D texture the default -1.
  gfx::Result result = face < 0
                           ? static_cast<gfx::Texture*>(texture)->lockRect(level, &locked, nullptr,
                                                                           gfx::Lock::ReadOnly)
                           : static_cast<gfx::CubeTexture*>(texture)->lockRect(
                                 gfx::CubeFace(face), level, &locked, nullptr, gfx::Lock::ReadOnly);
  // A failed lock gives an empty vector, which then differs from the expected bytes and fails the
  // comparison.
  if (gfx::failed(result)) return bytes;
  for (uint32_t y = 0; y < rows; ++y) {
    // The device may pad its rows, so the source advances by the locked pitch while rowBytes alone
    // are kept. That makes the result comparable with the tightly packed bitmap level.
    const uint8_t* row = static_cast<const uint8_t*>(locked.bits) + size_t(y) * locked.pitch;
    bytes.insert(bytes.end(), row, row + rowBytes);
  }
  if (face < 0)
    static_cast<gfx::Texture*>(texture)->unlockRect(level);
  else
    static_cast<gfx::CubeTexture*>(texture)->unlockRect(gfx::CubeFace(face), level);
  return bytes;
}

// Copies the level into a plain byte vector so that it can be compared with the result of
// deviceLevel by value.
std::vector<uint8_t> bytesOf(const CBitmap::CLevel& level) {
  return std::vector<uint8_t>(level.pixels.begin(), level.pixels.end());
}

// Takes the largest difference over the four bytes, not their sum: 0xFF102030 against 0xFF152031
// gives max(0, 5, 0, 1) = 5. The masks keep a channel from borrowing from its neighbour.
int channelDifference(uint32_t a, uint32_t b) {
  int most = 0;
  for (int shift = 0; shift < 32; shift += 8)
    most = std::max(most, std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)));
  return most;
}

// Adds the image library's start-up and a draw-and-read helper to the texture fixture. The driver
// is set up first by the base class.
class TextureDdsTest : public TextureFixture {
 protected:
  void SetUp() override {
    TextureFixture::SetUp();
    CBitmap::initFreeImage();
  }

  std::string tempPath(const std::string& name) { return ::testing::TempDir() + name; }

  // What the device shows of a texture drawn over the whole back buffer.
  std::vector<uint32_t> drawn(CTexture* texture) {
    // The device texture exists only after the upload. An empty result means there was none, so
    // callers assert the size before they compare pixels.
    driver->uploadTexture(texture);
    CD3D9Texture* deviceTexture = deviceTextureOf(texture);
    if (!deviceTexture || !deviceTexture->getBaseTexture()) return {};
    drawFullScreen(deviceTexture->getBaseTexture());
    return readBackBuffer();
  }
};

TEST_F(TextureDdsTest, BlockBitmapsKeepTheirFormatAndLevelsOnTheDevice) {
  for (int32_t format : {CBitmap::FormatDXT1, CBitmap::FormatDXT3, CBitmap::FormatDXT5})
    for (bool compressible : {true, false}) {
      SCOPED_TRACE(testing::Message() << "format " << format << ", compressible " << compressible);
      const CBitmap bitmap = randomBlocks(8, 8, format, 1);
      gfx::Format chosen = gfx::Format::Unknown;
      uint32_t levels = 0;
      // The flag must not matter for a bitmap that already holds blocks: with compressible false
      // the format still has to stay DXT, as anything else would need decoding.
      dx9().chooseTextureFormat(bitmap, chosen, levels, compressible, gfx::ResourceType::Texture,
                                0);
      EXPECT_EQ(chosen, deviceFormatOf(format));
      // 8 x 8 gives the levels 8, 4, 2 and 1.
      EXPECT_EQ(levels, 4u);
    }
}

// Must the picture be encoded again, or decoded, the blocks read back would differ: blocks of
// random bytes are what no encoder gives.
TEST_F(TextureDdsTest, DdsTexturesUploadTheirBlocksAndLevelsAsTheyAre) {
  for (int32_t format : {CBitmap::FormatDXT1, CBitmap::FormatDXT3, CBitmap::FormatDXT5}) {
    SCOPED_TRACE(format);
    // The format number serves as the seed, so blocks left over from an earlier round could not
    // pass for those of this one.
    const CBitmap blocks = randomBlocks(64, 32, format, uint32_t(format));
    const std::string path = tempPath("blocks.dds");
    blocks.saveDDS(path.c_str());
    Util::CSmartPtr<CTexture> texture = new CTexture2DFile(path.c_str(), 0);
    driver->uploadTexture(texture);
    CD3D9Texture* deviceTexture = deviceTextureOf(texture);
    ASSERT_NE(deviceTexture, nullptr);
    gfx::BaseTexture* base = deviceTexture->getBaseTexture();
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(deviceTexture->getFormat(), deviceFormatOf(format));
    // An ASSERT, because the loop below locks levels 0 to 6 and they must exist.
    ASSERT_EQ(base->levelCount(), 7u);  // 64 x 32 down to 1 x 1
    for (uint32_t level = 0; level < 7; ++level)
      EXPECT_EQ(deviceLevel(base, level), bytesOf(blocks.getLevel(level))) << "level " << level;
    std::remove(path.c_str());
  }
}

TEST_F(TextureDdsTest, DdsPicturesMatchTheirColourSourceWithinTheBlockError) {
  const CBitmap source = picture(64);
  const std::string sourcePath = tempPath("source.tga");
  source.saveTGA(sourcePath.c_str());
  Util::CSmartPtr<CTexture> colour = new CTexture2DFile(sourcePath.c_str(), 0);
  // The reference must reach the screen without block loss; otherwise the comparison would measure
  // one compression against another.
  colour->setCompressible(false);
  const std::vector<uint32_t> expected = drawn(colour);
  ASSERT_EQ(expected.size(), size_t(FixtureWidth * FixtureHeight));

  for (int32_t format : {CBitmap::FormatDXT1, CBitmap::FormatDXT5}) {
    SCOPED_TRACE(format);
    const CBitmap blocks = compressed(source, format);
    // What the block format loses of this picture, measured on its decoded blocks.
    CBitmap decoded = blocks;
    // decodeBlocks works in place, so it runs on the copy and `blocks` still holds the compressed
    // data for the file.
    decoded.decodeBlocks();
    int blockError = 0;
    for (uint32_t y = 0; y < 64; ++y)
      for (uint32_t x = 0; x < 64; ++x) {
        const Util::CRGBA a = decoded.getPixel(x, y), b = source.getPixel(x, y);
        // The worst single channel over the 64 x 64 texels of level 0 becomes the tolerance, so
        // the limit follows the picture and the format instead of being a fixed guess.
        blockError = std::max({blockError, std::abs(a.r - b.r), std::abs(a.g - b.g),
                               std::abs(a.b - b.b), std::abs(a.a - b.a)});
      }
    const std::string path = tempPath("picture.dds");
    blocks.saveDDS(path.c_str());
    Util::CSmartPtr<CTexture> texture = new CTexture2DFile(path.c_str(), 0);
    const std::vector<uint32_t> shown = drawn(texture);
    ASSERT_EQ(shown.size(), expected.size());
    int worst = 0;
    // Both pictures were drawn with the same quad and point sampling without mip-maps, so pixel i
    // shows the same texel of level 0 in both and no filtering adds to the difference.
    for (size_t i = 0; i < shown.size(); ++i)
      worst = std::max(worst, channelDifference(shown[i], expected[i]));
    // The device's decoder may round the palette's thirds another way than ours.
    EXPECT_LE(worst, blockError + 2);
    EXPECT_GT(worst, 0) << "the blocks were not drawn, or lost nothing";
    std::remove(path.c_str());
  }
  std::remove(sourcePath.c_str());
}

TEST_F(TextureDdsTest, CubeDdsTexturesUploadSixFacesWithTheirLevels) {
  CBitmap faces[6];
  std::vector<const CBitmap*> list;
  for (int face = 0; face < 6; ++face) {
    // Seeds 100 to 105 give the six faces different blocks, so faces uploaded in the wrong order
    // are noticed.
    faces[face] = randomBlocks(16, 16, CBitmap::FormatDXT1, uint32_t(100 + face));
    // The list points into the fixed array `faces`, which does not move, so the pointers hold
    // until the file is written.
    list.push_back(&faces[face]);
  }
  const std::string path = tempPath("cube.dds");
  {
    const std::vector<uint8_t> bytes = Util::writeDDS(list);
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    // Closing flushes the buffered bytes, which must be in the file before the texture opens it.
    std::fclose(file);
  }
  Util::CSmartPtr<CTexture> cube = new CCubicTextureFile(path.c_str());
  EXPECT_EQ(cube->getShareName(), "@fileCube@:" + path);
  driver->uploadTexture(cube);
  CD3D9Texture* deviceTexture = deviceTextureOf(cube);
  ASSERT_NE(deviceTexture, nullptr);
  gfx::BaseTexture* base = deviceTexture->getBaseTexture();
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(base->type(), gfx::ResourceType::CubeTexture);
  EXPECT_EQ(base->format(), gfx::Format::DXT1);
  // A 16 x 16 face has the levels 16, 8, 4, 2 and 1. A device without mip-mapped cube textures is
  // expected to hold the first level alone.
  const uint32_t levels = dx9().getCaps().mipmappedCubeTextures ? 5u : 1u;
  ASSERT_EQ(base->levelCount(), levels);
  for (int face = 0; face < 6; ++face)
    for (uint32_t level = 0; level < levels; ++level)
      EXPECT_EQ(deviceLevel(base, level, face), bytesOf(faces[face].getLevel(level)))
          << "face " << face << ", level " << level;
  std::remove(path.c_str());

  // A file that is no cube map gives the red crosses of a missing file.
  Util::CSmartPtr<CCubicTextureFile> missing = new CCubicTextureFile("no/such/cube.dds");
  ASSERT_NE(missing->buildTexels(3), nullptr);
  EXPECT_EQ(missing->buildTexels(3)->getPixel(0, 0), Util::CRGBA(255, 0, 0, 255));
  // Faces run from 0 to 5, so 6 gives null even though a missing file gives a picture for a real
  // face.
  EXPECT_EQ(missing->buildTexels(6), nullptr);
}

// A 2D texture whose bitmap holds levels of different formats, as a stream may give one.
class CMixedLevels : public CTexture2D {
 public:
  // Replaces the 4 x 4 level of an RGBA chain with a float one. Its size is right but it holds 4 *
  // 4 * 16 = 256 bytes, where the RGBA level has 4 * 4 * 4 = 64.
  CMixedLevels() {
    bitmap.init(8, 8, CBitmap::FormatRGBA);
    bitmap.buildMipmaps();
    CBitmap::CLevel wide;
    wide.width = wide.height = 4;
    wide.format = CBitmap::FormatFloat4;
    wide.pixels.resize(4 * 4 * 16, 0);
    std::vector<CBitmap::CLevel> levels = {bitmap.getLevel(0), std::move(wide)};
    bitmap.setLevels(std::move(levels));
  }
  // Keeps the hand-made levels, because buildTexels returns this same bitmap and has nothing to
  // rebuild it from.
  void releaseTexels() override {}
  const std::string& getShareName() const override { return name; }
  CBitmap* buildTexels() override { return &bitmap; }
  void serial(Util::IMStream&) override {}

 private:
  CBitmap bitmap;
  std::string name = "mixed levels";
};

TEST_F(TextureDdsTest, ALevelThatDoesNotFitTheDeviceLevelIsNotCopied) {
  Util::CSmartPtr<CTexture> texture = new CMixedLevels;
  texture->setMipMapOn(false);
  texture->setCompressible(false);
  driver->uploadTexture(texture);
  CD3D9Texture* deviceTexture = deviceTextureOf(texture);
  ASSERT_NE(deviceTexture, nullptr);
  // Level 0 alone would fit, yet one mismatched level leaves the texture with no device object at
  // all. The driver info still exists, which is why it is asserted separately above.
  EXPECT_EQ(deviceTexture->getBaseTexture(), nullptr)
      << "16-byte pixels copied into a level of 4-byte ones would run past it";
}

}  // namespace
}  // namespace Driver3DTest
