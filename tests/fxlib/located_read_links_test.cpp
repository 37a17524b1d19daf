// Reading locateds and the forces that act on them: a targeter list holds exactly the bindables
// that link to the located, whatever part of the record fails.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fxlib/particle_system.h"
#include "fxlib/particle_system_shape.h"
#include "fxlib/ps_forces.h"
#include "fxlib/ps_located.h"
#include "fxlib/register.h"
#include "stream_test_util.h"
#include "test_bindables.h"
#include "util/base/class_registry.h"

namespace {

using FXLIB::CPSLocated;
using FXLIBTest::CBytes;

// A force that counts the live ones, so that a leak or a double free shows without a sanitizer.
class CCountedForce : public FXLIBTest::CTestForce {
 public:
  CCountedForce() { ++live; }
  ~CCountedForce() override { --live; }
  void getClassName(std::string& className) const override { className = "CCountedForce"; }
  static int live;
};
int CCountedForce::live = 0;

void registerAll() {
  FXLIB::registerLibraryClasses();
  Util::registerClass("CCountedForce", [] { return new CCountedForce; });
}

constexpr uint64_t LocatedId = 1;
constexpr uint64_t ForceId = 2;

CBytes emptyArray() { return CBytes().u8(5).u32(1).u32(0); }

// A located record without a system, up to and including its targeter list.
CBytes locatedHead(const CBytes& targeters, uint32_t targeterCount) {
  CBytes b;
  b.u8(7).u8(2).id(0).u32(0).str("");
  for (int i = 0; i < 5; ++i) b.append(emptyArray().bytes);
  b.u32(0).u32(1).u8(1).u32(0).u8(0).f32(1).u8(0).f32(1);
  return b.u32(targeterCount).append(targeters.bytes);
}

// The counted force, new, owned by and targeting the located.
CBytes forceOfLocated() {
  CBytes b;
  b.id(ForceId).named("CCountedForce");
  b.u8(1);                                             // force
  b.u8(1).id(LocatedId).str("").u32(1).id(LocatedId);  // targets
  b.u8(4).id(LocatedId).u32(0).str("").u32(0);         // bindable
  return b;
}

CBytes locatedTail(uint32_t boundCount, bool cut) {
  CBytes b;
  b.u32(boundCount);
  for (uint32_t i = 0; i < boundCount; ++i) b.id(ForceId);
  if (!cut) b.u8(0).u8(0).u8(0).u32(0);
  return b;
}

std::vector<uint8_t> located(uint32_t boundCount, bool cutAfterTargeters, bool cutAtEnd) {
  CBytes b;
  b.id(LocatedId).named("CPSLocated");
  b.append(locatedHead(forceOfLocated(), 1).bytes);
  if (!cutAfterTargeters) b.append(locatedTail(boundCount, cutAtEnd).bytes);
  return b.bytes;
}

Util::IStreamable* readAlone(const std::vector<uint8_t>& bytes) {
  Util::CMemoryStream stream(false);
  stream.setBuffer(bytes);
  Util::IStreamable* object = nullptr;
  stream.serialPolyPtr(object);
  return object;
}

TEST(LocatedReadLinks, ForcesMadeByAFailedRecordAreFreed) {
  registerAll();
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"named as owner, never bound", located(0, false, false)},
      {"cut after the targeter list", located(0, true, false)},
      {"bound, cut after the bindables", located(1, false, true)},
  };
  for (const Case& c : cases) {
    CCountedForce::live = 0;
    EXPECT_THROW(readAlone(c.bytes), std::exception) << c.what;
    EXPECT_EQ(CCountedForce::live, 0) << c.what;
  }
}

TEST(LocatedReadLinks, AWholeRecordListsItsForceOnce) {
  registerAll();
  CCountedForce::live = 0;
  std::unique_ptr<Util::IStreamable> object(readAlone(located(1, false, false)));
  auto* read = dynamic_cast<CPSLocated*>(object.get());
  ASSERT_NE(read, nullptr);
  ASSERT_EQ(read->getNumTargeters(), 1u);
  ASSERT_EQ(read->getNbBoundObjects(), 1u);
  EXPECT_EQ(read->getTargeter(0), read->getBoundObject(0));
  auto* force = static_cast<FXLIB::CPSForce*>(read->getTargeter(0));
  ASSERT_EQ(force->getNumTargets(), 1u);
  EXPECT_EQ(force->getTarget(0), read);
  object.reset();
  EXPECT_EQ(CCountedForce::live, 0);
}

// A located first stored inside the target list of another located's force: that force links
// only once the located's record is over, after a force the record itself holds, and still
// takes its stored place first.
TEST(LocatedReadLinks, ATargeterThatLinksLateKeepsItsStoredPlace) {
  registerAll();
  FXLIB::CParticleSystem system;
  auto* source = new CPSLocated;
  auto* target = new CPSLocated;
  system.attach(source);
  system.attach(target);
  auto* outer = new FXLIB::CPSGravity(1.0f);
  auto* own = new FXLIB::CPSFluidFriction(2.0f);
  source->bind(outer);
  target->bind(own);
  outer->addTarget(target);
  own->addTarget(target);
  ASSERT_EQ(target->getTargeter(0), outer);
  FXLIB::CParticleSystemShape shape;
  shape.buildFromSystem(system);
  Util::CSmartPtr<FXLIB::CParticleSystem> copy = shape.instantiate();
  ASSERT_NE(copy, nullptr);
  auto* readSource = static_cast<CPSLocated*>(copy->getProcess(0));
  auto* readTarget = static_cast<CPSLocated*>(copy->getProcess(1));
  ASSERT_EQ(readTarget->getNumTargeters(), 2u);
  EXPECT_EQ(readTarget->getTargeter(0), readSource->getBoundObject(0));
  EXPECT_EQ(readTarget->getTargeter(1), readTarget->getBoundObject(0));
}

}  // namespace
