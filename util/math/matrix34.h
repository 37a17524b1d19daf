#pragma once
// Affine transform: a 3x3 rotation-scale part and a translation; a point p maps to m p + t.
// Default construction gives the identity.
#include "util/math/matrix3.h"
#include "util/math/vector.h"

namespace Util {

class CMatrix4;
class CRay;

class CMatrix34 {
 public:
  CMatrix3 m;
  CVector t;

  constexpr CMatrix34() = default;
  constexpr CMatrix34(const CMatrix3& rot, const CVector& trans) : m(rot), t(trans) {}

  CVector getI() const { return m.getI(); }
  CVector getJ() const { return m.getJ(); }
  CVector getK() const { return m.getK(); }
  void setRot(const CVector& i, const CVector& j, const CVector& k) { m.setRot(i, j, k); }
  void setRot(const CMatrix3& rot) { m = rot; }
  void setScale(float sx, float sy, float sz) { m.setScale(sx, sy, sz); }
  void setScale(const CVector& s) { m.setScale(s); }
  void setTrans(const CVector& v) { t = v; }
  void setTrans(float x, float y, float z) { t.set(x, y, z); }
  const CVector& getTrans() const { return t; }
  void setIdentity() { *this = Identity; }

  // Rotation m⁻¹, translation -(m⁻¹ t).
  CMatrix34 inverted() const;
  void invert() { *this = inverted(); }
  // Rotation mᵀ, translation -(mᵀ t): the inverse of a rigid transform.
  CMatrix34 transposed() const;
  void transpose() { *this = transposed(); }

  // The three rows (rotation row i, translation component i): the 3x4 form for shader constants.
  void getRows(CVector4& row0, CVector4& row1, CVector4& row2) const;
  void getRows(CVector4 (&rows)[3]) const { getRows(rows[0], rows[1], rows[2]); }
  CMatrix4 toMatrix4() const;

  // Reflection through the plane dot(n, p) + d = 0 (n of unit length).
  void setReflection(const CVector& n, float d);
  // K from eye towards target, J from up (fallbackUp when up is parallel to K), I = J x K,
  // then a roll about K (radians); the translation is eye.
  void setLookAt(const CVector& eye, const CVector& target, float roll, const CVector& up,
                 const CVector& fallbackUp);

  // The plane (normal, term) of `plane` expressed in the source space of `mat`:
  // normal matᵀ n, term d + dot(t, n).
  static void rotateVector(CVector4& out, const CVector4& plane, const CMatrix34& mat);

  static const CMatrix34 Identity;
};

inline constexpr CMatrix34 CMatrix34::Identity{CMatrix3(1, 0, 0, 0, 1, 0, 0, 0, 1),
                                               CVector(0, 0, 0)};

CMatrix34 operator*(const CMatrix34& a, const CMatrix34& b);
inline CVector operator*(const CMatrix34& mat, const CVector& p) { return mat.m * p + mat.t; }
CRay operator*(const CMatrix34& mat, const CRay& ray);
CMatrix34 operator+(const CMatrix34& a, const CMatrix34& b);
CMatrix34 operator-(const CMatrix34& a, const CMatrix34& b);
CMatrix34 operator*(const CMatrix34& mat, float s);
inline CMatrix34 operator*(float s, const CMatrix34& mat) { return mat * s; }
CMatrix34 operator/(const CMatrix34& mat, float s);
bool operator==(const CMatrix34& a, const CMatrix34& b);
inline bool operator!=(const CMatrix34& a, const CMatrix34& b) { return !(a == b); }

// The first three rows of a 4x4 become the axes; the translation is (m[12], m[13], m[14]).
CMatrix34 toMatrix34(const CMatrix4& mat);

}  // namespace Util
