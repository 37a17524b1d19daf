#pragma once
// Axis-aligned boxes. Default construction gives the zero box.
#include "util/math/ray.h"
#include "util/math/vector.h"

namespace Util {

class CMatrix34;

class CAABBox {
 public:
  CVector min, max;

  constexpr CAABBox() = default;
  constexpr CAABBox(const CVector& lo, const CVector& hi) : min(lo), max(hi) {}

  void setMinMax(const CVector& lo, const CVector& hi) {
    min = lo;
    max = hi;
  }
  void setMin(const CVector& lo) { min = lo; }
  void setMax(const CVector& hi) { max = hi; }
  const CVector& getMin() const { return min; }
  const CVector& getMax() const { return max; }
  void setCenterHalfSize(const CVector& c, const CVector& h) {
    min = c - h;
    max = c + h;
  }
  CVector getCenter() const { return (min + max) / 2.0f; }

  void computeUnion(const CAABBox& other, CAABBox& out) const;
  // Touching boxes intersect.
  bool intersects(const CAABBox& other) const;
  bool computeIntersection(const CAABBox& other, CAABBox& out) const;
  // The box around the eight transformed corners.
  void transform(const CMatrix34& mat, CAABBox& out) const;

  // The first face in the order -x, +x, -y, +y, -z, +z whose plane the ray hits inside the
  // face wins (not the nearest hit).
  bool intersectRay(const CRay& ray, CVector& point) const;
  bool intersectRay(const CRay& ray) const;
};

// Collects the union of boxes.
class CAABBoxAccumulator {
 public:
  void add(const CAABBox& b);
  // The zero box while nothing was added.
  CAABBox getBox() const { return empty ? CAABBox() : box; }
  bool isEmpty() const { return empty; }

 private:
  CAABBox box;
  bool empty = true;
};

}  // namespace Util
