#pragma once
// The force base as the located calls it; the force kinds compute the accelerations.
#include <cstdint>

#include "fxlib/ps_located_bindable.h"

namespace FXLIB {

class CPSForce : public CPSTargetLocatedBindable {
 public:
  uint32_t getType() const override { return PSForce; }
  uint32_t getPriority() const override { return PSForcePriority; }

  // Changes the speeds of the target's elements for one integration step.
  virtual void computeForces(CPSLocated& target) = 0;
  // Closed-form positions and speeds of the target's elements 0 .. count - 1 at date; the
  // first force overwrites, later ones accumulate. Strides in bytes.
  virtual void closedFormMotion(CPSLocated& target, float date, Util::CVector* posDest,
                                Util::CVector* speedDest, uint32_t count, uint32_t posStride,
                                uint32_t speedStride, bool accumulate) {
    (void)target, (void)date, (void)posDest, (void)speedDest, (void)count, (void)posStride;
    (void)speedStride, (void)accumulate;
  }
  // Closed-form positions of one element at count dates from startDate, dateStep apart.
  virtual void closedFormTrail(CPSLocated& target, uint32_t index, float startDate, float dateStep,
                               uint32_t count, Util::CVector* dest, uint32_t stride,
                               bool accumulate) {
    (void)target, (void)index, (void)startDate, (void)dateStep, (void)count, (void)dest;
    (void)stride, (void)accumulate;
  }
};

}  // namespace FXLIB
