// What a failed read of damaged data says: every failure is an EStreamFormatException, whatever
// stream the bytes come from; its message names the class of the record that failed, types as
// they are written in source, and quotes the stream's bytes with those that are not printable
// escaped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "util/stream/file_stream.h"
#include "util/stream/memory_stream.h"
#include "util/base/smart_ptr.h"
#include "util/stream/stream.h"
#include "tests/util/stream/stream_bytes.h"

using namespace Util;

namespace {

// A record with a tag, a version and a plain field in turn, so that each can be cut or changed on
// its own. The class name it gives the stream, CFailureLeaf, differs from its C++ name, so a
// message that names the record can be told from one that names the type asked for.
class CFailLeaf : public CRefCounter, public IStreamable {
 public:
  void getClassName(std::string& name) const override { name = "CFailureLeaf"; }
  void serial(IMStream& stream) override {
    stream.serialTag(makeTag("leaf"));
    stream.serialVersion(2);
    stream.serial(value);
  }
  uint32_t value = 0;
};

// The kind a leaf is not: its class name in the leaf's place, or the leaf's id in its own place,
// makes a well-formed reference to an object of the wrong type.
class CFailOther : public CRefCounter, public IStreamable {
 public:
  void getClassName(std::string& name) const override { name = "CFailureOther"; }
  void serial(IMStream& stream) override { stream.serial(value); }
  uint32_t value = 0;
};

class CFailHolder : public CRefCounter, public IStreamable {
 public:
  void getClassName(std::string& name) const override { name = "CFailureHolder"; }
  // The leaf is read before other, so id 2 already stands for the leaf when other's id arrives.
  // The vector comes last and begins with a four-byte count.
  void serial(IMStream& stream) override {
    stream.serialVersion(1);
    stream.serialPtr(leaf);
    stream.serialPtr(other);
    stream.serialVector(values);
  }
  CSmartPtr<CFailLeaf> leaf;
  CSmartPtr<CFailOther> other;
  std::vector<float> values;
};

// A holder's stream as a file holds it, built field by field so that a case can damage one.
struct CHolderBytes {
  std::string leafClass = "CFailureLeaf";
  uint8_t leafVersion = 2;
  uint64_t otherId = 3;
  uint32_t valueCount = 0;
  size_t cutAfter = SIZE_MAX;  // bytes kept

  // Appends the fields in the order in which the holder's serial and the nested ones read them, so
  // a change to either side must be made in both. The defaults give 66 bytes: 38 up to the leaf's
  // version, 4 for its value, 1 + 15 + 4 for the other object and 4 for the count.
  std::vector<uint8_t> build() const {
    std::vector<uint8_t> bytes;
    const auto raw = [&](const void* data, size_t size) {
      const auto* first = static_cast<const uint8_t*>(data);
      bytes.insert(bytes.end(), first, first + size);
    };
    const auto id = [&](uint64_t value) { StreamBytes::appendId(bytes, value); };
    const auto word = [&](uint32_t value) { raw(&value, 4); };
    const auto named = [&](const std::string& value) {
      StreamBytes::appendClassName(bytes, value);
    };
    id(1);
    named("CFailureHolder");
    bytes.push_back(1);
    id(2);
    named(leafClass);
    word(makeTag("leaf"));
    bytes.push_back(leafVersion);
    word(7);
    id(otherId);
    // Id 3 is new at this point, so a class name and a body follow it. Id 2 points back at the
    // leaf already read, and a back reference carries no record.
    if (otherId == 3) {
      named("CFailureOther");
      word(9);
    }
    word(valueCount);
    // The default SIZE_MAX keeps everything; without the test, resize would try to grow the vector
    // to that size.
    if (bytes.size() > cutAfter) bytes.resize(cutAfter);
    return bytes;
  }
};

struct CFailureCase {
  const char* name;
  CHolderBytes bytes;
  std::string text;         // what the message says first
  std::string failedClass;  // the record it names, if any
};

// GoogleTest prints parameters through this operator; without it a failing case would show up as a
// dump of bytes.
std::ostream& operator<<(std::ostream& out, const CFailureCase& failure) {
  return out << failure.name;
}

// Where the leaf's version byte lies: ids, the two class names and the holder's version before.
constexpr size_t LeafVersionEnd = 1 + 2 + 14 + 1 + 1 + 2 + 12 + 4 + 1;

// This helper and the four after it start from the default holder and change one field, so a
// case's failure has a single cause.
CHolderBytes cut(size_t kept) {
  CHolderBytes bytes;
  bytes.cutAfter = kept;
  return bytes;
}
CHolderBytes leafClass(const std::string& name) {
  CHolderBytes bytes;
  bytes.leafClass = name;
  return bytes;
}
CHolderBytes leafVersion(uint8_t version) {
  CHolderBytes bytes;
  bytes.leafVersion = version;
  return bytes;
}
CHolderBytes otherId(uint64_t id) {
  CHolderBytes bytes;
  bytes.otherId = id;
  return bytes;
}
CHolderBytes valueCount(uint32_t count) {
  CHolderBytes bytes;
  bytes.valueCount = count;
  return bytes;
}

// cut(1) keeps only the root's id, so no record has been entered and no class is named.
// cut(LeafVersionEnd + 2) keeps 40 bytes and ends halfway through the leaf's four-byte value. A
// leaf of an unknown or wrong class is refused before its own record is entered, so the holder is
// named; a bad version is met inside the leaf and names the leaf. The backslash in the unprintable
// name is expected doubled, which keeps it apart from an escape.
std::vector<CFailureCase> failureCases() {
  const std::string pastTheEnd = "Trying to read past the end of a memory stream";
  return {
      {"CutBeforeAnyRecord", cut(1), pastTheEnd, ""},
      {"CutInsideTheLeaf", cut(LeafVersionEnd + 2), pastTheEnd, "CFailureLeaf"},
      {"UnknownClassOfUnprintableBytes", leafClass(std::string("\x01Le\\af\xff", 7)),
       "Unknow class :\\x01Le\\\\af\\xff", "CFailureHolder"},
      {"ClassOfAnotherKind", leafClass("CFailureOther"),
       "corrupt stream: class CFailureOther is not a (anonymous namespace)::CFailLeaf",
       "CFailureHolder"},
      {"IdOfAnotherType", otherId(2),
       "corrupt stream: pointer id names an object that is not a (anonymous namespace)::CFailOther",
       "CFailureHolder"},
      {"NewerVersion", leafVersion(3), "Version in file greater than max supported version",
       "CFailureLeaf"},
      {"CountBeyondTheBytes", valueCount(1000), "corrupt stream: a stored count of 1000",
       "CFailureHolder"},
  };
}

class StreamFailureTest : public ::testing::TestWithParam<CFailureCase> {
 protected:
  // Runs once before the suite's first case. The names must equal those CHolderBytes writes, since
  // the reader finds the function that creates an object by the class name in the stream.
  static void SetUpTestSuite() {
    registerClass("CFailureLeaf", &createInstanceOf<CFailLeaf>);
    registerClass("CFailureOther", &createInstanceOf<CFailOther>);
    registerClass("CFailureHolder", &createInstanceOf<CFailHolder>);
  }
  // The message of what reading holder's bytes from stream throws, which must be a format error.
  static std::string failureOf(IMStream& stream) {
    CSmartPtr<CFailHolder> holder;
    try {
      stream.serialPtr(holder);
    } catch (const EStreamFormatException& failure) {
      // The caller's pointer must not be left at a half-read holder.
      EXPECT_EQ(holder.get(), nullptr);
      return failure.what();
    } catch (const std::exception& other) {
      ADD_FAILURE() << "not a format error: " << other.what();
      // The empty string fails the caller's prefix check too, as no case expects an empty text.
      return "";
    }
    ADD_FAILURE() << "the damaged stream was read";
    return "";
  }
  static void expectSays(const std::string& message, const CFailureCase& failure,
                         const std::string& text) {
    // Searching backwards from position 0 can match only at the start, so this tests a prefix and
    // leaves the rest of the message free.
    EXPECT_EQ(message.rfind(text, 0), 0u) << message;
    // The class must close the message. The min below keeps the start index from wrapping: a
    // message of 10 characters, shorter than the suffix, is compared from index 0 and reported,
    // where substr would otherwise throw.
    const std::string named = " (in a record of class " + failure.failedClass + ")";
    if (failure.failedClass.empty())
      EXPECT_EQ(message.find(" (in a record"), std::string::npos) << message;
    else
      EXPECT_EQ(message.substr(message.size() - std::min(message.size(), named.size())), named)
          << message;
  }
};

TEST_P(StreamFailureTest, FromMemoryTheMessageNamesTheFailedRecord) {
  const CFailureCase& failure = GetParam();
  CMemoryStream in(false);
  in.setBuffer(failure.bytes.build());
  expectSays(failureOf(in), failure, failure.text);
}

TEST_P(StreamFailureTest, FromAFileTheMessageNamesTheFailedRecord) {
  const CFailureCase& failure = GetParam();
  const std::string path = ::testing::TempDir() + "qarvel_stream_failure.bin";
  const std::vector<uint8_t> bytes = failure.bytes.build();
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is opened for reading.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  CFileStream in;
  in.open(path, false);
  // A file stream words a short read in its own way and adds the path, so the cut cases expect
  // another text. The other messages, and the class named at the end, must be the same from both
  // sources.
  const bool cut = failure.text.rfind("Trying to read past the end", 0) == 0;
  expectSays(failureOf(in), failure, cut ? "end of file while reading!! : " + path : failure.text);
  std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(Damages, StreamFailureTest, ::testing::ValuesIn(failureCases()),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// A version too new is a format error as well as itself.
TEST(StreamVersionFailureTest, IsCaughtAsEither) {
  CMemoryStream in(false);
  in.setBuffer({3});
  EXPECT_THROW(in.serialVersion(2), EVersionException);
  // Set again so that the second read starts at the version byte, which the first has used up.
  in.setBuffer({3});
  try {
    in.serialVersion(2);
    FAIL() << "no exception";
  } catch (const EStreamFormatException& failure) {
    // The version is read outside any record here, so the message must end without a class.
    EXPECT_STREQ(failure.what(), "Version in file greater than max supported version");
  }
}

// Every cut of a valid stream and every byte of it changed fails only as a format error.
TEST(StreamDamageTest, EveryCutAndChangedByteFailsAsAFormatError) {
  // Registered here as well, because this test is not part of the parameterised suite and can run
  // without its set-up.
  registerClass("CFailureLeaf", &createInstanceOf<CFailLeaf>);
  registerClass("CFailureOther", &createInstanceOf<CFailOther>);
  registerClass("CFailureHolder", &createInstanceOf<CFailHolder>);
  CHolderBytes whole;
  whole.valueCount = 0;
  const std::vector<uint8_t> valid = whole.build();
  std::vector<std::vector<uint8_t>> damaged;
  // Starts with the empty buffer and stops one byte short of the whole stream.
  for (size_t kept = 0; kept < valid.size(); ++kept)
    damaged.emplace_back(valid.begin(), valid.begin() + long(kept));
  // Five values at each of 66 positions add 330 streams to the 66 cuts. A value may equal the byte
  // it replaces, as 1 does in the root's id, and then the stream stays valid.
  for (size_t at = 0; at < valid.size(); ++at)
    for (uint8_t value : {uint8_t(0), uint8_t(1), uint8_t(2), uint8_t(0x7f), uint8_t(0xff)}) {
      damaged.push_back(valid);
      damaged.back()[at] = value;
    }
  for (const std::vector<uint8_t>& bytes : damaged) {
    CMemoryStream in(false);
    in.setBuffer(bytes);
    CSmartPtr<CFailHolder> holder;
    // A read that succeeds is accepted, since some changes leave a readable stream, such as a
    // different number in the leaf's value.
    try {
      in.serialPtr(holder);
    } catch (const EStreamFormatException&) {
    } catch (const std::exception& other) {
      ADD_FAILURE() << "not a format error: " << other.what();
    }
  }
}

}  // namespace
