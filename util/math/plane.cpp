/*
 * Builds and moves planes and intersects them with rays and lines. Both intersection tests divide
 * a signed distance by the direction's share along the normal, and leave point untouched when they
 * return false.
 */
#include "util/math/plane.h"

#include <cmath>

#include "util/math/matrix34.h"

namespace Util {

void CPlane::setFromPoints(const CVector& a, const CVector& b, const CVector& c) {
  normal = crossProduct(b - a, c - a).normed();
  d = -dotProduct(normal, a);
}

void CPlane::transform(const CMatrix34& mat) {
  // The normal must turn first: translate measures the shift along the new normal.
  normal.rotateBy(mat.m);
  translate(mat.t);
}

bool CPlane::intersectRay(const CRay& ray, CVector& point) const {
  float denominator = dotProduct(normal, ray.direction);
  if (denominator == 0.0f) return false;
  float t = (-d - dotProduct(normal, ray.origin)) / denominator;
  if (t < 0.0f) return false;
  point = ray.origin + ray.direction * t;
  return true;
}

bool CPlane::intersectLine(const CVector& p, const CVector& q, CVector& point) const {
  CVector dir = q - p;
  float denominator = dotProduct(dir, normal);
  // The limit is absolute, so a very short p to q also counts as parallel.
  if (std::fabs(denominator) < 0.00001f) return false;
  point = p - dir * ((dotProduct(normal, p) + d) / denominator);
  return true;
}

}  // namespace Util
