// Equality, cloning and stream records of shader parameters.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sl/light_shader_params.h"
#include "sl/node.h"
#include "sl/shader_params.h"
#include "sl/sl_stream.h"
#include "sl_test_util.h"
#include "tree_bytes.h"

using namespace SL;
using Util::CSmartPtr;
using Util::CVector4;

namespace {

using TMaker = std::function<CShaderParam*()>;

// One of every class, with own data where the class has some.
std::vector<TMaker> everyClass() {
  // The list holds makers, not objects, so calling one entry twice gives two separate objects with
  // the same data. The tests that loop over it cover a new class only once it has an entry here.
  return {
      [] { return new CShaderParamConstant(1, 2, 3, 4); },
      [] {
        return new CShaderParamColorBlender(2, {1, 0, 0, 1}, {0, 1, 0, 1}, true, false, true);
      },
      [] {
        return new CShaderParamColorBlenderInOut({1, 0, 0, 1}, {0, 1, 0, 1}, 0.25f, 0.5f);
      },
      [] { return new CShaderParamLocalViewer; },
      [] { return new CShaderParamMVPRow(2); },
      [] { return new CShaderParamByIndex(3); },
      [] { return new CShaderParamLightPos; },
      [] { return new CShaderParamLightAtten; },
      [] { return new CShaderParamNormalModelRow(1); },
      [] { return new CShaderParamNormalModelViewRow(1); },
      [] { return new CShaderParamModelView3x4; },
      [] {
        // The three MVP rows carry different numbers and the fourth row is of another class, so
        // rows exchanged in a copy or a round trip would make the product unequal to its source.
        return new CShaderParamMatrixMultiply({1, 2, 3, 4}, new CShaderParamMVPRow(0),
                                              new CShaderParamMVPRow(1), new CShaderParamMVPRow(2),
                                              new CShaderParamLocalViewer);
      },
      [] { return new CShaderParamMultiply(new CShaderParamLightPos, new CShaderParamConstant); },
      [] { return new CShaderParamTexPanner(0.5f, 0.25f, true); },
      [] { return new CShaderParamTexPannerScaled(0.5f, 0.25f, 2, 3, true); },
      [] {
        return new CShaderParamTexScaler({2, 3, 4});
      },
      [] { return new CShaderParamLocalLightMatrix; },
      [] { return new CShaderParamLightSpinnerY(3); },
      [] { return new CShaderParamSinusLightColor(1, 2, 3, 4); },
      [] { return new CShaderParamPulseLightColor(1, 2, 3, 4); },
      [] {
        return new CShaderParamPulseColor({1, 2, 3, 4}, {5, 6, 7, 8}, 2);
      },
      [] { return new CShaderParamLocalToSpotShadowMapRGB; },
      [] { return new CShaderParamLocalToSpotShadowMapHW; },
      [] { return new CShadowMapOffset(3, 4); },
      [] { return new CShaderParamLocalToSpotCubeMap; },
      [] { return new CShaderParamBoneArray; },
      [] { return new CShaderParamBiasedProjection; },
      [] { return new CShaderParamLocalVolumeFogGradient; },
      [] { return new CShaderParamInvSpotFarPlaneDist; },
      [] { return new CShaderParamScreenProjectionScale; },
      [] { return new CShaderParamIndirectLightXPos; },
      [] { return new CShaderParamIndirectLightXNeg; },
      [] { return new CShaderParamIndirectLightYPos; },
      [] { return new CShaderParamIndirectLightYNeg; },
      [] { return new CShaderParamIndirectLightZPos; },
      [] { return new CShaderParamIndirectLightZNeg; },
      [] { return new CShaderParamIndirectLightFactor; },
      [] { return new CShaderParamModelViewRow0; },
      [] { return new CShaderParamModelViewRow1; },
      [] { return new CShaderParamModelViewRow2; },
      [] { return new CShadowMapViewSpaceGradient; },
      [] { return new CShaderParamSpecularity; },
      [] { return new CShaderParamLocalLight; },
      [] { return new CShaderParamLightColor; },
  };
}

// Gives the name a parameter reports for itself, which is the one used in stream records and need
// not be the C++ name: a CShaderParamTexPanner reports CShaderParamPanner.
std::string nameOf(const CShaderParam& p) {
  std::string name;
  p.getClassName(name);
  return name;
}

}  // namespace

// Walks every ordered pair of classes, so each inequality is asked from both sides. A new class
// that reuses an existing id fails here, with both names in the message.
TEST(ShaderParamIdentity, ClassesHaveDistinctIdsAndAreEqualOnlyToTheirOwnKind) {
  std::vector<CSmartPtr<CShaderParam>> params;
  for (const auto& make : everyClass()) params.push_back(make());
  for (size_t i = 0; i < params.size(); ++i) {
    // The twin comes from a second call of the same maker, so equality has to come from the data
    // and cannot come from comparing addresses.
    CSmartPtr<CShaderParam> twin = everyClass()[i]();
    EXPECT_TRUE(params[i]->equals(*twin)) << nameOf(*params[i]);
    for (size_t j = 0; j < params.size(); ++j) {
      if (i == j) continue;
      EXPECT_NE(params[i]->getClassId(), params[j]->getClassId())
          << nameOf(*params[i]) << " and " << nameOf(*params[j]);
      // Equal data must not be enough: CShaderParamNormalModelRow(1) and
      // CShaderParamNormalModelViewRow(1) hold the same number and still have to differ.
      EXPECT_FALSE(params[i]->equals(*params[j]))
          << nameOf(*params[i]) << " and " << nameOf(*params[j]);
    }
  }
}

// Pairs of the same class, most of them apart in a single value, show which data equality looks
// at.
TEST(ShaderParamIdentity, OwnDataDecidesEquality) {
  struct Pair {
    const char* what;
    // Smart pointers keep both parameters alive until the loop below has compared them.
    CSmartPtr<CShaderParam> a, b;
    bool equal;
  };
  // One viewer fills several rows of the matrix products. The equal pair puts a new viewer in the
  // first row of its second product, which shows that rows are compared by content and not by
  // address.
  CSmartPtr<CShaderParam> shared = new CShaderParamLocalViewer;
  // For a product the order of the factors does not count: constant times light position equals
  // light position times constant. A first factor of (2, 1, 1, 1) in place of (1, 1, 1, 1) does
  // make it unequal.
  std::vector<Pair> pairs = {
      {"constants with equal floats", new CShaderParamConstant(1, 2, 3, 4),
       new CShaderParamConstant(1, 2, 3, 4), true},
      {"constants apart in w", new CShaderParamConstant(1, 2, 3, 4),
       new CShaderParamConstant(1, 2, 3, 5), false},
      {"MVP rows apart", new CShaderParamMVPRow(1), new CShaderParamMVPRow(2), false},
      {"blenders apart in a flag",
       new CShaderParamColorBlender(1, {1, 0, 0, 1}, {0, 1, 0, 1}, true, true, false),
       new CShaderParamColorBlender(1, {1, 0, 0, 1}, {0, 1, 0, 1}, true, true, true), false},
      {"panners apart in wrapping", new CShaderParamTexPanner(1, 2, true),
       new CShaderParamTexPanner(1, 2, false), false},
      {"pulse colours apart in alpha", new CShaderParamPulseColor({1, 2, 3, 4}, {5, 6, 7, 8}, 2),
       new CShaderParamPulseColor({1, 2, 3, 4}, {5, 6, 7, 9}, 2), false},
      {"products crosswise",
       new CShaderParamMultiply(new CShaderParamConstant(1, 1, 1, 1), new CShaderParamLightPos),
       new CShaderParamMultiply(new CShaderParamLightPos, new CShaderParamConstant(1, 1, 1, 1)),
       true},
      {"products of different factors",
       new CShaderParamMultiply(new CShaderParamConstant(1, 1, 1, 1), new CShaderParamLightPos),
       new CShaderParamMultiply(new CShaderParamConstant(2, 1, 1, 1), new CShaderParamLightPos),
       false},
      {"matrix products with equal rows",
       new CShaderParamMatrixMultiply({1, 0, 0, 0}, shared, new CShaderParamMVPRow(1), shared,
                                      shared),
       new CShaderParamMatrixMultiply({1, 0, 0, 0}, new CShaderParamLocalViewer,
                                      new CShaderParamMVPRow(1), shared, shared),
       true},
      {"matrix products with rows apart",
       new CShaderParamMatrixMultiply({1, 0, 0, 0}, shared, new CShaderParamMVPRow(1), shared,
                                      shared),
       new CShaderParamMatrixMultiply({1, 0, 0, 0}, shared, new CShaderParamMVPRow(2), shared,
                                      shared),
       false},
  };
  for (const Pair& p : pairs) {
    EXPECT_EQ(p.a->equals(*p.b), p.equal) << p.what;
    // Asked again from the other side, because equals runs on its left operand and a one-sided
    // comparison could pass the first check alone.
    EXPECT_EQ(p.b->equals(*p.a), p.equal) << p.what;
  }
}

TEST(ShaderParamIdentity, ACloneIsANewEqualUnheldObject) {
  for (const auto& make : everyClass()) {
    CSmartPtr<CShaderParam> source = make();
    // clone returns a raw pointer that nobody holds yet, so the caller has to take it into a smart
    // pointer.
    CShaderParam* copy = source->clone();
    EXPECT_NE(copy, source.get());
    // The count has to be read before the smart pointer below takes the copy, since holding it
    // raises the count.
    EXPECT_EQ(copy->getRefCount(), 0) << nameOf(*source);
    EXPECT_TRUE(copy->equals(*source)) << nameOf(*source);
    // typeid of the dereferenced pointers compares the dynamic types. A derived class that merely
    // inherited its parent's clone would return a parent object and fail here.
    EXPECT_EQ(typeid(*copy), typeid(*source));
    // Takes ownership only after the checks, so that the copy is freed at the end of each round.
    CSmartPtr<CShaderParam> hold = copy;
  }
}

// Cloning a product is shallow: the new product points at the same two factor objects, so a change
// made to a factor through the clone also shows in the source.
TEST(ShaderParamIdentity, ProductsShareTheirFactorsWithTheirClones) {
  CSmartPtr<CShaderParamMultiply> product =
      new CShaderParamMultiply(new CShaderParamLightPos, new CShaderParamLocalViewer);
  CSmartPtr<CShaderParam> copy = product->clone();
  EXPECT_EQ(static_cast<CShaderParamMultiply&>(*copy).a.get(), product->a.get());
  EXPECT_EQ(static_cast<CShaderParamMultiply&>(*copy).b.get(), product->b.get());
}

TEST(ShaderParamIdentity, CloneListClonesEachEntryInOrder) {
  TParamList source = {new CShaderParamMVPRow(0), new CShaderParamConstant(1, 2, 3, 4)};
  // The target starts with three entries against two in the source. A function that appended would
  // leave five, and one that only overwrote would leave three, so a size of 2 proves the old
  // content is replaced.
  TParamList copy = {new CShaderParamLightPos, new CShaderParamLightPos, new CShaderParamLightPos};
  cloneParamList(source, copy);
  // An assertion that stops the test, because the loop below indexes both entries without a range
  // check.
  ASSERT_EQ(copy.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_NE(copy[i].get(), source[i].get());
    EXPECT_TRUE(copy[i]->equals(*source[i]));
  }
}

// ---- stream records ----

namespace {

using SLTest::paramBytes;
using SLTest::rawParamBytes;
using SLTest::readParam;

// A parameter node, as shade trees store parameters.
CSmartPtr<CNode> nodeOf(CShaderParam* param) {
  // Wraps one parameter in a node with no inputs, the smallest tree that can carry it through the
  // tree stream. The node shares the parameter with the caller's pointer and does not copy it.
  CSmartPtr<CNode> node = new CNode;
  node->kind = KindParam;
  node->params.push_back(param);
  return node;
}

// The record after the 8-byte id and the class name.
// The record after the first pointer's id (a byte) and its class, named: 0, length, name.
std::vector<uint8_t> recordOf(const std::vector<uint8_t>& bytes, const std::string& name) {
  // One byte of id, then a zero and a length byte, then the name. For CShaderParamMVPRow, 18
  // characters long, the record starts at 1 + 2 + 18 = 21. The input must be at least that long,
  // or the range below is invalid.
  size_t start = 1 + 2 + name.size();
  return std::vector<uint8_t>(bytes.begin() + start, bytes.end());
}

}  // namespace

// Inside a tree the own data of every class must survive, including the blender and panner data
// that the records of the next test leave out.
TEST(ShaderParamStream, EveryClassRoundTripsInsideShadeTreesByteForByte) {
  // Classes have to be registered before anything is read, because the reader finds them by name
  // and throws for one it does not know.
  SLTest::registerSLClasses();
  for (const auto& make : everyClass()) {
    CSmartPtr<CShaderParam> source = make();
    CSmartPtr<CNode> node = nodeOf(source);
    CSmartPtr<CNode> back = SLTest::readTree(SLTest::rawTreeBytes(node));
    EXPECT_TRUE(back->params.at(0)->equals(*source)) << nameOf(*source);
    // Writing the tree again and comparing bytes also catches differences that equals might not
    // look at.
    EXPECT_EQ(SLTest::treeBytes(back), SLTest::treeBytes(node)) << nameOf(*source);
  }
}

// Pins the exact bytes a parameter writes outside a shade tree, so a change to a class's stream
// format shows up as a changed record.
TEST(ShaderParamStream, OnTheirOwnParametersKeepTheOriginalRecords) {
  SLTest::registerSLClasses();
  struct Case {
    CSmartPtr<CShaderParam> param;
    const char* name;
    // The bytes expected after the class name; empty when the class writes nothing more.
    std::vector<uint8_t> record;
  };
  // Row numbers and indices take four bytes, lowest first, so row 2 is 2, 0, 0, 0.
  std::vector<Case> cases = {
      {new CShaderParamConstant(1, 2, 3, 4), "CShaderParamConstant",
       SLTest::writeBytes([](Util::IMStream& s) {
         for (float f : {1.0f, 2.0f, 3.0f, 4.0f}) s.serial(f);
       })},
      {new CShaderParamMVPRow(2), "CShaderParamMVPRow", {2, 0, 0, 0}},
      {new CShaderParamByIndex(7), "CShaderParamByIndex", {7, 0, 0, 0}},
      {new CShaderParamNormalModelRow(1), "CShaderParamNormalModelRow", {1, 0, 0, 0}},
      {new CShaderParamNormalModelViewRow(3), "CShaderParamNormalModelViewRow", {3, 0, 0, 0}},
      {new CShaderParamLocalViewer, "CShaderParamLocalViewer", SLTest::bytesOf("mphs")},
      {new CShaderParamModelView3x4, "CShaderParamModelView3x4", SLTest::bytesOf("mphs")},
      {new CShaderParamIndirectLightZNeg, "CShaderParamIndirectLightZNeg", SLTest::bytesOf("mphs")},
      {new CShaderParamLightPos, "CShaderParamLightPos", {}},
      {new CShaderParamModelViewRow1, "CShaderParamModelViewRow1", SLTest::bytesOf("mphs")},
      {new CShadowMapViewSpaceGradient, "CShadowMapViewSpaceGradient", SLTest::bytesOf("mphs")},
      {new CShaderParamLightColor, "CShaderParamLightColor", SLTest::bytesOf("mphs")},
      {new CShaderParamBiasedProjection, "CShaderParamBiasedProjection", {}},
      {new CShaderParamBoneArray, "CShaderParamBoneArray", {}},
      // Dropped data, as older readers expect outside shade trees.
      {new CShaderParamColorBlender(2, {1, 0, 0, 1}, {0, 1, 0, 1}, true, true, true),
       "CShaderParamColorBlender",
       {}},
      {new CShaderParamTexPanner(1, 2, true), "CShaderParamPanner", {}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = paramBytes(c.param);
    // recordOf skips the name by its length without looking at it, so the name needs a check of
    // its own.
    EXPECT_EQ(nameOf(*c.param), c.name);
    EXPECT_EQ(recordOf(bytes, c.name), c.record) << c.name;
    CSmartPtr<CShaderParam> back = readParam(rawParamBytes(c.param));
    // The comparison is by bytes and not by equals, because a class that drops its data here
    // cannot come back equal to its source.
    EXPECT_EQ(paramBytes(back), bytes) << c.name;
  }
}

// The same row object stands in three of the four places, to see whether sharing survives the
// stream.
TEST(ShaderParamStream, MatrixProductStoresItsRowsAsSharedPointers) {
  SLTest::registerSLClasses();
  CSmartPtr<CShaderParam> row = new CShaderParamMVPRow(1);
  CSmartPtr<CShaderParam> product =
      new CShaderParamMatrixMultiply({1, 2, 3, 4}, row, row, row, new CShaderParamLocalViewer);
  CSmartPtr<CShaderParam> back = readParam(rawParamBytes(product));
  // Equality alone would also hold for three separate copies of the row, hence the pointer check
  // below. It has to stop the test on failure, since the unchecked cast that follows relies on the
  // class being right.
  ASSERT_TRUE(back->equals(*product));
  auto& rows = static_cast<CShaderParamMatrixMultiply&>(*back).rows;
  EXPECT_EQ(rows[0].get(), rows[2].get());  // written once, read as one object
  EXPECT_EQ(paramBytes(back), paramBytes(product));
}

// The record is written by hand because no parameter class would produce this name.
TEST(ShaderParamStream, UnregisteredClassesCannotBeRead) {
  // Made in the wide form, where a class name follows the id as a string.
  const auto wide = Util::IMStream::EPointerFormat::Wide;
  std::vector<uint8_t> bytes = SLTest::writeBytes(
      [](Util::IMStream& s) {
        // The id's type sets its width in the stream: 8 bytes here, against the single byte that
        // recordOf skips.
        uint64_t id = 1;
        std::string name = "CShaderParamNoSuchThing";
        s.serial(id);
        s.serial(name);
      },
      wide);
  // The reader must be given the same pointer format the bytes were written in. An unknown name
  // has to end in an exception, not in a null parameter handed back to the caller.
  EXPECT_THROW(readParam(bytes, wide), std::runtime_error);
}
