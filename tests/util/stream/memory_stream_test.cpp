#include "util/stream/memory_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "util/math/matrix34.h"
#include "util/stream/held_reader.h"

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
// leaves it what was stored, the same as a plain read would. Texts of each length from 1 to 20
// follow one another changed in their first byte, their last, and one in the middle.
TEST(MemoryStreamRead, AChangedTextIsToldAndAnEqualOneLeftInPlace) {
  std::vector<std::string> stored = {"gear", "gear", "", "", "gears", "gear", "gear"};
  for (size_t length = 1; length <= 20; ++length) {
    const std::string text(length, 'a');
    for (const size_t at : {size_t(0), length - 1, length / 2}) {
      std::string changed = text;
      changed[at] = 'b';
      stored.insert(stored.end(), {text, text, changed, changed, text});
    }
  }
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

// A run of size bytes after one byte to be read first: zeros but the byte at set (none when set
// is negative), then spare zeros.
std::vector<uint8_t> runAfterOneByte(uint32_t size, int32_t set, uint32_t spare) {
  std::vector<uint8_t> bytes(1 + size + spare, 0);
  bytes[0] = 9;
  if (set >= 0) bytes[1 + set] = 0x80;
  return bytes;
}

void readOneByte(Util::CMemoryStream& reader) {
  uint8_t first = 0;
  reader.serial(first);
}

// Zeros are stepped over only when every byte of the run is zero and the stream holds them all:
// each length up to three words, with one byte set at each place in turn, or the run one byte
// longer than what is left.
TEST(MemoryStreamRead, ZerosAreSteppedOverOnlyWhenEveryByteIsZero) {
  for (uint32_t size = 0; size <= 24; ++size) {
    for (int32_t set = -1; set < int32_t(size); ++set) {
      SCOPED_TRACE("run of " + std::to_string(size) + ", byte set at " + std::to_string(set));
      const std::vector<uint8_t> bytes = runAfterOneByte(size, set, 2);
      Util::CMemoryStream reader(false);
      reader.setBuffer(bytes);
      readOneByte(reader);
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

// Zeros held from the read position are counted up to the first byte that is not, the end of
// the bytes held or the limit, whichever comes first, and nothing is read: each length up to
// three words with one byte set at each place in turn, under limits below, at and past it.
TEST(MemoryStreamRead, HeldZerosAreCountedUpToTheFirstByteThatIsNot) {
  for (uint32_t size = 0; size <= 24; ++size) {
    for (int32_t set = -1; set < int32_t(size); ++set) {
      for (const uint64_t limit : {uint64_t(0), uint64_t(size / 2), uint64_t(size), uint64_t(99)}) {
        SCOPED_TRACE(std::to_string(size) + " bytes, byte set at " + std::to_string(set) +
                     ", limit " + std::to_string(limit));
        const std::vector<uint8_t> bytes = runAfterOneByte(size, set, 0);
        Util::CMemoryStream reader(false);
        reader.setBuffer(bytes);
        readOneByte(reader);
        const uint64_t zeros = set < 0 ? size : uint64_t(set);
        EXPECT_EQ(reader.countHeldZeros(limit), std::min(zeros, limit));
        EXPECT_EQ(reader.getBytesLeft(), size);
      }
    }
  }
  Util::CMemoryStream writer(true);
  uint32_t zero = 0;
  writer.serial(zero);
  EXPECT_EQ(writer.countHeldZeros(99), 0u);
}

// A held record's fields are taken in the stream's own forms, and the stream moves past them
// only on commit; a field past the bytes left is not taken, nor is a text whose length runs past
// them, and nothing is held for a stream that writes.
TEST(HeldReader, FieldsAreTakenInTheStreamsFormsAndTheStreamMovesOnlyOnCommit) {
  Util::CMemoryStream out(true);
  uint32_t word = 0x01020304;
  std::string text = "name";
  Util::CMatrix34 matrix = Util::CMatrix34::Identity;
  matrix.setTrans(1, 2, 3);
  uint8_t byte = 7;
  out.serial(word);
  out.serial(text);
  out.serial(matrix);
  out.serial(byte);
  Util::CHeldReader writing(out);
  EXPECT_FALSE(writing.read(byte));

  std::vector<uint8_t> bytes = out.getBuffer();
  bytes.insert(bytes.end(), 4, 0);
  Util::CMemoryStream in(false);
  in.setBuffer(bytes);
  {
    Util::CHeldReader reader(in);
    uint32_t readWord = 0;
    std::string_view readText;
    Util::CMatrix34 readMatrix;
    uint8_t readByte = 0;
    ASSERT_TRUE(reader.read(readWord) && reader.readText(readText) && reader.read(readMatrix) &&
                reader.read(readByte));
    EXPECT_EQ(readWord, word);
    EXPECT_EQ(readText, text);
    EXPECT_EQ(std::memcmp(&readMatrix, &matrix, sizeof matrix), 0);
    EXPECT_EQ(readByte, byte);
    EXPECT_EQ(in.getPosition(), 0u) << "nothing moves before the commit";
    EXPECT_FALSE(reader.readZeros<5>());
    ASSERT_TRUE(reader.readZeros<4>());
    uint8_t past = 9;
    EXPECT_FALSE(reader.read(past));
    EXPECT_EQ(past, 9);
    reader.commit(in);
  }
  EXPECT_EQ(in.getBytesLeft(), 0u);

  // A text's length past the bytes left, and a field cut short.
  std::vector<uint8_t> longText = {5, 0, 0, 0, 'a', 'b', 'c', 'd'};
  in.setBuffer(longText);
  Util::CHeldReader reader(in);
  std::string_view seen;
  EXPECT_FALSE(reader.readText(seen));
  uint64_t wide = 0;
  EXPECT_FALSE(reader.read(wide) && reader.read(wide));
  Util::CMatrix34 cut;
  EXPECT_FALSE(reader.read(cut));
}

// A null pointer held in memory is stepped over in either form of pointers; anything else is
// left for the pointer's read.
TEST(MemoryStreamRead, AHeldNullPointerIsSteppedOverInEitherForm) {
  const std::vector<uint8_t> compactNull = {0, 9};
  const std::vector<uint8_t> compactId = {1, 9};
  const std::vector<uint8_t> wideNull = {0, 0, 0, 0, 0, 0, 0, 0, 9};
  const std::vector<uint8_t> wideId = {0, 0, 0, 0, 1, 0, 0, 0, 9};
  const struct {
    const std::vector<uint8_t>* bytes;
    Util::IMStream::EPointerFormat format;
    uint64_t stepped;
  } cases[] = {{&compactNull, Util::IMStream::EPointerFormat::Compact, 1},
               {&compactId, Util::IMStream::EPointerFormat::Compact, 0},
               {&wideNull, Util::IMStream::EPointerFormat::Wide, 8},
               {&wideId, Util::IMStream::EPointerFormat::Wide, 0}};
  for (const auto& one : cases) {
    SCOPED_TRACE(std::to_string(one.bytes->size()) + " bytes, first id byte " +
                 std::to_string(one.bytes->at(one.bytes->size() == 2 ? 0 : 4)));
    Util::CMemoryStream in(false);
    in.setBuffer(*one.bytes);
    in.setPointerFormat(one.format);
    EXPECT_EQ(in.skipHeldNullPointer(), one.stepped != 0);
    EXPECT_EQ(in.getPosition(), one.stepped);
  }
}

}  // namespace
