// Operators, bounds, integer blends and gradients, and the float curve.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "fxlib/register.h"
#include "maker_test_util.h"
#include "stream_test_util.h"

namespace {

using FXLIB::CPlaneBasis;
using FXLIB::CPSValueTraits;
using Util::CVector;

// Evaluates one operator twice, through the single get and through the array make, checks that
// both agree and returns the single result for the caller to compare.
template <class T>
T combine(uint32_t op, T a, T b) {
  // The if constexpr chain covers four types. Instantiating combine with another one leaves this
  // null, and setArg would then be called on a null pointer.
  FXLIB::CPSAttribMakerBinOp<T>* binop = nullptr;
  if constexpr (std::is_same_v<T, float>) binop = new FXLIB::CPSFloatBinOp;
  if constexpr (std::is_same_v<T, int32_t>) binop = new FXLIB::CPSIntBinOp;
  if constexpr (std::is_same_v<T, uint32_t>) binop = new FXLIB::CPSUIntBinOp;
  if constexpr (std::is_same_v<T, CPlaneBasis>) binop = new FXLIB::CPSPlaneBasisBinOp;
  binop->setArg(0, new FXLIBTest::CConstMaker<T>(a));
  binop->setArg(1, new FXLIBTest::CConstMaker<T>(b));
  binop->setOp(op);
  const T single = binop->get(nullptr, 0);
  // Two elements are made and the second is compared, so a make that stops after the first, or
  // advances by a wrong stride, leaves the fallback there.
  T bulk[2] = {CPSValueTraits<T>::fallback(), CPSValueTraits<T>::fallback()};
  binop->make(nullptr, 0, bulk, sizeof(T), 2, false, 0x10000, false);
  EXPECT_EQ(single, bulk[1]);
  delete binop;
  return single;
}

TEST(BinaryOperators, ByCodeAndType) {
  EXPECT_EQ(combine<float>(FXLIB::OpFirstArg, 2, 3), 2.0f);
  EXPECT_EQ(combine<float>(FXLIB::OpSecondArg, 2, 3), 3.0f);
  EXPECT_EQ(combine<float>(FXLIB::OpMultiply, 2, 3), 6.0f);
  EXPECT_EQ(combine<float>(FXLIB::OpAdd, 2, 3), 5.0f);
  EXPECT_EQ(combine<float>(FXLIB::OpSubtract, 2, 3), -1.0f);
  const int32_t maxInt = std::numeric_limits<int32_t>::max();
  // Signed addition wraps in two's complement: 2147483647 + 1 becomes -2147483648.
  EXPECT_EQ(combine<int32_t>(FXLIB::OpAdd, maxInt, 1), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(combine<int32_t>(FXLIB::OpSubtract, 3, 5), -2);
  // The product is 2^32, whose low 32 bits are 0.
  EXPECT_EQ(combine<int32_t>(FXLIB::OpMultiply, 65536, 65536), 0);
  EXPECT_EQ(combine<uint32_t>(FXLIB::OpAdd, 4294967295u, 1), 0u);
  // Unsigned subtraction clamps at 0 instead of wrapping to 4294967294, although unsigned addition
  // and multiplication do wrap.
  EXPECT_EQ(combine<uint32_t>(FXLIB::OpSubtract, 3, 5), 0u);
  EXPECT_EQ(combine<uint32_t>(FXLIB::OpSubtract, 5, 3), 2u);
  // 65536 * 65537 is 2^32 + 65536, and the low 32 bits keep 65536.
  EXPECT_EQ(combine<uint32_t>(FXLIB::OpMultiply, 65536u, 65537u), 65536u);
  // A code that matches no operator yields 0 instead of one of the arguments.
  EXPECT_EQ(combine<float>(9, 2, 3), 0.0f);

  // b in a's frame: a turned a quarter about z, b the basis along x and z.
  const CPlaneBasis a(CVector(0, 1, 0), CVector(-1, 0, 0));
  const CPlaneBasis b(CVector(1, 0, 0), CVector(0, 0, 1));
  // a sends x to (0, 1, 0) and z to its own normal, the cross product of its two vectors, which is
  // (0, 0, 1). Those are the images of b's two vectors.
  EXPECT_EQ(combine(FXLIB::OpMultiply, a, b), CPlaneBasis(CVector(0, 1, 0), CVector(0, 0, 1)));
  const CPlaneBasis zero{CVector(), CVector()};
  // Sums and differences of bases are not defined here, so both codes give the basis with two zero
  // vectors.
  EXPECT_EQ(combine(FXLIB::OpAdd, a, b), zero);
  EXPECT_EQ(combine(FXLIB::OpSubtract, a, b), zero);
}

template <class T>
std::pair<T, T> bounds(uint32_t op, T min1, T max1, T min2, T max2) {
  // Both start at zero, so the pair (0, 0) expected for an unknown code holds whether bounds
  // writes zeros or leaves its outputs alone.
  T lo{}, hi{};
  CPSValueTraits<T>::bounds(op, min1, max1, min2, max2, lo, hi);
  return {lo, hi};
}

TEST(BinaryOperators, BoundsByCodeAndType) {
  // With a negative bound the extremes can come from any corner: the products are -3, -4, 6 and 8,
  // so the range is -4 to 8.
  EXPECT_EQ(bounds<float>(FXLIB::OpMultiply, -1, 2, 3, 4), std::make_pair(-4.0f, 8.0f));
  // The lowest difference takes the second range's maximum, -1 - 4 = -5, and the highest its
  // minimum, 2 - 3 = -1.
  EXPECT_EQ(bounds<float>(FXLIB::OpSubtract, -1, 2, 3, 4), std::make_pair(-5.0f, -1.0f));
  EXPECT_EQ(bounds<float>(FXLIB::OpAdd, -1, 2, 3, 4), std::make_pair(2.0f, 6.0f));
  // The corners are 10, -8, -15 and 12; multiplying min by min and max by max would miss the -15.
  EXPECT_EQ(bounds<int32_t>(FXLIB::OpMultiply, -2, 3, -5, 4), std::make_pair(-15, 12));
  EXPECT_EQ(bounds<uint32_t>(FXLIB::OpMultiply, 2, 3, 4, 5), std::make_pair(8u, 15u));
  // The lower bound 3 - 6 clamps to 0 as the unsigned operator does; the signed case below keeps
  // -3.
  EXPECT_EQ(bounds<uint32_t>(FXLIB::OpSubtract, 3, 10, 5, 6), std::make_pair(0u, 5u));
  EXPECT_EQ(bounds<int32_t>(FXLIB::OpSubtract, 3, 10, 5, 6), std::make_pair(-3, 5));
  EXPECT_EQ(bounds<int32_t>(7, 3, 10, 5, 6), std::make_pair(0, 0));
  // Through the maker: bounds of blender arguments.
  FXLIB::CPSFloatBinOp binop;
  binop.setArg(0, new FXLIB::CPSFloatBlender(-1, 2));
  // The blender runs downwards from 4 to 3, so its minimum has to be found by comparing both ends.
  // Once ordered, the result matches the first multiply case, -4 to 8.
  binop.setArg(1, new FXLIB::CPSFloatBlender(4, 3));
  binop.setOp(FXLIB::OpMultiply);
  EXPECT_EQ(binop.getMinValue(), -4.0f);
  EXPECT_EQ(binop.getMaxValue(), 8.0f);
}

TEST(IntegerMakers, BlendsTruncate) {
  // Stays open to the end of the test, so the functors called directly below run under its FPU
  // mode.
  FXLIB::CFPUModeRegion region;
  // -2.5 goes towards zero to -2; rounding down would give -3.
  EXPECT_EQ(FXLIB::CPSIntBlender(0, -10).getFunctor()(0.25f), -2);
  EXPECT_EQ(FXLIB::CPSIntBlender(0, 10).getFunctor()(0.25f), 2);
  EXPECT_EQ(FXLIB::CPSIntBlender(0, 10).getFunctor()(0.99f), 9);
  // The exact blend is 2147483647.5. A float cannot hold 2147483647, so an intermediate result in
  // single precision would miss this value.
  EXPECT_EQ(FXLIB::CPSUIntBlender(0, 4294967295u).getFunctor()(0.5f), 2147483647u);
  FXLIB::CPSUIntBlender down(10, 0);
  EXPECT_EQ(down.getFunctor()(0.25f), 7u);
  EXPECT_EQ(down.getMinValue(), 0u);
  EXPECT_EQ(down.getMaxValue(), 10u);
  FXLIB::CPSIntBlender factory;
  EXPECT_EQ(factory.getFunctorValue(1.0f), 10);
}

TEST(IntegerMakers, GradientsBuiltWithTheTruncatingBlend) {
  const int32_t up[] = {0, 3};
  FXLIB::CPSIntGradient rising(up, 2, 4);
  // Two keys with 4 stages make 5 samples. The blends 0, 0.75, 1.5, 2.25 and 3 are each truncated
  // when the table is built.
  EXPECT_EQ(rising.getFunctor().getSamples(), (std::vector<int32_t>{0, 0, 1, 2, 3}));
  {
    FXLIB::CFPUModeRegion region;
    // 0.3 lies 1.2 steps into the table and reads sample 1, which holds 0; stored samples are
    // returned without blending them again.
    EXPECT_EQ(rising.getFunctor()(0.3f), 0);
    EXPECT_EQ(rising.getFunctor()(0.5f), 1);
    EXPECT_EQ(rising.getFunctor()(0.75f), 2);
    EXPECT_EQ(rising.getFunctor()(1.0f), 3);
  }
  const int32_t downKeys[] = {0, -3};
  // -0.75 truncates to 0, so the falling table mirrors the rising one; rounding down would start
  // it with 0, -1.
  EXPECT_EQ(FXLIB::CPSIntGradient(downKeys, 2, 4).getFunctor().getSamples(),
            (std::vector<int32_t>{0, 0, -1, -2, -3}));
  const uint32_t wide[] = {1, 4294967295u};
  FXLIB::CPSUIntGradient unsignedRange(wide, 2, 2);
  EXPECT_EQ(unsignedRange.getMinValue(), 1u);
  EXPECT_EQ(unsignedRange.getMaxValue(), 4294967295u);
  // -1 has the same 32 bits as 4294967295 above, so the two gradients hold equal bytes and differ
  // only in how their ranges are compared.
  const int32_t sameBits[] = {1, -1};
  FXLIB::CPSIntGradient signedRange(sameBits, 2, 2);
  EXPECT_EQ(signedRange.getMinValue(), -1);
  EXPECT_EQ(signedRange.getMaxValue(), 1);

  // Creating an instance by name needs the classes registered first.
  FXLIB::registerLibraryClasses();
  std::unique_ptr<Util::IClassable> made(Util::createClassInstance("CPSIntGradient"));
  auto* gradient = dynamic_cast<FXLIB::CPSIntGradient*>(made.get());
  ASSERT_NE(gradient, nullptr);
  EXPECT_EQ(gradient->getFunctor().getNumValues(), 2u);
  EXPECT_EQ(gradient->getFunctor().getNbStages(), 10u);
  EXPECT_EQ(gradient->getFunctorValue(0.0f), 0);
  EXPECT_EQ(gradient->getFunctorValue(1.0f), 10);
  EXPECT_EQ(gradient->getMaxValue(), 10);
}

TEST(IntegerMakers, MemoryRangesCompareByTheirSign) {
  FXLIB::CPSIntMemory signedMemory;
  FXLIB::CPSUIntMemory unsignedMemory;
  signedMemory.resize(4, 0);
  unsignedMemory.resize(4, 0);
  FXLIB::CPSEmitterInfo info;
  // newElement stores the default value of that moment, so changing the default between calls puts
  // two different values into the memory.
  signedMemory.setDefaultValue(-1);
  signedMemory.newElement(info);
  signedMemory.setDefaultValue(1);
  signedMemory.newElement(info);
  EXPECT_EQ(signedMemory.getMinValue(), -1);
  EXPECT_EQ(signedMemory.getMaxValue(), 1);
  unsignedMemory.setDefaultValue(4294967295u);
  unsignedMemory.newElement(info);
  unsignedMemory.setDefaultValue(1);
  unsignedMemory.newElement(info);
  EXPECT_EQ(unsignedMemory.getMinValue(), 1u);
  EXPECT_EQ(unsignedMemory.getMaxValue(), 4294967295u);
  // The range covers everything stored since the last read.
  FXLIB::CPSFloatMemory memory;
  memory.resize(4, 0);
  for (float v : {4.0f, 1.0f, 7.0f}) {
    memory.setDefaultValue(v);
    memory.newElement(info);
  }
  // Removes the 7, yet the maximum stays 7: deleting does not shrink the range. Reading the record
  // back leaves 4 and 1, and the maximum drops to 4.
  memory.deleteElement(2);
  EXPECT_EQ(memory.getMinValue(), 1.0f);
  EXPECT_EQ(memory.getMaxValue(), 7.0f);
  Util::CMemoryStream stream(false);
  memory.serial(FXLIBTest::readerOf(stream, FXLIBTest::writeBytes(memory)));
  EXPECT_EQ(memory.getMaxValue(), 4.0f);
}

TEST(IntegerMakers, NestedRecordsKeepClassesAndValues) {
  FXLIB::registerLibraryClasses();
  FXLIB::CPSUIntBinOp binop;
  binop.setOp(FXLIB::OpAdd);
  binop.setArg(0, new FXLIB::CPSUIntBlender(3, 30, 2.0f));
  auto* memory = new FXLIB::CPSUIntMemory;
  memory->resize(4, 2);
  memory->setDefaultValue(17);
  binop.setArg(1, memory);
  binop.resize(4, 2);
  const std::vector<uint8_t> bytes = FXLIBTest::writeBytes(binop);
  const std::string text(bytes.begin(), bytes.end());
  // The record names the class of each argument, which is how the reader knows what to create;
  // hence the registration at the start.
  EXPECT_NE(text.find("CPSUIntBlender"), std::string::npos);
  EXPECT_NE(text.find("CPSUIntMemory"), std::string::npos);

  FXLIB::CPSUIntBinOp read;
  Util::CMemoryStream stream(false);
  read.serial(FXLIBTest::readerOf(stream, bytes));
  // Nothing left over means that the reader consumed exactly what the writer produced, nested
  // arguments included.
  EXPECT_EQ(stream.getBytesLeft(), 0u);
  ASSERT_NE(dynamic_cast<FXLIB::CPSUIntBlender*>(read.getArg(0)), nullptr);
  auto* readMemory = dynamic_cast<FXLIB::CPSUIntMemory*>(read.getArg(1));
  ASSERT_NE(readMemory, nullptr);
  EXPECT_EQ(readMemory->getDefaultValue(), 17u);
  EXPECT_EQ(read.getCapacity(), 4u);
  EXPECT_EQ(FXLIBTest::writeBytes(read).size(), bytes.size());  // the ids are addresses
  // A stream may hold null arguments: they count as 0.
  const std::vector<uint8_t> nulls =
      FXLIBTest::CBytes().u8(1).u32(FXLIB::OpAdd).id(0).id(0).u32(0).u32(0).bytes;
  // Reads into the maker that already holds two arguments, so the nulls have to replace them
  // before the sum is taken.
  read.serial(FXLIBTest::readerOf(stream, nulls));
  EXPECT_EQ(read.get(nullptr, 0), 0u);
}

TEST(FloatCurve, KeysSlopesAndTable) {
  FXLIB::CPSFloatCurve curve;
  auto& f = curve.getFunctor();
  // A sample count of 4 means 4 intervals, hence 5 table entries.
  f.setNumSamples(4);
  EXPECT_EQ(f.getSamples(), std::vector<float>(5, 0.0f));  // no keys: 0 everywhere
  f.addKey({0.3f, 5.0f});
  EXPECT_EQ(f.getValueExact(0.9f), 5.0f);

  FXLIB::CPSFloatCurve straight;
  auto& s = straight.getFunctor();
  s.setSmoothing(false);
  s.addKey({0.8f, 3.0f});
  s.addKey({0.2f, 1.0f});  // out of order: sorted
  EXPECT_EQ(s.getKey(0).date, 0.2f);
  // Outside the keyed dates the nearest key's value holds. Between them, 0.5 is halfway from 0.2
  // to 0.8 and gives 2.
  EXPECT_EQ(s.getValueExact(0.1f), 1.0f);
  EXPECT_EQ(s.getValueExact(0.9f), 3.0f);
  EXPECT_FLOAT_EQ(s.getValueExact(0.5f), 2.0f);

  FXLIB::CPSFloatCurve smooth;
  auto& h = smooth.getFunctor();
  h.addKey({0.0f, 0.0f});
  h.addKey({0.5f, 1.0f});
  h.addKey({1.0f, 0.0f});
  // An end key takes the slope to its only neighbour, (1 - 0) / 0.5 = 2; the middle key, with
  // equal values on both sides, comes out flat.
  EXPECT_FLOAT_EQ(h.getKeySlope(0), 2.0f);
  EXPECT_FLOAT_EQ(h.getKeySlope(1), 0.0f);
  EXPECT_FLOAT_EQ(h.getKeySlope(2), -2.0f);
  // Cubic Hermite at the middle of the first interval: 0.5 from the values plus 0.125 * 0.5 * 2 =
  // 0.125 from the first slope. Straight interpolation would give 0.5.
  EXPECT_FLOAT_EQ(h.getValueExact(0.25f), 0.625f);
  FXLIB::CPSFloatCurve step;
  step.getFunctor().addKey({0.0f, 0.0f});
  step.getFunctor().addKey({0.0f, 1.0f});
  // Two keys on one date would divide by zero, so the slope is a large fixed number instead.
  EXPECT_EQ(step.getFunctor().getKeySlope(0), 1000000.0f);

  FXLIB::CPSFloatCurve ramp;
  auto& r = ramp.getFunctor();
  r.setSmoothing(false);
  r.setNumSamples(4);
  r.addKey({0.0f, 0.0f});
  r.addKey({1.0f, 10.0f});
  EXPECT_EQ(r.getSamples(), (std::vector<float>{0, 2.5f, 5, 7.5f, 10}));
  EXPECT_EQ(ramp.getMinValue(), 0.0f);
  EXPECT_EQ(ramp.getMaxValue(), 10.0f);
  FXLIB::CFPUModeRegion region;
  // The table lookup clamps its input, so dates outside 0 to 1 read the first or last sample.
  EXPECT_EQ(r(-2.0f), 0.0f);
  EXPECT_EQ(r(3.0f), 10.0f);
}

TEST(FloatCurve, Records) {
  FXLIB::CPSFloatCurve curve;
  curve.getFunctor().setNumSamples(3);
  curve.getFunctor().addKey({0.25f, 4.0f});
  const std::vector<uint8_t> bytes = FXLIBTest::writeBytes(curve);
  const std::vector<uint8_t> functor =
      FXLIBTest::CBytes().u8(1).u32(3).u8(1).u32(1).f32(0.25f).f32(4.0f).bytes;
  // Six bytes come before the functor, the same head the record helper writes: two single bytes
  // and a float.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 6, bytes.begin() + 6 + functor.size()), functor);

  // Wraps a hand-written functor in the bytes that surround it in a curve record, so each case
  // below spells out just the part it varies.
  auto record = [](const std::vector<uint8_t>& functorBytes) {
    return FXLIBTest::CBytes().u8(2).u8(1).f32(1).append(functorBytes).u32(0).u8(0).bytes;
  };
  FXLIB::CPSFloatCurve read;
  Util::CMemoryStream stream(false);
  // Keys stored out of date order are sorted.
  read.serial(FXLIBTest::readerOf(
      stream,
      record(FXLIBTest::CBytes().u8(1).u32(2).u8(0).u32(2).f32(1).f32(8).f32(0).f32(2).bytes)));
  EXPECT_EQ(read.getFunctor().getKey(0).date, 0.0f);
  // After sorting, the curve runs from 2 to 8, and 2 intervals give the midpoint 5.
  EXPECT_EQ(read.getFunctor().getSamples(), (std::vector<float>{2, 5, 8}));
  EXPECT_THROW(read.serial(FXLIBTest::readerOf(
                   stream, record(FXLIBTest::CBytes().u8(1).u32(65536).u8(0).u32(0).bytes))),
               Util::EStreamFormatException);
  // The count promises 100000 keys that the record does not supply, and loading ends in a format
  // exception.
  EXPECT_THROW(read.serial(FXLIBTest::readerOf(
                   stream, record(FXLIBTest::CBytes().u8(1).u32(4).u8(0).u32(100000).bytes))),
               Util::EStreamFormatException);
}

}  // namespace
