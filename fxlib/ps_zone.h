#pragma once
// The collision-zone base as the located calls it; the zone shapes find the impacts.
#include <cstdint>

#include "fxlib/ps_located_bindable.h"

namespace FXLIB {

class CPSZone : public CPSTargetLocatedBindable {
 public:
  // What happens to an element that hits the zone.
  enum TCollisionBehaviour : uint32_t { Bounce = 0, Destroy = 1 };

  uint32_t getType() const override { return PSZone; }
  uint32_t getPriority() const override { return PSZonePriority; }

  // Records, through CPSCollisionInfo::update, the impacts of the target's elements from
  // first on, moving from before[i - first] to after[i - first].
  virtual void computeCollisions(CPSLocated& target, uint32_t first, const Util::CVector* before,
                                 const Util::CVector* after) = 0;

  uint32_t getCollisionBehaviour() const { return collisionBehaviour; }
  void setCollisionBehaviour(uint32_t behaviour) { collisionBehaviour = behaviour; }

 protected:
  uint32_t collisionBehaviour = Bounce;
};

}  // namespace FXLIB
