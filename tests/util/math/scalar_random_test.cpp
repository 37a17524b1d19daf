// Scalar helpers and the system's own random generator.
#include <gtest/gtest.h>

#include <vector>

#include "util/math/math.h"

namespace {

TEST(Scalar, ClampAndLerp) {
  EXPECT_EQ(Util::clamp(5.0f, 0.0f, 3.0f), 3.0f);
  EXPECT_EQ(Util::clamp(-1.0f, 0.0f, 3.0f), 0.0f);
  EXPECT_EQ(Util::clamp(2.5f, 0.0f, 3.0f), 2.5f);
  EXPECT_EQ(Util::clamp<int>(7, 0, 3), 3);
  EXPECT_EQ(Util::clamp<int>(-7, 0, 3), 0);
  EXPECT_FLOAT_EQ(Util::lerp(2.0f, 6.0f, 0.25f), 3.0f);
  EXPECT_EQ(Util::lerp(Util::CVector(0, 0, 0), Util::CVector(4, 8, 12), 0.5f),
            Util::CVector(2, 4, 6));
  // The floor goes towards minus infinity; cutting off the fraction would give -1.
  EXPECT_EQ(Util::floorFloat(-1.5f), -2.0f);
  EXPECT_EQ(Util::absFloat(-1.5f), 1.5f);
}

TEST(Scalar, Centroid) {
  std::vector<Util::CVector> points = {{0, 0, 0}, {2, 0, 0}, {1, 3, 0}};
  EXPECT_EQ(Util::computeCentroid(points), Util::CVector(1, 1, 0));
  // No points give the null vector, not a division by zero.
  EXPECT_EQ(Util::computeCentroid({}), Util::CVector::Null);
}

TEST(Random, RangeCoversFifteenBits) {
  Util::seedRand15(12345);
  // Both start at the opposite end, so the first draw replaces them.
  int lowest = Util::Rand15Max, highest = 0;
  long long sum = 0;
  const int n = 100000;
  for (int i = 0; i < n; ++i) {
    int v = Util::rand15();
    ASSERT_GE(v, 0);
    ASSERT_LE(v, Util::Rand15Max);
    lowest = std::min(lowest, v);
    highest = std::max(highest, v);
    sum += v;
  }
  EXPECT_LT(lowest, 100);
  EXPECT_GT(highest, Util::Rand15Max - 100);
  // The mean of 100000 even draws strays by about 30 (32767 / sqrt(12 n)), so 300 leaves ample
  // room. The fixed seed makes each run see the same draws.
  EXPECT_NEAR(static_cast<double>(sum) / n, Util::Rand15Max / 2.0, 300.0);
  for (int i = 0; i < 1000; ++i) {
    float f = Util::randFloat();
    ASSERT_GE(f, 0.0f);
    // The top is inclusive: the draw is divided by 32767, so the largest draw gives exactly 1.
    ASSERT_LE(f, 1.0f);
  }
}

// Scenes laid out from a seed (metaball systems) must come out the same: the draws are those of
// state = state * 214013 + 2531011, bits 16 to 30, with the values worked out by hand.
TEST(Random, SequenceOfASeedIsFixed) {
  const struct {
    unsigned seed;
    std::vector<int> draws;
  } cases[] = {
      {1, {41, 18467, 6334, 26500, 19169}},
      {12345, {7584, 19164, 25795}},
  };
  for (const auto& c : cases) {
    // From seed 1 the state becomes 214013 + 2531011 = 2745024, and 2745024 >> 16 = 41 is the
    // first draw.
    Util::seedRand15(c.seed);
    std::vector<int> draws;
    for (size_t i = 0; i < c.draws.size(); ++i) draws.push_back(Util::rand15());
    EXPECT_EQ(draws, c.draws) << "seed " << c.seed;
  }
  Util::seedRand15(1);
  EXPECT_FLOAT_EQ(Util::randFloat(), 41.0f / 32767.0f);
}

TEST(Random, SeedRestartsTheSequence) {
  Util::seedRand15(7);
  std::vector<int> first;
  for (int i = 0; i < 20; ++i) first.push_back(Util::rand15());
  // Seeding has to reset the whole state, whatever was drawn before; otherwise the second run
  // would continue the first.
  Util::seedRand15(7);
  std::vector<int> again;
  for (int i = 0; i < 20; ++i) again.push_back(Util::rand15());
  EXPECT_EQ(first, again);
  Util::seedRand15(8);
  std::vector<int> other;
  for (int i = 0; i < 20; ++i) other.push_back(Util::rand15());
  EXPECT_NE(first, other);
}

}  // namespace
