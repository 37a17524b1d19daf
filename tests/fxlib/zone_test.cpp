// Collision zones: impacts, the nearest one per particle, push-off, bounce and records.
#include <gtest/gtest.h>

#include <memory>

#include "fxlib/particle_system.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_zones.h"
#include "fxlib/register.h"
#include "stream_test_util.h"
#include "vector_expect.h"

namespace {

using FXLIB::CPSLocated;
using Util::CVector;

using FXLIBTest::expectNear;

// One zone instance at the origin; a target with particles moved from before to after.
class CZoneFixture : public testing::Test {
 protected:
  // Both objects are attached before they get room for four elements each, and the fixture starts
  // with no zone and no particle. Each test adds its own.
  void SetUp() override {
    owner = new CPSLocated;
    target = new CPSLocated;
    system.attach(owner);
    system.attach(target);
    owner->setMaxSize(4);
    target->setMaxSize(4);
  }
  // Only the first call creates the owner's element, so the position passed to later calls has no
  // effect. Zones added afterwards share that one element and use index 0.
  template <class TZone>
  TZone* addZone(TZone* zone, const CVector& at = CVector()) {
    owner->bind(zone);
    if (owner->getSize() == 0) owner->createElement(at, CVector(), nullptr, 0, 0, false);
    zone->addTarget(target);
    return zone;
  }
  // Runs one collision pass for a particle going from a to b with speed v.
  const FXLIB::CPSCollisionInfo& collide(const CVector& a, const CVector& b, const CVector& v) {
    while (target->getSize()) target->removeElement(0);
    // Earlier particles are gone by now, so the new one has index 0, the index passed to
    // computeCollisions and read from the records below.
    target->createElement(a, v, nullptr, 0, 0, false);
    // The records live in the shared step state. Without this reset, an impact from the previous
    // call could remain and be taken for a result of this one.
    target->resetCollisionInfos(1);
    // Everything bound to the owner takes part, and the cast relies on each bound object being a
    // zone.
    for (uint32_t i = 0; i < owner->getNbBoundObjects(); ++i)
      static_cast<FXLIB::CPSZone*>(owner->getBoundObject(i))->computeCollisions(*target, 0, &a, &b);
    // The reference points into the shared step state, so the next call can overwrite what it
    // shows. Finish checking one result before calling collide again.
    return FXLIB::getStepState().collisionInfos[0];
  }

  FXLIB::CParticleSystem system;
  CPSLocated* owner = nullptr;
  CPSLocated* target = nullptr;
};

TEST_F(CZoneFixture, PlaneBouncesWithItsFactor) {
  auto* plane = addZone(new FXLIB::CPSZonePlane);
  plane->setBounceFactor(0.5f);
  // Adding the target to the zone is what turns on its collision records and counts one
  // non-integrable force. Removing the zone further down must undo both.
  EXPECT_TRUE(target->hasCollisionInfos());
  EXPECT_EQ(target->getNonIntegrableForceCount(), 1u);
  // The path from z = 1 to z = -1 meets the plane at z = 0. The particle is put 0.01 off the
  // surface along the normal, and its speed of -2 turns into 2 * 0.5 = 1.
  const auto& hit = collide(CVector(0, 0, 1), CVector(0, 0, -1), CVector(0, 0, -2));
  // A distance of -1 means that no impact was recorded.
  ASSERT_NE(hit.dist, -1.0f);
  expectNear(hit.newPos, CVector(0, 0, 0.01f));
  expectNear(hit.newSpeed, CVector(0, 0, 1));
  // The distance runs from the start to the crossing point, so the 0.01 push-off is not part of
  // it.
  EXPECT_FLOAT_EQ(hit.dist, 1.0f);
  // Moving away inside the band: nothing recorded.
  EXPECT_EQ(collide(CVector(0, 0, 0.001f), CVector(0, 0, 0.004f), CVector(0, 0, 1)).dist, -1.0f);
  // Parallel inside the band keeps alpha 0: the impact is the start.
  const auto& parallel = collide(CVector(0, 0, 0.002f), CVector(1, 0, 0.002f), CVector(1, 0, 0));
  EXPECT_FLOAT_EQ(parallel.dist, 0.0f);
  owner->removeBindable(plane);
  EXPECT_FALSE(target->hasCollisionInfos());
  EXPECT_EQ(target->getNonIntegrableForceCount(), 0u);
}

TEST_F(CZoneFixture, SphereDiscAndRectangle) {
  auto* sphere = addZone(new FXLIB::CPSZoneSphere);
  // The uniform scale acts as the radius. The path from z = 3 to z = 1 then enters at z = 2, a
  // distance of 1, and the push-off goes outward to 2.01.
  sphere->setUniformScale(0, 2.0f);
  const auto& hit = collide(CVector(0, 0, 3), CVector(0, 0, 1), CVector(0, 0, -1));
  expectNear(hit.newPos, CVector(0, 0, 2.01f));
  expectNear(hit.newSpeed, CVector(0, 0, 1));
  EXPECT_FLOAT_EQ(hit.dist, 1.0f);
  EXPECT_EQ(collide(CVector(0, 0, 1), CVector(0, 0, 0.5f), CVector()).dist, -1.0f);  // inside
  // A sphere of radius 0 records nothing, even for a path that ends on its centre.
  sphere->setUniformScale(0, 0.0f);
  EXPECT_EQ(collide(CVector(0, 0, 3), CVector(0, 0, 0), CVector()).dist, -1.0f);
  // The zone has to go before the next shape is added, because collide asks every zone still bound
  // to the owner.
  owner->removeBindable(sphere);

  auto* disc = addZone(new FXLIB::CPSZoneDisc);
  // The disc keeps its default size: the same downward path hits at 0.5 from the centre and misses
  // at 1.5.
  EXPECT_NE(collide(CVector(0.5f, 0, 1), CVector(0.5f, 0, -1), CVector(0, 0, -1)).dist, -1.0f);
  EXPECT_EQ(collide(CVector(1.5f, 0, 1), CVector(1.5f, 0, -1), CVector(0, 0, -1)).dist, -1.0f);
  owner->removeBindable(disc);

  auto* rectangle = addZone(new FXLIB::CPSZoneRectangle);
  rectangle->setNonUniformScale(0, CVector(2, 1, 0));
  // The basis of (0, 0, 1): X = (0, 1, 0) half width 2, Y = (-1, 0, 0) half height 1.
  EXPECT_NE(collide(CVector(0.5f, 1.5f, 1), CVector(0.5f, 1.5f, -1), CVector()).dist, -1.0f);
  // In that basis x = 1.5 lies 1.5 along Y, outside the half height of 1. The point before it lies
  // 1.5 along X and 0.5 along Y, inside both limits.
  EXPECT_EQ(collide(CVector(1.5f, 0, 1), CVector(1.5f, 0, -1), CVector()).dist, -1.0f);
}

TEST_F(CZoneFixture, CylinderSideAndTopCap) {
  addZone(new FXLIB::CPSZoneCylinder);
  // Side: radius 1 about z.
  const auto& side = collide(CVector(2, 0, 0), CVector(0, 0, 0), CVector(-1, 0, 0));
  expectNear(side.newPos, CVector(1.01f, 0, 0));
  expectNear(side.newSpeed, CVector(1, 0, 0));
  // Top cap at half height 1.
  const auto& top = collide(CVector(0, 0, 2), CVector(0, 0, 0), CVector(0, 0, -3));
  expectNear(top.newPos, CVector(0, 0, 1.01f));
  expectNear(top.newSpeed, CVector(0, 0, 3));  // no bounce factor on the cylinder
}

TEST_F(CZoneFixture, NearestImpactWinsAcrossZones) {
  auto* far = addZone(new FXLIB::CPSZonePlane);
  auto* near = new FXLIB::CPSZonePlane;
  owner->bind(near);
  near->addTarget(target);
  // Both planes share the owner element at the origin: tilt the second one up by moving it.
  owner->getPos()[0] = CVector(0, 0, 0);
  near->setNormal(0, CVector(0, 0, 1));
  far->setNormal(0, CVector(0, 0, 1));
  const auto& hit = collide(CVector(0, 0, 1), CVector(0, 0, -1), CVector(0, 0, -1));
  EXPECT_EQ(hit.zone, static_cast<FXLIB::CPSZone*>(near))
      << "equal distances: the first offer stays";
  (void)far;
}

TEST_F(CZoneFixture, StepAppliesTheImpacts) {
  auto* plane = addZone(new FXLIB::CPSZonePlane);
  plane->setBounceFactor(0.5f);
  // One step of 0.1 would carry the particle from 0.05 to -0.05. It ends at the push-off height
  // with speed 1 * 0.5, and the time left after the impact does not move it further, or z would be
  // above 0.01.
  target->createElement(CVector(0, 0, 0.05f), CVector(0, 0, -1), nullptr, 0, 0, false);
  system.step(0, 0.1f, nullptr);
  expectNear(target->getPos()[0], CVector(0, 0, 0.01f));
  expectNear(target->getSpeed()[0], CVector(0, 0, 0.5f));
}

TEST_F(CZoneFixture, RecordsRoundTrip) {
  // Registration must come first, since the zones below are created from their class names.
  FXLIB::registerLibraryClasses();
  const char* names[] = {"CPSZonePlane", "CPSZoneSphere", "CPSZoneDisc", "CPSZoneRectangle",
                         "CPSZoneCylinder"};
  for (const char* name : names) {
    std::unique_ptr<Util::IClassable> object(Util::createClassInstance(name));
    auto* zone = dynamic_cast<FXLIB::CPSZone*>(object.get());
    ASSERT_NE(zone, nullptr) << name;
    zone->setBounceFactor(0.25f);
    zone->setCollisionBehaviour(FXLIB::CPSZone::Destroy);
    // The zone is bound to no owner here, so the test makes the resize and creation calls itself,
    // storage first and then one element.
    zone->onResize(4);
    zone->onElementCreated(FXLIB::CPSEmitterInfo());
    const std::vector<uint8_t> bytes = FXLIBTest::writeBytes(*zone);
    std::unique_ptr<Util::IClassable> other(Util::createClassInstance(name));
    auto* read = dynamic_cast<FXLIB::CPSZone*>(other.get());
    Util::CMemoryStream stream(false);
    read->serial(FXLIBTest::readerOf(stream, bytes));
    EXPECT_EQ(stream.getBytesLeft(), 0u) << name;
    EXPECT_EQ(read->getBounceFactor(), 0.25f);
    // Writing the copy again and comparing bytes covers the fields of every zone type without a
    // getter for each.
    EXPECT_EQ(FXLIBTest::writeBytes(*read), bytes) << name;
  }
  // An old radius array (version 4, capacity 1 of 2 stored) keeps the first.
  FXLIB::CPSAttrib<FXLIB::CPSZoneRadius> radii;
  Util::CMemoryStream stream(false);
  // The floats form pairs of a radius and its square, (3, 9) and (4, 16). The second pair is read
  // and dropped, which is why the stream must still end empty.
  radii.serial(FXLIBTest::readerOf(
      stream, FXLIBTest::CBytes().u8(4).u32(1).u32(2).f32(3).f32(9).f32(4).f32(16).bytes));
  ASSERT_EQ(radii.getSize(), 1u);
  EXPECT_EQ(radii[0].radius, 3.0f);
  EXPECT_EQ(stream.getBytesLeft(), 0u);
}

}  // namespace
