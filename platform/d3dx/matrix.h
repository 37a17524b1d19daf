#pragma once
// Matrix helpers in Direct3D's conventions: row vectors (v' = v * M), left-handed clip space
// with depth 0..1.
#include "platform/gfx/types.h"

namespace d3dx {

// The device's own matrix, so that results go straight to setTransform.
using Matrix = gfx::Matrix;

struct Vector3 {
  float x, y, z;
};

// a * x + b * y + c * z + d = 0
struct Plane {
  float a, b, c, d;
};

Matrix matrixIdentity();
Matrix matrixMultiply(const Matrix& a, const Matrix& b);  // a then b
Matrix matrixTranspose(const Matrix& matrix);
// False (and `inverse` untouched) when the matrix is singular; `determinant` may be null.
bool matrixInverse(const Matrix& matrix, Matrix& inverse, float* determinant = nullptr);

Matrix matrixOrthoOffCenterLH(float left, float right, float bottom, float top, float zNear,
                              float zFar);
Matrix matrixPerspectiveOffCenterLH(float left, float right, float bottom, float top, float zNear,
                                    float zFar);

// The plane as a row vector times `matrix`; pass the inverse transpose of a point transform.
Plane planeTransform(const Plane& plane, const Matrix& matrix);
// (x, y, z, 1) * matrix, divided by the resulting w.
Vector3 vec3TransformCoord(const Vector3& vector, const Matrix& matrix);

}  // namespace d3dx
