/*
 * Builds, combines and inverts 4x4 matrices and applies them to planes and points. Vectors
 * multiply from the left, so translation sits in row 3 and the projections write their offsets
 * there or in row 2. The functions share no state and return by value, apart from matrixInverse,
 * which reports success and writes through its arguments.
 */
#include "platform/d3dx/matrix.h"

#include <cmath>

namespace d3dx {

Matrix matrixIdentity() {
  Matrix identity{};
  for (int i = 0; i < 4; ++i) identity.m[i][i] = 1.0f;
  return identity;
}

Matrix matrixMultiply(const Matrix& a, const Matrix& b) {
  // The sums accumulate in place, so the product has to start at zero.
  Matrix product{};
  for (int row = 0; row < 4; ++row)
    for (int column = 0; column < 4; ++column)
      for (int k = 0; k < 4; ++k) product.m[row][column] += a.m[row][k] * b.m[k][column];
  return product;
}

Matrix matrixTranspose(const Matrix& matrix) {
  Matrix transposed;
  for (int row = 0; row < 4; ++row)
    for (int column = 0; column < 4; ++column) transposed.m[row][column] = matrix.m[column][row];
  return transposed;
}

// Gauss-Jordan elimination with partial pivoting, in double precision.
bool matrixInverse(const Matrix& matrix, Matrix& inverse, float* determinant) {
  // The left half starts as the matrix and the right half as the identity. The row steps that turn
  // the left half into the identity turn the right half into the inverse.
  double work[4][8];
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 4; ++column) {
      work[row][column] = matrix.m[row][column];
      work[row][column + 4] = row == column ? 1.0 : 0.0;
    }
  }
  // The determinant is the product of the pivots, negated for each row swap; a diagonal of 2, 4,
  // 5, 1 gives 40.
  double det = 1.0;
  for (int column = 0; column < 4; ++column) {
    int pivot = column;
    for (int row = column + 1; row < 4; ++row)
      if (std::fabs(work[row][column]) > std::fabs(work[pivot][column])) pivot = row;
    // With no usable pivot the function leaves before writing either `inverse` or `determinant`.
    if (std::fabs(work[pivot][column]) < 1e-30) return false;
    if (pivot != column) {
      for (int k = 0; k < 8; ++k) std::swap(work[pivot][k], work[column][k]);
      det = -det;
    }
    // Copied first, because the division below overwrites the pivot itself; `factor` is copied for
    // the same reason.
    const double scale = work[column][column];
    det *= scale;
    for (int k = 0; k < 8; ++k) work[column][k] /= scale;
    for (int row = 0; row < 4; ++row) {
      if (row == column) continue;
      const double factor = work[row][column];
      for (int k = 0; k < 8; ++k) work[row][k] -= factor * work[column][k];
    }
  }
  // Written only once all input has been read, so `inverse` may be the same object as `matrix`.
  for (int row = 0; row < 4; ++row)
    for (int column = 0; column < 4; ++column)
      inverse.m[row][column] = static_cast<float>(work[row][column + 4]);
  if (determinant) *determinant = static_cast<float>(det);
  return true;
}

// Each pair of limits must differ, or a division by zero results. With left 0 and right 640,
// m[0][0] is 2/640 and m[3][0] is -1, so x 0 maps to -1 and x 640 to 1.
Matrix matrixOrthoOffCenterLH(float left, float right, float bottom, float top, float zNear,
                              float zFar) {
  Matrix result = matrixIdentity();
  result.m[0][0] = 2.0f / (right - left);
  result.m[1][1] = 2.0f / (top - bottom);
  result.m[2][2] = 1.0f / (zFar - zNear);
  result.m[3][0] = (left + right) / (left - right);
  result.m[3][1] = (top + bottom) / (bottom - top);
  result.m[3][2] = zNear / (zNear - zFar);
  return result;
}

Matrix matrixPerspectiveOffCenterLH(float left, float right, float bottom, float top, float zNear,
                                    float zFar) {
  Matrix result{};
  result.m[0][0] = 2.0f * zNear / (right - left);
  result.m[1][1] = 2.0f * zNear / (top - bottom);
  result.m[2][0] = (left + right) / (left - right);
  result.m[2][1] = (top + bottom) / (bottom - top);
  result.m[2][2] = zFar / (zFar - zNear);
  // Copies view z into w, which makes the later division by w the perspective. With zNear 1 and
  // zFar 101, depth is (1.01 * z - 1.01) / z: 0 at z 1 and 1 at z 101.
  result.m[2][3] = 1.0f;
  result.m[3][2] = zNear * zFar / (zNear - zFar);
  return result;
}

// The result is not normalised, so a scaling matrix changes the length of (a, b, c).
Plane planeTransform(const Plane& plane, const Matrix& matrix) {
  const float in[4] = {plane.a, plane.b, plane.c, plane.d};
  float out[4] = {};
  for (int column = 0; column < 4; ++column)
    for (int k = 0; k < 4; ++k) out[column] += in[k] * matrix.m[k][column];
  return {out[0], out[1], out[2], out[3]};
}

Vector3 vec3TransformCoord(const Vector3& vector, const Matrix& matrix) {
  const float in[4] = {vector.x, vector.y, vector.z, 1.0f};
  float out[4] = {};
  for (int column = 0; column < 4; ++column)
    for (int k = 0; k < 4; ++k) out[column] += in[k] * matrix.m[k][column];
  // A w of zero is replaced by 1, so such a point comes back undivided instead of infinite.
  const float w = out[3] != 0.0f ? out[3] : 1.0f;
  return {out[0] / w, out[1] / w, out[2] / w};
}

}  // namespace d3dx
