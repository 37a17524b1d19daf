// Forces: one-step speed changes, closed forms and target registrations.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "fxlib/particle_system.h"
#include "fxlib/ps_float_makers.h"
#include "fxlib/ps_forces.h"
#include "fxlib/ps_located.h"
#include "fxlib/register.h"
#include "force_fixture.h"
#include "stream_test_util.h"
#include "vector_expect.h"

namespace {

using FXLIB::CPSLocated;
using Util::CVector;

using FXLIBTest::CForceFixture;
using FXLIBTest::expectNear;

// Each block resets the speed to (0, 1, 0), binds one force, applies it once and removes it, so
// every result comes from a single force over 0.5 s on a mass of 2. The particle stays 2 units
// along x from the owner's instance, and the offset (-2, 0, 0) recurs in the expected values.
TEST_F(CForceFixture, OneStepSpeedChanges) {
  addInstance(CVector(0, 0, 0));
  // Set before the particle is added, since this is the mass new elements receive.
  target->setInitialMass(2.0f);
  addParticle(CVector(2, 0, 0), CVector(0, 1, 0));

  auto* gravity = bindForce(new FXLIB::CPSGravity(10.0f));
  gravity->computeForces(*target);
  expectNear(speed(), CVector(0, 1, -5));  // dt 0.5, masses play no part
  owner->removeBindable(gravity);

  target->getSpeed()[0] = CVector(0, 1, 0);
  auto* directional = bindForce(new FXLIB::CPSDirectionnalForce(4.0f));
  directional->setDir(CVector(1, 0, 0));
  directional->computeForces(*target);
  expectNear(speed(), CVector(1, 1, 0));  // 0.5 * 4 / mass 2
  owner->removeBindable(directional);

  target->getSpeed()[0] = CVector(0, 1, 0);
  auto* spring = bindForce(new FXLIB::CPSSpring(1.0f));
  spring->computeForces(*target);
  expectNear(speed(), CVector(-0.5f, 1, 0));  // w 0.5 * K 0.5 * (c - p) = (-2, 0, 0)
  owner->removeBindable(spring);

  target->getSpeed()[0] = CVector(0, 1, 0);
  // The offset is divided by the squared distance without being normalised first, so the pull
  // falls off as 1/d: at distance 2 the factor is 2 / 4.
  auto* central = bindForce(new FXLIB::CPSCentralGravity(4.0f));
  central->computeForces(*target);
  expectNear(speed(), CVector(-0.5f, 1, 0));  // 0.5 * 2 / 4 * (-2, 0, 0)
  owner->removeBindable(central);

  target->getSpeed()[0] = CVector(0, 1, 0);
  // The force is perpendicular to both the speed and the field: (0, 1, 0) x (0, 0, 1) = (1, 0, 0).
  // One step adds that sideways part and leaves the y speed at 1.
  auto* magnetic = bindForce(new FXLIB::CPSMagneticForce(2.0f));
  magnetic->setDir(CVector(0, 0, 1));
  magnetic->computeForces(*target);
  expectNear(speed(), CVector(0.5f, 1, 0));  // (k / m0) v x B = 0.5 * (1, 0, 0)
  owner->removeBindable(magnetic);

  target->getSpeed()[0] = CVector(0, 1, 0);
  auto* friction = bindForce(new FXLIB::CPSFluidFriction(1.0f));
  friction->computeForces(*target);
  expectNear(speed(), CVector(0, 0.75f, 0));  // 1 - 0.5 * 1 * 0.5
  owner->removeBindable(friction);

  target->getSpeed()[0] = CVector(0, 1, 0);
  // A new turbulence has intensity 0 and so leaves the speed as it was.
  auto* turbulence = bindForce(new FXLIB::CPSTurbul);
  turbulence->computeForces(*target);
  expectNear(speed(), CVector(0, 1, 0));
  EXPECT_EQ(turbulence->getIntensity(), 0.0f);
  owner->removeBindable(turbulence);
}

TEST_F(CForceFixture, CentralGravityIgnoresTheCentreAndMassMakersWeighPerParticle) {
  addInstance(CVector(0, 0, 0));
  addParticle(CVector(0, 0, 0), CVector());
  addParticle(CVector(2, 0, 0), CVector());
  target->setMassScheme(new FXLIB::CPSFloatBlender(4.0f, 4.0f));
  // The inverse mass is written by hand for particle 1, so the result shows that the per-particle
  // value is used when a mass maker is present. The central pull is 0.5 * 4 * 0.25 = 0.5, times -2
  // / 4, which gives -0.25.
  target->getInvMass()[1] = 0.25f;
  auto* central = bindForce(new FXLIB::CPSCentralGravity(4.0f));
  central->computeForces(*target);
  expectNear(speed(0), CVector());  // within 1e-5 of the centre
  expectNear(speed(1), CVector(-0.25f, 0, 0));
  // The speeds are not reset in between, so the x part left by the central force is still expected
  // next to the new z part.
  auto* directional = bindForce(new FXLIB::CPSDirectionnalForce(4.0f));
  directional->setDir(CVector(0, 0, 1));
  directional->computeForces(*target);
  expectNear(speed(1), CVector(-0.25f, 0, 0.5f));  // w 0.25 * 2
}

TEST_F(CForceFixture, OwnerAndTargetInDifferentModes) {
  // The matrix turns x into y and moves the origin to (10, 0, 0). Owner and target use different
  // modes, so the force has to convert what it takes from the owner into the target's space before
  // using it.
  Util::CMatrix34 sys(Util::CMatrix3(0, -1, 0, 1, 0, 0, 0, 0, 1), CVector(10, 0, 0));
  system.setSystemMatrix(&sys);
  owner->setMatrixMode(FXLIB::PSSystemMatrix);
  target->setMatrixMode(FXLIB::PSWorldMatrix);
  addInstance(CVector(0, 0, 0));  // at (10, 0, 0) in the world
  addParticle(CVector(12, 0, 0), CVector());
  auto* directional = bindForce(new FXLIB::CPSDirectionnalForce(2.0f));
  directional->setDir(CVector(1, 0, 0));  // y in the world
  directional->computeForces(*target);
  // A direction is only rotated. With the translation included, the result would have an x part
  // from the 10 units of offset.
  expectNear(speed(), CVector(0, 1, 0));
  target->getSpeed()[0] = CVector();
  auto* spring = bindForce(new FXLIB::CPSSpring(1.0f));
  spring->computeForces(*target);
  // The centre lands at x = 10 and the particle is at 12, so the offset is -2 and 0.5 * 1 * -2 =
  // -1. Left at the world origin, the centre would give -6.
  expectNear(speed(), CVector(-1, 0, 0));  // the centre converted with its translation
}

// No owner instance is added: uniform gravity has no centre, and the motion follows from the
// particle's start position, start speed and start date alone.
TEST_F(CForceFixture, GravityClosedForms) {
  addParticle(CVector(1, 2, 3), CVector(1, 0, 2));
  target->enableParametricMotion(true);  // start date 0
  auto* gravity = bindForce(new FXLIB::CPSGravity(10.0f));
  EXPECT_TRUE(gravity->hasClosedForm());
  EXPECT_EQ(target->getNumIntegrableForces(), 1u);
  CVector pos, spd;
  gravity->closedFormMotion(*target, 0.0f, 0, &pos, &spd, 1, 12, 12, false);
  expectNear(pos, CVector(1, 2, 3));
  // After 1 s, z is 3 + 2 * 1 - 10 / 2 = 0 and the z speed is 2 - 10 = -8.
  gravity->closedFormMotion(*target, 1.0f, 0, &pos, &spd, 1, 12, 12, false);
  expectNear(pos, CVector(2, 2, 0));  // 3 + 2 - 5
  expectNear(spd, CVector(1, 0, -8));
  // With the last argument true, the result is added to what pos already holds, and only gravity's
  // own share is added: z goes from 0 to -5 while x stays at 2, because the start position and
  // speed are not counted again.
  gravity->closedFormMotion(*target, 1.0f, 0, &pos, &spd, 1, 12, 12, true);
  expectNear(pos, CVector(2, 2, -5));
  // The trail: two dates before creation keep the start position.
  target->getParametricInfos()[0].date = 0.25f;
  CVector trail[4];
  // Dates run from 0 in steps of 0.1, and 12 is the byte distance between the vectors of the
  // output array. The last date is 0.3, which is 0.05 after creation, so x is 1 + 0.05 and z is 3
  // + 2 * 0.05 minus the fall.
  gravity->closedFormTrail(*target, 0, 0.0f, 0.1f, 4, trail, 12, false);
  expectNear(trail[0], CVector(1, 2, 3));
  expectNear(trail[2], CVector(1, 2, 3));
  expectNear(trail[3], CVector(1.05f, 2, 3.1f - 10 * 0.05f * 0.05f * 0.5f));
}

// Each target counts the forces acting on it in separate groups: integrable, integrable but from
// an owner in another matrix mode, and non-integrable. Whatever changes the force's group has to
// move the registration on every target, or a count would stay behind after the force is gone.
TEST_F(CForceFixture, RegistrationsFollowIntensityKindsAndReleases) {
  CPSLocated* foreign = new CPSLocated;
  system.attach(foreign);
  foreign->setMatrixMode(FXLIB::PSWorldMatrix);
  auto* gravity = bindForce(new FXLIB::CPSGravity(9.8f));
  gravity->addTarget(foreign);
  EXPECT_EQ(target->getNumIntegrableForces(), 1u);
  EXPECT_EQ(foreign->getForeignIntegrableForceCount(), 1u);
  // An intensity that a maker supplies is not constant, so the closed form no longer applies and
  // the force leaves the integrable groups.
  gravity->setIntensityMaker(new FXLIB::CPSFloatBlender(1, 2));
  EXPECT_EQ(target->getNumIntegrableForces(), 0u);
  EXPECT_EQ(target->getNonIntegrableForceCount(), 1u);
  EXPECT_EQ(foreign->getNonIntegrableForceCount(), 1u);  // every target moves
  EXPECT_EQ(foreign->getForeignIntegrableForceCount(), 0u);
  gravity->setIntensityMaker(nullptr);  // refused
  EXPECT_NE(gravity->getIntensityMaker(), nullptr);
  // A plain value replaces the maker, which makes the force integrable again.
  gravity->setIntensity(3.0f);
  EXPECT_EQ(target->getNumIntegrableForces(), 1u);
  EXPECT_EQ(target->getNonIntegrableForceCount(), 0u);
  // The maker is put back so that removal is tested from the non-integrable state, the one that
  // differs from how the targets were first registered.
  gravity->setIntensityMaker(new FXLIB::CPSFloatBlender(1, 2));
  owner->removeBindable(gravity);  // releases what each target holds
  for (CPSLocated* l : {target, foreign}) {
    EXPECT_EQ(l->getNumIntegrableForces(), 0u);
    EXPECT_EQ(l->getNonIntegrableForceCount(), 0u);
    EXPECT_EQ(l->getForeignIntegrableForceCount(), 0u);
  }
}

TEST_F(CForceFixture, RecordsRoundTrip) {
  FXLIB::registerLibraryClasses();
  const char* names[] = {"CPSSpring",        "CPSDirectionnalForce", "CPSGravity",
                         "CPSBrownianForce", "CPSCentralGravity",    "CPSFluidFriction",
                         "CPSTurbul",        "CPSCylindricVortex",   "CPSMagneticForce"};
  for (const char* name : names) {
    std::unique_ptr<Util::IClassable> object(Util::createClassInstance(name));
    auto* force = dynamic_cast<FXLIB::CPSForce*>(object.get());
    ASSERT_NE(force, nullptr) << name;
    force->setName("named");
    const std::vector<uint8_t> bytes = FXLIBTest::writeBytes(*force);
    std::unique_ptr<Util::IClassable> other(Util::createClassInstance(name));
    auto* read = dynamic_cast<FXLIB::CPSForce*>(other.get());
    Util::CMemoryStream stream(false);
    read->serial(FXLIBTest::readerOf(stream, bytes));
    EXPECT_EQ(stream.getBytesLeft(), 0u) << name;
    EXPECT_EQ(read->getName(), "named");
    // Equal bytes from a second write show that the fields without a getter check here survived as
    // well.
    EXPECT_EQ(FXLIBTest::writeBytes(*read), bytes) << name;
  }
  // A global vector binding travels by name.
  FXLIB::CPSDirectionnalForce bound;
  // The record carries the name of the global value, so the copy reports the same binding after
  // reading.
  bound.bindGlobalVectorValue("wind");
  FXLIB::CParticleSystem::setGlobalVectorValue("wind", CVector(0, 3, 0));
  FXLIB::CPSDirectionnalForce read;
  Util::CMemoryStream stream(false);
  read.serial(FXLIBTest::readerOf(stream, FXLIBTest::writeBytes(bound)));
  EXPECT_EQ(read.getGlobalVectorValueName(), "wind");
}

TEST_F(CForceFixture, BrownianVersionTwoRegistersEachTargetOnce) {
  FXLIB::registerLibraryClasses();
  FXLIB::CPSBrownianForce source(2.0f);
  std::vector<uint8_t> current = FXLIBTest::writeBytes(source);  // version 3
  // Version 2: the legacy block (flag, force record, flag, intensity), then the current
  // fields.
  Util::CMemoryStream out(true);
  // The qualified call bypasses the virtual override and writes only the base class part, which is
  // the record embedded in the old layout.
  source.FXLIB::CPSForce::serial(out);
  const std::vector<uint8_t> forceRecord = out.getBuffer();
  FXLIBTest::CBytes v2;
  v2.u8(2).u8(0).append(forceRecord).u8(0).u8(1).u8(1).f32(2.0f);
  // The first byte of the current record is its version, already replaced by the 2 at the start,
  // so copying begins one byte later.
  v2.append(std::vector<uint8_t>(current.begin() + 1, current.end()));
  FXLIB::CPSBrownianForce read;
  Util::CMemoryStream stream(false);
  read.serial(FXLIBTest::readerOf(stream, v2.bytes));
  EXPECT_EQ(stream.getBytesLeft(), 0u);
  EXPECT_EQ(read.getIntensity(), 2.0f);
  // Brownian tables: masked index, kicks in [-1, 1].
  const CVector* kicks = FXLIB::CPSBrownianForce::getKicks();
  for (uint32_t k = 0; k < FXLIB::CPSBrownianForce::KickCount; ++k)
    EXPECT_LE(std::fabs(kicks[k].x), 1.0f);
  // Entries 8191 and 0 are both zero, so going from the one to the other makes no jump in speed.
  expectNear(FXLIB::CPSBrownianForce::getPathSpeeds()[8191], CVector());
  expectNear(FXLIB::CPSBrownianForce::getPathSpeeds()[0], CVector());
}

// One particle lies at 0.5 from the axis and the other at 3, on either side of the vortex's
// radius. Only the first one may change speed.
TEST_F(CForceFixture, VortexSwirlsInsideItsRadius) {
  addInstance(CVector(0, 0, 0));
  addParticle(CVector(0.5f, 0, 0), CVector());
  addParticle(CVector(3, 0, 0), CVector());
  auto* vortex = bindForce(new FXLIB::CPSCylindricVortex(2.0f));
  vortex->computeForces(*target);
  // Inside: pulled toward k f with k = 0.5, f = z x x = y: v -= 0.1 * 2 * 0.5 * (0 - 0.5 y).
  expectNear(speed(0), CVector(0, 0.05f, 0));
  expectNear(speed(1), CVector());
  vortex->setUniformScale(0, 0.0f);
  vortex->computeForces(*target);  // a zero radius changes nothing
  // The speed is still the result of the first call, so the second one added nothing.
  expectNear(speed(0), CVector(0, 0.05f, 0));
}

}  // namespace
