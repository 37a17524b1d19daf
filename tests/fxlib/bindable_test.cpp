/*
 * Checks that a located, its bindables and their system stay in step: bindables sorted by
 * priority, data built for elements that already exist, extern ids registered with the system, and
 * targets that forget a bindable once it lets go. Other tests read hand-made records of single
 * parts, or take a whole system through a shape, where buildFromSystem stores the system and
 * instantiate makes a new one from what was stored. Bindables made with new are handed to a
 * located by bind, so a test deletes one itself only after unbind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fxlib/particle_system.h"
#include "fxlib/particle_system_shape.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_located_bindable.h"
#include "fxlib/ps_mover.h"
#include "fxlib/register.h"
#include "util/base/class_registry.h"
#include "util/base/smart_ptr.h"
#include "util/stream/stream.h"
#include "stream_test_util.h"
#include "test_bindables.h"

namespace {

using FXLIB::CParticleSystem;
using FXLIB::CPSLocated;
using FXLIBTest::CBytes;
using FXLIBTest::CHookLog;
using FXLIBTest::CTestEmitter;
using FXLIBTest::CTestForce;
using FXLIBTest::CTestParticle;

// Version 1 stores the mode as one byte in which any nonzero value, 7 as well as 1, means the
// system matrix and 0 the world matrix. Version 2 stores the mode itself as 32 bits, and version 0
// has no mode field and gives the system matrix. The qualified call reads the process part of the
// record alone, into a fresh located for each case.
TEST(PSProcess, RecordVersionsGiveTheMatrixMode) {
  struct CCase {
    std::vector<uint8_t> bytes;
    uint32_t mode;
  };
  const CCase cases[] = {
      {CBytes().u8(1).id(0).u8(1).bytes, FXLIB::PSSystemMatrix},
      {CBytes().u8(1).id(0).u8(0).bytes, FXLIB::PSWorldMatrix},
      {CBytes().u8(1).id(0).u8(7).bytes, FXLIB::PSSystemMatrix},
      {CBytes().u8(2).id(0).u32(2).bytes, FXLIB::PSUserMatrix},
      {CBytes().u8(0).id(0).bytes, FXLIB::PSSystemMatrix},
  };
  for (const CCase& c : cases) {
    CPSLocated located;
    Util::CMemoryStream stream(false);
    located.CParticleSystemProcess::serial(FXLIBTest::readerOf(stream, c.bytes));
    EXPECT_EQ(located.getMatrixMode(), c.mode);
    EXPECT_EQ(stream.getBytesLeft(), 0u);
  }
}

// The count lives in the system and follows the process: attach adds one for a mode set earlier,
// setOwner moves it from a to b, and leaving the user mode takes it off whichever system is the
// owner at that time.
TEST(PSProcess, UserMatrixUsesFollowModeAndOwner) {
  CParticleSystem a, b;
  auto* located = new CPSLocated;
  located->setMatrixMode(FXLIB::PSUserMatrix);
  a.attach(located);
  EXPECT_EQ(a.getUserMatrixUsageCount(), 1u);
  located->setOwner(&b);
  EXPECT_FALSE(a.hasUserMatrixInfo());
  EXPECT_EQ(b.getUserMatrixUsageCount(), 1u);
  located->setMatrixMode(FXLIB::PSSystemMatrix);
  EXPECT_FALSE(b.hasUserMatrixInfo());
  // b is declared after a and so is destroyed first; without this line the located would still
  // name b as its owner by then.
  located->setOwner(&a);
}

TEST(PSBindable, TypesAndPriorities) {
  CTestForce force;
  CTestParticle particle;
  CTestEmitter emitter;
  FXLIBTest::CTestZone zone;
  // Each pair is the type, then the priority. Lower priorities come first in a located, so an
  // emitter with 500 stands ahead of a particle with 1000.
  const std::pair<FXLIB::CPSLocatedBindable*, std::pair<uint32_t, uint32_t>> cases[] = {
      {&force, {0, 4000}}, {&particle, {1, 1000}}, {&emitter, {2, 500}}, {&zone, {4, 3500}}};
  for (auto& [bindable, expected] : cases) {
    EXPECT_EQ(bindable->getType(), expected.first);
    EXPECT_EQ(bindable->getPriority(), expected.second);
  }
}

// Bindables may join a located that already has elements. The newcomer is first told the maximum
// size, then has the three existing elements created for it one at a time, so its own data ends up
// as long as that of the others. The located's count stays 3 throughout.
TEST(PSBindable, BindKeepsPriorityOrderAndBuildsLateData) {
  CPSLocated located;
  located.setMaxSize(3);
  for (int i = 0; i < 3; ++i)
    located.createElement(Util::CVector(), Util::CVector(), nullptr, 0, 0, false);
  auto* emitter = new CTestEmitter;
  auto* first = new CTestParticle;
  located.bind(first);
  located.bind(emitter);
  CHookLog log;
  auto* late = new CTestParticle(&log);
  EXPECT_TRUE(located.bind(late));
  // A newcomer goes before bindables of equal priority.
  EXPECT_EQ(located.getBoundObject(0), emitter);
  EXPECT_EQ(located.getBoundObject(1), late);
  EXPECT_EQ(located.getBoundObject(2), first);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"resize 3", "created size=0", "created size=1",
                                                 "created size=2"}));
  EXPECT_EQ(located.getSize(), 3u);

  log.lines.clear();
  // unbind returns the bindable to the caller, who must delete it. It has to leave here because
  // log, declared after located, is destroyed first, and a bindable still bound would keep a
  // pointer to it. Its data is dropped element by element, at index 0 each time, so the indices
  // stay valid as it shrinks.
  FXLIB::CPSLocatedBindable* taken = located.unbind(located.getIndexOf(late));
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{"dropAll", "removed 0", "removed 0", "removed 0"}));
  EXPECT_EQ(taken->getOwner(), nullptr);
  delete taken;
}

// Id 0 means no id. An id set before bind is registered when the bindable reaches a system through
// its located; a later change takes the old id out of the system, and so does removing the
// bindable.
TEST(PSBindable, ExternIdsRegisterWithTheSystem) {
  CParticleSystem system;
  auto* located = new CPSLocated;
  system.attach(located);
  auto* emitter = new CTestEmitter;
  emitter->setExternId(7);  // unbound: only stored
  located->bind(emitter);
  EXPECT_EQ(system.countBindablesWithId(7), 1u);
  emitter->setExternId(0);
  EXPECT_EQ(system.countBindablesWithId(7), 0u);
  EXPECT_EQ(emitter->getExternId(), 0u);
  emitter->setExternId(9);
  EXPECT_EQ(system.getBindableWithId(9, 0), emitter);
  located->removeBindable(emitter);
  EXPECT_EQ(system.countBindablesWithId(9), 0u);
}

TEST(PSBindable, BindableRecordVersions) {
  CTestParticle particle;
  particle.setName("kept");
  particle.setLOD(2);
  Util::CMemoryStream stream(false);
  // Version 1: the owner only.
  particle.serial(FXLIBTest::readerOf(stream, CBytes().u8(1).id(0).bytes));
  EXPECT_EQ(particle.getLOD(), 2u);
  // Version 4: the name is read past; the extern id is applied.
  particle.serial(
      FXLIBTest::readerOf(stream, CBytes().u8(4).id(0).u32(1).str("other").u32(5).bytes));
  EXPECT_EQ(particle.getLOD(), 1u);
  EXPECT_EQ(particle.getName(), "kept");
  EXPECT_EQ(particle.getExternId(), 5u);
  EXPECT_EQ(stream.getBytesLeft(), 0u);
  EXPECT_THROW(particle.serial(FXLIBTest::readerOf(stream, CBytes().u8(5).bytes)),
               Util::EVersionException);
  // The name is written although this reader skips it, so the record keeps its layout.
  EXPECT_EQ(FXLIBTest::writeBytes(particle), CBytes().u8(4).id(0).u32(1).str("kept").u32(5).bytes);
}

// This record has a version of its own, apart from the bindable's: version, owner, name, count of
// targets. Unlike the bindable's record it applies the name it reads, so "gust" arrives in the
// copy.
TEST(PSBindable, TargetRecordCarriesNameAndTargets) {
  CTestForce force;
  force.setName("wind");
  Util::CMemoryStream out(true);
  force.CPSTargetLocatedBindable::serial(out);
  EXPECT_EQ(out.getBuffer(), CBytes().u8(1).id(0).str("wind").u32(0).bytes);

  CTestForce copy;
  Util::CMemoryStream stream(false);
  copy.CPSTargetLocatedBindable::serial(
      FXLIBTest::readerOf(stream, CBytes().u8(1).id(0).str("gust").u32(0).bytes));
  EXPECT_EQ(copy.getName(), "gust");
  EXPECT_EQ(stream.getBytesLeft(), 0u);
  // A null target is refused, and the bindable stays usable.
  EXPECT_THROW(copy.CPSTargetLocatedBindable::serial(
                   FXLIBTest::readerOf(stream, CBytes().u8(1).id(0).str("").u32(1).id(0).bytes)),
               Util::EStreamFormatException);
  EXPECT_EQ(copy.getNumTargets(), 0u);
  EXPECT_THROW(
      copy.CPSTargetLocatedBindable::serial(FXLIBTest::readerOf(stream, CBytes().u8(2).bytes)),
      Util::EVersionException);
}

// A target keeps a list of its targeters, so each way of letting go must clear both sides, or the
// located would hold a pointer to a dead force. The locateds are declared first and so outlive
// both forces.
TEST(PSBindable, TargetsForgetTheBindableOnEveryRelease) {
  CPSLocated a, b;
  {
    CTestForce force;
    force.addTarget(&a);
    force.addTarget(&b);
    force.detachTarget(&a);
    EXPECT_EQ(a.getNumTargeters(), 0u);
    EXPECT_EQ(b.getNumTargeters(), 1u);
  }
  EXPECT_EQ(b.getNumTargeters(), 0u);  // the destructor
  CTestForce force;
  force.addTarget(&a);
  force.dropReferencesTo(&a);
  EXPECT_EQ(force.getNumTargets(), 0u);
  EXPECT_EQ(a.getNumTargeters(), 0u);
}

// A bindable that keeps values for each element of its located (a zone, a vortex), read with
// values for fewer elements than the located holds, is refused: a step would read past them.
// Written whole, each reads back and steps.
TEST(PSBindable, PerElementValuesThatAreNotThoseOfTheLocatedAreRefused) {
  // Both createClassInstance and the reading of a shape find classes by name, so they must be
  // registered first.
  FXLIB::registerLibraryClasses();
  struct CCase {
    const char* className;
    const char* values;
  };
  const CCase cases[] = {
      {"CPSZonePlane", "zone"},     {"CPSZoneSphere", "zone"},   {"CPSZoneDisc", "zone"},
      {"CPSZoneRectangle", "zone"}, {"CPSZoneCylinder", "zone"}, {"CPSCylindricVortex", "vortex"},
  };
  for (const CCase& c : cases) {
    for (const bool damaged : {false, true}) {
      SCOPED_TRACE(std::string(c.className) + (damaged ? " damaged" : " whole"));
      FXLIB::CParticleSystem system;
      auto* located = new FXLIB::CPSLocated;
      system.attach(located);
      located->setMaxSize(4);
      auto* bindable =
          dynamic_cast<FXLIB::CPSTargetLocatedBindable*>(Util::createClassInstance(c.className));
      ASSERT_NE(bindable, nullptr);
      // Bound before the elements are made, the bindable receives its values as each element is
      // created.
      located->bind(bindable);
      bindable->addTarget(located);
      for (int i = 0; i < 2; ++i)
        located->createElement(Util::CVector(), Util::CVector(), nullptr, 0, 0, false);
      // The bindable's values fall one behind its located's elements.
      if (damaged) bindable->onElementRemoved(0);
      FXLIB::CParticleSystemShape shape;
      // The mismatch, one value against two elements, is stored without complaint; it is
      // instantiate that must refuse it.
      shape.buildFromSystem(system);
      if (!damaged) {
        Util::CSmartPtr<FXLIB::CParticleSystem> copy = shape.instantiate();
        ASSERT_NE(copy, nullptr);
        // Reading back is not enough: the copy must also survive a step, which uses the values of
        // each element.
        copy->step(0, 0.1f, &shape);
        continue;
      }
      try {
        shape.instantiate();
        ADD_FAILURE() << "no exception";
      } catch (const Util::EStreamFormatException& e) {
        EXPECT_EQ(std::string(e.what()), std::string("corrupt stream: ") + c.values +
                                             " values that are not those of the 2 elements of "
                                             "their located (in a record of class " +
                                             c.className + ")");
      }
    }
  }
  // An emitter keeps phases for each element too, read and checked first: the values of its kind
  // are damaged in the written bytes alone, one of two values of 7.5 taken out.
  const std::vector<uint8_t> whole = FXLIBTest::CBytes().u32(2).f32(7.5f).f32(7.5f).bytes;
  // The count drops along with the value, 12 bytes becoming 8, so the list is well formed in
  // itself and only a comparison with the located's two elements can refuse it.
  const std::vector<uint8_t> short1 = FXLIBTest::CBytes().u32(1).f32(7.5f).bytes;
  for (const char* className : {"CPSSphericalEmitter", "CPSEmitterRectangle"}) {
    SCOPED_TRACE(className);
    FXLIB::CParticleSystem system;
    auto* located = new FXLIB::CPSLocated;
    system.attach(located);
    located->setMaxSize(4);
    Util::IClassable* made = Util::createClassInstance(className);
    auto* emitter = dynamic_cast<FXLIB::CPSLocatedBindable*>(made);
    // Both pointers name one object, which the located takes over through bind; mover must not be
    // freed separately.
    auto* mover = dynamic_cast<FXLIB::IPSMover*>(made);
    ASSERT_NE(emitter, nullptr);
    ASSERT_NE(mover, nullptr);
    located->bind(emitter);
    for (uint32_t i = 0; i < 2; ++i) {
      located->createElement(Util::CVector(), Util::CVector(), nullptr, 0, 0, false);
      // Giving both elements 7.5 makes the bytes of count and values a pattern that the search
      // below can find in the record.
      mover->setUniformScale(i, 7.5f);
    }
    FXLIB::CParticleSystemShape shape;
    shape.buildFromSystem(system);
    // The shape's record: its version byte, the count of the system's bytes, then those bytes.
    std::vector<uint8_t> record = FXLIBTest::writeBytes(shape);
    const auto at = std::search(record.begin(), record.end(), whole.begin(), whole.end());
    ASSERT_NE(at, record.end());
    // Kept as an offset because erase and insert invalidate the iterator.
    const ptrdiff_t offset = at - record.begin();
    record.erase(record.begin() + offset, record.begin() + offset + ptrdiff_t(whole.size()));
    record.insert(record.begin() + offset, short1.begin(), short1.end());
    uint32_t systemBytes = 0;
    std::memcpy(&systemBytes, &record[1], 4);
    // The stored byte count must shrink by the same 12 - 8 = 4, or the shape would expect more
    // bytes than remain and fail before the emitter is read. The count starts at index 1, after
    // the version byte, and memcpy avoids an unaligned access.
    systemBytes -= uint32_t(whole.size() - short1.size());
    std::memcpy(&record[1], &systemBytes, 4);
    FXLIB::CParticleSystemShape damaged;
    Util::CMemoryStream stream(false);
    damaged.serial(FXLIBTest::readerOf(stream, record));
    try {
      damaged.instantiate();
      ADD_FAILURE() << "no exception";
    } catch (const Util::EStreamFormatException& e) {
      // The message speaks of emitter values, which shows that the phases passed their own check
      // and the shortened list was the one refused.
      EXPECT_EQ(std::string(e.what()),
                "corrupt stream: emitter values that are not those of the 2 elements of their "
                "located (in a record of class " +
                    std::string(className) + ")");
    }
  }
}

}  // namespace
