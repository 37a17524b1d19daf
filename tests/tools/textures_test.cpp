// The demo's generated textures: normal maps lean the right way, patterns tile, and the same
// call gives the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

#include "driver3d/texture_file.h"
#include "platform/texcomp/block_compression.h"
#include "tools/demo_data/textures.h"

namespace {

Util::CRGBA texel(const Util::CBitmap& image, uint32_t x, uint32_t y) {
  return image.getPixel(x, y);
}

TEST(DemoTextures, NormalMapsFollowTheSlope) {
  const uint32_t size = 16;
  struct Case {
    const char* name;
    float slopeX, slopeY;  // height change per texel
    int red, green;        // -1 below 128, 0 at 128, 1 above
  } cases[] = {
      {"flat", 0.0f, 0.0f, 0, 0},
      {"rising along u", 0.01f, 0.0f, -1, 0},
      {"rising along v", 0.0f, 0.01f, 0, -1},
  };
  for (const Case& c : cases) {
    DemoData::THeights heights(size * size);
    // A ramp away from the wrapping border, measured in the middle.
    for (uint32_t y = 0; y < size; ++y)
      for (uint32_t x = 0; x < size; ++x)
        heights[y * size + x] = c.slopeX * float(x) + c.slopeY * float(y);
    const Util::CRGBA n = texel(DemoData::normalMapOf(heights, size, 1.0f), size / 2, size / 2);
    auto sign = [](int v) { return v < 127 ? -1 : v > 129 ? 1 : 0; };
    EXPECT_EQ(sign(n.r), c.red) << c.name;
    EXPECT_EQ(sign(n.g), c.green) << c.name;
    EXPECT_GT(n.b, 200) << c.name;
  }
}

TEST(DemoTextures, NoiseWrapsWithItsPeriod) {
  for (float y : {0.3f, 2.7f})
    for (float x : {0.0f, 1.25f, 3.5f})
      EXPECT_FLOAT_EQ(DemoData::tiledNoise(x, y, 4, 9),
                      DemoData::tiledNoise(x + 4.0f, y - 4.0f, 4, 9));
}

TEST(DemoTextures, EverySurfaceHasVariedColoursAndItsNormalMap) {
  const std::vector<DemoData::CSurfaceTextures> first = DemoData::makeSurfaceTextures(64);
  const std::vector<DemoData::CSurfaceTextures> second = DemoData::makeSurfaceTextures(64);
  ASSERT_EQ(first.size(), second.size());
  std::set<std::string> names;
  for (size_t i = 0; i < first.size(); ++i) {
    const DemoData::CSurfaceTextures& t = first[i];
    names.insert(t.name);
    ASSERT_EQ(t.colour.getWidth(), 64u) << t.name;
    ASSERT_EQ(t.normal.getWidth(), 64u) << t.name;
    EXPECT_EQ(t.colour.getLevel(0).pixels, second[i].colour.getLevel(0).pixels) << t.name;
    std::set<uint32_t> colours;
    for (uint32_t y = 0; y < 64; ++y)
      for (uint32_t x = 0; x < 64; ++x) {
        const Util::CRGBA c = texel(t.colour, x, y);
        colours.insert(uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b);
        EXPECT_GT(texel(t.normal, x, y).b, 127) << t.name;  // normals point out of the surface
      }
    EXPECT_GT(colours.size(), 8u) << t.name;
  }
  EXPECT_EQ(names.size(), first.size());
  for (const char* needed : {"bricks", "tiles", "plaster", "red_plaster", "green_plaster", "stone"})
    EXPECT_EQ(names.count(needed), 1u) << needed;
}

// The data's textures hold the blocks the upload made of the images they replace, level by
// level: the file texture's conversion of the image, the levels the upload builds, each
// compressed by the device's encoder. So the demo shows the same picture.
TEST(DemoTextures, DeviceTexturesHoldWhatTheUploadMadeOfTheImages) {
  Util::CBitmap::initFreeImage();
  const DemoData::CSurfaceTextures surface = DemoData::makeSurfaceTextures(32).front();
  const std::string path = ::testing::TempDir() + "surface_image.bmp";
  struct Case {
    const char* name;
    const Util::CBitmap& image;
    uint32_t conversion;
    Util::CBitmap made;
  } cases[] = {
      {"colour", surface.colour, Driver3D::CTexture2DFile::ConvertRGBA,
       DemoData::deviceTexture(surface.colour)},
      {"normal map", surface.normal, Driver3D::CTexture2DFile::ConvertNormalMap,
       DemoData::deviceNormalMap(surface.normal)},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.image.saveBMP(path.c_str());
    Util::CSmartPtr<Driver3D::CTexture2DFile> file =
        new Driver3D::CTexture2DFile(path.c_str(), c.conversion);
    Util::CBitmap uploaded = *file->buildTexels();
    uploaded.buildMipmaps();  // what the upload does to a colour bitmap with mip-mapping on
    ASSERT_EQ(c.made.getNumLevels(), uploaded.getNumLevels());
    ASSERT_EQ(c.made.getFormat(), Util::CBitmap::FormatDXT5);
    for (uint32_t n = 0; n < uploaded.getNumLevels(); ++n) {
      const Util::CBitmap::CLevel& level = uploaded.getLevel(n);
      std::vector<uint8_t> blocks(
          Util::CBitmap::getLevelByteCount(level.width, level.height, Util::CBitmap::FormatDXT5));
      texcomp::compress(texcomp::BlockFormat::Dxt5, level.pixels.data(), level.width * 4,
                        int(level.width), int(level.height), blocks.data(),
                        Util::CBitmap::getRowBytes(level.width, Util::CBitmap::FormatDXT5));
      EXPECT_TRUE(std::equal(blocks.begin(), blocks.end(), c.made.getLevel(n).pixels.begin(),
                             c.made.getLevel(n).pixels.end()))
          << "level " << n;
    }
  }
  std::remove(path.c_str());
}

}  // namespace
