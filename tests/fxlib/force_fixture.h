#pragma once
// A force's owner and target, in one system, with the step time of a simulation step.
#include <gtest/gtest.h>

#include "fxlib/particle_system.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_step_state.h"
#include "util/math/vector.h"

namespace FXLIBTest {

// Owner instances and target particles are added by each test.
class CForceFixture : public testing::Test {
 protected:
  void SetUp() override {
    owner = new FXLIB::CPSLocated;
    target = new FXLIB::CPSLocated;
    system.attach(owner);
    system.attach(target);
    owner->setMaxSize(4);
    target->setMaxSize(4);
    FXLIB::getStepState().stepTime = 0.5f;
  }
  void addInstance(const Util::CVector& pos) {
    owner->createElement(pos, Util::CVector(), nullptr, 0, 0, false);
  }
  void addParticle(const Util::CVector& pos, const Util::CVector& speed) {
    target->createElement(pos, speed, nullptr, 0, 0, false);
  }
  template <class TForce>
  TForce* bindForce(TForce* force) {
    owner->bind(force);
    force->addTarget(target);
    return force;
  }
  Util::CVector speed(uint32_t j = 0) { return target->getSpeed()[j]; }

  FXLIB::CParticleSystem system;
  FXLIB::CPSLocated* owner = nullptr;
  FXLIB::CPSLocated* target = nullptr;
};

}  // namespace FXLIBTest
