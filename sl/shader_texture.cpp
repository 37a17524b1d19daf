/*
 * Finds the driver texture for a pass's sampler, either a fixed one or one taken from the shading
 * context at draw time. prepare uploads a fixed texture ahead of drawing. Specular highlights come
 * from generated cube maps, which the context caches by specularity; they are made on first use or
 * all at once by preloadCubeMaps.
 */
#include "sl/shader_texture.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "driver3d/driver.h"
#include "driver3d/texture_proc.h"
#include "sl/shading_context.h"
#include "sl/sl_stream.h"
#include "util/base/trace.h"
#include "util/math/vector.h"

namespace SL {

namespace {

bool sameSampling(const Driver3D::CTexture& a, const Driver3D::CTexture& b) {
  return a.getMinFilter() == b.getMinFilter() && a.getMagFilter() == b.getMagFilter() &&
         a.getMipFilter() == b.getMipFilter() && a.getWrapU() == b.getWrapU() &&
         a.getWrapV() == b.getWrapV() && a.getWrapW() == b.getWrapW() &&
         a.isMipMapOn() == b.isMipMapOn();
}

constexpr unsigned SpecularMapSize = 128;

}  // namespace

CShaderTexture::~CShaderTexture() = default;

void CShaderTexture::prepare(Driver3D::IDriver&) {}

// ---- one fixed texture ----

CShaderTextureFromPtr::CShaderTextureFromPtr(Driver3D::CTexture* t) : texture(t) {}

CShaderTextureFromPtr::~CShaderTextureFromPtr() = default;

bool CShaderTextureFromPtr::equals(const CShaderTexture& other) const {
  // The class must match before the cast below is valid.
  if (other.getClassId() != ClassId) return false;
  const Driver3D::CTexture* mine = texture.get();
  const Driver3D::CTexture* theirs = static_cast<const CShaderTextureFromPtr&>(other).getTexture();
  if (mine == theirs) return true;
  if (!mine || !theirs) return false;
  // Distinct texture objects count as equal only if both are sharable and agree in share name and
  // sampling settings; their texels are not compared.
  return mine->isSharable() && theirs->isSharable() &&
         mine->getShareName() == theirs->getShareName() && sameSampling(*mine, *theirs);
}

int CShaderTextureFromPtr::getTextureType() const {
  if (!texture) throw std::logic_error("a shader texture without a driver texture has no type");
  return texture->getTextureType();
}

Driver3D::CTexture* CShaderTextureFromPtr::getTexture(const CShadingContext&) const {
  return texture.get();
}

void CShaderTextureFromPtr::prepare(Driver3D::IDriver& driver) {
  // A missing texture is allowed here, though getTextureType throws for it.
  if (texture) driver.uploadTexture(texture);
}

void CShaderTextureFromPtr::serial(Util::IMStream& stream) {
  if (storesFullRecord()) stream.serialPolyPtr(texture);
}

// ---- textures from the context ----

Driver3D::CTexture* CShaderTextureReflect::getTexture(const CShadingContext& ctx) const {
  return ctx.ReflectionTexture.get();
}

Driver3D::CTexture* CShaderTextureRefract::getTexture(const CShadingContext& ctx) const {
  return ctx.RefractionTexture.get();
}

Driver3D::CTexture* CShaderTextureSpot::getTexture(const CShadingContext& ctx) const {
  return ctx.SpotTexture.get();
}

Driver3D::CTexture* CShaderTextureShadowMap::getTexture(const CShadingContext& ctx) const {
  return ctx.ShadowMap.get();
}

// ---- specular cube maps ----

Util::CRGBA CMF::getTexel(const Util::CVector& direction) {
  // Directions with no forward component are black. Returning early also keeps a zero vector away
  // from normed and a negative base away from pow.
  if (direction.z <= 0) return Util::CRGBA(0, 0, 0, 255);
  // The highlight falls off as a power of the cosine to the z axis: a normalised z of 0.9 with
  // exponent 16 gives about 0.185, stored as 47.
  double lobe = std::pow(double(direction.normed().z), double(exponent)) * 255.0;
  auto c = uint8_t(int(lobe) & 0xFF);
  return Util::CRGBA(c, c, c, 255);
}

Driver3D::CTexture* specularCubeMap(unsigned size, float exponent) {
  // The name includes size and exponent, so the maps for exponents 16 and 31 stay distinct.
  auto* texture = new Driver3D::CCubicTextureProc(
      new CMF(exponent), size, Util::formatString("SpecCubeMap%d:%f", int(size), double(exponent)));
  texture->setCompressible(false);
  return texture;
}

namespace {

// One exponent per entry, from 16 to 241, whether a draw or the preloading makes the entry: a
// material's highlight must not depend on which of them ran first.
float entryExponent(int entry) { return float(16 + 15 * entry); }

void fillEntry(const CShadingContext& ctx, int entry) {
  // Entries are created once and then reused. The context is const here, yet its cache is filled.
  if (!ctx.SpecularCubeMaps[entry])
    ctx.SpecularCubeMaps[entry] = specularCubeMap(SpecularMapSize, entryExponent(entry));
}

}  // namespace

Driver3D::CTexture* CShaderTextureSpecularCubeMap::getTexture(const CShadingContext& ctx) const {
  float s = ctx.Specularity;
  // Also catches NaN, which must not pick an entry.
  if (!(s >= 0.0f)) s = 0.0f;
  s = std::min(s, 1.0f);
  // Specularity 0.5 gives 7.5, so entry 7 with exponent 121; 1.0 gives entry 15 with exponent 241.
  // The minimum keeps the index inside the cache.
  int entry = std::min(int(std::floor(s * 15.0f)), CShadingContext::NumSpecularCubeMaps - 1);
  fillEntry(ctx, entry);
  return ctx.SpecularCubeMaps[entry];
}

void CShaderTextureSpecularCubeMap::preloadCubeMaps(CShadingContext& ctx,
                                                    Driver3D::IDriver& driver) {
  // Filling and uploading the whole cache up front spares later draws the cost of generating a
  // map.
  for (int entry = 0; entry < CShadingContext::NumSpecularCubeMaps; ++entry) {
    fillEntry(ctx, entry);
    driver.uploadTexture(ctx.SpecularCubeMaps[entry]);
  }
}

}  // namespace SL
