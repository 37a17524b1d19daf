#include <bzlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/util/seven_zip/archive_test_support.h"
#include "util/seven_zip/bzip2_block.h"

// The reader's own BZip2 block decoder, held to what libbz2 packs. The reader hands any block the
// decoder refuses to libbz2, which would hide a decoder that refuses sound blocks: here each block
// must be decoded by the decoder itself, byte for byte.
namespace {

using ArchiveTest::patterned;

std::string packed(const std::string& bytes, int level) {
  std::vector<char> out(bytes.size() + bytes.size() / 50 + 1024);
  unsigned size = unsigned(out.size());
  const int status = BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(bytes.data()),
                                              unsigned(bytes.size()), level, 0, 0);
  EXPECT_EQ(status, BZ_OK);
  return std::string(out.data(), size);
}

// The stream's blocks one after another, as the reader takes them, each handed out in pieces of
// `piece` bytes, and its end: false where the decoder refuses a block or a checksum does not match.
// Each block must hand out as many bytes as its size says, then none.
bool decodeStream(const std::string& stream, std::string& out, size_t piece = size_t(1) << 20) {
  Util::CBZip2Bits bits;
  bool handed = false;
  bits.start([&](const uint8_t*& data, size_t& size) {
    if (handed) return false;
    handed = true;
    data = reinterpret_cast<const uint8_t*>(stream.data());
    size = stream.size();
    return true;
  });
  uint32_t magic = 0, level = 0;
  if (!bits.read(24, magic) || magic != 0x425a68 || !bits.read(8, level)) return false;
  Util::CBZip2BlockDecoder decoder;
  std::vector<uint8_t> buffer(piece);
  uint32_t combined = 0;
  for (;;) {
    uint32_t high = 0, low = 0;
    if (!bits.read(24, high) || !bits.read(24, low)) return false;
    const uint64_t mark = uint64_t(high) << 24 | low;
    if (mark == 0x177245385090ull) {
      uint32_t stored = 0;
      return bits.read(32, stored) && stored == combined;
    }
    if (mark != 0x314159265359ull) return false;
    uint32_t checksum = 0;
    if (!decoder.decode(bits, int(level - '0'), checksum)) {
      EXPECT_EQ(decoder.left(), 0u);
      EXPECT_EQ(decoder.give(buffer.data(), piece), 0u);
      return false;
    }
    const uint64_t size = decoder.size();
    uint64_t given = 0;
    for (size_t got; (got = decoder.give(buffer.data(), piece)) > 0; given += got) {
      EXPECT_LE(got, piece);
      EXPECT_EQ(decoder.left(), size - given - got);
      out.append(reinterpret_cast<const char*>(buffer.data()), got);
    }
    EXPECT_EQ(given, size);
    combined = (combined << 1 | combined >> 31) ^ checksum;
  }
}

struct CSample {
  const char* name;
  std::string bytes;
};

std::vector<CSample> samples() {
  std::string runs;
  for (int length = 1; length < 300; ++length)
    runs += std::string(size_t(length), char('a' + length % 26));
  std::string every;
  for (int round = 0; round < 40; ++round)
    for (int value = 0; value < 256; ++value) every += char((value * 37 + round) & 0xff);
  std::string text;
  for (int i = 0; text.size() < 1500000; ++i)
    text += "material " + std::to_string(i % 911) + " = { wall }\n";
  std::string repeated, pairs;
  for (int i = 0; i < 25090; ++i) repeated += "yxxxx";
  for (int i = 0; i < 50000; ++i) pairs += "ab";
  return {
      {"one byte", "x"},
      // Their links make a cycle for each repeat, which the walk goes round as often.
      {"one string repeated", repeated},
      {"two bytes repeated", pairs},
      {"two bytes", "ba"},
      {"fewer bytes than the walk has stretches", "abracadabra, abracadabra"},
      {"one byte value", std::string(70, 'q')},
      {"runs around four", runs},
      {"every byte value", every},
      {"zeros", std::string(1 << 20, '\0')},
      {"noise", patterned(2500000, 3)},
      {"text", text},
  };
}

// Every block of 100 KB and of 900 KB, from blocks of one byte to blocks of runs that unpack to
// many times their size, and files of several blocks.
TEST(BZip2BlockTest, DecodesWhatLibbz2Packs) {
  for (const CSample& sample : samples())
    for (int level : {1, 9}) {
      std::string out;
      EXPECT_TRUE(decodeStream(packed(sample.bytes, level), out)) << sample.name << ", " << level;
      EXPECT_TRUE(out == sample.bytes) << sample.name << ", " << level;
    }
}

// The checksum of blocks and streams, against its definition taken a bit at a time (the most
// significant first), at every length around the sizes it changes ways at, from every alignment,
// and continued in pieces: its multiplying path reverses each byte's bits and the value's.
TEST(BZip2BlockTest, ChecksumMatchesItsDefinition) {
  const auto reference = [](const uint8_t* data, size_t size, uint32_t checksum) {
    uint32_t crc = ~checksum;
    for (size_t i = 0; i < size; ++i) {
      crc ^= uint32_t(data[i]) << 24;
      for (int bit = 0; bit < 8; ++bit) crc = crc & 0x80000000u ? crc << 1 ^ 0x04c11db7u : crc << 1;
    }
    return ~crc;
  };
  const std::string bytes = patterned(20000, 5);
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  for (size_t size : {size_t(0), size_t(1), size_t(15), size_t(255), size_t(256), size_t(257),
                      size_t(4095), size_t(4096), size_t(4097), size_t(8193), size_t(19990)})
    for (size_t from : {size_t(0), size_t(1), size_t(7)})
      for (uint32_t start : {0u, 0xffffffffu, 0x12345678u})
        EXPECT_EQ(Util::bzip2Checksum(data + from, size, start),
                  reference(data + from, size, start))
            << size << " bytes from " << from << ", after " << start;
  const uint32_t whole = Util::bzip2Checksum(data, 19990);
  for (size_t cut : {size_t(1), size_t(300), size_t(4096), size_t(9999)})
    EXPECT_EQ(Util::bzip2Checksum(data + cut, 19990 - cut, Util::bzip2Checksum(data, cut)), whole)
        << cut;
}

// Every block handed out in pieces of any size, each as far as the caller asks and no further:
// blocks of runs, which give many times their bytes (a piece may end inside a run, or between a
// run's four bytes and its count); of runs of four, packed as five bytes each; and of text,
// which gives as many.
TEST(BZip2BlockTest, HandsOutInPiecesOfAnySize) {
  std::string runs, fours;
  for (int length = 1; length < 300; ++length)
    runs += std::string(size_t(length), char('a' + length % 26));
  for (int i = 0; i < 50000; ++i) fours += std::string(4, char('a' + i % 26));
  std::string text;
  for (int i = 0; text.size() < 200000; ++i) text += "wall " + std::to_string(i % 97) + " floor\n";
  for (const std::string& bytes : {runs, fours, std::string(1 << 20, '\0'), text})
    for (size_t piece :
         {size_t(1), size_t(3), size_t(7), size_t(8), size_t(255), size_t(4096), size_t(65537)}) {
      std::string out;
      EXPECT_TRUE(decodeStream(packed(bytes, 9), out, piece)) << bytes.size() << ", " << piece;
      EXPECT_TRUE(out == bytes) << bytes.size() << ", " << piece;
    }
}

// A block of 900 KB of runs unpacks to some 46 MB: handed out a piece at a time, none of it is
// held by the decoder, whose memory is that of its tables whatever the block holds.
TEST(BZip2BlockTest, BlocksOfRunsAreHandedOutWithoutBeingHeld) {
  const std::string zeros(size_t(46) << 20, '\0');
  const std::string stream = packed(zeros, 9);
  Util::CBZip2Bits bits;
  bool handed = false;
  bits.start([&](const uint8_t*& data, size_t& size) {
    if (handed) return false;
    handed = true;
    data = reinterpret_cast<const uint8_t*>(stream.data());
    size = stream.size();
    return true;
  });
  uint32_t skipped = 0, checksum = 0;
  ASSERT_TRUE(bits.read(32, skipped) && bits.read(24, skipped) && bits.read(24, skipped));
  Util::CBZip2BlockDecoder decoder;
  ASSERT_TRUE(decoder.decode(bits, 9, checksum));
  EXPECT_GT(decoder.size(), uint64_t(40) << 20);
  std::vector<uint8_t> piece(1 << 16, 0xff);
  uint64_t given = 0;
  for (size_t got; (got = decoder.give(piece.data(), piece.size())) > 0; given += got)
    ASSERT_TRUE(std::all_of(piece.begin(), piece.begin() + ptrdiff_t(got),
                            [](uint8_t byte) { return byte == 0; }));
  EXPECT_EQ(given, decoder.size());
  EXPECT_EQ(checksum,
            Util::bzip2Checksum(reinterpret_cast<const uint8_t*>(zeros.data()), size_t(given)));
  EXPECT_LE(Util::CBZip2BlockDecoder::memoryFor(9), size_t(5) << 20);
}

// A bit changed anywhere in a block (its checksum, its start row, its tables, its symbols) is
// refused, never given as the block's bytes, and never read or written outside the decoder's
// memory.
TEST(BZip2BlockTest, DamagedBlocksAreRefused) {
  std::string text;
  for (int i = 0; text.size() < 20000; ++i) text += "wall " + std::to_string(i % 97) + " floor\n";
  for (const std::string& bytes : {text, std::string(5000, 'z') + "end", std::string("ab")}) {
    const std::string stream = packed(bytes, 1);
    // The block's bits, after the stream's start and the block's mark and up to the end mark.
    const size_t blockEnd = stream.size() - 10;
    for (size_t bit = 80; bit < blockEnd * 8; bit += bit < 400 ? 1 : 37) {
      std::string damaged = stream;
      damaged[bit / 8] = char(damaged[bit / 8] ^ (0x80 >> bit % 8));
      std::string out;
      if (decodeStream(damaged, out)) {
        EXPECT_TRUE(out == bytes) << "bit " << bit;
      }
    }
  }
}

}  // namespace
