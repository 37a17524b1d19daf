#pragma once
// The spatial index of a scene: answers which instances lie inside a frustum or overlap a box.
#include <vector>

#include "util/math/aabbox.h"

namespace Engine {

class CFrustum;
class CInstance;

class ILayout {
 public:
  virtual void addInstance(CInstance* instance) = 0;
  virtual void removeInstance(CInstance* instance) = 0;
  virtual void clear() = 0;
  // Appends, without emptying out first, the active instances visible at the scene time whose
  // world box meets the box.
  virtual void getInstancesInBox(const Util::CAABBox& box, std::vector<CInstance*>& out) = 0;
  // Empties out, then lists the instances that pass the frustum test and tells each it is seen.
  // A sky render tests the side planes only: its camera sits at the origin and the sky lies
  // beyond any near or far distance.
  virtual void getVisibleInstances(CFrustum& frustum, std::vector<CInstance*>& out, bool sky) = 0;
  virtual void update() = 0;
  virtual ~ILayout() = default;
};

}  // namespace Engine
