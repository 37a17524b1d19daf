/*
 * Drives particle systems through step and their setters, then checks time splitting, process
 * order, refusals, index handling, matrix conversion, level of detail and bounding boxes. Where
 * processes are needed, addLocated attaches them, and test emitters, particles and forces bound to
 * them record or cause what is checked. Two kinds of state outlast a single system: the step state
 * returned by getStepState, and a CParticleSystemShape, which keeps a process order that several
 * systems may use. Attach order fixes the indices that the order checks refer to.
 */
#include "fxlib/particle_system.h"

#include <gtest/gtest.h>

#include "fxlib/particle_system_shape.h"
#include "fxlib/ps_located.h"
#include "test_bindables.h"

namespace {

using FXLIB::CParticleSystem;
using FXLIB::CParticleSystemShape;
using FXLIB::CPSLocated;
using FXLIBTest::CTestEmitter;
using FXLIBTest::CTestParticle;

// Runs f with stderr captured and returns what it wrote. Captures cannot be nested, and callers
// compare the whole text, so stray output from f would fail the comparison.
template <class F>
std::string captureTrace(F f) {
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

// Sets the maximum size before creating elements, so there is room for them. The elements start at
// the origin with zero speed, and tests move them through getPos or getSpeed.
CPSLocated* addLocated(CParticleSystem& system, uint32_t elements = 1, uint32_t maxSize = 8) {
  auto* located = new CPSLocated;
  system.attach(located);
  located->setMaxSize(maxSize);
  for (uint32_t i = 0; i < elements; ++i)
    located->createElement(Util::CVector(), Util::CVector(), nullptr, 0, 0, false);
  return located;
}

// stepTimes lists the sub-step lengths the bound particle should see. dateAdvance is kept apart
// because the system date may move further than their sum.
struct CSubStepCase {
  const char* name;
  float elapsed;
  bool dateFollows, bypass, accurate;
  std::vector<float> stepTimes;
  float dateAdvance;
};

TEST(ParticleSystem, SplitsTheElapsedTimeIntoSubSteps) {
  // The rows fit a longest step of 0.15 and a cap of two steps. 0.5 needs 3.33 such steps, so the
  // bypass gives four of 0.125; capped, two of 0.15 cover 0.3, and the date moves by 0.3 or, when
  // it follows the elapsed time, by 0.5.
  const CSubStepCase cases[] = {
      {"short", 0.1f, false, false, true, {0.1f}, 0.1f},
      {"two", 0.25f, false, false, true, {0.125f, 0.125f}, 0.25f},
      {"capped, slowed", 0.5f, false, false, true, {0.15f, 0.15f}, 0.3f},
      {"capped, date follows", 0.5f, true, false, true, {0.15f, 0.15f}, 0.5f},
      {"bypass", 0.5f, false, true, true, {0.125f, 0.125f, 0.125f, 0.125f}, 0.5f},
      {"inaccurate", 0.5f, false, false, false, {0.5f}, 0.5f},
      {"zero", 0.0f, false, false, true, {}, 0.0f},
      {"negative", -1.0f, false, false, true, {}, 0.0f},
  };
  for (const CSubStepCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new system for each case starts the date at 0, so getSystemDate afterwards equals the
    // advance.
    CParticleSystem system;
    CPSLocated* located = addLocated(system);
    located->setInitialLife(100.0f);  // finite, so that the bypass is allowed
    auto* particle = new CTestParticle;
    located->bind(particle);
    system.setDateFollowsElapsedTime(c.dateFollows);
    system.setBypassMaxNumIntegrationSteps(c.bypass);
    system.setAccurateIntegration(c.accurate);
    // The step state is shared by all systems, and the previous case may have left it at 0, so the
    // mark is set again right before each step.
    FXLIB::getStepState().realTimeRatio = 0.75f;
    system.step(0, c.elapsed, nullptr);
    // Must stop the test on a mismatch, because the loop below indexes both lists by the expected
    // size.
    ASSERT_EQ(particle->stepTimes.size(), c.stepTimes.size());
    for (size_t k = 0; k < c.stepTimes.size(); ++k)
      EXPECT_FLOAT_EQ(particle->stepTimes[k], c.stepTimes[k]);
    EXPECT_FLOAT_EQ(system.getSystemDate(), c.dateAdvance);
    // A step that does nothing leaves even the time ratio alone; others end it at 0.
    EXPECT_EQ(FXLIB::getStepState().realTimeRatio, c.stepTimes.empty() ? 0.75f : 0.0f);
  }
}

TEST(ParticleSystem, EmittersAreIntegratedBeforeWhatTheyEmitInto) {
  CParticleSystem system;
  // The target is attached first and starts empty. Going by attach order would integrate it before
  // its source, so the expected order {1, 0} can only come from following the emitter.
  CPSLocated* target = addLocated(system, 0);
  CPSLocated* source = addLocated(system, 1);
  source->bind(new CTestEmitter(target));
  CParticleSystemShape shape;
  system.step(0, 0.1f, &shape);
  EXPECT_EQ(shape.processOrder, (std::vector<uint32_t>{1, 0}));
  EXPECT_EQ(target->getSize(), 1u);  // emitted and added within the same sub-step
}

TEST(ParticleSystem, EmissionLoopsAreLeftOutOfTheOrder) {
  CParticleSystem system;
  CPSLocated* a = addLocated(system);
  CPSLocated* b = addLocated(system);
  CPSLocated* fed = addLocated(system);
  CPSLocated* alone = addLocated(system);
  (void)alone;
  a->bind(new CTestEmitter(b));
  b->bind(new CTestEmitter(a));
  // fed is not in the loop itself, but its input comes from a, which is, so it drops out of the
  // order too. Only index 3, which nothing emits into, remains.
  a->bind(new CTestEmitter(fed));
  std::vector<uint32_t> order;
  system.computeProcessOrder(order);
  EXPECT_EQ(order, std::vector<uint32_t>{3});
  FXLIB::CPSEmitter* looping = nullptr;
  EXPECT_TRUE(system.hasLoop(&looping));
  EXPECT_NE(looping, nullptr);
  EXPECT_FALSE(system.canFinish());
}

TEST(ParticleSystem, RefusalsTraceTheirWarnings) {
  CParticleSystem system;
  CPSLocated* finite = addLocated(system);
  // The bypass needs a system of finite duration, so the life is set before the flag.
  finite->setInitialLife(1.0f);
  system.setBypassMaxNumIntegrationSteps(true);
  ASSERT_TRUE(system.getBypassMaxNumIntegrationSteps());

  auto* endless = new CPSLocated;
  endless->bind(new CTestParticle);  // lasts forever and holds particles
  // Starts as true so that the refusal has to change it; a call that never ran would fail the
  // check.
  bool attached = true;
  EXPECT_EQ(captureTrace([&] { attached = system.attach(endless); }),
            "<void CParticleSystem::attach> Can't attach object : this causes the system to last "
            "forever, and it has been flagged with 'BypassMaxNumIntegrationSteps'. Object is not "
            "attached\n");
  EXPECT_FALSE(attached);
  EXPECT_EQ(system.getNumProcesses(), 1u);

  // A finite located may hold particles, but may then not last forever.
  finite->bind(new CTestParticle);
  bool accepted = true;
  std::string trace = captureTrace([&] { accepted = finite->setLastForever(); });
  EXPECT_FALSE(accepted);
  EXPECT_FALSE(finite->getLastForever());
  EXPECT_EQ(trace, std::string("<CPSLocated::setLastForever> Can't set flag : this causes the "
                               "system to last forever, and it has been flagged with "
                               "'BypassMaxNumIntegrationSteps'. Flag is not set\n"));

  // A located that lasts forever may not take an emitter that emits forever.
  CPSLocated* lasting = addLocated(system);
  ASSERT_TRUE(lasting->getLastForever());
  auto* emitter = new CTestEmitter;
  emitter->emitsForever = true;
  trace = captureTrace([&] { accepted = lasting->bind(emitter); });
  EXPECT_FALSE(accepted);
  EXPECT_EQ(trace, std::string("<CPSLocated::bind> Can't bind the located : this causes the "
                               "system to last forever, and it has been flagged with "
                               "'BypassMaxNumIntegrationSteps'. Located is not bound.\n"));
  // A refused bind leaves the emitter without an owner and the located without a bound object, so
  // the same emitter can be offered again below and is accepted once it no longer emits forever.
  EXPECT_EQ(emitter->getOwner(), nullptr);
  EXPECT_EQ(lasting->getNbBoundObjects(), 0u);
  emitter->emitsForever = false;
  EXPECT_TRUE(lasting->bind(emitter));

  // The opposite order: the system already lasts forever, so the flag is refused and stays off.
  CParticleSystem forever;
  addLocated(forever)->bind(new CTestParticle);
  EXPECT_EQ(captureTrace([&] { forever.setBypassMaxNumIntegrationSteps(true); }),
            "<CParticleSystem::setBypassMaxNumIntegrationSteps> Can't set flag to true. The "
            "system must have a finite duration\n");
  EXPECT_FALSE(forever.getBypassMaxNumIntegrationSteps());
}

TEST(ParticleSystem, ASharedOrderThatNoLongerFitsIsNotUsed) {
  CParticleSystemShape shape;
  CParticleSystem first;
  addLocated(first);
  addLocated(first);
  CPSLocated* third = addLocated(first);
  // The shape starts empty, and this step fills it with an order for three processes.
  first.step(0, 0.1f, &shape);
  ASSERT_EQ(shape.processOrder.size(), 3u);

  // Another system of the same shape lost a process: the shared order would index past it.
  CParticleSystem second;
  addLocated(second);
  // Indices 1 and 2 of the shared order do not exist in this system. It must step without them and
  // leave the stored order as it was for the others.
  second.step(0, 0.1f, &shape);
  EXPECT_EQ(shape.processOrder.size(), 3u);

  // A process added after the order was used is integrated too.
  first.remove(third);
  CPSLocated* added = addLocated(first, 0);
  // Takes the process at index 0 as the source unless that slot went to the new one, since an
  // emitter bound to its own target would not test the order.
  CPSLocated* source =
      first.getProcess(0) == added ? nullptr : static_cast<CPSLocated*>(first.getProcess(0));
  ASSERT_NE(source, nullptr);
  source->bind(new CTestEmitter(added));
  first.step(0, 0.1f, &shape);
  EXPECT_EQ(added->getSize(), 1u);
}

TEST(ParticleSystem, DetachAndRemoveKeepTheirIndicesAsSpecified) {
  CParticleSystem system;
  CPSLocated* a = addLocated(system);
  CPSLocated* b = addLocated(system);
  CPSLocated* c = addLocated(system);
  auto* force = new FXLIBTest::CTestForce;
  a->bind(force);
  force->addTarget(b);
  // Detaching hands b back to the caller, which is why the test deletes it at the end, and also
  // takes it off the force's target list.
  FXLIB::CParticleSystemProcess* detached = system.detach(1);
  EXPECT_EQ(detached, b);
  EXPECT_EQ(force->getNumTargets(), 0u);
  EXPECT_EQ(c->getIndex(), 2u);  // not renumbered
  // remove renumbers the rest, unlike detach: c goes straight from its stale index 2 to 0.
  system.remove(a);
  EXPECT_EQ(c->getIndex(), 0u);
  delete detached;
}

TEST(ParticleSystem, StepsWithoutASystemMatrix) {
  CParticleSystem system;
  CPSLocated* located = addLocated(system);
  // addLocated creates elements at rest, so the speed is set directly; at 1 unit per second a step
  // of 0.1 moves the element by 0.1.
  located->getSpeed()[0] = Util::CVector(1, 0, 0);
  system.step(0, 0.1f, nullptr);
  EXPECT_NEAR(located->getPos()[0].x, 0.1f, 1e-6f);
  // The second step runs with the jump flag cleared and still no matrix, and must move the element
  // just as far.
  system.setSystemJumped(false);
  system.step(0, 0.1f, nullptr);
  EXPECT_NEAR(located->getPos()[0].x, 0.2f, 1e-6f);
}

TEST(ParticleSystem, DisplayPassesCountAndStepBindablesByLOD) {
  CParticleSystem system;
  CPSLocated* located = addLocated(system);
  auto* always = new CTestParticle;
  auto* far = new CTestParticle;
  far->setLOD(2);
  located->bind(always);
  located->bind(far);
  // A pass other than the 0 used elsewhere: it raises the display count, and the bound particle
  // receives the same pass number.
  system.step(2, 0.02f, nullptr);
  EXPECT_EQ(system.getDisplayCount(), 1u);
  EXPECT_EQ(always->steps, std::vector<uint32_t>{2});
  EXPECT_TRUE(far->steps.empty());  // the system is at LOD 1
  EXPECT_EQ(system.getGlobalColor(), Util::CRGBA::White);
}

// ---------------------------------------------------------------- matrices, LOD, box

TEST(ParticleSystemMatrices, ConversionsWithoutMatricesAreIdentities) {
  CParticleSystem system;
  // Covers all 16 pairs of frames, including each frame to itself.
  for (uint32_t dest = 0; dest < 4; ++dest)
    for (uint32_t src = 0; src < 4; ++src)
      EXPECT_EQ(system.getConversionMatrix(dest, src), Util::CMatrix34::Identity);
  Util::CMatrix34 sys;
  sys.setTrans(Util::CVector(1, 2, 3));
  system.setSystemMatrix(&sys);
  // The destination frame comes first and the source second, so this takes system coordinates to
  // world.
  EXPECT_EQ(system.getConversionMatrix(FXLIB::PSWorldMatrix, FXLIB::PSSystemMatrix), sys);
  EXPECT_EQ(system.getConversionMatrix(FXLIB::PSUserMatrix, FXLIB::PSWorldMatrix),
            sys.inverted());  // no user matrix: the system's inverse
  EXPECT_EQ(system.getConversionMatrix(FXLIB::PSSystemMatrix, FXLIB::PSUserMatrix),
            Util::CMatrix34::Identity);
}

TEST(ParticleSystemMatrices, UserMatrixRecordLivesWhileUsed) {
  CParticleSystem system;
  CPSLocated* located = addLocated(system);
  Util::CMatrix34 user;
  user.setTrans(Util::CVector(0, 5, 0));
  // Nothing uses the user matrix yet, so no record is made; that is why it is set again once there
  // are users.
  system.setUserMatrix(&user);
  EXPECT_FALSE(system.hasUserMatrixInfo());
  located->setMatrixMode(FXLIB::PSUserMatrix);
  auto* particle = new CTestParticle;
  particle->userMatrixUses = 2;
  located->bind(particle);
  // One use from the located's matrix mode and two from the particle; the record goes away only
  // when both have been withdrawn.
  EXPECT_EQ(system.getUserMatrixUsageCount(), 3u);
  system.setUserMatrix(&user);
  EXPECT_EQ(system.getConversionMatrix(FXLIB::PSWorldMatrix, FXLIB::PSUserMatrix), user);
  located->removeBindable(particle);
  located->setMatrixMode(FXLIB::PSWorldMatrix);
  EXPECT_FALSE(system.hasUserMatrixInfo());
}

TEST(ParticleSystemMatrices, LevelOfDetailFromTheViewer) {
  CParticleSystem system;
  Util::CMatrix34 view;  // viewer at (0, -150, 0) looking along +y
  view.setTrans(Util::CVector(0, 150, 0));
  system.setViewMatrix(view);
  EXPECT_EQ(system.getLOD(), 1u);  // exactly at the switch ratio 0.5
  // Returns the distance, 150. The factor falls from 1 at the viewer to 0 at 300, so here it is 1
  // - 150 / 300 = 0.5.
  EXPECT_FLOAT_EQ(system.updateLODFactor(), 150.0f);
  EXPECT_FLOAT_EQ(system.getLODFactor(), 0.5f);
  view.setTrans(Util::CVector(0, 151, 0));
  system.setViewMatrix(view);
  EXPECT_EQ(system.getLOD(), 2u);
  view.setTrans(Util::CVector(0, 400, 0));
  system.setViewMatrix(view);
  system.updateLODFactor();
  // At 400 the formula would give -0.33; the factor stops at 0.
  EXPECT_EQ(system.getLODFactor(), 0.0f);

  Util::CVector v;
  float offset = 0;
  system.getLODVect(v, offset, FXLIB::PSWorldMatrix);
  EXPECT_FLOAT_EQ(v.y, 1.0f / 300.0f);
  // v and offset turn a position into its distance from the viewer divided by 300. The viewer is
  // now at y = -400, so y = -100 is 300 away and gives 1.
  EXPECT_FLOAT_EQ(dotProduct(Util::CVector(0, -100, 0), v) + offset, 1.0f);
  Util::CVector untouched(7, 7, 7);
  // 5 is outside the four matrix modes, and the vector is left as it was.
  system.getLODVect(untouched, offset, 5);
  EXPECT_EQ(untouched.x, 7.0f);
}

TEST(ParticleSystemMatrices, BoundingBoxes) {
  CParticleSystem system;
  // Filled with other values first, so the zero box of an empty system has to be written by
  // getBBox.
  Util::CAABBox box(Util::CVector(1, 1, 1), Util::CVector(2, 2, 2));
  system.getBBox(box);
  EXPECT_EQ(box.getMin().x, 0.0f);
  EXPECT_EQ(box.getMax().x, 0.0f);

  CPSLocated* located = addLocated(system, 2);
  located->bind(new CTestParticle);
  located->getPos()[1] = Util::CVector(3, 4, 5);
  located->setMatrixMode(FXLIB::PSWorldMatrix);
  Util::CMatrix34 sys;
  sys.setTrans(Util::CVector(1, 0, 0));
  system.setSystemMatrix(&sys);
  system.computeBBox(box);
  // The box is in system space: the elements at world x 0 and 3 lie at -1 and 2 once the system's
  // offset of 1 is taken away.
  EXPECT_EQ(box.getMin().x, -1.0f);
  EXPECT_EQ(box.getMax().x, 2.0f);

  // With the automatic box off, the step must keep the box set by hand instead of computing one
  // from the particles.
  system.setComputeBBoxAuto(false);
  system.setBBox(Util::CAABBox(Util::CVector(9, 9, 9), Util::CVector(9, 9, 9)));
  system.step(0, 0.1f, nullptr);
  system.getBBox(box);
  EXPECT_EQ(box.getMin().x, 9.0f);
}

}  // namespace
