/*
 * Builds and combines the 4x4 matrices a camera needs and moves points and directions through
 * them. The builders rely on Matrix4 starting as the identity and write only the entries they set.
 * With row vectors a product applies its left factor first, so a view matrix stands to the left of
 * a projection.
 */
#include "platform/gui/camera_math.h"

#include <cmath>

namespace gui {

Vector3 operator+(const Vector3& a, const Vector3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vector3 operator-(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vector3 operator*(const Vector3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

Vector3 cross(const Vector3& a, const Vector3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float length(const Vector3& a) { return std::sqrt(dot(a, a)); }

Vector3 normalize(const Vector3& a) {
  const float len = length(a);
  return len > 0.0f ? a * (1.0f / len) : Vector3{};
}

Matrix4 operator*(const Matrix4& a, const Matrix4& b) {
  Matrix4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float s = 0.0f;
      for (int k = 0; k < 4; ++k) s += a.m[i][k] * b.m[k][j];
      r.m[i][j] = s;
    }
  return r;
}

// Ignores the fourth column and does not divide by w, so the result is complete for affine
// matrices but not for a projection.
Vector3 transformPoint(const Vector3& p, const Matrix4& m) {
  return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
          p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
          p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]};
}

Vector3 transformDirection(const Vector3& d, const Matrix4& m) {
  return {d.x * m.m[0][0] + d.y * m.m[1][0] + d.z * m.m[2][0],
          d.x * m.m[0][1] + d.y * m.m[1][1] + d.z * m.m[2][1],
          d.x * m.m[0][2] + d.y * m.m[1][2] + d.z * m.m[2][2]};
}

// Example: eye (0, 0, -5), at the origin, up (0, 1, 0) gives the plain X, Y and Z axes and m[3][2]
// = 5, so the origin lands at depth 5. eye must differ from at and up must not be parallel to the
// view direction, or axes become zero.
Matrix4 lookAtLH(const Vector3& eye, const Vector3& at, const Vector3& up) {
  const Vector3 zAxis = normalize(at - eye);
  const Vector3 xAxis = normalize(cross(up, zAxis));
  const Vector3 yAxis = cross(zAxis, xAxis);
  Matrix4 r;
  const Vector3 axes[3] = {xAxis, yAxis, zAxis};
  for (int c = 0; c < 3; ++c) {
    r.m[0][c] = axes[c].x;
    r.m[1][c] = axes[c].y;
    r.m[2][c] = axes[c].z;
    r.m[3][c] = -dot(axes[c], eye);
  }
  return r;
}

// fovY is the full vertical angle in radians. Example for near 1 and far 3: depth is 1.5, and a
// point at z = 3 gets 3 * 1.5 - 1.5 = 3, which divided by w = 3 is 1.
Matrix4 perspectiveFovLH(float fovY, float aspect, float zNear, float zFar) {
  const float yScale = 1.0f / std::tan(fovY * 0.5f);
  const float xScale = yScale / aspect;
  const float depth = zFar / (zFar - zNear);
  Matrix4 r;
  r.m[0][0] = xScale;
  r.m[1][1] = yScale;
  r.m[2][2] = depth;
  // Copies the view-space z into w for the later divide; m[3][3] must lose the identity's 1 for
  // the same reason.
  r.m[2][3] = 1.0f;
  r.m[3][2] = -zNear * depth;
  r.m[3][3] = 0.0f;
  return r;
}

// Angles are in radians. A positive yaw turns +Z towards +X, and a positive pitch turns it towards
// -Y.
Matrix4 rotationYawPitchRoll(float yaw, float pitch, float roll) {
  const float cy = std::cos(yaw), sy = std::sin(yaw);
  const float cp = std::cos(pitch), sp = std::sin(pitch);
  const float cr = std::cos(roll), sr = std::sin(roll);
  Matrix4 z, x, y;
  z.m[0][0] = cr;
  z.m[0][1] = sr;
  z.m[1][0] = -sr;
  z.m[1][1] = cr;
  x.m[1][1] = cp;
  x.m[1][2] = sp;
  x.m[2][1] = -sp;
  x.m[2][2] = cp;
  y.m[0][0] = cy;
  y.m[0][2] = -sy;
  y.m[2][0] = sy;
  y.m[2][2] = cy;
  return z * x * y;
}

Matrix4 inverseAffine(const Matrix4& m) {
  const float a = m.m[0][0], b = m.m[0][1], c = m.m[0][2];
  const float d = m.m[1][0], e = m.m[1][1], f = m.m[1][2];
  const float g = m.m[2][0], h = m.m[2][1], i = m.m[2][2];
  const float det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
  Matrix4 r;
  // A singular matrix yields the identity, and the division below is skipped.
  if (det == 0.0f) return r;
  const float s = 1.0f / det;
  r.m[0][0] = (e * i - f * h) * s;
  r.m[0][1] = (c * h - b * i) * s;
  r.m[0][2] = (b * f - c * e) * s;
  r.m[1][0] = (f * g - d * i) * s;
  r.m[1][1] = (a * i - c * g) * s;
  r.m[1][2] = (c * d - a * f) * s;
  r.m[2][0] = (d * h - e * g) * s;
  r.m[2][1] = (b * g - a * h) * s;
  r.m[2][2] = (a * e - b * d) * s;
  const Vector3 t{m.m[3][0], m.m[3][1], m.m[3][2]};
  // Needs the finished 3x3 part above, because the inverse translation is the negated translation
  // sent through the inverted 3x3.
  for (int c2 = 0; c2 < 3; ++c2)
    r.m[3][c2] = -(t.x * r.m[0][c2] + t.y * r.m[1][c2] + t.z * r.m[2][c2]);
  return r;
}

}  // namespace gui
