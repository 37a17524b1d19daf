/*
 * Runs the path, file and memory-file helpers of Util against small known inputs and compares the
 * exact results. The path tests work on text alone, while the tests built on FileUtilTest write
 * real files into a scratch directory that the fixture makes before the test and removes after it.
 * The memory-file registry keeps the address it is given and outlives a test body, so a test that
 * registers a local vector registers null under the same name before that vector goes. Lists of
 * registered or accessed names may hold entries of other tests, so they are searched rather than
 * compared whole.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <unistd.h>

#include "tests/util/files/file_test_support.h"
#include "util/files/buffer.h"
#include "util/files/disk.h"
#include "util/files/memory_file.h"
#include "util/stream/file_stream.h"

namespace {

// Either slash ends the directory part, whichever comes last, and the directory keeps that slash,
// so directory plus name gives the path again: "a/b\\c.txt" splits into "a/b\\" and "c.txt". The
// base name loses what follows the last '.' of the name alone, so "scene.old.scn" gives
// "scene.old", while the dot in "dir.v2/noext" cuts nothing.
TEST(PathSplitting, NameDirectoryAndBaseName) {
  struct Case {
    const char* path;
    const char* name;
    const char* base;
    const char* directory;
  };
  const Case cases[] = {
      {"C:\\data\\scene.old.scn", "scene.old.scn", "scene.old", "C:\\data\\"},
      {"Data\\Textures\\Wall.TGA", "Wall.TGA", "Wall", "Data\\Textures\\"},
      {"a/b\\c.txt", "c.txt", "c", "a/b\\"},
      {"/abs/dir/", "", "", "/abs/dir/"},
      {"plain", "plain", "plain", ""},
      {"dir.v2/noext", "noext", "noext", "dir.v2/"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Util::getFileName(c.path), c.name) << c.path;
    EXPECT_EQ(Util::getFileName(std::string(c.path)), c.name) << c.path;
    EXPECT_EQ(Util::getFileBaseName(c.path), c.base) << c.path;
    EXPECT_EQ(Util::getDirectory(c.path), c.directory) << c.path;
  }
  // The cast picks the const char* overload; a null path gives an empty name instead of a crash.
  EXPECT_EQ(Util::getFileName(static_cast<const char*>(nullptr)), "");
}

TEST(PathSplitting, ExtensionsAndTrailingSlashes) {
  const char* abc = "a.b.c";
  // The result points into the caller's own text at the last dot, here index 3 of "a.b.c", so the
  // extension includes its dot.
  EXPECT_EQ(Util::findExtension(abc), abc + 3);
  EXPECT_EQ(Util::findExtension("abc"), nullptr);
  std::string text = "x.y";
  EXPECT_STREQ(Util::findExtension(text), ".y");

  struct Case {
    const char* path;
    const char* extension;
    const char* expected;
  };
  // The new extension is passed without a dot. It replaces what follows the last dot, or is added
  // with a dot of its own when the path has none.
  const Case cases[] = {
      {"scene.old.scn", "bak", "scene.old.bak"},
      {"noext", "bak", "noext.bak"},
      // Cut at the last '.' of the whole path, as stored data expects.
      {"dir.v2/noext", "bak", "dir.bak"},
  };
  for (const auto& c : cases) {
    std::string path = c.path;
    Util::setExtension(path, c.extension);
    EXPECT_EQ(path, c.expected) << c.path;
  }
  EXPECT_EQ(Util::removeTrailingSlashes(""), "");
  // Trailing slashes of both kinds go, however they are mixed.
  EXPECT_EQ(Util::removeTrailingSlashes("dir\\/"), "dir");
  // A root path loses its one slash too and comes back empty, so the result no longer names the
  // root.
  EXPECT_EQ(Util::removeTrailingSlashes("/"), "");
}

class FileUtilTest : public FileTest::CScratchDirTest {};

// Failure has a different value in each query: a size of -1, because 0 is a possible size, but a
// time of 0. A directory counts as missing for the file queries.
TEST_F(FileUtilTest, FileStatusQueries) {
  writeFile("five.bin", "12345");
  EXPECT_TRUE(Util::fileExists(path("five.bin")));
  EXPECT_FALSE(Util::fileExists(path("none.bin")));
  EXPECT_FALSE(Util::fileExists(dir)) << "a directory is no file";
  EXPECT_EQ(Util::getFileSize(dir), -1);
  EXPECT_EQ(Util::getFileSize(path("five.bin")), 5);
  EXPECT_EQ(Util::getFileSize(path("none.bin")), -1);
  EXPECT_GT(Util::getFileTime(path("five.bin")), 0);
  EXPECT_EQ(Util::getFileTime(path("none.bin")), 0);
  EXPECT_TRUE(Util::isDirectory(dir + "/"));
  EXPECT_FALSE(Util::isDirectory(path("five.bin")));
  EXPECT_FALSE(Util::isDirectory(path("none")));
}

// Parent directories are not made: "a/b/c" fails because "a/b" does not exist. An existing
// directory is a failure as well, and the trace line carries the errno of the call, here EEXIST.
TEST_F(FileUtilTest, CreateDirectoryMakesOneLevelAndLogsFailures) {
  EXPECT_TRUE(Util::createDirectory(path("made\\")));
  EXPECT_TRUE(Util::isDirectory(path("made")));
  EXPECT_FALSE(Util::createDirectory(path("made")));
  EXPECT_TRUE(logged("Couldn't create directory : error " + std::to_string(EEXIST)));
  EXPECT_FALSE(Util::createDirectory(path("a/b/c")));
}

TEST_F(FileUtilTest, LoadFileReadsWholeFilesOnly) {
  // The length is given because a string built from the literal alone would stop at the zero byte
  // and hold one byte instead of three.
  writeFile("data.bin", std::string("\x01\x00\x02", 3));
  writeFile("empty.bin", "");
  // The 9 is a marker: it must still be there after both failed loads, and be gone after the good
  // one.
  std::vector<uint8_t> bytes{9};
  EXPECT_FALSE(Util::loadFile(path("missing.bin"), bytes));
  EXPECT_FALSE(Util::loadFile(path("empty.bin"), bytes));
  EXPECT_EQ(bytes, std::vector<uint8_t>{9}) << "failures leave the output alone";
  ASSERT_TRUE(Util::loadFile(path("data.bin"), bytes));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 0, 2}));
}

// Unlike loadFile, which leaves its output alone on failure, a buffer is emptied by a failed load.
// An empty file counts as a failure in both.
TEST_F(FileUtilTest, FileBuffersHoldWholeFilesOnly) {
  writeFile("Data.bin", std::string("\x01\x00\x02", 3));
  writeFile("empty.bin", "");
  Util::CFileBuffer buffer;
  for (const char* name : {"missing.bin", "empty.bin", ""}) {
    EXPECT_FALSE(buffer.load(path(name))) << name;  // "" is the directory
    EXPECT_TRUE(buffer.bytes().empty()) << name;
  }
  ASSERT_TRUE(buffer.load(path("data.bin")));  // names match but for case, as on Windows
  ASSERT_EQ(buffer.bytes().size(), 3u);
  EXPECT_EQ(std::vector<uint8_t>(buffer.bytes().data(), buffer.bytes().data() + 3),
            (std::vector<uint8_t>{1, 0, 2}));
  EXPECT_FALSE(buffer.load(path("missing.bin")));
  EXPECT_TRUE(buffer.bytes().empty()) << "a failed load drops what was held";
}

// A buffer opened with a head size holds just that many bytes, knows the full file size, and goes
// back to the file for the rest.
TEST_F(FileUtilTest, OpenedFileBuffersReadTheRestFromTheDisk) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += char('a' + i % 26);
  writeFile("text.bin", text);
  Util::CFileBuffer buffer;
  ASSERT_TRUE(buffer.open(path("text.bin"), 10));
  EXPECT_FALSE(buffer.isWhole());
  EXPECT_EQ(buffer.bytes().size(), 10u);
  EXPECT_EQ(buffer.fileSize(), 100u);
  // Reads start in memory and go on from the disk; nothing comes from past the end.
  char out[40] = {};
  // With a head of 10 bytes, a read of 20 from offset 5 takes bytes 5 to 9 from memory and 10 to
  // 24 from the disk, and the two parts must join without a gap.
  ASSERT_EQ(buffer.readAt(5, out, 20), 20u);
  EXPECT_EQ(std::string(out, 20), text.substr(5, 20));
  EXPECT_EQ(buffer.readAt(90, out, 40), 10u);
  EXPECT_EQ(std::string(out, 10), text.substr(90));
  // An offset right at the end is no error; it simply yields 0 bytes.
  EXPECT_EQ(buffer.readAt(100, out, 1), 0u);

  // A file cut after it was opened reads short: the reader can tell.
  truncate(path("text.bin").c_str(), 50);
  // The file now ends at 50, so of the 20 bytes asked for from offset 40 only 10 arrive.
  EXPECT_EQ(buffer.readAt(40, out, 20), 10u);
  // The buffer was opened on 100 bytes and cannot get them any more, so readRest fails and drops
  // the head it already held.
  EXPECT_FALSE(buffer.readRest());
  EXPECT_TRUE(buffer.bytes().empty());

  writeFile("text.bin", text);
  ASSERT_TRUE(buffer.open(path("text.bin"), 10));
  ASSERT_TRUE(buffer.readRest());
  EXPECT_TRUE(buffer.isWhole());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.bytes().data()), 100), text);
  ASSERT_TRUE(buffer.open(path("text.bin"), 1000));
  EXPECT_TRUE(buffer.isWhole()) << "a head larger than the file holds all of it";
}

TEST_F(FileUtilTest, ReadFileReadsDiskAndMemoryFiles) {
  writeFile("text.txt", "disk text");
  std::string text;
  Util::readFile(path("text.txt"), text);
  EXPECT_EQ(text, "disk text");

  std::vector<uint8_t> packed{'p', 'k'};
  Util::registerMemoryFile("packed_only.txt", &packed);
  // The directory in this path does not exist. The memory file is found by its lower-cased name
  // alone, "packed_only.txt".
  Util::readFile("some\\dir\\Packed_Only.TXT", text);
  Util::registerMemoryFile("packed_only.txt", nullptr);
  EXPECT_EQ(text, "pk");

  // A missing file throws here, where loadFile returns false.
  EXPECT_THROW(Util::readFile(path("missing.txt"), text), std::runtime_error);
}

// The current directory belongs to the whole process, so the test puts it back before the fixture
// removes the scratch directory. The checks in between are EXPECTs, so that a failing one does not
// skip the restoring line.
TEST_F(FileUtilTest, CurrentDirectoryRoundTrip) {
  const std::string before = Util::getCurrentDirectory();
  ASSERT_FALSE(before.empty());
  ASSERT_TRUE(Util::setCurrentDirectory(dir));
  // Both sides are made canonical because the system may report the directory with links resolved
  // or slashes tidied.
  EXPECT_EQ(std::filesystem::canonical(Util::getCurrentDirectory()),
            std::filesystem::canonical(dir));
  EXPECT_FALSE(Util::setCurrentDirectory(path("missing")));
  EXPECT_FALSE(Util::setCurrentDirectory(static_cast<const char*>(nullptr)));
  ASSERT_TRUE(Util::setCurrentDirectory(before));
}

// With no name the path of the running executable comes back. A library is found by the start of
// its name, without suffix or version, and one that is not loaded gives an empty path.
TEST(ModulePath, ExecutableAndLoadedLibraries) {
  EXPECT_EQ(Util::getFileName(Util::getModulePath()), program_invocation_short_name);
  EXPECT_NE(Util::getModulePath("libc").find("libc.so"), std::string::npos);
  EXPECT_EQ(Util::getModulePath("no_such_module"), "");
}

// The directory and the case of a name play no part in the lookup, so two files of the same name
// in different directories share one entry, and the later registration wins.
TEST(MemoryFiles, KeysAreLowerCasedFileNames) {
  std::vector<uint8_t> wall{1}, other{2};
  Util::registerMemoryFile("wall.tga", &wall);
  EXPECT_EQ(Util::findMemoryFile("Data\\Textures\\Wall.TGA"), &wall);
  EXPECT_EQ(Util::findMemoryFile("other/WALL.tga"), &wall);
  Util::registerMemoryFile("Data\\Other\\WALL.TGA", &other);  // same key: replaces
  EXPECT_EQ(Util::findMemoryFile("wall.tga"), &other);
  // The whole name has to match; a prefix finds nothing.
  EXPECT_EQ(Util::findMemoryFile("wall.tg"), nullptr);

  std::vector<std::string> names{"kept"};
  Util::getMemoryFileNames(names);
  EXPECT_EQ(names.front(), "kept") << "names are appended";
  EXPECT_NE(std::find(names.begin(), names.end(), "wall.tga"), names.end());
  // The sorting covers the appended names only, so the check starts behind "kept".
  EXPECT_TRUE(std::is_sorted(names.begin() + 1, names.end()));

  Util::registerMemoryFile("wall.tga", nullptr);
  EXPECT_EQ(Util::findMemoryFile("wall.tga"), nullptr);
}

TEST(MemoryFiles, AccessedFilesAreRecordedOnceByKey) {
  // Both spellings reduce to the key "map.scn", so the second call must add nothing and the count
  // below stays 1.
  Util::recordAccessedFile("C:\\Game\\Levels\\Map.SCN");
  Util::recordAccessedFile("map.scn");
  std::vector<std::string> names;
  Util::getAccessedFiles(names);
  EXPECT_EQ(std::count(names.begin(), names.end(), "map.scn"), 1);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

}  // namespace
