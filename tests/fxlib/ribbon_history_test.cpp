// Ribbon sample histories: the shared-date ring, the age-keyed history, curves and records.
#include <gtest/gtest.h>

#include "fxlib/particle_system.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_ribbon_base.h"
#include "fxlib/ps_step_state.h"
#include "stream_test_util.h"
#include "util/stream/memory_stream.h"

namespace {

using FXLIB::CPSRibbonBase;
using Util::CVector;

// The smallest concrete ribbon: it stubs out the drawing side so that the base class's sample
// history can be tested without a driver.
class CTestRibbon : public CPSRibbonBase {
 public:
  void getClassName(std::string& className) const override { className = "CTestRibbon"; }
  void setFadeAlongTail(bool) override {}
  bool isFadeAlongTail() const override { return false; }
  uint32_t getMaxNumFaces() const override { return 0; }
};

// Binds one ribbon to a located with room for four particles, so that adding and removing
// particles reaches the ribbon's history. The step state is shared outside the fixture, which is
// why TearDown puts its step time back to 0.
class RibbonHistory : public testing::Test {
 protected:
  void SetUp() override {
    located = new FXLIB::CPSLocated;
    located->setMaxSize(4);
    system.attach(located);
    ribbon = new CTestRibbon;
    located->bind(ribbon);
  }
  void TearDown() override { FXLIB::getStepState().realStepTime = 0.0f; }

  void add(const CVector& p) { located->createElement(p, CVector(), nullptr, 0, 0, false); }
  // One sub-step of the given length; the system date stays 0 (setting it resets the ring),
  // so the ring sees the sub-step's date advance grow instead.
  void update(float seconds) {
    elapsed += seconds;
    // Age sampling wants the length of this step, the ring the total so far. Updates of 0.05 and
    // 0.1 pass 0.05 and 0.1 to the first, but 0.05 and 0.15 to the second.
    FXLIB::getStepState().realStepTime = ribbon->getAgeSampling() ? seconds : elapsed;
    ribbon->updateHistory();
  }
  std::vector<CVector> curve(uint32_t index) {
    // The detail level must be refreshed before the buffer is sized, since it sets the segment
    // count. A curve has one point more than it has segments.
    ribbon->refreshDetailLevel();
    std::vector<CVector> points(ribbon->getLODSegmentCount() + 1);
    EXPECT_TRUE(ribbon->buildCurvePoints(index, points.data(), sizeof(CVector)));
    return points;
  }

  FXLIB::CParticleSystem system;
  FXLIB::CPSLocated* located = nullptr;
  CTestRibbon* ribbon = nullptr;
  float elapsed = 0.0f;
};

void expectNear(const CVector& a, const CVector& e, const std::string& what) {
  EXPECT_NEAR(a.x, e.x, 1e-4f) << what;
  EXPECT_NEAR(a.y, e.y, 1e-4f) << what;
  EXPECT_NEAR(a.z, e.z, 1e-4f) << what;
}

TEST_F(RibbonHistory, RingWithoutParticlesKeepsItsDates) {
  ribbon->setAgeSampling(false);
  ASSERT_EQ(10u, ribbon->getRingDates().size());
  update(1.0f);
  EXPECT_EQ(0u, ribbon->getRingHead());
  for (float date : ribbon->getRingDates()) EXPECT_EQ(0.0f, date);
}

TEST_F(RibbonHistory, RingAdvanceWrapsAndFollowsTheParticle) {
  ribbon->setAgeSampling(false);
  ribbon->setSampleInterval(0.1f);
  add(CVector());
  update(0.05f);  // not yet an interval: the newest slot follows
  EXPECT_EQ(0u, ribbon->getRingHead());
  EXPECT_FLOAT_EQ(0.05f, ribbon->getRingDates()[0]);
  located->getPos()[0] = CVector(1, 0, 0);
  update(0.1f);
  // The head runs downwards and wraps, from slot 0 to slot 9 of 10. Dates are listed newest first,
  // so date 0 is now 0.15, while positions stay in their slots: the newest is in slot 9 and the
  // older one still in slot 0.
  EXPECT_EQ(9u, ribbon->getRingHead());
  EXPECT_FLOAT_EQ(0.15f, ribbon->getRingDates()[0]);
  EXPECT_FLOAT_EQ(0.05f, ribbon->getRingDates()[1]);
  expectNear(ribbon->getSamplePositions()[9], CVector(1, 0, 0), "newest slot");
  expectNear(ribbon->getSamplePositions()[0], CVector(0, 0, 0), "kept sample");
  EXPECT_EQ(0.0f, ribbon->getTailFraction(0));
}

TEST_F(RibbonHistory, RingCurvesCollapseOnEqualDatesAndShortSegments) {
  ribbon->setAgeSampling(false);
  // No update follows, so the sample dates are equal and the path has no length. Dividing by
  // either would give NaN, which the comparison with the spawn point rejects.
  add(CVector(1, 2, 3));
  for (int curveMode : {0, 1})
    for (int spacing : {0, 1}) {
      ribbon->setCurveMode(curveMode);
      ribbon->setSpacingMode(spacing);
      const std::vector<CVector> points = curve(0);
      ASSERT_EQ(9u, points.size());
      for (const CVector& p : points) expectNear(p, CVector(1, 2, 3), "collapsed");
    }
  // An unknown curve mode is refused through the return value.
  ribbon->setCurveMode(5);
  CVector unused[9];
  EXPECT_FALSE(ribbon->buildCurvePoints(0, unused, sizeof(CVector)));
}

TEST_F(RibbonHistory, RingTimeWalkSpacesPointsByInterval) {
  ribbon->setAgeSampling(false);
  ribbon->setCurveMode(0);
  ribbon->setSampleInterval(0.1f);
  add(CVector());
  // Twelve updates exceed the ring's ten slots, so the walk has to cross the wrap. The nine points
  // run from x = 12 down to x = 4.
  for (int k = 1; k <= 12; ++k) {
    located->getPos()[0] = CVector(float(k), 0, 0);
    update(0.1f);
  }
  // Samples 0.1 s apart at x = 1 per sample: points one unit apart from the newest.
  const std::vector<CVector> points = curve(0);
  for (uint32_t k = 0; k < points.size(); ++k)
    expectNear(points[k], CVector(12.0f - float(k), 0, 0), "point " + std::to_string(k));
}

TEST_F(RibbonHistory, LevelOfDetailShrinksTheSegments) {
  ribbon->setLODShrink(0.5f);
  Util::CMatrix34 far;
  far.setTrans(0, 1000, 0);
  system.setViewMatrix(far);
  system.updateLODFactor();
  ribbon->refreshDetailLevel();
  // A shrink of 0.5 halves 8 segments to 4 and doubles the interval and the segment length. The
  // covered span stays the same: 4 * 0.04 s equals 8 * 0.02 s.
  EXPECT_EQ(4u, ribbon->getLODSegmentCount());
  EXPECT_FLOAT_EQ(0.04f, ribbon->getLODSampleInterval());
  EXPECT_FLOAT_EQ(0.25f, ribbon->getLODSegmentLength());
}

TEST_F(RibbonHistory, AgeKeyedSamplesFallOnIntervalBoundaries) {
  add(CVector());
  located->getPos()[0] = CVector(1, 0, 0);
  update(0.05f);
  const CPSRibbonBase::CKeyRecord& r = ribbon->getKeyRecords()[0];
  // With an interval of 0.02 s, an age of 0.05 s holds two full intervals and half of a third,
  // hence the fraction 0.5.
  EXPECT_EQ(2u, r.elapsedSegments);
  EXPECT_NEAR(0.5f, r.tailFraction, 1e-4f);
  const std::vector<CVector>& slots = ribbon->getSamplePositions();
  expectNear(slots[0], CVector(1, 0, 0), "slot 0");
  // Slot 0 is the current position. Slots 1 and 2 are interpolated at ages 0.04 and 0.02 s along
  // the move from 0 to 1: 0.04 / 0.05 = 0.8 and 0.02 / 0.05 = 0.4.
  expectNear(slots[1], CVector(0.8f, 0, 0), "slot 1");
  expectNear(slots[2], CVector(0.4f, 0, 0), "slot 2");
  // The tail point slides between the last two drawn slots.
  const std::vector<CVector> points = curve(0);
  expectNear(points.back(), 0.5f * slots[7] + 0.5f * slots[8], "tail");
}

TEST_F(RibbonHistory, AgeKeyedOffsetIsCappedAtTheSegmentCount) {
  add(CVector());
  located->getPos()[0] = CVector(1, 0, 0);
  update(1.0f);
  // 1 s / 0.02 s gives 50, so the counter itself is not limited to the 8 segments; the samples
  // checked below are the latest eight boundaries.
  EXPECT_EQ(50u, ribbon->getKeyRecords()[0].elapsedSegments);
  const std::vector<CVector>& slots = ribbon->getSamplePositions();
  // Slot 1 is the latest boundary, which the age of 1 s reaches exactly.
  for (uint32_t k = 1; k <= 8; ++k)
    expectNear(slots[k], CVector(1.0f - 0.02f * float(k - 1), 0, 0), "slot " + std::to_string(k));
}

TEST_F(RibbonHistory, DeletingCopiesTheLastRunUnlessItIsTheLast) {
  add(CVector(1, 0, 0));
  add(CVector(2, 0, 0));
  located->removeElement(1, 0.0f);
  expectNear(ribbon->getSamplePositions()[0], CVector(1, 0, 0), "kept");
  // The new particle takes index 1 again. Removing index 0 then moves the last particle's samples
  // into the first run, which is why x = 3 appears there.
  add(CVector(3, 0, 0));
  located->removeElement(0, 0.0f);
  expectNear(ribbon->getSamplePositions()[0], CVector(3, 0, 0), "moved");
}

TEST_F(RibbonHistory, RecordRoundTripsAndRefusesBadValues) {
  CTestRibbon source;
  source.setAgeSampling(false);
  source.setSpacingMode(1);
  source.setTotalLength(2.0f);
  source.setLODShrink(0.25f);
  source.setHistoryMatrixMode(1);
  const std::vector<uint8_t> bytes = FXLIBTest::writeBytes(source);
  CTestRibbon read;
  Util::CMemoryStream stream(false);
  read.serial(FXLIBTest::readerOf(stream, bytes));
  EXPECT_EQ(bytes, FXLIBTest::writeBytes(read));
  EXPECT_FALSE(read.getAgeSampling());
  EXPECT_FLOAT_EQ(2.0f, read.getTotalLength());

  const size_t tail = bytes.size() - 30;  // version, ageSampling, modes, count, interval, length...
  struct Case {
    size_t offset;
    uint32_t word;
  };
  // Offset 10 lies past the version, the age flag and two 4-byte modes, at the segment count;
  // offset 14 is the interval, where zero bits mean 0.0f. Both must throw.
  for (const Case& c : {Case{tail + 10, 100000u}, Case{tail + 14, 0u}}) {
    std::vector<uint8_t> bad = bytes;
    std::memcpy(&bad[c.offset], &c.word, 4);
    Util::CMemoryStream in(false);
    CTestRibbon target;
    EXPECT_THROW(target.serial(FXLIBTest::readerOf(in, bad)), Util::EStreamFormatException);
  }

  // The setter treats a zero interval differently from the reader: it ends up at 0.02 and does not
  // throw.
  ribbon->setSampleInterval(0.0f);
  EXPECT_FLOAT_EQ(0.02f, ribbon->getSampleInterval());
}

TEST_F(RibbonHistory, OlderRecordsKeepTheLaterFields) {
  CTestRibbon plain;
  std::vector<uint8_t> bytes = FXLIBTest::writeBytes(plain);
  // Version 0: no ageSampling, lodShrink or matrix-mode fields.
  const size_t version = bytes.size() - 26;
  // The default record's tail is 26 bytes, not the 30 of the test above, so the offsets are not
  // interchangeable. This check stops the test if the layout moves.
  ASSERT_EQ(3, bytes[version]);
  std::vector<uint8_t> v0(bytes.begin(), bytes.begin() + version);
  v0.push_back(0);
  // Skips the version and age flag bytes at the front and the two 4-byte fields at the end.
  v0.insert(v0.end(), bytes.begin() + version + 2, bytes.end() - 8);
  CTestRibbon read;
  read.setAgeSampling(false);
  read.setLODShrink(0.75f);
  Util::CMemoryStream stream(false);
  read.serial(FXLIBTest::readerOf(stream, v0));
  EXPECT_EQ(0u, stream.getBytesLeft());
  // The two later fields behave differently: a version-0 record turns age sampling on, overriding
  // the false set above, but leaves the shrink at 0.75.
  EXPECT_TRUE(read.getAgeSampling());
  EXPECT_FLOAT_EQ(0.75f, read.getLODShrink());
}

}  // namespace
