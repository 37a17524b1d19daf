/*
 * Checks the 3x3, 3x4 and 4x4 matrices against values worked out by hand. The 3x3 and 3x4 forms
 * act on column vectors, so the right factor of a product applies first, while the 4x4 product is
 * tested with row vectors and the translation in the last row. Results made from small whole
 * numbers can be compared exactly; those that go through sines or thirds need the tolerance of
 * expectNear. The Matrix34 tests share rigid(), which returns a fresh value per call, so no test
 * can disturb another.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tests/util/math/math_test_util.h"
#include "util/math/math.h"

namespace {

using mathtest::expectNear;
using Util::CMatrix3;
using Util::CMatrix34;
using Util::CMatrix4;
using Util::CVector;

const float HalfPi = static_cast<float>(M_PI / 2);

// The last element is 10 because 1 to 9 in order would be singular; with 10 the determinant is 2 +
// 4 - 9 = -3.
const CMatrix3 A(1, 2, 3, 4, 5, 6, 7, 8, 10);

TEST(Matrix3, LayoutAndAxes) {
  EXPECT_FLOAT_EQ(A(1, 2), 6.0f);
  // Elements are given row by row, but the axes I, J and K are the columns.
  EXPECT_EQ(A.getI(), CVector(1, 4, 7));
  EXPECT_EQ(A.getK(), CVector(3, 6, 10));
  CMatrix3 m;
  EXPECT_EQ(m, CMatrix3::Identity);
  // setRot takes the three axes and stores them as columns, so the row-wise constructor lists the
  // same matrix transposed.
  m.setRot(CVector(1, 2, 3), CVector(4, 5, 6), CVector(7, 8, 9));
  EXPECT_EQ(m, CMatrix3(1, 4, 7, 2, 5, 8, 3, 6, 9));
  EXPECT_EQ(m.transposed(), CMatrix3(1, 2, 3, 4, 5, 6, 7, 8, 9));
  // The scale replaces the whole matrix: the off-diagonal elements left by setRot must become 0.
  m.setScale(2, 3, 4);
  EXPECT_EQ(m, CMatrix3(2, 0, 0, 0, 3, 0, 0, 0, 4));
}

TEST(Matrix3, ProductVectorAndDeterminant) {
  const CMatrix3 b(2, 0, 1, 1, 3, 0, 0, 1, 4);
  EXPECT_EQ(A * b, CMatrix3(4, 9, 13, 13, 21, 28, 22, 34, 47));
  EXPECT_EQ(A * CVector(1, 1, 1), CVector(6, 15, 25));
  EXPECT_FLOAT_EQ(A.det(), -3.0f);
  EXPECT_EQ(A + b, CMatrix3(3, 2, 4, 5, 8, 6, 7, 9, 14));
  EXPECT_EQ(A - A, CMatrix3(0, 0, 0, 0, 0, 0, 0, 0, 0));
  EXPECT_EQ(2.0f * b, b * 2.0f);
  EXPECT_EQ(b / 2.0f, CMatrix3(1, 0, 0.5f, 0.5f, 1.5f, 0, 0, 0.5f, 2));
}

TEST(Matrix3, InverseIsAdjugateOverDeterminant) {
  // The first element is (5 * 10 - 6 * 8) / -3 = -2/3.
  CMatrix3 expected(-2.f / 3, -4.f / 3, 1, -2.f / 3, 11.f / 3, -2, 1, -2, 1);
  expectNear(A.inverted(), expected);
  CMatrix3 m = A;
  m.invert();
  expectNear(m * A, CMatrix3::Identity);
  // Singular: no check, the result is not finite.
  CMatrix3 singular(1, 2, 3, 2, 4, 6, 0, 0, 1);
  // The second row is twice the first, so the determinant is 0 and element 0 becomes 4 / 0.
  EXPECT_FALSE(std::isfinite(singular.inverted().m[0]));
}

TEST(Matrix3, AxisRotationsTurnAxesCounterClockwise) {
  expectNear(Util::zRotation3(HalfPi) * CVector::I, CVector::J);
  expectNear(Util::xRotation3(HalfPi) * CVector::J, CVector::K);
  expectNear(Util::yRotation3(HalfPi) * CVector::K, CVector::I);
  // z * y * x: x first.
  CVector e(HalfPi, HalfPi, 0);
  // With x first, J turns to K and then to I. In the other order the y turn would leave J alone
  // and the result would be K.
  expectNear(Util::eulerMatrix3(e) * CVector::J, Util::yRotation3(HalfPi) * CVector::K);
  CVector v = CVector::I;
  v.rotateBy(Util::zRotation3(HalfPi));
  expectNear(v, CVector::J);
}

TEST(Matrix3, FromQuaternionFollowsItsTable) {
  // 90 degrees about K: w = z = sqrt(1/2); rows (0, 1, 0), (-1, 0, 0), (0, 0, 1).
  CMatrix3 m(Util::CQuat(HalfPi, CVector::K));
  expectNear(m, CMatrix3(0, 1, 0, -1, 0, 0, 0, 0, 1));
  expectNear(CMatrix3(Util::CQuat(1, 0, 0, 0)), CMatrix3::Identity);
}

// Rotation 90 degrees about Z, translation (1, 2, 3).
CMatrix34 rigid() { return CMatrix34(CMatrix3(0, -1, 0, 1, 0, 0, 0, 0, 1), CVector(1, 2, 3)); }

TEST(Matrix34, CompositionAndPoints) {
  CMatrix34 scale;
  scale.setScale(2, 2, 2);
  scale.setTrans(1, 0, 0);
  CMatrix34 ab = rigid() * scale;
  EXPECT_EQ(ab, CMatrix34(CMatrix3(0, -2, 0, 2, 0, 0, 0, 0, 2), CVector(1, 3, 3)));
  // The scale applies first: (1, 1, 1) becomes (3, 2, 2), the rotation makes it (-2, 3, 2), and
  // adding (1, 2, 3) gives (-1, 5, 5).
  EXPECT_EQ(ab * CVector(1, 1, 1), CVector(-1, 5, 5));
  EXPECT_EQ(rigid() * (scale * CVector(1, 1, 1)), CVector(-1, 5, 5));
  Util::CRay ray = rigid() * Util::CRay(CVector(1, 0, 0), CVector(1, 0, 0));
  EXPECT_EQ(ray.origin, CVector(1, 3, 3));
  EXPECT_EQ(ray.direction, CVector(0, 1, 0));  // not translated
}

TEST(Matrix34, InverseAndTransposeMeanings) {
  CMatrix34 ab(CMatrix3(0, -2, 0, 2, 0, 0, 0, 0, 2), CVector(1, 3, 3));
  CMatrix34 inv = ab.inverted();
  // The inverse translation is the old one taken through the inverted 3x3 part and negated: (1, 3,
  // 3) gives (1.5, -0.5, 1.5), hence (-1.5, 0.5, -1.5).
  expectNear(inv,
             CMatrix34(CMatrix3(0, 0.5f, 0, -0.5f, 0, 0, 0, 0, 0.5f), CVector(-1.5f, 0.5f, -1.5f)));
  expectNear(inv * CVector(-1, 5, 5), CVector(1, 1, 1));
  CMatrix34 inPlace = ab;
  inPlace.invert();
  EXPECT_EQ(inPlace, inv);

  // The transpose is the inverse of a rigid transform only.
  CMatrix34 t = rigid().transposed();
  EXPECT_EQ(t, CMatrix34(CMatrix3(0, 1, 0, -1, 0, 0, 0, 0, 1), CVector(-2, 1, -3)));
  expectNear(t * rigid(), CMatrix34::Identity);
  // ab scales by 2, so its transpose holds 2 where the inverse needs 0.5.
  EXPECT_NE(ab.transposed(), inv);
}

TEST(Matrix34, RowsAndFourByFourForms) {
  Util::CVector4 rows[3];
  rigid().getRows(rows);
  EXPECT_EQ(rows[0], Util::CVector4(0, -1, 0, 1));
  EXPECT_EQ(rows[1], Util::CVector4(1, 0, 0, 2));
  EXPECT_EQ(rows[2], Util::CVector4(0, 0, 1, 3));

  // This form keeps the translation in the last column and adds the row (0, 0, 0, 1). The device
  // form below is its transpose, so the two must not be mixed up.
  CMatrix4 m4 = rigid().toMatrix4();
  const float expected[16] = {0, -1, 0, 1, 1, 0, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m4.m[i], expected[i]) << i;

  // The device form: the first three rows are the axes, the fourth the translation.
  CMatrix4 device;
  const float d[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
  std::copy(d, d + 16, device.m);
  EXPECT_EQ(Util::toMatrix34(device), rigid());
}

TEST(Matrix34, ReflectionThroughAPlane) {
  CMatrix34 m;
  m.setReflection(CVector(0, 1, 0), -1);  // the plane y = 1
  // The point is 4 above the plane y = 1 and lands 4 below it, at -3. A point on the plane stays
  // where it is.
  EXPECT_EQ(m * CVector(3, 5, 7), CVector(3, -3, 7));
  EXPECT_EQ(m * CVector(0, 1, 0), CVector(0, 1, 0));
}

TEST(Matrix34, LookAt) {
  struct Case {
    const char* name;
    CVector eye, target;
    float roll;
    CVector up, fallback;
    CVector i, j, k;
  } cases[] = {
      {"along +z", {0, 0, 0}, {0, 0, 5}, 0, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {"along +x", {1, 2, 3}, {3, 2, 3}, 0, {0, 1, 0}, {0, 0, 1}, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
      {"up tilted", {0, 0, 0}, {0, 0, 2}, 0, {0, 2, 7}, {1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {"roll 90",
       {1, 2, 3},
       {3, 2, 3},
       HalfPi,
       {0, 1, 0},
       {0, 0, 1},
       {0, -1, 0},
       {0, 0, -1},
       {1, 0, 0}},
      // Up parallel to the view: the fall-back, not normalised, negated by the sign of dot(K, up).
      {"up parallel",
       {0, 0, 0},
       {0, 5, 0},
       0,
       {0, 1, 0},
       {0, 0, 2},
       {2, 0, 0},
       {0, 0, -2},
       {0, 1, 0}},
      {"up anti-parallel",
       {0, 0, 0},
       {0, 5, 0},
       0,
       {0, -1, 0},
       {0, 0, 2},
       {-2, 0, 0},
       {0, 0, 2},
       {0, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMatrix34 m;
    m.setLookAt(c.eye, c.target, c.roll, c.up, c.fallback);
    expectNear(m.getI(), c.i);
    expectNear(m.getJ(), c.j);
    expectNear(m.getK(), c.k);
    EXPECT_EQ(m.getTrans(), c.eye);
  }
}

TEST(Matrix34, ElementWiseOperations) {
  CMatrix34 a = rigid();
  EXPECT_EQ(a + a, a * 2.0f);
  EXPECT_EQ((a * 2.0f) / 2.0f, a);
  EXPECT_EQ(a - a, CMatrix34(CMatrix3(0, 0, 0, 0, 0, 0, 0, 0, 0), CVector(0, 0, 0)));
  CMatrix34 b = a;
  // Only the translation differs, so the comparison has to cover it as well as the 3x3 part.
  b.t.z = 4;
  EXPECT_NE(a, b);
  b.setIdentity();
  EXPECT_EQ(b, CMatrix34::Identity);
}

TEST(Matrix34, PlaneIntoSourceSpace) {
  // The plane x = 0 seen through a translation by (1, 2, 3) is x + 1 = 0 in source space.
  CMatrix34 m;
  m.setTrans(1, 2, 3);
  Util::CVector4 out;
  // Putting q + (1, 2, 3) into the plane equation leaves the normal as it is and makes the fourth
  // component n.t + d = 1 + 0 = 1.
  CMatrix34::rotateVector(out, Util::CVector4(1, 0, 0, 0), m);
  EXPECT_EQ(out, Util::CVector4(1, 0, 0, 1));
}

TEST(Matrix4, ProductAndInverse) {
  CMatrix4 scale, move;
  scale(0, 0) = 2;
  scale(1, 1) = 4;
  scale(2, 2) = 8;
  move(3, 0) = 1;
  move(3, 1) = 2;
  move(3, 2) = 3;
  // The translation row stays (1, 2, 3). Multiplied the other way round it would be scaled to (2,
  // 8, 24).
  CMatrix4 sm = scale * move;  // row vectors: scale, then move
  const float expected[16] = {2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 8, 0, 1, 2, 3, 1};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(sm.m[i], expected[i]) << i;

  CMatrix4 inv;
  const float invExpected[16] = {0.5f, 0, 0,      0, 0,     0.25f, 0,       0,
                                 0,    0, 0.125f, 0, -0.5f, -0.5f, -0.375f, 1};
  std::copy(invExpected, invExpected + 16, inv.m);
  // The inverse undoes the move first and then the scale, so its last row is -1/2, -2/4, -3/8.
  expectNear(sm.inverted(), inv);

  // A dense matrix: the product with its inverse is the identity.
  CMatrix4 dense;
  const float d[16] = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3};
  std::copy(d, d + 16, dense.m);
  CMatrix4 di = dense;
  di.invert();
  // Both orders are checked, since a wrong inverse could otherwise pass from one side within the
  // tolerance.
  expectNear(dense * di, CMatrix4(), 1e-5f);
  expectNear(di * dense, CMatrix4(), 1e-5f);

  CMatrix4 singular;
  singular(1, 1) = 0;
  // Row 1 is now all zeros, so no inverse exists; m[5] is element (1, 1), where the division by
  // zero shows.
  EXPECT_FALSE(std::isfinite(singular.inverted().m[5]));
}

TEST(Matrix4, Transpose) {
  CMatrix4 m;
  m(0, 3) = 5;
  EXPECT_EQ(m.transposed()(3, 0), 5.0f);
  EXPECT_EQ(m.transposed().transposed(), m);
}

}  // namespace
