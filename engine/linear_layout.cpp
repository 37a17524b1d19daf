/*
 * Answers box and view queries by walking the whole instance list. Both queries skip instances
 * that are inactive or not visible at scene time, then test the bounding box.
 */
#include "engine/linear_layout.h"

#include <algorithm>

#include "engine/frustum.h"
#include "engine/instance.h"
#include "engine/instance_prefetch.h"
#include "engine/volume.h"

namespace Engine {

namespace {

constexpr int FirstSidePlane = 2;

bool isListed(const CInstance* instance) {
  return instance->isActive() && instance->isVisibleAtSceneTime();
}

}  // namespace

// Takes out the first match only and keeps the order of the rest; an unknown instance is ignored.
void CLinearLayout::removeInstance(CInstance* instance) {
  auto found = std::find(instances.begin(), instances.end(), instance);
  if (found != instances.end()) instances.erase(found);
}

// Appends to out, whereas getVisibleInstances clears it first.
void CLinearLayout::getInstancesInBox(const Util::CAABBox& box, std::vector<CInstance*>& out) {
  for (CInstance* instance : instances)
    if (isListed(instance) && instance->getAABBox().intersects(box)) out.push_back(instance);
}

void CLinearLayout::getVisibleInstances(CFrustum& frustum, std::vector<CInstance*>& out, bool sky) {
  out.clear();
  CVolume& volume = frustum.getVolume();
  const int start = sky ? FirstSidePlane : -1;
  // The sky skips the first two planes: six planes leave four. The size is made int before
  // subtracting, so fewer than two give 0, not a huge count.
  const int count = sky ? std::max(0, int(volume.getPlanes().size()) - FirstSidePlane) : -1;
  size_t planeCount = 0;
  const Util::CPlane* planes = volume.getWorldPlaneRange(start, count, planeCount);
  for (size_t i = 0; i < instances.size(); ++i) {
    prefetchAhead(instances, i);
    CInstance* instance = instances[i];
    if (!isListed(instance) || !CVolume::boxMeetsPlanes(planes, planeCount, instance->getAABBox()))
      continue;
    out.push_back(instance);
    instance->onVisible();
  }
}

}  // namespace Engine
