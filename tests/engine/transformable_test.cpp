/*
 * Checks that what a transformable derives from its placement, its inverse matrix and its box, is
 * kept until it goes stale, and that a volume tests boxes against planes that move with it. CPoint
 * counts box computations and CRecordingListener counts notifications, so caching and callbacks
 * can be compared as numbers. Records are built by hand with CBytes and compared byte for byte
 * with what an object writes. The volume tests share one fixture, whose planes and points describe
 * different extents.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/volume.h"
#include "engine_test_util.h"
#include "util/math/quat.h"

namespace {

using Engine::CTransformable;
using Engine::CVolume;
using EngineTest::CBytes;

// The smallest concrete transformable: its box is the single point of its translation, and each
// computation is counted.
class CPoint : public CTransformable {
 public:
  void computeAABBox(Util::CAABBox& box) override {
    ++boxComputations;
    box.setMinMax(getMatrix().getTrans(), getMatrix().getTrans());
  }
  int boxComputations = 0;
};

class CRecordingListener : public Engine::ITransformableListener {
 public:
  // Counts first and removes afterwards, so the removals happen while the transformable is still
  // telling its listeners.
  void onPlacementChanged(CTransformable* t) override {
    ++changes;
    if (removeSelf) t->removeListener(this);
    if (removeOther) t->removeListener(removeOther);
  }
  void onDestroyed(CTransformable*) override { ++destroyed; }
  int changes = 0;
  int destroyed = 0;
  bool removeSelf = false;
  CRecordingListener* removeOther = nullptr;
};

// A quarter turn about z scaled by 2, plus a translation. Because of the scale, merely transposing
// the rotation would not give the inverse.
Util::CMatrix34 sampleMatrix() {
  Util::CMatrix34 m;
  m.m = Util::CMatrix3(0, -2, 0, 2, 0, 0, 0, 0, 2);
  m.t = Util::CVector(1, 2, 3);
  return m;
}

TEST(Transformable, InverseIsCachedUntilThePlacementChanges) {
  CPoint point;
  point.setLocalMatrix(sampleMatrix());
  const Util::CMatrix34 expected = sampleMatrix().inverted();
  EXPECT_EQ(point.getInverseMatrix(), expected);
  const Util::CMatrix34* cached = &point.getInverseMatrix();
  // The getter returns a reference to a stored matrix, so both calls yield the same address.
  EXPECT_EQ(cached, &point.getInverseMatrix());
  point.setLocalMatrix(EngineTest::translation(5, 0, 0));
  EXPECT_EQ(point.getInverseMatrix().getTrans(), Util::CVector(-5, 0, 0));
  // A record read in is a placement too.
  EngineTest::readRecord(point, CBytes().text("mrfx").matrix(sampleMatrix()).str("Box01").bytes);
  EXPECT_EQ(point.getInverseMatrix(), expected);
}

TEST(Transformable, BoxIsComputedOnceUntilInvalidated) {
  CPoint point;
  point.setLocalMatrix(EngineTest::translation(1, 1, 1));
  point.getAABBox();
  point.getAABBox();
  EXPECT_EQ(point.boxComputations, 1);
  // The placement is unchanged, so the box comes out the same and only the counter shows that it
  // was computed again.
  point.invalidateAABBox();
  EXPECT_EQ(point.getAABBox().min, Util::CVector(1, 1, 1));
  EXPECT_EQ(point.boxComputations, 2);
}

TEST(Transformable, ListenersAreToldOverACopyOfTheList) {
  CRecordingListener first, second, third;
  first.removeSelf = true;
  second.removeOther = &third;
  {
    // The point dies at the end of this block while the listeners live on, so the destroyed counts
    // can be read after it.
    CPoint point;
    point.addListener(&first);
    point.addListener(&second);
    point.addListener(&third);
    point.setLocalMatrix(sampleMatrix());
    // Removals made during the notification take effect afterwards only.
    EXPECT_EQ(first.changes, 1);
    EXPECT_EQ(second.changes, 1);
    EXPECT_EQ(third.changes, 1);
    // Only second is still registered. It asks again for the removal of third, which has already
    // left the list, and that must do no harm.
    point.setLocalMatrix(Util::CMatrix34::Identity);
    EXPECT_EQ(first.changes, 1);
    EXPECT_EQ(second.changes, 2);
    EXPECT_EQ(third.changes, 1);
  }
  EXPECT_EQ(first.destroyed, 0);
  EXPECT_EQ(second.destroyed, 1);
  EXPECT_EQ(third.destroyed, 0);
}

TEST(Transformable, SetAnimatedMakesOneAnimableAndDropsIt) {
  CPoint point;
  EXPECT_FALSE(point.isAnimated());
  point.setAnimated(true);
  Anim::IAnimable* animable = point.getAnimable();
  // Turning animation on twice must keep the first animable, so pointers to it and values set in
  // it stay good.
  point.setAnimated(true);
  EXPECT_EQ(point.getAnimable(), animable);
  point.setAnimated(false);
  EXPECT_FALSE(point.isAnimated());
  EXPECT_EQ(point.getAnimable(), nullptr);
}

TEST(Transformable, AnimTransformScalesAlongItsAxesThenRotates) {
  CPoint point;
  point.setAnimated(true);
  auto* anim = static_cast<CTransformable::CAnimTransform*>(point.getAnimable());
  const float s = std::sqrt(0.5f);
  anim->Pos.Value = Util::CVector(4, 5, 6);
  anim->Scale.Value = Util::CVector(2, 1, 1);
  // A default quaternion leaves the stretch along the object's own axes.
  anim->ScaleQuat.Value = Util::CQuat();
  anim->Rot.Value = Util::CQuat(s, 0, 0, s);  // a quarter turn about z
  // Setting the values alone does not move the point; this call builds its matrix from them.
  anim->applyValues();
  const Util::CMatrix34& m = point.getMatrix();
  EXPECT_EQ(m.getTrans(), Util::CVector(4, 5, 6));
  // x stretched twice, then turned onto y.
  const Util::CVector x = m.m * Util::CVector(1, 0, 0);
  EXPECT_NEAR(x.x, 0.0f, 1e-5f);
  // (1,0,0) becomes (2,0,0) and then (0,±2,0). Rotating first would put it on y, where the scale
  // is 1, and leave a length of 1. The sign is left open.
  EXPECT_NEAR(std::fabs(x.y), 2.0f, 1e-5f);
  const Util::CVector z = m.m * Util::CVector(0, 0, 1);
  EXPECT_NEAR(z.z, 1.0f, 1e-5f);
}

TEST(Transformable, XfrmRecordIsExactAndReadsBackWithoutTellingListeners) {
  CPoint point;
  point.setLocalMatrix(sampleMatrix());
  point.setName("Box01");
  const std::vector<uint8_t> bytes = EngineTest::writeRecord(point);
  EXPECT_EQ(bytes, CBytes().text("mrfx").matrix(sampleMatrix()).str("Box01").bytes);

  CPoint copy;
  CRecordingListener listener;
  copy.addListener(&listener);
  EngineTest::readRecord(copy, bytes);
  EXPECT_EQ(copy.getMatrix(), sampleMatrix());
  EXPECT_EQ(copy.getName(), "Box01");
  EXPECT_EQ(listener.changes, 0);
  // The listener is declared after copy and so destroyed first; left registered, it would be
  // called by copy's destructor when already gone.
  copy.removeListener(&listener);
}

TEST(Transformable, TruncatedXfrmRecordThrows) {
  CPoint point;
  point.setName("Box01");
  const std::vector<uint8_t> bytes = EngineTest::writeRecord(point);
  // The cuts fall before the tag, inside its four bytes, inside the matrix and one byte short of
  // the end.
  for (size_t size : {size_t(0), size_t(3), size_t(20), bytes.size() - 1}) {
    CPoint copy;
    EXPECT_THROW(
        EngineTest::readRecord(copy, std::vector<uint8_t>(bytes.begin(), bytes.begin() + size)),
        std::runtime_error)
        << size;
  }
}

// ---- volumes ----

class VolumeTest : public ::testing::Test {
 protected:
  // The first plane's distance is x - 1: zero on the face, positive outside. The point (0, 2, -3)
  // lies outside the cube, so a box taken from the points differs from one taken from the planes.
  void SetUp() override {
    // The unit cube [-1, 1]^3 with outward planes.
    volume.setPlanesAndPoints(
        {Util::CPlane(Util::CVector(1, 0, 0), -1), Util::CPlane(Util::CVector(-1, 0, 0), -1),
         Util::CPlane(Util::CVector(0, 1, 0), -1), Util::CPlane(Util::CVector(0, -1, 0), -1),
         Util::CPlane(Util::CVector(0, 0, 1), -1), Util::CPlane(Util::CVector(0, 0, -1), -1)},
        {Util::CVector(-1, -1, -1), Util::CVector(1, 1, 1), Util::CVector(0, 2, -3)});
  }
  CVolume volume;
};

TEST_F(VolumeTest, WorldPlanesFollowThePlacement) {
  volume.setLocalMatrix(EngineTest::translation(10, 0, 0));
  const std::vector<Util::CPlane>& world = volume.getWorldPlanes();
  ASSERT_EQ(world.size(), 6u);
  // Moved by 10 along x, the faces at 1 and -1 come to lie at 11 and 9.
  EXPECT_FLOAT_EQ(world[0].distance(Util::CVector(11, 0, 0)), 0.0f);
  EXPECT_FLOAT_EQ(world[1].distance(Util::CVector(9, 0, 0)), 0.0f);
  EXPECT_TRUE(
      volume.intersectsBox(Util::CAABBox(Util::CVector(9.5f, 0, 0), Util::CVector(10, 1, 1))));
  // This box lay within the cube before the move; planes left in local space would still accept
  // it.
  EXPECT_FALSE(volume.intersectsBox(Util::CAABBox(Util::CVector(0, 0, 0), Util::CVector(1, 1, 1))));
}

TEST_F(VolumeTest, PlaneRangesSelectTheTestedPlanes) {
  // Only plane 0 rejects this box, so the answer is false exactly when the tested range includes
  // that plane.
  const Util::CAABBox beyondPlusX(Util::CVector(2, 0, 0), Util::CVector(3, 1, 1));
  struct Case {
    int start, count;
    size_t planes;
    bool intersects;
  };
  // A negative start selects all six planes whatever the count, and a negative count runs to the
  // last plane: {1, -1} gives planes 1 to 5.
  for (const Case& c : {Case{-1, 0, 6, false}, Case{-1, 3, 6, false}, Case{0, 1, 1, false},
                        Case{1, -1, 5, true}, Case{1, 3, 3, true}, Case{0, -1, 6, false}}) {
    EXPECT_EQ(volume.getPlaneRange(c.start, c.count).size(), c.planes) << c.start << "," << c.count;
    EXPECT_EQ(volume.intersectsBox(beyondPlusX, c.start, c.count), c.intersects)
        << c.start << "," << c.count;
  }
}

TEST_F(VolumeTest, ClassifyBoxTellsOutsideInsideAndStraddling) {
  const Util::CPlane plane(Util::CVector(1, 0, 0), -1);  // x = 1, outside beyond
  struct Case {
    Util::CAABBox box;
    int expected;
  };
  // Expected is 1 for outside, -1 for inside and 0 for straddling. A box that ends at x = 1
  // reaches distance 0 and still counts as inside.
  for (const Case& c :
       {Case{Util::CAABBox(Util::CVector(2, 0, 0), Util::CVector(3, 1, 1)), 1},
        Case{Util::CAABBox(Util::CVector(-3, 0, 0), Util::CVector(0, 1, 1)), -1},
        Case{Util::CAABBox(Util::CVector(0, 0, 0), Util::CVector(1, 1, 1)), -1},  // touches
        Case{Util::CAABBox(Util::CVector(0, 0, 0), Util::CVector(2, 1, 1)), 0}}) {
    EXPECT_EQ(CVolume::classifyBox(plane, c.box), c.expected);
  }
}

TEST_F(VolumeTest, BoxOfPointsAndEmptyVolume) {
  // The box spans the three points, not the planes: the third point alone sets the lowest z, -3,
  // and the highest y, 2.
  const Util::CAABBox& box = volume.getAABBox();
  EXPECT_EQ(box.min, Util::CVector(-1, -1, -3));
  EXPECT_EQ(box.max, Util::CVector(1, 2, 1));
  CVolume empty;
  EXPECT_EQ(empty.getAABBox().min, Util::CVector::Null);
  EXPECT_EQ(empty.getAABBox().max, Util::CVector::Null);
  // Without planes nothing can reject a box, so an empty volume intersects it.
  EXPECT_TRUE(empty.intersectsBox(box));
}

}  // namespace
