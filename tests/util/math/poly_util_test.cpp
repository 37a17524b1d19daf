/*
 * Checks clipping, offsetting, sorting, triangulating and mesh cutting on shapes small enough to
 * follow by hand. A plane keeps the side where normal.p + d >= 0, and a 2D line is the same thing
 * packed into a CVector, with the normal in x and y and the offset in z. Many expectations fix the
 * order of the output vertices as well as their positions, so a change that gives the same shape
 * from another starting vertex still fails. The mesh tests cut a cube given as a plain triangle
 * list, three points per triangle.
 */
#include "util/math/poly_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

using Util::CPlane;
using Util::CVector;
using Util::CVector2f;

namespace {

// The expected value comes first here, the reverse of the shared mathtest helper.
void expectNear(const CVector& expected, const CVector& actual) {
  EXPECT_NEAR(expected.x, actual.x, 1e-5f);
  EXPECT_NEAR(expected.y, actual.y, 1e-5f);
  EXPECT_NEAR(expected.z, actual.z, 1e-5f);
}

void expectPolygon(const std::vector<CVector>& expected, const std::vector<CVector>& actual) {
  // A size mismatch leaves this helper at once, before the loop could index past the shorter list;
  // the calling test itself goes on.
  ASSERT_EQ(expected.size(), actual.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    expectNear(expected[i], actual[i]);
  }
}

const std::vector<CVector> unitSquare = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};

// Half the length of the cross product is a triangle's area whatever its winding, so overlapping
// or reversed triangles add to the sum instead of cancelling.
double triangleListArea(const std::vector<CVector>& tris) {
  double area = 0;
  for (size_t i = 0; i + 2 < tris.size(); i += 3)
    area += 0.5 * Util::crossProduct(tris[i + 1] - tris[i], tris[i + 2] - tris[i]).norm();
  return area;
}

// The twelve triangles of the cube [0, 1]^3.
std::vector<CVector> unitCube() {
  // The bits of the index are the coordinates: bit 0 is x, bit 1 is y and bit 2 is z, so corner 5
  // is (1, 0, 1).
  std::vector<CVector> c;
  for (int i = 0; i < 8; ++i)
    c.emplace_back(float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1));
  // Each row walks round one face. All six are wound alike, with (P1 - P0) x (P2 - P0) pointing
  // into the cube; a row in the other sense would make the mesh inconsistent.
  const int faces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1},
                           {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
  std::vector<CVector> tris;
  for (const auto& f : faces) {
    for (int k : {f[0], f[1], f[2], f[0], f[2], f[3]}) tris.push_back(c[k]);
  }
  return tris;
}

}  // namespace

TEST(ClipPolygon, KeepsThePositiveSideStartingWithTheFirstEdge) {
  std::vector<CVector> polygon = unitSquare;
  // The plane is x = 0.5. The first edge enters and gives its crossing and (1, 0), the second
  // gives (1, 1), the third leaves and gives (0.5, 1), and the last is outside and gives nothing.
  Util::clipPolygon(CPlane(CVector(1, 0, 0), -0.5f), polygon);
  expectPolygon({{0.5f, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0.5f, 1, 0}}, polygon);
}

TEST(ClipPolygon, PolygonInsideIsRotatedToStartAtItsSecondVertex) {
  std::vector<CVector> out;
  // An edge with both ends inside contributes only its end vertex, so P0 arrives last, from the
  // closing edge.
  Util::clipPolygon(CPlane(CVector(1, 0, 0), 5.0f), unitSquare, out);
  expectPolygon({{1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}}, out);
}

TEST(ClipPolygon, PolygonOutsideOrEmptyGivesNothing) {
  // The old content must be gone afterwards, even though the clip produces no vertex.
  std::vector<CVector> out = {{9, 9, 9}};
  Util::clipPolygon(CPlane(CVector(1, 0, 0), -5.0f), unitSquare, out);
  EXPECT_TRUE(out.empty());
  std::vector<CVector> empty;
  Util::clipPolygon(CPlane(CVector(1, 0, 0), 0.0f), empty);
  EXPECT_TRUE(empty.empty());
}

TEST(ClipPolygon, VertexWithinToleranceIsTakenInsteadOfACrossing) {
  // The first vertex lies 1e-6 outside: the entering edge takes it unchanged instead of a
  // crossing computed from a distance near zero.
  const std::vector<CVector> triangle = {{-1e-6f, 0, 0}, {1, 0, 0}, {1, 1, 0}};
  std::vector<CVector> out;
  Util::clipPolygon(CPlane(CVector(1, 0, 0), 0.0f), triangle, out);
  ASSERT_EQ(4u, out.size());
  // Exact comparison shows that the input vertex was copied, not recomputed.
  EXPECT_EQ(triangle[0], out[0]);
  EXPECT_EQ(triangle[1], out[1]);
  EXPECT_EQ(triangle[2], out[2]);
  // The last edge leaves from (1, 1) far from the plane: a computed crossing near x = 0.
  EXPECT_NEAR(0.0f, out[3].x, 1e-5f);
}

TEST(ClipPolygon2D, ClipsByALineLikeThePlaneForm) {
  const std::vector<CVector2f> square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  std::vector<CVector2f> out;
  // y <= 0.25 is kept: -y + 0.25 >= 0.
  Util::clipPolygon2D(CVector(0, -1, 0.25f), square, out);
  ASSERT_EQ(4u, out.size());
  // The output starts with the contribution of the edge (P0, P1) and ends with P0.
  EXPECT_EQ(CVector2f(1, 0), out[0]);
  EXPECT_NEAR(0.25f, out[1].y, 1e-6f);
  EXPECT_NEAR(0.25f, out[2].y, 1e-6f);
  EXPECT_EQ(CVector2f(0, 0), out[3]);

  std::vector<CVector2f> inPlace = square;
  Util::clipPolygon2D(CVector(0, -1, 0.25f), inPlace);
  EXPECT_EQ(out, inPlace);
}

TEST(OffsetPolygon2D, MovesEdgesOutwardOrInward) {
  struct Case {
    float distance;
    float lo, hi;
  };
  for (const Case& c : {Case{0.1f, -0.1f, 1.1f}, Case{-0.25f, 0.25f, 0.75f}}) {
    SCOPED_TRACE(c.distance);
    std::vector<CVector2f> square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // For this counter-clockwise square a positive distance grows the shape: 0.1 moves the sides
    // from 0 and 1 to -0.1 and 1.1, while -0.25 shrinks them to 0.25 and 0.75. The vertices keep
    // their order.
    Util::offsetPolygon2D(c.distance, square);
    const CVector2f expected[] = {{c.lo, c.lo}, {c.hi, c.lo}, {c.hi, c.hi}, {c.lo, c.hi}};
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(expected[i].x, square[i].x, 1e-5f);
      EXPECT_NEAR(expected[i].y, square[i].y, 1e-5f);
    }
  }
}

TEST(OffsetPolygon2D, ParallelNeighbourEdgesMoveTheVertexAlongTheirNormal) {
  // (1, 0) lies on a straight run: both edges at it share one line.
  std::vector<CVector2f> polygon = {{0, 0}, {1, 0}, {2, 0}, {1, 1}};
  // Two edges on one line have no single intersection to place the vertex at, so it moves 0.5
  // along their outward normal (0, -1), from (1, 0) to (1, -0.5).
  Util::offsetPolygon2D(0.5f, polygon);
  EXPECT_NEAR(1.0f, polygon[1].x, 1e-5f);
  EXPECT_NEAR(-0.5f, polygon[1].y, 1e-5f);
}

TEST(Lines2D, LineThroughPointsAndIntersection) {
  const CVector a = Util::makeLine2D(CVector2f(0, 0), CVector2f(2, 0));
  EXPECT_NEAR(0.0f, a.x, 1e-6f);
  EXPECT_NEAR(-1.0f, a.y, 1e-6f);  // unit normal (b.y - a.y, a.x - b.x) normalised
  EXPECT_NEAR(0.0f, a.z, 1e-6f);
  // The difference (4, 0) normalises to (1, 0) with offset -1, the line x = 1, which crosses y = 0
  // at (1, 0).
  const CVector b = Util::makeLine2D(CVector2f(1, -1), CVector2f(1, 3));
  CVector2f p;
  ASSERT_TRUE(Util::intersectLines2D(a, b, p));
  EXPECT_NEAR(1.0f, p.x, 1e-6f);
  EXPECT_NEAR(0.0f, p.y, 1e-6f);
  EXPECT_FALSE(Util::intersectLines2D(a, Util::makeLine2D(CVector2f(0, 1), CVector2f(5, 1)), p));
}

TEST(PointLists, BoundsAndTransform) {
  // The four bounds come from different points, so no single point can supply them all.
  const CVector2f points[] = {{1, 5}, {-2, 3}, {4, -1}};
  float minX, minY, maxX, maxY;
  Util::computeBounds2D(points, 3, minX, minY, maxX, maxY);
  EXPECT_EQ(-2.0f, minX);
  EXPECT_EQ(-1.0f, minY);
  EXPECT_EQ(4.0f, maxX);
  EXPECT_EQ(5.0f, maxY);

  std::vector<CVector> moved = {{1, 2, 3}};
  Util::CMatrix34 m;
  m.setIdentity();
  m.setTrans(CVector(10, 0, 0));
  Util::transformPoints(m, moved);
  EXPECT_EQ(CVector(11, 2, 3), moved[0]);
}

TEST(SortAngularCCW, SortsCounterClockwiseFromTheFirstPoint) {
  std::vector<CVector> points = {{1, 0, 0}, {0, -1, 0}, {-1, 0, 0}, {0, 1, 0}};
  // This list is already in the sort's order and must stay as it is, while the one below turns the
  // other way and must be rearranged. The first point keeps its place in both.
  Util::sortAngularCCW(points, CPlane(CVector(0, 0, 1), 0));
  // Seen against the normal +z, (0, -1) follows (1, 0) in this sort's sense of turning.
  const std::vector<CVector> expected = {{1, 0, 0}, {0, -1, 0}, {-1, 0, 0}, {0, 1, 0}};
  std::vector<CVector> reversed = {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}};
  Util::sortAngularCCW(reversed, CPlane(CVector(0, 0, 1), 0));
  EXPECT_EQ(expected, points);
  EXPECT_EQ(expected, reversed);

  std::vector<CVector> two = {{5, 0, 0}, {1, 0, 0}};
  // With two points there is no turning sense, and the order stays as given.
  Util::sortAngularCCW(two, CPlane(CVector(0, 0, 1), 0));
  EXPECT_EQ(CVector(5, 0, 0), two[0]);
}

TEST(SortAngularCCW, CosineRoundedPastOneStillSortsTheCopyFirst) {
  // For this set the unit direction of the first point dotted with itself rounds to just
  // above 1; unclamped, its copy would get a NaN key and land anywhere.
  const CVector first(5.245601654052734f, -9.957879066467285f, 0);
  std::vector<CVector> points = {first,
                                 {-1.0922560691833496f, 4.430800437927246f, 0},
                                 {-5.424755573272705f, 8.905413627624512f, 0},
                                 first};
  Util::sortAngularCCW(points, CPlane(CVector(0, 0, 1), 0));
  // The first point and its copy have equal keys, so both must lead the list.
  EXPECT_EQ(first, points[0]);
  EXPECT_EQ(first, points[1]);
  for (const CVector& p : points) EXPECT_FALSE(std::isnan(p.x));
}

TEST(TriangulateFan, FansAndSkipsDegenerateTriangles) {
  const CVector pts[] = {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  std::vector<CVector> out;
  Util::triangulateFan(pts, 5, out);
  // (P0, P1, P2) has equal last vertices and is skipped.
  const std::vector<CVector> expected = {pts[0], pts[2], pts[3], pts[0], pts[3], pts[4]};
  EXPECT_EQ(expected, out);
  // Two points make no triangle. The call also leaves the earlier triangles in place, so the
  // output is not cleared.
  Util::triangulateFan(pts, 2, out);
  EXPECT_EQ(expected, out);
}

TEST(SectionMesh, MeshOnOneSideGivesAllOrNothing) {
  const std::vector<CVector> cube = unitCube();
  std::vector<CVector> out = {{7, 7, 7}};
  // The plane z = 2 has the whole cube on its negative side, so the old content is dropped and
  // nothing is added. With z = -2 below, the triangles come back unchanged and in order.
  Util::sectionMesh(cube, out, CPlane(CVector(0, 0, 1), -2.0f));
  EXPECT_TRUE(out.empty());
  Util::sectionMesh(cube, out, CPlane(CVector(0, 0, 1), 2.0f));
  EXPECT_EQ(cube, out);
}

// Threads sectioning at once each get their own answer: nothing is shared between calls.
TEST(SectionMesh, ConcurrentCallsDoNotShareScratchSpace) {
  const std::vector<CVector> cube = unitCube();
  std::vector<CVector> expected[2];
  const float heights[2] = {-0.25f, -0.75f};
  for (int i = 0; i < 2; ++i)
    Util::sectionMesh(cube, expected[i], CPlane(CVector(0, 0, 1), heights[i]));
  // If both heights gave the same mesh, mixed-up scratch data would go unnoticed.
  ASSERT_NE(expected[0], expected[1]);
  int mismatches[2] = {0, 0};
  // Each thread has its own out and writes only its own counter, so the test needs no lock.
  auto work = [&](int i) {
    std::vector<CVector> out;
    for (int run = 0; run < 3000; ++run) {
      Util::sectionMesh(cube, out, CPlane(CVector(0, 0, 1), heights[i]));
      if (out != expected[i]) ++mismatches[i];
    }
  };
  std::thread other(work, 1);
  work(0);
  // The join must come before the counters are read; without it, reading mismatches[1] would race
  // with the thread.
  other.join();
  EXPECT_EQ(mismatches[0], 0);
  EXPECT_EQ(mismatches[1], 0);
}

TEST(SectionMesh, CutCubeGetsItsUpperHalfAndACap) {
  std::vector<CVector> out;
  // The plane is z = 0.5, and the cut opening is closed with new triangles that lie in it.
  Util::sectionMesh(unitCube(), out, CPlane(CVector(0, 0, 1), -0.5f));
  ASSERT_EQ(0u, out.size() % 3);
  for (const CVector& p : out) EXPECT_GE(p.z, 0.5f - 1e-6f);
  // Top face 1, four half sides 0.5 each, and the square cap 1.
  EXPECT_NEAR(4.0, triangleListArea(out), 1e-5);
  // A second call starts afresh.
  std::vector<CVector> again;
  Util::sectionMesh(unitCube(), again, CPlane(CVector(0, 0, 1), -0.5f));
  EXPECT_EQ(out, again);
}
