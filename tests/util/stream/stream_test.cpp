/*
 * Checks the stream's binary format from both sides: the exact bytes that writing produces, and
 * how reading treats good, cut short and corrupt bytes. Writing goes through written, which runs a
 * callback on a new writing stream and returns its buffer; reading goes through Reader, a memory
 * stream filled from a byte vector. Record joins the two: its serial method runs unchanged in both
 * directions, so one list of calls writes the bytes, reads them back and also meets random input.
 * The tests share no state, since each makes its own streams.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "util/math/aabbox.h"
#include "util/math/matrix34.h"
#include "util/math/rgba.h"
#include "util/math/vector.h"
#include "util/stream/memory_stream.h"

namespace {

using Util::CMemoryStream;
using Bytes = std::vector<uint8_t>;

// The callback gets the base interface, so it uses the same calls as a class's own serial method.
// The bytes are returned by value because the stream ends with this call.
Bytes written(const std::function<void(Util::IMStream&)>& write) {
  CMemoryStream stream(true);
  write(stream);
  return stream.getBuffer();
}

struct Reader : CMemoryStream {
  explicit Reader(const Bytes& bytes) : CMemoryStream(false) { setBuffer(bytes); }
};

// The name is only printed when a case fails; it has no part in the comparison.
struct LayoutCase {
  const char* name;
  std::function<void(Util::IMStream&)> write;
  Bytes expected;
};

// Each expected list gives every byte of its case, so padding, a wider length field or a changed
// byte order fails the comparison. In the tag case the first letter sits in the number's high
// byte, so "scne" is stored as e, n, c, s.
TEST(StreamLayout, ValuesAreStoredLittleEndianWithoutPadding) {
  const LayoutCase cases[] = {
      {"uint32",
       [](Util::IMStream& s) {
         uint32_t v = 0x11223344;
         s.serial(v);
       },
       {0x44, 0x33, 0x22, 0x11}},
      {"int32",
       [](Util::IMStream& s) {
         // -2 is 0xFFFFFFFE in two's complement, so its lowest byte, FE, comes first.
         int32_t v = -2;
         s.serial(v);
       },
       {0xFE, 0xFF, 0xFF, 0xFF}},
      {"float",
       [](Util::IMStream& s) {
         // 1.0f has the bit pattern 0x3F800000, stored low byte first like an integer.
         float v = 1.0f;
         s.serial(v);
       },
       {0x00, 0x00, 0x80, 0x3F}},
      {"uint16 then byte",
       [](Util::IMStream& s) {
         uint16_t a = 0x0102;
         uint8_t b = 7;
         s.serial(a);
         s.serial(b);
       },
       {0x02, 0x01, 0x07}},
      {"bool",
       [](Util::IMStream& s) {
         bool t = true, f = false;
         s.serial(t);
         s.serial(f);
       },
       {1, 0}},
      {"pointer id",
       [](Util::IMStream& s) {
         uint64_t v = 0x0102030405060708ull;
         s.serial(v);
       },
       {8, 7, 6, 5, 4, 3, 2, 1}},
      {"tag scne",
       [](Util::IMStream& s) { s.serialTag(Util::makeTag("scne")); },
       {0x65, 0x6E, 0x63, 0x73}},
      {"version", [](Util::IMStream& s) { EXPECT_EQ(s.serialVersion(3), 3u); }, {3}},
      {"empty string",
       [](Util::IMStream& s) {
         std::string e;
         s.serial(e);
       },
       {0, 0, 0, 0}},
      {"string",
       [](Util::IMStream& s) {
         std::string t = "ab";
         s.serial(t);
       },
       {2, 0, 0, 0, 'a', 'b'}},
      {"colour",
       [](Util::IMStream& s) {
         Util::CRGBA c(1, 2, 3, 4);
         s.serial(c);
       },
       {1, 2, 3, 4}},
      {"enum",
       [](Util::IMStream& s) {
         enum E { A, B, C } e = C;
         s.serialEnum(e);
       },
       {2, 0, 0, 0}},
      {"word and flag",
       [](Util::IMStream& s) {
         // Passing two values gives the bytes of two calls in that order: four for the word, then
         // one for the flag.
         uint32_t w = 5;
         bool f = true;
         s.serial(w, f);
       },
       {5, 0, 0, 0, 1}},
      {"byte vector",
       [](Util::IMStream& s) {
         Bytes b{9, 8};
         s.serialVector(b);
       },
       {2, 0, 0, 0, 9, 8}},
      {"float vector named by type",
       [](Util::IMStream& s) {
         std::vector<float> f{1.0f};
         s.serialVector<float>(f);
       },
       {1, 0, 0, 0, 0x00, 0x00, 0x80, 0x3F}},
      {"uv pair",
       [](Util::IMStream& s) {
         Util::CVector2f uv(1.0f, 2.0f);
         s.serialPair(uv);
       },
       {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x40}},
      {"box corners",
       [](Util::IMStream& s) {
         // The first corner takes three floats, 12 bytes, so the 1.0 in the second corner's x
         // starts at byte 12.
         Util::CAABBox box(Util::CVector(0, 0, 0), Util::CVector(1.0f, 0, 0));
         s.serialVectorPair(box);
       },
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(written(c.write), c.expected) << c.name;
}

TEST(StreamLayout, MatrixIsStoredRowByRowThenTranslation) {
  Util::CMatrix34 m;
  // Entry (r, c) holds r * 3 + c, so each value equals its place in the stream: m(1, 2) is 5 and
  // must be float number 5, counted from 0. Stored by columns, float number 1 would be 3.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m.m(r, c) = float(r * 3 + c);
  m.t = Util::CVector(9, 10, 11);
  Bytes bytes = written([&](Util::IMStream& s) { s.serial(m); });
  // Nine entries and three translation values of 4 bytes make 48. A wrong size has to end the test
  // here, because the loop below indexes that far.
  ASSERT_EQ(bytes.size(), 48u);
  for (int i = 0; i < 12; ++i) {
    float f;
    std::memcpy(&f, &bytes[i * 4], 4);
    EXPECT_EQ(f, float(i)) << i;
  }
}

// The plain numbers and the flag start at zero or false, and the round trip writes other values
// into them, so one that reading skipped would show up as a difference.
struct Record {
  uint32_t word = 0;
  int32_t integer = 0;
  float real = 0;
  uint8_t byte = 0;
  char letter = 0;
  bool flag = false;
  uint16_t half = 0;
  uint64_t id = 0;
  std::string text;
  Util::CVector v, w;
  Util::CRGBA colour;
  Util::CMatrix34 matrix;
  std::vector<float> floats;
  std::vector<uint8_t> bytes;
  std::vector<Util::CVector> vectors;
  std::vector<std::string> texts;
  std::pair<uint32_t, uint32_t> pair;
  Util::CVector2f uv;
  Util::CAABBox box;

  // The order of these calls is the format: nothing in the bytes names a field, so moving, adding
  // or removing a call changes how all later bytes are read.
  void serial(Util::IMStream& s) {
    s.serialTag(Util::makeTag("recd"));
    // The tag takes four bytes, so the version is byte 4 of what this method writes and word
    // starts at byte 5. On reading, only 0, 1 and 2 pass this check.
    s.serialVersion(2);
    s.serial(word);
    s.serial(integer);
    s.serial(real);
    s.serial(byte);
    s.serial(letter);
    s.serial(flag);
    s.serial(half);
    s.serial(id);
    s.serial(text);
    s.serial(v, w);
    s.serial(colour);
    s.serial(matrix);
    s.serialVector(floats);
    s.serialVector(bytes);
    s.serialVector(vectors);
    s.serialVector(texts);
    s.serialPair(pair);
    s.serialPair(uv);
    s.serialVectorPair(box);
  }
};

// A mistake made the same way in writing and reading cancels out here, such as swapped rows and
// columns; the layout tests above are what catch it.
TEST(StreamRoundTrip, EveryTypedOperationReadsBackWhatWasWritten) {
  Record out;
  out.word = 0xDEADBEEF;
  out.integer = -77;
  out.real = 3.5f;
  out.byte = 200;
  out.letter = 'q';
  out.flag = true;
  out.half = 0xBEEF;
  out.id = 0x123456789ABCDEFull;
  // The length is given because the literal alone would end at its zero byte, leaving "with". All
  // 8 characters must survive, so the stored length has to decide where the text ends.
  out.text = std::string("with\0nul", 8);
  out.v = Util::CVector(1, 2, 3);
  out.w = Util::CVector(-1, -2, -3);
  out.colour = Util::CRGBA(10, 20, 30, 40);
  out.matrix.t = Util::CVector(4, 5, 6);
  out.matrix.m(0, 1) = 7;
  out.floats = {0.5f, -1.25f};
  out.bytes = {1, 2, 3};
  out.vectors = {Util::CVector(7, 8, 9)};
  out.texts = {"", "x", "yz"};
  out.pair = {11, 12};
  out.uv = Util::CVector2f(0.25f, 0.75f);
  out.box = Util::CAABBox(Util::CVector(-1, -2, -3), Util::CVector(4, 5, 6));
  Bytes bytes = written([&](Util::IMStream& s) { s.serialObject(out); });

  Reader reader(bytes);
  Record in;
  reader.serialObject(in);
  // Equal fields alone would not show bytes left over at the end.
  EXPECT_EQ(reader.getPosition(), bytes.size());
  EXPECT_EQ(in.word, out.word);
  EXPECT_EQ(in.integer, out.integer);
  EXPECT_EQ(in.real, out.real);
  EXPECT_EQ(in.byte, out.byte);
  EXPECT_EQ(in.letter, out.letter);
  EXPECT_EQ(in.flag, out.flag);
  EXPECT_EQ(in.half, out.half);
  EXPECT_EQ(in.id, out.id);
  EXPECT_EQ(in.text, out.text);
  EXPECT_EQ(in.v, out.v);
  EXPECT_EQ(in.w, out.w);
  EXPECT_EQ(in.colour, out.colour);
  EXPECT_EQ(in.matrix.t, out.matrix.t);
  EXPECT_EQ(in.matrix.m(0, 1), 7.0f);
  EXPECT_EQ(in.floats, out.floats);
  EXPECT_EQ(in.bytes, out.bytes);
  EXPECT_EQ(in.vectors, out.vectors);
  EXPECT_EQ(in.texts, out.texts);
  EXPECT_EQ(in.pair, out.pair);
  EXPECT_EQ(in.uv, out.uv);
  EXPECT_EQ(in.box.min, out.box.min);
  EXPECT_EQ(in.box.max, out.box.max);
}

TEST(StreamVersion, ReaderRefusesOnlyNewerVersions) {
  // The limit itself, 3, is still accepted, and the call returns the stored version rather than
  // the supported one, so a caller can branch on it.
  for (uint8_t stored : {uint8_t(0), uint8_t(2), uint8_t(3)}) {
    Reader reader(Bytes{stored});
    EXPECT_EQ(reader.serialVersion(3), stored);
  }
  Reader newer(Bytes{4});
  try {
    newer.serialVersion(3);
    FAIL() << "no exception";
  } catch (const Util::EVersionException& e) {
    EXPECT_STREQ(e.what(), "Version in file greater than max supported version");
  }
}

TEST(StreamTag, ReadingAcceptsAnyFourBytes) {
  Reader reader(Bytes{'w', 'x', 'y', 'z', 1});
  reader.serialTag(Util::makeTag("scne"));
  // The fifth byte shows that the mismatched tag was still consumed in full, four bytes and no
  // more.
  uint8_t next = 0;
  reader.serial(next);
  EXPECT_EQ(next, 1);
}

TEST(MemoryStream, ReadsExactlyToTheEndAndNoFurther) {
  Reader reader(Bytes{1, 2, 3, 4});
  uint32_t word = 0;
  reader.serial(word);
  EXPECT_EQ(word, 0x04030201u);
  // A value that the stream does not contain, so an overwrite by the failed read below would be
  // seen.
  uint8_t extra = 0x55;
  try {
    reader.serial(extra);
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Trying to read past the end of a memory stream");
  }
  EXPECT_EQ(extra, 0x55) << "a failed read copies nothing";
}

TEST(MemoryStream, WritingReportsTheBufferSizeAsPosition) {
  CMemoryStream writer(true);
  uint32_t word = 1;
  uint16_t half = 2;
  writer.serial(word);
  writer.serial(half);
  EXPECT_EQ(writer.getPosition(), 6u);
  // Resetting drops the written bytes as well as the position; the argument chooses the mode, true
  // for writing and false for reading.
  writer.reset(true);
  EXPECT_EQ(writer.getPosition(), 0u);
  EXPECT_TRUE(writer.getBuffer().empty());
  writer.reset(false);
  EXPECT_TRUE(writer.isReading());
}

TEST(MemoryStream, PositionCanBeSetForReadingAgain) {
  Reader reader(Bytes{1, 2});
  uint16_t half = 0;
  reader.serial(half);
  reader.setPosition(1);
  uint8_t byte = 0;
  reader.serial(byte);
  EXPECT_EQ(byte, 2);
  // Beyond the end: nothing is left, and a count read from there is refused, not wrapped.
  reader.setPosition(5);
  // A plain unsigned 2 - 5 would give a number near the type's maximum, and nearly every stored
  // count would then seem to fit.
  EXPECT_EQ(reader.getBytesLeft(), 0u);
  EXPECT_THROW(reader.serial(byte), std::runtime_error);
}

// Stored counts are outside input: each must be refused before it sizes anything.
TEST(StreamBadInput, TruncatedAndCorruptStreamsThrowWithoutHugeAllocations) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::function<void(Util::IMStream&)> read;
    bool countRefused;  // else the read runs past the end
  };
  auto readString = [](Util::IMStream& s) {
    std::string t;
    s.serial(t);
  };
  auto readFloats = [](Util::IMStream& s) {
    std::vector<float> v;
    s.serialVector(v);
  };
  auto readBytes = [](Util::IMStream& s) {
    Bytes v;
    s.serialVector(v);
  };
  auto readVectors = [](Util::IMStream& s) {
    std::vector<Util::CVector> v;
    s.serialVector(v);
  };
  auto readTexts = [](Util::IMStream& s) {
    std::vector<std::string> v;
    s.serialVector(v);
  };
  // The counts are picked to catch weak checks. 0x40000000 floats of 4 bytes make 2^32, which is 0
  // in 32 bits, so a 32-bit product would let it through. Two floats need 8 bytes where 7 follow,
  // though the bare count 2 is below 7. The inner length case has a valid outer count of 1, so
  // each string's own length must be checked too.
  const Case cases[] = {
      {"string length 4 GiB", {0xFF, 0xFF, 0xFF, 0xFF, 'a'}, readString, true},
      {"string one byte short", {3, 0, 0, 0, 'a', 'b'}, readString, true},
      {"float count beyond data", {0x00, 0x00, 0x00, 0x40, 0, 0, 0, 0}, readFloats, true},
      {"float count needs 4 bytes each", {2, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7}, readFloats, true},
      {"byte count one too many", {3, 0, 0, 0, 1, 2}, readBytes, true},
      {"vector count beyond data",
       {0xFF, 0xFF, 0xFF, 0x0F, 0, 0, 0, 0, 0, 0, 0, 0},
       readVectors,
       true},
      {"string list count beyond data", {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, readTexts, true},
      {"string list with bad inner length", {1, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0xFF}, readTexts, true},
      {"count itself truncated", {1, 0}, readString, false},
      {"empty stream", {}, readFloats, false},
  };
  for (const auto& c : cases) {
    Reader reader(c.bytes);
    // The narrower exception type shows that the count itself was refused, not that copying ran
    // out of data later.
    if (c.countRefused)
      EXPECT_THROW(c.read(reader), Util::EStreamFormatException) << c.name;
    else
      EXPECT_THROW(c.read(reader), std::runtime_error) << c.name;
  }
}

TEST(StreamBadInput, CountErrorsNameTheCount) {
  // The count is 0x10, 16 in decimal, with one byte after it; the message must give the stored
  // number.
  Reader reader(Bytes{0x10, 0, 0, 0, 'a'});
  std::string text;
  try {
    reader.serial(text);
    FAIL() << "no exception";
  } catch (const Util::EStreamFormatException& e) {
    EXPECT_NE(std::string(e.what()).find("16"), std::string::npos) << e.what();
  }
}

// Random bytes fed to a reader of every kind of field: only exceptions, never a crash.
TEST(StreamBadInput, RandomBytesNeverCrashTheReader) {
  // The fixed seed makes every run of the test use the same sequence, so a failure can be
  // repeated.
  std::mt19937 random(1234);
  for (int run = 0; run < 200000; ++run) {
    // Lengths run from 0 to 95, so empty streams are tried as well.
    Bytes bytes(random() % 96);
    for (auto& b : bytes) b = uint8_t(random());
    // Small counts are likely, so the reader gets deep into a record as well.
    if (bytes.size() > 8 && random() % 2) bytes[4] = bytes[5] = bytes[6] = 0;
    Reader reader(bytes);
    Record record;
    // Finishing and throwing both count as a pass. Anything not derived from std::exception
    // escapes the handler and fails the test.
    try {
      reader.serialObject(record);
    } catch (const std::exception&) {
    }
  }
}

}  // namespace
