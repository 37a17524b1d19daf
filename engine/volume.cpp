/*
 * Answers box tests and plane range queries for a placed volume from a cached world-space copy of
 * its local planes. Moving the volume or replacing its planes only marks that copy stale, and
 * getWorldPlanes rebuilds it on the next query, so several moves in a row cost one rebuild.
 */
#include "engine/volume.h"

#include <algorithm>

namespace Engine {

// The flag is raised before the base call because that call tells the listeners: one that asks for
// world planes there must get them rebuilt from the new matrix.
void CVolume::setLocalMatrix(const Util::CMatrix34& newMatrix) {
  planesDirty = true;
  CTransformable::setLocalMatrix(newMatrix);
}

void CVolume::computeAABBox(Util::CAABBox& box) {
  if (points.empty()) {
    box = Util::CAABBox();
    return;
  }
  // Starting from a real point keeps the origin out of the box: x values 5 and 8 give 5..8, not
  // 0..8.
  Util::CVector lo = points.front(), hi = points.front();
  for (const Util::CVector& p : points) {
    lo.setMin(p);
    hi.setMax(p);
  }
  box.setMinMax(lo, hi);
}

void CVolume::setPlanesAndPoints(const std::vector<Util::CPlane>& newPlanes,
                                 const std::vector<Util::CVector>& newPoints) {
  planes = newPlanes;
  points = newPoints;
  planesDirty = true;
  invalidateAABBox();
}

const std::vector<Util::CPlane>& CVolume::getWorldPlanes() {
  if (planesDirty) updateWorldPlanes();
  return worldPlanes;
}

void CVolume::updateWorldPlanes() {
  worldPlanes.resize(planes.size());
  for (size_t i = 0; i < planes.size(); ++i) {
    // Each rebuild starts again from the local plane, so rounding does not build up over many
    // moves.
    worldPlanes[i] = planes[i];
    worldPlanes[i].transform(getMatrix());
  }
  planesDirty = false;
}

void CVolume::resolveRange(int start, int count, size_t& first, size_t& end) const {
  const size_t size = planes.size();
  if (start < 0) {
    first = 0;
    end = size;
    return;
  }
  // With 6 planes, (4, 5) gives first 4 and end 6, while (9, 2) gives 6 and 6, an empty range.
  first = std::min(size_t(start), size);
  end = count < 0 ? size : std::min(size, first + size_t(count));
}

std::vector<Util::CPlane> CVolume::getPlaneRange(int start, int count) {
  const std::vector<Util::CPlane>& world = getWorldPlanes();
  size_t first = 0, end = 0;
  resolveRange(start, count, first, end);
  return std::vector<Util::CPlane>(world.begin() + first, world.begin() + end);
}

bool CVolume::intersectsBox(const Util::CAABBox& box, int start, int count) {
  size_t rangeCount = 0;
  const Util::CPlane* range = getWorldPlaneRange(start, count, rangeCount);
  return boxMeetsPlanes(range, rangeCount, box);
}

const Util::CPlane* CVolume::getWorldPlaneRange(int start, int count, size_t& rangeCount) {
  const std::vector<Util::CPlane>& world = getWorldPlanes();
  size_t first = 0, end = 0;
  resolveRange(start, count, first, end);
  rangeCount = end - first;
  // For an empty range the pointer must not be read; boxMeetsPlanes then returns true without
  // touching it.
  return world.data() + first;
}

int CVolume::classifyBox(const Util::CPlane& plane, const Util::CAABBox& box) {
  bool outside = false, inside = false;
  for (int corner = 0; corner < 8; ++corner) {
    const Util::CVector p((corner & 4) ? box.max.x : box.min.x,
                          (corner & 2) ? box.max.y : box.min.y,
                          (corner & 1) ? box.max.z : box.min.z);
    if (plane.distance(p) > 0.0f)
      outside = true;
    else
      inside = true;
    if (outside && inside) return 0;
  }
  return outside ? 1 : -1;
}

}  // namespace Engine
