#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/util/files/file_test_support.h"
#include "tests/util/seven_zip/archive_test_support.h"
#include "util/seven_zip/packed_archive.h"

// The reader decodes folders on several threads at once (BZip2 folders one at a time), a large
// stored file in pieces and a large LZMA2 stream in parts: whatever the number of threads, it
// gives what reading the archive on one thread gives, files and refusals alike, the first failure
// in the archive's order whichever thread met it first.
namespace {

using namespace ArchiveTest;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool AddressSanitized = true;
#elif defined(__has_feature)
constexpr bool AddressSanitized = __has_feature(address_sanitizer);
#else
constexpr bool AddressSanitized = false;
#endif

// A figure of /proc/self/status in KB ("VmRSS", "VmHWM"), or -1.
long statusKiB(const std::string& name) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.compare(0, name.size() + 1, name + ":") == 0)
      return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
  return -1;
}

// The process's highest resident memory brought down to what it holds now; false where the
// system does not offer it.
bool resetResidentPeak() { return bool(std::ofstream("/proc/self/clear_refs") << "5"); }

std::vector<uint8_t> bytesOf(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

class PackedArchiveThreadsTest : public FileTest::CScratchDirTest {
 protected:
  void SetUp() override {
    FileTest::CScratchDirTest::SetUp();
    if (!haveSevenZip()) GTEST_SKIP() << "7zz (Debian package 7zip) is not installed";
  }

  // Adds the given paths under src/ to the archive with the given switches (a new folder each).
  std::string add(const std::string& name, const std::string& switches, const std::string& paths) {
    const std::string command = "cd '" + path("src") + "' && 7zz a -t7z -mhc=off " + switches +
                                " '" + path(name) + "' " + paths + " > /dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path(name);
  }

  COutcome readOn(const std::string& archive, unsigned threads) {
    const size_t before = log().size();
    COutcome outcome;
    outcome.read = Util::read7zArchive(archive, outcome.files, nullptr, threads);
    outcome.logged = log().substr(before);
    return outcome;
  }

  // The outcome on one thread, which every other number of threads gives too, each time.
  COutcome expectSameOnEveryThreadCount(const std::string& archive, const std::string& what) {
    const COutcome alone = readOn(archive, 1);
    for (unsigned threads : {2u, 8u})
      for (int round = 0; round < 2; ++round)
        EXPECT_EQ(readOn(archive, threads), alone) << what << " on " << threads << " threads";
    EXPECT_EQ(readOn(archive, 0), alone) << what << " on the processors' threads";
    return alone;
  }

  // The archive with the byte at `at` changed.
  std::string damaged(const std::string& archive, size_t at, const std::string& name) {
    std::string bytes = readBytes(archive);
    EXPECT_LT(at, bytes.size());
    bytes[at] = char(bytes[at] ^ 0x24);
    writeFile(name, bytes);
    return path(name);
  }
};

// Folders of every method this system and the archive library decode, one after another in one
// archive; a large stored file; a BZip2 stream of several blocks.
TEST_F(PackedArchiveThreadsTest, ThreadsGiveWhatOneThreadGives) {
  Files expected;
  const char* methods[] = {"-m0=LZMA2", "-m0=BZip2", "-m0=Deflate",     "-m0=Copy",
                           "-mf=BCJ2",  "-m0=PPMd",  "-m0=LZMA -mf=BCJ"};
  for (size_t m = 0; m < std::size(methods); ++m) {
    for (int i = 0; i < 5; ++i) {
      const std::string name = "m" + std::to_string(m) + "_" + std::to_string(i) + ".txt";
      const std::string text = patterned(3000 + 700 * size_t(i), unsigned(m * 10 + i));
      writeFile("src/" + name, text);
      expected[name] = bytesOf(text);
    }
    add("mixed.7z", std::string(methods[m]) + " -ms=off", "m" + std::to_string(m) + "_*");
  }
  COutcome outcome = expectSameOnEveryThreadCount(path("mixed.7z"), "folders of every method");
  EXPECT_TRUE(outcome.read) << outcome;
  EXPECT_EQ(outcome.files, expected);

  const std::string stored = patterned(17 << 20, 5);
  writeFile("src/stored.bin", stored);
  outcome = expectSameOnEveryThreadCount(add("stored.7z", "-m0=Copy", "stored.bin"), "stored");
  EXPECT_EQ(outcome.files, (Files{{"stored.bin", bytesOf(stored)}}));

  // LZMA2 that 7zz packs in blocks of its own (its dictionary reset at each), alone and under a
  // filter, which are decoded at once.
  std::string words;
  for (uint64_t i = 0; words.size() < (17u << 20); ++i)
    words += "material " + std::to_string(i * 7919 % 100003) + " diffuse " +
             std::to_string(i % 97) + "\n";
  writeFile("src/words.txt", words);
  for (const char* switches : {"-m0=LZMA2 -mx=1 -mmt=4", "-m0=LZMA2 -mf=BCJ -mx=1 -mmt=4",
                               "-m0=LZMA2 -mf=Delta:4 -mx=1 -mmt=4"}) {
    std::filesystem::remove(path("lzma2.7z"));
    outcome = expectSameOnEveryThreadCount(add("lzma2.7z", switches, "words.txt"), switches);
    EXPECT_EQ(outcome.files, (Files{{"words.txt", bytesOf(words)}})) << switches;
  }
  // Blocks of bytes no packer shrinks, which LZMA2 keeps as stored chunks, before packed ones.
  const std::string mixed = patterned(9 << 20, 8) + words.substr(0, 9 << 20);
  writeFile("src/mixed.bin", mixed);
  outcome = expectSameOnEveryThreadCount(
      add("stored_blocks.7z", "-m0=LZMA2 -mx=1 -mmt=4", "mixed.bin"), "stored and packed blocks");
  EXPECT_EQ(outcome.files, (Files{{"mixed.bin", bytesOf(mixed)}}));

  // Bytes no packer shrinks: 3 MB pack into four blocks of 900 KB.
  const std::string blocks = patterned(3 << 20, 6);
  writeFile("src/blocks.bin", blocks);
  outcome = expectSameOnEveryThreadCount(add("bzip2.7z", "-m0=BZip2", "blocks.bin"), "BZip2");
  EXPECT_EQ(outcome.files, (Files{{"blocks.bin", bytesOf(blocks)}}));
}

// A BZip2 block of runs of one byte unpacks to some 45 MB: its bytes go straight into the file's
// buffer, a piece at a time, so that reading holds little beside the files whatever the blocks
// hold, on one thread as on several, where each folder's blocks would otherwise wait whole.
TEST_F(PackedArchiveThreadsTest, BZip2RunsTakeLittleMemoryBesideTheFiles) {
  if (AddressSanitized) GTEST_SKIP() << "the sanitizer's allocator holds memory of its own";
  const std::string runs(45000000, '\0');
  writeFile("src/runs1.bin", runs);
  writeFile("src/runs2.bin", runs);
  const std::string archive = add("runs.7z", "-m0=BZip2 -ms=off", "runs1.bin runs2.bin");
  for (unsigned threads : {1u, 2u}) {
    if (!resetResidentPeak()) GTEST_SKIP() << "the system keeps no resetable peak of memory";
    const long before = statusKiB("VmRSS");
    std::map<std::string, std::vector<uint8_t>> files;
    ASSERT_TRUE(Util::read7zArchive(archive, files, nullptr, threads));
    const long peak = statusKiB("VmHWM");
    ASSERT_EQ(files.size(), 2u);
    for (const auto& file : files)
      EXPECT_TRUE(file.second.size() == runs.size() &&
                  std::equal(file.second.begin(), file.second.end(), runs.begin()))
          << file.first << " on " << threads << " threads";
    // The block decoder's 4.6 MB of tables, a thread's buffers and the headers' room.
    EXPECT_LT(peak - before - long(2 * runs.size() / 1024), 12 * 1024) << threads << " threads";
  }
}

// Two damaged folders: the first in the archive's order is the one refused, whichever thread
// finishes first; so is a name refused before damaged data after it, and damaged data before a
// refused name.
TEST_F(PackedArchiveThreadsTest, TheFirstFailureInTheArchivesOrderIsTheOneTold) {
  for (int i = 1; i <= 6; ++i)
    writeFile("src/f" + std::to_string(i) + ".txt",
              "file " + std::to_string(i) + " " + patterned(40000, unsigned(i)));
  const std::string archive = add("six.7z", "-m0=Copy -ms=off", "f*.txt");
  const std::string bytes = readBytes(archive);
  const size_t second = bytes.find("file 2 "), fifth = bytes.find("file 5 ");
  ASSERT_NE(second, std::string::npos);
  ASSERT_NE(fifth, std::string::npos);
  std::string both = bytes;
  both[second + 100] = char(both[second + 100] ^ 1);
  both[fifth + 100] = char(both[fifth + 100] ^ 1);
  writeFile("both.7z", both);
  const COutcome outcome = expectSameOnEveryThreadCount(path("both.7z"), "two damaged folders");
  EXPECT_FALSE(outcome.read);
  EXPECT_NE(outcome.logged.find("the data of f2.txt does not match its checksum"),
            std::string::npos)
      << outcome;

  // A name that is another's, before and after damaged data.
  writeFile("src/a/dup.txt", "first");
  writeFile("src/b/dup.txt", "second");
  writeFile("src/c/late.txt", "late " + patterned(40000, 9));
  writeFile("src/0/early.txt", "early " + patterned(40000, 8));
  const std::string named = add("named.7z", "-m0=Copy -ms=off", "0 a b c");
  const std::string namedBytes = readBytes(named);
  for (const char* what : {"early ", "late "}) {
    const std::string one = damaged(named, namedBytes.find(what) + 100, "named_damaged.7z");
    const COutcome told = expectSameOnEveryThreadCount(one, std::string("damaged ") + what);
    EXPECT_FALSE(told.read);
    const bool dataFirst = told.logged.find("early.txt does not match") != std::string::npos;
    const bool nameFirst = told.logged.find("Filename duplicated") != std::string::npos;
    EXPECT_TRUE(dataFirst != nameFirst) << told;
  }
}

// Large files of one stream each (which one thread decodes while the others make the files'
// memory ready ahead of it), after one another in one folder, one ending with a step of the
// decoder and one between steps; a stored file too small to be read in pieces; and the same damaged
// halfway, where the reading stops inside a file whose memory is still being made ready.
TEST_F(PackedArchiveThreadsTest, LargeFilesOfOneStreamGiveWhatOneThreadGives) {
  std::string words;
  for (uint64_t i = 0; words.size() < (10u << 20); ++i)
    words += "diffuse " + std::to_string(i * 7919 % 100003) + " floor\n";
  const Files files = {{"a.txt", bytesOf(words.substr(0, 9u << 20))},
                       {"b.txt", bytesOf(words.substr(77, (8u << 20) + 65535))},
                       {"c.txt", bytesOf(words.substr(5, 100))}};
  for (const auto& file : files)
    writeFile("src/" + file.first, std::string(file.second.begin(), file.second.end()));
  const struct {
    const char* switches;
    size_t damageAt;  // of the packed bytes, in thousandths
  } cases[] = {{"-m0=Deflate", 0},     {"-m0=LZMA -mx=1", 0}, {"-m0=LZMA2 -mx=1 -mmt=1", 0},
               {"-m0=Copy", 0},        {"-m0=Deflate", 500},  {"-m0=LZMA -mx=1", 500},
               {"-m0=Copy -ms=off", 0}};
  for (const auto& c : cases) {
    std::filesystem::remove(path("large.7z"));
    const std::string archive = add("large.7z", c.switches, "a.txt b.txt c.txt");
    if (c.damageAt == 0) {
      const COutcome outcome = expectSameOnEveryThreadCount(archive, c.switches);
      EXPECT_TRUE(outcome.read) << c.switches << outcome;
      EXPECT_EQ(outcome.files, files) << c.switches;
      continue;
    }
    const size_t packedEnd = size_t(32 + littleEndianAt(readBytes(archive), 12, 8));
    const size_t at = 32 + (packedEnd - 32) * c.damageAt / 1000;
    const std::string what = std::string(c.switches) + ", byte " + std::to_string(at);
    const COutcome outcome = expectSameOnEveryThreadCount(damaged(archive, at, "d.7z"), what);
    EXPECT_FALSE(outcome.read) << what;
  }
}

// LZMA2 in blocks, damaged inside one: the refusal is the one-thread reader's.
TEST_F(PackedArchiveThreadsTest, DamagedLzma2BlocksAreToldAsInOneStream) {
  std::string words;
  for (uint64_t i = 0; words.size() < (17u << 20); ++i)
    words += "texture " + std::to_string(i * 104729 % 1000003) + " wall\n";
  writeFile("src/words.txt", words);
  for (const char* switches : {"-m0=LZMA2 -mx=1 -mmt=4", "-m0=LZMA2 -mf=BCJ -mx=1 -mmt=4"}) {
    std::filesystem::remove(path("lzma2.7z"));
    const std::string archive = add("lzma2.7z", switches, "words.txt");
    const size_t packedEnd = size_t(32 + littleEndianAt(readBytes(archive), 12, 8));
    for (size_t at : {size_t(32 + 3), 32 + (packedEnd - 32) / 2, packedEnd - 2}) {
      const std::string what = std::string(switches) + ", byte " + std::to_string(at);
      const COutcome outcome = expectSameOnEveryThreadCount(damaged(archive, at, "d.7z"), what);
      EXPECT_FALSE(outcome.read) << what;
    }
  }

  // Stored blocks before packed ones, damaged in a stored chunk's size, in its data and in a
  // packed block after them.
  const std::string mixed = patterned(9 << 20, 9) + words.substr(0, 9 << 20);
  writeFile("src/mixed.bin", mixed);
  const std::string archive = add("stored_blocks.7z", "-m0=LZMA2 -mx=1 -mmt=4", "mixed.bin");
  const size_t packedEnd = size_t(32 + littleEndianAt(readBytes(archive), 12, 8));
  for (size_t at : {size_t(32 + 1), size_t(32 + 1000), packedEnd - 2}) {
    const std::string what = "stored and packed blocks, byte " + std::to_string(at);
    const COutcome outcome = expectSameOnEveryThreadCount(damaged(archive, at, "d.7z"), what);
    EXPECT_FALSE(outcome.read) << what;
  }
}

// A BZip2 stream of several blocks, damaged inside a block or in the stream's own checksum: the
// refusal is the one-thread reader's.
TEST_F(PackedArchiveThreadsTest, DamagedBZip2BlocksAreToldAsInOneStream) {
  const std::string blocks = patterned(3 << 20, 7);
  writeFile("src/blocks.bin", blocks);
  const std::string archive = add("bzip2.7z", "-m0=BZip2", "blocks.bin");
  const size_t packedEnd = size_t(32 + littleEndianAt(readBytes(archive), 12, 8));
  const size_t places[] = {32 + 10, 32 + (packedEnd - 32) / 2, packedEnd - 3};
  int n = 0;
  for (size_t at : places) {
    const COutcome outcome = expectSameOnEveryThreadCount(
        damaged(archive, at, "b" + std::to_string(n++) + ".7z"), "byte " + std::to_string(at));
    EXPECT_FALSE(outcome.read) << "byte " << at;
  }
}

}  // namespace
