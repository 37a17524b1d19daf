/*
 * Builds, inverts and combines affine transforms held as a 3x3 part m and a translation t. Points
 * take both parts, while ray directions take m alone. Products apply the right-hand transform
 * first. Each inverse-like result pairs a new 3x3 part with minus that part times t, because
 * undoing m p + t means removing t before undoing m.
 */
#include "util/math/matrix34.h"

#include <cmath>

#include "util/math/matrix4.h"
#include "util/math/quat.h"
#include "util/math/ray.h"

namespace Util {

CMatrix34 CMatrix34::inverted() const {
  CMatrix3 inv = m.inverted();
  return CMatrix34(inv, -(inv * t));
}

CMatrix34 CMatrix34::transposed() const {
  CMatrix3 tr = m.transposed();
  return CMatrix34(tr, -(tr * t));
}

void CMatrix34::getRows(CVector4& row0, CVector4& row1, CVector4& row2) const {
  row0.set(m.m[0], m.m[1], m.m[2], t.x);
  row1.set(m.m[3], m.m[4], m.m[5], t.y);
  row2.set(m.m[6], m.m[7], m.m[8], t.z);
}

CMatrix4 CMatrix34::toMatrix4() const {
  CMatrix4 r;
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) r(row, col) = m(row, col);
  }
  r(0, 3) = t.x;
  r(1, 3) = t.y;
  r(2, 3) = t.z;
  r(3, 0) = r(3, 1) = r(3, 2) = 0.0f;
  r(3, 3) = 1.0f;
  return r;
}

// Builds m = I - 2 n nᵀ and t = -2 d n. For the plane z = 5, n = (0, 0, 1) and d = -5 give m(2, 2)
// = -1 and t.z = 10, so z maps to 10 - z.
void CMatrix34::setReflection(const CVector& n, float d) {
  const float nv[3] = {n.x, n.y, n.z};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) m(r, c) = (r == c ? 1.0f : 0.0f) - 2.0f * nv[r] * nv[c];
  }
  t = n * (-2.0f * d);
}

namespace {
float sign(float v) { return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f); }
}  // namespace

void CMatrix34::setLookAt(const CVector& eye, const CVector& target, float roll, const CVector& up,
                          const CVector& fallbackUp) {
  CVector k = (target - eye).normed();
  // The parallel test compares |d| with 1, so up must have unit length. Otherwise removing k's
  // share of up leaves j perpendicular to k. fallbackUp is used without that step, so it must
  // already be a unit vector perpendicular to k.
  float d = dotProduct(k, up);
  CVector j;
  if (std::fabs(1.0f - std::fabs(d)) < 0.0001f)
    j = fallbackUp * -sign(d);
  else
    j = (up - k * d).normed();
  CVector i = crossProduct(j, k);
  m.setRot(i, j, k);
  t = eye;
  // The roll multiplies from the left, turning the finished axes about k; k itself stays put.
  m = CMatrix3(CQuat(roll, k)) * m;
}

// Follows from n · (m p + t) + w = (mᵀ n) · p + (w + t · n), so no inverse is needed, even when m
// scales.
void CMatrix34::rotateVector(CVector4& out, const CVector4& plane, const CMatrix34& mat) {
  CVector n = mat.m.transposed() * plane.xyz();
  out.set(n.x, n.y, n.z, plane.w + dotProduct(mat.t, plane.xyz()));
}

CMatrix34 operator*(const CMatrix34& a, const CMatrix34& b) {
  return CMatrix34(a.m * b.m, a.t + a.m * b.t);
}

CRay operator*(const CMatrix34& mat, const CRay& ray) {
  return CRay(mat * ray.origin, mat.m * ray.direction);
}

CMatrix34 operator+(const CMatrix34& a, const CMatrix34& b) {
  return CMatrix34(a.m + b.m, a.t + b.t);
}
CMatrix34 operator-(const CMatrix34& a, const CMatrix34& b) {
  return CMatrix34(a.m - b.m, a.t - b.t);
}
CMatrix34 operator*(const CMatrix34& mat, float s) { return CMatrix34(mat.m * s, mat.t * s); }
CMatrix34 operator/(const CMatrix34& mat, float s) { return CMatrix34(mat.m / s, mat.t / s); }

bool operator==(const CMatrix34& a, const CMatrix34& b) { return a.m == b.m && a.t == b.t; }

// Expects the translation in the last row, whereas toMatrix4 writes it in the last column;
// transpose a toMatrix4 result before passing it here.
CMatrix34 toMatrix34(const CMatrix4& mat) {
  CMatrix34 r;
  for (int c = 0; c < 3; ++c)
    r.m(0, c) = mat.m[4 * c], r.m(1, c) = mat.m[4 * c + 1], r.m(2, c) = mat.m[4 * c + 2];
  r.t.set(mat.m[12], mat.m[13], mat.m[14]);
  return r;
}

}  // namespace Util
