/*
 * Joins, intersects, transforms and ray-tests boxes held as a lowest and a highest corner. Each
 * result is built in locals and written to the output last, so an input box may also be the
 * output, as the accumulator does when it grows its box in place. A failed test leaves the output
 * untouched.
 */
#include "util/math/aabbox.h"

#include <initializer_list>

#include "util/math/matrix34.h"
#include "util/math/plane.h"

namespace Util {

void CAABBox::computeUnion(const CAABBox& other, CAABBox& out) const {
  CVector lo, hi;
  lo.setMin(min, other.min);
  hi.setMax(max, other.max);
  out.setMinMax(lo, hi);
}

bool CAABBox::intersects(const CAABBox& other) const {
  if (max.x < other.min.x || min.x > other.max.x) return false;
  if (max.y < other.min.y || min.y > other.max.y) return false;
  if (max.z < other.min.z || min.z > other.max.z) return false;
  return true;
}

bool CAABBox::computeIntersection(const CAABBox& other, CAABBox& out) const {
  // Without this test, boxes that lie apart would give a box whose min exceeds its max.
  if (!intersects(other)) return false;
  CVector lo, hi;
  lo.setMax(min, other.min);
  hi.setMin(max, other.max);
  out.setMinMax(lo, hi);
  return true;
}

void CAABBox::transform(const CMatrix34& mat, CAABBox& out) const {
  CVector lo, hi;
  for (int corner = 0; corner < 8; ++corner) {
    CVector p((corner & 4) ? max.x : min.x, (corner & 2) ? max.y : min.y,
              (corner & 1) ? max.z : min.z);
    CVector q = mat * p;
    // The first corner seeds both bounds; starting from zero vectors would pull the origin into
    // the box.
    if (corner == 0) {
      lo = hi = q;
    } else {
      lo.setMin(q);
      hi.setMax(q);
    }
  }
  out.setMinMax(lo, hi);
}

namespace {

float axisOf(const CVector& v, int axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }

bool insideFace(const CAABBox& box, const CVector& p, int axis) {
  for (int other = 0; other < 3; ++other) {
    // The hit lies on the face's plane up to rounding, so testing this axis too could reject good
    // hits.
    if (other == axis) continue;
    float v = axisOf(p, other);
    if (v < axisOf(box.min, other) || v > axisOf(box.max, other)) return false;
  }
  return true;
}

}  // namespace

bool CAABBox::intersectRay(const CRay& ray, CVector& point) const {
  static const CVector axes[3] = {CVector::I, CVector::J, CVector::K};
  for (int axis = 0; axis < 3; ++axis) {
    for (const CVector* corner : {&min, &max}) {
      CPlane face(axes[axis], -axisOf(*corner, axis));
      CVector hit;
      if (face.intersectRay(ray, hit) && insideFace(*this, hit, axis)) {
        point = hit;
        return true;
      }
    }
  }
  return false;
}

bool CAABBox::intersectRay(const CRay& ray) const {
  CVector unused;
  return intersectRay(ray, unused);
}

void CAABBoxAccumulator::add(const CAABBox& b) {
  // The first box is copied, since a union with the initial zero box would take in the origin.
  if (empty) {
    box = b;
    empty = false;
  } else {
    b.computeUnion(box, box);
  }
}

}  // namespace Util
