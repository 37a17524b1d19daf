#pragma once
// The plane dot(normal, p) + d = 0.
#include "util/math/ray.h"
#include "util/math/vector.h"

namespace Util {

class CMatrix34;

class CPlane {
 public:
  CVector normal;
  float d = 0.0f;

  constexpr CPlane() = default;
  constexpr CPlane(const CVector& n, float distance) : normal(n), d(distance) {}

  // Through point with the given normal (kept as it is): the distance of q is
  // dot(normal, q) - dot(normal, point).
  void make(const CVector& n, const CVector& point) {
    normal = n;
    d = -dotProduct(n, point);
  }
  // Through a, b, c: normal normalize((b - a) x (c - a)) (a zero product is left as it is).
  void setFromPoints(const CVector& a, const CVector& b, const CVector& c);

  // Signed distance (in units of the normal's length).
  float distance(const CVector& p) const { return dotProduct(normal, p) + d; }
  void translate(const CVector& v) { d -= dotProduct(normal, v); }
  CPlane flipped() const { return CPlane(-normal, -d); }
  void negate() { *this = flipped(); }
  // Normal rotated by the 3x3 part, then moved by the translation.
  void transform(const CMatrix34& mat);

  // False when the ray is parallel or points away (t < 0); a ray starting on the plane hits
  // at its origin.
  bool intersectRay(const CRay& ray, CVector& point) const;
  // The point of the line through p and q on the plane; false when nearly parallel.
  bool intersectLine(const CVector& p, const CVector& q, CVector& point) const;
};

}  // namespace Util
