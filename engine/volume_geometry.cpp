/*
 * Builds a spot light's volume as triangle lists and cuts such lists by a plane. Either builder
 * appends sides and far cap to the caller's vector without clearing it, and clipTriangles reads a
 * list of that form, three points at a time, into a second vector. Plane and triangles must be in
 * one space for the cut, and transformPlane carries a plane from one space to another.
 */
#include "engine/volume_geometry.h"

#include <cmath>

#include "util/math/matrix34.h"
#include "util/math/poly_util.h"

namespace Engine {

namespace {

constexpr float TwoPi = 6.28318530717958647692f;

void addTriangle(std::vector<Util::CVector>& out, const Util::CVector& a, const Util::CVector& b,
                 const Util::CVector& c) {
  out.push_back(a);
  out.push_back(b);
  out.push_back(c);
}

Util::CVector scaledInPlane(const Util::CVector& p, float s) {
  return Util::CVector(p.x * s, p.y * s, p.z);
}

// Band j of a cap split into `rings` bands between the centre and the edge p0 -> p1.
void addCapBand(std::vector<Util::CVector>& out, const Util::CVector& p0, const Util::CVector& p1,
                uint32_t j, uint32_t rings) {
  // The outer factor of band j is the same division as the inner factor of band j + 1, so
  // neighbouring bands meet in identical points. With 4 rings, band 1 spans 0.25 to 0.5.
  const float inner = float(j) / float(rings), outer = float(j + 1) / float(rings);
  const Util::CVector i0 = scaledInPlane(p0, inner), i1 = scaledInPlane(p1, inner);
  const Util::CVector o0 = scaledInPlane(p0, outer), o1 = scaledInPlane(p1, outer);
  addTriangle(out, i0, o0, o1);
  // The innermost band is a triangle: its inner edge is the centre.
  if (j > 0) addTriangle(out, i0, o1, i1);
}

}  // namespace

void buildSpotPyramid(const std::vector<Util::CVector>& farCorners,
                      std::vector<Util::CVector>& triangles) {
  if (farCorners.size() != 4) return;
  const Util::CVector apex(0.0f, 0.0f, 0.0f);
  // The frustum lists its corners counter-clockwise around +z (top left, bottom left, ...).
  for (size_t i = 0; i < 4; ++i)
    addTriangle(triangles, apex, farCorners[(i + 1) % 4], farCorners[i]);
  addTriangle(triangles, farCorners[0], farCorners[1], farCorners[2]);
  addTriangle(triangles, farCorners[0], farCorners[2], farCorners[3]);
}

void buildSpotEllipticCone(const CFrustum::CParams& spot, int32_t segments, uint32_t rings,
                           std::vector<Util::CVector>& triangles) {
  if (segments < 3 || rings == 0) return;
  const float far = spot.farDist;
  // Similar triangles scale the near extents to the far plane: near 1, right 0.5 and far 20 give a
  // half axis of 10. nearDist must not be zero, and only right and top are read, so the cone is
  // centred on the axis.
  const float halfX = far * spot.right / spot.nearDist;
  const float halfY = far * spot.top / spot.nearDist;
  auto edgePoint = [&](int32_t i) {
    const float angle = TwoPi * float(i) / float(segments);
    return Util::CVector(halfX * std::cos(angle), halfY * std::sin(angle), far);
  };
  const Util::CVector apex(0.0f, 0.0f, 0.0f), centre(0.0f, 0.0f, far);
  for (int32_t i = 0; i < segments; ++i) {
    const Util::CVector p0 = edgePoint(i), p1 = edgePoint(i + 1);
    if (rings == 1) {
      addTriangle(triangles, centre, p0, p1);
    } else {
      for (uint32_t j = 0; j < rings; ++j) addCapBand(triangles, p0, p1, j, rings);
    }
    addTriangle(triangles, apex, p1, p0);
  }
}

void clipTriangles(const std::vector<Util::CVector>& triangles, const Util::CPlane& plane,
                   std::vector<Util::CVector>& clipped) {
  std::vector<Util::CVector> polygon, kept;
  for (size_t i = 0; i + 2 < triangles.size(); i += 3) {
    polygon.assign(triangles.begin() + long(i), triangles.begin() + long(i) + 3);
    Util::clipPolygon(plane, polygon, kept);
    // One plane cuts a triangle to a convex piece of at most four corners, so a fan covers it with
    // one or two triangles. Fewer than three corners enclose no area and are dropped.
    if (kept.size() >= 3) Util::triangulateFan(kept.data(), uint32_t(kept.size()), clipped);
  }
}

Util::CPlane transformPlane(const Util::CPlane& plane, const Util::CMatrix34& transform) {
  const Util::CVector& n = plane.normal;
  // Any direction not parallel to the normal gives the first tangent.
  const Util::CVector helper =
      std::fabs(n.x) < 0.9f ? Util::CVector(1.0f, 0.0f, 0.0f) : Util::CVector(0.0f, 1.0f, 0.0f);
  const Util::CVector u = Util::crossProduct(n, helper).normed();
  const Util::CVector v = Util::crossProduct(n, u);
  // For normal (0, 0, 2) and d = -6 this is (0, 0, 3), where dot(n, x) + d is 0. Dividing by
  // dot(n, n) allows a normal of any length but zero.
  const Util::CVector point = n * (-plane.d / Util::dotProduct(n, n));
  // Directions within the plane stay within it under uneven scaling, while a normal multiplied by
  // the same matrix may no longer be perpendicular.
  const Util::CVector tu = transform.m * u, tv = transform.m * v;
  Util::CVector normal = Util::crossProduct(tu, tv).normed();
  // The tangents' cross product follows the normal unless the transform mirrors.
  if (Util::dotProduct(normal, transform.m * n) < 0.0f) normal = normal * -1.0f;
  Util::CPlane result;
  result.make(normal, transform * point);
  return result;
}

}  // namespace Engine
