/*
 * Implements the test force, which changes speeds, and the test zone, which offers hits to the
 * shared step state. Neither moves an element: the zone leaves the new position and speed in
 * collisionInfos under the element's index.
 */
#include "test_bindables.h"

#include "fxlib/ps_step_state.h"

namespace FXLIBTest {

void CTestForce::computeForces(FXLIB::CPSLocated& target) {
  const float dt = FXLIB::getStepState().stepTime;
  for (uint32_t i = 0; i < target.getSize(); ++i) target.getSpeed()[i] += dt * acceleration;
}

void CTestZone::computeCollisions(FXLIB::CPSLocated& target, uint32_t first,
                                  const Util::CVector* before, const Util::CVector* after) {
  FXLIB::CPSStepState& state = FXLIB::getStepState();
  for (uint32_t i = first; i < target.getSize(); ++i) {
    // Both arrays start at element first: with first = 5, element 5 uses entry 0.
    const Util::CVector& p0 = before[i - first];
    const Util::CVector& p1 = after[i - first];
    // An element starting on the plane does not hit; this also keeps the divisor below positive.
    if (!(p0.z > 0.0f && p1.z <= 0.0f)) continue;
    // From z = 3 to z = -1 alpha is 3 / 4 = 0.75.
    const float alpha = p0.z / (p0.z - p1.z);
    FXLIB::CPSCollisionInfo candidate;
    candidate.newPos = p0 + alpha * (p1 - p0);
    Util::CVector s = target.getSpeed()[i];
    s.z = -s.z;
    candidate.newSpeed = s;
    candidate.dist = (candidate.newPos - p0).norm();
    candidate.zone = this;
    state.collisionInfos[i].update(candidate);
  }
}

}  // namespace FXLIBTest
