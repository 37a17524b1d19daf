/*
 * Checks how CFileStream finds, reads and writes its data, which comes either from a disk file or
 * from a buffer registered in memory under a file name. Each test puts files in a scratch
 * directory, registers buffers through the fixture, or does both, then opens a stream by path and
 * compares contents, positions, log lines or error texts. The registry keeps pointers to buffers
 * the fixture owns, so the names have to be cleared before the fixture is destroyed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <list>

#include "tests/util/files/file_test_support.h"
#include "util/files/disk.h"
#include "util/files/memory_file.h"
#include "util/stream/file_stream.h"

namespace {

using Bytes = std::vector<uint8_t>;

class FileStreamTest : public FileTest::CScratchDirTest {
 protected:
  // The names are reset while memoryBytes still exists, so that no later test can reach a buffer
  // of this one through the registry.
  void TearDown() override {
    for (const std::string& name : registered) Util::registerMemoryFile(name, nullptr);
    CScratchDirTest::TearDown();
  }
  // The bytes are stored first and the address is taken from the stored copy, not from the
  // argument, which may be a temporary. A list leaves its earlier elements in place as it grows; a
  // vector could move them.
  void addMemoryFile(const std::string& name, const Bytes& bytes) {
    memoryBytes.push_back(bytes);
    Util::registerMemoryFile(name, &memoryBytes.back());
    registered.push_back(name);
  }

  std::list<Bytes> memoryBytes;  // registered buffers must not move
  std::vector<std::string> registered;
};

TEST_F(FileStreamTest, WritesAndReadsBackADiskFile) {
  {
    // The inner scope ends the writing stream before the same file is opened for reading.
    Util::CFileStream out;
    out.open(path("Data.BIN"), true);
    std::string text = "hello";
    uint32_t word = 7;
    out.serial(text);
    out.serial(word);
    // Four bytes of length, the five characters of the text and four bytes for the word.
    EXPECT_EQ(out.getPosition(), 13u);
  }
  Util::CFileStream in;
  in.open(path("Data.BIN"), false);
  EXPECT_FALSE(in.isFromMemory());
  EXPECT_EQ(in.getSize(), 13u);
  std::string text;
  uint32_t word = 0;
  in.serial(text);
  in.serial(word);
  EXPECT_EQ(text, "hello");
  EXPECT_EQ(word, 7u);
  EXPECT_TRUE(logged("Opening file : " + path("Data.BIN")));
  std::vector<std::string> accessed;
  Util::getAccessedFiles(accessed);
  // The access list holds the bare file name in lower case, without the directory.
  EXPECT_NE(std::find(accessed.begin(), accessed.end(), "data.bin"), accessed.end());
}

TEST_F(FileStreamTest, SurroundingQuotesAreDropped) {
  writeFile("quoted.bin", "x");
  Util::CFileStream in;
  in.open(("\"" + path("quoted.bin") + "\"").c_str(), false, false);
  EXPECT_EQ(in.getPath(), path("quoted.bin"));
  EXPECT_EQ(in.getSize(), 1u);
}

TEST_F(FileStreamTest, OpenFailuresNameThePathAndCurrentDirectory) {
  struct Case {
    const char* path;
    bool write;
    std::string expected;
  };
  const std::string cwd = Util::getCurrentDirectory();
  // The two paths need named strings, because the cases keep only their c_str pointers.
  const std::string missing = path("missing.bin");
  const std::string unwritable = path("no_dir/out.bin");
  // A lone quote, an empty string and a null pointer all count as an empty name. The unwritable
  // path lies in a directory that does not exist, which opening for writing must not create.
  const Case cases[] = {
      {"\"", false, "empty filename"},
      {"", true, "empty filename"},
      {nullptr, false, "empty filename"},
      {missing.c_str(), false,
       "unable to open file for reading:" + missing + "; current path is : " + cwd},
      {unwritable.c_str(), true,
       "unable to open file for writing:" + unwritable + "; current path is : " + cwd},
  };
  for (const auto& c : cases) {
    Util::CFileStream stream;
    try {
      stream.open(c.path, c.write, false);
      ADD_FAILURE() << "no exception for " << (c.path ? c.path : "null");
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.expected);
    }
  }
}

TEST_F(FileStreamTest, MemoryFileStandsInForAMissingDiskFile) {
  // Registered by bare name in lower case, yet found below through a path with directories,
  // backslashes and capitals. The bytes 1, 2, 3, 4 read as a little-endian word give 0x04030201.
  addMemoryFile("wall.tga", {1, 2, 3, 4});
  Util::CFileStream in;
  in.open("Data\\Textures\\Wall.TGA", false);
  EXPECT_TRUE(in.isFromMemory());
  EXPECT_EQ(in.getSize(), 4u);
  uint32_t word = 0;
  in.serial(word);
  EXPECT_EQ(word, 0x04030201u);
  EXPECT_TRUE(logged("Opening file from memory : Data\\Textures\\Wall.TGA"));
}

TEST_F(FileStreamTest, DirectoryOfTheSameNameDoesNotHideAMemoryFile) {
  // The directory has exactly the path that is opened, so a mere check that something exists there
  // would miss the registered buffer.
  std::filesystem::create_directories(path("packed.dat"));
  addMemoryFile("packed.dat", {'M'});
  Util::CFileStream in;
  in.open(path("packed.dat"), false);
  EXPECT_TRUE(in.isFromMemory());
}

TEST_F(FileStreamTest, DiskFileIsPreferredOverMemoryFile) {
  writeFile("both.bin", "D");
  addMemoryFile("both.bin", {'M'});
  Util::CFileStream in;
  in.open(path("both.bin"), false);
  // The two sources differ in their single byte, so the byte read tells which one was opened.
  char c = 0;
  in.serial(c);
  EXPECT_EQ(c, 'D');
}

// Stored data names files the Windows way: any separator, any case.
TEST_F(FileStreamTest, WindowsStylePathsReachDiskFiles) {
  writeFile("Sub/Inner.bin", "i");
  writeFile("Sub/inner.BIN", "2");  // an exact match wins over a match but for case
  // The first name differs from the file on disk in its separators, the second also in case, and
  // the third only in the case of the directory.
  for (const char* name : {"\\Sub\\Inner.bin", "\\SUB\\INNER.bin", "/sub/inner.BIN"}) {
    Util::CFileStream in;
    in.open(dir + name, false);
    EXPECT_FALSE(in.isFromMemory()) << name;
  }
  Util::CFileStream in;
  in.open(dir + "/sub/inner.BIN", false);
  char c = 0;
  in.serial(c);
  EXPECT_EQ(c, '2');
  // Loose matching must still report a missing file, and a missing directory above an existing
  // name, as absent.
  EXPECT_FALSE(Util::fileExists(dir + "/sub/missing.bin"));
  EXPECT_FALSE(Util::fileExists(dir + "/nodir/inner.bin"));
}

TEST_F(FileStreamTest, ReadingPastTheEndThrowsAndLogsThePosition) {
  writeFile("short.bin", "abc");
  addMemoryFile("short_mem.bin", {1, 2, 3});
  for (const std::string& name : {path("short.bin"), std::string("short_mem.bin")}) {
    Util::CFileStream in;
    in.open(name, false);
    // Both sources hold three bytes: the first read takes two, and the second needs two with one
    // left. The disk stream logs 3, after taking that last byte, while the memory stream logs 2 +
    // 2 = 4.
    uint16_t half = 0;
    in.serial(half);
    try {
      in.serial(half);
      ADD_FAILURE() << "no exception for " << name;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), "end of file while reading!! : " + name);
    }
  }
  EXPECT_TRUE(logged("End of file reached : pos after = 3"))
      << "disk: position after the short read";
  EXPECT_TRUE(logged("End of file reached : pos after = 4")) << "memory: position plus size";
}

// Small reads come from a buffer filled from the disk, large ones straight from it: either way
// the bytes, the position and what is left follow the file.
TEST_F(FileStreamTest, ReadsOfEverySizeFollowTheFile) {
  std::string contents(300000, '\0');
  // The i / 251 term keeps the pattern from repeating every 256 bytes: positions 0 and 256 hold 0
  // and 1, so a read from the wrong offset shows up.
  for (size_t i = 0; i < contents.size(); ++i) contents[i] = char(i * 7 + i / 251);
  writeFile("large.bin", contents);
  Util::CFileStream in;
  in.open(path("large.bin"), false);
  size_t at = 0;
  // Small and large sizes alternate, so large reads start while the position is uneven and small
  // ones follow them. They add up to 231096 bytes and leave 68904 for the last read.
  for (const uint32_t size : {1u, 3u, 65534u, 7u, 100000u, 2u, 65536u, 13u}) {
    std::string read(size, '\0');
    in.serialBuffer(&read[0], size);
    ASSERT_EQ(read, contents.substr(at, size)) << "at " << at << ", " << size << " bytes";
    at += size;
    EXPECT_EQ(in.getPosition(), at);
    EXPECT_EQ(in.getBytesLeft(), contents.size() - at);
  }
  std::string rest(contents.size() - at, '\0');
  in.serialBuffer(&rest[0], uint32_t(rest.size()));
  EXPECT_EQ(rest, contents.substr(at));
  uint8_t past = 0;
  EXPECT_THROW(in.serialBuffer(&past, 1), std::exception);
}

TEST_F(FileStreamTest, StoredCountsAreCheckedAgainstTheFileLength) {
  // The explicit length keeps the leading zero bytes, and the split literal stops the hex escape
  // from swallowing the letters after it. Read as a little-endian count, the first four bytes
  // claim 268435456 characters where three remain.
  writeFile("count.bin", std::string("\x00\x00\x00\x10"
                                     "abc",
                                     7));
  addMemoryFile("count_mem.bin", {0x00, 0x00, 0x00, 0x10, 'a'});
  for (const std::string& name : {path("count.bin"), std::string("count_mem.bin")}) {
    Util::CFileStream in;
    in.open(name, false);
    std::string text;
    EXPECT_THROW(in.serial(text), Util::EStreamFormatException) << name;
  }
}

}  // namespace
