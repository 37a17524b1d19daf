/*
 * Checks how emitters queue and create particles, which settings they refuse because the system
 * would then run forever, the position and speed each emitter kind gives, and how emitter records
 * are read back. Several tests share a fixture in which one source element emits into a second
 * located. Emission is driven by hand: a test writes the step time into the shared step state,
 * calls an emit method, then reads the spawn list kept there under the target's index. The laws of
 * the emitter kinds are tested apart from this, by calling emit directly and looking at the
 * position and speed it fills in.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fxlib/particle_system.h"
#include "fxlib/ps_emitter_kinds.h"
#include "fxlib/ps_located.h"
#include "fxlib/register.h"
#include "stream_test_util.h"
#include "system_test_access.h"
#include "util/base/random.h"

namespace {

using FXLIB::CPSEmitter;
using FXLIB::CPSLocated;
using Util::CVector;

// One emitting element in a system, emitting into a second located; steps are run by hand.
class CEmission : public testing::Test {
 protected:
  // Both locateds join the system, the emitter is bound to the source and given its target, and
  // only then is the single element created, so the emitter is already in place when element 0
  // appears. The tests refer to that element by index 0.
  void SetUp() override {
    source = new CPSLocated;
    target = new CPSLocated;
    system.attach(source);
    system.attach(target);
    target->setMaxSize(1000);
    emitter = new FXLIB::CPSEmitterDirectionnal;
    source->bind(emitter);
    // setEmittedType can refuse, as the loop test below shows. A fatal failure in SetUp keeps the
    // test body from running with an emitter that has no target.
    ASSERT_TRUE(emitter->setEmittedType(target));
    source->createElement(CVector(), CVector(), nullptr, 0, 0, false);
    FXLIB::CPSStepState& state = FXLIB::getStepState();
    state.realTimeRatio = 1.0f;
    // The list belongs to the step state and not to the system, so entries left by an earlier test
    // are dropped here. Its limit matches the target's maximum size of 1000, far above the counts
    // tested.
    list().spawns.clear();
    list().maxNumSpawns = 1000;
  }
  FXLIB::CSpawnVect& list() { return FXLIB::getStepState().getSpawnList(target->getIndex()); }
  // Spawns queued by one regular emission of dt seconds; their time offsets.
  std::vector<float> stepOffsets(float dt) {
    FXLIB::CPSStepState& state = FXLIB::getStepState();
    // Both times are equal because SetUp fixes the real time ratio at 1. The element's phase is
    // not reset, so calls in a row act as consecutive steps and the time left over from one counts
    // in the next.
    state.stepTime = state.realStepTime = dt;
    list().spawns.clear();
    emitter->emitRegular(0);
    std::vector<float> offsets;
    for (const FXLIB::CSpawnRecord& r : list().spawns) offsets.push_back(r.lifeOffset);
    return offsets;
  }

  FXLIB::CParticleSystem system;
  CPSLocated* source = nullptr;
  CPSLocated* target = nullptr;
  FXLIB::CPSEmitterDirectionnal* emitter = nullptr;
};

// Emissions are 0.02 s apart, so a step of 0.05 s holds two, due at 0.02 and 0.04. An offset is
// the time from the emission to the end of the step, 0.03 and 0.01, and the later emission comes
// first in the list. The remaining 0.01 s stays in the phase, so the next emission is due 0.01 s
// into the next step.
TEST_F(CEmission, ConsistentEmissionSpreadsOffsetsOverTheStep) {
  const std::vector<float> offsets = stepOffsets(0.05f);
  ASSERT_EQ(offsets.size(), 2u);
  EXPECT_NEAR(offsets[0], 0.01f, 1e-6f);
  EXPECT_NEAR(offsets[1], 0.03f, 1e-6f);
  EXPECT_NEAR(emitter->getPhases()[0], 0.01f, 1e-6f);
}

// One row of settings and the spawns expected from each step in turn; the length of spawnsPerStep
// is also the number of steps run. A maxCount of 0 sets no limit, and a lodRatio other than 1 is
// what turns auto count on in the loop.
struct CEmissionCase {
  const char* name;
  bool consistent;
  float period;
  float delay;
  uint8_t maxCount;
  float lodRatio;  // 1: no level of detail
  bool guard;
  std::vector<size_t> spawnsPerStep;  // steps of 0.05 s
};

TEST_F(CEmission, SpawnCountsByConfiguration) {
  // Without consistent emission a step gives at most one spawn here, although 0.05 s holds two
  // periods of 0.02 s. With it, leftover time carries over: under a limit of 3 the first step
  // gives 2 and the second only the 1 still allowed. A delay of 0.1 s uses up the first two steps.
  // At half level of detail the counts fit a period of 0.04 s: 1.25, 2.5 and 3.75 periods have
  // passed after the three steps, so each step adds one.
  const CEmissionCase cases[] = {
      {"simple", false, 0.02f, 0, 0, 1, true, {1, 1, 1}},
      {"period 0, guard off", false, 0.0f, 0, 0, 1, false, {1, 1, 1}},
      {"period 0, guard on", true, 0.0f, 0, 0, 1, true, {3, 4, 4}},
      {"max count 3", false, 0.02f, 0, 3, 1, true, {1, 1, 1, 0, 0}},
      {"consistent, max count 3", true, 0.02f, 0, 3, 1, true, {2, 1, 0}},
      {"delay", false, 0.02f, 0.1f, 0, 1, true, {0, 0, 1, 1}},
      {"half level of detail", true, 0.02f, 0, 0, 0.5f, true, {1, 1, 1}},
      {"level of detail 0", true, 0.02f, 0, 0, 0.0f, true, {0, 0}},
  };
  for (const CEmissionCase& c : cases) {
    SCOPED_TRACE(c.name);
    emitter->setConsistentEmission(c.consistent);
    emitter->setPeriod(c.period);
    emitter->setEmitDelay(c.delay);
    emitter->setMaxEmissionCount(c.maxCount);
    system.setMinEmissionPeriod(c.guard);
    FXLIB::CParticleSystemTestAccess::setAutoCountRatio(system, c.lodRatio);
    system.setAutoCount(c.lodRatio != 1.0f);
    // A new element starts with a fresh phase, delay and emission count. Without this a row would
    // go on from where the previous one stopped, for example with its maximum already reached.
    source->removeElement(0);
    source->createElement(CVector(), CVector(), nullptr, 0, 0, false);
    for (size_t step = 0; step < c.spawnsPerStep.size(); ++step)
      EXPECT_EQ(stepOffsets(0.05f).size(), c.spawnsPerStep[step]) << "step " << step;
  }
}

// Emitting forever takes three things together: owner elements without an end, no limit on the
// count, and a type that repeats. Regular fails with a count of 3 or a life of 1 s, and Once fails
// even when the other two hold. The refusals tested below turn on the same conditions.
TEST_F(CEmission, TestEmitForeverByTypeLifeAndCount) {
  struct CCase {
    uint32_t type;
    bool lastForever;
    uint8_t maxCount;
    bool forever;
  };
  const CCase cases[] = {
      {CPSEmitter::Regular, true, 0, true},     {CPSEmitter::Regular, true, 3, false},
      {CPSEmitter::Regular, false, 0, false},   {CPSEmitter::OnDeath, true, 0, true},
      {CPSEmitter::Once, true, 0, false},       {CPSEmitter::OnBounce, true, 0, true},
      {CPSEmitter::ExternEmit, true, 2, false},
  };
  for (const CCase& c : cases) {
    if (c.lastForever)
      source->setLastForever();
    else
      source->setInitialLife(1.0f);
    emitter->setEmissionType(c.type);
    emitter->setMaxEmissionCount(c.maxCount);
    // The count is a uint8_t, which a stream would print as a character, hence the cast.
    EXPECT_EQ(emitter->testEmitForever(), c.forever) << c.type << " " << int(c.maxCount);
  }
}

// The steps build on each other: the count must still be 0 when setLastForever is refused, and the
// life must be finite when the count goes back to 0 at the end.
TEST_F(CEmission, RefusalsTraceTheirMessages) {
  // An emission loop is refused without the bypass.
  auto* back = new FXLIB::CPSEmitterOmni;
  target->bind(back);
  // The source already emits into the target, so taking the source as emitted type would close a
  // circle in which each located keeps refilling the other.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(back->setEmittedType(source));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "<CPSLocated::setEmittedType> Can't set new emitted type : this causes the system to "
            "last forever, and it has been flagged with 'BypassMaxNumIntegrationSteps'. New "
            "emitted type is not set\n");
  EXPECT_EQ(back->getEmittedType(), nullptr);
  // Takes the extra emitter away, so the checks that follow depend on the fixture's emitter alone.
  target->removeBindable(back);

  // With a life of 2 s emission ends with the element, so the system can finish although the count
  // is unlimited. The flag is then set from this finite state.
  source->setInitialLife(2.0f);
  ASSERT_TRUE(system.canFinish());
  system.setBypassMaxNumIntegrationSteps(true);
  source->setLastForever();  // refused: the emitter would emit forever
  EXPECT_FALSE(source->getLastForever());
  // A limit of 4 goes in first, so that the later return to 0 is a real change of value.
  emitter->setMaxEmissionCount(4);
  source->setInitialLife(1.0f);
  testing::internal::CaptureStderr();
  // Finite life: allowed even at 0.
  EXPECT_TRUE(emitter->setMaxEmissionCount(0));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  // Without owner or system the count is only stored.
  FXLIB::CPSEmitterOmni loose;
  EXPECT_TRUE(loose.setMaxEmissionCount(5));
  EXPECT_EQ(loose.getMaxEmissionCount(), 5);
}

TEST(EmitterKinds, LawsWithSeededDraws) {
  CPSLocated owner;
  owner.setMaxSize(2);
  FXLIB::CPSEmitterDirectionnal directional;
  directional.setDir(CVector(0, 0, 2));
  directional.setEmitSpeed(3.0f);
  owner.bind(new FXLIB::CPSEmitterOmni);  // keep the owner non-empty of bindables
  CVector pos, speed;
  directional.emit(CVector(1, 1, 1), 0, pos, speed);
  // The direction is scaled but not normalised: length 2 at an emit speed of 3 gives 6, and the
  // stored direction keeps its length of 2.
  EXPECT_EQ(speed.z, 6.0f);
  EXPECT_EQ(directional.getDir().z, 2.0f);
  EXPECT_EQ(pos.x, 1.0f);

  // Omni: x from the third draw.
  FXLIB::CPSEmitterOmni omni;
  Util::seedRand15(42);
  // Each draw gives a value from -1 to 0.998 in steps of 0.002. The draws are separate statements
  // because C++ does not fix the order in which function arguments are evaluated, and here it
  // matters which draw goes to which axis.
  const float r1 = float(Util::rand15() % 1000 - 500) / 500.0f;
  const float r2 = float(Util::rand15() % 1000 - 500) / 500.0f;
  const float r3 = float(Util::rand15() % 1000 - 500) / 500.0f;
  // Seeding again makes emit see the same three numbers.
  Util::seedRand15(42);
  omni.emit(CVector(), 0, pos, speed);
  const CVector expected = CVector(r3, r2, r1).normed();
  EXPECT_FLOAT_EQ(speed.x, expected.x);
  EXPECT_FLOAT_EQ(speed.z, expected.z);

  FXLIB::CPSRadialEmitter radial;
  radial.setDir(CVector(0, 0, 1));
  radial.setEmitSpeed(2.0f);
  // The heading may differ at each draw, but the speed has to stay perpendicular to the direction
  // and as long as the emit speed.
  for (int k = 0; k < 10; ++k) {
    radial.emit(CVector(), 0, pos, speed);
    EXPECT_NEAR(speed.z, 0.0f, 1e-6f);
    EXPECT_NEAR(speed.norm(), 2.0f, 1e-5f);
  }

  FXLIB::CPSEmitterConic conic;
  // A radius of 0 closes the cone, so the random part drops out and the speed equals the direction
  // exactly.
  conic.setRadius(0.0f);
  conic.setDir(CVector(0, 1, 0));
  conic.emit(CVector(), 0, pos, speed);
  EXPECT_EQ(speed, CVector(0, 1, 0));
}

TEST(EmitterKinds, RectangleAndSphereExtents) {
  CPSLocated owner;
  owner.setMaxSize(2);
  auto* rectangle = new FXLIB::CPSEmitterRectangle;
  owner.bind(rectangle);
  owner.createElement(CVector(10, 0, 0), CVector(), nullptr, 0, 0, false);
  EXPECT_EQ(rectangle->getDir(), CVector(0, 0, -1));
  // A rectangle has only two extents, so the third component, 9, is dropped and reads back as 1.
  rectangle->setNonUniformScale(0, CVector(2, 3, 9));
  EXPECT_EQ(rectangle->getScale(0), CVector(2, 3, 1));
  CVector pos, speed;
  for (int k = 0; k < 50; ++k) {
    // Scales are half extents around the element: 2 along X bounds y to -2..2, and 3 along Y
    // bounds x to 7..13.
    rectangle->emit(CVector(10, 0, 0), 0, pos, speed);
    // The basis of (0, 0, 1): X = (0, 1, 0), Y = (-1, 0, 0).
    EXPECT_LE(std::fabs(pos.y), 2.0f);
    EXPECT_LE(std::fabs(pos.x - 10.0f), 3.0f);
    EXPECT_NEAR(speed.z, -1.0f, 1e-6f);
  }
  Util::CMatrix34 frame;
  frame.setTrans(CVector(1, 2, 3));
  // Setting the matrix moves the element itself: its translation ends up in the owner's position
  // array.
  rectangle->setMatrix(0, frame);
  EXPECT_EQ(owner.getPos()[0], CVector(1, 2, 3));
  EXPECT_EQ(rectangle->getMatrix(0).getK(), CVector(0, 0, 1));

  auto* sphere = new FXLIB::CPSSphericalEmitter;
  owner.bind(sphere);
  // The sphere is bound after the element was created, so binding has to make index 0 usable for
  // elements already there.
  sphere->setUniformScale(0, 3.0f);
  EXPECT_EQ(sphere->getScale(0), CVector(3, 3, 3));
  sphere->emit(CVector(), 0, pos, speed);
  // The distance equals the radius, so particles start on the surface and not inside the sphere.
  EXPECT_NEAR(pos.norm(), 3.0f, 1e-5f);
}

TEST(EmitterKinds, RecordsRoundTripAndRegisteredNames) {
  // Instances are created by name below, which needs the classes to be registered first.
  FXLIB::registerLibraryClasses();
  const char* names[] = {"CPSEmitterOmni",  "CPSEmitterDirectionnal", "CPSEmitterRectangle",
                         "CPSEmitterConic", "CPSSphericalEmitter",    "CPSRadialEmitter"};
  for (const char* name : names) {
    std::unique_ptr<Util::IClassable> object(Util::createClassInstance(name));
    auto* emitter = dynamic_cast<CPSEmitter*>(object.get());
    ASSERT_NE(emitter, nullptr) << name;
    std::string className;
    emitter->getClassName(className);
    EXPECT_EQ(className, name);
    emitter->setPeriod(0.5f);
    emitter->setEmitDelay(0.25f);
    emitter->setSpeedInheritanceFactor(2.0f);
    const std::vector<uint8_t> bytes = FXLIBTest::writeBytes(*emitter);
    std::unique_ptr<Util::IClassable> other(Util::createClassInstance(name));
    auto* read = dynamic_cast<CPSEmitter*>(other.get());
    Util::CMemoryStream stream(false);
    read->serial(FXLIBTest::readerOf(stream, bytes));
    EXPECT_EQ(stream.getBytesLeft(), 0u) << name;
    EXPECT_EQ(read->getPeriod(), 0.5f);
    EXPECT_EQ(read->getEmitDelay(), 0.25f);
    // Writing the copy again and comparing bytes also covers fields without a check of their own,
    // such as the speed inheritance factor.
    EXPECT_EQ(FXLIBTest::writeBytes(*read), bytes) << name;
    std::vector<uint8_t> newer = bytes;
    // Byte 0 is the version of the concrete kind and stays valid, so the exception comes from the
    // core's own check one level down.
    newer[1] = 7;  // the emitter core's version
    EXPECT_THROW(read->serial(FXLIBTest::readerOf(stream, newer)), Util::EVersionException);
  }
}

}  // namespace

namespace {

TEST_F(CEmission, DeathTriggerAndOnceEmissions) {
  // On death: the dying element emits its generation number at once.
  emitter->setEmissionType(CPSEmitter::OnDeath);
  emitter->setGenNb(3);
  source->getPos()[0] = CVector(4, 5, 6);
  // Without a time argument the particles are created in the target right away, so its size is
  // checked and not the spawn list.
  source->removeElement(0);
  ASSERT_EQ(target->getSize(), 3u);
  EXPECT_EQ(target->getPos()[2], CVector(4, 5, 6));
  // With a time to the step end, the particles are queued with that offset.
  source->createElement(CVector(), CVector(), nullptr, 0, 0, false);
  list().spawns.clear();
  source->removeElement(0, 0.25f);
  ASSERT_EQ(list().spawns.size(), 3u);
  EXPECT_EQ(list().spawns[0].lifeOffset, 0.25f);

  // A raised trigger makes every element emit at the next step's preparation.
  source->createElement(CVector(), CVector(), nullptr, 0, 0, false);
  list().spawns.clear();
  emitter->setEmissionType(CPSEmitter::ExternEmit);
  emitter->raiseTriggerRequest();
  emitter->processTriggerRequest();
  // One element times the generation number of 3 set above.
  EXPECT_EQ(list().spawns.size(), 3u);
  list().spawns.clear();
  emitter->processTriggerRequest();  // served once
  EXPECT_TRUE(list().spawns.empty());

  // Once: queued with the element's age over the time ratio as offset.
  emitter->setEmissionType(CPSEmitter::Once);
  source->setInitialLife(2.0f);
  // Time is stored as a fraction of the life: 0.25 of 2 s is an age of 0.5 s, and the ratio is 1.
  // The offset is longer than the 0.1 s step, so it is not cut to the step.
  source->getTime()[0] = 0.25f;
  FXLIB::getStepState().stepTime = 0.1f;
  emitter->emitOnce(0);
  ASSERT_EQ(list().spawns.size(), 3u);
  EXPECT_FLOAT_EQ(list().spawns[0].lifeOffset, 0.5f);
}

TEST_F(CEmission, MaxCountRefusalTraceKeepsItsTabs) {
  source->setInitialLife(1.0f);
  system.setBypassMaxNumIntegrationSteps(true);
  ASSERT_TRUE(system.getBypassMaxNumIntegrationSteps());
  // The limit must come before setLastForever, which is refused under the flag while the count is
  // 0. Once the element lasts forever, it is the count that can no longer return to 0.
  emitter->setMaxEmissionCount(2);
  source->setLastForever();  // allowed: two emissions per element end
  ASSERT_TRUE(source->getLastForever());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(emitter->setMaxEmissionCount(0));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "<CPSEmitter::setMaxEmissionCount> can't set max emission count to 0  \t\t\t\t\t   "
            "with the current configuration : the system has been flagged with     \t\t\t\t\t   "
            "'BypassMaxNumIntegrationSteps', and should have a finite duration.    \t\t\t\t\t   "
            "The new value is not set\n");
  EXPECT_EQ(emitter->getMaxEmissionCount(), 2);
}

TEST(EmitterRecords, OlderVersionsReadTheirFields) {
  // Version 2 with emission type 1: no period, delay or count; then the generation number and
  // the old basis byte.
  const std::vector<uint8_t> bytes = FXLIBTest::CBytes()
                                         .u8(1)  // directional kind
                                         .u8(2)  // emitter core
                                         .u8(1)
                                         .id(0)  // bindable v1: owner only
                                         .id(0)  // no emitted type
                                         .u8(5)
                                         .u32(1)
                                         .u32(0)     // phases
                                         .f32(0.5f)  // speed inheritance
                                         .u8(0)      // speed basis
                                         .u32(1)     // on death
                                         .u8(0)
                                         .u32(7)  // generation number 7
                                         .u8(0)   // old byte: own matrix mode
                                         .u8(0)
                                         .f32(2)  // modulated speed
                                         .vec(0, 1, 0)
                                         .bytes;
  FXLIB::CPSEmitterDirectionnal emitter;
  Util::CMemoryStream stream(false);
  emitter.serial(FXLIBTest::readerOf(stream, bytes));
  // A field read at the wrong place would shift everything after it, so the empty remainder and
  // the direction, stored last, check the whole layout together.
  EXPECT_EQ(stream.getBytesLeft(), 0u);
  EXPECT_EQ(emitter.getEmissionType(), uint32_t(CPSEmitter::OnDeath));
  EXPECT_EQ(emitter.getGenNb(), 7u);
  EXPECT_EQ(emitter.getEmissionMatrixMode(), 0u);  // no owner
  EXPECT_EQ(emitter.getDir(), CVector(0, 1, 0));
}

}  // namespace
