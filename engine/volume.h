#pragma once
// A convex volume placed like any transformable: local planes (positive side outside) and corner
// points, with world-space planes that follow the placement.
#include <cstddef>
#include <vector>

#include "engine/transformable.h"
#include "util/math/aabbox.h"
#include "util/math/plane.h"
#include "util/math/vector.h"

namespace Engine {

class CVolume : public CTransformable {
 public:
  void setLocalMatrix(const Util::CMatrix34& matrix) override;
  // The box of the points as stored; empty without points.
  void computeAABBox(Util::CAABBox& box) override;

  void setPlanesAndPoints(const std::vector<Util::CPlane>& newPlanes,
                          const std::vector<Util::CVector>& newPoints);
  const std::vector<Util::CPlane>& getPlanes() const { return planes; }
  const std::vector<Util::CVector>& getPoints() const { return points; }

  const std::vector<Util::CPlane>& getWorldPlanes();
  void updateWorldPlanes();
  // World planes [start, start + count); start -1 means all, count -1 means to the end.
  std::vector<Util::CPlane> getPlaneRange(int start, int count);
  // False when the box lies entirely outside one plane of the range.
  bool intersectsBox(const Util::CAABBox& box, int start = -1, int count = -1);
  // The world planes of a range as intersectsBox takes it, for loops that test many boxes:
  // the first of them, their number in count. Valid until the volume moves or changes.
  const Util::CPlane* getWorldPlaneRange(int start, int count, size_t& rangeCount);
  // False when the box lies entirely outside one of the planes.
  static bool boxMeetsPlanes(const Util::CPlane* range, size_t count, const Util::CAABBox& box) {
    for (size_t i = 0; i < count; ++i)
      if (nearestCornerDistance(range[i], box) > 0.0f) return false;
    return true;
  }
  // +1 all corners outside, -1 all inside or on the plane, 0 both.
  static int classifyBox(const Util::CPlane& plane, const Util::CAABBox& box);
  // The distance of the box's corner nearest the inside of the plane: above 0 when the box lies
  // entirely outside it. Each term of the distance is smallest at this corner, and rounded sums
  // keep the order of their terms: when even this corner lies outside, every corner does, as
  // classifyBox finds corner by corner. Inline: culling asks it for every plane of every box.
  static float nearestCornerDistance(const Util::CPlane& plane, const Util::CAABBox& box) {
    const Util::CVector corner(plane.normal.x > 0.0f ? box.min.x : box.max.x,
                               plane.normal.y > 0.0f ? box.min.y : box.max.y,
                               plane.normal.z > 0.0f ? box.min.z : box.max.z);
    return plane.distance(corner);
  }

 private:
  // Clamps a (start, count) range to the plane list.
  void resolveRange(int start, int count, size_t& first, size_t& end) const;

  std::vector<Util::CPlane> planes;
  std::vector<Util::CPlane> worldPlanes;
  std::vector<Util::CVector> points;
  bool planesDirty = true;
};

}  // namespace Engine
