/*
 * Keeps raw pointers in the order they were added, without owning them or filtering duplicates, so
 * an instance must be removed before it is destroyed. There is no spatial index, which leaves
 * update nothing to do.
 */
#pragma once
// A layout that keeps a plain list and tests every instance.
#include <vector>

#include "engine/layout.h"

namespace Engine {

class CLinearLayout : public ILayout {
 public:
  void addInstance(CInstance* instance) override { instances.push_back(instance); }
  void removeInstance(CInstance* instance) override;
  void clear() override { instances.clear(); }
  void getInstancesInBox(const Util::CAABBox& box, std::vector<CInstance*>& out) override;
  void getVisibleInstances(CFrustum& frustum, std::vector<CInstance*>& out, bool sky) override;
  void update() override {}

  const std::vector<CInstance*>& getInstances() const { return instances; }

 private:
  std::vector<CInstance*> instances;
};

}  // namespace Engine
