// Inputs, dispatch and fill loops of the functor makers, and the float blender and gradient.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <vector>

#include "fxlib/particle_system.h"
#include "fxlib/ps_blend_run.h"
#include "fxlib/ps_float_makers.h"
#include "fxlib/ps_located.h"
#include "stream_test_util.h"
#include "util/base/random.h"

namespace {

using FXLIB::CPSInputType;

// F(x) = x: what a maker writes is the input its functor saw.
struct CIdentityFunctor {
  float operator()(float x) const { return x; }
  // The functor has no state, so its part of a record is empty.
  void serial(Util::IMStream& stream) { (void)stream; }
};

class CIdentityMaker : public FXLIB::CPSAttribMakerT<float, CIdentityFunctor> {
 public:
  CPSAttribMaker<float>* clone() const override { return new CIdentityMaker(*this); }
};

// Five elements of a located whose system sees distance 1 at one unit in front of the
// viewer (viewer at the origin looking along +y).
class CInputFixture : public testing::Test {
 protected:
  void SetUp() override {
    // With a view distance of 1 the LOD input equals the distance in front of the viewer: a depth
    // of 0.25 gives 0.25.
    system.setMaxViewDist(1.0f);
    system.setViewMatrix(Util::CMatrix34::Identity);
    system.setUserParam(1, 0.3f);
    located = new FXLIB::CPSLocated;
    system.attach(located);
    located->setMaxSize(8);
    located->setInitialLife(1.0f);
    // The last age lies exactly on the upper limit, where wrapping and clamping part: at two
    // cycles it becomes 2, which wraps to 0 but clamps to 1.
    const float ages[] = {0.1f, 0.25f, 0.5f, 0.75f, 1.0f};
    // Each value serves as the position along y and as the speed along z, so both norms share one
    // set of expected numbers. The negative one puts element 1 behind the viewer.
    const float ys[] = {0.5f, -0.5f, 2.0f, 0.25f, 0.0f};
    const float invMasses[] = {0.5f, 2.5f, 1.0f, 0.25f, 3.0f};
    for (int i = 0; i < 5; ++i) {
      located->createElement(Util::CVector(0, ys[i], 0), Util::CVector(0, 0, ys[i]), nullptr, 0, 0,
                             false);
      // Set after the birth, so that element i has exactly the listed age and inverse mass. This
      // counts on elements being created in index order.
      located->getTime()[uint32_t(i)] = ages[i];
      located->getInvMass()[uint32_t(i)] = invMasses[i];
    }
  }

  // Fills the buffer with -7, which no expected input equals, so outputs that make leaves alone
  // stay visible. The call does not allow stored values to be handed back, hence the result has to
  // be the given buffer.
  std::vector<float> make(CIdentityMaker& maker, uint32_t step, bool clampAlways,
                          uint32_t count = 5) {
    std::vector<float> out(count, -7.0f);
    void* result = maker.make(located, 0, out.data(), 4, count, false, step, clampAlways);
    EXPECT_EQ(result, out.data());
    return out;
  }

  FXLIB::CParticleSystem system;
  FXLIB::CPSLocated* located = nullptr;
};

struct CInputCase {
  const char* name;
  // A plain number, so that a case can also pass a type outside the known ones.
  uint32_t type;
  // A 16.16 fixed-point count of elements per output: 0x10000 moves on by one element, 0x8000 by
  // half an element.
  uint32_t step;
  float cycles;
  // The first is the maker's own setting, the second an argument of a single make call; either one
  // alone is enough to clamp.
  bool clamp, clampAlways;
  // Holds five entries whatever the count, with -7 for an output that must not be written.
  std::vector<float> expected;
};

TEST_F(CInputFixture, TheFunctorSeesTheScaledClampedOrWrappedInput) {
  // At two cycles the age 0.75 scales to 1.5, which wraps to 0.5 or clamps to 1. At half a step
  // the outputs read elements 0, 0, 1, 1 and 2. A LOD input is capped at 1 before the cycles
  // apply, so the element at depth 2 gives 1 at one cycle; with two cycles that becomes 2 and
  // wraps to 0. The clamped LOD forms give 1 for the element behind the viewer, where the plain
  // form gives 0.5.
  const CInputCase cases[] = {
      {"age, plain", FXLIB::InputAge, 0x10000, 1, false, false, {0.1f, 0.25f, 0.5f, 0.75f, 1}},
      {"age, two cycles wrap", FXLIB::InputAge, 0x10000, 2, false, false, {0.2f, 0.5f, 0, 0.5f, 0}},
      {"age, two cycles clamp", FXLIB::InputAge, 0x10000, 2, true, false, {0.2f, 0.5f, 1, 1, 1}},
      {"age, clamp asked", FXLIB::InputAge, 0x10000, 2, false, true, {0.2f, 0.5f, 1, 1, 1}},
      {"age, half step",
       FXLIB::InputAge,
       0x8000,
       1,
       false,
       false,
       {0.1f, 0.1f, 0.25f, 0.25f, 0.5f}},
      {"age, step 1.5", FXLIB::InputAge, 0x18000, 1, false, false, {0.1f, 0.25f, 0.75f, 1, -7}},
      {"inverse mass wraps",
       FXLIB::InputInverseMass,
       0x10000,
       1,
       false,
       false,
       {0.5f, 0.5f, 0, 0.25f, 0}},
      {"position norm",
       FXLIB::InputPositionNorm,
       0x10000,
       1,
       false,
       false,
       {0.5f, 0.5f, 0, 0.25f, 0}},
      {"speed norm, clamp",
       FXLIB::InputSpeedNorm,
       0x10000,
       1,
       true,
       false,
       {0.5f, 0.5f, 1, 0.25f, 0}},
      {"user parameter",
       FXLIB::InputUserParam,
       0x10000,
       1,
       false,
       false,
       {0.3f, 0.3f, 0.3f, 0.3f, 0.3f}},
      {"lod", FXLIB::InputLOD, 0x10000, 1, false, false, {0.5f, 0.5f, 1, 0.25f, 0}},
      {"square lod",
       FXLIB::InputSquareLOD,
       0x10000,
       1,
       false,
       false,
       {0.25f, 0.25f, 1, 0.0625f, 0}},
      {"clamped lod", FXLIB::InputClampedLOD, 0x10000, 1, false, false, {0.5f, 1, 1, 0.25f, 0}},
      {"clamped square lod",
       FXLIB::InputClampedSquareLOD,
       0x10000,
       1,
       false,
       false,
       {0.25f, 1, 1, 0.0625f, 0}},
      {"lod, two cycles wrap", FXLIB::InputLOD, 0x10000, 2, false, false, {0, 0, 0, 0.5f, 0}},
      {"lod, stepping", FXLIB::InputClampedLOD, 0x8000, 1, false, false, {0.5f, 0.5f, 1, 1, 1}},
      {"unknown input", 10, 0x10000, 1, false, false, {-7, -7, -7, -7, -7}},
  };
  for (const CInputCase& c : cases) {
    SCOPED_TRACE(c.name);
    CIdentityMaker maker;
    // Index 1 goes along with every type but matters only for the user parameter, which the
    // fixture set to 0.3.
    maker.setInput(CPSInputType(c.type, 1));
    maker.setNbCycles(c.cycles);
    maker.setClamp(c.clamp);
    // At a step of 1.5 the outputs read elements 0, 1, 3 and 4; a fifth output would read element
    // 6, past the five that exist.
    const uint32_t count = c.step == 0x18000 ? 4 : 5;
    std::vector<float> out = make(maker, c.step, c.clampAlways, count);
    out.resize(5, -7.0f);
    for (size_t i = 0; i < 5; ++i) EXPECT_NEAR(out[i], c.expected[i], 1e-6f) << i;
  }
  // Makers work in their own rounding direction, and the caller's must be back in force when they
  // return.
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
}

TEST_F(CInputFixture, RandomInputsStayBelowOneInBulk) {
  CIdentityMaker maker;
  maker.setInput(CPSInputType(FXLIB::InputUniformRandom));
  // A fixed seed makes the draws the same in every run of the test.
  Util::seedRand15(7);
  std::vector<float> out(5, -7.0f);
  maker.make(located, 0, out.data(), 4, 5, false, 0x10000, false);
  for (float v : out) {
    EXPECT_GE(v, 0.0f);
    EXPECT_LT(v, 1.0f);
  }
  // The largest draw, inside a region: 1 - 2^-24, not 1.
  FXLIB::CFPUModeRegion region;
  // The double product falls just short of 1, and the region's rounding takes it down to the next
  // lower float. Rounding to nearest would give 1 and break the upper bound checked above.
  EXPECT_EQ(float(double(32767) * (1.0 / 32767.0)), 1.0f - std::ldexp(1.0f, -24));
}

TEST_F(CInputFixture, RepeatedFormsWriteExactlyTheirCopies) {
  CIdentityMaker maker;
  std::vector<float> out(10, -7.0f);
  // Two values from element 1, four copies each, fill eight of the ten floats; the last two show
  // that nothing runs over.
  maker.make4(located, 1, out.data(), 4, 2, 0x10000);
  EXPECT_EQ(out, (std::vector<float>{0.25f, 0.25f, 0.25f, 0.25f, 0.5f, 0.5f, 0.5f, 0.5f, -7, -7}));
  // Runs of none, one and three quads: each value its four copies, nothing written past them.
  const std::pair<uint32_t, std::vector<float>> quadRuns[] = {
      {0, std::vector<float>(14, -7.0f)},
      {1, {0.1f, 0.1f, 0.1f, 0.1f, -7, -7, -7, -7, -7, -7, -7, -7, -7, -7}},
      {3, {0.1f, 0.1f, 0.1f, 0.1f, 0.25f, 0.25f, 0.25f, 0.25f, 0.5f, 0.5f, 0.5f, 0.5f, -7, -7}}};
  for (const auto& [count, expected] : quadRuns) {
    // Three quads need twelve floats, so even the longest run leaves two marked floats behind it.
    out.assign(14, -7.0f);
    maker.make4(located, 0, out.data(), 4, count, 0x10000);
    EXPECT_EQ(out, expected) << count;
  }
  out.assign(10, -7.0f);
  // The count of values comes before the count of copies: two values, three copies each, six
  // floats written.
  maker.makeN(located, 0, out.data(), 4, 2, 3, 0x10000);
  EXPECT_EQ(out, (std::vector<float>{0.1f, 0.1f, 0.1f, 0.25f, 0.25f, 0.25f, -7, -7, -7, -7}));
  out.assign(4, -7.0f);
  maker.makeN(located, 0, out.data(), 4, 2, 1, 0x10000);
  EXPECT_EQ(out, (std::vector<float>{0.1f, 0.25f, -7, -7}));
  // The buffer is not refilled first, so with zero copies the two values of the call before must
  // still be there.
  maker.makeN(located, 2, out.data(), 4, 2, 0, 0x10000);
  EXPECT_EQ(out, (std::vector<float>{0.1f, 0.25f, -7, -7}));
  // Every other float, from output 1 at a step of 2: elements 2 and 4.
  out.assign(4, -7.0f);
  maker.make(located, 1, out.data(), 8, 2, false, 0x20000, false);
  EXPECT_EQ(out, (std::vector<float>{0.5f, -7, 1, -7}));
}

TEST_F(CInputFixture, SingleValuesForExistingAndNewElements) {
  // With ends 0 and 10 the result is ten times the functor's input, so each expected number below
  // shows that input directly.
  FXLIB::CPSFloatBlender blender(0.0f, 10.0f, 1.0f);
  EXPECT_FLOAT_EQ(blender.get(located, 2), 5.0f);  // age 0.5
  EXPECT_FLOAT_EQ(blender.get(located, 4), 10.0f);
  blender.setNbCycles(2.0f);
  EXPECT_FLOAT_EQ(blender.get(located, 3), 5.0f);   // 1.5 wraps to 0.5
  // Single values differ from bulk ones at this point: age 0.5 at two cycles scales to exactly 1,
  // which get keeps, while make wraps it to 0.
  EXPECT_FLOAT_EQ(blender.get(located, 2), 10.0f);  // exactly 1 keeps the end value
  blender.setClamp(true);
  EXPECT_FLOAT_EQ(blender.get(located, 3), 10.0f);
  blender.setClamp(false);

  // Distances: d = 0.25 -> F(0.5), d = 0.5 -> F(1) with two cycles.
  blender.setInput(CPSInputType(FXLIB::InputLOD));
  EXPECT_FLOAT_EQ(blender.get(located, 3), 5.0f);
  EXPECT_FLOAT_EQ(blender.get(located, 0), 10.0f);
  // Behind the viewer the clamped forms give F(1) whatever the cycles.
  blender.setInput(CPSInputType(FXLIB::InputClampedSquareLOD));
  EXPECT_FLOAT_EQ(blender.get(located, 1), 10.0f);
  // The square form is capped at 1 for any distance, behind the viewer too.
  blender.setNbCycles(1.0f);
  blender.setInput(CPSInputType(FXLIB::InputSquareLOD));
  // The distance of 3 squares to 9, far over the cap, so the input is 1 and the blender gives its
  // end value.
  located->getPos()[1] = Util::CVector(0, -3, 0);
  EXPECT_FLOAT_EQ(blender.get(located, 1), 10.0f);

  // Random ignores the cycles and the clamp flag.
  blender.setNbCycles(3.0f);
  blender.setInput(CPSInputType(FXLIB::InputUniformRandom));
  for (int i = 0; i < 20; ++i) {
    const float v = blender.get(located, 0);
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 10.0f);
  }
  // A type outside the known ones has no input to offer, so get returns the fallback, 0 for
  // floats.
  blender.setInput(CPSInputType(10));
  EXPECT_EQ(blender.get(located, 0), 0.0f);

  // A new element without an emitting located: inputs that need one give the fallback.
  FXLIB::CPSEmitterInfo info;
  // For an element not yet born the emitter time takes the place of its age: 0.5 gives 5.
  info.emitterTime = 0.5f;
  blender.setNbCycles(1.0f);
  blender.setInput(CPSInputType(FXLIB::InputAge));
  EXPECT_FLOAT_EQ(blender.get(info), 5.0f);
  // The loop counts on the input types between these two being consecutive numbers.
  for (uint32_t type = FXLIB::InputUserParam; type <= FXLIB::InputClampedSquareLOD; ++type) {
    blender.setInput(CPSInputType(type));
    EXPECT_EQ(blender.get(info), 0.0f) << type;
  }
  // The user parameter is reached through the emitting located and its system: parameter 1 is 0.3,
  // which blends to 3.
  info.emitterLocated = located;
  blender.setInput(CPSInputType(FXLIB::InputUserParam, 1));
  EXPECT_FLOAT_EQ(blender.get(info), 3.0f);
  blender.setInput(CPSInputType(FXLIB::InputUserParam, 7));  // beyond the four: reads 0
  EXPECT_FLOAT_EQ(blender.get(info), 0.0f);
  EXPECT_EQ(CPSInputType().userParamIndex, 0u);
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
}

TEST(FloatMakers, ValueAtADate) {
  // The third argument is the cycle count, so date 0.25 gives input 0.5. Date 0.5 gives exactly 1
  // and keeps the end value, and 0.75 gives 1.5, which wraps to 0.5 or, once clamping is on,
  // becomes 1.
  FXLIB::CPSFloatBlender blender(0.0f, 10.0f, 2.0f);
  FXLIB::CFPUModeRegion region;
  EXPECT_FLOAT_EQ(blender.getValueAtDate(0.25f), 5.0f);
  EXPECT_FLOAT_EQ(blender.getValueAtDate(0.5f), 10.0f);
  EXPECT_FLOAT_EQ(blender.getValueAtDate(0.75f), 5.0f);
  blender.setClamp(true);
  EXPECT_FLOAT_EQ(blender.getValueAtDate(0.75f), 10.0f);
  EXPECT_FLOAT_EQ(blender.getValueAtDate(-0.25f), -5.0f);  // no lower bound
}

TEST(FloatMakers, Blender) {
  FXLIB::CPSFloatBlender blender;  // the factory's 0.1 to 1.0
  EXPECT_FLOAT_EQ(blender.getFunctorValue(0.0f), 0.1f);
  EXPECT_FLOAT_EQ(blender.getFunctorValue(1.0f), 1.0f);
  EXPECT_FLOAT_EQ(blender.getFunctorValue(0.5f), 0.55f);
  EXPECT_FLOAT_EQ(blender.getMinValue(), 0.1f);
  EXPECT_FLOAT_EQ(blender.getMaxValue(), 1.0f);
  // The ends may run downwards: the minimum and maximum are sorted, while the record below still
  // stores the start value 5 before the end value 2.
  FXLIB::CPSFloatBlender down(5.0f, 2.0f);
  EXPECT_EQ(down.getMinValue(), 2.0f);
  EXPECT_EQ(down.getMaxValue(), 5.0f);
  // The record's layout in order: functor-maker version, maker version, cycle count, functor
  // version, start and end values, input type and clamp flag, 20 bytes in all.
  std::vector<uint8_t> expected =
      FXLIBTest::CBytes().u8(2).u8(1).f32(1.0f).u8(1).f32(5.0f).f32(2.0f).u32(0).u8(0).bytes;
  EXPECT_EQ(FXLIBTest::writeBytes(down), expected);
  // A version-1 record stores the input type alone, then the clamp flag.
  FXLIB::CPSFloatBlender read;
  Util::CMemoryStream stream(false);
  read.serial(FXLIBTest::readerOf(
      stream, FXLIBTest::CBytes().u8(1).u8(1).f32(2).u8(1).f32(3).f32(4).u32(5).u8(1).bytes));
  EXPECT_EQ(stream.getBytesLeft(), 0u);
  EXPECT_EQ(read.getInput().type, 5u);
  EXPECT_EQ(read.getInput().userParamIndex, 0u);
  EXPECT_TRUE(read.isClamped());
}

// Runs of blends take several values a step: each must be, bit for bit, the one-value blend
// (and, combined with another run, the one-value blend followed by the float operator), in
// either rounding direction, whatever the run's length and the inputs' range.
TEST(FloatMakers, BlendRunsMatchOneValueBlends) {
  // Besides ordinary values these cover both signed zeros, a denormal (1e-40) and inputs outside 0
  // to 1, which a blend must extrapolate in the same way in a run and alone.
  std::vector<float> inputs = {0.0f, 1.0f, -0.0f, 1e-30f, 1e-40f, 0.999999f, -2.5f, 3.75f, 0.1f};
  uint32_t seed = 7;
  // The total of 1003 is no multiple of two, four or eight, so the full run also ends in a
  // remainder.
  while (inputs.size() < 1003) {
    seed = seed * 1103515245u + 12345u;
    // The upper 24 bits of the seed divided by 2^24 convert to float without rounding and lie from
    // 0 up to, but not including, 1.
    inputs.push_back(float(seed >> 8) / float(1u << 24));
  }
  // The other run: values that round differently with each operator, a huge one and a NaN.
  std::vector<float> others(inputs.size());
  for (size_t i = 0; i < others.size(); ++i) others[i] = 0.37f * float(i % 17) - 2.9f;
  others[4] = 3e38f;
  others[5] = std::nanf("");
  using TTraits = FXLIB::CPSValueTraits<float>;
  // The last pair has equal ends, and the third spans a wide range, where rounding in the
  // difference of the ends matters.
  const float ends[][2] = {{2.0f, 7.0f}, {0.1f, 1.0f}, {-3.3f, 1e7f}, {5.0f, 5.0f}};
  for (int rounding : {FE_TONEAREST, FE_DOWNWARD}) {
    const int saved = std::fegetround();
    std::fesetround(rounding);
    for (const auto& e : ends)
      for (size_t count :
           {size_t(1), size_t(3), size_t(6), size_t(12), size_t(15), inputs.size()}) {
        std::vector<float> out(count);
        FXLIB::blendFloatRun(e[0], e[1], inputs.data(), out.data(), count);
        for (size_t i = 0; i < count; ++i) {
          const float one = TTraits::blend(e[0], e[1], inputs[i]);
          // Bytes are compared because == would take -0 for 0 and would reject a NaN that matches
          // itself.
          ASSERT_EQ(std::memcmp(&out[i], &one, sizeof one), 0)
              << "input " << inputs[i] << " of " << count << ", rounding " << rounding;
        }
        // The order of operands is tried for each operator: it changes the result of a
        // subtraction.
        for (uint32_t op : {FXLIB::OpMultiply, FXLIB::OpAdd, FXLIB::OpSubtract})
          for (bool otherFirst : {false, true}) {
            FXLIB::blendFloatRunCombined(e[0], e[1], inputs.data(), count, op, others.data(),
                                         otherFirst, out.data());
            for (size_t i = 0; i < count; ++i) {
              const float blend = TTraits::blend(e[0], e[1], inputs[i]);
              const float one = otherFirst ? TTraits::combine(op, others[i], blend)
                                           : TTraits::combine(op, blend, others[i]);
              ASSERT_EQ(std::memcmp(&out[i], &one, sizeof one), 0)
                  << "input " << inputs[i] << " of " << count << ", operator " << op
                  << (otherFirst ? ", other first" : "") << ", rounding " << rounding;
            }
          }
      }
    // The direction found before the loop is put back, so the next round and later tests start
    // from it.
    std::fesetround(saved);
  }
}

TEST(FloatMakers, GradientTable) {
  const float keys[] = {1.0f, 3.0f, 2.0f};
  // Three keys with two stages between neighbours give (3 - 1) * 2 + 1 = 5 samples. The halfway
  // ones are 2, between 1 and 3, and 2.5, between 3 and 2.
  FXLIB::CPSFloatGradient gradient(keys, 3, 2);
  const auto& f = gradient.getFunctor();
  EXPECT_EQ(f.getSamples(), (std::vector<float>{1, 2, 3, 2.5f, 2}));
  EXPECT_EQ(f.getLastSampleIndex(), 4u);
  EXPECT_EQ(f.getNumValues(), 3u);
  float values[3];
  // The keys are every second sample, here those at 0, 2 and 4, so they can be recovered from the
  // table.
  f.getValues(values);
  EXPECT_EQ(std::vector<float>(values, values + 3), (std::vector<float>{1, 3, 2}));
  EXPECT_EQ(gradient.getMinValue(), 1.0f);
  EXPECT_EQ(gradient.getMaxValue(), 3.0f);

  const float rising[] = {0.0f, 5.0f, 10.0f};
  EXPECT_EQ(FXLIB::CPSFloatGradient(rising, 3, 4).getMaxValue(), 10.0f);  // the last key counts
  const float single[] = {7.0f};
  // One key has no interval to divide, so the table holds a single sample and any input yields it.
  FXLIB::CPSFloatGradient one(single, 1, 4);
  EXPECT_EQ(one.getFunctorValue(0.3f), 7.0f);

  const float ends[] = {0.0f, 10.0f};
  FXLIB::CPSFloatGradient ramp(ends, 2, 4);
  // The index must round down: 0.4999 times 4 is 1.9996, which has to select sample 1 (2.5).
  // Rounded to nearest it would select sample 2 (5). Lookups take a sample as it stands, without
  // blending between neighbours.
  FXLIB::CFPUModeRegion region;
  EXPECT_EQ(ramp.getFunctor()(0.25f), 2.5f);
  EXPECT_EQ(ramp.getFunctor()(0.4999f), 2.5f);
  EXPECT_EQ(ramp.getFunctor()(0.5f), 5.0f);
  EXPECT_EQ(ramp.getFunctor()(1.0f), 10.0f);
  // Outside the table the index is held at its ends.
  EXPECT_EQ(ramp.getFunctor()(-3.0f), 0.0f);
  EXPECT_EQ(ramp.getFunctor()(7.0f), 10.0f);
}

TEST(FloatMakers, GradientRecords) {
  const float keys[] = {1.0f, 3.0f, 2.0f};
  FXLIB::CPSFloatGradient gradient(keys, 3, 2);
  // A gradient functor writes its version, the number of stages, the number of keys and then the
  // keys alone; the samples between them are not stored.
  const std::vector<uint8_t> functorBytes =
      FXLIBTest::CBytes().u8(1).u32(2).u32(3).f32(1).f32(3).f32(2).bytes;
  // The functor's part starts at byte 6, after two version bytes and the four-byte cycle count.
  std::vector<uint8_t> bytes = FXLIBTest::writeBytes(gradient);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 6, bytes.begin() + 6 + functorBytes.size()),
            functorBytes);

  // The factory's empty gradient gives the fallback and round-trips empty.
  FXLIB::CPSFloatGradient empty;
  EXPECT_EQ(empty.getFunctorValue(0.5f), 0.0f);
  EXPECT_EQ(empty.getMaxValue(), 0.0f);
  // Starts with keys in place, so an empty table afterwards proves that reading replaced them.
  FXLIB::CPSFloatGradient read(keys, 3, 2);
  Util::CMemoryStream stream(false);
  read.serial(FXLIBTest::readerOf(stream, FXLIBTest::writeBytes(empty)));
  EXPECT_TRUE(read.getFunctor().getSamples().empty());

  // Wraps functor bytes in otherwise valid maker fields, so that a refusal comes from the
  // gradient's own numbers.
  auto withFunctor = [](const std::vector<uint8_t>& functor) {
    return FXLIBTest::CBytes().u8(2).u8(1).f32(1).append(functor).u32(0).u8(0).bytes;
  };
  // Two keys with zero stages between them leave no way to build a table.
  const std::vector<uint8_t> noStages =
      withFunctor(FXLIBTest::CBytes().u8(1).u32(0).u32(2).f32(1).f32(2).bytes);
  // The product of these two counts is 2^32, which becomes 0 in 32 bits, so a size check made on
  // the wrapped product would let it pass.
  const std::vector<uint8_t> tooMany =
      withFunctor(FXLIBTest::CBytes().u8(1).u32(0x10000).u32(0x10000).bytes);
  // Announces 1000 keys but brings one, so the announced count has to be checked against the bytes
  // that are there.
  const std::vector<uint8_t> shortValues =
      withFunctor(FXLIBTest::CBytes().u8(1).u32(2).u32(1000).f32(1).bytes);
  for (const auto& bad : {noStages, tooMany, shortValues}) {
    FXLIB::CPSFloatGradient target;
    EXPECT_THROW(target.serial(FXLIBTest::readerOf(stream, bad)), Util::EStreamFormatException);
  }
}

}  // namespace
