#pragma once
// 3x3 matrix, row-major: element (r, c) at index 3r + c. The axes I, J, K are its columns.
// Vectors are columns: M * v dots each row with v. Default construction gives the identity.
#include "util/math/quat.h"
#include "util/math/vector.h"

namespace Util {

class CMatrix3 {
 public:
  float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

  constexpr CMatrix3() = default;
  constexpr CMatrix3(float m0, float m1, float m2, float m3, float m4, float m5, float m6, float m7,
                     float m8)
      : m{m0, m1, m2, m3, m4, m5, m6, m7, m8} {}
  // The rotation of a quaternion (w, x, y, z).
  explicit CMatrix3(const CQuat& q);

  float& operator()(int row, int col) { return m[3 * row + col]; }
  float operator()(int row, int col) const { return m[3 * row + col]; }

  CVector getI() const { return CVector(m[0], m[3], m[6]); }
  CVector getJ() const { return CVector(m[1], m[4], m[7]); }
  CVector getK() const { return CVector(m[2], m[5], m[8]); }
  void setI(const CVector& v) {
    m[0] = v.x;
    m[3] = v.y;
    m[6] = v.z;
  }
  void setJ(const CVector& v) {
    m[1] = v.x;
    m[4] = v.y;
    m[7] = v.z;
  }
  void setK(const CVector& v) {
    m[2] = v.x;
    m[5] = v.y;
    m[8] = v.z;
  }
  void setRot(const CVector& i, const CVector& j, const CVector& k) {
    setI(i);
    setJ(j);
    setK(k);
  }
  CVector getRow(int r) const { return CVector(m[3 * r], m[3 * r + 1], m[3 * r + 2]); }

  void setScale(float sx, float sy, float sz);
  void setScale(const CVector& s) { setScale(s.x, s.y, s.z); }
  void setIdentity() { *this = Identity; }

  CMatrix3 transposed() const;
  void transpose() { *this = transposed(); }
  float det() const;
  // Adjugate over the determinant; no test for a zero determinant.
  CMatrix3 inverted() const;
  void invert() { *this = inverted(); }

  static const CMatrix3 Identity;
};

inline constexpr CMatrix3 CMatrix3::Identity{1, 0, 0, 0, 1, 0, 0, 0, 1};

CMatrix3 operator*(const CMatrix3& a, const CMatrix3& b);
CVector operator*(const CMatrix3& m, const CVector& v);
CMatrix3 operator*(const CMatrix3& m, float s);
inline CMatrix3 operator*(float s, const CMatrix3& m) { return m * s; }
CMatrix3 operator/(const CMatrix3& m, float s);
CMatrix3 operator+(const CMatrix3& a, const CMatrix3& b);
CMatrix3 operator-(const CMatrix3& a, const CMatrix3& b);
bool operator==(const CMatrix3& a, const CMatrix3& b);
inline bool operator!=(const CMatrix3& a, const CMatrix3& b) { return !(a == b); }

// Rotations by an angle in radians.
CMatrix3 xRotation3(float a);
CMatrix3 yRotation3(float a);
CMatrix3 zRotation3(float a);
// zRotation3(v.z) * yRotation3(v.y) * xRotation3(v.x).
CMatrix3 eulerMatrix3(const CVector& v);

}  // namespace Util
