/*
 * Pins down the arithmetic, ordering and conversions of the 3- and 4-component vectors. Exactly
 * representable results are mostly compared with EXPECT_EQ, while rounded ones such as unit
 * vectors, angles and colour fractions go through expectNear. The tests share no state.
 */
#include "util/math/vector.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/util/math/math_test_util.h"
#include "util/math/rgba.h"

namespace {

using mathtest::expectNear;
using Util::CVector;

TEST(Vector, ArithmeticAndProducts) {
  CVector a(1, 2, 3), b(4, -5, 6);
  EXPECT_EQ(a + b, CVector(5, -3, 9));
  EXPECT_EQ(a - b, CVector(-3, 7, -3));
  EXPECT_EQ(-a, CVector(-1, -2, -3));
  EXPECT_EQ(a * 2.0f, CVector(2, 4, 6));
  EXPECT_EQ(2.0f * a, CVector(2, 4, 6));
  EXPECT_EQ(b / 2.0f, CVector(2, -2.5f, 3));
  EXPECT_FLOAT_EQ(Util::dotProduct(a, b), 4 - 10 + 18);
  // Right-handed: I x J = K.
  EXPECT_EQ(Util::crossProduct(CVector::I, CVector::J), CVector::K);
  // Works out to (27, 6, -13); the mixed signs expose a swapped term.
  EXPECT_EQ(Util::crossProduct(a, b), CVector(2 * 6 - 3 * -5, 3 * 4 - 1 * 6, 1 * -5 - 2 * 4));
  EXPECT_FLOAT_EQ(CVector(3, 4, 12).norm(), 13.0f);
  EXPECT_FLOAT_EQ(CVector(3, 4, 12).norm2(), 169.0f);
}

TEST(Vector, NormalisingAZeroVectorLeavesIt) {
  EXPECT_EQ(CVector::Null.normed(), CVector::Null);
  CVector z;
  z.normalize();
  EXPECT_EQ(z, CVector(0, 0, 0));
  EXPECT_FALSE(std::isnan(z.x));
  CVector v(0, 3, 4);
  v.normalize();
  // The length is 5, so 3 and 4 become 0.6 and 0.8, neither exact in float.
  expectNear(v, CVector(0, 0.6f, 0.8f));
}

TEST(Vector, LexicographicOrder) {
  struct Case {
    CVector a, b;
    bool less;
  } cases[] = {
      {{1, 2, 3}, {1, 2, 4}, true}, {{1, 2, 3}, {1, 2, 3}, false}, {{1, 2, 4}, {1, 2, 3}, false},
      {{0, 9, 9}, {1, 0, 0}, true}, {{1, 1, 9}, {1, 2, 0}, true},  {{2, 0, 0}, {1, 9, 9}, false},
  };
  // A later component counts only when the earlier ones tie, so (0, 9, 9) comes before (1, 0, 0).
  // Equal vectors must give false, as ordered containers require of a strict order.
  for (const Case& c : cases) EXPECT_EQ(c.a < c.b, c.less) << c.a.x << "," << c.a.y << "," << c.a.z;
}

TEST(Vector, MinMaxAndBlend) {
  CVector v(1, 5, -2);
  v.setMax(CVector(3, 0, -1));
  EXPECT_EQ(v, CVector(3, 5, -1));
  v.setMin(CVector(0, 4, 7));
  EXPECT_EQ(v, CVector(0, 4, -1));
  // The two-argument form overwrites v: had the old y of 4 taken part, the result would not be 2.
  v.setMax(CVector(1, 1, 1), CVector(0, 2, 0));
  EXPECT_EQ(v, CVector(1, 2, 1));
  v.setMin(CVector(1, 1, 1), CVector(0, 2, 0));
  EXPECT_EQ(v, CVector(0, 1, 0));
  // The weight belongs to the argument: a quarter of the way from 0 to (4, 8, -4).
  expectNear(CVector(0, 0, 0).blend(CVector(4, 8, -4), 0.25f), CVector(1, 2, -1));
}

TEST(Vector, PolarCoordinates) {
  const float half = static_cast<float>(M_PI / 2);
  // The first angle turns from x towards z, the second lifts towards y, and the last argument is
  // the radius.
  expectNear(Util::polarCoordsToVector3(0, 0, 2), CVector(2, 0, 0));
  expectNear(Util::polarCoordsToVector3(half, 0, 2), CVector(0, 0, 2));
  expectNear(Util::polarCoordsToVector3(0, half, 2), CVector(0, 2, 0));
}

TEST(Vector, FromColourAndVector4) {
  Util::CRGBA red(255, 0, 0, 255);
  Util::CVector4 v4(red);
  EXPECT_EQ(v4, Util::CVector4(1, 0, 0, 1));
  // Channels are divided by 255, so 51 gives 0.2; the zero alpha is dropped and does not darken
  // the colour.
  expectNear(CVector(Util::CRGBA(0, 51, 255, 0)), CVector(0, 0.2f, 1));
  EXPECT_EQ(Util::CVector4(CVector(1, 2, 3)), Util::CVector4(1, 2, 3, 1));
  EXPECT_EQ(Util::CVector4(1, 2, 3), Util::CVector4(1, 2, 3, 1));
  EXPECT_EQ(2.0f * Util::CVector4(1, 2, 3, 4), Util::CVector4(2, 4, 6, 8));
  // w takes no part in the order.
  EXPECT_FALSE(Util::CVector4(1, 2, 3, 0) < Util::CVector4(1, 2, 3, 9));
  EXPECT_TRUE(Util::CVector4(1, 2, 3, 9) < Util::CVector4(1, 2, 4, 0));
}

}  // namespace
