#include "fxlib/ps_fpu.h"

#include <gtest/gtest.h>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include <cfenv>
#include <cstdint>
#include <future>
#include <thread>
#include <vector>

namespace {

using FXLIB::CPSAdvanceIterator;

// Conversions of a value read afresh each time: the compiler may not reuse an earlier sum
// computed in another rounding.
int32_t convert(float x) {
  volatile float fresh = x;
  return FXLIB::fastFloatToInt(fresh);
}

// Whether float results round down at the moment, as the makers' conversions see it.
bool floatsRoundDown() { return convert(2.7f) == 2 && convert(-2.3f) == -3; }

TEST(PSFpu, ConversionsFloorInsideARegion) {
  const std::pair<float, int32_t> cases[] = {{3.0f, 3},   {2.999f, 2}, {-0.001f, -1},
                                             {0.0f, 0},   {-0.0f, 0},  {2.7f, 2},
                                             {-2.3f, -3}, {-0.5f, -1}, {1e9f, 1000000000}};
  FXLIB::CFPUModeRegion region;
  for (auto [x, expected] : cases) EXPECT_EQ(FXLIB::fastFloatToInt(x), expected) << x;
  EXPECT_FLOAT_EQ(FXLIB::fastFractionalPart(2.75f), 0.75f);
  EXPECT_FLOAT_EQ(FXLIB::fastFractionalPart(-0.25f), 0.75f);
  EXPECT_EQ(FXLIB::fastFractionalPart(1.0f), 0.0f);
}

TEST(PSFpu, OutsideARegionConversionsRoundToNearest) {
  ASSERT_EQ(std::fegetround(), FE_TONEAREST);
  EXPECT_EQ(FXLIB::fastFloatToInt(2.7f), 3);
  EXPECT_EQ(FXLIB::fastFloatToInt(-2.3f), -2);
}

TEST(PSFpu, NestedRegionsRestoreTheCallersRounding) {
  ASSERT_EQ(std::fegetround(), FE_TONEAREST);
  FXLIB::setFPUModeForMake();
  FXLIB::setFPUModeForMake();  // a make inside a face expansion
  EXPECT_TRUE(floatsRoundDown());
  FXLIB::restoreFPUMode();
  EXPECT_TRUE(floatsRoundDown()) << "the outer region is still open";
  FXLIB::restoreFPUMode();
  EXPECT_FALSE(floatsRoundDown());
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
  EXPECT_EQ(FXLIB::getFPUModeDepth(), 0u);
  FXLIB::restoreFPUMode();  // an unmatched close changes nothing
  EXPECT_FALSE(floatsRoundDown());
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
}

// Regions on two threads interleave: each thread rounds down inside its own region and gets
// its own rounding back when it leaves, whatever the other has open.
TEST(PSFpu, RegionsOnTwoThreadsAreEachTheirOwn) {
  ASSERT_EQ(std::fegetround(), FE_TONEAREST);
  std::promise<void> firstOpened, secondOpened, firstClosed;
  bool secondInside = false, secondAfter = true;
  uint32_t secondDepth = 99;
  std::thread second([&] {
    firstOpened.get_future().wait();
    FXLIB::setFPUModeForMake();
    secondInside = floatsRoundDown();
    secondOpened.set_value();
    firstClosed.get_future().wait();
    FXLIB::restoreFPUMode();
    secondAfter = floatsRoundDown();
    secondDepth = FXLIB::getFPUModeDepth();
  });
  FXLIB::setFPUModeForMake();
  firstOpened.set_value();
  secondOpened.get_future().wait();
  EXPECT_EQ(FXLIB::getFPUModeDepth(), 1u);
  FXLIB::restoreFPUMode();
  const bool firstAfter = floatsRoundDown();
  const uint32_t firstDepth = FXLIB::getFPUModeDepth();
  firstClosed.set_value();
  second.join();
  EXPECT_FALSE(firstAfter) << "the first thread left its region";
  EXPECT_EQ(firstDepth, 0u);
  EXPECT_TRUE(secondInside) << "the second thread opened a region of its own";
  EXPECT_FALSE(secondAfter);
  EXPECT_EQ(secondDepth, 0u);
}

// The caller's own rounding comes back on every unit: the run time's query and the
// conversions (computed in the float unit) both see it.
TEST(PSFpu, ARegionPutsBackAnyRounding) {
  const int saved = std::fegetround();
  for (int rounding : {FE_UPWARD, FE_TOWARDZERO, FE_DOWNWARD}) {
    std::fesetround(rounding);
    {
      FXLIB::CFPUModeRegion region;
      EXPECT_EQ(convert(2.3f), 2);
      EXPECT_EQ(convert(-2.3f), -3);
    }
    EXPECT_EQ(std::fegetround(), rounding);
    // The sum with the magic constant is positive: toward zero it rounds down.
    EXPECT_EQ(convert(2.3f), rounding == FE_UPWARD ? 3 : 2);
    EXPECT_EQ(convert(-2.3f), rounding == FE_UPWARD ? -2 : -3);
  }
  std::fesetround(saved);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
uint16_t x87ControlWord() {
  uint16_t word;
  __asm__ volatile("fnstcw %0" : "=m"(word));
  return word;
}

void setX87ControlWord(uint16_t word) { __asm__ volatile("fldcw %0" : : "m"(word)); }

// Only the SSE rounding field changes, inside the region and after it: a caller's flush to zero
// and denormals taken as zero stay as the caller set them, and its x87 word (precision and
// rounding, of long doubles) is not touched.
TEST(PSFpu, ARegionLeavesTheCallersOtherControlBitsAlone) {
  constexpr uint32_t SseRounding = 0x6000, SseFlags = 0x3F, FlushAndDenormalsToZero = 0x8040;
  constexpr uint16_t X87Precision = 0x0300;
  const uint32_t sse = _mm_getcsr();
  const uint16_t x87 = x87ControlWord();
  const uint32_t callerSse = sse | FlushAndDenormalsToZero;
  const uint16_t callerX87 = uint16_t(x87 & ~X87Precision);  // single precision
  _mm_setcsr(callerSse);
  setX87ControlWord(callerX87);
  uint32_t insideSse = 0;
  uint16_t insideX87 = 0;
  {
    FXLIB::CFPUModeRegion region;
    insideSse = _mm_getcsr();
    insideX87 = x87ControlWord();
  }
  const uint32_t afterSse = _mm_getcsr();
  const uint16_t afterX87 = x87ControlWord();
  _mm_setcsr(sse);
  setX87ControlWord(x87);
  EXPECT_EQ(insideSse & ~(SseRounding | SseFlags), callerSse & ~(SseRounding | SseFlags));
  EXPECT_EQ(insideSse & SseRounding, 0x2000u);
  EXPECT_EQ(insideX87, callerX87);
  EXPECT_EQ(afterSse & ~SseFlags, callerSse & ~SseFlags);
  EXPECT_EQ(afterX87, callerX87);
}
#endif

std::vector<uint64_t> visit(uint32_t step, uint32_t start, uint32_t count) {
  static const float data[1] = {};
  std::vector<uint64_t> indices;
  CPSAdvanceIterator it(data, start, step);
  const CPSAdvanceIterator end = it + count;
  for (; it != end; ++it) indices.push_back(it.getIndex());
  return indices;
}

TEST(PSFpu, SteppingIteratorVisitsSpreadElements) {
  EXPECT_EQ(visit(0x10000, 0, 4), (std::vector<uint64_t>{0, 1, 2, 3}));
  EXPECT_EQ(visit(0x8000, 0, 5), (std::vector<uint64_t>{0, 0, 1, 1, 2}));
  EXPECT_EQ(visit(0x18000, 0, 5), (std::vector<uint64_t>{0, 1, 3, 4, 6}));
  EXPECT_EQ(visit(0x20000, 3, 2), (std::vector<uint64_t>{6, 8}));
  EXPECT_TRUE(visit(0x10000, 0, 0).empty());
  // Beyond 65,535 elements the position does not wrap.
  EXPECT_EQ(visit(0x20000, 40000, 1), std::vector<uint64_t>{80000});
  float a[2] = {}, b[2] = {};
  EXPECT_EQ(CPSAdvanceIterator(a, 1, 0x10000), CPSAdvanceIterator(b, 1, 0x10000));
}

TEST(PSFpu, DefaultPlaneBases) {
  const FXLIB::CPlaneBasis* bases = FXLIB::getDefaultPlaneBases();
  EXPECT_NEAR(bases[0].X.z, 1.0f, 1e-6f);
  EXPECT_NEAR(bases[0].Y.y, -1.0f, 1e-6f);
  EXPECT_NEAR(bases[1].X.z, -1.0f, 1e-6f);
  EXPECT_NEAR(bases[1].Y.x, -1.0f, 1e-6f);
}

}  // namespace
