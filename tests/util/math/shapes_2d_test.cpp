/*
 * Checks the 2D point-in-triangle test and the matrix that carries one segment onto another. The
 * segment tests build a matrix with getTransformTo and apply it with transformed, so an error in
 * either shows in the mapped end points. End points alone would also fit a mirrored map, so the
 * last test follows a point off the segment.
 */
#include <gtest/gtest.h>

#include "util/math/segment.h"
#include "util/math/triangle_2d.h"

using Util::CSegment2D;
using Util::CTriangle2D;
using Util::CVector2f;

TEST(Triangle2D, ContainsPointWithEdgesAndVerticesInside) {
  const CTriangle2D tri(CVector2f(0, 0), CVector2f(1, 0), CVector2f(0, 1));
  // The same corners wound the other way: the answer must not depend on the winding.
  const CTriangle2D clockwise(CVector2f(0, 0), CVector2f(0, 1), CVector2f(1, 0));
  struct Case {
    CVector2f p;
    bool inside;
  };
  const Case cases[] = {
      {{0.2f, 0.2f}, true}, {{0, 0}, true},        {{1, 0}, true},         {{0.5f, 0}, true},
      {{0.5f, 0.5f}, true}, {{0.6f, 0.6f}, false}, {{-0.1f, 0.2f}, false}, {{0.2f, -0.1f}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.p.x << ", " << c.p.y);
    EXPECT_EQ(c.inside, tri.containsPoint(c.p));
    EXPECT_EQ(c.inside, clockwise.containsPoint(c.p));
  }
}

TEST(Segment2D, TransformMapsOneSegmentOntoTheOther) {
  // A turn, scale and shift together, then a pure shift by 0.1, then a quarter turn taking (0, 1)
  // to (1, 0).
  const CSegment2D pairs[][2] = {
      {{{1, 1}, {3, 2}}, {{1, 2}, {3, 4}}},
      {{{0, 0}, {1, 1}}, {{0.1f, 0.1f}, {1.1f, 1.1f}}},
      {{{0, 0}, {0, 1}}, {{0, 0}, {1, 0}}},
  };
  for (const auto& pair : pairs) {
    Util::CMatrix3 m;
    pair[0].getTransformTo(pair[1], m);
    const CSegment2D mapped = pair[0].transformed(m);
    EXPECT_NEAR(pair[1].Start.x, mapped.Start.x, 1e-4f);
    EXPECT_NEAR(pair[1].Start.y, mapped.Start.y, 1e-4f);
    EXPECT_NEAR(pair[1].End.x, mapped.End.x, 1e-4f);
    EXPECT_NEAR(pair[1].End.y, mapped.End.y, 1e-4f);
    // A similarity: the bottom row stays (0, 0, 1).
    EXPECT_NEAR(0.0f, m(2, 0), 1e-5f);
    EXPECT_NEAR(0.0f, m(2, 1), 1e-5f);
    EXPECT_NEAR(1.0f, m(2, 2), 1e-5f);
  }
}

TEST(Segment2D, SimilarityKeepsAnglesOfOtherPoints) {
  // (0, 0)-(1, 0) onto (0, 0)-(0, 2): a quarter turn and a scale of 2.
  Util::CMatrix3 m;
  CSegment2D({0, 0}, {1, 0}).getTransformTo(CSegment2D({0, 0}, {0, 2}), m);
  // The turn takes (0, 1) to (-1, 0) and the scale to (-2, 0); a mirrored map would give (2, 0).
  const CSegment2D probe = CSegment2D({0, 0}, {0, 1}).transformed(m);
  EXPECT_NEAR(-2.0f, probe.End.x, 1e-5f);
  EXPECT_NEAR(0.0f, probe.End.y, 1e-5f);
}
