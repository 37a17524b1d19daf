/*
 * Checks how a located creates, queues, limits and removes its elements, and how it is stored and
 * read back. The first tests work on live objects, alone or attached to a system, and watch the
 * effects through test bindables that log their hooks. The record tests build the expected bytes
 * by hand with CBytes and compare them with what the writer makes, or feed them to the reader.
 * Classes that a reader has to make from a stored record are registered at the start of the test
 * that needs them. Locateds attached to a system are left to it, while those made on their own are
 * deleted by the test.
 */
#include "fxlib/ps_located.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "fxlib/particle_system.h"
#include "fxlib/ps_emitter_kinds.h"
#include "fxlib/register.h"
#include "stream_test_util.h"
#include "vector_expect.h"
#include "test_bindables.h"
#include "util/base/class_registry.h"
#include "util/math/matrix3.h"

namespace {

using FXLIB::CParticleSystem;
using FXLIB::CPSLocated;
using FXLIBTest::CBytes;
using FXLIBTest::CHookLog;
using FXLIBTest::CTestEmitter;
using FXLIBTest::CTestParticle;

using FXLIBTest::expectNear;

// A system turned a quarter about z (x goes to y) and moved to (10, 0, 0), with a user matrix
// moved to (0, 5, 0).
class CPlacedSystem : public testing::Test {
 protected:
  // One located for each matrix mode: 0 is the basis of the system, 1 the world and 2 the user
  // matrix. The mode doubles as the index into locateds and into the table of expected positions.
  void SetUp() override {
    sysMat = Util::CMatrix34(Util::CMatrix3(0, -1, 0, 1, 0, 0, 0, 0, 1), Util::CVector(10, 0, 0));
    userMat.setTrans(Util::CVector(0, 5, 0));
    for (uint32_t mode = 0; mode < 3; ++mode) {
      locateds[mode] = new CPSLocated;
      locateds[mode]->setMatrixMode(mode);
      locateds[mode]->setMaxSize(4);
      system.attach(locateds[mode]);
    }
    system.setSystemMatrix(&sysMat);
    system.setUserMatrix(&userMat);
  }

  // Declared ahead of the system that is handed their addresses, so they are destroyed after it.
  Util::CMatrix34 sysMat, userMat;
  CParticleSystem system;
  CPSLocated* locateds[3] = {};
};

TEST_F(CPlacedSystem, CreationConvertsPositionsBetweenBases) {
  // Conversions go through the world. From user to system basis, (1, 0, 0) is moved by (0, 5, 0)
  // to the world point (1, 5, 0); taking off the system's (10, 0, 0) leaves (-9, 5, 0), and
  // turning that back a quarter gives (5, 9, 0).
  const Util::CVector p(1, 0, 0);
  // expected[source][destination]
  const Util::CVector expected[3][3] = {
      {{1, 0, 0}, {10, 1, 0}, {10, -4, 0}},
      {{0, 9, 0}, {1, 0, 0}, {1, -5, 0}},
      {{5, 9, 0}, {1, 5, 0}, {1, 0, 0}},
  };
  for (uint32_t source = 0; source < 3; ++source) {
    CPSLocated* emitter = locateds[source];
    // Puts an element at index 0 to act as the emitting one named in the creations below.
    emitter->createElement(Util::CVector(), Util::CVector(), nullptr, 0, source, false);
    for (uint32_t dest = 0; dest < 3; ++dest) {
      SCOPED_TRACE(testing::Message() << source << " -> " << dest);
      CPSLocated* into = locateds[dest];
      int32_t i = into->createElement(p, Util::CVector(1, 0, 0), emitter, 0, source, false);
      ASSERT_GE(i, 0);
      expectNear(into->getPos()[uint32_t(i)], expected[source][dest]);
      // Makes room for the next round. Where source and destination are the same located, the new
      // element is at index 1, so the emitting element at 0 stays in place.
      into->removeElement(uint32_t(i));
    }
    emitter->removeElement(0);
  }
  // Speeds turn with the 3 x 3 part only.
  int32_t i = locateds[0]->createElement(p, Util::CVector(1, 0, 0), nullptr, 0, 1, false);
  // Turned back a quarter, the world's x axis is the system's -y; the system's offset of 10 must
  // not show up in a speed.
  expectNear(locateds[0]->getSpeed()[uint32_t(i)], Util::CVector(0, -1, 0));
}

TEST(PSLocated, CreationFillsEveryArrayAndTellsTheBindables) {
  CPSLocated located;
  located.setMaxSize(2);
  // A life of zero has no reciprocal, so a large fixed increment is expected in its place. A mass
  // of 4 is stored as its inverse, 0.25.
  located.setInitialLife(0.0f);
  located.setInitialMass(4.0f);
  CHookLog log;
  auto* particle = new CTestParticle(&log);
  auto* emitter = new CTestEmitter(nullptr, FXLIB::CPSEmitter::Once);
  located.bind(particle);
  located.bind(emitter);
  // Drops the lines logged while binding, so that only the creation is compared.
  log.lines.clear();
  EXPECT_EQ(located.createElement(Util::CVector(1, 2, 3), Util::CVector(), nullptr, 0, 0, true), 0);
  EXPECT_EQ(located.getTimeIncr()[0], 10000000.0f);
  EXPECT_EQ(located.getInvMass()[0], 0.25f);
  // The bindables are told while the size still excludes the new element, hence 0 for the first
  // one.
  EXPECT_EQ(log.lines, std::vector<std::string>{"created size=0"});
  // Once-emission: the new element emits (index 0, multiplier 1), not the ones before it.
  EXPECT_EQ(emitter->immediate, std::vector<uint32_t>{1});
  EXPECT_EQ(located.createElement(Util::CVector(), Util::CVector(), nullptr, 0, 0, true), 1);
  // An entry is 100 * index + multiplier, so the second element, at index 1, gives 101.
  EXPECT_EQ(emitter->immediate, (std::vector<uint32_t>{1, 101}));
  // Full, and the system does not grow locateds.
  EXPECT_EQ(located.createElement(Util::CVector(), Util::CVector(), nullptr, 0, 0, false), -1);
  EXPECT_EQ(located.getSize(), 2u);
  // The arrays must keep the size of the located; the refused creation may not have added an entry
  // to them.
  EXPECT_EQ(located.getPos().getSize(), 2u);
}

TEST(PSLocated, GrowsOneByOneReservingPowersOfTwo) {
  CParticleSystem system;
  auto* located = new CPSLocated;
  system.attach(located);
  located->setMaxSize(5);
  for (int i = 0; i < 5; ++i)
    located->createElement(Util::CVector(), Util::CVector(), nullptr, 0, 0, false);
  // Being in a system does not lift the limit by itself: a full located still answers -1 until
  // unlimited spawning is switched on.
  EXPECT_EQ(located->createElement(Util::CVector(), Util::CVector(), nullptr, 0, 0, false), -1);
  system.setSpawnUnlimited(true);
  EXPECT_EQ(located->createElement(Util::CVector(), Util::CVector(), nullptr, 0, 0, false), 5);
  // The maximum rises by just the one element needed, from 5 to 6, while the arrays reserve the
  // next power of two, 8, so that not each creation has to allocate.
  EXPECT_EQ(located->getMaxSize(), 6u);
  EXPECT_EQ(located->getPos().getCapacity(), 8u);
  located->setMaxSize(0xFFFF);
  EXPECT_EQ(located->getMaxLife(), -1.0f);  // lasts forever
}

TEST(PSLocated, QueueSpawnDrops) {
  CParticleSystem system;
  auto* emitterLocated = new CPSLocated;
  auto* into = new CPSLocated;
  system.attach(emitterLocated);
  system.attach(into);
  emitterLocated->setInitialLife(1.0f);
  emitterLocated->createElement(Util::CVector(), Util::CVector(), nullptr, 0, 0, false);
  // Spawn lists belong to the shared step state and are found by the index of the receiving
  // located, so this one is emptied before use and again at the end. Its allowed count is set by
  // hand because no step runs here.
  FXLIB::CSpawnVect& list = FXLIB::getStepState().getSpawnList(into->getIndex());
  list.spawns.clear();
  list.maxNumSpawns = 1;
  FXLIB::getStepState().realTimeRatio = 1.0f;

  into->queueSpawn(Util::CVector(), Util::CVector(), emitterLocated, 0, 0, 0.0f);
  EXPECT_EQ(list.spawns.size(), 1u);
  into->queueSpawn(Util::CVector(), Util::CVector(), emitterLocated, 0, 0, 0.0f);
  EXPECT_EQ(list.spawns.size(), 1u) << "the list holds its allowed count";
  list.spawns.clear();
  emitterLocated->getTime()[0] = 1.0f;  // the emitting element is dead at emission
  into->queueSpawn(Util::CVector(), Util::CVector(), emitterLocated, 0, 0, 0.0f);
  EXPECT_TRUE(list.spawns.empty());
  // The emitting element lives 1 s, so its age as a fraction equals its age in seconds. The last
  // argument puts the emission 0.25 s back, when the age was 0.5 - 0.25 = 0.25.
  emitterLocated->getTime()[0] = 0.5f;
  into->setMaxSize(10);
  into->queueSpawn(Util::CVector(1, 0, 0), Util::CVector(), emitterLocated, 0, 0, 0.25f);
  ASSERT_EQ(list.spawns.size(), 1u);
  EXPECT_FLOAT_EQ(list.spawns[0].info.emitterTime, 0.25f);  // age at the moment of emission
  list.spawns.clear();
}

// Elements dying in one located trigger an emitter bound to another located of the same system,
// matched by the emitter's extern id. The dying located keeps the trigger id it was made with.
TEST(PSLocated, RemovalTriggersEmittersAndSetMaxSizeCutsFromTheTop) {
  CParticleSystem system;
  auto* dying = new CPSLocated;
  auto* other = new CPSLocated;
  system.attach(dying);
  system.attach(other);
  auto* emitter = new CTestEmitter;
  // The trigger id's bytes are read in the other order.
  emitter->setExternId(0x454E4F4E);
  other->bind(emitter);
  dying->setTriggerOnDeath(true);
  dying->setMaxSize(5);
  CHookLog log;
  dying->bind(new CTestParticle(&log));
  for (int i = 0; i < 5; ++i)
    dying->createElement(Util::CVector(), Util::CVector(), nullptr, 0, 0, false);
  log.lines.clear();
  // Cutting 5 down to 3 removes index 4 before index 3, so no surviving element has to move, and
  // the bindables hear of the new size only after the removals. Two deaths make two triggers.
  dying->setMaxSize(3);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"removed 4", "removed 3", "resize 3"}));
  EXPECT_EQ(emitter->triggers, 2u);
}

// ---------------------------------------------------------------- records

CBytes floatArray(uint32_t max, std::initializer_list<float> values) {
  // After the leading byte, an array record holds its maximum size, its count and then just the
  // values in use: an array of maximum 4 with one value stores one value.
  CBytes b;
  b.u8(5).u32(max).u32(uint32_t(values.size()));
  for (float v : values) b.f32(v);
  return b;
}

CBytes vectorArray(uint32_t max, std::initializer_list<Util::CVector> values) {
  CBytes b;
  b.u8(5).u32(max).u32(uint32_t(values.size()));
  for (const Util::CVector& v : values) b.vec(v.x, v.y, v.z);
  return b;
}

// The record up to its five arrays: one element at (1, 2, 3) moving (0, 0, 1), world basis.
CBytes smallRecordArrays() {
  // The arrays come in a fixed order: inverse mass, position, speed, age and age increment. The
  // first and last are reciprocals of what the located is given: 1 / 0.5 = 2 for the mass and 1 /
  // 2 s = 0.5 for the life.
  return CBytes()
      .u8(7)
      .u8(2)
      .id(0)
      .u32(1)
      .str("smoke")
      .append(floatArray(4, {2.0f}).bytes)
      .append(vectorArray(4, {{1, 2, 3}}).bytes)
      .append(vectorArray(4, {{0, 0, 1}}).bytes)
      .append(floatArray(4, {0.0f}).bytes)
      .append(floatArray(4, {0.5f}).bytes);
}

// The whole record: life 2 s, mass 0.5, no bindables.
std::vector<uint8_t> smallRecordV7() {
  // Size 1 and maximum 4 follow the arrays. The life and mass are stored as given, next to the
  // reciprocals already in the arrays, and the two zero counts after them are those of the
  // targeters and the bindables. The trigger id closes the record.
  return smallRecordArrays()
      .u32(1)
      .u32(4)
      .u8(0)
      .u32(0)
      .u8(0)
      .f32(2.0f)
      .u8(0)
      .f32(0.5f)
      .u32(0)
      .u32(0)
      .u8(1)
      .u8(0)
      .u8(1)
      .u32(0x01020304)
      .bytes;
}

// Gives a located the state that smallRecordV7 spells out, so the two must be changed together.
// Life and mass are set before the element is made, since creation fills its increment and inverse
// mass from them. The source basis 1 is the located's own, so the position is stored unconverted.
void fillSmall(CPSLocated& located) {
  located.setName("smoke");
  located.setMatrixMode(FXLIB::PSWorldMatrix);
  located.setMaxSize(4);
  located.setInitialLife(2.0f);
  located.setInitialMass(0.5f);
  located.setDistanceReduction(true);
  located.setTriggerOnDeath(true);
  located.setTriggerId(0x01020304);
  located.createElement(Util::CVector(1, 2, 3), Util::CVector(0, 0, 1), nullptr, 0, 1, false);
}

TEST(PSLocatedRecord, WritesAndReadsTheCurrentVersionByteForByte) {
  CPSLocated located;
  fillSmall(located);
  EXPECT_EQ(FXLIBTest::writeBytes(located), smallRecordV7());

  CPSLocated read;
  Util::CMemoryStream stream(false);
  read.serial(FXLIBTest::readerOf(stream, smallRecordV7()));
  // Bytes left over would mean that reader and writer disagree about the layout, even if the
  // values below came out right.
  EXPECT_EQ(stream.getBytesLeft(), 0u);
  EXPECT_EQ(read.getSize(), 1u);
  EXPECT_EQ(read.getMaxSize(), 4u);
  EXPECT_EQ(read.getName(), "");  // the stored name is not taken
  EXPECT_FALSE(read.getLastForever());
  EXPECT_EQ(read.getInitialLife(), 2.0f);
  EXPECT_TRUE(read.isReducedByLOD());
  EXPECT_EQ(read.getTriggerId(), 0x01020304u);
  // The name has to be given again before writing, or the bytes would differ in that one field.
  read.setName("smoke");
  EXPECT_EQ(FXLIBTest::writeBytes(read), smallRecordV7());
}

// Writes the located through a pointer, as a record of its own, and reads it back.
CPSLocated* roundTripAlone(CPSLocated* located) {
  // The reader makes a new object that belongs to the caller. Both callers register the library
  // classes beforehand and delete the result.
  Util::CMemoryStream out(true);
  out.serialPtr(located);
  Util::CMemoryStream in(false);
  in.setBuffer(out.getBuffer());
  CPSLocated* read = nullptr;
  in.serialPtr(read);
  return read;
}

// An emitter fills a located of any size its owner gives it, past the size automatic growth
// stops at, and with or without that growth; only the located's own room limits it.
TEST(PSLocated, AnEmitterFillsALocatedOfAnySize) {
  for (const uint32_t maxSize : {65534u, 65535u, 70000u}) {
    for (const bool unlimited : {false, true}) {
      CParticleSystem system;
      system.setSpawnUnlimited(unlimited);
      auto* source = new CPSLocated;
      auto* particles = new CPSLocated;
      system.attach(source);
      system.attach(particles);
      ASSERT_TRUE(particles->setMaxSize(maxSize));
      particles->setInitialLife(10.0f);
      auto* emitter = new FXLIB::CPSEmitterOmni;
      ASSERT_TRUE(source->bind(emitter));
      ASSERT_TRUE(emitter->setEmittedType(particles));
      // The period equals the step, so each step emits one batch of 40000. With a life of 10 s no
      // particle dies during the two steps, and the size is simply the sum of what was let in.
      emitter->setPeriod(0.01f);
      emitter->setGenNb(40000);
      source->createElement(Util::CVector(), Util::CVector(), nullptr, 0, 0, false);
      system.step(0, 0.01f, nullptr);
      EXPECT_EQ(particles->getSize(), 40000u) << maxSize << (unlimited ? " unlimited" : "");
      // The second batch asks for 80000 in all. With a maximum of 70000 and no growth, 30000 of it
      // fit and the other 10000 are dropped.
      system.step(0, 0.01f, nullptr);
      // Growing by itself, a smaller located reaches the size automatic growth stops at.
      const uint32_t room = unlimited ? std::max(maxSize, CPSLocated::MaxAutoSize) : maxSize;
      EXPECT_EQ(particles->getSize(), std::min(80000u, room))
          << maxSize << (unlimited ? " unlimited" : "");
    }
  }
}

// The largest maximum size is the largest a stored located may claim: a located the library
// makes always reads back, and a size past it is refused, named in the trace, changing nothing.
TEST(PSLocated, SetMaxSizeRefusesASizePastTheLargestAStoredLocatedMayClaim) {
  FXLIB::registerLibraryClasses();
  auto* located = new CPSLocated;
  ASSERT_TRUE(located->setMaxSize(CPSLocated::MaxSize));
  for (int i = 0; i < 3; ++i)
    located->createElement(Util::CVector(float(i), 0, 0), Util::CVector(), nullptr, 0, 0, false);
  // The stored maximum is as large as allowed while only three elements are in use, so the round
  // trip tests the claim without storing a million elements.
  CPSLocated* read = roundTripAlone(located);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->getMaxSize(), CPSLocated::MaxSize);
  EXPECT_EQ(read->getSize(), 3u);
  delete read;

  // One past the limit finds an error in the comparison itself; the largest 32-bit value finds
  // arithmetic on the size that wraps round before it is compared.
  for (const uint32_t refused : {CPSLocated::MaxSize + 1, 0xFFFFFFFFu}) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(located->setMaxSize(refused));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "<CPSLocated::setMaxSize> Can't set the maximum size to " + std::to_string(refused) +
                  " : a located holds at most 1048576 elements. Size is not changed\n");
    EXPECT_EQ(located->getMaxSize(), CPSLocated::MaxSize);
    EXPECT_EQ(located->getSize(), 3u);
    // The third element still has its position, so the refusal came before the arrays were
    // touched.
    EXPECT_EQ(located->getPos()[2].x, 2.0f);
  }
  delete located;
}

TEST(PSLocatedRecord, RoundTripsBindablesAndRestartsAges) {
  FXLIB::registerLibraryClasses();
  // The reader makes a bindable from its stored class name, so the test class needs an entry in
  // the registry as the library's own classes do.
  Util::registerClass("CTestParticle", [] { return new CTestParticle; });
  auto* located = new CPSLocated;
  located->setMaxSize(3);
  located->bind(new CTestParticle);
  for (int i = 0; i < 2; ++i)
    located->createElement(Util::CVector(float(i), 0, 0), Util::CVector(), nullptr, 0, 0, false);
  // No life was set, so this age is in seconds. Reading must bring it back as 0 while the position
  // of the same element survives.
  located->getTime()[1] = 5.0f;

  CPSLocated* read = roundTripAlone(located);
  ASSERT_NE(read, nullptr);
  ASSERT_EQ(read->getNbBoundObjects(), 1u);
  EXPECT_EQ(read->getBoundObject(0)->getOwner(), read);
  EXPECT_EQ(read->getTime()[1], 0.0f);
  EXPECT_EQ(read->getPos()[1].x, 1.0f);
  delete read;
  delete located;
}

// A located lives inside its system's record. Stored on its own, it would carry its system inside
// its record, which would come back owning a located that the reader alone holds: the writer
// refuses it before writing, naming the system's class, as any reader would refuse it.
TEST(PSLocatedRecord, LocatedStoredWithoutItsSystemAroundItIsRefused) {
  FXLIB::registerLibraryClasses();
  Util::registerClass("CTestParticle", [] { return new CTestParticle; });
  CParticleSystem system;
  auto* located = new CPSLocated;
  located->bind(new CTestParticle);
  ASSERT_TRUE(system.attach(located));
  Util::CMemoryStream out(true);
  try {
    out.serialPtr(located);
    ADD_FAILURE() << "written";
  } catch (const std::invalid_argument& e) {
    // The message has to name the system's class, since it is the system reached through the
    // located that makes the record unacceptable.
    EXPECT_NE(std::string(e.what()).find("FXLIB::CParticleSystem"), std::string::npos) << e.what();
  }
}

TEST(PSLocatedRecord, ReadsAVersionSixRecordWithItsLegacyFields) {
  // The legacy fields hold telling values such as 99, 98 and 97: if the reader did not skip the
  // word 99, it would take it for the count of targeters. The process part is version 1, which
  // stores its basis as one byte where version 2 stores a 32-bit mode.
  const std::vector<uint8_t> bytes = CBytes()
                                         .u8(6)
                                         .u8(1)
                                         .id(0)
                                         .u8(0)  // process v1: world basis
                                         .str("old")
                                         .append(floatArray(2, {1.0f}).bytes)
                                         .append(vectorArray(2, {{4, 5, 6}}).bytes)
                                         .append(vectorArray(2, {{0, 0, 0}}).bytes)
                                         .append(floatArray(2, {0.75f}).bytes)
                                         .append(floatArray(2, {1.0f}).bytes)
                                         .u32(1)
                                         .u32(2)
                                         .u8(1)
                                         .u64(0x1234)
                                         .u8(5)
                                         .u32(4)
                                         .u32(1)
                                         .u8(1)
                                         .u32(77)
                                         .vec(1, 1, 1)
                                         .vec(2, 2, 2)  // legacy array
                                         .u32(0)
                                         .u8(0)
                                         .f32(1.0f)
                                         .u8(0)
                                         .f32(1.0f)
                                         .u32(99)  // legacy word
                                         .u32(0)   // targeters
                                         .u32(98)
                                         .u8(97)  // legacy word and byte
                                         .u32(0)  // bindables
                                         .u8(0)
                                         .u8(0)
                                         .u8(0)
                                         .u32(0x11223344)
                                         .bytes;
  CPSLocated located;
  Util::CMemoryStream stream(false);
  located.serial(FXLIBTest::readerOf(stream, bytes));
  // Reaching the exact end shows that each legacy field was skipped at its right width. The stored
  // age of 0.75 is dropped too, so the element starts again at 0.
  EXPECT_EQ(stream.getBytesLeft(), 0u);
  EXPECT_EQ(located.getMatrixMode(), FXLIB::PSWorldMatrix);
  EXPECT_EQ(located.getSize(), 1u);
  EXPECT_EQ(located.getPos()[0].z, 6.0f);
  EXPECT_EQ(located.getTime()[0], 0.0f);
  EXPECT_EQ(located.getTriggerId(), 0x11223344u);
}

TEST(PSLocatedRecord, InconsistentRecordsFail) {
  // The fields after the arrays, with a given size and maximum size.
  auto tail = [](uint32_t size, uint32_t maxSize) {
    // Apart from the two numbers passed in, the record is well formed, so a failure can only come
    // from them.
    CBytes rest = smallRecordArrays();
    rest.u32(size).u32(maxSize).u8(0).u32(0).u8(0).f32(2).u8(0).f32(1).u32(0).u32(0);
    rest.u8(0).u8(0).u8(0).u32(0);
    return rest;
  };
  // The arrays hold one element, so a size of 2 contradicts them.
  const CBytes wrongSize = tail(2, 4);
  const CBytes hugeMax = tail(1, 0xFFFFFFFF);
  const CBytes b = smallRecordArrays();
  CBytes manyBindables = b;
  // Claims 0x10000000 bindables and then ends, so the count is backed by no data at all.
  manyBindables.u32(1).u32(4).u8(0).u32(0).u8(0).f32(2).u8(0).f32(1).u32(0).u32(0x10000000);
  std::vector<uint8_t> truncated = smallRecordV7();
  // The record ends in a 4-byte trigger id; taking off 3 bytes cuts through the middle of it.
  truncated.resize(truncated.size() - 3);
  for (const std::vector<uint8_t>& bytes :
       {wrongSize.bytes, hugeMax.bytes, manyBindables.bytes, truncated}) {
    CPSLocated located;
    Util::CMemoryStream stream(false);
    EXPECT_ANY_THROW(located.serial(FXLIBTest::readerOf(stream, bytes)));
  }
}

// A bindable that notes the largest maximum size its owner had while the bindable was read.
class CSizeWitness : public CTestParticle {
 public:
  // Static because the reader makes the witness itself, and after a failed read no object is left
  // to ask.
  static uint32_t seenMax;
  void getClassName(std::string& className) const override { className = "CSizeWitness"; }
  void serial(Util::IMStream& stream) override {
    // The base record is read first, as the owner is looked up only once the bindable's own links
    // have been read.
    CTestParticle::serial(stream);
    if (stream.isReading() && getOwner()) seenMax = std::max(seenMax, getOwner()->getMaxSize());
  }
};
uint32_t CSizeWitness::seenMax = 0;

// The bindables a located binds (emitters among them) size their per-element data from its
// maximum size as they are read: a stored maximum past the cap is refused before any of them
// is read.
TEST(PSLocatedRecord, AMaximumSizePastTheCapIsRefusedBeforeTheBindablesAreRead) {
  FXLIB::registerLibraryClasses();
  Util::registerClass("CSizeWitness", [] { return new CSizeWitness; });
  // An unusual number, so that the pair of size 1 and maximum 777 can be found among the stored
  // bytes.
  constexpr uint32_t Marker = 777;
  CParticleSystem system;
  auto* located = new CPSLocated;
  ASSERT_TRUE(system.attach(located));
  located->setMaxSize(Marker);
  auto* emitter = new FXLIB::CPSEmitterOmni;
  ASSERT_TRUE(located->bind(emitter));
  ASSERT_TRUE(emitter->setMaxEmissionCount(3));
  ASSERT_TRUE(located->bind(new CSizeWitness));
  located->createElement(Util::CVector(), Util::CVector(), nullptr, 0, 0, false);
  Util::CMemoryStream out(true);
  CParticleSystem* written = &system;
  out.serialFixedLinkPtr(written);
  const std::vector<uint8_t> stored = out.getBuffer();
  // Reads a system as effect files hold it: a fixed-type pointer to it, then its record.
  const auto readSystem = [](const std::vector<uint8_t>& bytes) {
    Util::CSmartPtr<CParticleSystem> read;
    Util::CMemoryStream stream(false);
    FXLIBTest::readerOf(stream, bytes).serialFixedPtr(read);
  };
  const std::vector<uint8_t> sizes = CBytes().u32(1).u32(Marker).bytes;
  const auto at = std::search(stored.begin(), stored.end(), sizes.begin(), sizes.end());
  ASSERT_NE(at, stored.end());
  {
    // Reads the unchanged bytes first. This proves that the witness does note its owner's maximum,
    // so that a 0 further down means it was not read, not that it never reports.
    CSizeWitness::seenMax = 0;
    readSystem(stored);
    EXPECT_EQ(CSizeWitness::seenMax, Marker);
  }
  // The first value is 1048577, one past the cap. The patch is as long as the pair it replaces, so
  // the rest of the record keeps its place.
  for (uint32_t claimed : {(1u << 20) + 1, 0xFFFFFFFFu}) {
    std::vector<uint8_t> bytes = stored;
    const std::vector<uint8_t> patch = CBytes().u32(1).u32(claimed).bytes;
    std::copy(patch.begin(), patch.end(), bytes.begin() + (at - stored.begin()));
    // The witness keeps a running maximum across reads, so it is cleared before each one.
    CSizeWitness::seenMax = 0;
    try {
      readSystem(bytes);
      ADD_FAILURE() << "accepted a maximum size of " << claimed;
    } catch (const Util::EStreamFormatException& e) {
      EXPECT_NE(std::string(e.what()).find("1048576"), std::string::npos) << e.what();
    }
    EXPECT_EQ(CSizeWitness::seenMax, 0u) << claimed;
  }
}

}  // namespace
