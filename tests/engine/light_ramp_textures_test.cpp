// The lookup textures of the volume-fog and packed-depth passes.
#include <gtest/gtest.h>

#include "driver3d/texture.h"
#include "engine/light_ramp_textures.h"
#include "util/base/smart_ptr.h"
#include "util/image/bitmap.h"

namespace {

TEST(LightRampTexturesTest, PackedDepth) {
  struct Case {
    float depth;
    Util::CRGBA packed;
  };
  // The depth is scaled by 2047 and cut to a whole number. Its low eight bits go to red and the
  // three above them to the top of green: 0.5 gives 1023.5, cut to 1023, so red is 255 and green
  // is 3 * 32 = 96.
  const Case cases[] = {
      {0.0f, Util::CRGBA(0, 0, 0, 0)},
      {1.0f, Util::CRGBA(255, 224, 0, 0)},
      {0.5f, Util::CRGBA(255, 96, 0, 0)},            // 1023
      {256.0f / 2047.0f, Util::CRGBA(0, 32, 0, 0)},  // the ninth bit lands in green
  };
  for (const Case& c : cases) EXPECT_EQ(Engine::packDepthAsRGB(c.depth), c.packed) << c.depth;
}

TEST(LightRampTexturesTest, VolumeFogRamp) {
  Util::CSmartPtr<Driver3D::CTexture2D> ramp = Engine::buildVolumeFogRampTex();
  EXPECT_EQ(ramp->getShareName(), "fog_volume_ramp");
  EXPECT_EQ(ramp->getWidth(), 1u);
  EXPECT_EQ(ramp->getHeight(), 128u);
  EXPECT_EQ(ramp->getWrapU(), Driver3D::CTexture::AddressClamp);
  EXPECT_EQ(ramp->getWrapV(), Driver3D::CTexture::AddressClamp);
  const Util::CBitmap* texels = ramp->buildTexels();
  ASSERT_NE(texels, nullptr);
  EXPECT_EQ(texels->getPixel(0, 0), Util::CRGBA(0, 0, 0, 0));
  // The sampled rows fit row * 255 / 128 cut to a whole number: row 64 gives 127.5, so 127, and
  // the last row stops at 253 instead of reaching 255.
  EXPECT_EQ(texels->getPixel(0, 64), Util::CRGBA(0, 0, 0, 127));
  EXPECT_EQ(texels->getPixel(0, 127), Util::CRGBA(0, 0, 0, 253));
}

TEST(LightRampTexturesTest, PackedDepthRamp) {
  Util::CSmartPtr<Driver3D::CTexture2D> ramp = Engine::buildZRampRGBPackedTex();
  EXPECT_EQ(ramp->getShareName(), "*Z_RAMP_PACKED_AS_RGB");
  EXPECT_EQ(ramp->getWidth(), 2048u);
  EXPECT_EQ(ramp->getHeight(), 1u);
  EXPECT_FALSE(ramp->isCompressible());
  // Blending neighbours would break the packing: halfway between 255 (red 255, green 0) and 256
  // (red 0, green 32) lies a colour that belongs to neither depth.
  EXPECT_EQ(ramp->getMagFilter(), Driver3D::CTexture::FilterPoint);
  EXPECT_EQ(ramp->getWrapU(), Driver3D::CTexture::AddressClamp);
  const Util::CBitmap* texels = ramp->buildTexels();
  ASSERT_NE(texels, nullptr);
  EXPECT_EQ(texels->getPixel(1024, 0), Engine::packDepthAsRGB(0.5f));
  // Texel i holds depth i / 2048, so the last one packs 2046, not 2047.
  EXPECT_EQ(texels->getPixel(2047, 0), Engine::packDepthAsRGB(2047.0f / 2048.0f));
}

}  // namespace
