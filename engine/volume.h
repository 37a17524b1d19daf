#pragma once
// A convex volume placed like any transformable: local planes (positive side outside) and corner
// points, with world-space planes that follow the placement.
#include <vector>

#include "engine/transformable.h"
#include "util/math/plane.h"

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
  // +1 all corners outside, -1 all inside or on the plane, 0 both.
  static int classifyBox(const Util::CPlane& plane, const Util::CAABBox& box);
  // The distance of the box's corner nearest the inside of the plane: above 0 when the box lies
  // entirely outside it.
  static float nearestCornerDistance(const Util::CPlane& plane, const Util::CAABBox& box);

 private:
  // Clamps a (start, count) range to the plane list.
  void resolveRange(int start, int count, size_t& first, size_t& end) const;

  std::vector<Util::CPlane> planes;
  std::vector<Util::CPlane> worldPlanes;
  std::vector<Util::CVector> points;
  bool planesDirty = true;
};

}  // namespace Engine
