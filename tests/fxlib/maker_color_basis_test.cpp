// The colour makers' blends, tables and colour order, and the plane-basis makers.
#include <gtest/gtest.h>

#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <vector>

#include "fxlib/ps_color_makers.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_plane_basis_makers.h"
#include "fxlib/register.h"
#include "stream_test_util.h"
#include "vector_expect.h"
#include "util/base/class_registry.h"

namespace {

using FXLIB::CPlaneBasis;
using Util::CRGBA;
using Util::CVector;

// Blending from Clear to Full makes each channel show the weight directly: weight k out of 256
// gives (255 * k) >> 8, so 128 gives 127.
const CRGBA Clear(0, 0, 0, 0);
const CRGBA Full(255, 255, 255, 255);

TEST(ColorMakers, BlendWeightsTruncateWhateverTheRounding) {
  // The weight is x * 256 with its fraction dropped. For 0.999 that is 255.7, cut to 255, which
  // gives 254; rounding to nearest would make it 256 and give 255. Values of x outside [0, 1] are
  // held to the ends, so -3 gives 0 and 7 gives 255.
  const std::pair<float, uint8_t> cases[] = {{0.0f, 0},     {1.0f, 255},  {0.5f, 127}, {0.25f, 63},
                                             {0.999f, 254}, {0.0039f, 0}, {-3.0f, 0},  {7.0f, 255}};
  // The second pass runs under the floating-point mode that makes use, since a conversion that
  // followed the current rounding mode could give other weights there. The mode is restored at the
  // end of the pass so that it does not leak into later tests.
  for (bool inRegion : {false, true}) {
    if (inRegion) FXLIB::setFPUModeForMake();
    for (auto [x, channel] : cases)
      EXPECT_EQ(FXLIB::blendColors(Clear, Full, x), CRGBA(channel, channel, channel, channel)) << x;
    if (inRegion) FXLIB::restoreFPUMode();
  }
  const CRGBA a(12, 34, 56, 78), b(200, 100, 0, 255);
  // Weights 0 and 256 must return the end colours exactly, with no loss from the shift.
  EXPECT_EQ(FXLIB::blendColors(a, b, 0.0f), a);
  EXPECT_EQ(FXLIB::blendColors(a, b, 1.0f), b);
}

// The blend works out two channels a word: no channel may carry into its neighbour, at any
// weight, for colours from none to full.
TEST(ColorMakers, BlendIsTheChannelBlendAtEveryWeight) {
  // The pair with alternating 255 and 0 has neighbouring channels moving in opposite directions,
  // and Full to Full keeps each channel at its largest product, 255 * 256, where a carry is most
  // likely to show.
  const std::pair<CRGBA, CRGBA> pairs[] = {{Clear, Full},
                                           {Full, Clear},
                                           {Full, Full},
                                           {CRGBA(255, 0, 255, 0), CRGBA(0, 255, 0, 255)},
                                           {CRGBA(12, 34, 56, 78), CRGBA(200, 100, 0, 255)},
                                           {CRGBA(1, 254, 128, 127), CRGBA(254, 1, 127, 128)}};
  for (const auto& [start, end] : pairs) {
    // Both ends are included, giving 257 weights. Dividing by 256 is exact in a float, so
    // blendColors gets back the very k that the reference blend is given.
    for (uint32_t k = 0; k <= 256; ++k) {
      CRGBA expected;
      expected.blend(start, end, k);
      EXPECT_EQ(FXLIB::blendColors(start, end, float(k) / 256.0f), expected) << k;
    }
  }
}

// Ages out of [0, 1] (a make takes stored ages as they are) read the table or blend at the
// nearest end, NaN at the start: every index stays in the table, and infinity is the end colour.
TEST(ColorMakers, MakesHoldOutOfRangeAgesToTheEnds) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Each pair holds the stored age and the age whose colour it must produce.
  const std::pair<float, float> ages[] = {{nan, 0.0f},  {-inf, 0.0f}, {-0.5f, 0.0f}, {0.0f, 0.0f},
                                          {0.5f, 0.5f}, {1.0f, 1.0f}, {1.5f, 1.0f},  {inf, 1.0f}};
  FXLIB::CPSLocated located;
  // Room for the whole list is set before the first particle is created, since the loop below
  // relies on each creation adding one.
  located.setMaxSize(uint32_t(std::size(ages)));
  located.setInitialLife(10.0f);
  for (const auto& age : ages) {
    located.createElement(CVector(), CVector(), nullptr, 0, 0, false);
    // The age is written straight into the time array after creation, at the index of the newest
    // particle, because values such as NaN or infinity must reach the maker unchanged.
    located.getTime()[located.getSize() - 1] = age.first;
  }
  const CRGBA keys[] = {CRGBA(255, 0, 0), CRGBA(0, 255, 0), CRGBA(0, 0, 255)};
  FXLIB::CPSColorGradient gradient(keys, 3, 16);
  FXLIB::CPSColorBlender sampled(CRGBA(12, 34, 56, 78), CRGBA(200, 100, 0, 255));
  FXLIB::CPSColorBlenderExact exact(CRGBA(12, 34, 56, 78), CRGBA(200, 100, 0, 255));
  for (FXLIB::CPSAttribMaker<CRGBA>* maker :
       std::initializer_list<FXLIB::CPSAttribMaker<CRGBA>*>{&gradient, &sampled, &exact}) {
    std::vector<CRGBA> quads(4 * std::size(ages));
    // Each particle fills four consecutive colours, one for each corner of its quad, so particle i
    // owns entries 4 * i to 4 * i + 3.
    maker->make4(&located, 0, quads.data(), sizeof(CRGBA), uint32_t(std::size(ages)), 0x10000);
    for (size_t i = 0; i < std::size(ages); ++i) {
      // The expected colour comes from the maker's own single-value path at an age in range, so
      // this also checks that the bulk and single paths agree.
      const CRGBA expected = maker->getFunctorValue(ages[i].second);
      for (size_t c = 0; c < 4; ++c) EXPECT_EQ(quads[4 * i + c], expected) << ages[i].first;
    }
  }
}

TEST(ColorMakers, SampledBlenderEntriesAndRecord) {
  FXLIB::CPSColorBlender sampled;  // white to black
  // The table has 65 entries, 0 to 64, and neighbours are 4 weights apart. Entry 1 is (255 * 252)
  // >> 8 = 251 in the colour channels, while alpha stays 255 because both ends have it.
  const CRGBA* entries = sampled.getFunctor().getEntries();
  EXPECT_EQ(entries[0], CRGBA::White);
  EXPECT_EQ(entries[1], CRGBA(251, 251, 251, 255));  // weight 4
  EXPECT_EQ(entries[64], CRGBA::Black);
  EXPECT_EQ(sampled.getFunctorValue(1.0f / 64.0f), CRGBA(251, 251, 251, 255));
  // There is no blending between entries: 0.99 * 64 is 63.36, which reads entry 63.
  EXPECT_EQ(sampled.getFunctorValue(0.99f), entries[63]);
  EXPECT_EQ(sampled.getFunctorValue(5.0f), CRGBA::Black);  // held to the table
  EXPECT_EQ(sampled.getFunctorValue(-1.0f), CRGBA::White);
  // Byte for byte the exact blender's record.
  FXLIB::CPSColorBlenderExact exact;
  EXPECT_EQ(FXLIBTest::writeBytes(sampled), FXLIBTest::writeBytes(exact));
  const std::vector<uint8_t> functor =
      FXLIBTest::CBytes().u8(1).u8(255).u8(255).u8(255).u8(255).u8(0).u8(0).u8(0).u8(255).bytes;
  const std::vector<uint8_t> bytes = FXLIBTest::writeBytes(exact);
  // The functor's part of the record starts after six bytes of the maker's own and is nine bytes
  // long: a version byte and two colours of four bytes.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 6, bytes.begin() + 15), functor);
}

TEST(ColorMakers, GradientWeightsAreWorkedOutPerSample) {
  const CRGBA keys[] = {CRGBA(0, 0, 0, 0), Full};
  // Two keys with four steps between them give five samples, the last being the closing key. The
  // weights 0, 64, 128 and 192 turn into 0, 63, 127 and 191.
  FXLIB::CPSColorGradient four(keys, 2, 4);
  std::vector<uint8_t> reds;
  for (const CRGBA& c : four.getFunctor().getSamples()) reds.push_back(c.r);
  EXPECT_EQ(reds, (std::vector<uint8_t>{0, 63, 127, 191, 255}));
  // Three steps do not divide 256 evenly: 85.33 and 170.67 are cut to 85 and 170, giving 84 and
  // 169. The closing sample is still exactly 255, as it is the key itself.
  FXLIB::CPSColorGradient three(keys, 2, 3);
  reds.clear();
  for (const CRGBA& c : three.getFunctor().getSamples()) reds.push_back(c.r);
  EXPECT_EQ(reds, (std::vector<uint8_t>{0, 84, 169, 255}));  // weights 0, 85, 170
  const FXLIB::CPSValueGradientFunc<CRGBA>& f = three.getFunctor();
  // The range leaves out the last key, so with two keys only the first counts and it is both
  // minimum and maximum.
  EXPECT_EQ(f.getMinValue(), keys[0]);
  EXPECT_EQ(f.getMaxValue(), keys[0]);
  // The factory's gradient is empty: the fallback colour, and it can be written and read.
  FXLIB::CPSColorGradient empty;
  EXPECT_EQ(empty.getFunctorValue(0.5f), Clear);
  Util::CMemoryStream stream(false);
  // Reading an empty record into a filled gradient must also drop the old samples, or 0.5 would
  // still give one of them.
  three.serial(FXLIBTest::readerOf(stream, FXLIBTest::writeBytes(empty)));
  EXPECT_EQ(three.getFunctorValue(0.5f), Clear);
}

TEST(ColorMakers, ColourOrderLivesInsideAndStreamsHoldOrderZero) {
  const CRGBA red(200, 10, 20, 255), blue(5, 6, 250, 128);
  FXLIB::CPSColorBlenderExact exact(red, blue);
  // The reference bytes are taken while the maker is still in order 0, to compare with what it
  // writes after the switch.
  const std::vector<uint8_t> canonical = FXLIBTest::writeBytes(exact);
  exact.setColorOrder(1);
  exact.setColorOrder(1);  // a second call changes nothing
  CRGBA start, end;
  // getValues turns the stored colours back to order 0, so callers see what they set, whereas
  // getFunctorValue below gives them as stored, with red and blue swapped: (200, 10, 20) becomes
  // (20, 10, 200).
  exact.getFunctor().getValues(start, end);
  EXPECT_EQ(start, red);
  EXPECT_EQ(end, blue);
  EXPECT_EQ(exact.getFunctorValue(0.0f), CRGBA(20, 10, 200, 255));
  EXPECT_EQ(FXLIBTest::writeBytes(exact), canonical);
  // Code that needs order 1 after a write has to set it again.
  EXPECT_EQ(exact.getFunctorValue(0.0f), red) << "writing leaves the maker in order 0";

  FXLIB::CPSColorMemory memory;
  EXPECT_EQ(memory.getDefaultValue(), CRGBA::White);
  // The default is set before the resize, and slot 0, which is never assigned, then reads as that
  // colour.
  memory.setDefaultValue(red);
  memory.resize(4, 2);
  memory.setColorOrder(1);
  // The default follows the same split: its getter answers in order 0 while get returns the slot
  // in the current order.
  EXPECT_EQ(memory.getDefaultValue(), red);
  EXPECT_EQ(memory.get(nullptr, 0), CRGBA(20, 10, 200, 255));
  const std::vector<uint8_t> bytes = FXLIBTest::writeBytes(memory);
  EXPECT_EQ(memory.get(nullptr, 0), red);
  std::vector<uint8_t> expectedTail = FXLIBTest::CBytes().u8(200).u8(10).u8(20).u8(255).bytes;
  // The record ends with the default colour, stored in order 0 although the memory was in order 1
  // when the write began.
  EXPECT_TRUE(std::equal(expectedTail.begin(), expectedTail.end(), bytes.end() - 4));
}

TEST(ColorMakers, BinaryOperationMultipliesOneWaySingleAnotherInBulk) {
  FXLIB::CPSColorBinOp binop;
  binop.setOp(FXLIB::OpMultiply);
  binop.setArg(0, new FXLIB::CPSColorBlenderExact(Full, Full));
  binop.setArg(1, new FXLIB::CPSColorBlenderExact(Full, Full));
  FXLIB::CPSLocated located;
  // One particle is needed so that index 0 exists for both get and make4.
  located.createElement(CVector(), CVector(), nullptr, 0, 0, false);
  // With both arguments at 255, a single value is (256 * 255) >> 8 = 255, so white times white
  // stays white.
  EXPECT_EQ(binop.get(&located, 0), Full);  // ((a + 1) b) >> 8
  CRGBA out[4];
  binop.make4(&located, 0, out, 4, 1, 0x10000);
  // In bulk it is (255 * 255) >> 8 = 254, one less for the same inputs. The two paths are expected
  // to differ, so bringing them into line would change what is drawn.
  EXPECT_EQ(out[3], CRGBA(254, 254, 254, 254));  // (a b) >> 8
  binop.setOp(FXLIB::OpAdd);
  EXPECT_EQ(binop.get(&located, 0), Full);  // saturates
  binop.setOp(FXLIB::OpSubtract);
  EXPECT_EQ(binop.get(&located, 0), Clear);
}

TEST(ColorMakers, UnknownInputsGiveTheZeroColour) {
  FXLIB::CPSColorBlender blender;
  // The blender runs from white to black, both with alpha 255, so a result with alpha 0 cannot
  // come from its own colours.
  blender.setInput(FXLIB::CPSInputType(12));
  FXLIB::CPSLocated located;
  located.createElement(CVector(), CVector(), nullptr, 0, 0, false);
  EXPECT_EQ(blender.get(&located, 0), Clear);
  EXPECT_EQ(blender.getMinValue(), Clear);
  EXPECT_EQ(blender.getMaxValue(), Clear);
  FXLIB::CPSColorMemory memory;
  // A memory has no function of an input to evaluate, so it answers with the zero colour here and
  // not with its default, which is white.
  EXPECT_EQ(memory.getFunctorValue(0.3f), Clear);
}

TEST(MakerRegistry, ColourAndPlaneBasisNames) {
  // The classes must be registered before createClassInstance is asked for them by name.
  FXLIB::registerLibraryClasses();
  const std::pair<const char*, const char*> names[] = {
      {"CPSColorBlender", "CRGBA"},
      {"CPSColorMemory", "CRGBA"},
      {"CPSColorBinOp", "CRGBA"},
      {"CPSColorBlenderExact", "CRGBA"},
      {"CPSColorGradient", "CRGBA"},
      {"CPSPlaneBasisBlender", "CPlaneBasis"},
      {"CPSPlaneBasisGradient", "CPlaneBasis"},
      {"CPSPlaneBasisMemory", "CPlaneBasis"},
      {"CPSPlaneBasisBinOp", "CPlaneBasis"},
      {"CPSPlaneBasisFollowSpeed", "CPlaneBasis"},
      {"CPSBasisSpinner", "CPlaneBasis"},
  };
  for (auto [name, typeName] : names) {
    std::unique_ptr<Util::IClassable> object(Util::createClassInstance(name));
    std::string className;
    object->getClassName(className);
    EXPECT_EQ(className, name);
    // The type stays null unless one of the two casts below succeeds. The assertion then ends the
    // test before a null string could be compared.
    const char* type = nullptr;
    if (auto* colour = dynamic_cast<FXLIB::CPSAttribMaker<CRGBA>*>(object.get()))
      type = colour->getTypeName();
    if (auto* basis = dynamic_cast<FXLIB::CPSAttribMaker<CPlaneBasis>*>(object.get()))
      type = basis->getTypeName();
    ASSERT_NE(type, nullptr) << name;
    EXPECT_STREQ(type, typeName);
  }
}

using FXLIBTest::expectNear;

TEST(PlaneBasisMakers, BlendGoesThroughTheNormals) {
  const CPlaneBasis xNormal(CVector(1, 0, 0)), yNormal(CVector(0, 1, 0));
  const CPlaneBasis half = FXLIB::blendPlaneBasis(xNormal, yNormal, 0.5f);
  // The blended normal is brought back to unit length: halfway between the x and y axes is (0.5,
  // 0.5, 0), scaled to 0.7071 in each.
  expectNear(half.getNormal(), CVector(0.70710678f, 0.70710678f, 0));
  // Order: X first, then Y.
  EXPECT_TRUE(CPlaneBasis(CVector(0, 0, 1), CVector(1, 0, 0)) <
              CPlaneBasis(CVector(0, 0, 1), CVector(2, 0, 0)));
  // The gradient's range leaves out its last key.
  const CPlaneBasis low(CVector(-1, 0, 0), CVector(0, 1, 0));
  const CPlaneBasis high(CVector(5, 0, 0), CVector(0, 1, 0));
  // The key with the smallest X, -1, is placed last on purpose. The minimum is therefore keys[0],
  // although the samples still end with the low key.
  const CPlaneBasis keys[] = {CPlaneBasis(CVector(1, 0, 0), CVector(0, 1, 0)), high, low};
  FXLIB::CPSPlaneBasisGradient gradient(keys, 3, 2);
  EXPECT_EQ(gradient.getMaxValue(), high);
  EXPECT_EQ(gradient.getMinValue(), keys[0]);
  EXPECT_EQ(gradient.getFunctor().getSamples().back(), low);
}

TEST(PlaneBasisMakers, FollowSpeedModes) {
  FXLIB::CPSLocated located;
  located.setMaxSize(2);
  located.createElement(CVector(), CVector(3, 4, 5), nullptr, 0, 0, false);
  struct CCase {
    uint32_t mode;
    CVector x, y;
  };
  // Each mode drops one component of the speed (3, 4, 5) and scales the rest to unit length. In XY
  // the length is 5, giving (0.6, 0.8); in XZ it is the root of 34, and in YZ the root of 41. Y is
  // X turned by a quarter within that plane.
  const CCase cases[] = {
      {FXLIB::CPSPlaneBasisFollowSpeed::ProjectionXY, {0.6f, 0.8f, 0}, {-0.8f, 0.6f, 0}},
      {FXLIB::CPSPlaneBasisFollowSpeed::ProjectionXZ,
       {3 / 5.8309518f, 0, 5 / 5.8309518f},
       {-5 / 5.8309518f, 0, 3 / 5.8309518f}},
      {FXLIB::CPSPlaneBasisFollowSpeed::ProjectionYZ,
       {0, 4 / 6.4031242f, 5 / 6.4031242f},
       {0, -5 / 6.4031242f, 4 / 6.4031242f}},
  };
  const CPlaneBasis normalBasis(CVector(3, 4, 5));
  for (const CCase& c : cases) {
    FXLIB::CPSPlaneBasisFollowSpeed maker(c.mode);
    CPlaneBasis out[4];
    // This form of make is the one that honours the projection mode.
    maker.make(&located, 0, out, sizeof(CPlaneBasis), 1, false, 0x10000, false);
    expectNear(out[0].X, c.x);
    expectNear(out[0].Y, c.y);
    // The other forms use the normal's basis whatever the mode.
    maker.make4(&located, 0, out, sizeof(CPlaneBasis), 1, 0x10000);
    EXPECT_EQ(out[3], normalBasis);
    EXPECT_EQ(maker.get(&located, 0), normalBasis);
    Util::CMemoryStream stream(false);
    FXLIB::CPSPlaneBasisFollowSpeed read;
    read.serial(FXLIBTest::readerOf(stream, FXLIBTest::writeBytes(maker)));
    EXPECT_EQ(read.getProjectionMode(), c.mode);
  }
  FXLIB::CPSPlaneBasisFollowSpeed old;
  Util::CMemoryStream stream(false);
  // A record holding nothing but version 1 has no mode to read, so the result is mode 0.
  old.serial(FXLIBTest::readerOf(stream, FXLIBTest::CBytes().u8(1).bytes));
  EXPECT_EQ(old.getProjectionMode(), 0u);
}

TEST(PlaneBasisMakers, SpinnerTurnsAboutItsAxis) {
  FXLIB::CPSBasisSpinner spinner;
  // The factory's spinner has no table yet: the unturned basis of its axis.
  EXPECT_EQ(spinner.getFunctorValue(0.3f), CPlaneBasis(CVector(0, 0, 1)));
  // Four samples split the turn into quarters, and a fifth entry closes it, so 0.25 reads entry 1
  // and 1.0 reads entry 4, which matches entry 0.
  spinner.getFunctor().setSampleCount(4);
  const CPlaneBasis base(CVector(0, 0, 1));
  const CPlaneBasis quarter = spinner.getFunctorValue(0.25f);
  expectNear(quarter.X, base.Y);  // right-handed: X moves towards Y
  expectNear(quarter.Y, -1.0f * base.X);
  const CPlaneBasis half = spinner.getFunctorValue(0.5f);
  expectNear(half.X, -1.0f * base.X);
  EXPECT_EQ(spinner.getFunctor().getSamples().size(), 5u);
  expectNear(spinner.getFunctorValue(1.0f).X, base.X);  // the full-turn entry
  expectNear(spinner.getFunctorValue(4.0f).X, base.X);  // held to the table
  const std::vector<uint8_t> bytes = FXLIBTest::writeBytes(spinner);
  // Seventeen bytes after the maker's own six: a version byte, the axis as three floats and the
  // sample count.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 6, bytes.begin() + 23),
            FXLIBTest::CBytes().u8(1).vec(0, 0, 1).u32(4).bytes);
  FXLIB::CPSBasisSpinner read;
  Util::CMemoryStream stream(false);
  read.serial(FXLIBTest::readerOf(stream, bytes));
  // The record holds the axis and the count but no samples, so the reader has to rebuild the
  // table, and must arrive at exactly the same entries.
  EXPECT_EQ(read.getFunctor().getSamples(), spinner.getFunctor().getSamples());
}

}  // namespace
