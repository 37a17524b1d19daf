/*
 * Holds the vector code that reads colours, whose type the header only declares, along with
 * normalising, bounds, ordering and polar conversion.
 */
#include "util/math/vector.h"

#include <algorithm>

#include "util/math/rgba.h"

namespace Util {

namespace {
constexpr float ByteToUnit = 1.0f / 255.0f;
}

CVector::CVector(const CRGBA& c) : x(c.r * ByteToUnit), y(c.g * ByteToUnit), z(c.b * ByteToUnit) {}

// Components near 1e-30 square to zero in float, so so short a vector also comes back unscaled.
CVector CVector::normed() const {
  float n = norm();
  if (n == 0.0f) return *this;
  return *this / n;
}

void CVector::setMax(const CVector& b) {
  x = std::max(x, b.x);
  y = std::max(y, b.y);
  z = std::max(z, b.z);
}

void CVector::setMin(const CVector& b) {
  x = std::min(x, b.x);
  y = std::min(y, b.y);
  z = std::min(z, b.z);
}

CVector CVector::blend(const CVector& w, float f) const { return *this * (1.0f - f) + w * f; }

bool operator<(const CVector& a, const CVector& b) {
  if (a.x != b.x) return a.x < b.x;
  if (a.y != b.y) return a.y < b.y;
  return a.z < b.z;
}

CVector polarCoordsToVector3(float a, float b, float r) {
  return CVector(r * std::cos(b) * std::cos(a), r * std::sin(b), r * std::cos(b) * std::sin(a));
}

CVector4::CVector4(const CRGBA& c)
    : x(c.r * ByteToUnit), y(c.g * ByteToUnit), z(c.b * ByteToUnit), w(c.a * ByteToUnit) {}

// Vectors differing only in w are equivalent here though == tells them apart, so a std::set would
// keep one of them.
bool operator<(const CVector4& a, const CVector4& b) { return a.xyz() < b.xyz(); }

}  // namespace Util
