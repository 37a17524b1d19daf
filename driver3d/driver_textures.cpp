/*
 * Computes colours for a normaliser cube map, a Fresnel cube map and an attenuation volume, and
 * enters four streamable classes into the class registry. Each factory hands a new functor to a
 * procedural texture, along with a size and a name built from that size, so two sizes never share
 * a name. The functors work on one direction or point at a time and keep no state between calls.
 */
#include "driver3d/driver_textures.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "driver3d/texture_bitmap.h"
#include "driver3d/texture_composite.h"
#include "driver3d/texture_file.h"
#include "util/base/class_registry.h"
#include "util/math/vector.h"

namespace Driver3D {

namespace {

// The fraction is cut off before clamping, so 190.5 becomes 190; results outside 0 to 255 end at
// the nearer limit.
uint8_t toByte(float value) { return uint8_t(std::clamp(int(value), 0, 255)); }

// Alpha carries the value too, so a shader or blend stage can read it from any channel.
Util::CRGBA grey(uint8_t value) { return Util::CRGBA(value, value, value, value); }

template <class T>
T* withClampAddressing(T* texture) {
  texture->setWrapU(CTexture::AddressClamp);
  texture->setWrapV(CTexture::AddressClamp);
  texture->setWrapW(CTexture::AddressClamp);
  return texture;
}

template <class T>
Util::IClassable* createStreamable() {
  return static_cast<Util::IStreamable*>(new T);
}

}  // namespace

Util::CRGBA CNormalizerCubeMapFunctor::getTexel(const Util::CVector& direction) {
  Util::CVector n = direction;
  const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
  // A zero vector skips the division and comes out as (127, 127, 127).
  if (length > 0.0f) n = Util::CVector(n.x / length, n.y / length, n.z / length);
  // The direction +X gives (254, 127, 127) and -X gives (0, 127, 127).
  return Util::CRGBA(toByte(127.0f + 127.0f * n.x), toByte(127.0f + 127.0f * n.y),
                     toByte(127.0f + 127.0f * n.z), 255);
}

Util::CRGBA CFresnelCubeMapFunctor::getTexel(const Util::CVector& direction) {
  const float z = direction.z;
  if (z <= 0.0f) return grey(255);
  // z is taken as it comes, so the formula presumes a unit direction: z = 0.5 gives 0.25, stored
  // as 63.
  const float k = (1.0f - z) * (1.0f - z);
  return grey(toByte(k * 255.0f));
}

Util::CRGBA CAttenFn::getTexel(const Util::CVector& point) {
  const float length = std::sqrt(point.x * point.x + point.y * point.y + point.z * point.z);
  const float radius = 1.0f - 2.0f / float(size);
  // Maps of 2 texels or fewer have no inner texel: every point lies on or beyond the rim.
  if (radius <= 0.0f) return grey(0);
  // With size 4 the radius is 0.5, so a point at length 0.25 has d = 0.5 and stores 191.
  const float d = length / radius;
  if (d >= 1.0f) return grey(0);
  return grey(toByte(255.0f - 255.0f * d * d));
}

CCubicTextureProc* normalizerCubeMap(uint32_t size) {
  auto* texture = withClampAddressing(new CCubicTextureProc(
      new CNormalizerCubeMapFunctor, size, "normalizerCubeMap:" + std::to_string(size)));
  // Block compression would distort the directions packed into the colours.
  texture->setCompressible(false);
  return texture;
}

CCubicTextureProc* fresnelCubeMap(uint32_t size) {
  return withClampAddressing(new CCubicTextureProc(new CFresnelCubeMapFunctor, size,
                                                   "fresnelCubeMap:" + std::to_string(size)));
}

CTexture3DProc* attenMap(uint32_t size) {
  return withClampAddressing(
      new CTexture3DProc(new CAttenFn(size), size, "AttenMap" + std::to_string(size)));
}

void registerTextureClasses() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  Util::registerClassOf<CTexture2DFile>("CTexture2DFile", &createStreamable<CTexture2DFile>);
  Util::registerClassOf<CTexture2DBitmap>("CTexture2DBitmap", &createStreamable<CTexture2DBitmap>);
  Util::registerClassOf<CCubicTextureComposite>("CCubicTextureComposite",
                                                &createStreamable<CCubicTextureComposite>);
  Util::registerClassOf<CTexture3DBitmap>("CTexture3DBitmap", &createStreamable<CTexture3DBitmap>);
}

}  // namespace Driver3D
