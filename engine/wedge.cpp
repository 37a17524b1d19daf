/*
 * Computes the geometry, coverage encoding and draw state of penumbra wedges. For one edge,
 * buildWedgeVertices fills nine corners and getWedgeIndices picks the triangle list that fits
 * them, so both need the same a, b and light. Coverage travels as four base-4 digits, one per
 * channel: packCoverage splits a fraction, blending adds or subtracts the channels separately, and
 * decodeVisibility weighs them back together. The texel functions fill the lookup textures that
 * getWedgeResources binds into one state block per driver.
 */
#include "engine/wedge.h"

#include <algorithm>
#include <cmath>

#include "driver3d/driver.h"
#include "driver3d/texture_proc.h"

namespace Engine {

namespace {

constexpr float TwoPi = 6.28318530718f;
constexpr uint32_t AngleLookupSize = 512;
constexpr uint32_t AreaLookupSize = 256;
constexpr uint32_t PackedLookupSize = 256;
// Lights whose sphere nearly touches an edge get wedges as wide as at this ratio.
constexpr float MaxRadiusToDistance = 0.95f;

Util::CRGBA grey(float value) {
  const auto byte = uint8_t(std::clamp(std::floor(value * 255.0f), 0.0f, 255.0f));
  return Util::CRGBA(byte, byte, byte, byte);
}

// Vertex numbers of the triangles of one wedge.
constexpr uint16_t NearEndFirst[WedgeIndicesPerEdge] = {
    0, 2, 1, 1, 2, 4, 1, 4, 3,                                      // top and hard-shadow plane
    0, 1, 5, 5, 1, 3, 0, 5, 7, 2, 6, 4, 2, 8, 6, 0, 7, 8, 0, 8, 2,  // dB <= dA
    5, 3, 7, 3, 8, 7, 3, 4, 8, 4, 6, 8};                            // far end
// Corners 5 and 7 extend from p, 6 and 8 from q. Here p is a (corner 1) and q is the pulled-in
// corner 0; in the table above p is corner 0 and q is b (corner 2), hence the different fans.
constexpr uint16_t FarEndFirst[WedgeIndicesPerEdge] = {
    0, 2, 1, 1, 2, 4, 1, 4, 3,                                      // top and hard-shadow plane
    1, 3, 5, 1, 5, 7, 0, 6, 2, 2, 6, 4, 0, 8, 6, 1, 7, 8, 1, 8, 0,  // dB > dA
    5, 3, 7, 3, 8, 7, 3, 4, 8, 4, 6, 8};                            // far end

template <class TTexture>
TTexture* lookupTexture(TTexture* texture, int32_t filter) {
  texture->setCompressible(false);
  texture->setMipMapOn(false);
  texture->setMinFilter(filter);
  texture->setMagFilter(filter);
  texture->setMipFilter(Driver3D::CTexture::FilterNone);
  texture->setWrapU(Driver3D::CTexture::AddressClamp);
  texture->setWrapV(Driver3D::CTexture::AddressClamp);
  texture->setWrapW(Driver3D::CTexture::AddressClamp);
  return texture;
}

void makeWedgeResources(CWedgeResources& resources) {
  Driver3D::CStateBlock hard;
  // Digits 3, 3, 3, 3 make 3 + 12 + 48 + 192 = 255, a whole fraction. Subtracting them from the
  // start byte 131 leaves 128 in each channel, which decodes to 0.
  hard.setConstantColor(Util::CRGBA(3, 3, 3, 3));
  hard.setAdditiveBlend();
  hard.setZWrite(false);
  hard.setZFunc(Driver3D::CompareGreaterEqual);
  resources.hardAdd = hard;
  hard.setBlendOp(Driver3D::BlendOpRevSubtract);
  resources.hardSubtract = hard;

  resources.vertexShader =
      std::make_unique<Driver3D::CVertexShader>(CWedgeResources::VertexShaderFile, true);
  resources.vertexShader->setLanguage(Driver3D::ShaderHLSL);
  resources.vertexShader->setProfile(CWedgeResources::VertexShaderProfile);
  resources.pixelShader = new Driver3D::CPixelShader(CWedgeResources::PixelShaderFile, true);
  resources.pixelShader->setLanguage(Driver3D::ShaderHLSL);
  resources.pixelShader->setProfile(CWedgeResources::PixelShaderProfile);

  Driver3D::CStateBlock& wedge = resources.wedge;
  // Point filtering, because the angle byte jumps from 255 to 0 where the turn closes and a blend
  // across that seam would yield angles from the opposite side. The packed table also needs it, as
  // blended digits are no longer whole; the area table is continuous and can be interpolated.
  wedge.setTexture(CWedgeResources::AngleSampler,
                   lookupTexture(new Driver3D::CCubicTextureProc(
                                     new CAngleLookupTexFn, AngleLookupSize, "*ANGLE_LOOKUP_TEX"),
                                 Driver3D::CTexture::FilterPoint));
  wedge.setTexture(CWedgeResources::AreaSampler,
                   lookupTexture(new Driver3D::CTexture2DProc(new CAreaLookupTexFn, AreaLookupSize,
                                                              AreaLookupSize, "*AREA_LOOKUP_TEX"),
                                 Driver3D::CTexture::FilterLinear));
  wedge.setTexture(
      CWedgeResources::PackedSampler,
      lookupTexture(new Driver3D::CTexture2DProc(new CFP6_8PackedTexFn, PackedLookupSize, 1,
                                                 "*FP6_8_PACKED_TEX"),
                    Driver3D::CTexture::FilterPoint));
  wedge.setAdditiveBlend();
  wedge.setZWrite(false);
  wedge.setZFunc(Driver3D::CompareLessEqual);
  wedge.setPixelShader(resources.pixelShader.get());
}

}  // namespace

Util::CRGBA packCoverage(float fraction) {
  // A fraction of 0.5 gives q = 127 and the digits 3, 3, 3, 1, since 3 + 12 + 48 + 64 = 127.
  const auto q = uint32_t(std::floor(std::clamp(fraction, 0.0f, 1.0f) * 255.0f));
  return Util::CRGBA(uint8_t(q & 3), uint8_t((q >> 2) & 3), uint8_t((q >> 4) & 3), uint8_t(q >> 6));
}

float decodeVisibility(Util::CRGBA value) {
  // Removing the bias of 128 lets a channel count below zero, so overlapping shadows may overshoot
  // and are clamped only after the sum. Taking the digits of 0.5 from a start of 131 leaves 0, 0,
  // 0, 2, which is 128 / 255.
  const int sum = (int(value.r) - 128) + 4 * (int(value.g) - 128) + 16 * (int(value.b) - 128) +
                  64 * (int(value.a) - 128);
  return std::clamp(float(sum) / 255.0f, 0.0f, 1.0f);
}

void buildWedgeVertices(const Util::CVector& a, const Util::CVector& b, const Util::CVector& light,
                        float sourceRadius, bool front, Util::CVector* out) {
  const float dA = (a - light).norm(), dB = (b - light).norm();
  Util::CVector c = light, p, q;
  if (dB > dA) {
    // The farther end is pulled towards the light to the geometric mean of both distances: with dA
    // = 4 and dB = 9 the factor is 2/3 and c lies at distance 6. dB > dA also guarantees a nonzero
    // divisor.
    c = light + std::sqrt(dA / dB) * (b - light);
    p = a;
    q = c;
  } else {
    if (dA > 0.0f) c = light + std::sqrt(dB / dA) * (a - light);
    p = c;
    q = b;
  }
  // The penumbra's own width: the planes through the edge tangent to the light's sphere lie
  // r / sqrt(1 - (r / D)^2) from the hard-shadow plane per unit of distance behind the edge, D the
  // distance of the light from the edge's line (or from an end, for the end caps).
  const Util::CVector along = p - q;
  // p is on a's ray and q on b's in both branches, so swapping a and b flips this normal and
  // exchanges the front and back halves.
  const Util::CVector normal = Util::crossProduct(0.5f * (p + q) - light, along);
  const float length = along.norm(), normalLength = normal.norm();
  float reach = std::min((p - light).norm(), (q - light).norm());
  if (length > 0.0f) reach = std::min(reach, normalLength / length);
  // Radius 3 at reach 5 gives ratio 0.6 and width 3 / 0.8 = 3.75. The cap keeps the root above
  // zero and the width below about 3.21 radii, even with the light on the edge.
  const float ratio = std::min(sourceRadius / std::max(reach, 1e-20f), MaxRadiusToDistance);
  const float width = sourceRadius / std::sqrt(1.0f - ratio * ratio);
  const Util::CVector t = length > 0.0f ? (width / length) * along : Util::CVector(0, 0, 0);
  const Util::CVector n =
      normalLength > 0.0f ? (width / normalLength) * normal : Util::CVector(0, 0, 0);
  const Util::CVector side = front ? -n : n;
  const float e = WedgeExtrusionFactor;
  out[0] = c;
  out[1] = a;
  out[2] = b;
  out[3] = light + e * (a - light);
  out[4] = light + e * (b - light);
  // The offsets are multiplied by e along with the ray, as the penumbra widens in proportion to
  // the distance behind the edge. t widens the wedge past both ends, side opens it to one half.
  out[5] = p + e * ((p - light) + t);
  out[6] = q + e * ((q - light) - t);
  out[7] = p + e * ((p - light) + t + side);
  out[8] = q + e * ((q - light) - t + side);
}

const uint16_t* getWedgeIndices(const Util::CVector& a, const Util::CVector& b,
                                const Util::CVector& light) {
  // The strict comparison must match the one in buildWedgeVertices; equal distances take the near
  // table in both.
  return (b - light).norm() > (a - light).norm() ? FarEndFirst : NearEndFirst;
}

Util::CRGBA CAngleLookupTexFn::getTexel(const Util::CVector& direction) {
  const float length = std::sqrt(direction.x * direction.x + direction.y * direction.y);
  if (length <= 0.0f) return grey(0.0f);
  float angle = std::acos(std::clamp(direction.x / length, -1.0f, 1.0f));
  // acos covers only half a turn, so the lower half is mirrored: (0, -1) becomes 3/4 of a turn,
  // byte 191.
  if (direction.y < 0.0f) angle = TwoPi - angle;
  return grey(angle / TwoPi);
}

Util::CRGBA CAreaLookupTexFn::getTexel(float u, float v) {
  // Angles 0.9 and 0.2 differ by 0.7, so the shorter way round is 0.3; the order of the two does
  // not matter.
  const float c = std::fabs(u - v);
  return grey(c >= 0.5f ? 1.0f - c : c);
}

Util::CRGBA CFP6_8PackedTexFn::getTexel(float u, float) { return packCoverage(u); }

CWedgeResources& getWedgeResources(Driver3D::IDriver& driver) {
  static CWedgeResources resources;
  if (resources.driver.get() != &driver) {
    // The same static object is refilled, so references returned earlier see the new driver's
    // resources.
    resources = CWedgeResources();
    resources.driver = &driver;
    makeWedgeResources(resources);
  }
  return resources;
}

}  // namespace Engine
