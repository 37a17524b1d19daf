#pragma once
// Small vector and matrix types of the GUI layer's camera. They follow Direct3D's conventions:
// left-handed space, row vectors (a point is transformed as p * M), translation in row 3.
// The layout is plain (16 floats, row-major) so callers can copy it into their own types.

namespace gui {

struct Vector3 {
  float x = 0.0f, y = 0.0f, z = 0.0f;
};

Vector3 operator+(const Vector3& a, const Vector3& b);
Vector3 operator-(const Vector3& a, const Vector3& b);
Vector3 operator*(const Vector3& a, float s);
float dot(const Vector3& a, const Vector3& b);
Vector3 cross(const Vector3& a, const Vector3& b);
float length(const Vector3& a);
// A zero vector stays zero.
Vector3 normalize(const Vector3& a);

struct Matrix4 {
  float m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
};

Matrix4 operator*(const Matrix4& a, const Matrix4& b);
// Transforms a point (w = 1) and a direction (w = 0) by a row-vector matrix.
Vector3 transformPoint(const Vector3& p, const Matrix4& m);
Vector3 transformDirection(const Vector3& d, const Matrix4& m);

// The view matrix looking from eye towards at, with up roughly up (left-handed).
Matrix4 lookAtLH(const Vector3& eye, const Vector3& at, const Vector3& up);
// Perspective projection to Direct3D's clip space (depth 0 at near, 1 at far).
Matrix4 perspectiveFovLH(float fovY, float aspect, float zNear, float zFar);
// Rotation by roll about Z, then pitch about X, then yaw about Y.
Matrix4 rotationYawPitchRoll(float yaw, float pitch, float roll);
// Inverse of an affine matrix (last column 0, 0, 0, 1), as view matrices are.
Matrix4 inverseAffine(const Matrix4& m);

}  // namespace gui
