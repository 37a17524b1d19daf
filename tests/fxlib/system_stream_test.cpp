// System settings, the system record and the shape.
#include <gtest/gtest.h>

#include <algorithm>

#include "fxlib/particle_system.h"
#include "fxlib/particle_system_shape.h"
#include "fxlib/ps_color_makers.h"
#include "fxlib/ps_emitter_kinds.h"
#include "fxlib/ps_float_makers.h"
#include "fxlib/ps_located.h"
#include "fxlib/register.h"
#include "stream_test_util.h"
#include "system_test_access.h"
#include "test_bindables.h"
#include "util/base/class_registry.h"

namespace {

using FXLIB::CParticleSystem;
using FXLIB::CParticleSystemShape;
using FXLIB::CPSLocated;
using FXLIBTest::CBytes;
using FXLIBTest::CTestParticle;
using Util::CVector;

void registerAll() {
  FXLIB::registerLibraryClasses();
  Util::registerClass("CTestParticle", [] { return new CTestParticle; });
}

CPSLocated* addLocated(CParticleSystem& system, float life) {
  auto* located = new CPSLocated;
  system.attach(located);
  located->setMaxSize(8);
  if (life > 0) located->setInitialLife(life);
  return located;
}

TEST(SystemSettings, EstimatedDurations) {
  {
    CParticleSystem system;
    CPSLocated* a = addLocated(system, 0);
    a->bind(new CTestParticle);
    EXPECT_EQ(system.estimateDuration(), 0.0f) << "empty locateds are ignored";
  }
  CParticleSystem system;
  CPSLocated* a = addLocated(system, 2.0f);
  CPSLocated* b = addLocated(system, 3.0f);
  a->bind(new CTestParticle);
  b->bind(new CTestParticle);
  auto* emitter = new FXLIB::CPSEmitterOmni;
  a->bind(emitter);
  ASSERT_TRUE(emitter->setEmittedType(b));
  a->createElement(CVector(), CVector(), nullptr, 0, 0, false);
  EXPECT_FLOAT_EQ(system.estimateDuration(), 5.0f);

  // A lasting forever, holding only the emitter.
  a->removeBindable(a->getBoundObject(a->getIndexOf(a->getBoundObject(1))));
  ASSERT_EQ(a->getNbBoundObjects(), 1u);
  a->setLastForever();
  emitter->setEmitDelay(1.0f);
  emitter->setPeriod(0.5f);
  emitter->setMaxEmissionCount(4);
  EXPECT_FLOAT_EQ(system.estimateDuration(), 6.0f);
  emitter->setMaxEmissionCount(0);
  EXPECT_FLOAT_EQ(system.estimateDuration(), 4.0f);
  EXPECT_FLOAT_EQ(system.getDelayBeforeDestroyConditionTest(), 4.0f);
}

TEST(SystemSettings, BehaviourPresets) {
  struct CRow {
    uint32_t type;
    uint32_t destroy, mode;
    bool bypass, dateFollows;
  };
  const CRow rows[] = {{0, 0, 0, false, false}, {1, 0, 1, false, false}, {2, 1, 2, true, false},
                       {3, 1, 0, false, false}, {4, 1, 0, false, false}, {6, 0, 0, false, true},
                       {7, 1, 2, false, false}, {8, 0, 2, false, true},  {9, 1, 0, false, true}};
  for (const CRow& r : rows) {
    CParticleSystem system;
    addLocated(system, 1.0f);
    system.setBehaviourType(r.type);
    EXPECT_EQ(system.getBehaviourType(), r.type);
    EXPECT_EQ(system.getDestroyCondition(), r.destroy) << r.type;
    EXPECT_EQ(system.getBehaviourMode(), r.mode) << r.type;
    EXPECT_EQ(system.getBypassMaxNumIntegrationSteps(), r.bypass) << r.type;
    EXPECT_EQ(system.getDateFollowsElapsedTime(), r.dateFollows) << r.type;
  }
  // Preset 2 on a system that cannot finish: the bypass is refused, the type still stored.
  CParticleSystem endless;
  addLocated(endless, 0)->bind(new CTestParticle);
  testing::internal::CaptureStderr();
  endless.setBehaviourType(2);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Can't set flag to true"),
            std::string::npos);
  EXPECT_FALSE(endless.getBypassMaxNumIntegrationSteps());
  EXPECT_EQ(endless.getBehaviourType(), 2u);
}

TEST(SystemSettings, GlobalValuesFeedUserParameters) {
  CParticleSystem system;
  addLocated(system, 1.0f);
  system.bindGlobalValueToUserParam("wind strength", 2);
  EXPECT_EQ(CParticleSystem::getGlobalValue("wind strength"), 0.0f);
  CParticleSystem::setGlobalValue("wind strength", 1.7f);
  EXPECT_EQ(CParticleSystem::getGlobalValue("wind strength"), 1.0f);
  system.step(0, 0.01f, nullptr);
  EXPECT_EQ(system.getUserParam(2), 1.0f);
  CParticleSystem::setGlobalValue("wind strength", 0.25f);
  system.setUserParamBypass(2, true);
  system.step(0, 0.01f, nullptr);
  EXPECT_EQ(system.getUserParam(2), 1.0f);
  system.bindGlobalValueToUserParam("", 2);
  EXPECT_EQ(system.getGlobalValueName(2), "");
  const CVector* handle = CParticleSystem::getGlobalVectorValueHandle("gravity dir");
  CParticleSystem::setGlobalVectorValue("gravity dir", CVector(0, 0, -1));
  EXPECT_EQ(handle->z, -1.0f);
  EXPECT_EQ(system.getBindableIdAt(5), 0u);
}

// Source emits (omni) into target, which holds test particles.
FXLIB::CPSEmitter* emitInto(CPSLocated* source, CPSLocated* target) {
  target->bind(new CTestParticle);
  auto* emitter = new FXLIB::CPSEmitterOmni;
  source->bind(emitter);
  emitter->setEmittedType(target);
  return emitter;
}

// A small system: A emits into B; settings away from the defaults.
void buildSystem(CParticleSystem& system) {
  CPSLocated* a = addLocated(system, 2.0f);
  CPSLocated* b = addLocated(system, 3.0f);
  FXLIB::CPSEmitter* emitter = emitInto(a, b);
  emitter->setPeriodScheme(new FXLIB::CPSFloatBlender(0.1f, 0.3f));
  a->createElement(CVector(1, 2, 3), CVector(), nullptr, 0, 0, false);
  system.setTimeThreshold(0.1f);
  system.setMaxViewDist(150.0f);
  system.setDestroyCondition(1);
  system.setAutoCount(true);
  system.setColorAttenuationScheme(new FXLIB::CPSColorBlender);
  system.bindGlobalValueToUserParam("stored value", 1);
}

TEST(SystemRecord, RoundTripsThroughTheShape) {
  registerAll();
  CParticleSystem system;
  buildSystem(system);
  CParticleSystemShape shape;
  shape.buildFromSystem(system);
  Util::CSmartPtr<CParticleSystem> first = shape.instantiate();
  Util::CSmartPtr<CParticleSystem> second = shape.instantiate();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first.get(), second.get());
  for (CParticleSystem* copy : {first.get(), second.get()}) {
    ASSERT_EQ(copy->getNumProcesses(), 2u);
    EXPECT_FLOAT_EQ(copy->getTimeThreshold(), 0.1f);
    EXPECT_FLOAT_EQ(copy->getMaxViewDist(), 150.0f);
    EXPECT_EQ(copy->getDestroyCondition(), 1u);
    EXPECT_EQ(copy->getGlobalValueName(1), "stored value");
    auto* a = static_cast<CPSLocated*>(copy->getProcess(0));
    EXPECT_EQ(a->getOwner(), copy);
    EXPECT_EQ(a->getTime()[0], 0.0f);
    auto* emitter = static_cast<FXLIB::CPSEmitter*>(a->getBoundObject(0));
    EXPECT_EQ(emitter->getEmittedType(), copy->getProcess(1));
    EXPECT_NE(emitter->getPeriodScheme(), nullptr);
  }
  // The copies step alike and share the order.
  first->step(0, 0.05f, &shape);
  second->step(0, 0.05f, &shape);
  EXPECT_EQ(shape.processOrder, (std::vector<uint32_t>{0, 1}));
  // Writing an unstepped copy gives a record of the same layout.
  Util::CSmartPtr<CParticleSystem> third = shape.instantiate();
  CParticleSystemShape again;
  again.buildFromSystem(*third);
  EXPECT_EQ(again.getSystemBytes().size(), shape.getSystemBytes().size());
}

// The emitted located comes first: its record lists the emitter, which is read inside it and
// adds itself to that list while the list is being read.
TEST(SystemRecord, ALocatedEmittedByALaterOneRoundTrips) {
  registerAll();
  CParticleSystem system;
  CPSLocated* emitted = addLocated(system, 3.0f);
  emitInto(addLocated(system, 2.0f), emitted);
  CParticleSystemShape shape;
  shape.buildFromSystem(system);
  Util::CSmartPtr<CParticleSystem> copy = shape.instantiate();
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->getNumProcesses(), 2u);
  auto* readEmitted = static_cast<CPSLocated*>(copy->getProcess(0));
  auto* readSource = static_cast<CPSLocated*>(copy->getProcess(1));
  auto* readEmitter = static_cast<FXLIB::CPSEmitter*>(readSource->getBoundObject(0));
  EXPECT_EQ(readEmitter->getEmittedType(), readEmitted);
  CParticleSystemShape again;
  again.buildFromSystem(*copy);
  EXPECT_EQ(readEmitted->getNbBoundObjects(), 1u);
  // Ids are addresses: a record of the same layout.
  EXPECT_EQ(again.getSystemBytes().size(), shape.getSystemBytes().size());
}

TEST(SystemRecord, HandMadeOldVersions) {
  registerAll();
  // The smallest system: version 1, an old matrix, the display count, no process.
  CBytes v1;
  v1.u64(1).u8(1);
  for (int k = 0; k < 12; ++k) v1.f32(k % 4 == 0 ? 1.0f : 0.0f);
  v1.u64(7).u32(0);
  CParticleSystemShape shape;
  Util::CMemoryStream stream(false);
  shape.serial(FXLIBTest::readerOf(
      stream, CBytes().u8(1).u32(uint32_t(v1.bytes.size())).append(v1.bytes).bytes));
  EXPECT_EQ(shape.getShapeFloatSetting(), 1000.0f);
  Util::CSmartPtr<CParticleSystem> system = shape.instantiate();
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(system->getDisplayCount(), 7u);
  EXPECT_EQ(system->getNumProcesses(), 0u);

  // Version 7: the old behaviour flag sets mode 1 and type 5.
  CBytes v7;
  v7.u64(1).u8(7);
  for (int k = 0; k < 12; ++k) v7.f32(0);
  v7.u64(0).u32(0).str("old").u8(0).f32(0.01f).f32(0.5f).u8(1).u8(0).u32(0).u8(0).u8(1);
  shape.serial(FXLIBTest::readerOf(
      stream, CBytes().u8(1).u32(uint32_t(v7.bytes.size())).append(v7.bytes).bytes));
  system = shape.instantiate();
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(system->getBehaviourMode(), 1u);
  EXPECT_EQ(system->getBehaviourType(), 5u);
  EXPECT_FLOAT_EQ(system->getMaxViewDist(), 100.0f);

  // An id of 0 holds no system, in the wide form of version 1 as in the current compact one.
  shape.serial(FXLIBTest::readerOf(stream, CBytes().u8(1).u32(8).u64(0).bytes));
  EXPECT_EQ(shape.instantiate(), nullptr);
  CParticleSystemShape none;
  std::vector<uint8_t> current = FXLIBTest::writeBytes(none);
  ASSERT_EQ(current[0], CParticleSystemShape::StreamVersion);
  current[1] = 1;  // the system bytes: one, a null id
  current.insert(current.begin() + 5, 0);
  shape.serial(FXLIBTest::readerOf(stream, current));
  EXPECT_EQ(shape.instantiate(), nullptr);
}

using CRecordFields = FXLIB::CParticleSystemTestAccess::CRecordFields;

// Settings away from the defaults, with accurate integration on, the automatic box off and the
// automatic count on but not per particle, so that every row of the record is present. Flag k,
// counted in record order from 1, is bit b of k in pattern b: any two flags differ in some
// pattern, so two flags exchanged in the record show.
CRecordFields storedFields(uint32_t pattern) {
  auto flag = [pattern](uint32_t k) { return ((k >> pattern) & 1) != 0; };
  CRecordFields f;
  f.displayCount = 0x0102030405060708ull;
  f.accurateIntegration = true;
  f.slowDownWhenCapped = flag(1);
  f.timeThreshold = 0.125f;
  f.maxNumIntegrationSteps = 7;
  f.invMaxViewDist = 0.02f;
  f.lodSwitchRatio = 0.375f;
  f.computeBBoxAuto = false;
  f.boxMin = CVector(-3, -3, -3);  // centre (1, 2, 3), half size (4, 5, 6)
  f.boxMax = CVector(5, 7, 9);
  f.behaviourFlagA = flag(2);
  f.destroyCondition = 2;
  f.delayBeforeDestroyConditionTest = 1.5f;
  f.behaviourFlagB = flag(3);
  f.behaviourMode = 3;
  f.behaviourType = 5;  // no preset: the values read stay
  f.autoCountPerParticle = false;
  f.autoCountEnabled = true;
  f.autoCountStartRatio = 0.25f;
  f.autoCountExponent = 3;
  f.autoCountEvenSpread = flag(4);
  f.dateFollowsElapsedTime = flag(5);
  f.autoViewDistByCount = flag(6);
  f.autoCountMinRatio = 0.625f;
  f.minEmissionPeriod = flag(7);
  f.bypassMaxNumIntegrationSteps = flag(8);
  f.forceGlobalColorLighting = flag(9);
  f.autoDelayBeforeDestroy = flag(10);
  return f;
}

// User parameters 0 and 2 are bound to these global values.
const char* const BoundValue0 = "record test value 0";
const char* const BoundValue2 = "record test value 2";

// A system record of version v, row by row, with no process and no colour scheme. Flag bytes
// carry highBits above bit 0, which a reader must ignore.
std::vector<uint8_t> handMadeRecord(uint32_t v, const CRecordFields& f, uint8_t highBits = 0) {
  CBytes b;
  auto flag = [&](bool on) { b.u8(uint8_t(highBits | (on ? 1 : 0))); };
  b.u8(uint8_t(v));
  if (v < 19)
    for (int k = 0; k < 12; ++k) b.f32(float(k + 1));  // the old matrix, dropped
  b.u64(f.displayCount).u32(0);
  b.str("");
  flag(f.accurateIntegration);
  if (f.accurateIntegration) {
    flag(f.slowDownWhenCapped);
    b.f32(f.timeThreshold).u32(f.maxNumIntegrationSteps);
  }
  b.f32(f.invMaxViewDist).f32(f.lodSwitchRatio);
  flag(f.computeBBoxAuto);
  if (!f.computeBBoxAuto) {
    const CVector centre = (f.boxMin + f.boxMax) / 2.0f, half = (f.boxMax - f.boxMin) / 2.0f;
    b.u8(0).vec(centre.x, centre.y, centre.z).vec(half.x, half.y, half.z);
  }
  flag(f.behaviourFlagA);
  b.u32(f.destroyCondition);
  if (f.destroyCondition != 0) b.f32(f.delayBeforeDestroyConditionTest);
  flag(f.behaviourFlagB);
  b.u32(f.behaviourMode).u32(f.behaviourType);
  if (v > 8) {
    flag(f.autoCountPerParticle);
    flag(f.autoCountEnabled);
    if (f.autoCountEnabled) {
      b.f32(f.autoCountStartRatio).u8(f.autoCountExponent);
      flag(f.autoCountEvenSpread);
    }
    flag(f.dateFollowsElapsedTime);
    b.id(0);  // no colour scheme
  }
  if (v >= 11) flag(f.autoViewDistByCount);
  if (v >= 12) b.u8(0x05).str(BoundValue0).str(BoundValue2);
  if (v >= 13 && f.autoCountEnabled && !f.autoCountPerParticle) b.f32(f.autoCountMinRatio);
  if (v >= 14) flag(f.minEmissionPeriod);
  if (v >= 15) flag(f.bypassMaxNumIntegrationSteps);
  if (v >= 17) flag(f.forceGlobalColorLighting);
  if (v >= 18) flag(f.autoDelayBeforeDestroy);
  return b.bytes;
}

// What a fresh system holds after reading the stored settings from a record of version v.
CRecordFields fieldsAfterReading(uint32_t v, const CRecordFields& stored) {
  const CParticleSystem fresh;
  CRecordFields f = FXLIB::CParticleSystemTestAccess::getRecordFields(fresh);
  const CRecordFields defaults = f;
  f = stored;
  if (v <= 8) {
    f.autoCountPerParticle = defaults.autoCountPerParticle;
    f.autoCountEnabled = defaults.autoCountEnabled;
    f.autoCountStartRatio = defaults.autoCountStartRatio;
    f.autoCountExponent = defaults.autoCountExponent;
    f.autoCountEvenSpread = defaults.autoCountEvenSpread;
    f.dateFollowsElapsedTime = defaults.dateFollowsElapsedTime;
  }
  if (v < 11) f.autoViewDistByCount = defaults.autoViewDistByCount;
  if (v < 13) f.autoCountMinRatio = defaults.autoCountMinRatio;
  if (v < 14) f.minEmissionPeriod = defaults.minEmissionPeriod;
  if (v < 15) f.bypassMaxNumIntegrationSteps = defaults.bypassMaxNumIntegrationSteps;
  if (v < 17) f.forceGlobalColorLighting = defaults.forceGlobalColorLighting;
  if (v < 18) {
    f.delayBeforeDestroyConditionTest = -1.0f;
    f.autoDelayBeforeDestroy = true;
  }
  return f;
}

TEST(SystemRecord, HandMadeRecordsOfVersionsEightToNineteenRead) {
  for (uint32_t v = 8; v <= 19; ++v) {
    for (uint32_t pattern = 0; pattern < 4; ++pattern) {
      for (uint8_t highBits : {uint8_t(0), uint8_t(0xFE)}) {
        const CRecordFields stored = storedFields(pattern);
        CParticleSystem system;
        Util::CMemoryStream stream(false);
        system.serial(FXLIBTest::readerOf(stream, handMadeRecord(v, stored, highBits)));
        const std::string where = "version " + std::to_string(v) + ", pattern " +
                                  std::to_string(pattern) + ", high bits " +
                                  std::to_string(highBits);
        EXPECT_EQ(stream.getBytesLeft(), 0u) << where;
        EXPECT_EQ(FXLIB::CParticleSystemTestAccess::getRecordFields(system).tie(),
                  fieldsAfterReading(v, stored).tie())
            << where;
        EXPECT_FLOAT_EQ(system.getMaxViewDist(), 50.0f) << where;
        EXPECT_EQ(system.getGlobalValueName(0), v >= 12 ? BoundValue0 : "") << where;
        EXPECT_EQ(system.getGlobalValueName(1), "") << where;
        EXPECT_EQ(system.getGlobalValueName(2), v >= 12 ? BoundValue2 : "") << where;
      }
    }
  }
}

TEST(SystemRecord, WritesTheHandMadeRecordOfVersionNineteen) {
  for (uint32_t pattern = 0; pattern < 4; ++pattern) {
    CRecordFields stored = storedFields(pattern);
    CParticleSystem system;
    FXLIB::CParticleSystemTestAccess::setRecordFields(system, stored);
    system.bindGlobalValueToUserParam(BoundValue0, 0);
    system.bindGlobalValueToUserParam(BoundValue2, 2);
    // The writer refreshes an automatic delay first.
    if (stored.autoDelayBeforeDestroy)
      stored.delayBeforeDestroyConditionTest = system.estimateDuration();
    EXPECT_EQ(FXLIBTest::writeBytes(system), handMadeRecord(19, stored)) << pattern;
  }
  // Rows that depend on a flag or a value are left out with it.
  CRecordFields sparse = storedFields(0);
  sparse.accurateIntegration = false;
  sparse.computeBBoxAuto = true;
  sparse.destroyCondition = 0;
  sparse.autoCountEnabled = false;
  sparse.autoDelayBeforeDestroy = true;
  CParticleSystem system;
  FXLIB::CParticleSystemTestAccess::setRecordFields(system, sparse);
  system.bindGlobalValueToUserParam(BoundValue0, 0);
  system.bindGlobalValueToUserParam(BoundValue2, 2);
  const std::vector<uint8_t> bytes = FXLIBTest::writeBytes(system);
  EXPECT_EQ(bytes, handMadeRecord(19, sparse));
  // Read back over other settings, the absent rows keep what the reader had.
  CParticleSystem read;
  CRecordFields before = storedFields(1);
  FXLIB::CParticleSystemTestAccess::setRecordFields(read, before);
  Util::CMemoryStream stream(false);
  read.serial(FXLIBTest::readerOf(stream, bytes));
  CRecordFields expected = sparse;
  expected.slowDownWhenCapped = before.slowDownWhenCapped;
  expected.timeThreshold = before.timeThreshold;
  expected.maxNumIntegrationSteps = before.maxNumIntegrationSteps;
  expected.boxMin = before.boxMin;
  expected.boxMax = before.boxMax;
  expected.delayBeforeDestroyConditionTest = before.delayBeforeDestroyConditionTest;
  expected.autoCountStartRatio = before.autoCountStartRatio;
  expected.autoCountExponent = before.autoCountExponent;
  expected.autoCountEvenSpread = before.autoCountEvenSpread;
  expected.autoCountMinRatio = before.autoCountMinRatio;
  EXPECT_EQ(FXLIB::CParticleSystemTestAccess::getRecordFields(read).tie(), expected.tie());
}

// The record of the small system, as a shape of version 1 keeps it (pointers wide).
std::vector<uint8_t> smallSystemBytes() {
  registerAll();
  CParticleSystem system;
  buildSystem(system);
  return FXLIBTest::wideSystemBytes(system);
}

TEST(SystemRecord, ShapesWriteTheirSystemBytes) {
  registerAll();
  CParticleSystem system;
  buildSystem(system);
  CParticleSystemShape shape;
  shape.buildFromSystem(system);
  const std::vector<uint8_t> written = FXLIBTest::writeBytes(shape);
  CParticleSystemShape read;
  Util::CMemoryStream stream(false);
  read.serial(FXLIBTest::readerOf(stream, written));
  EXPECT_EQ(stream.getBytesLeft(), 0u);
  EXPECT_EQ(read.getSystemBytes(), shape.getSystemBytes());
  EXPECT_NE(read.instantiate(), nullptr);
  EXPECT_EQ(FXLIBTest::writeBytes(read), written);
}

// The process list of a system record whose first process emits into its second, the second
// id taken out or a third one added: each process read is the system's until the list takes
// it, so the refused record leaves nothing behind.
TEST(SystemRecord, ProcessListsThatDisagreeWithTheProcessesAreRefused) {
  const std::vector<uint8_t> bytes = smallSystemBytes();
  // The record: the system's id, its version byte, the display count, then the process count.
  const size_t countAt = 8 + 1 + 8;
  ASSERT_EQ(bytes[countAt], 2u);
  // Each located is written first with its class name after its id.
  const std::vector<uint8_t> className = CBytes().str("CPSLocated").bytes;
  auto firstName = std::search(bytes.begin(), bytes.end(), className.begin(), className.end());
  ASSERT_NE(firstName, bytes.end());
  auto secondName = std::search(firstName + 1, bytes.end(), className.begin(), className.end());
  ASSERT_NE(secondName, bytes.end());
  const std::vector<uint8_t> first(firstName - 8, firstName);
  const std::vector<uint8_t> second(secondName - 8, secondName);
  // The second process is first written inside the first one's emitter: the list's last
  // entry is its id alone.
  auto last = std::find_end(bytes.begin(), bytes.end(), second.begin(), second.end());
  ASSERT_NE(last, bytes.end());
  const size_t lastAt = size_t(last - bytes.begin());
  struct Case {
    std::vector<uint8_t> bytes;
    const char* why;
  };
  std::vector<uint8_t> unlisted = bytes;
  unlisted[countAt] = 1;
  unlisted.erase(unlisted.begin() + ptrdiff_t(lastAt), unlisted.begin() + ptrdiff_t(lastAt + 8));
  std::vector<uint8_t> twice = bytes;
  twice[countAt] = 3;
  twice.insert(twice.begin() + ptrdiff_t(lastAt + 8), first.begin(), first.end());
  // Listed twice, a process would have two owners: the second entry is refused as such.
  const Case cases[] = {{unlisted, "does not list it"}, {twice, "another plain pointer owns"}};
  for (const Case& c : cases) {
    CParticleSystemShape damaged;
    Util::CMemoryStream stream(false);
    damaged.serial(FXLIBTest::readerOf(
        stream, CBytes().u8(1).u32(uint32_t(c.bytes.size())).append(c.bytes).bytes));
    try {
      damaged.instantiate();
      ADD_FAILURE() << "no exception: " << c.why;
    } catch (const Util::EStreamFormatException& e) {
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
    }
  }
}

TEST(SystemRecord, DamagedStreamsFailCleanly) {
  const std::vector<uint8_t> bytes = smallSystemBytes();
  for (size_t cut : {size_t(9), size_t(20), bytes.size() / 2, bytes.size() - 1}) {
    CParticleSystemShape damaged;
    Util::CMemoryStream stream(false);
    std::vector<uint8_t> part(bytes.begin(), bytes.begin() + cut);
    damaged.serial(
        FXLIBTest::readerOf(stream, CBytes().u8(1).u32(uint32_t(part.size())).append(part).bytes));
    EXPECT_ANY_THROW(damaged.instantiate()) << cut;
  }
  std::vector<uint8_t> newer = bytes;
  newer[8] = 20;  // the system version
  CParticleSystemShape damaged;
  Util::CMemoryStream stream(false);
  damaged.serial(
      FXLIBTest::readerOf(stream, CBytes().u8(1).u32(uint32_t(newer.size())).append(newer).bytes));
  EXPECT_THROW(damaged.instantiate(), Util::EVersionException);
  // A class name nobody registered.
  std::vector<uint8_t> renamed = bytes;
  const std::string located = "CPSLocated";
  auto at = std::search(renamed.begin(), renamed.end(), located.begin(), located.end());
  ASSERT_NE(at, renamed.end());
  *at = 'X';
  damaged.serial(FXLIBTest::readerOf(
      stream, CBytes().u8(1).u32(uint32_t(renamed.size())).append(renamed).bytes));
  try {
    damaged.instantiate();
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Unknow class :", 0), 0u) << e.what();
  }
  EXPECT_THROW(damaged.serial(FXLIBTest::readerOf(
                   stream, CBytes().u8(CParticleSystemShape::StreamVersion + 1).bytes)),
               Util::EVersionException);
}

TEST(SystemMerge, AddsTheShapesProcessesOrRefusesWhole) {
  registerAll();
  CParticleSystem source;
  buildSystem(source);
  CParticleSystemShape shape;
  shape.buildFromSystem(source);

  CParticleSystem target;
  addLocated(target, 1.0f);
  EXPECT_TRUE(target.merge(&shape));
  EXPECT_EQ(target.getNumProcesses(), 3u);
  EXPECT_EQ(target.getProcess(2)->getIndex(), 2u);
  target.step(0, 0.05f, nullptr);

  CParticleSystemShape empty;
  Util::CMemoryStream stream(false);
  empty.serial(FXLIBTest::readerOf(stream, CBytes().u8(1).u32(8).u64(0).bytes));
  EXPECT_FALSE(target.merge(&empty));

  // A bypass-flagged system refuses processes that would last forever.
  CParticleSystem endlessSource;
  addLocated(endlessSource, 1.0f);
  addLocated(endlessSource, 0)->bind(new CTestParticle);
  CParticleSystemShape endless;
  endless.buildFromSystem(endlessSource);
  CParticleSystem guarded;
  CPSLocated* kept = addLocated(guarded, 1.0f);
  guarded.setBypassMaxNumIntegrationSteps(true);
  ASSERT_TRUE(guarded.getBypassMaxNumIntegrationSteps());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(guarded.merge(&endless));
  const std::string trace = testing::internal::GetCapturedStderr();
  EXPECT_NE(trace.find("<CParticleSystem::merge> Can't do the merge : this causes the system to "
                       "last forever, and it has been flagged with "
                       "'BypassMaxNumIntegrationSteps'. Merge is not done."),
            std::string::npos);
  ASSERT_EQ(guarded.getNumProcesses(), 1u);
  EXPECT_EQ(guarded.getProcess(0), kept);
  EXPECT_EQ(kept->getIndex(), 0u);
}

}  // namespace
