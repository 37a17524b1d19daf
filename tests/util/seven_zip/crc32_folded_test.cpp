#include "util/seven_zip/crc32_folded.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// The checksum a bit at a time, straight from its definition.
uint32_t bitwise(uint32_t checksum, const uint8_t* data, size_t size) {
  uint32_t crc = ~checksum;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

std::vector<uint8_t> randomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& byte : bytes) byte = uint8_t(random());
  return bytes;
}

TEST(Crc32Folded, KnownValues) {
  const std::string digits = "123456789";
  EXPECT_EQ(Util::crc32Folded(0, reinterpret_cast<const uint8_t*>(digits.data()), digits.size()),
            0xcbf43926u);
  EXPECT_EQ(Util::crc32Folded(0, nullptr, 0), 0u);
  EXPECT_EQ(Util::crc32Folded(0x12345678, nullptr, 0), 0x12345678u);
  // Zeroes and ones, where a wrong reduction constant shows in every lane alike.
  for (uint8_t fill : {uint8_t(0), uint8_t(0xff)}) {
    const std::vector<uint8_t> bytes(4096, fill);
    EXPECT_EQ(Util::crc32Folded(0, bytes.data(), bytes.size()),
              bitwise(0, bytes.data(), bytes.size()))
        << int(fill);
  }
}

// Every length around the folding's steps (64 bytes to start, 64 a round, 16 at the end, the
// rest byte by byte), at every alignment, from a fresh start and continued.
TEST(Crc32Folded, MatchesTheDefinitionAtEveryLengthAndAlignment) {
  const std::vector<uint8_t> bytes = randomBytes(1024 + 16, 5);
  for (uint32_t start : {0u, 0xffffffffu, 0x9e3779b9u})
    for (size_t offset = 0; offset < 16; ++offset)
      for (size_t size = 0; size <= 1024; ++size)
        ASSERT_EQ(Util::crc32Folded(start, bytes.data() + offset, size),
                  bitwise(start, bytes.data() + offset, size))
            << "start " << start << ", offset " << offset << ", size " << size;
}

// A file checked in pieces, as the reader takes them, gives the checksum of the whole.
TEST(Crc32Folded, PiecesContinueToTheWhole) {
  const std::vector<uint8_t> bytes = randomBytes(size_t(3) << 20, 9);
  const uint32_t whole = bitwise(0, bytes.data(), bytes.size());
  EXPECT_EQ(Util::crc32Folded(0, bytes.data(), bytes.size()), whole);
  for (size_t piece : {size_t(1), size_t(63), size_t(64), size_t(65536 + 7), size_t(1) << 20}) {
    uint32_t checksum = 0;
    for (size_t at = 0; at < bytes.size(); at += piece)
      checksum = Util::crc32Folded(checksum, bytes.data() + at, std::min(piece, bytes.size() - at));
    EXPECT_EQ(checksum, whole) << "pieces of " << piece;
  }
}

}  // namespace
