// Running maxima over packed records: the highest value at each position of a record, whatever
// the values (0 and 0xffff included), wherever the highest lies and however the values are
// split between calls (whole blocks of 16 records, a rest, or fewer than a block).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/packed_lists.h"

namespace {

// Values cycling through a pattern below the peak, with the peak placed at one index.
std::vector<uint16_t> valuesWithPeak(size_t count, size_t at, uint16_t peak) {
  std::vector<uint16_t> values(count);
  for (size_t i = 0; i < count; ++i) values[i] = uint16_t((i * 7919) % (size_t(peak) + 1) / 2);
  if (at < count) values[at] = peak;
  return values;
}

template <size_t Stride>
std::vector<uint16_t> plainHighest(const std::vector<uint16_t>& values) {
  std::vector<uint16_t> highest(Stride, 0);
  for (size_t i = 0; i < values.size(); ++i)
    highest[i % Stride] = std::max(highest[i % Stride], values[i]);
  return highest;
}

template <size_t Stride>
std::vector<uint16_t> highestInPieces(const std::vector<uint16_t>& values, size_t pieceRecords) {
  Engine::CHighestByPosition<Stride> highest;
  const size_t records = values.size() / Stride;
  for (size_t done = 0; done < records;) {
    const size_t n = std::min(pieceRecords, records - done);
    highest.add(values.data() + done * Stride, n);
    done += n;
  }
  std::vector<uint16_t> out;
  for (size_t j = 0; j < Stride; ++j) out.push_back(highest.at(j));
  return out;
}

struct CCase {
  size_t records;
  size_t peakAt;
  uint16_t peak;
  size_t pieceRecords;
};

class HighestByPositionTest : public ::testing::TestWithParam<CCase> {};

TEST_P(HighestByPositionTest, MatchesAPlainMaximum) {
  const CCase& c = GetParam();
  const std::vector<uint16_t> single = valuesWithPeak(c.records, c.peakAt, c.peak);
  EXPECT_EQ(highestInPieces<1>(single, c.pieceRecords), plainHighest<1>(single));
  const std::vector<uint16_t> triangles = valuesWithPeak(c.records * 9, c.peakAt * 9 + 4, c.peak);
  EXPECT_EQ(highestInPieces<9>(triangles, c.pieceRecords), plainHighest<9>(triangles));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HighestByPositionTest,
    ::testing::Values(CCase{0, 0, 0, 16}, CCase{1, 0, 0, 16}, CCase{1, 0, 0xffff, 16},
                      CCase{15, 14, 0x8000, 16}, CCase{16, 0, 0xffff, 16},
                      CCase{16, 15, 0x7fff, 16}, CCase{17, 16, 0xffff, 16},
                      CCase{4096 + 5, 4096 + 4, 40000, 4096}, CCase{4096 + 5, 17, 65535, 4096},
                      CCase{4096 * 3, 4096 * 2 + 31, 8100, 4096}, CCase{100, 63, 1, 7},
                      CCase{64, 10, 0, 64},
                      // the highest in each quarter of a run of 64, and past the last run
                      CCase{4096, 4096 - 20, 0xffff, 4096}, CCase{4096, 4095, 0x8001, 4096},
                      CCase{64, 47, 0x7fff, 64}, CCase{80, 70, 300, 80}));

}  // namespace
