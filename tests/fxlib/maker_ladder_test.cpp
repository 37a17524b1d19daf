// The maker ladder for every value type: names, clones, records and version errors.
#include <gtest/gtest.h>

#include "fxlib/register.h"
#include "maker_test_util.h"
#include "stream_test_util.h"
#include "util/base/class_registry.h"

namespace {

// Puts the makers of each value type through creation by registered name, cloning, and writing to
// bytes and reading back. CMakerSamples supplies the names and ready makers, and the stream
// helpers turn a maker into a record and a record into a readable stream. Classes must be
// registered before one is created by name, so the suite setup does that first. The version test
// spoils single bytes or cuts the end of a record and expects reading to throw.
template <class T>
class MakerLadder : public testing::Test {
 protected:
  using TSamples = FXLIBTest::CMakerSamples<T>;
  // gtest runs this once for each value type, so registration is repeated within one process and
  // has to tolerate that.
  static void SetUpTestSuite() { FXLIB::registerLibraryClasses(); }
};

using TValueTypes = testing::Types<float, int32_t, uint32_t, FXLIB::CPlaneBasis, Util::CRGBA>;
TYPED_TEST_SUITE(MakerLadder, TValueTypes);

// The caller owns the result. An object of some other class is deleted here, because after the
// failed cast nothing else points to it, and the caller gets null.
template <class T>
std::unique_ptr<FXLIB::CPSAttribMaker<T>> createByName(const std::string& name) {
  Util::IClassable* object = Util::createClassInstance(name);
  auto* maker = dynamic_cast<FXLIB::CPSAttribMaker<T>*>(object);
  if (!maker) delete object;
  return std::unique_ptr<FXLIB::CPSAttribMaker<T>>(maker);
}

TYPED_TEST(MakerLadder, RegisteredNamesCreateTheirClasses) {
  for (const std::string& name : TestFixture::TSamples::registeredNames()) {
    SCOPED_TRACE(name);
    auto maker = createByName<TypeParam>(name);
    ASSERT_NE(maker, nullptr);
    std::string className;
    maker->getClassName(className);
    EXPECT_EQ(className, name);
    EXPECT_STREQ(maker->getTypeName(), TestFixture::TSamples::typeName());
    EXPECT_TRUE(maker->hasInput());
    EXPECT_TRUE(maker->supportsClamping());
    EXPECT_FALSE(maker->hasMemory());
    // Factory makers can be evaluated and written before anything is set.
    (void)maker->getFunctorValue(0.5f);
    EXPECT_FALSE(FXLIBTest::writeBytes(*maker).empty());
  }
}

TYPED_TEST(MakerLadder, RecordsRoundTripByteForByte) {
  for (auto& maker : TestFixture::TSamples::functorMakers()) {
    maker->setInput(FXLIB::CPSInputType(FXLIB::InputUserParam, 2));
    maker->setClamp(true);
    const std::vector<uint8_t> bytes = FXLIBTest::writeBytes(*maker);
    ASSERT_GE(bytes.size(), 6u);
    EXPECT_EQ(bytes[0], 2);  // functor-maker version
    EXPECT_EQ(bytes[1], 1);  // maker version

    // The copy's clamp flag and input are moved away from the written ones, so the checks below
    // pass only if reading brings them back.
    std::unique_ptr<FXLIB::CPSAttribMaker<TypeParam>> copy(maker->clone());
    copy->setClamp(false);
    copy->setInput(FXLIB::CPSInputType());
    Util::CMemoryStream stream(false);
    copy->serial(FXLIBTest::readerOf(stream, bytes));
    EXPECT_EQ(stream.getBytesLeft(), 0u);
    EXPECT_TRUE(copy->isClamped());
    EXPECT_EQ(copy->getInput().userParamIndex, 2u);
    std::string name;
    maker->getClassName(name);
    if (name == "CPSPlaneBasisGradient") {
      // Reading rebuilds each key but the last from its normal (to float rounding): the
      // record keeps its layout, and the keys their normals.
      const std::vector<uint8_t> rebuilt = FXLIBTest::writeBytes(*copy);
      EXPECT_EQ(rebuilt.size(), bytes.size());
      const auto* gradient = dynamic_cast<FXLIB::CPSPlaneBasisGradient*>(copy.get());
      const auto* original = dynamic_cast<FXLIB::CPSPlaneBasisGradient*>(maker.get());
      for (uint32_t k = 0; k < 3; ++k) {
        const Util::CVector a = gradient->getFunctor().getValue(k).getNormal().normed();
        const Util::CVector b = original->getFunctor().getValue(k).getNormal().normed();
        // Unit normals an angle t apart have a dot product near 1 - t*t/2, so this tolerance
        // allows about 0.0045 radians.
        EXPECT_NEAR(dotProduct(a, b), 1.0f, 1e-5f) << k;
      }
    } else {
      EXPECT_EQ(FXLIBTest::writeBytes(*copy), bytes) << name;
    }
  }
}

TYPED_TEST(MakerLadder, ClonesAreIndependent) {
  for (auto& maker : TestFixture::TSamples::functorMakers()) {
    std::unique_ptr<FXLIB::CPSAttribMaker<TypeParam>> copy(maker->clone());
    // Taken before the original is changed and freed, so state still shared with it would show up
    // as different bytes.
    const std::vector<uint8_t> before = FXLIBTest::writeBytes(*copy);
    maker->setNbCycles(9.0f);
    maker->setClamp(true);
    maker.reset();
    EXPECT_EQ(FXLIBTest::writeBytes(*copy), before);
  }
}

TYPED_TEST(MakerLadder, NewerVersionsAreRefused) {
  for (auto& maker : TestFixture::TSamples::functorMakers()) {
    std::vector<uint8_t> bytes = FXLIBTest::writeBytes(*maker);
    // Bytes 0 and 1 hold the two maker versions and bytes 2 to 5 the cycle count, so byte 6 is the
    // functor's own version.
    for (size_t at : {size_t(0), size_t(1), size_t(6)}) {
      std::vector<uint8_t> newer = bytes;
      newer[at] = 9;
      Util::CMemoryStream stream(false);
      EXPECT_THROW(maker->serial(FXLIBTest::readerOf(stream, newer)), Util::EVersionException)
          << at;
    }
    // The record ends with the one-byte clamp flag, so this cut also takes the last byte of the
    // number before it.
    bytes.resize(bytes.size() - 2);
    Util::CMemoryStream stream(false);
    EXPECT_ANY_THROW(maker->serial(FXLIBTest::readerOf(stream, bytes)));
  }
}

}  // namespace
