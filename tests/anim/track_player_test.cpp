/*
 * Drives a player through updates and reads the outcome back from the animated members. The usual
 * path: an animable is added under a prefix, a set whose track names are prefix plus value name is
 * put on a channel, the channel gets a time, and update() turns that time into an effective one by
 * the set's mode and writes the evaluated tracks into the members. Sets go to a channel as plain
 * pointers, so the tests keep them alive past the last update.
 */
#include "anim/track_player.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include "anim/animable.h"
#include "anim/track_set.h"
#include "tests/util/base/trace_capture.h"
#include "track_test_util.h"

using Anim::CTrackPlayer;
using Anim::CTrackSet;
using Util::CQuat;
using Util::CVector;

namespace {

// Counts the calls and does not forward to the base, so applied tells how often update() reached
// the camera, while the members can still be read.
class CCountingCamera : public Anim::CAnimablePosTarget {
 public:
  void applyValues() override { ++applied; }
  int applied = 0;
};

// A set whose only track, Cam.Roll, runs from 0 at t = 0 to end at t = end (and extends
// backwards), so the value read back is the effective time.
std::unique_ptr<CTrackSet> clockSet(int32_t mode, float end, float loopStart = 0,
                                    float endOverride = -1) {
  auto set = std::make_unique<CTrackSet>();
  set->addTrack("Cam.Roll", AnimTest::floatRamp(0, 0, end, end));
  set->setMode(mode);
  set->setLoopStart(loopStart);
  set->setEndOverride(endOverride);
  return set;
}

// Runs one update on a fresh player and returns the time the set's mode made of the wanted one.
// The ramp's value equals its time, so the camera's Roll must agree with what the player reports.
double effectiveTime(CTrackSet& set, double wanted) {
  CTrackPlayer player;
  CCountingCamera camera;
  player.addAnimable(&camera, "Cam.");
  player.setChannelTracks(0, &set);
  player.setChannelTime(0, wanted);
  player.update();
  EXPECT_FLOAT_EQ(float(player.getChannelEffectiveTime(0)), camera.Roll.Value);
  return player.getChannelEffectiveTime(0);
}

}  // namespace

TEST(TrackPlayer, NothingHappensWhileNoChannelPlays) {
  CTrackPlayer player;
  CCountingCamera camera;
  player.addAnimable(&camera, "Cam.");
  player.update();
  EXPECT_EQ(0, camera.applied);
  auto set = clockSet(CTrackSet::ModeClamp, 10);
  player.setChannelTracks(0, set.get());
  player.update();
  EXPECT_EQ(1, camera.applied);
  // A null set stops the channel, and with no other channel playing the update does not reach the
  // camera: the count stays at 1.
  player.setChannelTracks(0, nullptr);
  player.update();
  EXPECT_EQ(1, camera.applied);
}

TEST(TrackPlayer, ClampAndLoopTimes) {
  struct Case {
    int32_t mode;
    float end, loopStart, endOverride;
    double wanted, expected;
  };
  // A loop wraps by loopStart + (wanted - loopStart) mod (end - loopStart): with start 1 and end
  // 3, 6 gives 1 + 5 mod 2 = 2, and 3 lands on the start again. A time before the loop start
  // passes unchanged, as does a negative one when clamping. An end override replaces the tracks'
  // own end, so 12 clamps to 4 instead of 10.
  const Case cases[] = {
      {CTrackSet::ModeClamp, 10, 0, -1, 12, 10},
      {CTrackSet::ModeClamp, 10, 0, -1, -1, -1},
      {CTrackSet::ModeLoop, 3, 1, -1, 6, 2},
      {CTrackSet::ModeLoop, 3, 1, -1, 3, 1},
      {CTrackSet::ModeLoop, 3, 1, -1, 0.5, 0.5},
      {CTrackSet::ModeClamp, 10, 0, 4, 12, 4},
      {CTrackSet::ModeLoop, 10, 1, 3, 6, 2},
      // An empty loop holds its start instead of dividing by zero.
      {CTrackSet::ModeLoop, 2, 2, -1, 5, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " wanted " << c.wanted);
    auto set = clockSet(c.mode, c.end, c.loopStart, c.endOverride);
    EXPECT_DOUBLE_EQ(c.expected, effectiveTime(*set, c.wanted));
  }
}

TEST(TrackPlayer, UnknownModeKeepsThePreviousTime) {
  CTrackPlayer player;
  CCountingCamera camera;
  player.addAnimable(&camera, "Cam.");
  auto set = clockSet(CTrackSet::ModeClamp, 50);
  player.setChannelTracks(0, set.get());
  player.setChannelTime(0, 7);
  player.update();
  // 5 is neither mode; the first update has left 7 as the effective time, and the wanted 9 must
  // not replace it.
  set->setMode(5);
  player.setChannelTime(0, 9);
  player.update();
  EXPECT_EQ(7.0, player.getChannelEffectiveTime(0));
}

TEST(TrackPlayer, ValuesWithoutTracksAreHeldAtTheirDefaults) {
  CTrackPlayer player;
  Anim::CAnimableTransform transform;
  // Start away from the rest values, so that the checks below prove update() wrote the defaults
  // and did not just leave the members alone.
  transform.Rot.Value = CQuat(0, 1, 0, 0);
  transform.Scale.Value = CVector(5, 5, 5);
  player.addAnimable(&transform, "Cam.");
  CTrackSet set;
  set.addTrack("Cam.Pos", AnimTest::vectorRamp(0, {0, 0, 0}, 10, {10, 20, 30}));
  player.setChannelTracks(0, &set);
  player.setChannelTime(0, 5);
  player.update();
  EXPECT_EQ(CVector(5, 10, 15), transform.Pos.Value);
  EXPECT_EQ(CQuat(1, 0, 0, 0), transform.Rot.Value);
  EXPECT_EQ(CVector(1, 1, 1), transform.Scale.Value);
  EXPECT_EQ(CQuat(1, 0, 0, 0), transform.ScaleQuat.Value);
}

TEST(TrackPlayer, LaterChannelsBlendByTheirWeight) {
  CTrackSet first, second, withoutTrack;
  first.addTrack("Obj.Pos", std::make_unique<Anim::CTrackConstVector>(CVector(2, 0, 0)));
  second.addTrack("Obj.Pos", std::make_unique<Anim::CTrackConstVector>(CVector(6, 0, 0)));
  withoutTrack.addTrack("Other.Pos", std::make_unique<Anim::CTrackConstVector>(CVector(9, 9, 9)));
  struct Case {
    CTrackSet* channel0;
    float weight;
    float expectedX;
  };
  // Channel 0 without the track binds the default (0, 0, 0) and blends toward channel 1.
  const Case cases[] = {{&first, 1, 6}, {&first, 0.25f, 3}, {&withoutTrack, 0.5f, 3}};
  for (const Case& c : cases) {
    CTrackPlayer player;
    Anim::CAnimablePos obj;
    player.addAnimable(&obj, "Obj.");
    player.setChannelTracks(0, c.channel0);
    player.setChannelTracks(1, &second);
    // The result is base + (target - base) * weight: 2 + 4 * 0.25 = 3, 0 + 6 * 0.5 = 3, and a
    // weight of 1 replaces the value by 6.
    player.setChannelWeight(1, c.weight);
    player.update();
    EXPECT_FLOAT_EQ(c.expectedX, obj.Pos.Value.x);
  }
}

TEST(TrackPlayer, TrackOfAnotherTypeIsSkippedAndTheValueKeepsItsDefault) {
  CTrackSet set;
  set.addTrack("Cam.Roll", std::make_unique<Anim::CTrackConstQuat>(CQuat(9, 9, 9, 9)));
  set.addTrack("Cam.FOV", std::make_unique<Anim::CTrackConstFloat>(60));
  CTrackPlayer player;
  CCountingCamera camera;
  // Not the default, so the 0 read afterwards shows that the default track stood in for the
  // mismatched one. FOV is bound in the same update and is not held up by the bad track.
  camera.Roll.Value = 3;
  player.addAnimable(&camera, "Cam.");
  player.setChannelTracks(0, &set);
  std::string line;
  {
    TraceTest::CTraceCapture trace;
    player.update();
    line = trace.firstLine();
  }
  EXPECT_EQ(0.0f, camera.Roll.Value);
  EXPECT_EQ(60.0f, camera.FOV.Value);
  EXPECT_EQ("Track Cam.Roll does not match the type of the value it names, skipped", line);
}

TEST(TrackPlayer, RemovedAnimableIsNoLongerDriven) {
  CTrackSet set;
  set.addTrack("A.Pos", std::make_unique<Anim::CTrackConstVector>(CVector(1, 2, 3)));
  set.addTrack("B.Pos", std::make_unique<Anim::CTrackConstVector>(CVector(4, 5, 6)));
  CTrackPlayer player;
  Anim::CAnimablePos a, b;
  player.addAnimable(&a, "A.");
  player.addAnimable(&b, "B.");
  player.setChannelTracks(0, &set);
  player.update();
  EXPECT_EQ(CVector(1, 2, 3), a.Pos.Value);
  player.removeAnimable(&a);
  // Cleared by hand after the removal: were a still driven, the next update would bring (1, 2, 3)
  // back.
  a.Pos.Value = CVector(0, 0, 0);
  player.update();
  EXPECT_EQ(CVector(0, 0, 0), a.Pos.Value);
  EXPECT_EQ(CVector(4, 5, 6), b.Pos.Value);
}

TEST(TrackPlayer, SameAnimableUnderTwoPrefixesFeedsOneValue) {
  CTrackSet set;
  set.addTrack("A.Pos", std::make_unique<Anim::CTrackConstVector>(CVector(2, 0, 0)));
  set.addTrack("B.Pos", std::make_unique<Anim::CTrackConstVector>(CVector(4, 0, 0)));
  // Declared first: the player lets go of its animables as it goes.
  Anim::CAnimablePos obj;
  CTrackPlayer player;
  player.addAnimable(&obj, "A.");
  player.addAnimable(&obj, "B.");
  player.setChannelTracks(0, &set);
  player.update();
  // The second binding of the group blends fully over the first.
  EXPECT_EQ(CVector(4, 0, 0), obj.Pos.Value);
}

TEST(TrackPlayer, ChannelAccessorsAndRangeCheck) {
  CTrackPlayer player;
  // Index 7 is the last valid channel; 8 is the first that throws, as the setter and the getter
  // below show.
  player.setChannelTimestamp(7, 1234.5);
  player.setChannelSpeed(7, 2);
  player.setChannelTime(7, 3);
  EXPECT_EQ(1234.5, player.getChannelTimestamp(7));
  EXPECT_EQ(2.0f, player.getChannelSpeed(7));
  EXPECT_EQ(3.0, player.getChannelTime(7));
  EXPECT_EQ(1.0f, player.getChannelWeight(0));
  EXPECT_EQ(nullptr, player.getChannelTracks(0));
  EXPECT_THROW(player.setChannelTime(8, 1), std::out_of_range);
  EXPECT_THROW(player.getChannelTracks(8), std::out_of_range);
}
