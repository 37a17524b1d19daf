#pragma once
// The collision-zone base: a target bindable whose instances (its owner's elements) stop
// the particles of its targets, recording the nearest impact of each particle per step.
#include <cstdint>

#include "fxlib/ps_located_bindable.h"

namespace FXLIB {

class CPSZone : public CPSTargetLocatedBindable {
 public:
  static constexpr uint32_t ZoneStreamVersion = 1;
  // What happens to an element that hits the zone.
  enum TCollisionBehaviour : uint32_t { Bounce = 0, Destroy = 1 };

  uint32_t getType() const override { return PSZone; }
  uint32_t getPriority() const override { return PSZonePriority; }
  void step(uint32_t pass) override;
  // The zone part of a record: target record, behaviour, bounce factor.
  void serial(Util::IMStream& stream) override;
  // The target offers its motion to the zone and moves step by step.
  void addTarget(CPSLocated* located) override;
  void onTargetDetached(CPSLocated* located) override;
  virtual void onMotionPass() {}

  // Records, through CPSCollisionInfo::update, the impacts of the target's elements from
  // first on, moving from before[i - first] to after[i - first].
  virtual void computeCollisions(CPSLocated& target, uint32_t first, const Util::CVector* before,
                                 const Util::CVector* after) = 0;

  uint32_t getCollisionBehaviour() const { return collisionBehaviour; }
  void setCollisionBehaviour(uint32_t behaviour) { collisionBehaviour = behaviour; }
  float getBounceFactor() const { return bounceFactor; }
  void setBounceFactor(float factor) { bounceFactor = factor; }

 protected:
  float bounceFactor = 1.0f;
  uint32_t collisionBehaviour = Bounce;
};

}  // namespace FXLIB
