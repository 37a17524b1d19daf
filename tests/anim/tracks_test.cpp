/*
 * Covers the track classes from two sides, their stored bytes and their evaluation over time. The
 * storage tests pass one filled track of each class through serial() and back, compare hand-built
 * layouts byte by byte, and check that oversized counts are refused; they need the classes
 * registered, since tracks are created by name. The evaluation tests do without registration and
 * use times inside and outside the keys, with expected values that can be worked out by hand. The
 * last one goes through evalInto and blendInto, which write to an animated value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "anim/track_bezier.h"
#include "anim/track_const.h"
#include "anim/track_linear.h"
#include "anim/track_sampled.h"
#include "track_test_util.h"
#include "util/stream/memory_stream.h"

using Anim::CTrackBase;
using Util::CQuat;
using Util::CVector;

namespace {

class Tracks : public testing::Test {
 protected:
  static void SetUpTestSuite() { Anim::registerTrackClasses(); }
};

// Writes the bare fields without a class name, which is why readFields has to be told the name.
std::vector<uint8_t> writeFields(CTrackBase& track) {
  Util::CMemoryStream out(true);
  track.serial(out);
  return out.getBuffer();
}

// Creates the track by its class name and reads the stored fields into it.
std::unique_ptr<CTrackBase> readFields(const std::string& className,
                                       const std::vector<uint8_t>& bytes) {
  std::unique_ptr<CTrackBase> track(
      dynamic_cast<CTrackBase*>(Util::createClassInstance(className)));
  if (!track) return nullptr;
  Util::CMemoryStream in(false);
  in.setBuffer(bytes);
  track->serial(in);
  // Checking the position catches a serial() that reads fewer bytes than it was given, even if the
  // fields it did read look right.
  EXPECT_EQ(bytes.size(), in.getPosition()) << className << " left bytes unread";
  return track;
}

std::string classNameOf(const CTrackBase& track) {
  std::string name;
  track.getClassName(name);
  return name;
}

// The components run w, x, y, z: the cosine and sine of 45 degrees make a turn of 90 degrees about
// z.
const CQuat quarterTurnZ(float(M_SQRT1_2), 0, 0, float(M_SQRT1_2));

// One filled track of each of the twelve classes, keyed by its expected class name.
std::vector<std::pair<std::string, std::unique_ptr<CTrackBase>>> oneOfEachClass() {
  std::vector<std::pair<std::string, std::unique_ptr<CTrackBase>>> all;
  auto sampled = [](auto track, auto a, auto b) {
    track->Start = 0.25f;
    track->Length = 1.5f;
    track->Period = 0.1f;
    track->Samples = {a, b, a};
    return track;
  };
  all.emplace_back("CTrackSampledFloat",
                   sampled(std::make_unique<Anim::CTrackSampled<float>>(), 1.5f, -2.25f));
  all.emplace_back("CTrackSampledVector", sampled(std::make_unique<Anim::CTrackSampled<CVector>>(),
                                                  CVector(1, 2, 3), CVector(-4, 5, 0.5f)));
  all.emplace_back("CTrackSampledQuat",
                   sampled(std::make_unique<Anim::CTrackSampled<CQuat>>(), CQuat(), quarterTurnZ));

  auto linearFloat = AnimTest::linearTrack<float>({{0, 1}, {2.5f, 3}});
  // The two words are stored ahead of the key count, so a round trip has to carry them as well as
  // the keys.
  linearFloat->Word0 = 0xDEADBEEF;
  linearFloat->Word1 = 7;
  all.emplace_back("CTrackLinearFloat", std::move(linearFloat));
  all.emplace_back("CTrackLinearVector",
                   AnimTest::linearTrack<CVector>({{0, {1, 2, 3}}, {1, {3, 2, 1}}}));
  all.emplace_back("CTrackLinearQuat",
                   AnimTest::linearTrack<CQuat>({{-1, CQuat()}, {1, quarterTurnZ}}));

  auto bezierFloat = std::make_unique<Anim::CTrackBezier<float>>();
  // Float and vector keys end in their time, after the value and the two tangents; the quaternion
  // keys below begin with it.
  bezierFloat->Keys = {{0.5f, 1, 2, 0}, {1.5f, -1, 3, 2}};
  all.emplace_back("CTrackBezierFloat", std::move(bezierFloat));
  auto bezierVector = std::make_unique<Anim::CTrackBezier<CVector>>();
  bezierVector->Keys = {{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, 0.25f},
                        {{9, 8, 7}, {6, 5, 4}, {3, 2, 1}, 4}};
  all.emplace_back("CTrackBezierVector", std::move(bezierVector));
  auto bezierQuat = std::make_unique<Anim::CTrackBezier<CQuat>>();
  bezierQuat->Keys = {{0.5f, CQuat()}, {2.0f, quarterTurnZ}};
  all.emplace_back("CTrackBezierQuat", std::move(bezierQuat));

  all.emplace_back("CTrackConstFloat", std::make_unique<Anim::CTrackConstFloat>(42.5f));
  all.emplace_back("CTrackConstQuat", std::make_unique<Anim::CTrackConstQuat>(quarterTurnZ));
  all.emplace_back("CTrackConstVector",
                   std::make_unique<Anim::CTrackConstVector>(CVector(-1, 0.5f, 8)));
  return all;
}

// Compares component by component, so q and -q do not match here although they describe the same
// rotation.
void expectQuatNear(const CQuat& expected, const CQuat& actual) {
  EXPECT_NEAR(expected.w, actual.w, 1e-5f);
  EXPECT_NEAR(expected.x, actual.x, 1e-5f);
  EXPECT_NEAR(expected.y, actual.y, 1e-5f);
  EXPECT_NEAR(expected.z, actual.z, 1e-5f);
}

}  // namespace

TEST_F(Tracks, EveryClassRoundTripsByteExactUnderItsRegisteredName) {
  for (auto& [name, track] : oneOfEachClass()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(name, classNameOf(*track));
    const std::vector<uint8_t> bytes = writeFields(*track);
    std::unique_ptr<CTrackBase> copy = readFields(name, bytes);
    ASSERT_TRUE(copy);
    EXPECT_EQ(name, classNameOf(*copy));
    EXPECT_EQ(track->getValueType(), copy->getValueType());
    // Writing the copy again compares its whole stored state without this test knowing the fields
    // of each class.
    EXPECT_EQ(bytes, writeFields(*copy));
  }
}

TEST_F(Tracks, FactoriesMakeEmptyTracks) {
  for (auto& [name, filled] : oneOfEachClass()) {
    SCOPED_TRACE(name);
    std::unique_ptr<Util::IClassable> made(Util::createClassInstance(name));
    auto* track = dynamic_cast<CTrackBase*>(made.get());
    ASSERT_TRUE(track);
    float start = 1, end = 1;
    track->getTimeRange(start, end);
    EXPECT_EQ(0.0f, start);
    EXPECT_EQ(0.0f, end);
  }
}

TEST_F(Tracks, StreamLayouts) {
  using AnimTest::CBytes;
  auto sampled = std::make_unique<Anim::CTrackSampled<float>>();
  sampled->Start = 1;
  sampled->Length = 2;
  sampled->Period = 0.5f;
  sampled->Samples = {10, 20};
  EXPECT_EQ(CBytes().f32(1).f32(2).f32(0.5f).u32(2).f32(10).f32(20).bytes, writeFields(*sampled));

  // The unequal components pin down the order time, w, x, y, z, and being far from unit length
  // they also show that storing does not normalise.
  auto linear = AnimTest::linearTrack<CQuat>({{3, CQuat(0.5f, 0.25f, 0.125f, 2)}});
  linear->Word0 = 5;
  linear->Word1 = 6;
  EXPECT_EQ(CBytes().u32(5).u32(6).u32(1).f32(3).f32(0.5f).f32(0.25f).f32(0.125f).f32(2).bytes,
            writeFields(*linear));

  Anim::CTrackBezier<float> bezierFloat;
  bezierFloat.Keys = {{1, 2, 3, 4}};
  EXPECT_EQ(CBytes().u32(1).f32(1).f32(2).f32(3).f32(4).bytes, writeFields(bezierFloat));

  // The quaternion Bezier key stores its time last although it leads in memory.
  Anim::CTrackBezier<CQuat> bezierQuat;
  bezierQuat.Keys = {{7, CQuat(0.5f, 0.25f, 0.125f, 2)}};
  const std::vector<uint8_t> quatBytes =
      CBytes().u32(1).f32(0.5f).f32(0.25f).f32(0.125f).f32(2).f32(7).bytes;
  EXPECT_EQ(quatBytes, writeFields(bezierQuat));
  auto readBack = readFields("CTrackBezierQuat", quatBytes);
  const auto& keys = static_cast<Anim::CTrackBezier<CQuat>&>(*readBack).Keys;
  ASSERT_EQ(1u, keys.size());
  EXPECT_EQ(7.0f, keys[0].Time);
  EXPECT_EQ(CQuat(0.5f, 0.25f, 0.125f, 2), keys[0].Value);

  EXPECT_EQ(CBytes().f32(1).f32(2).f32(3).bytes,
            writeFields(*std::make_unique<Anim::CTrackConstVector>(CVector(1, 2, 3))));
}

TEST_F(Tracks, PointerFormCarriesTheClassName) {
  Anim::CTrackConstFloat track(3);
  Util::CMemoryStream out(true);
  CTrackBase* written = &track;
  out.serialPtr(written);
  Util::CMemoryStream in(false);
  in.setBuffer(out.getBuffer());
  CTrackBase* read = nullptr;
  in.serialPtr(read);
  std::unique_ptr<CTrackBase> owned(read);
  ASSERT_TRUE(read);
  EXPECT_EQ("CTrackConstFloat", classNameOf(*read));
  EXPECT_EQ(3.0f, static_cast<Anim::CTrackConstFloat*>(read)->eval(100));
}

TEST_F(Tracks, StoredCountBeyondTheDataIsRefusedBeforeAllocating) {
  for (const char* name :
       {"CTrackSampledQuat", "CTrackLinearVector", "CTrackBezierVector", "CTrackBezierQuat"}) {
    SCOPED_TRACE(name);
    AnimTest::CBytes bytes;
    // The count is not the first field in these two: three floats precede it in a sampled track
    // and two words in a linear one.
    if (std::string(name) == "CTrackSampledQuat") bytes.f32(0).f32(1).f32(1);
    if (std::string(name) == "CTrackLinearVector") bytes.u32(0).u32(0);
    // About two billion elements are claimed with 4 bytes left, so the count has to be checked
    // against the remaining data before the vector is sized.
    bytes.u32(0x7FFFFFFF).f32(1);
    EXPECT_THROW(readFields(name, bytes.bytes), Util::EStreamFormatException);
  }
}

TEST(TrackEval, ConstantHoldsItsValueAndCoversNoTime) {
  Anim::CTrackConstVector track(CVector(1, 2, 3));
  EXPECT_EQ(CVector(1, 2, 3), track.eval(-5));
  EXPECT_EQ(CVector(1, 2, 3), track.eval(1e9f));
  float start = 1, end = 1;
  track.getTimeRange(start, end);
  EXPECT_EQ(0.0f, start);
  EXPECT_EQ(0.0f, end);
}

TEST(TrackEval, SampledFloat) {
  Anim::CTrackSampled<float> track;
  track.Start = 0;
  track.Length = 2;
  track.Period = 1;
  // Within the first period the first sample holds, so 0.5 gives 0 and not 5. After it neighbours
  // are interpolated: 1.5 is halfway from 10 to 20. Huge times and infinity must be limited before
  // they become an index, as converting such a float to an integer is undefined.
  track.Samples = {0, 10, 20};
  const std::pair<float, float> cases[] = {
      {0.5f, 0}, {1.5f, 15},  {2, 20},     {7, 20},
      {-3, 0},   {1e30f, 20}, {-1e30f, 0}, {std::numeric_limits<float>::infinity(), 20}};
  for (const auto& [t, expected] : cases) EXPECT_FLOAT_EQ(expected, track.eval(t)) << "t = " << t;
  float start, end;
  track.getTimeRange(start, end);
  EXPECT_EQ(0.0f, start);
  EXPECT_EQ(2.0f, end);
}

TEST(TrackEval, SampledWithoutPeriodOrSamplesIsDefined) {
  Anim::CTrackSampled<float> track;
  EXPECT_EQ(0.0f, track.eval(1));
  track.Start = 2;
  // A zero period leaves no spacing to divide by: before Start the first sample holds, from Start
  // on the last one does.
  track.Period = 0;
  track.Samples = {5, 6, 7};
  EXPECT_EQ(5.0f, track.eval(1));
  EXPECT_EQ(7.0f, track.eval(2));
  EXPECT_EQ(7.0f, track.eval(3));

  Anim::CTrackSampled<CQuat> rotation;
  EXPECT_EQ(CQuat(1, 0, 0, 0), rotation.eval(0));
}

TEST(TrackEval, SampledQuatIsNormalisedSlerp) {
  Anim::CTrackSampled<CQuat> track;
  track.Period = 1;
  // Identity stands twice because interpolation begins with the second period; 1.5 is then halfway
  // to the quarter turn, 45 degrees.
  track.Samples = {CQuat(), CQuat(), quarterTurnZ};
  const float angle = float(M_PI / 8);  // half of 45 degrees
  expectQuatNear(CQuat(std::cos(angle), 0, 0, std::sin(angle)), track.eval(1.5f));
}

TEST(TrackEval, LinearFloat) {
  auto track = AnimTest::floatRamp(1, 10, 2, 20);
  // The two ends differ: after the last key the value holds at 20, but before the first the
  // opening segment is extended backwards, so time 0 gives 10 - 10 = 0.
  const std::pair<float, float> cases[] = {{1, 10}, {1.5f, 15}, {2, 20}, {5, 20}, {0, 0}};
  for (const auto& [t, expected] : cases) EXPECT_FLOAT_EQ(expected, track->eval(t)) << "t = " << t;
  float start, end;
  track->getTimeRange(start, end);
  EXPECT_EQ(1.0f, start);
  EXPECT_EQ(2.0f, end);
}

TEST(TrackEval, LinearEdgeCases) {
  auto single = AnimTest::linearTrack<float>({{3, 9}});
  for (float t : {-10.0f, 3.0f, 10.0f}) EXPECT_EQ(9.0f, single->eval(t));

  Anim::CTrackLinear<CVector> empty;
  EXPECT_EQ(CVector(0, 0, 0), empty.eval(1));

  // Two keys at one time: a time before them must not divide by their zero span.
  auto stacked = AnimTest::linearTrack<float>({{1, 4}, {1, 8}, {2, 10}});
  EXPECT_EQ(4.0f, stacked->eval(0));
  // At the shared time the first of the two keys wins; after it the second starts the next
  // segment, so 1.5 is halfway from 8 to 10.
  EXPECT_EQ(4.0f, stacked->eval(1));
  EXPECT_FLOAT_EQ(9.0f, stacked->eval(1.5f));

  auto vectors = AnimTest::vectorRamp(0, CVector(0, 0, 0), 2, CVector(2, 4, 6));
  EXPECT_EQ(CVector(1, 2, 3), vectors->eval(1));
}

TEST(TrackEval, Bezier) {
  Anim::CTrackBezier<float> flat;
  // With zero tangents the control points are 0, 0, 1, 1, and at the middle 3/8 * 1 + 1/8 * 1 =
  // 0.5.
  flat.Keys = {{0, 0, 0, 0}, {1, 0, 0, 1}};
  EXPECT_FLOAT_EQ(0.5f, flat.eval(0.5f));
  EXPECT_EQ(0.0f, flat.eval(-1));
  EXPECT_EQ(1.0f, flat.eval(3));

  // The in tangent is added to the end value: P2 = 1 + 3 / 3 = 2.
  Anim::CTrackBezier<float> curved;
  curved.Keys = {{0, 0, 0, 0}, {1, 3, 0, 1}};
  // Control points 0, 0, 2, 1 give 3/8 * 2 + 1/8 * 1 = 0.875.
  EXPECT_FLOAT_EQ(0.875f, curved.eval(0.5f));

  Anim::CTrackBezier<CVector> vectors;
  vectors.Keys = {{{0, 0, 0}, {}, {}, 0}, {{2, 4, 6}, {}, {}, 2}};
  const CVector mid = vectors.eval(1);
  EXPECT_FLOAT_EQ(1.0f, mid.x);
  EXPECT_FLOAT_EQ(3.0f, mid.z);

  Anim::CTrackBezier<CQuat> rotation;
  rotation.Keys = {{1, CQuat()}, {3, quarterTurnZ}};
  // Unlike the linear float ramp, nothing is extended backwards: before the first key the rotation
  // holds.
  EXPECT_EQ(CQuat(), rotation.eval(0));
  EXPECT_EQ(quarterTurnZ, rotation.eval(4));
  const float angle = float(M_PI / 8);
  expectQuatNear(CQuat(std::cos(angle), 0, 0, std::sin(angle)), rotation.eval(2));
}

TEST(TrackEval, IntoAndBlendIntoWriteOnlyValuesOfTheirType) {
  auto track = AnimTest::floatRamp(0, 0, 1, 10);
  Anim::CAnimedFloat value;
  track->evalInto(0.5f, value);
  EXPECT_FLOAT_EQ(5.0f, value.Value);
  // The value already holds 5 and the track gives 10 at time 1, so a weight of 0.25 yields 3.75 +
  // 2.5 = 6.25.
  track->blendInto(1, 0.25f, value);
  EXPECT_FLOAT_EQ(0.75f * 5 + 0.25f * 10, value.Value);

  Anim::CAnimedQuat rotation;
  rotation.Value = quarterTurnZ;
  track->evalInto(0.5f, rotation);
  track->blendInto(0.5f, 1, rotation);
  EXPECT_EQ(quarterTurnZ, rotation.Value);

  Anim::CTrackConstQuat turn(quarterTurnZ);
  Anim::CAnimedQuat blended;
  // Half of a quarter turn, starting from the identity a new value holds, is 45 degrees; the
  // expected components use half that angle, pi / 8.
  turn.blendInto(0, 0.5f, blended);
  const float angle = float(M_PI / 8);
  expectQuatNear(CQuat(std::cos(angle), 0, 0, std::sin(angle)), blended.Value);
}
