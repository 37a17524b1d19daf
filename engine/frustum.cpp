/*
 * Builds convex viewing volumes in frustum space, where the eye is the origin and looks along +z.
 * setParams derives six planes and eight corners from the six perspective values. The portal
 * functions instead clip a polygon against a source volume, and setFromPolygon extends what is
 * left from the eye to the far plane. They use this frustum's own placement to carry the portal
 * plane into world space, so that placement has to be set before they are called.
 */
#include "engine/frustum.h"

#include <algorithm>
#include <cmath>

#include "driver3d/driver.h"
#include "driver3d/util3d.h"
#include "util/math/poly_util.h"
#include "util/math/scalar.h"

namespace Engine {

namespace {

// Index of the far plane in a volume's list. setParams and setFromPolygon both put it second, and
// clipToSource relies on that to leave it out.
constexpr int FarPlane = 1;

Util::CPlane planeThrough(const Util::CVector& a, const Util::CVector& b, const Util::CVector& c) {
  Util::CPlane plane;
  plane.setFromPoints(a, b, c);
  return plane;
}

}  // namespace

void CFrustum::CParams::set(float l, float r, float t, float b, float n, float f) {
  left = l;
  right = r;
  top = t;
  bottom = b;
  nearDist = n;
  farDist = f;
}

// The last row copies z into w, so the later division by w gives the perspective. With near 1 and
// far 1000, z = 1 gives 1000/999 - 1000/999 = 0, and z = 1000 gives 1000, which divided by w =
// 1000 is 1. Left and right, top and bottom, near and far must differ, or a divisor is zero.
Util::CMatrix4 CFrustum::CParams::buildProjectionMatrix() const {
  const float l = left, r = right, t = top, b = bottom, n = nearDist, f = farDist;
  Util::CMatrix4 p;
  const float rows[16] = {2 * n / (r - l),
                          0,
                          (l + r) / (l - r),
                          0,
                          0,
                          2 * n / (t - b),
                          (t + b) / (b - t),
                          0,
                          0,
                          0,
                          f / (f - n),
                          n * f / (n - f),
                          0,
                          0,
                          1,
                          0};
  std::copy(rows, rows + 16, p.m);
  return p;
}

CFrustum::CFrustum(const CFrustum& other) { *this = other; }

CFrustum& CFrustum::operator=(const CFrustum& other) {
  // Without this test the volume would be handed references to its own lists.
  if (this == &other) return *this;
  params = other.params;
  volume.setPlanesAndPoints(other.volume.getPlanes(), other.volume.getPoints());
  volume.setLocalMatrix(other.volume.getMatrix());
  return *this;
}

void CFrustum::setParams(float l, float r, float t, float b, float n, float f) {
  CParams packed;
  packed.set(l, r, t, b, n, f);
  setParams(packed);
}

void CFrustum::setParams(const CParams& p) {
  const float l = p.left, r = p.right, t = p.top, b = p.bottom, n = p.nearDist, f = p.farDist;
  // By similar triangles a far corner is the near corner times far / near: near 0.1, far 1000 and
  // left -0.1 give k = 10000 and a far left of -1000. The near distance must not be zero.
  const float k = f / n;
  const Util::CVector n0(l, t, n), n1(l, b, n), n2(r, b, n), n3(r, t, n);
  const Util::CVector f0(k * l, k * t, f), f1(k * l, k * b, f), f2(k * r, k * b, f),
      f3(k * r, k * t, f);
  // The order is fixed, near and far first. With left below right, bottom below top and near below
  // far, the triples are wound alike as seen from outside, so the normals agree in direction.
  const std::vector<Util::CPlane> planes = {
      planeThrough(n0, n2, n1),  // near
      planeThrough(f0, f1, f2),  // far
      planeThrough(f0, n3, n0),  // top
      planeThrough(n2, f1, n1),  // bottom
      planeThrough(n1, f1, f0),  // left
      planeThrough(f3, f2, n2),  // right
  };
  volume.setPlanesAndPoints(planes, {n0, n1, n2, n3, f0, f1, f2, f3});
  params = p;
}

void CFrustum::reflect(const Util::CPlane& plane) {
  Util::CMatrix34 mirror;
  mirror.setReflection(plane.normal, plane.d);
  // The mirror stands on the left and so acts in world space, after the placement. It also
  // reverses the handedness of the axes.
  setMatrix(mirror * getMatrix());
}

void CFrustum::computeBounds2D(const std::vector<Util::CVector2f>& points, float& minX, float& minY,
                               float& maxX, float& maxY) {
  Util::computeBounds2D(points.data(), uint32_t(points.size()), minX, minY, maxX, maxY);
}

void CFrustum::setFromPolygon(CFrustum& source, const std::vector<Util::CVector>& polygon,
                              Util::CPlane& outPlane) {
  const std::vector<Util::CPlane>& sourcePlanes = source.volume.getPlanes();
  const Util::CPlane& farPlane = sourcePlanes[FarPlane];
  const Util::CVector eye = Util::CVector::Null;
  const size_t count = polygon.size();
  std::vector<Util::CVector> points(polygon);
  for (size_t i = 0; i < count; ++i) {
    Util::CVector onFar;
    // A line that misses the far plane keeps its polygon point, so both rings stay equally long
    // and point i still pairs with point count + i.
    if (!farPlane.intersectLine(polygon[i], eye, onFar)) onFar = polygon[i];
    points.push_back(onFar);
  }
  std::vector<Util::CPlane> planes;
  // A copy is turned, so outPlane keeps the orientation that the polygon's first three points gave
  // it.
  Util::CPlane portalPlane = outPlane;
  // The eye must lie outside the volume, on the portal plane's positive side.
  if (portalPlane.distance(eye) < 0.0f) portalPlane.negate();
  planes.push_back(portalPlane);
  planes.push_back(farPlane);
  const Util::CVector centroid = Util::computeCentroid(polygon);
  for (size_t i = 0; i < count; ++i) {
    // Side i runs through edge i and the far twin of its first point; the modulo closes the ring,
    // so a triangle's last side uses points 2, 0 and 5. Testing against the centroid turns the
    // normal outward whichever way the polygon is wound.
    Util::CPlane side = planeThrough(polygon[i], polygon[(i + 1) % count], points[count + i]);
    if (side.distance(centroid) > 0.0f) side.negate();
    planes.push_back(side);
  }
  volume.setPlanesAndPoints(planes, points);
  outPlane.transform(getMatrix());
  setMatrix(getMatrix());
}

bool CFrustum::clipToSource(CFrustum& source, std::vector<Util::CVector>& polygon,
                            Util::CPlane& outPlane, bool clipByFarPlane) {
  // A polygon of fewer than three points has no plane and encloses nothing.
  if (polygon.size() >= 3) outPlane.setFromPoints(polygon[0], polygon[1], polygon[2]);
  const std::vector<Util::CPlane>& sourcePlanes = source.volume.getPlanes();
  for (size_t i = 0; i < sourcePlanes.size() && polygon.size() >= 3; ++i)
    if (clipByFarPlane || i != size_t(FarPlane))
      Util::clipPolygon(sourcePlanes[i].flipped(), polygon);
  // A cleared source has no planes and would let a polygon through unclipped, so it counts as
  // showing nothing.
  if (sourcePlanes.empty() || polygon.size() < 3) {
    clear();
    return false;
  }
  return true;
}

void CFrustum::setFromPortal(CFrustum& source, std::vector<Util::CVector>& polygon,
                             Util::CPlane& outPlane) {
  // Copied before clipping, so the values follow the source even when the volume ends up empty.
  params = source.params;
  if (clipToSource(source, polygon, outPlane, false)) setFromPolygon(source, polygon, outPlane);
}

void CFrustum::setFromPortalWithMargin(CFrustum& source, std::vector<Util::CVector>& polygon,
                                       float margin, Util::CVector4& outRect,
                                       Util::CPlane& outPlane) {
  const CParams& sp = source.params;
  params.set(sp.left * (1 + margin), sp.right * (1 + margin), sp.top * (1 + margin),
             sp.bottom * (1 + margin), sp.nearDist, sp.farDist);
  // When nothing is left, outRect stays unwritten.
  if (!clipToSource(source, polygon, outPlane, true)) return;
  const float l = sp.left, r = sp.right, t = sp.top, b = sp.bottom, n = params.nearDist;
  std::vector<Util::CVector2f> window;
  // Projects onto the source's window, where its own edges lie at -1 and 1. With left -1, right 1
  // and near 1, the point x = 2, z = 4 lands at 0.5.
  for (const Util::CVector& p : polygon)
    window.emplace_back((2 * n / (r - l)) * p.x / p.z - (r + l) / (r - l),
                        (2 * n / (t - b)) * p.y / p.z - (t + b) / (t - b));
  Util::offsetPolygon2D(margin * std::sqrt(2.0f), window);
  float minU = 0, minV = 0, maxU = 0, maxV = 0;
  computeBounds2D(window, minU, minV, maxU, maxV);
  const float grow = 2 * margin;
  // Lines a u + b v + c = 0 whose positive side is kept.
  Util::clipPolygon2D(Util::CVector(1, 0, -(minU - grow)), window);
  Util::clipPolygon2D(Util::CVector(-1, 0, maxU + grow), window);
  Util::clipPolygon2D(Util::CVector(0, 1, -(minV - grow)), window);
  Util::clipPolygon2D(Util::CVector(0, -1, maxV + grow), window);
  if (window.size() < 3) {
    clear();
    return;
  }
  computeBounds2D(window, minU, minV, maxU, maxV);
  // Window coordinates run from -1 to 1 with v upward, texture coordinates from 0 to 1 downward,
  // hence maxV in the y term. Bounds of -0.5 to 0.5 in u and 0 to 1 in v give 0.25, 0, 0.5, 0.5.
  outRect.set(0.5f + 0.5f * minU, 0.5f - 0.5f * maxV, 0.5f * (maxU - minU), 0.5f * (maxV - minV));
  std::vector<Util::CVector> nearPoints;
  for (const Util::CVector2f& w : window)
    nearPoints.emplace_back(w.x * (r - l) / 2 + (r + l) / 2, w.y * (t - b) / 2 + (t + b) / 2, n);
  setFromPolygon(source, nearPoints, outPlane);
}

void CFrustum::drawDebug(Driver3D::IDriver& driver, Util::CRGBA colour) {
  driver.setModelMatrix(getMatrix());
  Driver3D::CUtil3D* util = driver.getUtil3D();
  const std::vector<Util::CVector>& points = volume.getPoints();
  // Near and far aside, there is one side plane per ring corner: six planes mean rings of four. A
  // cleared volume gives -2 and draws nothing.
  const int ring = int(volume.getPlanes().size()) - 2;
  if (!util || ring <= 0 || points.size() < size_t(2 * ring)) return;
  for (int i = 0; i < ring; ++i) {
    const int j = (i + 1) % ring;
    util->drawLine(points[i], points[j], colour);
    util->drawLine(points[ring + i], points[ring + j], colour);
    util->drawLine(points[ring + i], points[i], colour);
  }
}

}  // namespace Engine
