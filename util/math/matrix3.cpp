/*
 * Builds and combines 3x3 matrices stored row by row, element (r, c) at m[3 * r + c], that
 * multiply column vectors from the left. In a product the right factor therefore acts first, which
 * fixes the order of turns in the Euler builder.
 */
#include "util/math/matrix3.h"

#include <cmath>

namespace Util {

// A vector turned by a matrix is defined with the matrix, which the vector only names.
void CVector::rotateBy(const CMatrix3& m) { *this = m * *this; }

// Expects a unit quaternion, as nothing is normalised here: w = z = 1 would give -1 and 2 in the
// first row, no rotation. With w = cos(a/2) and z = sin(a/2) the second element is 2wz = sin a,
// where zRotation3(a) has -sin a, so the two are transposes of each other.
CMatrix3::CMatrix3(const CQuat& q) {
  const float w = q.w, x = q.x, y = q.y, z = q.z;
  *this = CMatrix3(1 - 2 * y * y - 2 * z * z, 2 * x * y + 2 * w * z, 2 * x * z - 2 * w * y,
                   2 * x * y - 2 * w * z, 1 - 2 * x * x - 2 * z * z, 2 * y * z + 2 * w * x,
                   2 * x * z + 2 * w * y, 2 * y * z - 2 * w * x, 1 - 2 * x * x - 2 * y * y);
}

void CMatrix3::setScale(float sx, float sy, float sz) {
  *this = CMatrix3(sx, 0, 0, 0, sy, 0, 0, 0, sz);
}

CMatrix3 CMatrix3::transposed() const {
  return CMatrix3(m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]);
}

float CMatrix3::det() const {
  return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
         m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// The determinant must not be zero: it is not checked, and the division would fill the result with
// infinities or NaNs.
CMatrix3 CMatrix3::inverted() const {
  // Element (r, c) of the inverse is the cofactor of (c, r) over the determinant.
  float inv = 1.0f / det();
  return CMatrix3((m[4] * m[8] - m[5] * m[7]) * inv, (m[2] * m[7] - m[1] * m[8]) * inv,
                  (m[1] * m[5] - m[2] * m[4]) * inv, (m[5] * m[6] - m[3] * m[8]) * inv,
                  (m[0] * m[8] - m[2] * m[6]) * inv, (m[2] * m[3] - m[0] * m[5]) * inv,
                  (m[3] * m[7] - m[4] * m[6]) * inv, (m[1] * m[6] - m[0] * m[7]) * inv,
                  (m[0] * m[4] - m[1] * m[3]) * inv);
}

CMatrix3 operator*(const CMatrix3& a, const CMatrix3& b) {
  CMatrix3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r(i, j) = a(i, 0) * b(0, j) + a(i, 1) * b(1, j) + a(i, 2) * b(2, j);
  return r;
}

CVector operator*(const CMatrix3& m, const CVector& v) {
  return CVector(m.m[0] * v.x + m.m[1] * v.y + m.m[2] * v.z,
                 m.m[3] * v.x + m.m[4] * v.y + m.m[5] * v.z,
                 m.m[6] * v.x + m.m[7] * v.y + m.m[8] * v.z);
}

namespace {
// Hands f the index along with the element, so that the sum and difference can fetch the matching
// element of their second matrix.
template <class F>
CMatrix3 elementWise(const CMatrix3& a, F f) {
  CMatrix3 r;
  for (int i = 0; i < 9; ++i) r.m[i] = f(i, a.m[i]);
  return r;
}
}  // namespace

CMatrix3 operator*(const CMatrix3& m, float s) {
  return elementWise(m, [s](int, float e) { return e * s; });
}
CMatrix3 operator/(const CMatrix3& m, float s) {
  return elementWise(m, [s](int, float e) { return e / s; });
}
CMatrix3 operator+(const CMatrix3& a, const CMatrix3& b) {
  return elementWise(a, [&b](int i, float e) { return e + b.m[i]; });
}
CMatrix3 operator-(const CMatrix3& a, const CMatrix3& b) {
  return elementWise(a, [&b](int i, float e) { return e - b.m[i]; });
}

// Exact comparison without tolerance: results that differ by rounding are unequal, and a matrix
// holding a NaN is unequal even to itself.
bool operator==(const CMatrix3& a, const CMatrix3& b) {
  for (int i = 0; i < 9; ++i)
    if (a.m[i] != b.m[i]) return false;
  return true;
}

// Angles are in radians; a quarter turn takes +y to +z.
CMatrix3 xRotation3(float a) {
  float c = std::cos(a), s = std::sin(a);
  return CMatrix3(1, 0, 0, 0, c, -s, 0, s, c);
}

CMatrix3 yRotation3(float a) {
  float c = std::cos(a), s = std::sin(a);
  return CMatrix3(c, 0, s, 0, 1, 0, -s, 0, c);
}

CMatrix3 zRotation3(float a) {
  float c = std::cos(a), s = std::sin(a);
  return CMatrix3(c, -s, 0, s, c, 0, 0, 0, 1);
}

// Turns about x first, then y, then z, about fixed axes. With v = (pi/2, 0, pi/2), +y goes to +z
// and stays there; the reverse order would take it to -x.
CMatrix3 eulerMatrix3(const CVector& v) {
  return zRotation3(v.z) * yRotation3(v.y) * xRotation3(v.x);
}

}  // namespace Util
