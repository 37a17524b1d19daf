#pragma once
// 4x4 matrix, row-major: element (r, c) at index 4r + c. Default construction gives the identity.

namespace Util {

class CMatrix4 {
 public:
  float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  constexpr CMatrix4() = default;

  float& operator()(int row, int col) { return m[4 * row + col]; }
  float operator()(int row, int col) const { return m[4 * row + col]; }

  CMatrix4 transposed() const;
  void transpose() { *this = transposed(); }
  // Cofactors over the determinant; a singular matrix gives infinities or NaNs.
  CMatrix4 inverted() const;
  void invert() { *this = inverted(); }
};

CMatrix4 operator*(const CMatrix4& a, const CMatrix4& b);
bool operator==(const CMatrix4& a, const CMatrix4& b);
inline bool operator!=(const CMatrix4& a, const CMatrix4& b) { return !(a == b); }

}  // namespace Util
