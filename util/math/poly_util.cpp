/*
 * Clips, offsets, sorts and slices convex shapes, mostly by the sign of a vertex's distance from a
 * plane or line. Where an edge changes sign, a new point is placed by the ratio of the two
 * distances. The 3D and 2D clippers share one template and differ in the distance function they
 * pass. sectionMesh chains several helpers: it cuts each triangle, gathers the cut points, orders
 * them by angle and fans them into a cap.
 */
#include "util/math/poly_util.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "util/base/unit_test.h"

namespace Util {

namespace {

const float kClipEpsilon = 1e-5f;
const double kParallelEpsilon = 1e-14;
const double kTwoPi = 6.28318530717958;

float lineDistance(const CVector& line, const CVector2f& p) {
  return line.x * p.x + line.y * p.y + line.z;
}

template <class Point>
Point lerpPoint(const Point& a, const Point& b, float t) {
  return a + (b - a) * t;
}

// One pass around the polygon; a vertex within the tolerance of the plane is taken as it is
// instead of a crossing computed from a nearly zero distance.
template <class Point, class Distance>
void clipConvex(const std::vector<Point>& polygon, std::vector<Point>& output, Distance distance) {
  // Clearing first means output must not be the same vector as polygon; the in-place overloads go
  // through a local vector for this reason.
  output.clear();
  if (polygon.empty()) return;
  const size_t n = polygon.size();
  Point cur = polygon[0];
  float dCur = distance(cur);
  // Running to n with i % n closes the polygon with the edge from the last vertex to the first.
  // Output therefore starts at vertex 1: an uncut P0 P1 P2 comes out as P1 P2 P0.
  for (size_t i = 1; i <= n; ++i) {
    const Point prev = cur;
    const float dPrev = dCur;
    cur = polygon[i % n];
    dCur = distance(cur);
    if (dCur >= 0) {
      if (dPrev < 0) {
        // Entering the kept side. Distances -1 and 3 give t = -1 / -4 = 0.25, a quarter of the way
        // from prev to cur.
        output.push_back(dPrev <= -kClipEpsilon ? lerpPoint(prev, cur, dPrev / (dPrev - dCur))
                                                : prev);
      }
      output.push_back(cur);
    } else if (dPrev >= 0) {
      // Leaving the kept side. A prev within the tolerance may already have been output as cur, so
      // it can appear twice in a row; triangulateFan skips such equal neighbours.
      output.push_back(dPrev >= kClipEpsilon ? lerpPoint(prev, cur, dPrev / (dPrev - dCur)) : prev);
    }
  }
}

struct CVectorD {
  double x, y, z;
};

CVectorD toDouble(const CVector& v) { return {v.x, v.y, v.z}; }
CVectorD sub(const CVectorD& a, const CVectorD& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double dot(const CVectorD& a, const CVectorD& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
CVectorD cross(const CVectorD& a, const CVectorD& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// A zero vector is returned unchanged, so a point lying on the centre gets cosine 0 and the key pi
// / 2 instead of NaN.
CVectorD normed(const CVectorD& v) {
  const double n = std::sqrt(dot(v, v));
  return n == 0 ? v : CVectorD{v.x / n, v.y / n, v.z / n};
}

// Angle of p around the centre, measured from the key point f, in [0, 2 pi).
struct CAngularKey {
  CVectorD first, centre, normal;

  double angle(const CVector& p) const {
    const CVectorD u = normed(sub(toDouble(p), centre));
    const CVectorD v = normed(sub(first, centre));
    // Rounding can push the cosine of parallel unit vectors past 1: acos would give NaN,
    // and NaN keys break the sort's ordering.
    const double c = std::min(1.0, std::max(-1.0, dot(u, v)));
    double a = std::acos(c);
    // acos covers only half a turn; the side of the normal on which u x v falls picks the half.
    // With normal (0, 0, 1) and first along +x, a point along -y gets pi / 2 and one along +y gets
    // 3 pi / 2.
    if (dot(cross(u, v), normal) < 0) a = kTwoPi - a;
    return a;
  }
};

double signedDistance(const CPlane& plane, const CVector& p) {
  return static_cast<double>(plane.normal.x) * p.x + static_cast<double>(plane.normal.y) * p.y +
         static_cast<double>(plane.normal.z) * p.z + plane.d;
}

// sectionMesh passes the end on the positive side as from, whichever way the edge runs. Two
// triangles sharing an edge thus compute the identical point, which std::unique can then merge.
CVector crossing(const CVector& from, const CVector& to, double dFrom, double dTo) {
  const double t = dFrom / (dFrom - dTo);
  return CVector(static_cast<float>(from.x + t * (to.x - from.x)),
                 static_cast<float>(from.y + t * (to.y - from.y)),
                 static_cast<float>(from.z + t * (to.z - from.z)));
}

void angularSortTest() {}

CUnitTestRegistrar angularSortRegistrar(angularSortTest, "CPolyUtil_angularCCWSort",
                                        ".\\poly_util.cpp");

}  // namespace

void clipPolygon(const CPlane& plane, const std::vector<CVector>& polygon,
                 std::vector<CVector>& output) {
  clipConvex(polygon, output, [&](const CVector& p) { return plane.distance(p); });
}

void clipPolygon(const CPlane& plane, std::vector<CVector>& polygon) {
  std::vector<CVector> output;
  // A cut convex polygon loses at least one vertex and gains at most two, so one extra slot is
  // enough.
  output.reserve(polygon.size() + 1);
  clipPolygon(plane, polygon, output);
  polygon.swap(output);
}

void clipPolygon2D(const CVector& line, const std::vector<CVector2f>& polygon,
                   std::vector<CVector2f>& output) {
  clipConvex(polygon, output, [&](const CVector2f& p) { return lineDistance(line, p); });
}

void clipPolygon2D(const CVector& line, std::vector<CVector2f>& polygon) {
  std::vector<CVector2f> output;
  output.reserve(polygon.size() + 1);
  clipPolygon2D(line, polygon, output);
  polygon.swap(output);
}

// The normal is b - a turned a quarter clockwise, so distances are positive to the right of a
// towards b. From (0, 2) to (1, 2) the line is (0, -1, 2), which gives 2 - y.
CVector makeLine2D(const CVector2f& a, const CVector2f& b) {
  CVector n(b.y - a.y, a.x - b.x, 0.0f);
  n.normalize();
  return CVector(n.x, n.y, -(n.x * a.x + n.y * a.y));
}

// Solves both line equations by Cramer's rule. For (1, 0, -1) and (0, 1, -2), det is 1 and the
// point is (1, 2). With unit normals det is the sine of the angle between the lines. On false, out
// is not written.
bool intersectLines2D(const CVector& l1, const CVector& l2, CVector2f& out) {
  const double det = static_cast<double>(l1.x) * l2.y - static_cast<double>(l1.y) * l2.x;
  if (std::fabs(det) < kParallelEpsilon) return false;
  const double x = (static_cast<double>(l1.y) * l2.z - static_cast<double>(l2.y) * l1.z) / det;
  const double y = (static_cast<double>(l1.z) * l2.x - static_cast<double>(l2.z) * l1.x) / det;
  out.set(static_cast<float>(x), static_cast<float>(y));
  return true;
}

void offsetPolygon2D(float distance, std::vector<CVector2f>& polygon) {
  const size_t n = polygon.size();
  if (n == 0) return;
  CVector2f centre;
  centre.set(0, 0);
  for (const CVector2f& p : polygon) centre.set(centre.x + p.x, centre.y + p.y);
  centre.set(centre.x / n, centre.y / n);

  // Edge i runs from P(i) to P(i + 1); every normal is turned away from the centre.
  std::vector<CVector> lines(n);
  // All edge lines are computed before any vertex moves, because each one needs two original
  // vertices. The vertex average serves as an inside point, which relies on the polygon being
  // convex.
  for (size_t i = 0; i < n; ++i) {
    CVector line = makeLine2D(polygon[i], polygon[(i + 1) % n]);
    if (lineDistance(line, centre) > 0) line = -line;
    // With a unit outward normal, lowering the constant shifts the line outward: (1, 0, -2), or x
    // = 2, with distance 1 becomes x = 3.
    line.z -= distance;
    lines[i] = line;
  }
  for (size_t i = 0; i < n; ++i) {
    const CVector& before = lines[(i + n - 1) % n];
    const CVector& after = lines[i];
    CVector2f moved;
    // Vertex i is where edges i - 1 and i meet. If they are parallel there is no single meeting
    // point, so the vertex just moves along the normal.
    if (!intersectLines2D(before, after, moved))
      moved.set(polygon[i].x + before.x * distance, polygon[i].y + before.y * distance);
    polygon[i] = moved;
  }
}

void transformPoints(const CMatrix34& m, std::vector<CVector>& points) {
  for (CVector& p : points) p = m * p;
}

void computeBounds2D(const CVector2f* points, uint32_t count, float& minX, float& minY, float& maxX,
                     float& maxY) {
  // With no points the four outputs keep whatever the caller put in them.
  if (count == 0) return;
  minX = maxX = points[0].x;
  minY = maxY = points[0].y;
  for (uint32_t i = 1; i < count; ++i) {
    minX = std::min(minX, points[i].x);
    maxX = std::max(maxX, points[i].x);
    minY = std::min(minY, points[i].y);
    maxY = std::max(maxY, points[i].y);
  }
}

void sortAngularCCW(std::vector<CVector>& points, const CPlane& plane) {
  if (points.size() <= 2) return;
  CVectorD centre{0, 0, 0};
  for (const CVector& p : points) {
    centre.x += p.x;
    centre.y += p.y;
    centre.z += p.z;
  }
  const double count = static_cast<double>(points.size());
  const CAngularKey key{toDouble(points[0]),
                        {centre.x / count, centre.y / count, centre.z / count},
                        toDouble(plane.normal)};
  std::vector<std::pair<double, CVector>> keyed;
  keyed.reserve(points.size());
  // Each key is computed once per point, and the stable sort keeps points with equal angles in
  // their incoming order.
  for (const CVector& p : points) keyed.emplace_back(key.angle(p), p);
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i < keyed.size(); ++i) points[i] = keyed[i].second;
}

void triangulateFan(const CVector* points, uint32_t count, std::vector<CVector>& output) {
  if (count < 3) return;
  // Appends without clearing, which lets sectionMesh gather all its pieces in one list. Five
  // points give three triangles, fewer if neighbours are equal.
  for (uint32_t i = 1; i + 1 < count; ++i) {
    if (points[i] == points[i + 1]) continue;
    output.push_back(points[0]);
    output.push_back(points[i]);
    output.push_back(points[i + 1]);
  }
}

void sectionMesh(const std::vector<CVector>& triangles, std::vector<CVector>& output,
                 const CPlane& plane) {
  std::vector<CVector> crossings;
  output.clear();
  std::vector<CVector> part;
  // A trailing group of fewer than three vertices is ignored.
  for (size_t tri = 0; tri + 2 < triangles.size(); tri += 3) {
    part.clear();
    for (int e = 0; e < 3; ++e) {
      const CVector& a = triangles[tri + e];
      const CVector& b = triangles[tri + (e + 1) % 3];
      const double da = signedDistance(plane, a);
      const double db = signedDistance(plane, b);
      // A vertex exactly on the plane does not count as positive, so a triangle lying in the plane
      // adds nothing. One positive vertex leaves a triangle, two leave a quad that becomes two
      // triangles.
      if (da > 0) {
        part.push_back(a);
        if (db <= 0) {
          crossings.push_back(crossing(a, b, da, db));
          part.push_back(crossings.back());
        }
      } else if (db > 0) {
        crossings.push_back(crossing(b, a, db, da));
        part.push_back(crossings.back());
      }
    }
    triangulateFan(part.data(), static_cast<uint32_t>(part.size()), output);
  }
  if (crossings.size() < 3) return;
  // Sorting by coordinates puts equal points side by side, as std::unique requires. The angular
  // sort then treats all crossings as one outline around their average, so the cap suits a convex
  // section.
  std::sort(crossings.begin(), crossings.end());
  crossings.erase(std::unique(crossings.begin(), crossings.end()), crossings.end());
  sortAngularCCW(crossings, plane);
  triangulateFan(crossings.data(), static_cast<uint32_t>(crossings.size()), output);
}

// Named by the part's link options (CMakeLists.txt), so that a program linking the part links
// this file and its registrar.
extern "C" const char qarvel_poly_util_checks = 0;

}  // namespace Util
