#include "util/math/quat.h"

#include <algorithm>
#include <cmath>

namespace Util {

CQuat::CQuat(float angle, const CVector& axis) {
  float s = std::sin(angle / 2.0f);
  w = std::cos(angle / 2.0f);
  x = s * axis.x;
  y = s * axis.y;
  z = s * axis.z;
}

void CQuat::normalize() {
  float inv = 1.0f / std::sqrt(w * w + x * x + y * y + z * z);
  *this = *this * inv;
}

CQuat CQuat::slerp(const CQuat& a, const CQuat& b, float f) {
  if (f == 0.0f) return a;
  if (f == 1.0f) return b;
  // Take the short arc: q and -q are the same rotation.
  CQuat from = a;
  float c = dotProduct(a, b);
  float cNeg = dotProduct(-a, b);
  if (cNeg > c) {
    from = -a;
    c = cNeg;
  }
  c = std::min(1.0f, std::max(-1.0f, c));
  if (1.0f - std::fabs(c) > 0.08f) {
    double theta = std::acos(static_cast<double>(c));
    double sinTheta = std::sin(theta);
    float wa = static_cast<float>(std::sin((1.0 - f) * theta) / sinTheta);
    float wb = static_cast<float>(std::sin(f * theta) / sinTheta);
    return from * wa + b * wb;
  }
  // Nearly parallel: sin θ is too small to divide by.
  return from * (1.0f - f) + b * f;
}

}  // namespace Util
