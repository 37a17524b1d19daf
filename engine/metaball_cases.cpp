// The marching-cubes tables of metaball systems: the symmetry search that maps every corner
// mask to a base case, and the base cases' triangles.
#include "engine/metaball.h"

#include <stdexcept>

namespace Engine {

namespace {

using TPermutation = std::array<int32_t, 8>;

// Three quarter turns and three mirrors of the cube, as corner permutations.
constexpr TPermutation R1 = {2, 3, 6, 7, 0, 1, 4, 5};
constexpr TPermutation R2 = {1, 5, 3, 7, 0, 4, 2, 6};
constexpr TPermutation R3 = {1, 3, 0, 2, 5, 7, 4, 6};
constexpr TPermutation M1 = {1, 0, 3, 2, 5, 4, 7, 6};
constexpr TPermutation M2 = {2, 3, 0, 1, 6, 7, 4, 5};
constexpr TPermutation M3 = {4, 5, 6, 7, 0, 1, 2, 3};

constexpr int32_t NotBase = -1;

// The base case of each base mask; NotBase for every other mask.
std::array<int32_t, 256> baseCaseOfMask() {
  std::array<int32_t, 256> table;
  table.fill(NotBase);
  // Each entry is a mask and its case. One set corner and one clear corner are separate cases:
  // mask 1 is case 1, mask 239 is case 21.
  const int32_t pairs[][2] = {{0, 0},    {1, 1},    {3, 2},    {33, 3},   {14, 4},   {15, 5},
                              {30, 6},   {105, 7},  {77, 8},   {129, 10}, {131, 11}, {146, 12},
                              {153, 13}, {141, 14}, {79, 15},  {199, 16}, {207, 17}, {109, 18},
                              {111, 19}, {231, 20}, {239, 21}, {255, 22}};
  for (const auto& pair : pairs) table[size_t(pair[0])] = pair[1];
  return table;
}

// A corner mask on its way through the symmetries. After any number of steps, bit i of mask is the
// original mask's bit corners[i], which leads a base case's corners back to the real cube.
struct CConfiguration {
  TPermutation corners = {0, 1, 2, 3, 4, 5, 6, 7};
  uint32_t mask = 0;

  void apply(const TPermutation& t) {
    const TPermutation before = corners;
    const uint32_t oldMask = mask;
    mask = 0;
    for (size_t i = 0; i < 8; ++i) {
      // Corners and mask must move by the same t[i]. Mask 2 under R3: t[0] is 1, so bit 0 takes
      // the set bit, giving mask 1 and corners[0] = 1.
      corners[i] = before[size_t(t[i])];
      mask |= ((oldMask >> t[i]) & 1u) << i;
    }
  }
  void apply(const TPermutation& t, int times) {
    for (int i = 0; i < times; ++i) apply(t);
  }
};

// Tries turns alone first, then adds mirrors; the first hit wins. mask must be below 256, since it
// indexes bases untransformed too. Mask 2 reaches base mask 1 at m = 1, so out gets case 1 and
// R3's corners. When nothing matches, out is left untouched.
bool classify(uint32_t mask, const std::array<int32_t, 256>& bases,
              CMetaballSystem::CCubeCase& out) {
  for (int j = 0; j < 8; ++j)
    for (int k = 0; k < 4; ++k)
      for (int l = 0; l < 4; ++l)
        for (int m = 0; m < 4; ++m) {
          CConfiguration c;
          c.mask = mask;
          c.apply(R1, k);
          c.apply(R2, l);
          c.apply(R3, m);
          if (j & 1) c.apply(M1);
          if (j & 2) c.apply(M2);
          if (j & 4) c.apply(M3);
          if (bases[c.mask] == NotBase) continue;
          out.baseCase = bases[c.mask];
          out.corners = c.corners;
          // An odd number of mirrors reverses the winding of the base triangles. No turn takes
          // mask 78 to a base mask, but M1 alone gives 141: case 14, flipped.
          out.flipped = (((j & 1) + ((j >> 1) & 1) + ((j >> 2) & 1)) & 1) != 0;
          return true;
        }
  return false;
}

using TTriangle = std::array<int8_t, 6>;
using TTriangles = std::vector<TTriangle>;

// A triangle is three corner pairs, each naming the cube edge a vertex lies on, with one end set
// in the base mask and the other clear. Case 1 cuts edges 0-1, 0-2 and 0-4. Cases 0 and 22 have no
// such edge and stay empty.
std::array<TTriangles, 23> makeBaseTriangles() {
  std::array<TTriangles, 23> t;
  t[1] = {{0, 1, 0, 2, 0, 4}};
  t[2] = {{0, 4, 1, 5, 0, 2}, {0, 2, 1, 5, 1, 3}};
  t[3] = {{0, 1, 0, 2, 0, 4}, {5, 4, 5, 7, 5, 1}};
  t[4] = {{0, 1, 1, 5, 0, 2}, {0, 2, 1, 5, 2, 6}, {2, 6, 1, 5, 3, 7}};
  t[5] = {{0, 4, 3, 7, 2, 6}, {0, 4, 1, 5, 3, 7}};
  t[6] = {{4, 6, 4, 5, 4, 0}, {0, 2, 0, 1, 1, 5}, {0, 2, 1, 5, 2, 6}, {2, 6, 1, 5, 3, 7}};
  t[7] = {{0, 1, 0, 2, 0, 4}, {2, 3, 1, 3, 3, 7}, {4, 5, 5, 7, 5, 1}, {6, 4, 6, 2, 6, 7}};
  t[8] = {{4, 6, 4, 0, 6, 7}, {0, 4, 0, 1, 6, 7}, {0, 1, 3, 7, 6, 7}, {0, 1, 1, 3, 3, 7}};
  t[10] = {{0, 1, 0, 2, 0, 4}, {6, 7, 3, 7, 5, 7}};
  t[11] = {{0, 4, 1, 5, 0, 2}, {0, 2, 1, 5, 1, 3}, {6, 7, 3, 7, 5, 7}};
  t[12] = {{4, 6, 4, 5, 0, 4}, {6, 7, 3, 7, 5, 7}, {1, 0, 1, 5, 1, 3}};
  t[13] = {{4, 6, 4, 5, 0, 2}, {0, 2, 4, 5, 0, 1}, {2, 3, 5, 7, 6, 7}, {2, 3, 1, 3, 5, 7}};
  t[14] = {{6, 2, 4, 0, 0, 1}, {6, 2, 0, 1, 5, 7}, {6, 2, 5, 7, 6, 7}, {0, 1, 1, 3, 5, 7}};
  t[15] = {{0, 4, 1, 5, 4, 6}, {4, 6, 1, 5, 3, 7}, {4, 6, 3, 7, 6, 7}};
  t[16] = {{0, 4, 5, 7, 4, 6},
           {0, 4, 2, 3, 5, 7},
           {2, 3, 3, 7, 5, 7},
           {0, 4, 1, 5, 2, 3},
           {2, 3, 1, 5, 1, 3}};
  t[17] = {{0, 4, 1, 5, 4, 6}, {4, 6, 1, 5, 5, 7}};
  t[18] = {{4, 6, 0, 4, 0, 1},
           {4, 6, 0, 1, 6, 7},
           {6, 7, 0, 1, 1, 3},
           {6, 7, 1, 3, 3, 7},
           {5, 4, 5, 7, 5, 1}};
  t[19] = {{4, 6, 0, 4, 6, 7}, {6, 7, 0, 4, 3, 7}, {0, 4, 4, 5, 3, 7}, {4, 5, 5, 7, 3, 7}};
  t[20] = {{4, 6, 4, 0, 4, 5}, {3, 2, 3, 7, 3, 1}};
  t[21] = {{4, 6, 4, 0, 4, 5}};
  return t;
}

}  // namespace

void CMetaballSystem::buildCaseTable(std::array<CCubeCase, 256>& table) {
  static const std::array<int32_t, 256> bases = baseCaseOfMask();
  for (uint32_t mask = 0; mask < 256; ++mask)
    if (!classify(mask, bases, table[mask]))
      throw std::logic_error("metaball case table: a corner mask matches no base case");
}

const std::vector<std::array<int8_t, 6>>& CMetaballSystem::getBaseTriangles(int32_t baseCase) {
  static const std::array<TTriangles, 23> triangles = makeBaseTriangles();
  // A case outside 0 to 22 throws std::out_of_range; a negative one does too, as the cast makes it
  // huge.
  return triangles.at(size_t(baseCase));
}

}  // namespace Engine
