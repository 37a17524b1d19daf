// Stored values that would make one frame's work endless or a conversion undefined: refused by
// name when a system is read, bounded when they come from the library's own setters.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "fxlib/fx_file.h"
#include "fxlib/particle_system.h"
#include "fxlib/particle_system_shape.h"
#include "fxlib/ps_emitter_kinds.h"
#include "fxlib/ps_forces.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_ribbon.h"
#include "fxlib/register.h"
#include "stream_test_util.h"

namespace {

using FXLIB::CParticleSystem;
using FXLIB::CPSLocated;
using Util::CVector;

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Inf = std::numeric_limits<float>::infinity();

// One element emitting into a located of 1000 particles, consistently, every 0.02 s, 100 times.
struct CEmittingSystem {
  CEmittingSystem() {
    source = new CPSLocated;
    target = new CPSLocated;
    system.attach(source);
    system.attach(target);
    target->setMaxSize(1000);
    target->setInitialLife(1.0f);
    emitter = new FXLIB::CPSEmitterOmni;
    source->bind(emitter);
    EXPECT_TRUE(emitter->setEmittedType(target));
    emitter->setPeriod(0.02f);
    emitter->setGenNb(1);
    emitter->setConsistentEmission(true);
    // A system that ends, so that it may bypass its maximum of integration steps.
    EXPECT_TRUE(emitter->setMaxEmissionCount(100));
    source->createElement(CVector(), CVector(), nullptr, 0, 0, false);
  }
  CParticleSystem system;
  CPSLocated* source = nullptr;
  CPSLocated* target = nullptr;
  FXLIB::CPSEmitterOmni* emitter = nullptr;
};

// Written to an effect file as the library writes one, then read and instantiated.
void readBack(CParticleSystem& written) {
  FXLIB::CParticleSystemShape shape;
  shape.buildFromSystem(written);
  Util::CMemoryStream out(true);
  FXLIB::writeFXFile(out, shape);
  Util::CMemoryStream in(false);
  FXLIB::CParticleSystemShape read;
  FXLIB::readFXFile(FXLIBTest::readerOf(in, out.getBuffer()), read);
  read.instantiate();
}

struct CStoredCase {
  const char* name;
  std::function<void(CEmittingSystem&)> set;
  const char* refusal;  // null: read
};

TEST(EffectLimits, StoredValuesThatWouldStallAFrameAreRefusedByName) {
  FXLIB::registerLibraryClasses();
  const auto threshold = [](float t) {
    return [t](CEmittingSystem& s) { s.system.setTimeThreshold(t); };
  };
  const auto maxSteps = [](uint32_t n) {
    return [n](CEmittingSystem& s) { s.system.setMaxNbIntegrations(n); };
  };
  const auto period = [](float p) { return [p](CEmittingSystem& s) { s.emitter->setPeriod(p); }; };
  const auto delay = [](float d) {
    return [d](CEmittingSystem& s) { s.emitter->setEmitDelay(d); };
  };
  const char* const Threshold = "particle system time threshold";
  const char* const Steps = "particle system maximum number of integration steps";
  const CStoredCase cases[] = {
      {"threshold 0", threshold(0.0f), Threshold},
      {"threshold 1e-9", threshold(1e-9f), Threshold},
      {"threshold 1e-30", threshold(1e-30f), Threshold},
      {"negative threshold", threshold(-0.1f), Threshold},
      {"NaN threshold", threshold(NaN), Threshold},
      {"infinite threshold", threshold(Inf), Threshold},
      {"shortest threshold", threshold(CParticleSystem::MinTimeThreshold), nullptr},
      {"no step at all", maxSteps(0), Steps},
      {"0xFFFFFFFF steps", maxSteps(0xFFFFFFFFu), Steps},
      {"one step too many", maxSteps(CParticleSystem::MaxIntegrationSteps + 1), Steps},
      {"most steps", maxSteps(CParticleSystem::MaxIntegrationSteps), nullptr},
      {"NaN period", period(NaN), "emitter period nan"},
      {"negative period", period(-1.0f), "emitter period -1"},
      {"infinite period", period(Inf), "emitter period inf"},
      // Every step, and once per step however short: both bounded.
      {"period 0", period(0.0f), nullptr},
      {"period 1e-30", period(1e-30f), nullptr},
      {"NaN delay", delay(NaN), "emitter delay nan"},
      {"infinite delay", delay(Inf), "emitter delay inf"},
  };
  for (const CStoredCase& c : cases) {
    SCOPED_TRACE(c.name);
    CEmittingSystem s;
    c.set(s);
    if (!c.refusal) {
      EXPECT_NO_THROW(readBack(s.system));
      continue;
    }
    try {
      readBack(s.system);
      ADD_FAILURE() << "read";
    } catch (const Util::EStreamFormatException& e) {
      EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
    }
  }
}

// A system whose counts are each within their limit may still ask for gigabytes in all: many
// ribbons on one located, each with its own history, or many bindables keeping data for each of
// a million elements. The whole is refused when the file is read, naming what passed the cap.
struct CMemoryCase {
  const char* name;
  uint32_t maxSize;
  uint32_t ribbons;       // with no history kept when written, a full one when read
  uint32_t forces;        // each keeps data for every element of its located
  const char* refusal;    // null: read
  uint32_t locateds = 1;  // the ribbons spread over this many located sets
};

void buildMemoryCase(CParticleSystem& system, const CMemoryCase& c) {
  std::vector<CPSLocated*> locateds;
  for (uint32_t i = 0; i < c.locateds; ++i) {
    locateds.push_back(new CPSLocated);
    system.attach(locateds.back());
    locateds.back()->setMaxSize(1);
  }
  CPSLocated* located = locateds[0];
  auto* target = new CPSLocated;
  system.attach(target);
  for (uint32_t i = 0; i < c.ribbons; ++i) {
    auto* ribbon = new FXLIB::CPSRibbon;
    ribbon->setAgeSampling(false);
    locateds[i % c.locateds]->bind(ribbon);
    ribbon->setTailSegments(FXLIB::CPSRibbonBase::MaxSegments);
  }
  for (uint32_t i = 0; i < c.forces; ++i) {
    auto* gravity = new FXLIB::CPSGravity;
    located->bind(gravity);
    gravity->addTarget(target);
  }
  // Histories are kept neither by the ribbons of a parametric located, nor written.
  for (CPSLocated* l : locateds) {
    l->enableParametricMotion(true);
    l->setMaxSize(c.maxSize);
  }
}

TEST(EffectLimits, ASystemAskingForMoreThanItsMemoryInAllIsRefusedByName) {
  FXLIB::registerLibraryClasses();
  // Each ribbon's history is just under its own cap of 2^24 samples.
  const uint32_t ribbonElements =
      uint32_t((size_t(1) << 24) / (FXLIB::CPSRibbonBase::MaxSegments + 2));
  const CMemoryCase cases[] = {
      {"64 ribbons of 16 million samples", ribbonElements, 64, 0, "a ribbon history of 16777152"},
      {"one ribbon of 16 million samples", ribbonElements, 1, 0, nullptr},
      // Counted over the whole system before any history is made: the first located's ribbons
      // are not made only for the second's to be refused.
      {"64 ribbons over 8 located sets", ribbonElements, 64, 0, "a ribbon history of 16777152", 8},
      {"20 forces on a million elements", 1u << 20, 0, 20,
       "the data of a bindable for 1048576 elements"},
      {"4 forces on a million elements", 1u << 20, 0, 4, nullptr},
  };
  for (const CMemoryCase& c : cases) {
    SCOPED_TRACE(c.name);
    CParticleSystem system;
    buildMemoryCase(system, c);
    if (!c.refusal) {
      EXPECT_NO_THROW(readBack(system));
      continue;
    }
    try {
      readBack(system);
      ADD_FAILURE() << "read";
    } catch (const Util::EStreamFormatException& e) {
      EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("past 268435456 bytes"), std::string::npos) << e.what();
    }
  }
}

// The histories of the ribbons read with a system wait for the whole record to be counted, and
// are then made for every element the located may hold.
TEST(EffectLimits, ARibbonReadWithItsSystemGetsItsHistoryOnceTheSystemIsRead) {
  FXLIB::registerLibraryClasses();
  CParticleSystem system;
  auto* located = new CPSLocated;
  system.attach(located);
  located->setMaxSize(100);
  auto* ribbon = new FXLIB::CPSRibbon;
  ribbon->setAgeSampling(false);
  located->bind(ribbon);
  ribbon->setTailSegments(8);
  FXLIB::CParticleSystemShape shape;
  shape.buildFromSystem(system);
  Util::CMemoryStream out(true);
  FXLIB::writeFXFile(out, shape);
  Util::CMemoryStream in(false);
  FXLIB::CParticleSystemShape read;
  FXLIB::readFXFile(FXLIBTest::readerOf(in, out.getBuffer()), read);
  Util::CSmartPtr<CParticleSystem> copy = read.instantiate();
  ASSERT_TRUE(copy);
  ASSERT_EQ(copy->getNumProcesses(), 1u);
  auto* readLocated = dynamic_cast<CPSLocated*>(copy->getProcess(0));
  ASSERT_TRUE(readLocated);
  ASSERT_EQ(readLocated->getNbBoundObjects(), 1u);
  auto* readRibbon = dynamic_cast<FXLIB::CPSRibbon*>(readLocated->getBoundObject(0));
  ASSERT_TRUE(readRibbon);
  EXPECT_EQ(readRibbon->getSamplePositions().size(), size_t(100) * readRibbon->getRunLength());
}

// The tiny thresholds in the refusals above, set by hand: each pass still covers its time in a
// bounded number of steps, with or without the system's own maximum.
TEST(EffectLimits, ATinyThresholdSetByHandStepsABoundedFrame) {
  for (const bool bypass : {false, true}) {
    for (const float t : {1e-9f, 1e-30f, 0.0f, -1.0f}) {
      SCOPED_TRACE(std::to_string(t) + (bypass ? " bypassed" : ""));
      CEmittingSystem s;
      s.system.setTimeThreshold(t);
      s.system.setMaxNbIntegrations(0xFFFFFFFFu);
      s.system.setSlowDownWhenCapped(false);
      s.system.setBypassMaxNumIntegrationSteps(bypass);
      ASSERT_EQ(s.system.getBypassMaxNumIntegrationSteps(), bypass);
      s.system.step(0, 0.1f, nullptr);
      EXPECT_NEAR(s.system.getSystemDate(), 0.1f, 1e-4f);
      EXPECT_GT(s.target->getSize(), 0u);
    }
  }
}

// A consistent emitter whose period is far shorter than a step places no more particles than
// its target holds, and one whose period is NaN places none; neither converts an out-of-range
// count.
TEST(EffectLimits, ConsistentEmissionWithADegeneratePeriodIsBounded) {
  struct CPeriodCase {
    float period;
    uint32_t minSize, maxSize;
  };
  for (const CPeriodCase& c :
       {CPeriodCase{1e-30f, 1, 1000}, CPeriodCase{NaN, 0, 0}, CPeriodCase{-1e-30f, 0, 0}}) {
    SCOPED_TRACE(c.period);
    CEmittingSystem s;
    s.emitter->setPeriod(c.period);
    s.system.step(0, 0.05f, nullptr);
    EXPECT_GE(s.target->getSize(), c.minSize);
    EXPECT_LE(s.target->getSize(), c.maxSize);
    EXPECT_TRUE(std::isfinite(s.emitter->getPhases()[0]) || std::isnan(c.period));
  }
}

// A generation number of billions makes no more particles than the target can take in a step
// (a fuzz input stalled a frame making four billion of them, a located's worth at a time).
TEST(EffectLimits, AHugeGenerationNumberStopsAtTheFullTarget) {
  for (const bool consistent : {false, true}) {
    SCOPED_TRACE(consistent ? "consistent" : "simple");
    CEmittingSystem s;
    s.emitter->setConsistentEmission(consistent);
    s.emitter->setGenNb(0xFFFFFFFFu);
    s.system.step(0, 0.05f, nullptr);
    EXPECT_EQ(s.target->getSize(), 1000u);
  }
}

}  // namespace
