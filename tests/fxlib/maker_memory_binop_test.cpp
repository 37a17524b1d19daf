// Memory and binary-operation makers for every value type.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fxlib/ps_located.h"
#include "fxlib/register.h"
#include "maker_test_util.h"
#include "stream_test_util.h"

namespace {

using FXLIB::CPlaneBasis;
using FXLIB::CPSEmitterInfo;
using FXLIBTest::CConstMaker;

// Exercises makers that store one value per element and makers that combine two argument makers,
// over five value types with some tests on float alone. A memory is sized by resize, filled by
// newElement and thinned by deleteElement, then read through get and the make forms. An operation
// passes those same births and deaths to its arguments and, in a make, asks them for runs of
// values to combine. CConstMaker arguments log what was asked of them, while sample functor makers
// compute from a located. Expected results come from combining the arguments' runs separately
// inside a rounding region.
template <class T>
class MemoryAndBinOp : public testing::Test {
 protected:
  using TSamples = FXLIBTest::CMakerSamples<T>;
  static void SetUpTestSuite() { FXLIB::registerLibraryClasses(); }
  // Tests compare results by these values, so the numbers used together in one test must give
  // different values, or a mix-up would not show.
  static T v(int i) { return TSamples::value(i); }
  // Copies the live elements in index order, so they can be compared as a plain vector.
  static std::vector<T> stored(const FXLIB::CPSAttribMakerMemory<T>& memory) {
    return {memory.getValues().begin(), memory.getValues().end()};
  }
};

using TValueTypes = testing::Types<float, int32_t, uint32_t, CPlaneBasis, Util::CRGBA>;
TYPED_TEST_SUITE(MemoryAndBinOp, TValueTypes);

TYPED_TEST(MemoryAndBinOp, MemoryFollowsBirthsDeathsAndResizes) {
  typename TestFixture::TSamples::TMemory memory;
  EXPECT_TRUE(memory.hasMemory());
  EXPECT_FALSE(memory.hasInput());
  const TypeParam fallback = memory.getDefaultValue();
  memory.setDefaultValue(this->v(9));
  // The raw pointer is kept to change the scheme's value between births; the test never deletes
  // it.
  auto* scheme = new CConstMaker<TypeParam>(this->v(1));
  memory.setScheme(scheme);
  // The arguments are the capacity and then the number of elements, so the memory starts empty
  // with room for eight.
  memory.resize(8, 0);

  CPSEmitterInfo withEmitter, without;
  FXLIB::CPSLocated emitting;
  withEmitter.emitterLocated = &emitting;
  memory.newElement(withEmitter);
  // The scheme is asked at the moment of birth, so this change reaches the next element and leaves
  // the first one as it was.
  scheme->value = this->v(2);
  memory.newElement(withEmitter);
  memory.newElement(without);  // no emitting located: the default value
  EXPECT_EQ(this->stored(memory), (std::vector<TypeParam>{this->v(1), this->v(2), this->v(9)}));
  // Stored values need no located. An index past the three elements, such as 7, gives the default
  // value, as does the form for an element not yet born.
  EXPECT_EQ(memory.get(nullptr, 1), this->v(2));
  EXPECT_EQ(memory.get(nullptr, 7), this->v(9));
  EXPECT_EQ(memory.get(withEmitter), this->v(9));

  // The last element moves into the hole: 1, 2, 9 becomes 9, 2. Code that keeps indices into the
  // memory must expect this change of order.
  memory.deleteElement(0);
  EXPECT_EQ(this->stored(memory), (std::vector<TypeParam>{this->v(9), this->v(2)}));
  // Growing fills the new elements with the default value, and shrinking keeps those at the front.
  memory.resize(10, 4);
  EXPECT_EQ(this->stored(memory),
            (std::vector<TypeParam>{this->v(9), this->v(2), this->v(9), this->v(9)}));
  memory.resize(10, 1);
  EXPECT_EQ(this->stored(memory), std::vector<TypeParam>{this->v(9)});
  (void)fallback;
}

TYPED_TEST(MemoryAndBinOp, MemoryMakeFormsAndReturnedStorage) {
  typename TestFixture::TSamples::TMemory memory;
  memory.resize(8, 0);
  memory.setDefaultValue(this->v(0));
  auto* scheme = new CConstMaker<TypeParam>(this->v(0));
  memory.setScheme(scheme);
  CPSEmitterInfo info;
  FXLIB::CPSLocated emitting;
  info.emitterLocated = &emitting;
  for (int i = 1; i <= 4; ++i) {
    scheme->value = this->v(i);
    memory.newElement(info);
  }
  const TypeParam x = this->v(99);
  std::vector<TypeParam> out(8, x);
  // Packed: the stored values themselves.
  void* result = memory.make(nullptr, 1, out.data(), sizeof(TypeParam), 3, true, 0x10000, false);
  EXPECT_EQ(result, &memory.getValues()[1]);
  EXPECT_EQ(out[0], x);
  // Every other slot.
  memory.make(nullptr, 0, out.data(), 2 * sizeof(TypeParam), 4, true, 0x10000, false);
  EXPECT_EQ(out,
            (std::vector<TypeParam>{this->v(1), x, this->v(2), x, this->v(3), x, this->v(4), x}));
  // Half steps from output 2: stored 1, 1, 2, 2.
  out.assign(8, x);
  // The first argument counts outputs, not elements: output 2 at half a step starts at element 1.
  memory.make(nullptr, 2, out.data(), sizeof(TypeParam), 4, false, 0x8000, false);
  EXPECT_EQ(out,
            (std::vector<TypeParam>{this->v(2), this->v(2), this->v(3), this->v(3), x, x, x, x}));
  out.assign(8, x);
  memory.make4(nullptr, 2, out.data(), sizeof(TypeParam), 2, 0x10000);
  EXPECT_EQ(out, (std::vector<TypeParam>{this->v(3), this->v(3), this->v(3), this->v(3), this->v(4),
                                         this->v(4), this->v(4), this->v(4)}));
  out.assign(8, x);
  memory.makeN(nullptr, 0, out.data(), sizeof(TypeParam), 2, 3, 0x10000);
  EXPECT_EQ(out, (std::vector<TypeParam>{this->v(1), this->v(1), this->v(1), this->v(2), this->v(2),
                                         this->v(2), x, x}));
}

TYPED_TEST(MemoryAndBinOp, MemoryRecordsRoundTrip) {
  typename TestFixture::TSamples::TMemory memory;
  memory.resize(4, 2);
  memory.setDefaultValue(this->v(3));
  // The first two elements hold the original default and the third the new one, so the record
  // carries differing values as well as a size below its capacity.
  memory.resize(4, 3);
  const std::vector<uint8_t> bytes = FXLIBTest::writeBytes(memory);
  EXPECT_EQ(bytes[0], 1);  // memory version
  typename TestFixture::TSamples::TMemory read;
  Util::CMemoryStream stream(false);
  read.serial(FXLIBTest::readerOf(stream, bytes));
  EXPECT_EQ(stream.getBytesLeft(), 0u);
  EXPECT_EQ(read.getDefaultValue(), this->v(3));
  EXPECT_EQ(read.getValues().getSize(), 3u);
  // Comparing the rewritten bytes also covers what has no check of its own above.
  EXPECT_EQ(FXLIBTest::writeBytes(read), bytes);
  // A cut attribute array fails cleanly.
  std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 9);
  EXPECT_ANY_THROW(read.serial(FXLIBTest::readerOf(stream, cut)));
}

TYPED_TEST(MemoryAndBinOp, BinOpWorksInRunsAndForwardsSelections) {
  typename TestFixture::TSamples::TBinOp binop;
  // The operation owns its arguments from setArg on. These pointers serve only to look at the
  // logs, and the test must not delete them.
  auto* a = new CConstMaker<TypeParam>(this->v(1));
  auto* b = new CConstMaker<TypeParam>(this->v(2));
  binop.setArg(0, a);
  binop.setArg(1, b);
  binop.setOp(FXLIB::OpMultiply);
  std::vector<TypeParam> out(2500, this->v(0));
  EXPECT_EQ(binop.make(nullptr, 10, out.data(), sizeof(TypeParam), 2500, false, 0x10000, false),
            out.data());
  // A make is split into runs of at most 1024 values: 1024 + 1024 + 452 = 2500. Each run's first
  // index continues from the given start of 10.
  const std::vector<std::pair<uint32_t, uint32_t>> runs = {{10, 1024}, {1034, 1024}, {2058, 452}};
  EXPECT_EQ(a->runs, runs);
  EXPECT_EQ(b->runs, runs);
  const TypeParam product = FXLIBTest::bulkProduct(this->v(1), this->v(2));
  EXPECT_EQ(out[0], product);
  // The last value lies in the third run, so this fails if later runs land at the wrong offset.
  EXPECT_EQ(out[2499], product);

  // Selecting codes hand the whole call on.
  binop.setOp(FXLIB::OpSecondArg);
  a->runs.clear();
  b->runs.clear();
  // The count of 2000 is more than one run, yet it arrives as a single call, because a selection
  // needs no room for intermediate values.
  binop.make(nullptr, 3, out.data(), sizeof(TypeParam), 2000, false, 0x10000, false);
  EXPECT_TRUE(a->runs.empty());
  EXPECT_EQ(b->runs, (std::vector<std::pair<uint32_t, uint32_t>>{{3, 2000}}));
  EXPECT_EQ(binop.get(nullptr, 0), this->v(2));

  // A code above 4 asks both arguments and writes nothing.
  binop.setOp(7);
  // The buffer is refilled so that a write by the unknown operator would show.
  out.assign(4, this->v(0));
  a->runs.clear();
  binop.make4(nullptr, 0, out.data(), sizeof(TypeParam), 1, 0x10000);
  EXPECT_EQ(a->runs.size(), 1u);
  EXPECT_EQ(out, std::vector<TypeParam>(4, this->v(0)));
  // Both counters start at zero, so the sum of 2 below means that a single value asks both
  // arguments although neither result is used.
  a->gets = b->gets = 0;
  binop.get(nullptr, 0);
  EXPECT_EQ(a->gets + b->gets, 2);
}

// A stored argument hands its values over and the other makes its own and combines them as it
// goes; the other way round, the first argument's run comes first and the second combines with
// it. Either way, packed or spread, the results are the arguments' runs combined in the make's
// rounding region, whether or not the caller has one open.
TYPED_TEST(MemoryAndBinOp, BinOpCombinesMadeAndStoredRunsInEitherOrder) {
  using TTraits = FXLIB::CPSValueTraits<TypeParam>;
  constexpr uint32_t Count = 2500;  // three runs
  FXLIB::CPSLocated located;
  located.setMaxSize(Count);
  located.setInitialLife(10.0f);
  typename TestFixture::TSamples::TMemory memory;
  memory.resize(Count, 0);
  auto* scheme = new CConstMaker<TypeParam>(this->v(0));
  memory.setScheme(scheme);
  CPSEmitterInfo info;
  info.emitterLocated = &located;
  for (uint32_t i = 0; i < Count; ++i) {
    located.createElement(Util::CVector(), Util::CVector(), nullptr, 0, 0, false);
    // Ages run from 0 to 96/96 and then repeat, a period that does not line up with the five
    // stored values or with the run length.
    located.getTime()[i] = float(i % 97) / 96.0f;  // 1 exactly among them
    scheme->value = this->v(int(i % 5) + 1);
    memory.newElement(info);
  }
  const std::vector<TypeParam> stored = this->stored(memory);

  for (auto& sample : TestFixture::TSamples::functorMakers())
    for (float cycles : {sample->getNbCycles(), 1.0f})
      for (bool callerInRegion : {false, true}) {
        sample->setNbCycles(cycles);
        // A null pointer means the caller has no region open. Otherwise the region lasts to the
        // end of this loop body and encloses the makes below.
        std::unique_ptr<FXLIB::CFPUModeRegion> callersRegion(
            callerInRegion ? new FXLIB::CFPUModeRegion : nullptr);
        std::vector<TypeParam> made(Count, this->v(0));
        // The returned pointer is dropped even though storage may be returned: these makers
        // compute their values and write them to the buffer, which is where the expected results
        // are taken from.
        sample->make(&located, 0, made.data(), sizeof(TypeParam), Count, true, 0x10000, false);
        for (uint32_t op : {FXLIB::OpMultiply, FXLIB::OpAdd, FXLIB::OpSubtract})
          for (bool storedFirst : {false, true}) {
            typename TestFixture::TSamples::TBinOp binop;
            binop.setOp(op);
            // The operation frees its arguments, so it gets clones, and the originals stay usable
            // for the next combination.
            binop.setArg(storedFirst ? 0 : 1, memory.clone());
            binop.setArg(storedFirst ? 1 : 0, sample->clone());
            std::vector<TypeParam> expected(Count, this->v(0));
            const TypeParam* a = storedFirst ? stored.data() : made.data();
            const TypeParam* b = storedFirst ? made.data() : stored.data();
            {
              // The expected values must be combined under the same rounding as the operation's
              // own, or their last bits could differ.
              FXLIB::CFPUModeRegion region;
              TTraits::combineRun(op, a, b, Count, reinterpret_cast<uint8_t*>(expected.data()),
                                  sizeof(TypeParam), 1);
            }
            std::vector<TypeParam> out(Count, this->v(0));
            binop.make(&located, 0, out.data(), sizeof(TypeParam), Count, false, 0x10000, false);
            ASSERT_EQ(out, expected) << "operator " << op << ", cycles " << cycles
                                     << (storedFirst ? ", stored first" : "")
                                     << (callerInRegion ? ", caller in a region" : "");
            std::vector<TypeParam> spread(4 * Count, this->v(0));
            // The spread form writes each result four times, so output k belongs to value k / 4:
            // outputs 4 to 7 are copies of value 1.
            binop.make4(&located, 0, spread.data(), sizeof(TypeParam), Count, 0x10000);
            for (uint32_t k = 0; k < 4 * Count; ++k)
              ASSERT_EQ(spread[k], expected[k / 4]) << "copy " << k % 4 << " of value " << k / 4;
          }
      }
}

// A functor maker given no located writes nothing, and the operation counts its values as the
// fallback value: in every make, whatever a make before it left in the runs the operation keeps
// (the functor maker's own values, made with a located), whether the other argument hands over
// stored values or makes its own, in either order, packed or spread, in one run or several.
TYPED_TEST(MemoryAndBinOp, BinOpArgumentThatWritesNothingCountsAsFallbackInEveryMake) {
  using TTraits = FXLIB::CPSValueTraits<TypeParam>;
  constexpr uint32_t Count = 2500;  // three runs
  FXLIB::CPSLocated located;
  located.setMaxSize(Count);
  located.setInitialLife(10.0f);
  typename TestFixture::TSamples::TMemory memory;
  memory.resize(Count, 0);
  // With no emitting located no scheme is asked, so changing the default before each birth decides
  // what each element stores.
  CPSEmitterInfo noEmitter;  // each new element takes the default value of the moment
  for (uint32_t i = 0; i < Count; ++i) {
    located.createElement(Util::CVector(), Util::CVector(), nullptr, 0, 0, false);
    located.getTime()[i] = float(i % 89) / 88.0f;
    memory.setDefaultValue(this->v(int(i % 5) + 1));
    memory.newElement(noEmitter);
  }
  const std::vector<TypeParam> stored = this->stored(memory);
  const std::vector<TypeParam> made(Count, this->v(7));
  const std::vector<TypeParam> fallbacks(Count, TTraits::fallback());

  // One flag says which argument position falls silent, the other whether its partner reads stored
  // values or writes a constant.
  struct CCase {
    const char* name;
    bool silentFirst;
    bool otherStored;
  };
  const CCase cases[] = {{"writes nothing, then stored", true, true},
                         {"stored, then writes nothing", false, true},
                         {"writes nothing, then made", true, false},
                         {"made, then writes nothing", false, false}};
  for (auto& sample : TestFixture::TSamples::functorMakers())
    for (const CCase& c : cases)
      for (uint32_t op : {FXLIB::OpMultiply, FXLIB::OpAdd, FXLIB::OpSubtract})
        for (uint32_t count : {100u, Count}) {
          typename TestFixture::TSamples::TBinOp binop;
          binop.setOp(op);
          binop.setArg(c.silentFirst ? 0 : 1, sample->clone());
          binop.setArg(c.silentFirst ? 1 : 0,
                       c.otherStored ? memory.clone() : new CConstMaker<TypeParam>(this->v(7)));
          std::vector<TypeParam> out(4 * count, this->v(0));
          // These two makes are given a located, so the functor maker writes real values into the
          // runs the operation keeps. Without them the later makes could pass merely because those
          // runs had never been used.
          binop.make(&located, 0, out.data(), sizeof(TypeParam), count, false, 0x10000, false);
          binop.make4(&located, 0, out.data(), sizeof(TypeParam), count, 0x10000);

          const TypeParam* other = c.otherStored ? stored.data() : made.data();
          std::vector<TypeParam> expected(count, this->v(0));
          {
            // The silent argument is represented by a run of fallback values in its own position,
            // which matters for subtraction.
            FXLIB::CFPUModeRegion region;
            TTraits::combineRun(op, c.silentFirst ? fallbacks.data() : other,
                                c.silentFirst ? other : fallbacks.data(), count,
                                reinterpret_cast<uint8_t*>(expected.data()), sizeof(TypeParam), 1);
          }
          out.assign(4 * count, this->v(0));
          // Without a located the functor maker has no elements to read and writes nothing. Values
          // left from the makes above must not reach the result.
          binop.make(nullptr, 0, out.data(), sizeof(TypeParam), count, false, 0x10000, false);
          ASSERT_EQ(std::vector<TypeParam>(out.begin(), out.begin() + count), expected)
              << c.name << ", operator " << op << ", " << count << " values";
          binop.make4(nullptr, 0, out.data(), sizeof(TypeParam), count, 0x10000);
          for (uint32_t k = 0; k < 4 * count; ++k)
            ASSERT_EQ(out[k], expected[k / 4])
                << c.name << ", operator " << op << ", copy " << k % 4 << " of value " << k / 4;
        }
}

// A blend combined in one pass with a stored run gives, element for element, the operation's
// single value: over runs of every length around the blend's steps (eight, four, two and one
// values) and around the operation's run length, from elements that start a run anywhere, packed
// or spread, with the stored argument second or first, by each operator.
TEST(BinOpOnePass, BlendWithStoredRunGivesTheSingleValues) {
  // The longest run from the furthest start reads elements 5 to 1029, so all of them exist.
  constexpr uint32_t Count = 1100;
  FXLIB::CPSLocated located;
  located.setMaxSize(Count);
  located.setInitialLife(10.0f);
  FXLIB::CPSFloatMemory memory;
  memory.resize(Count, 0);
  CPSEmitterInfo noEmitter;
  for (uint32_t i = 0; i < Count; ++i) {
    located.createElement(Util::CVector(), Util::CVector(), nullptr, 0, 0, false);
    located.getTime()[i] = float(i % 101) / 100.0f;  // 1 exactly among them
    // The stored values run from -0.7 to 1.1 in steps of 0.3, so both signs and values near zero
    // meet the blend.
    memory.setDefaultValue(0.3f * float(i % 7) - 0.7f);
    memory.newElement(noEmitter);
  }
  for (uint32_t op : {FXLIB::OpMultiply, FXLIB::OpAdd, FXLIB::OpSubtract})
    for (bool storedFirst : {false, true}) {
      FXLIB::CPSFloatBinOp binop;
      binop.setOp(op);
      binop.setArg(storedFirst ? 0 : 1, memory.clone());
      // The blender is left at one cycle, where a make and a single value agree at age 1. At two
      // cycles they would not: age 0.5 scales to 1, which a make wraps and get keeps.
      binop.setArg(storedFirst ? 1 : 0, new FXLIB::CPSFloatBlender(0.1f, 7.3f));
      for (uint32_t first : {0u, 1u, 5u})
        for (uint32_t count :
             {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 100u, 1023u, 1024u, 1025u}) {
          // Room for the spread form as well; the packed make uses only the first quarter.
          std::vector<float> out(4 * count, -1.0f);
          binop.make(&located, first, out.data(), sizeof(float), count, false, 0x10000, false);
          // The comparison is exact, so the single value has to round at the same steps as the
          // one-pass run.
          for (uint32_t i = 0; i < count; ++i)
            ASSERT_EQ(out[i], binop.get(&located, first + i))
                << "operator " << op << (storedFirst ? ", stored first" : "") << ", " << count
                << " values from " << first << ", value " << i;
          binop.make4(&located, first, out.data(), sizeof(float), count, 0x10000);
          for (uint32_t k = 0; k < 4 * count; ++k)
            ASSERT_EQ(out[k], binop.get(&located, first + k / 4))
                << "operator " << op << (storedFirst ? ", stored first" : "") << ", " << count
                << " values from " << first << ", copy " << k % 4 << " of value " << k / 4;
        }
    }
}

// One rounding region spans the whole make, and one both single values: the arguments work
// inside it.
TEST(BinOpRegion, ArgumentsWorkInsideTheOperationsRegion) {
  // Notes how many rounding regions are open at each call and then behaves as a constant maker.
  struct CDepthMaker : CConstMaker<float> {
    using CConstMaker<float>::CConstMaker;
    void* make(FXLIB::CPSLocated* located, uint32_t first, void* dest, uint32_t stride,
               uint32_t count, bool mayReturnStorage, uint32_t step, bool clampAlways) override {
      // Noted before the call is passed on, so a region opened further in would not be counted.
      depths.push_back(FXLIB::getFPUModeDepth());
      return CConstMaker<float>::make(located, first, dest, stride, count, mayReturnStorage, step,
                                      clampAlways);
    }
    float get(FXLIB::CPSLocated* located, uint32_t index) override {
      depths.push_back(FXLIB::getFPUModeDepth());
      return CConstMaker<float>::get(located, index);
    }
    std::vector<uint32_t> depths;
  };
  FXLIB::CPSFloatBinOp binop;
  auto* a = new CDepthMaker(2.0f);
  auto* b = new CDepthMaker(3.0f);
  binop.setArg(0, a);
  binop.setArg(1, b);
  binop.setOp(FXLIB::OpAdd);
  // 1500 values take two runs, 1024 and 476.
  std::vector<float> out(1500);
  binop.make(nullptr, 0, out.data(), sizeof(float), 1500, false, 0x10000, false);
  EXPECT_EQ(out[1499], 5.0f);
  EXPECT_EQ(binop.get(nullptr, 0), 5.0f);
  // Two entries come from the two runs of the make and one from get. A depth of 1 means that the
  // operation opened its region before asking the arguments and did not open another inside it.
  EXPECT_EQ(a->depths, (std::vector<uint32_t>{1, 1, 1}));
  EXPECT_EQ(b->depths, (std::vector<uint32_t>{1, 1, 1}));
  // The count of open regions is back to zero, so neither call left its region open.
  EXPECT_EQ(FXLIB::getFPUModeDepth(), 0u);
}

TYPED_TEST(MemoryAndBinOp, BinOpHooksSkipAbsentArgumentsAndCount) {
  typename TestFixture::TSamples::TBinOp binop;
  auto* memory = new typename TestFixture::TSamples::TMemory;
  binop.setArg(1, memory);  // the first argument stays absent
  // Resizing has to reach the memory although the argument before it is missing.
  binop.resize(2, 0);
  EXPECT_EQ(memory->getValues().getMaxSize(), 2u);
  CPSEmitterInfo info;
  binop.newElement(info);
  binop.newElement(info);
  // This third birth exceeds the capacity of two. The operation and its memory must both ignore
  // it, or their counts would drift apart.
  binop.newElement(info);
  EXPECT_EQ(binop.getSize(), 2u);  // held at the capacity
  EXPECT_EQ(memory->getValues().getSize(), 2u);
  binop.deleteElement(0);
  EXPECT_EQ(binop.getSize(), 1u);
  // The absent argument counts as the fallback value.
  binop.setOp(FXLIB::OpFirstArg);
  EXPECT_EQ(binop.get(nullptr, 0), FXLIB::CPSValueTraits<TypeParam>::fallback());
  // Filled with another value, so the result shows that the fallback is written to each output and
  // not merely left out.
  std::vector<TypeParam> out(3, this->v(5));
  binop.make(nullptr, 0, out.data(), sizeof(TypeParam), 3, false, 0x10000, false);
  EXPECT_EQ(out, std::vector<TypeParam>(3, FXLIB::CPSValueTraits<TypeParam>::fallback()));
}

TYPED_TEST(MemoryAndBinOp, BinOpVersionErrorAfterCleanFreesNothingTwice) {
  auto* binop = new typename TestFixture::TSamples::TBinOp;
  binop->setArg(0, new CConstMaker<TypeParam>(this->v(1)));
  binop->setArg(1, new typename TestFixture::TSamples::TMemory);
  Util::CMemoryStream stream(false);
  // The arguments are dropped before the version is checked, so a refused record still leaves the
  // operation without them.
  EXPECT_THROW(binop->serial(FXLIBTest::readerOf(stream, FXLIBTest::CBytes().u8(9).bytes)),
               Util::EVersionException);
  // The pointers must be null by now, because the destructor frees whatever they still hold.
  EXPECT_EQ(binop->getArg(0), nullptr);
  EXPECT_EQ(binop->getArg(1), nullptr);
  delete binop;
}

// Arguments are owned by their operation alone: a record naming the operation itself, or one
// maker for both arguments, would free a maker twice.
TEST(BinOpRecord, ArgumentsOwnedElsewhereAreRefused) {
  // Reading through a base pointer creates the maker from the class name in the record, so the
  // names must be registered first.
  FXLIB::registerLibraryClasses();
  // A complete blender under id 2: the id and class name come first, then the same fields as in a
  // record written directly.
  const std::vector<uint8_t> blender = FXLIBTest::CBytes()
                                           .id(2)
                                           .named("CPSFloatBlender")
                                           .u8(2)
                                           .u8(1)
                                           .f32(1.0f)
                                           .u8(1)
                                           .f32(0.1f)
                                           .f32(1.0f)
                                           .u32(0)
                                           .u8(0)
                                           .bytes;
  // Starts an operation under id 1 with its version and operator code, leaving the two arguments
  // to the caller.
  auto binop = [](const std::vector<uint8_t>& args) {
    return FXLIBTest::CBytes().id(1).named("CPSFloatBinOp").u8(1).u32(0).append(args).bytes;
  };
  // The first argument names id 1, the operation still being read, so it would become its own
  // argument.
  const std::vector<uint8_t> itself = binop(FXLIBTest::CBytes().id(1).id(0).bytes);
  // The first argument brings the blender in full; the second repeats id 2 alone, which refers
  // back to that same object.
  const std::vector<uint8_t> twice = binop(FXLIBTest::CBytes().append(blender).id(2).bytes);
  for (const std::vector<uint8_t>& bytes : {itself, twice}) {
    Util::CMemoryStream stream(false);
    FXLIB::CPSAttribMaker<float>* read = nullptr;
    // The refusal has to come while the record is read, before an operation with such arguments
    // can be handed out and later freed.
    EXPECT_THROW(FXLIBTest::readerOf(stream, bytes).serialPolyPtr(read),
                 Util::EStreamFormatException);
  }
}

}  // namespace
