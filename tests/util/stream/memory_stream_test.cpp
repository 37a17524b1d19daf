#include "util/stream/memory_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Values past several growths of the buffer, written once from the start and once after an
// overwrite in the middle, read back from the bytes handed over.
TEST(MemoryStreamWrite, BytesHandedOverReadBackAndTheStreamWritesAgain) {
  constexpr uint32_t Count = 700000;  // 2.8 MB: past a megabyte and several doublings
  Util::CMemoryStream writer(true);
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t i = 0; i < Count; ++i) {
      uint32_t value = i * 2654435761u + uint32_t(pass);
      writer.serial(value);
    }
    // An overwrite inside what was written, then appending goes on at the end.
    writer.setPosition(4);
    uint32_t marked = 0xfeedbeef;
    writer.serial(marked);
    writer.setPosition(Count * 4);
    uint32_t last = 7;
    writer.serial(last);
    std::vector<uint8_t> bytes = writer.takeBuffer();
    ASSERT_EQ(bytes.size(), (Count + 1) * 4u);
    EXPECT_TRUE(writer.getBuffer().empty());

    Util::CMemoryStream reader(false);
    reader.setBuffer(std::move(bytes));
    for (uint32_t i = 0; i < Count; ++i) {
      uint32_t value = 0;
      reader.serial(value);
      ASSERT_EQ(value, i == 1 ? 0xfeedbeef : i * 2654435761u + uint32_t(pass)) << i;
    }
    uint32_t value = 0;
    reader.serial(value);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(reader.getBytesLeft(), 0u);
  }
}

// Strings read one after another into one text: each read tells whether the text changed, and
// leaves it what was stored, the same as a plain read would.
TEST(MemoryStreamRead, AChangedTextIsToldAndAnEqualOneLeftInPlace) {
  const std::string stored[] = {"gear", "gear", "", "", "gears", "gear", "gear"};
  Util::CMemoryStream writer(true);
  for (std::string text : stored) writer.serial(text);
  Util::CMemoryStream reader(false);
  reader.setBuffer(writer.getBuffer());
  std::string text;
  std::string before = text;
  for (const std::string& expected : stored) {
    const bool changed = reader.readChangedText(text);
    EXPECT_EQ(text, expected);
    EXPECT_EQ(changed, expected != before) << "after \"" << before << "\"";
    before = text;
  }
  EXPECT_EQ(reader.getBytesLeft(), 0u);
}

// Zeros are stepped over only when every byte of the run is zero and the stream holds them all:
// each length up to three words, with one byte set at each place in turn, or the run one byte
// longer than what is left.
TEST(MemoryStreamRead, ZerosAreSteppedOverOnlyWhenEveryByteIsZero) {
  for (uint32_t size = 0; size <= 24; ++size) {
    for (int32_t set = -1; set < int32_t(size); ++set) {
      SCOPED_TRACE("run of " + std::to_string(size) + ", byte set at " + std::to_string(set));
      std::vector<uint8_t> bytes(size + 3, 0);
      bytes[0] = 9;  // the run starts after one byte read
      if (set >= 0) bytes[1 + set] = 0x80;
      Util::CMemoryStream reader(false);
      reader.setBuffer(bytes);
      uint8_t first = 0;
      reader.serial(first);
      EXPECT_EQ(reader.skipHeldZeros(size), set < 0);
      EXPECT_EQ(reader.getBytesLeft(), bytes.size() - 1 - (set < 0 ? size : 0));
    }
  }
  std::vector<uint8_t> bytes(10, 0);
  Util::CMemoryStream reader(false);
  reader.setBuffer(bytes);
  EXPECT_FALSE(reader.skipHeldZeros(11));
  EXPECT_EQ(reader.getBytesLeft(), 10u);
  EXPECT_TRUE(reader.skipHeldZeros(10));
  EXPECT_FALSE(reader.skipHeldZeros(1));
}

}  // namespace
