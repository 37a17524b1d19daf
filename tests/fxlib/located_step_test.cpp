/*
 * Checks what a time step does to the elements of a located: ageing, removal, thinning by
 * distance, bouncing on zones and parametric motion. The CStepState tests call advanceAges and
 * removeDeadElements by hand on locateds without a system; the two meet in the shared step state,
 * where ageing queues indices and removal empties the queue. The distance and zone tests run a
 * whole system step instead, and the last test drives parametric motion directly.
 */
#include <gtest/gtest.h>

#include <vector>

#include "fxlib/particle_system.h"
#include "fxlib/ps_located.h"
#include "test_bindables.h"
#include "util/base/random.h"

namespace {

using FXLIB::CParticleSystem;
using FXLIB::CPSLocated;
using FXLIBTest::CHookLog;
using FXLIBTest::CTestParticle;

void addElements(CPSLocated& located, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    located.createElement(Util::CVector(float(i), 0, 0), Util::CVector(), nullptr, 0, 0, false);
}

// The step state is shared between tests, so each one first overwrites the fields an earlier test
// may have left changed.
class CStepState : public testing::Test {
 protected:
  void SetUp() override {
    FXLIB::CPSStepState& state = FXLIB::getStepState();
    state.stepTime = state.realStepTime = 0.1f;
    state.realTimeRatio = 1.0f;
    state.removalList.clear();
    state.reserveRemovalIndex(1024);
  }
};

TEST_F(CStepState, RemovalFollowsTheElementMovedIntoAQueuedIndex) {
  CPSLocated located;
  located.setMaxSize(5);
  located.setInitialLife(0.05f);  // short enough to test every element's age
  CHookLog log;
  located.bind(new CTestParticle(&log));
  addElements(located, 5);
  // With a finite life, ages are fractions of that life: 1.2 and 1.1 are dead, 0.5 is half way.
  for (uint32_t i = 0; i < 5; ++i) located.getTime()[i] = 0.5f;
  located.getTime()[2] = 1.2f;
  located.getTime()[4] = 1.1f;
  // A step of zero leaves the ages set above alone. A step of 0.1 s would add 0.1 / 0.05 = 2 to
  // each and queue all five.
  FXLIB::getStepState().realStepTime = 0.0f;
  located.advanceAges();
  EXPECT_EQ(FXLIB::getStepState().removalList, (std::vector<uint32_t>{2, 4}));
  FXLIB::getStepState().realStepTime = 0.1f;
  log.lines.clear();
  located.removeDeadElements();
  // Element 4 moved into 2 and was removed there, then element 3 took its place.
  ASSERT_EQ(located.getSize(), 3u);
  EXPECT_EQ(located.getPos()[0].x, 0.0f);
  EXPECT_EQ(located.getPos()[1].x, 1.0f);
  EXPECT_EQ(located.getPos()[2].x, 3.0f);
  EXPECT_TRUE(FXLIB::getStepState().removalList.empty());
  // Removal also resets the index, where -1 marks an element that is not queued.
  for (int32_t w : FXLIB::getStepState().removalIndex) ASSERT_EQ(w, -1);
}

TEST_F(CStepState, ADeadElementIsMovedBackToWhereItsLifeEnded) {
  FXLIB::CPSStepState& state = FXLIB::getStepState();
  state.stepTime = 0.1f;
  state.realStepTime = 0.05f;  // ratio' = stepTime / realStepTime = 2
  CPSLocated located;
  located.setMaxSize(2);
  located.setInitialLife(2.0f);
  auto* particle = new CTestParticle;
  located.bind(particle);
  located.createElement(Util::CVector(0, 0, 10), Util::CVector(0, 0, 1), nullptr, 0, 0, false);
  located.getTime()[0] = 1.5f;
  // Queued as ageing queues it (the fast path of ageing cannot see a time set by hand).
  state.removalList.push_back(0);
  state.removalIndex[0] = 0;
  located.removeDeadElements();
  // Half a life of 2 s too old: 1 s back along the speed, scaled by ratio'.
  ASSERT_EQ(particle->removedPositions.size(), 1u);
  EXPECT_NEAR(particle->removedPositions[0].z, 8.0f, 1e-5f);
  EXPECT_NEAR(particle->removalTimes[0], 2.0f, 1e-5f);
  EXPECT_EQ(located.getSize(), 0u);
}

TEST_F(CStepState, AgeingByLifeKind) {
  // A located given no life lasts forever and ages in seconds; a life of zero queues its elements
  // at the first ageing. Both halves use the same removal list, so it must be empty before the
  // second.
  CPSLocated lasting, zeroLife;
  lasting.setMaxSize(3);
  addElements(lasting, 3);
  lasting.advanceAges();
  lasting.advanceAges();
  EXPECT_NEAR(lasting.getTime()[2], 0.2f, 1e-6f);  // seconds
  EXPECT_TRUE(FXLIB::getStepState().removalList.empty());

  zeroLife.setMaxSize(3);
  zeroLife.setInitialLife(0.0f);
  addElements(zeroLife, 3);
  zeroLife.advanceAges();
  EXPECT_EQ(FXLIB::getStepState().removalList, (std::vector<uint32_t>{0, 1, 2}));
  zeroLife.removeDeadElements();
  EXPECT_EQ(zeroLife.getSize(), 0u);
}

TEST(PSLocatedStep, ReduceForDistanceKeepsTheRatioOfTheMaximumSize) {
  CParticleSystem system;
  Util::CMatrix34 view;
  view.setTrans(Util::CVector(-150, 0, 0));  // viewer at (150, 0, 0): half the view distance
  system.setViewMatrix(view);
  auto* located = new CPSLocated;
  system.attach(located);
  located->setMaxSize(100);
  addElements(*located, 80);
  located->setDistanceReduction(true);

  Util::seedRand15(1234);
  // Half the view distance keeps half of the maximum size, 100 / 2 = 50, not half of the 80 alive.
  const uint32_t keep = 50;
  // The same thinning done by hand: a start index and a stride are drawn in this order, and the
  // last element fills each hole. Both are below 50, so one subtraction is enough to wrap the
  // index.
  uint32_t b = uint32_t(Util::rand15()) % keep;
  const uint32_t c = uint32_t(Util::rand15()) % keep;
  std::vector<float> expected;
  for (uint32_t i = 0; i < 80; ++i) expected.push_back(float(i));
  while (expected.size() != keep) {
    expected[b] = expected.back();
    expected.pop_back();
    b += c;
    if (b >= keep) b -= keep;
  }

  Util::seedRand15(1234);
  system.step(0, 0.01f, nullptr);
  ASSERT_EQ(located->getSize(), keep);
  for (uint32_t i = 0; i < keep; ++i) EXPECT_EQ(located->getPos()[i].x, expected[i]) << i;
}

TEST(PSLocatedStep, ZonesBounceElementsWithinTheStep) {
  CParticleSystem system;
  auto* located = new CPSLocated;
  auto* zoneOwner = new CPSLocated;
  system.attach(located);
  system.attach(zoneOwner);
  located->setMaxSize(2);
  located->createElement(Util::CVector(0, 0, 0.05f), Util::CVector(0, 0, -1), nullptr, 0, 0, false);
  auto* zone = new FXLIBTest::CTestZone;
  zoneOwner->bind(zone);
  zone->addTarget(located);
  EXPECT_TRUE(located->hasCollisionInfos());
  // Without the zone the element would cross z = 0 and end at 0.05 - 0.1 = -0.05.
  system.step(0, 0.1f, nullptr);
  EXPECT_NEAR(located->getPos()[0].z, 0.0f, 1e-6f);
  EXPECT_EQ(located->getSpeed()[0].z, 1.0f);
  zone->setCollisionBehaviour(FXLIB::CPSZone::Destroy);
  located->getPos()[0] = Util::CVector(0, 0, 0.05f);
  located->getSpeed()[0] = Util::CVector(0, 0, -1);
  system.step(0, 0.1f, nullptr);
  EXPECT_EQ(located->getSize(), 0u);
  zoneOwner->removeBindable(zone);
  EXPECT_FALSE(located->hasCollisionInfos());
}

TEST(PSLocatedStep, ParametricMotionFollowsTheStartState) {
  CPSLocated located;
  located.setMaxSize(2);
  located.createElement(Util::CVector(1, 0, 0), Util::CVector(0, 2, 0), nullptr, 0, 0, false);
  CHookLog log;
  located.bind(new CTestParticle(&log));
  located.enableParametricMotion(true);
  EXPECT_EQ(log.lines.back(), "motion on");
  located.performParametricMotion(0.5f);
  EXPECT_EQ(located.getPos()[0].y, 1.0f);
  Util::CVector trail[4];
  // The samples lie at 0, 0.1, 0.2 and 0.3. Up to the date 0.15 the element stays at its start;
  // later it has moved (0.2 - 0.15) * 2 = 0.1 and (0.3 - 0.15) * 2 = 0.3. The y of 1 reached above
  // plays no part.
  located.getParametricInfos()[0].date = 0.15f;
  located.evalParametricPositions(0.0f, 0.1f, 4, 0, trail, sizeof(Util::CVector));
  EXPECT_EQ(trail[0].y, 0.0f);
  EXPECT_EQ(trail[1].y, 0.0f);
  EXPECT_NEAR(trail[2].y, 0.1f, 1e-6f);
  EXPECT_NEAR(trail[3].y, 0.3f, 1e-6f);
  located.addNonIntegrableForce();
  EXPECT_FALSE(located.isParametricMotion());
  EXPECT_EQ(log.lines.back(), "motion off");
}

}  // namespace
