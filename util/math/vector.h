/*
 * Plain float vectors passed by value or const reference, with the arithmetic inline so that it
 * costs no call. The compound operators change the object and return it, while the free operators
 * build a new one. Longer or colour-dependent work is defined out of line. A CVector turns into a
 * CVector4 implicitly as a point, but colours convert only when asked for.
 */
#pragma once
// 2-, 3- and 4-component float vectors. Default construction gives zero.
#include <cmath>

namespace Util {

// Declarations are enough here because both types are used only by reference, which keeps their
// headers out of this one.
class CMatrix3;
class CRGBA;

class CVector {
 public:
  float x = 0.0f, y = 0.0f, z = 0.0f;

  constexpr CVector() = default;
  constexpr CVector(float nx, float ny, float nz) : x(nx), y(ny), z(nz) {}
  // (red, green, blue) each scaled by 1/255.
  explicit CVector(const CRGBA& c);

  void set(float nx, float ny, float nz) {
    x = nx;
    y = ny;
    z = nz;
  }

  CVector operator-() const { return CVector(-x, -y, -z); }
  CVector& operator+=(const CVector& b) {
    x += b.x;
    y += b.y;
    z += b.z;
    return *this;
  }
  CVector& operator-=(const CVector& b) {
    x -= b.x;
    y -= b.y;
    z -= b.z;
    return *this;
  }
  CVector& operator*=(float s) {
    x *= s;
    y *= s;
    z *= s;
    return *this;
  }
  // There is no zero check: a zero s gives infinities, or NaN for components that are zero too.
  CVector& operator/=(float s) {
    x /= s;
    y /= s;
    z /= s;
    return *this;
  }

  // Spares the square root where only lengths are compared. The squares overflow float once a
  // component passes about 1.8e19, and the norm is then infinite.
  float norm2() const { return x * x + y * y + z * z; }
  float norm() const { return std::sqrt(norm2()); }
  // Unchanged when the norm is exactly 0.
  CVector normed() const;
  void normalize() { *this = normed(); }

  // Componentwise, so the result may equal neither input: (1, 5, 0) with (3, 2, 0) gives (3, 5,
  // 0). Folding points through setMin and setMax yields the corners of their bounding box.
  void setMax(const CVector& b);
  void setMin(const CVector& b);
  // Here a may be this vector, but b must be another one, since the assignment overwrites this
  // vector before b is read.
  void setMax(const CVector& a, const CVector& b) {
    *this = a;
    setMax(b);
  }
  void setMin(const CVector& a, const CVector& b) {
    *this = a;
    setMin(b);
  }

  // The vector becomes m v (each row of m dotted with it).
  void rotateBy(const CMatrix3& m);

  // (1 - f) this + f w.
  CVector blend(const CVector& w, float f) const;

  // Only declared here, because the class is still incomplete inside its own body; the constexpr
  // definitions follow it.
  static const CVector I, J, K, Null;
};

inline constexpr CVector CVector::I{1.0f, 0.0f, 0.0f};
inline constexpr CVector CVector::J{0.0f, 1.0f, 0.0f};
inline constexpr CVector CVector::K{0.0f, 0.0f, 1.0f};
inline constexpr CVector CVector::Null{0.0f, 0.0f, 0.0f};

inline CVector operator+(const CVector& a, const CVector& b) {
  return CVector(a.x + b.x, a.y + b.y, a.z + b.z);
}
inline CVector operator-(const CVector& a, const CVector& b) {
  return CVector(a.x - b.x, a.y - b.y, a.z - b.z);
}
inline CVector operator*(const CVector& v, float s) { return CVector(v.x * s, v.y * s, v.z * s); }
inline CVector operator*(float s, const CVector& v) { return v * s; }
inline CVector operator/(const CVector& v, float s) { return CVector(v.x / s, v.y / s, v.z / s); }
// Exact comparison with no tolerance: 0 equals -0, and a vector holding a NaN is unequal even to
// itself.
inline bool operator==(const CVector& a, const CVector& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z;
}
inline bool operator!=(const CVector& a, const CVector& b) { return !(a == b); }
// Lexicographic: x decides, then y, then z.
bool operator<(const CVector& a, const CVector& b);

inline float dotProduct(const CVector& a, const CVector& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline CVector crossProduct(const CVector& a, const CVector& b) {
  return CVector(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

// (r cos b cos a, r sin b, r cos b sin a).
CVector polarCoordsToVector3(float a, float b, float r);

class CVector2f {
 public:
  float x = 0.0f, y = 0.0f;

  constexpr CVector2f() = default;
  constexpr CVector2f(float nx, float ny) : x(nx), y(ny) {}
  void set(float nx, float ny) {
    x = nx;
    y = ny;
  }
};

inline CVector2f operator+(const CVector2f& a, const CVector2f& b) {
  return CVector2f(a.x + b.x, a.y + b.y);
}
inline CVector2f operator-(const CVector2f& a, const CVector2f& b) {
  return CVector2f(a.x - b.x, a.y - b.y);
}
inline CVector2f operator*(const CVector2f& v, float s) { return CVector2f(v.x * s, v.y * s); }
inline CVector2f operator*(float s, const CVector2f& v) { return v * s; }
inline bool operator==(const CVector2f& a, const CVector2f& b) { return a.x == b.x && a.y == b.y; }
inline bool operator!=(const CVector2f& a, const CVector2f& b) { return !(a == b); }

class CVector4 {
 public:
  float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;

  constexpr CVector4() = default;
  // Giving three components makes a point with w = 1, whereas the default constructor leaves w at
  // 0.
  constexpr CVector4(float nx, float ny, float nz, float nw = 1.0f) : x(nx), y(ny), z(nz), w(nw) {}
  // A point: w = 1.
  constexpr CVector4(const CVector& v) : x(v.x), y(v.y), z(v.z), w(1.0f) {}
  // (red, green, blue, alpha) each scaled by 1/255.
  explicit CVector4(const CRGBA& c);

  void set(float nx, float ny, float nz, float nw) {
    x = nx;
    y = ny;
    z = nz;
    w = nw;
  }
  // Drops w without dividing by it, so a homogeneous point must be divided beforehand if its w is
  // not 1.
  CVector xyz() const { return CVector(x, y, z); }
};

// Scales w as well: (1, 2, 3, 1) times 2 is (2, 4, 6, 2), which is still the same homogeneous
// point.
inline CVector4 operator*(const CVector4& v, float s) {
  return CVector4(v.x * s, v.y * s, v.z * s, v.w * s);
}
inline CVector4 operator*(float s, const CVector4& v) { return v * s; }
inline bool operator==(const CVector4& a, const CVector4& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}
inline bool operator!=(const CVector4& a, const CVector4& b) { return !(a == b); }
// Lexicographic on x, y, z; w is not compared.
bool operator<(const CVector4& a, const CVector4& b);

}  // namespace Util
