// Ids of shared objects as streams write them, objects entered under an id by the record that
// made them rather than by a pointer record, and blocks of bytes read in one pass.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/util/stream/unheld_stream.h"
#include "util/base/class_registry.h"
#include "util/base/smart_ptr.h"
#include "util/math/matrix34.h"
#include "util/stream/memory_stream.h"

namespace {

using Bytes = std::vector<uint8_t>;

class CItem : public Util::CRefCounter, public Util::IStreamable {
 public:
  void getClassName(std::string& name) const override { name = "TestStreamIdItem"; }
  void serial(Util::IMStream& s) override { s.serial(value); }
  uint32_t value = 0;
};

class StreamObjectIdTest : public ::testing::Test {
 protected:
  void SetUp() override { Util::registerClass("TestStreamIdItem", &Util::createInstanceOf<CItem>); }
  // Pointer records of an item: id, the class named (0, length, 16 letters), value; then id,
  // the class's number, value. Small ids take a byte.
  static constexpr size_t FirstItemRecord = 1 + 2 + 16 + 4;
  static constexpr size_t ItemRecord = 1 + 1 + 4;
};

TEST_F(StreamObjectIdTest, IdsCountObjectsInOrderOfFirstSight) {
  auto write = [](uint32_t firstValue) {
    Util::CSmartPtr<CItem> a = new CItem, b = new CItem;
    a->value = firstValue;
    Util::CMemoryStream stream(true);
    stream.serialPtr(a);
    stream.serialPtr(b);
    stream.serialPtr(a);
    return stream.getBuffer();
  };
  const Bytes bytes = write(5);
  ASSERT_EQ(bytes.size(), FirstItemRecord + ItemRecord + 1);
  EXPECT_EQ(bytes[0], 1u);
  EXPECT_EQ(bytes[FirstItemRecord], 2u);
  EXPECT_EQ(bytes[FirstItemRecord + 1], 1u) << "the class's number";
  EXPECT_EQ(bytes[FirstItemRecord + ItemRecord], 1u);
  // Equal content gives equal bytes, whatever the objects' addresses.
  EXPECT_EQ(write(5), bytes);
}

TEST_F(StreamObjectIdTest, EnteredObjectIsNamedByItsIdAlone) {
  Util::CSmartPtr<CItem> existing = new CItem;
  Util::CMemoryStream out(true);
  out.serialObjectId(existing.get());
  out.serialPtr(existing);
  const Bytes bytes = out.getBuffer();
  EXPECT_EQ(bytes, (Bytes{1, 1}));
  // Entering an object a second time would give a reader two objects under one id.
  EXPECT_THROW(out.serialObjectId(existing.get()), std::logic_error);

  Util::CSmartPtr<CItem> other = new CItem;
  Util::CMemoryStream in(false);
  in.setBuffer(bytes);
  in.serialObjectId(other.get());
  Util::CSmartPtr<CItem> resolved;
  in.serialPtr(resolved);
  EXPECT_EQ(resolved.get(), other.get());

  // The form that is given the object's counted part enters it alike.
  Util::CMemoryStream given(false);
  given.setBuffer(bytes);
  given.serialObjectId(other.get(), other.get());
  Util::CSmartPtr<CItem> again;
  given.serialPtr(again);
  EXPECT_EQ(again.get(), other.get());
}

TEST_F(StreamObjectIdTest, ReadIdsThatCannotNameTheObjectAreRefused) {
  Util::CSmartPtr<CItem> first = new CItem, second = new CItem;
  {
    Util::CMemoryStream in(false);
    in.setBuffer(Bytes(8, 0));
    EXPECT_THROW(in.serialObjectId(first.get()), Util::EStreamFormatException);
  }
  const Bytes twice{7, 7};
  Util::CMemoryStream in(false);
  in.setBuffer(twice);
  in.serialObjectId(first.get());
  EXPECT_THROW(in.serialObjectId(second.get()), Util::EStreamFormatException);
  in.setPosition(0);
  in.serialObjectId(first.get());  // the same object again is no conflict
}

// An id as the compact form stores it: seven bits a byte, low group first.
Bytes storedId(uint64_t id) {
  Bytes bytes;
  do {
    bytes.push_back(uint8_t((id & 0x7F) | (id > 0x7F ? 0x80 : 0)));
    id >>= 7;
  } while (id);
  return bytes;
}

// Ids of every stored length read back as written, whether the stream's bytes run on past them
// (bytes with and without their high bit) or end with them, and a tenth byte that would pass 64
// bits is refused either way.
TEST_F(StreamObjectIdTest, StoredIdsOfEveryLengthReadAsWrittenWhereverTheBytesEnd) {
  const uint64_t ids[] = {1,
                          127,
                          128,
                          16383,
                          16384,
                          2097152,
                          34359738373,
                          (uint64_t(1) << 42) + 3,
                          (uint64_t(1) << 49) + 0x55,
                          (uint64_t(1) << 56) - 1,
                          uint64_t(1) << 56,
                          uint64_t(1) << 63,
                          UINT64_MAX};
  struct CAfter {
    size_t count;
    uint8_t byte;
  };
  for (const uint64_t id : ids)
    for (const CAfter after : {CAfter{0, 0}, CAfter{16, 0}, CAfter{16, 0xFF}}) {
      SCOPED_TRACE("id " + std::to_string(id) + ", bytes after " + std::to_string(after.count) +
                   " of " + std::to_string(after.byte));
      // The object entered under the id, then a pointer naming it.
      Bytes bytes = storedId(id);
      const Bytes pointer = storedId(id);
      bytes.insert(bytes.end(), pointer.begin(), pointer.end());
      bytes.insert(bytes.end(), after.count, after.byte);
      Util::CSmartPtr<CItem> entered = new CItem;
      Util::CMemoryStream in(false);
      in.setBuffer(bytes);
      in.serialObjectId(entered.get());
      Util::CSmartPtr<CItem> named;
      in.serialPtr(named);
      EXPECT_EQ(named.get(), entered.get());
      EXPECT_EQ(in.getPosition(), uint32_t(2 * pointer.size()));
    }
  for (const uint8_t last : {uint8_t(2), uint8_t(0x81)})
    for (const size_t after : {size_t(0), size_t(16)}) {
      Bytes bytes(9, 0xFF);
      bytes.push_back(last);
      bytes.insert(bytes.end(), after, 0);
      Util::CSmartPtr<CItem> entered = new CItem;
      Util::CMemoryStream in(false);
      in.setBuffer(bytes);
      try {
        in.serialObjectId(entered.get());
        ADD_FAILURE() << "a tenth byte of " << int(last) << " read";
      } catch (const Util::EStreamFormatException& e) {
        EXPECT_STREQ(e.what(), "corrupt stream: a stored number past 64 bits");
      }
    }
}

// ---- objects entered in a run ----

// A part its owner holds in itself: streamable and not counted, as a scene's instances are.
class CPart : public Util::IStreamable {
 public:
  void getClassName(std::string& name) const override { name = "TestStreamIdPart"; }
  void serial(Util::IMStream& s) override { s.serial(value); }
  uint32_t value = 0;
};

enum class EEntered { OneByOne, InARun };

// Enters parts as serialObjectId does one, or through one run for all of them, as a loader
// enters the objects of its records.
class CPartEnterer {
 public:
  CPartEnterer(Util::IMStream& stream, EEntered how) : in(stream) {
    if (how == EEntered::InARun) run.emplace(stream);
  }
  void enter(CPart* part) {
    if (run)
      run->enter(part);
    else
      in.serialObjectId(part, nullptr);
  }

 private:
  Util::IMStream& in;
  std::optional<Util::IMStream::CObjectIdRun<CPart>> run;
};

// A record that enters a part under the id the record carries, the one it holds or one that
// outlives it, then its number; a number of 0 fails the record once the part is entered.
class CPartOwner : public Util::CRefCounter, public Util::IStreamable {
 public:
  static EEntered entering;
  static CPart* readOutside;  // the part a read enters, when not its own
  void getClassName(std::string& name) const override { name = "TestStreamIdPartOwner"; }
  void serial(Util::IMStream& s) override {
    if (s.isReading())
      CPartEnterer(s, entering).enter(readOutside ? readOutside : &part);
    else
      s.serialObjectId(&part, nullptr);
    s.serial(value);
    if (s.isReading() && value == 0) throw Util::EStreamFormatException("the owner's number is 0");
  }
  CPart part;
  uint32_t value = 1;
};
EEntered CPartOwner::entering = EEntered::OneByOne;
CPart* CPartOwner::readOutside = nullptr;

class StreamObjectIdRunTest : public ::testing::TestWithParam<EEntered> {
 protected:
  void SetUp() override {
    Util::registerClass("TestStreamIdPartOwner", &Util::createInstanceOf<CPartOwner>);
    CPartOwner::entering = GetParam();
  }
};

// Parts entered under the ids that follow in the stream, in order or not, are named by later
// links, from bytes held in memory or not.
TEST_P(StreamObjectIdRunTest, EnteredPartsAreNamedByLaterLinks) {
  CPart written[3];
  Util::CMemoryStream out(true);
  for (CPart& part : written) out.serialObjectId(&part, nullptr);
  for (CPart* linked : {&written[2], &written[0]}) out.serialLinkPtr(linked);
  struct CCase {
    const char* name;
    Bytes bytes;
    bool held;
    size_t firstNamed, secondNamed;  // the parts the two links name
  };
  const CCase cases[] = {
      {"in order", out.getBuffer(), true, 2, 0},
      {"in order, unheld", out.getBuffer(), false, 2, 0},
      {"out of order", Bytes{5, 2, 9, 2, 5}, true, 1, 0},
      {"out of order, unheld", Bytes{5, 2, 9, 2, 5}, false, 1, 0},
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.name);
    CPart read[3];
    Util::CMemoryStream held(false);
    held.setBuffer(c.bytes);
    StreamBytes::CUnheldStream unheld(c.bytes);
    Util::IMStream& in = c.held ? static_cast<Util::IMStream&>(held) : unheld;
    CPartEnterer enterer(in, GetParam());
    for (CPart& part : read) enterer.enter(&part);
    CPart* named = nullptr;
    in.serialLinkPtr(named);
    EXPECT_EQ(named, &read[c.firstNamed]);
    in.serialLinkPtr(named);
    EXPECT_EQ(named, &read[c.secondNamed]);
  }
}

TEST_P(StreamObjectIdRunTest, IdsThatCannotNameThePartAreRefused) {
  CPart first, second;
  const auto refusal = [&](const Bytes& bytes, const std::vector<CPart*>& parts) {
    Util::CMemoryStream in(false);
    in.setBuffer(bytes);
    CPartEnterer enterer(in, GetParam());
    try {
      for (CPart* part : parts) enterer.enter(part);
    } catch (const Util::EStreamFormatException& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(refusal(Bytes{0}, {&first}), "corrupt stream: an object entered under id 0");
  EXPECT_EQ(refusal(Bytes{7, 7}, {&first, &second}), "corrupt stream: id 7 names two objects");
  EXPECT_EQ(refusal(Bytes{1, 1}, {&first, &second}), "corrupt stream: id 1 names two objects");
  EXPECT_EQ(refusal(Bytes{7, 7}, {&first, &first}), "") << "the same part again is no conflict";
  Util::CMemoryStream writing(true);
  EXPECT_THROW(Util::IMStream::CObjectIdRun<CPart>{writing}, std::logic_error);
}

// A record's read enters its part as that read's: a later link names it once the record is
// read, and not when the record failed, whether the part went with the record's object or
// outlives it.
TEST_P(StreamObjectIdRunTest, APartEnteredInARecordIsThatRecords) {
  CPart outside;
  for (CPart* const partRead : {static_cast<CPart*>(nullptr), &outside})
    for (const uint32_t value : {1u, 0u}) {
      SCOPED_TRACE(std::string(partRead ? "a part outside" : "its own part") +
                   ", the owner's number " + std::to_string(value));
      Util::CSmartPtr<CPartOwner> writtenOwner = new CPartOwner;
      writtenOwner->value = value;
      Util::CMemoryStream out(true);
      out.serialPtr(writtenOwner);
      CPart* writtenPart = &writtenOwner->part;
      out.serialLinkPtr(writtenPart);

      CPartOwner::readOutside = partRead;
      Util::CMemoryStream in(false);
      in.setBuffer(out.getBuffer());
      Util::CSmartPtr<CPartOwner> owner;
      CPart* named = nullptr;
      if (value == 0) {
        EXPECT_THROW(in.serialPtr(owner), Util::EStreamFormatException);
        EXPECT_EQ(owner.get(), nullptr);
        EXPECT_THROW(in.serialLinkPtr(named), Util::EStreamFormatException);
        EXPECT_EQ(named, nullptr);
      } else {
        in.serialPtr(owner);
        ASSERT_NE(owner.get(), nullptr);
        in.serialLinkPtr(named);
        EXPECT_EQ(named, partRead ? partRead : &owner->part);
      }
      CPartOwner::readOutside = nullptr;
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, StreamObjectIdRunTest,
                         ::testing::Values(EEntered::OneByOne, EEntered::InARun),
                         [](const ::testing::TestParamInfo<EEntered>& param) {
                           return param.param == EEntered::InARun ? "InARun" : "OneByOne";
                         });

}  // namespace

namespace {

// A stream whose bytes lie in memory, read through the window, with the interface's readBytes.
class CHeldStream : public Util::IMStream {
 public:
  explicit CHeldStream(const Bytes& data) : bytes(data) {
    reading = true;
    windowBytes = bytes.data();
    windowSize = bytes.size();
  }
  void serialBuffer(void* data, uint32_t size) override {
    if (windowAt + size > windowSize) throw std::runtime_error("past the end");
    std::memcpy(data, windowBytes + windowAt, size);
    windowAt += size;
  }
  Bytes bytes;
};

// Reads the bytes through a memory stream, a stream that reads through serialBuffer alone, and
// one that holds them in memory.
template <class TRead>
void readFromEveryStream(const Bytes& data, TRead&& read) {
  Util::CMemoryStream memory(false);
  memory.setBuffer(data);
  StreamBytes::CUnheldStream plain(data, false);
  CHeldStream held(data);
  for (Util::IMStream* stream :
       {static_cast<Util::IMStream*>(&memory), static_cast<Util::IMStream*>(&plain),
        static_cast<Util::IMStream*>(&held)})
    read(*stream);
}

TEST(StreamReadBytes, BlocksReadAlikeFromEveryStream) {
  readFromEveryStream({1, 2, 3, 4, 5, 6}, [](Util::IMStream& s) {
    Util::IMStream* stream = &s;
    Bytes block = {9, 9, 9, 9, 9, 9, 9, 9};
    uint8_t first = 0;
    stream->serial(first);
    stream->readBytes(block, 4);
    EXPECT_EQ(block, (Bytes{2, 3, 4, 5}));
    stream->readBytes(block, 0);
    EXPECT_TRUE(block.empty());
    // A read past the end leaves nothing behind; a stream that knows how many bytes it has
    // left refuses a count no stream holds before it takes memory for it.
    for (const uint32_t pastTheEnd : {2u, UINT32_MAX}) {
      if (pastTheEnd == UINT32_MAX && stream->getBytesLeft() == UINT64_MAX) continue;
      block = {9, 9};
      EXPECT_THROW(stream->readBytes(block, pastTheEnd), std::runtime_error);
      EXPECT_TRUE(block.empty());
    }
  });
  Util::CMemoryStream writing(true);
  Bytes block = {9};
  EXPECT_THROW(writing.readBytes(block, 1), std::logic_error);
  EXPECT_TRUE(writing.getBuffer().empty());
}

// Texts and placements read alike whether the stream holds its bytes or reads them through
// serialBuffer; a text or placement cut short is refused by every stream.
TEST(StreamReadValues, TextsAndPlacementsReadAlikeFromEveryStream) {
  Util::CMatrix34 placed(Util::CMatrix3(1, 2, 3, 4, 5, 6, 7, 8, 9), Util::CVector(10, 11, 12));
  Util::CMemoryStream writer(true);
  std::string text = "instance12.", empty;
  writer.serial(text);
  writer.serial(placed);
  writer.serial(empty);
  const Bytes data = writer.getBuffer();
  for (size_t cut : {data.size(), data.size() - 4, size_t(4 + 11 + 47), size_t(4 + 10)}) {
    readFromEveryStream(Bytes(data.begin(), data.begin() + std::ptrdiff_t(cut)),
                        [&](Util::IMStream& stream) {
                          std::string readText = "earlier text, longer", readEmpty = "x";
                          Util::CMatrix34 readPlaced;
                          if (cut < 4 + 11) {
                            EXPECT_THROW(stream.serial(readText), std::runtime_error) << cut;
                            return;
                          }
                          stream.serial(readText);
                          EXPECT_EQ(readText, text);
                          if (cut < 4 + 11 + 48) {
                            EXPECT_THROW(stream.serial(readPlaced), std::runtime_error) << cut;
                            return;
                          }
                          stream.serial(readPlaced);
                          EXPECT_EQ(readPlaced, placed);
                          if (cut < data.size()) {
                            EXPECT_THROW(stream.serial(readEmpty), std::runtime_error) << cut;
                            return;
                          }
                          stream.serial(readEmpty);
                          EXPECT_EQ(readEmpty, "");
                        });
  }
}

// Bytes are handed in place only as a whole run the stream holds, aligned as asked; a refusal
// takes nothing.
TEST(StreamTakeHeldBytes, OnlyWholeAlignedRunsOfHeldBytesAreTaken) {
  const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8};
  CHeldStream held(data);
  ASSERT_EQ(reinterpret_cast<uintptr_t>(held.bytes.data()) % 8, 0u);
  EXPECT_EQ(held.takeHeldBytes(3), held.bytes.data());
  EXPECT_EQ(held.takeHeldBytes(6), nullptr) << "fewer are left";
  EXPECT_EQ(held.takeHeldBytes(1, 2), nullptr) << "at an odd offset";
  uint8_t next = 0;
  held.serial(next);
  EXPECT_EQ(next, 4) << "a refusal took bytes";
  EXPECT_EQ(held.takeHeldBytes(4, 4), held.bytes.data() + 4);
  EXPECT_THROW(held.serial(next), std::runtime_error);

  Util::CMemoryStream memory(false);
  memory.setBuffer(data);
  EXPECT_NE(memory.takeHeldBytes(8), nullptr);
  StreamBytes::CUnheldStream plain(data, false);
  EXPECT_EQ(plain.takeHeldBytes(1), nullptr);
  Util::CMemoryStream writing(true);
  EXPECT_EQ(writing.takeHeldBytes(0), nullptr);
}

// Float vectors read alike at every alignment and length, whether the stream holds its bytes or
// reads them through serialBuffer, over a vector that held other values; one cut short is
// refused by every stream.
TEST(StreamReadValues, FloatVectorsReadAlikeFromEveryStream) {
  for (const size_t lead : {0, 1, 2, 3})
    for (const size_t length : {size_t(0), size_t(3), size_t(2500)}) {
      SCOPED_TRACE("after " + std::to_string(lead) + " bytes, " + std::to_string(length) +
                   " floats");
      std::vector<float> values(length);
      for (size_t i = 0; i < length; ++i) values[i] = float(i) * 0.75f - 3.0f;
      Util::CMemoryStream writer(true);
      for (size_t i = 0; i < lead; ++i) {
        uint8_t padding = uint8_t(i);
        writer.serial(padding);
      }
      writer.serialVector(values);
      const Bytes data = writer.getBuffer();
      for (const bool cut : {false, true}) {
        if (cut && length == 0) continue;
        const Bytes bytes(data.begin(), data.end() - (cut ? 1 : 0));
        readFromEveryStream(bytes, [&](Util::IMStream& stream) {
          for (size_t i = 0; i < lead; ++i) {
            uint8_t padding = 0;
            stream.serial(padding);
          }
          std::vector<float> read(length / 2 + 5, 9.0f);
          if (cut) {
            EXPECT_THROW(stream.serialVector(read), std::runtime_error);
            return;
          }
          stream.serialVector(read);
          EXPECT_EQ(read, values);
        });
      }
    }
}

// A memory stream written past the room it takes at once, with a length written back into its
// place, holds what was written where it was written.
TEST(MemoryStream, WritesPastAMegabyteAndBackKeepEveryByte) {
  Util::CMemoryStream writer(true);
  uint32_t length = 0;
  writer.serial(length);
  std::vector<uint8_t> expected(4, 0);
  for (uint32_t i = 0; i < 700000; ++i) {
    uint16_t half = uint16_t(i * 7);
    writer.serial(half);
    expected.push_back(uint8_t(half));
    expected.push_back(uint8_t(half >> 8));
  }
  length = uint32_t(expected.size() - 4);
  const uint32_t end = writer.getPosition();
  writer.setPosition(0);
  writer.serial(length);
  writer.setPosition(end);
  uint8_t last = 0xAB;
  writer.serial(last);
  expected.push_back(last);
  for (int k = 0; k < 4; ++k) expected[size_t(k)] = uint8_t(length >> (8 * k));
  EXPECT_EQ(writer.getBuffer(), expected);
  EXPECT_EQ(writer.getPosition(), expected.size());
  writer.reset(true);
  EXPECT_TRUE(writer.getBuffer().empty());
  writer.serial(last);
  EXPECT_EQ(writer.getBuffer(), Bytes{0xAB});
}

}  // namespace
