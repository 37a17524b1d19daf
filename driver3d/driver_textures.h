#pragma once
// The driver's own procedural textures and the registration of the streamable texture classes.
#include <cstdint>

#include "driver3d/texture_fn.h"
#include "driver3d/texture_proc.h"

namespace Driver3D {

// Maps a direction to its normalised form, packed into colour bytes around 127.
class CNormalizerCubeMapFunctor : public ICubicTextureFn {
 public:
  Util::CRGBA getTexel(const Util::CVector& direction) override;
};

// (1 - z)^2 for directions facing +Z, full for the others.
class CFresnelCubeMapFunctor : public ICubicTextureFn {
 public:
  Util::CRGBA getTexel(const Util::CVector& direction) override;
};

// A point light's falloff: full at the centre, 0 from the last texel along an axis outwards.
class CAttenFn : public I3DTexFn {
 public:
  explicit CAttenFn(uint32_t textureSize) : size(textureSize) {}
  Util::CRGBA getTexel(const Util::CVector& point) override;

 private:
  uint32_t size;
};

// Each is a new texture with clamp addressing; the caller holds it.
CCubicTextureProc* normalizerCubeMap(uint32_t size);
CCubicTextureProc* fresnelCubeMap(uint32_t size);
CTexture3DProc* attenMap(uint32_t size);

// Enters the streamable texture classes into the class registry; later calls do nothing.
void registerTextureClasses();

}  // namespace Driver3D
