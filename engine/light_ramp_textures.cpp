/*
 * Builds two clamped lookup textures, a fog ramp and a table that turns a depth into packed colour
 * bytes.
 */
#include "engine/light_ramp_textures.h"

#include "driver3d/texture_fn.h"
#include "driver3d/texture_proc.h"
#include "engine/volume_fog.h"

namespace Engine {

namespace {

class CAreaLookupTexFn : public Driver3D::I2DTexFn {
 public:
  Util::CRGBA getTexel(float u, float) override { return packDepthAsRGB(u); }
};

}  // namespace

Util::CRGBA packDepthAsRGB(float depth) {
  // Depth 0.5 gives 1023 (0x3FF): red 255, and green 96, the bits 8 and 9 moved down to 5 and 6.
  const uint32_t a = uint32_t(depth * 2047.0f);
  return Util::CRGBA(uint8_t(a & 0xFF), uint8_t((a >> 3) & 0xE0), 0, 0);
}

Driver3D::CTexture2D* buildVolumeFogRampTex() {
  auto* texture =
      new Driver3D::CTexture2DProc(new CVolumeFogLight::CRampTexFunc, 1, 128, "fog_volume_ramp");
  texture->setWrapU(Driver3D::CTexture::AddressClamp);
  texture->setWrapV(Driver3D::CTexture::AddressClamp);
  return texture;
}

Driver3D::CTexture2D* buildZRampRGBPackedTex() {
  auto* texture =
      new Driver3D::CTexture2DProc(new CAreaLookupTexFn, 2048, 1, "*Z_RAMP_PACKED_AS_RGB");
  texture->setWrapU(Driver3D::CTexture::AddressClamp);
  texture->setWrapV(Driver3D::CTexture::AddressClamp);
  // Blending or compressing texels would break the packing: halfway between steps 255 and 256 lies
  // no valid code.
  texture->setNearestSampling();
  texture->setCompressible(false);
  return texture;
}

}  // namespace Engine
