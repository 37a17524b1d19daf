// A whole effect: an emitter, gravity and a floor, stored in a shape and run.
#include <gtest/gtest.h>

#include "fxlib/particle_system.h"
#include "fxlib/particle_system_shape.h"
#include "fxlib/ps_emitter_kinds.h"
#include "fxlib/ps_forces.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_zones.h"
#include "fxlib/register.h"

namespace {

// Builds a fountain that emits drops, pulls them down with gravity and stops them with a plane,
// then runs a copy made through the shape instead of the source. The checks on the copy cover the
// links between its processes, the drops' heights after 100 steps and the bounding box.
TEST(SystemScene, EmittedParticlesFallAndBounceOffTheFloor) {
  FXLIB::registerLibraryClasses();
  FXLIB::CParticleSystem source;
  auto* fountain = new FXLIB::CPSLocated;
  auto* drops = new FXLIB::CPSLocated;
  auto* floor = new FXLIB::CPSLocated;
  source.attach(fountain);
  source.attach(drops);
  source.attach(floor);
  drops->setMaxSize(500);
  drops->setInitialLife(3.0f);
  auto* emitter = new FXLIB::CPSEmitterDirectionnal;
  fountain->bind(emitter);
  emitter->setEmittedType(drops);
  emitter->setDir(Util::CVector(0, 0, 1));
  emitter->setEmitSpeed(2.0f);
  emitter->setGenNb(2);
  fountain->createElement(Util::CVector(0, 0, 1), Util::CVector(), nullptr, 0, 0, false);
  auto* gravity = new FXLIB::CPSGravity(9.8f);
  fountain->bind(gravity);
  gravity->addTarget(drops);
  auto* plane = new FXLIB::CPSZonePlane;
  floor->bind(plane);
  floor->createElement(Util::CVector(), Util::CVector(), nullptr, 0, 0, false);
  plane->addTarget(drops);
  plane->setBounceFactor(0.5f);

  FXLIB::CParticleSystemShape shape;
  shape.buildFromSystem(source);
  Util::CSmartPtr<FXLIB::CParticleSystem> system = shape.instantiate();
  ASSERT_NE(system, nullptr);
  // Processes keep their attach order: fountain 0, drops 1, floor 2.
  auto* readDrops = static_cast<FXLIB::CPSLocated*>(system->getProcess(1));
  EXPECT_TRUE(readDrops->hasCollisionInfos());
  EXPECT_EQ(readDrops->getNonIntegrableForceCount(), 1u);
  EXPECT_EQ(readDrops->getNumIntegrableForces(), 1u);
  // 100 steps of 0.02 s make 2 s, less than the 3 s life, so no drop has expired by the end.
  for (int frame = 0; frame < 100; ++frame) system->step(0, 0.02f, &shape);
  ASSERT_GT(readDrops->getSize(), 100u);
  float lowest = 1.0f, highest = 0.0f;
  for (uint32_t i = 0; i < readDrops->getSize(); ++i) {
    lowest = std::min(lowest, readDrops->getPos()[i].z);
    highest = std::max(highest, readDrops->getPos()[i].z);
  }
  // A drop from z = 1 at speed 2 lands after about 0.7 s; without the floor the oldest would be
  // near -14.6.
  EXPECT_GE(lowest, -0.05f) << "the floor holds the drops";
  // The rise is 2 * 2 / (2 * 9.8), so drops peak near 1.2.
  EXPECT_GT(highest, 1.0f) << "launched upward first";
  // Only locateds with bindables that contribute have a box: the fountain's and the floor's.
  Util::CAABBox box;
  system->getBBox(box);
  // Exactly the fountain element's height; drops above it do not count.
  EXPECT_EQ(box.getMax().z, 1.0f);
  EXPECT_EQ(box.getMin().z, 0.0f);
}

}  // namespace
