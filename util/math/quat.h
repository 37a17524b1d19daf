#pragma once
// Quaternions, stored w first.
#include "util/math/vector.h"

namespace Util {

class CQuat {
 public:
  float w = 1.0f, x = 0.0f, y = 0.0f, z = 0.0f;

  constexpr CQuat() = default;
  constexpr CQuat(float nw, float nx, float ny, float nz) : w(nw), x(nx), y(ny), z(nz) {}
  // Rotation by angle (radians) about a unit axis.
  CQuat(float angle, const CVector& axis);

  CQuat operator-() const { return CQuat(-w, -x, -y, -z); }
  // Divides by the length (no test for zero).
  void normalize();

  // Spherical interpolation on the short arc; the result is not normalised.
  static CQuat slerp(const CQuat& a, const CQuat& b, float f);
};

inline CQuat operator+(const CQuat& a, const CQuat& b) {
  return CQuat(a.w + b.w, a.x + b.x, a.y + b.y, a.z + b.z);
}
inline CQuat operator*(const CQuat& q, float s) {
  return CQuat(q.w * s, q.x * s, q.y * s, q.z * s);
}
inline CQuat operator*(float s, const CQuat& q) { return q * s; }
inline float dotProduct(const CQuat& a, const CQuat& b) {
  return a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
}
inline bool operator==(const CQuat& a, const CQuat& b) {
  return a.w == b.w && a.x == b.x && a.y == b.y && a.z == b.z;
}
inline bool operator!=(const CQuat& a, const CQuat& b) { return !(a == b); }

}  // namespace Util
