// Planes, rays and axis-aligned boxes.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/util/math/math_test_util.h"
#include "util/math/math.h"

namespace {

using mathtest::expectNear;
using Util::CAABBox;
using Util::CPlane;
using Util::CRay;
using Util::CVector;

// The distance of a point q is normal.q + d, so d is minus the height: the point (5, 7, 1) gives 7
// - 2 = 5.
const CPlane GroundAt2(CVector(0, 1, 0), -2);  // y = 2

TEST(Plane, DistanceTranslateFlip) {
  EXPECT_FLOAT_EQ(GroundAt2.distance(CVector(5, 7, 1)), 5.0f);
  // Flipping negates the normal and d together, which keeps the same set of points and swaps the
  // sides: -7 + 2 = -5.
  EXPECT_FLOAT_EQ(GroundAt2.flipped().distance(CVector(5, 7, 1)), -5.0f);
  CPlane p = GroundAt2;
  // The plane moves up to y = 5, so a point at that height has distance 0.
  p.translate(CVector(0, 3, 0));
  EXPECT_FLOAT_EQ(p.distance(CVector(0, 5, 0)), 0.0f);
  p.negate();
  EXPECT_EQ(p.normal, CVector(0, -1, 0));
}

TEST(Plane, RayIntersection) {
  struct Case {
    const char* name;
    CRay ray;
    bool hits;
    CVector point;
  } cases[] = {
      {"downwards", {{1, 5, 1}, {0, -2, 0}}, true, {1, 2, 1}},
      {"slanted", {{0, 0, 0}, {1, 1, 0}}, true, {2, 2, 0}},
      {"parallel", {{0, 0, 0}, {1, 0, 0}}, false, {}},
      {"pointing away", {{0, 0, 0}, {0, -1, 0}}, false, {}},
      {"starting on the plane", {{3, 2, 3}, {0, -1, 0}}, true, {3, 2, 3}},
  };
  // The direction need not have unit length: "downwards" falls 3 units at 2 per step, so it hits
  // at 1.5 steps. A ray that starts on the plane counts as a hit at its origin, even when it
  // points to the negative side.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The odd start value shows whether a miss leaves the output argument untouched.
    CVector point(-9, -9, -9);
    EXPECT_EQ(GroundAt2.intersectRay(c.ray, point), c.hits);
    if (c.hits)
      expectNear(point, c.point);
    else
      EXPECT_EQ(point, CVector(-9, -9, -9));
  }
}

TEST(Plane, FromPointsLineAndTransform) {
  CPlane p;
  // The order of the points decides the side: (P1 - P0) x (P2 - P0) = (0, 0, 1) x (1, 0, 0) = (0,
  // 1, 0).
  p.setFromPoints(CVector(0, 2, 0), CVector(0, 2, 1), CVector(1, 2, 0));
  expectNear(p.normal, CVector(0, 1, 0));
  EXPECT_FLOAT_EQ(p.d, -2.0f);

  CVector hit;
  // The line climbs from y = 0 to y = 4 and meets the plane half way. The second line stays at y =
  // 0, parallel to the plane, and has no intersection.
  ASSERT_TRUE(p.intersectLine(CVector(1, 0, 1), CVector(1, 4, 1), hit));
  expectNear(hit, CVector(1, 2, 1));
  EXPECT_FALSE(p.intersectLine(CVector(0, 0, 0), CVector(5, 0, 0), hit));

  // Rotating the plane y = 2 by 90° about Z and moving it by (10, 0, 0) gives x = 8.
  Util::CMatrix34 m(Util::zRotation3(static_cast<float>(M_PI / 2)), CVector(10, 0, 0));
  p.transform(m);
  expectNear(p.normal, CVector(-1, 0, 0));
  EXPECT_NEAR(p.distance(CVector(8, 0, 0)), 0.0f, 1e-5f);

  // From a normal and a point the normal is kept unnormalised: q's distance is n.q - n.C.
  p.make(CVector(0, 0, 2), CVector(5, 5, 3));
  EXPECT_EQ(p.normal, CVector(0, 0, 2));
  EXPECT_FLOAT_EQ(p.d, -6.0f);
  // 2 * 4 - 6 = 2 is twice the real distance of 1, because the result is scaled by the normal's
  // length.
  EXPECT_FLOAT_EQ(p.distance(CVector(1, 1, 4)), 2.0f);
}

const CAABBox Unit(CVector(0, 0, 0), CVector(1, 1, 1));

TEST(AABBox, IntersectionAndUnion) {
  struct Case {
    const char* name;
    CAABBox other;
    bool intersects;
  } cases[] = {
      {"overlapping", {{0.5f, 0.5f, 0.5f}, {2, 2, 2}}, true},
      {"touching on a face", {{1, 0, 0}, {2, 1, 1}}, true},
      {"apart on x", {{1.5f, 0, 0}, {2, 1, 1}}, false},
      {"apart on z only", {{0, 0, -3}, {1, 1, -0.1f}}, false},
      {"inside", {{0.2f, 0.2f, 0.2f}, {0.3f, 0.3f, 0.3f}}, true},
  };
  // Bounds are inclusive, so a shared face counts as an intersection. The test runs both ways
  // round because the result must not depend on which box is asked.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Unit.intersects(c.other), c.intersects);
    EXPECT_EQ(c.other.intersects(Unit), c.intersects);
  }
  CAABBox out;
  // The overlap takes the larger min and the smaller max on each axis: on y, max(0, -1) = 0 and
  // min(1, 0.5) = 0.5.
  ASSERT_TRUE(Unit.computeIntersection(CAABBox(CVector(0.5f, -1, 0.5f), CVector(2, 0.5f, 2)), out));
  EXPECT_EQ(out.min, CVector(0.5f, 0, 0.5f));
  EXPECT_EQ(out.max, CVector(1, 0.5f, 1));
  // This box must survive the failed call below, as disjoint boxes leave the output alone.
  out = CAABBox(CVector(7, 7, 7), CVector(8, 8, 8));
  EXPECT_FALSE(Unit.computeIntersection(CAABBox(CVector(3, 3, 3), CVector(4, 4, 4)), out));
  EXPECT_EQ(out.min, CVector(7, 7, 7));

  // out still holds the box at 7 to 8, so the result also proves that the union replaces the
  // output instead of growing it.
  Unit.computeUnion(CAABBox(CVector(-1, 0.5f, 0), CVector(0, 3, 0.5f)), out);
  EXPECT_EQ(out.min, CVector(-1, 0, 0));
  EXPECT_EQ(out.max, CVector(1, 3, 1));

  CAABBox c;
  c.setCenterHalfSize(CVector(1, 2, 3), CVector(1, 1, 2));
  EXPECT_EQ(c.min, CVector(0, 1, 1));
  EXPECT_EQ(c.max, CVector(2, 3, 5));
  EXPECT_EQ(c.getCenter(), CVector(1, 2, 3));
}

TEST(AABBox, TransformContainsAllMovedCorners) {
  Util::CMatrix34 m(Util::zRotation3(static_cast<float>(M_PI / 2)), CVector(0, 0, 5));
  CAABBox out;
  // The quarter turn maps (x, y) to (-y, x), so x covers -1 to 0 and y covers 0 to 1, while z is
  // raised by 5.
  Unit.transform(m, out);
  expectNear(out.min, CVector(-1, 0, 5));
  expectNear(out.max, CVector(0, 1, 6));
  for (int i = 0; i < 8; ++i) {
    // Bits 2, 1 and 0 of i choose x, y and z, which visits the eight corners once each.
    CVector corner(i & 4 ? 1.f : 0.f, i & 2 ? 1.f : 0.f, i & 1 ? 1.f : 0.f);
    CVector moved = m * corner;
    // There is no tolerance here: the box has to hold the corners as they come out after rounding.
    EXPECT_TRUE(moved.x >= out.min.x && moved.x <= out.max.x && moved.y >= out.min.y &&
                moved.y <= out.max.y && moved.z >= out.min.z && moved.z <= out.max.z)
        << "corner " << i;
  }
}

TEST(AABBox, RayHitsTheFirstFaceInOrderNotTheNearest) {
  struct Case {
    const char* name;
    CRay ray;
    bool hits;
    CVector point;
  } cases[] = {
      {"from -x", {{-5, 0.5f, 0.5f}, {1, 0, 0}}, true, {0, 0.5f, 0.5f}},
      // Coming from +x, the face x = min is tested first and wins although x = max is nearer.
      {"from +x", {{5, 0.5f, 0.5f}, {-1, 0, 0}}, true, {0, 0.5f, 0.5f}},
      {"from inside", {{0.5f, 0.5f, 0.5f}, {1, 0, 0}}, true, {1, 0.5f, 0.5f}},
      {"from above", {{0.25f, 4, 0.75f}, {0, -1, 0}}, true, {0.25f, 0, 0.75f}},
      {"grazing an edge", {{-1, 1, 0.5f}, {1, 0, 0}}, true, {0, 1, 0.5f}},
      {"missing", {{-5, 2, 0.5f}, {1, 0, 0}}, false, {}},
      {"pointing away", {{-5, 0.5f, 0.5f}, {-1, 0, 0}}, false, {}},
  };
  // From above, the ray reports y = 0 although it passes y = 1 first. From inside, the face x = 0
  // lies behind the origin, so x = 1 is reported. The form without a point must agree with the
  // other on each case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CVector point;
    EXPECT_EQ(Unit.intersectRay(c.ray, point), c.hits);
    EXPECT_EQ(Unit.intersectRay(c.ray), c.hits);
    if (c.hits) expectNear(point, c.point);
  }
}

TEST(AABBoxAccumulator, EmptyOneAndMany) {
  Util::CAABBoxAccumulator acc;
  EXPECT_TRUE(acc.isEmpty());
  // An empty accumulator returns the zero box, which only isEmpty() can tell from a real box at
  // the origin.
  EXPECT_EQ(acc.getBox().min, CVector::Null);
  EXPECT_EQ(acc.getBox().max, CVector::Null);
  CAABBox far(CVector(5, 5, 5), CVector(6, 7, 8));
  acc.add(far);
  EXPECT_EQ(acc.getBox().min, far.min);  // not united with the zero box
  EXPECT_EQ(acc.getBox().max, far.max);
  acc.add(CAABBox(CVector(-1, 6, 5), CVector(0, 6.5f, 9)));
  EXPECT_EQ(acc.getBox().min, CVector(-1, 5, 5));
  EXPECT_EQ(acc.getBox().max, CVector(6, 7, 9));
}

}  // namespace
