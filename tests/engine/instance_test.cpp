/*
 * Exercises scene instances from the outside: how moves queue world-matrix updates, how parent and
 * child links change, and how names, visibility and render stamps behave inside a scene. The later
 * tests cover the stored records, comparing written bytes with ones built by hand and then reading
 * them back into fresh objects. Setting a local matrix does not by itself move anything in the
 * world; the tests run an update before they check world positions or boxes. Heap instances are
 * handed to a scene and not deleted here, while stack instances that were linked as children are
 * unlinked before their test ends.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <stdexcept>

#include "engine/material.h"
#include "engine_test_util.h"
#include "tests/util/base/trace_capture.h"
#include "util/base/class_registry.h"

namespace {

using Engine::CInstance;
using Engine::CScene;
using Engine::CTransformable;
using EngineTest::CBoxInstance;
using EngineTest::CBytes;
using EngineTest::translation;

// A three-level hierarchy root -> {a -> {a1}, b} in a scene, world data up to date.
class HierarchyTest : public ::testing::Test {
 protected:
  // World matrices are brought up to date last, so a test starts with an empty update queue and
  // its own moves are what it sees there.
  void SetUp() override {
    EngineTest::installLayouts(scene);
    root->addChild(a);
    root->addChild(b);
    a->addChild(a1);
    scene.addInstance(root);
    scene.updateWorldMatrices();
  }
  CScene scene;
  CBoxInstance* root = new CBoxInstance("root");
  CBoxInstance* a = new CBoxInstance("a");
  CBoxInstance* b = new CBoxInstance("b");
  CBoxInstance* a1 = new CBoxInstance("a1");
};

// Moving an instance queues it and then its descendants depth first, leaving out whatever is
// queued already. In the last case a1 goes in first; moving root then adds root and a, passes over
// a1, and adds b, which gives a1, root, a, b.
TEST_F(HierarchyTest, WorldUpdateQueueOrders) {
  struct Case {
    const char* what;
    std::vector<std::pair<CInstance*, Util::CMatrix34>> moves;
    std::vector<CInstance*> queued;
  };
  const Util::CMatrix34 m1 = translation(1, 0, 0), m2 = translation(0, 2, 0);
  const std::vector<Case> cases = {
      {"same matrix twice", {{a1, m1}, {a1, m1}}, {a1}},
      {"parent, each descendant once", {{a, m1}, {a1, m2}}, {a, a1}},
      {"root moves everything, parent first", {{root, m1}}, {root, a, a1, b}},
      {"child queued before its parent", {{a1, m1}, {root, m2}}, {a1, root, a, b}},
  };
  for (const Case& c : cases) {
    for (auto& move : c.moves) move.first->setLocalMatrix(move.second);
    EXPECT_EQ(scene.getPendingWorldUpdates(), c.queued) << c.what;
    scene.updateWorldMatrices();
    // Being taken off the queue must also clear the flag on the instance, or its next move would
    // be mistaken for one already queued.
    for (CInstance* instance : {root, a, b, a1}) EXPECT_FALSE(instance->isQueuedForWorldUpdate());
    // The same four instances serve the next case, so the moves are undone here.
    for (CInstance* instance : {root, a, b, a1})
      instance->setLocalMatrix(Util::CMatrix34::Identity);
    // Undoing the moves queues instances too; without this second update they would stand at the
    // head of the next case's list.
    scene.updateWorldMatrices();
  }
}

// Here a1 heads the queue, ahead of both ancestors whose matrices it depends on. The update
// therefore cannot just walk the queue and multiply by whatever world matrix the parent holds at
// that moment.
TEST_F(HierarchyTest, ChildQueuedFirstUsesItsParentsNewWorldMatrix) {
  a1->setLocalMatrix(translation(0, 0, 1));
  root->setLocalMatrix(translation(10, 0, 0));
  a->setLocalMatrix(translation(0, 5, 0));
  scene.updateWorldMatrices();
  // The three translations add up along the chain: (10, 0, 0) of root, (0, 5, 0) of a and (0, 0,
  // 1) of a1. A stale parent would leave out the 10 or the 5.
  EXPECT_EQ(a1->getWorldMatrix().getTrans(), Util::CVector(10, 5, 1));
  EXPECT_EQ(a1->getAABBox().getCenter(), Util::CVector(10, 5, 1));
  EXPECT_EQ(b->getWorldMatrix().getTrans(), Util::CVector(10, 0, 0));
}

// Without a scene there is no queue, so the caller updates by hand and must go from parent to
// child. Updating a child reads the world matrix its parent holds and does not update the parent
// first.
TEST(Instance, OutsideASceneNothingIsQueued) {
  CBoxInstance parent, child;
  parent.addChild(&child);
  parent.setLocalMatrix(translation(1, 2, 3));
  EXPECT_FALSE(parent.isQueuedForWorldUpdate());
  EXPECT_FALSE(child.isQueuedForWorldUpdate());
  child.updateWorldMatrix();
  EXPECT_EQ(child.getWorldMatrix().getTrans(), Util::CVector::Null);  // parent never updated
  parent.updateWorldMatrix();
  child.updateWorldMatrix();
  EXPECT_EQ(child.getWorldMatrix().getTrans(), Util::CVector(1, 2, 3));
  // The child was declared last and is destroyed first, so the link is cut while both still exist.
  parent.removeChild(&child);
}

// An instance may not become a child of itself or of one of its descendants. The three refused
// calls cover the instance itself, a grandparent and a direct parent.
TEST(Instance, AddChildRefusesCycles) {
  CBoxInstance root, middle, leaf;
  root.addChild(&middle);
  middle.addChild(&leaf);
  EXPECT_THROW(root.addChild(&root), std::invalid_argument);
  EXPECT_THROW(leaf.addChild(&root), std::invalid_argument);
  EXPECT_THROW(leaf.addChild(&middle), std::invalid_argument);
  // A refused call must leave both ends as they were: no child added to leaf and no parent set on
  // root.
  EXPECT_EQ(leaf.getNumChildren(), 0u);
  EXPECT_EQ(root.getParent(), nullptr);
  // Moving a child to a sibling is allowed and leaves the old parent.
  CBoxInstance sibling;
  root.addChild(&sibling);
  sibling.addChild(&leaf);
  EXPECT_EQ(middle.getNumChildren(), 0u);
  EXPECT_EQ(leaf.getParent(), &sibling);
  // All of these live on the stack, so the remaining links are undone from the leaf upwards before
  // the destructors run.
  sibling.removeChildAt(0);
  root.removeChild(&sibling);
  root.removeChild(&middle);
}

// With the single interval {5, 2} the samples at -1, 2, 3 and 5 are visible and 5.5 is not, so 5
// itself still counts as visible. With {0, 1} and {4, 6}, time 2 falls in the gap and is hidden,
// while 5 falls in the second interval.
TEST(Instance, VisibilityIntervals) {
  CScene scene;
  EngineTest::installLayouts(scene);
  auto* instance = new CBoxInstance("i");
  scene.addInstance(instance);
  struct Case {
    std::vector<CInstance::CVisibilityInterval> intervals;
    float time;
    bool visible;
  };
  const std::vector<Case> cases = {
      {{}, 3.0f, true},
      {{{5, 2}}, 3.0f, true},
      {{{5, 2}}, 5.5f, false},
      {{{5, 2}}, 5.0f, true},
      {{{5, 2}}, 2.0f, true},
      {{{5, 2}}, -1.0f, true},
      {{{0, 1}, {4, 6}}, 5.0f, true},
      {{{0, 1}, {4, 6}}, 2.0f, false},
      // No intervals again after some: seen at all times.
      {{}, 2.0f, true},
  };
  // One instance runs through all cases, so setting intervals has to replace the earlier ones; the
  // closing case with an empty list depends on it.
  for (const Case& c : cases) {
    instance->setVisibilityIntervals(c.intervals);
    scene.setTime(c.time);
    EXPECT_EQ(instance->isVisibleAtSceneTime(), c.visible) << c.time;
  }
}

TEST(Instance, StampsStartUnsetAndMatchTheCurrentRenderOnly) {
  CScene scene;
  EngineTest::installLayouts(scene);
  auto* instance = new CBoxInstance("i");
  scene.addInstance(instance);
  // The checks run before the first counted render and after the first and second, so an unset
  // stamp must not equal any of those early counts.
  for (int render = 0; render < 3; ++render) {
    EXPECT_FALSE(instance->isVisibleInCurrentRender());
    EXPECT_FALSE(instance->hasDrawnInCurrentRender());
    EXPECT_FALSE(instance->hasBasePassInCurrentRender());
    scene.countRender(true);
  }
  instance->markVisibleInCurrentRender();
  instance->markDrawnInCurrentRender();
  EXPECT_TRUE(instance->isVisibleInCurrentRender());
  EXPECT_TRUE(instance->hasDrawnInCurrentRender());
  EXPECT_FALSE(instance->hasBasePassInCurrentRender());
  // Passing false counts a render without counting a frame, and that alone makes the visible stamp
  // out of date. The totals are then three frames and four renders.
  scene.countRender(false);
  EXPECT_FALSE(instance->isVisibleInCurrentRender());
  EXPECT_EQ(scene.getFrameCount(), 3u);
  EXPECT_EQ(scene.getRenderCount(), 4u);
}

TEST(Instance, PartsWithoutAMaterialOfTheirOwnShareTheDefaultMaterial) {
  CBoxInstance first("first"), second("second");
  Engine::CMaterialBase* material = first.getPartMaterial(0);
  // Compared by address: the parts share one default object, not equal copies of it.
  ASSERT_EQ(material, &Engine::CMaterial::getDefault());
  EXPECT_EQ(first.getPartMaterial(7), material);
  EXPECT_EQ(second.getPartMaterial(0), material);
}

// Two instances are named "target", and the deeper one hangs under the child added first. A
// depth-first search from root would reach deep first; breadth first visits root, child and
// shallow, and stops there.
TEST(Instance, FindDescendantIsBreadthFirstFromItself) {
  CBoxInstance root("x"), deep("target"), child("c"), shallow("target"), grandchild("g");
  root.addChild(&child);
  root.addChild(&shallow);
  child.addChild(&deep);
  EXPECT_EQ(root.findDescendant("x"), &root);
  EXPECT_EQ(root.findDescendant("target"), &shallow);
  EXPECT_EQ(child.findDescendant("target"), &deep);
  EXPECT_EQ(root.findDescendant("none"), nullptr);
  child.removeChild(&deep);
  root.removeChild(&child);
  root.removeChild(&shallow);
}

TEST(Instance, DumpHierarchyIndentsTwoSpacesPerLevel) {
  CBoxInstance root("root"), a("a"), b("b"), a1("a1");
  root.addChild(&a);
  root.addChild(&b);
  a.addChild(&a1);
  std::vector<std::string> lines;
  {
    // The capture lasts for this inner block, so the lines are copied out before it ends.
    TraceTest::CTraceCapture capture;
    root.dumpHierarchy(0);
    lines = capture.lines();
  }
  ASSERT_EQ(lines.size(), 4u);
  // The names are searched for, not compared with the whole line, so other text may stand around
  // them. The order is depth first: a1 comes directly after its parent a and before b.
  EXPECT_NE(lines[0].find("root"), std::string::npos);
  EXPECT_NE(lines[1].find("  a"), std::string::npos);
  EXPECT_NE(lines[2].find("    a1"), std::string::npos);
  EXPECT_NE(lines[3].find("  b"), std::string::npos);
  a.removeChild(&a1);
  root.removeChild(&a);
  root.removeChild(&b);
}

// The scene finds instances by name, so renaming one that is already added must move it from the
// old name to the new one.
TEST(Instance, RenameRefilesInTheScene) {
  CScene scene;
  EngineTest::installLayouts(scene);
  auto* instance = new CBoxInstance("old");
  scene.addInstance(instance);
  instance->setName("new");
  std::vector<CInstance*> found;
  scene.findInstances("old", found);
  EXPECT_TRUE(found.empty());
  scene.findInstances("new", found);
  EXPECT_EQ(found, std::vector<CInstance*>{instance});
}

TEST(Instance, WorldDerivedMatrices) {
  CBoxInstance instance;
  Util::CMatrix34 world;
  // Scales of 2, 4 and 1 have exact inverses, and since they differ, a mix-up of axes shows. The
  // normal matrix carries the inverse scale, 0.5 and 0.25.
  world.m = Util::CMatrix3(2, 0, 0, 0, 4, 0, 0, 0, 1);
  world.t = Util::CVector(1, 1, 1);
  instance.setLocalMatrix(world);
  instance.setOffsetMatrix(translation(0, 0, 3));
  instance.updateWorldMatrix();
  EXPECT_EQ(instance.getInvertedWorldMatrix(), world.inverted());
  // The offset lies along z, where the scale is 1, so z becomes 1 + 3 = 4 and x and y stay at 1.
  EXPECT_EQ(instance.getOffsetWorldMatrix().getTrans(), Util::CVector(1, 1, 4));
  const Util::CMatrix3& normal = instance.getNormalMatrix();
  EXPECT_FLOAT_EQ(normal(0, 0), 0.5f);
  EXPECT_FLOAT_EQ(normal(1, 1), 0.25f);
}

// A box is cached once asked for, and the instance's own world update does not drop it. Updating
// the owner drops the boxes of the transformables linked to it, and the next request computes them
// from the current world matrix.
TEST(Instance, LinkedTransformablesLoseTheirBoxesOnWorldUpdates) {
  CBoxInstance owner, dependant;
  owner.addLinkedTransformable(&dependant);
  dependant.updateWorldMatrix();
  // Called for its side effect: it fills the cache with a box centred on the origin.
  dependant.getAABBox();
  dependant.setLocalMatrix(translation(3, 0, 0));
  dependant.updateWorldMatrix();
  EXPECT_EQ(dependant.getAABBox().getCenter(), Util::CVector::Null);  // still cached
  owner.updateWorldMatrix();
  EXPECT_EQ(dependant.getAABBox().getCenter(), Util::CVector(3, 0, 0));
}

// ---- records ----

class CStreamedInstance : public CBoxInstance {
 public:
  // The tests below register the class under this same string, so the two must be changed
  // together.
  void getClassName(std::string& className) const override {
    className = "CEngineTestStreamedInstance";
  }
};

// Builds the expected record by hand, independently of the writer. Local matrix, name and offset
// vary; the rest is fixed to the values the round-trip test sets, such as motion type 7.
CBytes instRecord(const Util::CMatrix34& local, const std::string& name,
                  const Util::CMatrix34& offset) {
  CBytes bytes;
  bytes.text("tsni").text("mrfx").matrix(local).str(name);
  bytes.u8(1).u8(0).u32(7).matrix(offset);
  // The interval count and two pairs of floats, 4 + 16 = 20 bytes at the very end. The
  // oversized-count test cuts off exactly these.
  bytes.u32(2).f32(1).f32(2).f32(5).f32(3);
  return bytes;
}

TEST(InstanceRecord, InstRecordIsExactAndRoundTrips) {
  CStreamedInstance instance;
  instance.setLocalMatrix(translation(1, 2, 3));
  instance.setName("Mesh.");
  instance.setCastsShadows(true);
  instance.setMotionType(7);
  instance.setOffsetMatrix(translation(0, 0, 9));
  instance.setVisibilityIntervals({{1, 2}, {5, 3}});
  const std::vector<uint8_t> bytes = EngineTest::writeRecord(instance);
  EXPECT_EQ(bytes, instRecord(translation(1, 2, 3), "Mesh.", translation(0, 0, 9)).bytes);

  CStreamedInstance copy;
  EngineTest::readRecord(copy, bytes);
  EXPECT_EQ(EngineTest::writeRecord(copy), bytes);
  EXPECT_TRUE(copy.castsShadows());
  EXPECT_EQ(copy.getMotionType(), 7u);
  ASSERT_EQ(copy.getVisibilityIntervals().size(), 2u);
  EXPECT_EQ(copy.getVisibilityIntervals()[1].start, 5.0f);
}

// Whatever offset a record stores is the one the instance holds after the read, bit for bit,
// whether or not it held one before: an identity with a negative zero is not the identity.
TEST(InstanceRecord, TheStoredOffsetReplacesTheOneHeld) {
  Util::CMatrix34 negativeZero = Util::CMatrix34::Identity;
  // Negative zero compares equal to zero, so comparing by value would take this matrix for the
  // identity and lose the sign bit.
  negativeZero.t = Util::CVector(-0.0f, 0, 0);
  const struct {
    const char* what;
    Util::CMatrix34 stored;
  } cases[] = {{"identity", Util::CMatrix34::Identity},
               {"translation", translation(0, 0, 9)},
               {"identity with a negative zero", negativeZero}};
  for (const auto& c : cases)
    for (const bool heldOne : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (heldOne ? ", an offset held" : ", none held"));
      const std::vector<uint8_t> bytes = instRecord(translation(1, 2, 3), "Mesh.", c.stored).bytes;
      CStreamedInstance copy;
      // An offset that must not survive the read, even when the record stores the identity.
      if (heldOne) copy.setOffsetMatrix(translation(4, 0, 0));
      EngineTest::readRecord(copy, bytes);
      // Compares bytes because a comparison of floats could not tell the two zeros apart.
      EXPECT_EQ(std::memcmp(&copy.getOffsetMatrix(), &c.stored, sizeof c.stored), 0);
      EXPECT_EQ(EngineTest::writeRecord(copy), bytes);
      copy.updateWorldMatrix();
      EXPECT_EQ(copy.getOffsetWorldMatrix().getTrans(),
                (translation(1, 2, 3) * c.stored).getTrans());
    }
}

TEST(InstanceRecord, TruncatedOrOversizedInstRecordThrows) {
  const std::vector<uint8_t> bytes =
      instRecord(translation(1, 2, 3), "Mesh.", Util::CMatrix34::Identity).bytes;
  // Cuts the record at 0, 7, 14 and so on, always short of its full length, each time into a fresh
  // instance.
  for (size_t size = 0; size < bytes.size(); size += 7) {
    CStreamedInstance copy;
    EXPECT_THROW(
        EngineTest::readRecord(copy, std::vector<uint8_t>(bytes.begin(), bytes.begin() + size)),
        std::runtime_error)
        << size;
  }
  // An interval count far beyond the bytes left is refused before anything is sized.
  std::vector<uint8_t> huge(bytes.begin(), bytes.end() - 20);
  CBytes count;
  // At two floats an interval this count would need 2^33 bytes, a product that wraps to 0 in 32
  // bits. No interval data follows it.
  count.u32(0x40000000);
  huge.insert(huge.end(), count.bytes.begin(), count.bytes.end());
  CStreamedInstance copy;
  EXPECT_THROW(EngineTest::readRecord(copy, huge), Util::EStreamFormatException);
}

// Linked transformables are links to objects the stream met before (the scene's instances):
// the record carries their ids only.
TEST(InstanceRecord, ExtraRecordCarriesTheLinkedTransformables) {
  Util::registerClass("CEngineTestStreamedInstance", &Util::createInstanceOf<CStreamedInstance>);
  CStreamedInstance owner, linked;
  linked.setName("bone");
  owner.addLinkedTransformable(&linked);
  Util::CMemoryStream out(true);
  // Enters the linked instance in the stream under id 1, so the owner's record can refer to it by
  // that id alone.
  out.serialObjectId(&linked);
  owner.serialExtra(out);
  const std::vector<uint8_t>& bytes = out.getBuffer();
  // The entered id (a byte), the version, the count, the id again and nothing after it.
  EXPECT_EQ(bytes, CBytes().id(1).u8(0).u32(1).id(1).bytes);

  CStreamedInstance reader, entered;
  Util::CMemoryStream in(false);
  in.setBuffer(bytes);
  // The reader has to enter its object at the same point as the writer did; id 1 then resolves to
  // this instance.
  in.serialObjectId(&entered);
  reader.serialExtra(in);
  EXPECT_EQ(reader.getLinkedTransformables(), std::set<CTransformable*>{&entered});

  // Without the object entered before, the id names nothing; cut short, the record fails too.
  const size_t record = bytes.size() - 1;
  // The record proper is 6 bytes: version, four-byte count, id. The sizes stop before the version,
  // after it, inside the count, before the id, and at the full record, whose id was never entered.
  for (size_t size : {size_t(0), size_t(1), size_t(4), record - 1, record}) {
    CStreamedInstance truncated;
    Util::CMemoryStream cut(false);
    cut.setBuffer(std::vector<uint8_t>(bytes.begin() + 1, bytes.begin() + 1 + long(size)));
    EXPECT_THROW(truncated.serialExtra(cut), std::runtime_error) << size;
    EXPECT_TRUE(truncated.getLinkedTransformables().empty()) << size;
  }
}

// A linked transformable stored with its own record would be an object nothing holds: the
// writer refuses to write one, and the reader refuses one before it is made.
TEST(InstanceRecord, ALinkedTransformableStoredWholeIsRefused) {
  Util::registerClass("CEngineTestStreamedInstance", &Util::createInstanceOf<CStreamedInstance>);
  CStreamedInstance owner, linked;
  linked.setName("door");
  owner.addLinkedTransformable(&linked);
  Util::CMemoryStream refused(true);
  // Caught by hand, since the message must name the instance as well as the type being right.
  try {
    owner.serialExtra(refused);
    ADD_FAILURE() << "the writer wrote a link to an instance it never wrote";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(),
                 "CScene: linked transformable 'door' was not written before the link to it");
  }

  Util::CMemoryStream out(true);
  // The writer refuses to produce such a record, so version, count and a link to an instance the
  // stream has not met are put together here.
  uint8_t version = 0;
  uint32_t count = 1;
  out.serial(version);
  out.serial(count);
  CTransformable* whole = &linked;
  out.serialLinkPtr(whole);
  CStreamedInstance reader;
  Util::CMemoryStream in(false);
  in.setBuffer(out.getBuffer());
  EXPECT_THROW(reader.serialExtra(in), Util::EStreamFormatException);
  EXPECT_TRUE(reader.getLinkedTransformables().empty());
}

TEST(InstanceRecord, ExtraRecordVersionAboveZeroIsRefused) {
  CStreamedInstance reader;
  Util::CMemoryStream in(false);
  // The rest is a valid empty list, which leaves the version as the one thing to refuse.
  in.setBuffer(CBytes().u8(1).u32(0).bytes);
  EXPECT_THROW(reader.serialExtra(in), Util::EVersionException);
}

}  // namespace
