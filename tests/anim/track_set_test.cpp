/*
 * Exercises a track set as a container of named tracks and as a stored object. Adding a track
 * files it under its full name and records the part up to the first dot as a prefix, which the
 * writing filter goes by. serial() works in both directions depending on the stream, so the
 * helpers write to a byte vector or read from one. The refusal tests feed bytes built by hand,
 * where header, pairs of name and track, and footer follow in that order.
 */
#include "anim/track_set.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "tests/util/base/trace_capture.h"
#include "track_test_util.h"
#include "util/stream/memory_stream.h"

using Anim::CTrackSet;
using AnimTest::CBytes;

namespace {

// Reading creates tracks from their stored class names, so the classes have to be registered
// before the first test reads; once for the suite is enough.
class TrackSet : public testing::Test {
 protected:
  static void SetUpTestSuite() { Anim::registerTrackClasses(); }
};

std::vector<uint8_t> write(CTrackSet& set, const std::set<std::string>& excluded = {}) {
  Util::CMemoryStream out(true);
  set.serial(out, excluded);
  return out.getBuffer();
}

void read(CTrackSet& set, const std::vector<uint8_t>& bytes) {
  Util::CMemoryStream in(false);
  in.setBuffer(bytes);
  set.serial(in);
}

void range(CTrackSet& set, float& start, float& end, float& loopStart) {
  set.getTimeRange(start, end, loopStart);
}

// A stored set's fixed start: 'vern', version 0, 'anim', count.
CBytes header(uint32_t count) {
  CBytes b;
  // The marks are 32-bit codes stored low byte first, which is why their letters stand in reverse
  // here.
  b.raw("nrev").u8(0).raw("mina").u32(count);
  return b;
}

// The closing fields: loop start, end override, mode, 'anim'.
CBytes& footer(CBytes& b) { return b.f32(0).f32(-1).u32(1).raw("mina"); }

}  // namespace

TEST_F(TrackSet, EmptySetRange) {
  CTrackSet set;
  // The 9s show that each output is written even when there are no tracks.
  float start = 9, end = 9, loopStart = 9;
  range(set, start, end, loopStart);
  EXPECT_EQ(0.0f, start);
  EXPECT_EQ(0.0f, end);
  EXPECT_EQ(0.0f, loopStart);
  EXPECT_EQ(CTrackSet::ModeLoop, set.getMode());
  set.setEndOverride(7);
  range(set, start, end, loopStart);
  EXPECT_EQ(7.0f, end);
}

TEST_F(TrackSet, RangeSpansTheTracksAndPrefixesEndInTheirDot) {
  CTrackSet set;
  set.addTrack("Cam.Pos", AnimTest::vectorRamp(1, {}, 4, {}));
  set.addTrack("Cam.TargetPos", AnimTest::vectorRamp(0, {}, 2, {}));
  // The prefix ends at the first dot, not the last, so this name counts under "a." and not under
  // "a.b.".
  set.addTrack("a.b.Pos", AnimTest::vectorRamp(1, {}, 2, {}));
  float start, end, loopStart;
  range(set, start, end, loopStart);
  EXPECT_EQ(0.0f, start);
  EXPECT_EQ(4.0f, end);
  EXPECT_EQ((std::set<std::string>{"Cam.", "a."}), set.getPrefixes());
  EXPECT_TRUE(set.hasPrefix("Cam."));
  EXPECT_FALSE(set.hasPrefix("Cam"));
  EXPECT_NE(nullptr, set.findTrack("Cam.Pos"));
  EXPECT_EQ(nullptr, set.findTrack("Cam.Roll"));
}

TEST_F(TrackSet, NameWithoutDotIsKeptWithoutAPrefixAndLogged) {
  CTrackSet set;
  {
    TraceTest::CTraceCapture trace;
    set.addTrack("Orphan", AnimTest::floatRamp(0, 0, 1, 1));
    EXPECT_EQ("Can't find prefix for track with name Orphan", trace.firstLine());
  }
  EXPECT_TRUE(set.getPrefixes().empty());
  EXPECT_NE(nullptr, set.findTrack("Orphan"));
}

TEST_F(TrackSet, RoundTripKeepsNamesPrefixesAndPlayFields) {
  CTrackSet set;
  set.addTrack("Cam.Pos", AnimTest::vectorRamp(1, {1, 2, 3}, 4, {4, 5, 6}));
  set.addTrack("Box.Rot", std::make_unique<Anim::CTrackConstQuat>(Util::CQuat(0, 1, 0, 0)));
  set.setLoopStart(0.5f);
  set.setEndOverride(3);
  set.setMode(CTrackSet::ModeClamp);

  CTrackSet copy;
  copy.addTrack("Stale.Pos", AnimTest::floatRamp(-5, 0, 1, 1));
  float start, end, loopStart;
  range(copy, start, end, loopStart);  // caches the stale range
  read(copy, write(set));
  EXPECT_EQ(nullptr, copy.findTrack("Stale.Pos")) << "reading replaces the content";
  EXPECT_EQ(set.getPrefixes(), copy.getPrefixes());
  ASSERT_EQ(2u, copy.getTracks().size());
  // Time 9 lies past the last key at 4, where the track holds its last value.
  EXPECT_EQ(Util::CVector(4, 5, 6),
            static_cast<Anim::ITrack<Util::CVector>*>(copy.findTrack("Cam.Pos"))->eval(9));
  EXPECT_EQ(0.5f, copy.getLoopStart());
  EXPECT_EQ(3.0f, copy.getEndOverride());
  EXPECT_EQ(CTrackSet::ModeClamp, copy.getMode());
  range(copy, start, end, loopStart);
  // A range still cached from the stale track would start at -5. The end is the override of 3, not
  // the last key at 4.
  EXPECT_EQ(0.0f, start);
  EXPECT_EQ(3.0f, end);
  EXPECT_EQ(0.5f, loopStart);
}

TEST_F(TrackSet, StoredForm) {
  CTrackSet set;
  set.addTrack("A.Roll", std::make_unique<Anim::CTrackConstFloat>(2));
  const std::vector<uint8_t> bytes = write(set);
  // Ids count the objects of the stream from 1.
  CBytes expected = header(1);
  expected.text("A.Roll").id(1).named("CTrackConstFloat").f32(2);
  footer(expected);
  EXPECT_EQ(expected.bytes, bytes);
}

TEST_F(TrackSet, WritingLeavesOutExcludedPrefixesAndCountsWhatItWrites) {
  CTrackSet set;
  set.addTrack("Cam.Pos", AnimTest::vectorRamp(0, {}, 1, {}));
  set.addTrack("Cam.TargetPos", AnimTest::vectorRamp(0, {}, 1, {}));
  set.addTrack("Box.Pos", AnimTest::vectorRamp(0, {}, 1, {}));
  set.addTrack("Loose", AnimTest::floatRamp(0, 0, 1, 1));
  CTrackSet copy;
  // One of the four tracks is written. The stored count must be that 1, since a reader told to
  // expect 4 would run on into the closing fields.
  read(copy, write(set, {"Cam.", ""}));
  ASSERT_EQ(1u, copy.getTracks().size());
  EXPECT_NE(nullptr, copy.findTrack("Box.Pos"));
}

TEST_F(TrackSet, NewerVersionIsRefused) {
  CBytes bytes;
  bytes.raw("nrev").u8(1).raw("mina").u32(0);
  footer(bytes);
  CTrackSet set;
  EXPECT_THROW(read(set, bytes.bytes), Util::EVersionException);
}

TEST_F(TrackSet, OneStoredTrackUnderTwoNamesIsRefused) {
  // The second pair refers back to the first pair's track by its id alone: two names would own
  // one track.
  CBytes bytes = header(3);
  bytes.text("A.Roll").id(0x1234).named("CTrackConstFloat").f32(5);
  bytes.text("B.Roll").id(0x1234);
  bytes.text("C.Roll").id(0);
  footer(bytes);
  auto set = std::make_unique<CTrackSet>();
  EXPECT_THROW(read(*set, bytes.bytes), Util::EStreamFormatException);
  set.reset();  // a second delete of the shared track would abort here
}

TEST_F(TrackSet, StoredObjectThatIsNoTrackIsRefused) {
  class CNotATrack : public Util::IStreamable {};
  // Registered under a name of its own, the class can be created from the stream, so the refusal
  // has to come from its type and not from an unknown name.
  Util::registerClass("CNotATrackForTrackSetTest",
                      [] { return static_cast<Util::IClassable*>(new CNotATrack); });
  CBytes bytes = header(1);
  bytes.text("A.Pos").id(0x99).named("CNotATrackForTrackSetTest");
  footer(bytes);
  CTrackSet set;
  EXPECT_THROW(read(set, bytes.bytes), Util::EStreamFormatException);
  EXPECT_TRUE(set.getTracks().empty());
}

TEST_F(TrackSet, HugeStoredCountIsRefused) {
  // Over a billion pairs are announced while only the 16 bytes of the closing fields follow.
  CBytes bytes = header(0x40000000);
  footer(bytes);
  CTrackSet set;
  EXPECT_THROW(read(set, bytes.bytes), Util::EStreamFormatException);
}
