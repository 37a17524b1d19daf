// The Brownian force: its shared tables, its kicks per step, its closed forms and its old
// record.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "fxlib/particle_system.h"
#include "fxlib/particle_system_shape.h"
#include "fxlib/ps_float_makers.h"
#include "fxlib/ps_forces.h"
#include "fxlib/ps_located.h"
#include "fxlib/register.h"
#include "force_fixture.h"
#include "stream_test_util.h"
#include "util/base/random.h"

namespace {

using FXLIB::CPSBrownianForce;
using FXLIB::CPSLocated;
using Util::CVector;

constexpr uint32_t PathSize = CPSBrownianForce::PathSize;

void expectSame(const CVector& got, const CVector& expected, const std::string& what) {
  EXPECT_EQ(got.x, expected.x) << what;
  EXPECT_EQ(got.y, expected.y) << what;
  EXPECT_EQ(got.z, expected.z) << what;
}

// Three draws of the system's generator, into z, y and x in that order.
template <class TDraw>
CVector drawnZYX(TDraw draw) {
  CVector v;
  v.z = draw();
  v.y = draw();
  v.x = draw();
  return v;
}

TEST(BrownianTables, FollowTheirRecipeFromTheGenerator) {
  const unsigned seed = 1234;
  Util::seedRand15(seed);
  CPSBrownianForce::initTables();

  // The same draws, worked out one component at a time.
  Util::seedRand15(seed);
  CVector keys[32];
  for (int k = 0; k < 31; ++k)
    keys[k] = drawnZYX([] { return (float(Util::rand15()) / 32767.0f - 0.5f) * 2.0f; });
  std::vector<CVector> path(PathSize);
  CVector previous;
  for (uint32_t k = 0; k < 32; ++k) {
    float t = 0.0f;
    for (uint32_t s = 0; s < 256; ++s, t += 0.00390625f) {
      CVector& e = path[256 * k + s];
      e.x = t * keys[k].x + (1.0f - t) * previous.x;
      e.y = t * keys[k].y + (1.0f - t) * previous.y;
      e.z = t * keys[k].z + (1.0f - t) * previous.z;
    }
    previous = keys[k];
  }
  // Unsmoothed ends: zero at the start, 1/256 of key 30 at the end.
  EXPECT_EQ(path[0], CVector());
  expectSame(path[PathSize - 1], keys[30] * (1.0f / 256.0f), "last entry");
  for (int pass = 0; pass < 1024; ++pass)
    for (uint32_t s = 1; s + 1 < PathSize; ++s) {
      CVector& e = path[s];
      e.x = 0.5f * (path[s - 1].x + path[s + 1].x);
      e.y = 0.5f * (path[s - 1].y + path[s + 1].y);
      e.z = 0.5f * (path[s - 1].z + path[s + 1].z);
    }
  const CVector* positions = CPSBrownianForce::getPathPositions();
  const CVector* speeds = CPSBrownianForce::getPathSpeeds();
  for (uint32_t s = 0; s < PathSize; ++s) {
    expectSame(positions[s], path[s], "position " + std::to_string(s));
    const CVector speed =
        s == 0 || s + 1 == PathSize ? CVector() : 0.5f * (path[s + 1] - path[s - 1]);
    expectSame(speeds[s], speed, "path speed " + std::to_string(s));
    if (HasFailure()) break;
  }
  // The kicks take the next draws.
  const float factor = 2.0f / 32767.0f;
  const CVector* kicks = CPSBrownianForce::getKicks();
  for (uint32_t k = 0; k < CPSBrownianForce::KickCount; ++k) {
    const CVector kick =
        drawnZYX([factor] { return float(double(Util::rand15()) * double(factor) - 1.0); });
    expectSame(kicks[k], kick, "kick " + std::to_string(k));
    if (HasFailure()) break;
  }
}

// The tables are made at registration but may be first used much later, after other draws:
// they must be those of the generator's state at registration, and the draws after
// registration must not depend on whether the tables were used in between.
TEST(BrownianTables, AreTheSameWhenFirstUsedAfterOtherDraws) {
  const unsigned seed = 777;
  constexpr int DrawsMadeByTheTables = 31 * 3 + int(CPSBrownianForce::KickCount) * 3;
  struct CRun {
    std::vector<CVector> positions, speeds, kicks;
    std::vector<int> drawsAfter;
  };
  // usedAt: draws of others before the tables' first use (-1: used at once).
  auto run = [&](int usedAt) {
    Util::seedRand15(seed);
    CPSBrownianForce::initTables();
    CRun result;
    auto take = [&] {
      result.positions.assign(CPSBrownianForce::getPathPositions(),
                              CPSBrownianForce::getPathPositions() + PathSize);
      result.speeds.assign(CPSBrownianForce::getPathSpeeds(),
                           CPSBrownianForce::getPathSpeeds() + PathSize);
      result.kicks.assign(CPSBrownianForce::getKicks(),
                          CPSBrownianForce::getKicks() + CPSBrownianForce::KickCount);
    };
    if (usedAt < 0) take();
    for (int i = 0; i < 600; ++i) {
      if (i == usedAt) take();
      result.drawsAfter.push_back(Util::rand15());
    }
    return result;
  };
  const CRun atOnce = run(-1);
  Util::seedRand15(seed);
  for (int i = 0; i < DrawsMadeByTheTables; ++i) Util::rand15();
  EXPECT_EQ(atOnce.drawsAfter.front(), Util::rand15())
      << "registration takes exactly the tables' draws";
  for (const int usedAt : {0, 1, 93, 599}) {
    const CRun later = run(usedAt);
    EXPECT_EQ(later.drawsAfter, atOnce.drawsAfter) << "first used after " << usedAt << " draws";
    ASSERT_EQ(later.positions.size(), atOnce.positions.size());
    for (uint32_t s = 0; s < PathSize && !HasFailure(); ++s) {
      expectSame(later.positions[s], atOnce.positions[s], "position " + std::to_string(s));
      expectSame(later.speeds[s], atOnce.speeds[s], "speed " + std::to_string(s));
    }
    for (uint32_t k = 0; k < CPSBrownianForce::KickCount && !HasFailure(); ++k)
      expectSame(later.kicks[k], atOnce.kicks[k], "kick " + std::to_string(k));
  }
  // Made again from another state, the path follows the new keys.
  Util::seedRand15(seed + 1);
  CPSBrownianForce::initTables();
  EXPECT_NE(CPSBrownianForce::getPathPositions()[4096], atOnce.positions[4096]);
}

// A Brownian force of intensity 2 from the owner's instances onto the target's particles.
class BrownianTest : public FXLIBTest::CForceFixture {
 protected:
  void SetUp() override {
    CForceFixture::SetUp();
    target->setMaxSize(2048);
    brownian = bindForce(new CPSBrownianForce(2.0f));
    // The tables draw from the generator when first used: make them now, before a test seeds it.
    CPSBrownianForce::getKicks();
  }
  void addParticles(uint32_t count) {
    for (uint32_t j = 0; j < count; ++j)
      addParticle(CVector(float(j), 1, 2), CVector(0, float(j) * 0.5f, -1));
  }

  CPSBrownianForce* brownian = nullptr;
};

TEST_F(BrownianTest, EachInstanceKicksFromARandomStartThatWraps) {
  const uint32_t particles = 1100;  // more than the kick table: every start wraps
  for (bool massMaker : {false, true}) {
    while (target->getSize() > 0) target->removeElement(0, 0.0f);
    if (massMaker)
      target->setMassScheme(new FXLIB::CPSFloatBlender(0.5f, 4.0f));
    else
      target->setInitialMass(4.0f);
    while (owner->getSize() > 0) owner->removeElement(0, 0.0f);
    addInstance(CVector());
    addInstance(CVector());
    addParticles(particles);
    const std::vector<CVector> before(target->getSpeed().begin(),
                                      target->getSpeed().begin() + particles);
    Util::seedRand15(99);
    const uint32_t starts[2] = {uint32_t(Util::rand15()) % 1024, uint32_t(Util::rand15()) % 1024};
    const int afterward = Util::rand15();
    Util::seedRand15(99);
    brownian->computeForces(*target);
    EXPECT_EQ(Util::rand15(), afterward) << "one draw per instance";

    const CVector* kicks = CPSBrownianForce::getKicks();
    const float k = 2.0f * 0.5f;  // intensity times step time
    for (uint32_t j = 0; j < particles; ++j) {
      CVector expected = before[j];
      for (uint32_t start : starts) {
        const float scale = massMaker ? k * target->getInvMass()[j] : k / 4.0f;
        expected += scale * kicks[(start + j) % 1024];
      }
      expectSame(target->getSpeed()[j], expected,
                 "particle " + std::to_string(j) + (massMaker ? " with a mass maker" : ""));
      if (HasFailure()) return;
    }
  }
}

TEST_F(BrownianTest, ClosedFormMotionWalksThePath) {
  addParticles(4);
  target->enableParametricMotion(true);
  brownian->setTimeScale(0.5f);  // 4096 path entries a second
  const CVector* path = CPSBrownianForce::getPathPositions();
  const CVector* pathSpeed = CPSBrownianForce::getPathSpeeds();
  // Creation dates; at date 1 the ages are 1, 0.25, -0.001 (before creation) and 0.
  const float created[4] = {0.0f, 0.75f, 1.001f, 1.0f};
  for (uint32_t j = 0; j < 4; ++j) target->getParametricInfos()[j].date = created[j];
  // 4096 wraps to 4096; 1024; -4.096 truncates to -4, masked to 8188; 0 is the zero entry.
  const uint32_t indices[4] = {4096, 1024, 8188, 0};
  // Intensity 2 scales the position offset, timeScale x intensity = 1 the speed offset.
  struct Case {
    uint32_t first, count;
    bool positions, speeds, accumulate;
  };
  const Case cases[] = {{0, 4, true, true, false},
                        {1, 3, true, true, true},
                        {2, 2, false, true, false},
                        {0, 3, true, false, true},
                        {0, 4, false, false, false}};
  for (const Case& c : cases) {
    const CVector fill(100, 200, 300);
    std::vector<CVector> pos(4, fill), speed(4, fill);
    brownian->closedFormMotion(*target, 1.0f, c.first, c.positions ? pos.data() : nullptr,
                               c.speeds ? speed.data() : nullptr, c.count, 12, 12, c.accumulate);
    for (uint32_t j = 0; j < 4; ++j) {
      const std::string what = "first " + std::to_string(c.first) + ", entry " + std::to_string(j);
      if (j >= c.count) {
        EXPECT_EQ(pos[j], fill) << what;
        EXPECT_EQ(speed[j], fill) << what;
        continue;
      }
      const uint32_t particle = c.first + j;
      const FXLIB::CPSParametricInfo& info = target->getParametricInfos()[particle];
      const float dt = 1.0f - created[particle];
      const uint32_t index = indices[particle];
      CVector p = c.accumulate ? fill : info.pos + dt * info.speed;
      p += 2.0f * path[index];
      CVector v = c.accumulate ? fill : info.speed;
      v += 1.0f * pathSpeed[index];
      expectSame(pos[j], c.positions ? p : fill, what + " position");
      expectSame(speed[j], c.speeds ? v : fill, what + " speed");
    }
  }
  // No age, no offset: the start state itself.
  CVector p, v;
  brownian->closedFormMotion(*target, 1.0f, 3, &p, &v, 1, 12, 12, false);
  expectSame(p, target->getParametricInfos()[3].pos, "at creation");
  expectSame(v, target->getParametricInfos()[3].speed, "at creation");
}

TEST_F(BrownianTest, ClosedFormTrailWalksThePathThirtyTwoTimesSlower) {
  addParticles(1);
  target->enableParametricMotion(true);
  target->getParametricInfos()[0].date = 0.25f;
  const FXLIB::CPSParametricInfo info = target->getParametricInfos()[0];
  brownian->setTimeScale(2.0f);  // 512 path entries a second along the trail
  const CVector* path = CPSBrownianForce::getPathPositions();
  // Dates 0, 0.125, ..., 0.875: the first two come before the creation; the ages of the others
  // are 0, 0.125, ..., 0.625, at entries 0, 64, ..., 320.
  const CVector fill(7, 8, 9);
  for (bool accumulate : {false, true}) {
    std::vector<CVector> trail(8, fill);
    brownian->closedFormTrail(*target, 0, 0.0f, 0.125f, 8, trail.data(), 12, accumulate);
    for (uint32_t k = 0; k < 8; ++k) {
      const std::string what = "date " + std::to_string(k) + (accumulate ? ", accumulated" : "");
      if (k < 2) {
        expectSame(trail[k], accumulate ? fill : info.pos, what);
        continue;
      }
      const float t = float(k - 2) * 0.125f;
      CVector expected = accumulate ? fill : info.pos + t * info.speed;
      expected += 2.0f * path[64 * (k - 2)];
      expectSame(trail[k], expected, what);
    }
  }
  // Every date before the creation.
  std::vector<CVector> early(3, fill);
  brownian->closedFormTrail(*target, 0, -1.0f, 0.25f, 3, early.data(), 12, true);
  for (const CVector& e : early) EXPECT_EQ(e, fill);
  brownian->closedFormTrail(*target, 0, -1.0f, 0.25f, 3, early.data(), 12, false);
  for (const CVector& e : early) EXPECT_EQ(e, info.pos);
}

// A written system whose Brownian force record is made a version-1 one: the legacy block
// (a dropped flag, the force record, another dropped flag, the intensity record) and no time
// scale. The target is listed before the owner, so the force's record names it by id alone.
TEST(BrownianRecord, VersionOneReadsWithoutTheTimeScaleAndRegistersItsTargets) {
  FXLIB::registerLibraryClasses();
  FXLIB::CParticleSystem source;
  auto* target = new CPSLocated;
  auto* owner = new CPSLocated;
  source.attach(target);
  source.attach(owner);
  auto* force = new CPSBrownianForce(2.5f);
  owner->bind(force);
  force->addTarget(target);
  force->setTimeScale(0.375f);
  // An older file's shape: version 1, pointers wide.
  std::vector<uint8_t> bytes = FXLIBTest::wideSystemBytes(source);

  const std::vector<uint8_t> name = FXLIBTest::CBytes().str("CPSBrownianForce").bytes;
  const auto nameAt = std::search(bytes.begin(), bytes.end(), name.begin(), name.end());
  ASSERT_NE(nameAt, bytes.end());
  const size_t versionAt = size_t(nameAt - bytes.begin()) + name.size();
  ASSERT_EQ(bytes[versionAt], 3u);
  // Version 3: the helper's version byte, the force record, the intensity record (version,
  // constant flag, value), then the time scale.
  const std::vector<uint8_t> tail = FXLIBTest::CBytes().u8(1).u8(1).f32(2.5f).f32(0.375f).bytes;
  const auto tailAt =
      std::search(bytes.begin() + ptrdiff_t(versionAt), bytes.end(), tail.begin(), tail.end());
  ASSERT_NE(tailAt, bytes.end());
  const auto forceRecord = bytes.begin() + ptrdiff_t(versionAt) + 2;
  FXLIBTest::CBytes v1;
  v1.append(std::vector<uint8_t>(bytes.begin(), bytes.begin() + ptrdiff_t(versionAt)));
  v1.u8(1).u8(1);
  v1.append(std::vector<uint8_t>(forceRecord, tailAt));
  v1.u8(0).u8(1).u8(1).f32(2.5f);
  v1.append(std::vector<uint8_t>(tailAt + ptrdiff_t(tail.size()), bytes.end()));

  FXLIB::CParticleSystemShape old;
  Util::CMemoryStream stream(false);
  old.serial(FXLIBTest::readerOf(
      stream, FXLIBTest::CBytes().u8(1).u32(uint32_t(v1.bytes.size())).append(v1.bytes).bytes));
  Util::CSmartPtr<FXLIB::CParticleSystem> read = old.instantiate();
  ASSERT_NE(read, nullptr);
  ASSERT_EQ(read->getNumProcesses(), 2u);
  auto* readTarget = static_cast<CPSLocated*>(read->getProcess(0));
  auto* readOwner = static_cast<CPSLocated*>(read->getProcess(1));
  ASSERT_EQ(readOwner->getNbBoundObjects(), 1u);
  auto* readForce = dynamic_cast<CPSBrownianForce*>(readOwner->getBoundObject(0));
  ASSERT_NE(readForce, nullptr);
  EXPECT_EQ(readForce->getIntensity(), 2.5f);
  EXPECT_EQ(readForce->getTimeScale(), 1.0f);
  ASSERT_EQ(readForce->getNumTargets(), 1u);
  EXPECT_EQ(readForce->getTarget(0), readTarget);
  EXPECT_EQ(readTarget->getNumIntegrableForces(), 1u);
  EXPECT_EQ(readTarget->getNonIntegrableForceCount(), 0u);
}

}  // namespace
