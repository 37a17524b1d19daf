#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "tests/util/files/file_test_support.h"
#include "tests/util/seven_zip/archive_test_support.h"
#include "tests/util/seven_zip/writing.h"
#include "util/seven_zip/packed_archive.h"

// Archives are made at test time by the 7-Zip command line tool, so the reader is held to what
// the real tool writes.
namespace {

using namespace ArchiveTest;

using Files = std::map<std::string, std::vector<uint8_t>>;

// Archives kept as files, for bytes the tool writes only now and then.
const std::string DataDir = QARVEL_TEST_DATA;

std::vector<uint8_t> bytesOf(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

class PackedArchiveFilesTest : public FileTest::CScratchDirTest {
 protected:
  // The files 7zz x extracts from archive into the scratch folder out, keyed by file name alone
  // as memory files are.
  Files extractedByTool(const std::string& archive, const std::string& out) {
    const std::string extract = "7zz x -y '-o" + path(out) + "' '" + archive + "' > /dev/null 2>&1";
    EXPECT_EQ(std::system(extract.c_str()), 0) << extract;
    Files found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path(out)))
      if (entry.is_regular_file())
        found[entry.path().filename().string()] = bytesOf(readBytes(entry.path()));
    return found;
  }

  // A failed read leaves the caller's map as it was.
  void expectRefused(const std::string& archive, const std::string& logLine) {
    Files files{{"before", {1}}};
    EXPECT_FALSE(Util::read7zArchive(archive, files));
    EXPECT_EQ(files, (Files{{"before", {1}}}));
    EXPECT_TRUE(logged(logLine)) << log();
  }

  // A copy of a kept archive in the scratch folder with one byte changed by mask.
  std::string damagedCopy(const std::string& archive, size_t offset, uint8_t mask) {
    std::string bytes = readBytes(DataDir + "/" + archive);
    EXPECT_LT(offset, bytes.size());
    bytes[offset] = char(uint8_t(bytes[offset]) ^ mask);
    writeFile("damaged.7z", bytes);
    return path("damaged.7z");
  }
};

class PackedArchiveTest : public PackedArchiveFilesTest {
 protected:
  void SetUp() override {
    PackedArchiveFilesTest::SetUp();
    if (!haveSevenZip()) GTEST_SKIP() << "7zz (Debian package 7zip) is not installed";
  }

  // Packs everything under src/ into name with the given 7zz switches.
  std::string pack(const std::string& name, const std::string& switches) {
    std::string archive = path(name);
    std::string command = "cd '" + path("src") + "' && 7zz a -t7z " + switches + " '" + archive +
                          "' . > /dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return archive;
  }

  void writeSources() {
    writeFile("src/Textures/wall.tga", patterned(20000, 1));
    writeFile("src/Models/Box.MDL", std::string(30000, 'b'));
    writeFile("src/readme.txt", "top");
    writeFile("src/empty.bin", "");
  }

  void expectSources(const Files& files) {
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files.at("wall.tga"), bytesOf(patterned(20000, 1)));
    EXPECT_EQ(files.at("Box.MDL"), bytesOf(std::string(30000, 'b'))) << "keys keep their case";
    EXPECT_EQ(files.at("readme.txt"), bytesOf("top"));
    EXPECT_TRUE(files.at("empty.bin").empty());
  }

  void corrupt(const std::string& archive, size_t offset) {
    std::vector<uint8_t> bytes;
    std::ifstream in(archive, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    in.close();
    ASSERT_LT(offset, bytes.size());
    bytes[offset] ^= 0x5A;
    std::ofstream(archive, std::ios::binary)
        .write(reinterpret_cast<char*>(bytes.data()), bytes.size());
  }
};

TEST_F(PackedArchiveTest, ReadsWhatTheToolWritesWithEveryMethod) {
  writeSources();
  // BCJ2 in the two layouts the archive library takes: behind three methods, and behind one with
  // its other streams stored.
  const char* methods[] = {"-m0=LZMA -ms=on",   "-m0=LZMA -ms=off",  "-m0=LZMA2 -ms=on",
                           "-m0=LZMA2 -ms=off", "-m0=Copy",          "-m0=LZMA -mhc=off",
                           "-m0=LZMA2 -mf=BCJ", "-m0=LZMA -mf=BCJ2", "-m0=BCJ2 -m1=LZMA -mb0s0:1"};
  int n = 0;
  for (const char* method : methods) {
    std::string archive = pack("a" + std::to_string(n++) + ".7z", method);
    Files files;
    ASSERT_TRUE(Util::read7zArchive(archive, files)) << method << "\n" << log();
    expectSources(files);
  }
}

// Memory files are keyed by lower-cased file name: files of one name in different folders, or
// of names that differ only by case, would replace one another. The refusal names both.
TEST_F(PackedArchiveTest, SameNameInTwoFoldersIsRefusedNamingBoth) {
  struct Case {
    const char* first;
    const char* second;
    const char* named;
  };
  const Case cases[] = {
      {"a/wall.tga", "b/wall.tga", "wall.tga in folder a/ and wall.tga in folder b/"},
      {"a/Wall.tga", "b/wall.TGA", "Wall.tga in folder a/ and wall.TGA in folder b/"},
      {"deep/er/Notes.txt", "notes.txt",
       "Notes.txt in folder deep/er/ and notes.txt in the archive's top folder"},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::filesystem::remove_all(path("src"));
    writeFile(std::string("src/") + c.first, "one");
    const std::string archive = pack("dup" + std::to_string(n++) + ".7z", "-m0=LZMA");
    // The second is added on its own, so that it is stored after the first.
    writeFile(std::string("src/") + c.second, "two");
    const std::string add =
        "cd '" + path("src") + "' && 7zz a '" + archive + "' '" + c.second + "' > /dev/null 2>&1";
    ASSERT_EQ(std::system(add.c_str()), 0) << add;
    expectRefused(archive, "Seven zip : " + archive + ": " + c.named +
                               " would be one memory file: memory files are keyed by the "
                               "lower-cased file name alone, without its folder");
    EXPECT_TRUE(
        logged("Seven zip : Filename duplicated is not supported !!\nSeven zip : ERROR #6\n"))
        << log();
  }
}

// Memory files are keyed by file name alone, so a deep path reads as any other. A file name
// longer than a disk takes (255 bytes) is refused by name: 7zz x cannot extract it either.
TEST_F(PackedArchiveTest, LongPathsReadAndOverlongFileNamesAreRefused) {
  const std::string deep =
      std::string(150, 'd') + "/" + std::string(150, 'e') + "/" + std::string(100, 'f') + "/";
  const std::string longest = std::string(251, 'n') + ".txt";
  writeFile("src/" + deep + "f.txt", "deep");
  writeFile("src/" + deep + longest, "longest");
  const std::string archive = pack("long.7z", "-m0=Copy");
  const Files expected{{"f.txt", bytesOf("deep")}, {longest, bytesOf("longest")}};
  EXPECT_EQ(extractedByTool(archive, "out"), expected);
  Files files;
  ASSERT_TRUE(Util::read7zArchive(archive, files)) << log();
  EXPECT_EQ(files, expected);

  const std::string over = "sub/" + std::string(252, 'n') + ".txt";
  const std::string rename =
      "7zz rn '" + archive + "' '" + deep + longest + "' '" + over + "' > /dev/null 2>&1";
  ASSERT_EQ(std::system(rename.c_str()), 0) << rename;
  const std::string extract =
      "7zz x -y '-o" + path("out2") + "' '" + archive + "' > /dev/null 2>&1";
  EXPECT_NE(std::system(extract.c_str()), 0) << "7zz extracts a 256-byte file name";
  expectRefused(archive, "Seven zip : " + archive + ": the file name of " + over +
                             " is 256 bytes long, and a file name may have at most 255");
  EXPECT_TRUE(logged("Seven zip : Filename is too long\nSeven zip : ERROR #6\n")) << log();
}

// The archive library lacks no method for encrypted data, but a password: the refusal names the
// archive and the file, which the library's text does not.
TEST_F(PackedArchiveTest, EncryptedFileIsRefusedByName) {
  writeFile("src/sub/secret.txt", "hidden");
  const std::string archive = pack("enc.7z", "-psecret -mhe=off");
  expectRefused(archive, "Seven zip : " + archive +
                             ": sub/secret.txt is encrypted, and this system reads no encrypted "
                             "data (The file content is encrypted, but currently not supported)");
  EXPECT_TRUE(logged("Seven zip : ERROR #4")) << log();
}

TEST_F(PackedArchiveTest, ChecksumMismatchIsAnError) {
  writeFile("src/data.bin", patterned(5000, 7));
  std::string archive = pack("crc.7z", "-m0=Copy");
  corrupt(archive, 32 + 100);  // inside the stored data, after the 32-byte signature header
  expectRefused(archive, "Seven zip : ERROR #3\n");
}

// The tool puts executables through its x86 branch filter (BCJ) before LZMA or LZMA2.
TEST_F(PackedArchiveTest, ExecutablesPackedWithTheBranchFilterReadBack) {
  std::string program = "MZ" + patterned(200000, 3);
  for (size_t i = 64; i + 5 < program.size(); i += 37) program[i] = char(0xE8);  // x86 calls
  writeFile("src/tool.exe", program);
  for (const char* method : {"-m0=LZMA -mf=BCJ", "-m0=LZMA2 -mf=BCJ"}) {
    Files files;
    ASSERT_TRUE(Util::read7zArchive(pack(std::string("bcj") + method[5] + ".7z", method), files))
        << method << "\n"
        << log();
    EXPECT_EQ(files.at("tool.exe"), bytesOf(program)) << method;
  }
}

// This system decodes what 7-Zip packs with its branch filters itself: a checksum failure of an
// executable is plain damage, with no hint at a filter, as for any other file.
TEST_F(PackedArchiveTest, ChecksumMismatchOfAnExecutableIsPlainDamage) {
  const char* hint = "packed with the x86 BCJ filter";
  writeFile("src/data.bin", patterned(5000, 7));
  std::string archive = pack("crc.7z", "-m0=Copy");
  corrupt(archive, 32 + 100);
  expectRefused(archive, "Seven zip : ERROR #3");
  EXPECT_EQ(log().find(hint), std::string::npos) << log();

  std::filesystem::remove(path("src/data.bin"));
  writeFile("src/tool.exe", "MZ" + patterned(5000, 7));
  archive = pack("crcexe.7z", "-m0=Copy");
  corrupt(archive, 32 + 100);
  expectRefused(archive, "Seven zip : " + archive +
                             ": the data of tool.exe does not match its checksum\nSeven zip : "
                             "ERROR #3");
  EXPECT_EQ(log().find(hint), std::string::npos) << log();
}

// Filters the library lacks are an unsupported method, not damaged data.
TEST_F(PackedArchiveTest, UnknownFilterIsUnsupported) {
  writeFile("src/code.bin", patterned(5000, 9));
  Files files;
  if (Util::read7zArchive(pack("arm64.7z", "-m0=LZMA -mf=ARM64"), files))
    GTEST_SKIP() << "this system's archive library reads the ARM64 filter";
  EXPECT_TRUE(logged("Seven zip : ERROR #4")) << log();
}

TEST_F(PackedArchiveTest, DamagedOrTruncatedArchivesAreErrors) {
  writeSources();
  std::string solid = pack("solid.7z", "-m0=LZMA -ms=on");
  std::ifstream in(solid, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {
      {"cut in the packed data", bytes.substr(0, bytes.size() / 2)},
      {"cut in the header", bytes.substr(0, bytes.size() - 10)},
      {"signature only", bytes.substr(0, 32)},
      {"empty file", ""},
      {"not an archive", "PK\x03\x04 this is something else entirely"},
  };
  for (const auto& c : cases) {
    writeFile("bad.7z", c.content);
    Files files{{"before", {1}}};
    EXPECT_FALSE(Util::read7zArchive(path("bad.7z"), files)) << c.name;
    EXPECT_EQ(files.size(), 1u) << c.name;
  }
  EXPECT_TRUE(logged("Seven zip : ERROR #6\n")) << log();
}

// The tool stores a file packed from a pipe with the pipe's mode, a FIFO's, and extracts it as
// a file; links are not files, but are never dropped without a word.
TEST_F(PackedArchiveTest, PipedFilesAreReadAndLinksSkippedByName) {
  writeFile("src/f.txt", "hello");
  std::filesystem::create_symlink("f.txt", path("src/link.txt"));
  std::string archive = pack("links.7z", "-snl -m0=LZMA2");
  std::string command = "printf abc | 7zz a -t7z '" + archive + "' -sidata.txt > /dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  Files files;
  ASSERT_TRUE(Util::read7zArchive(archive, files)) << log();
  EXPECT_EQ(files, (Files{{"data.txt", bytesOf("abc")}, {"f.txt", bytesOf("hello")}}));
  EXPECT_TRUE(logged("Seven zip : link.txt is a symbolic link, not a file: skipped")) << log();
}

// The path of the first file the tool lists in archive.
std::string toolListedPath(const std::string& archive) {
  std::string command = "7zz l -slt '" + archive + "' 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> listing(popen(command.c_str(), "r"), pclose);
  std::string text;
  char line[4096];
  while (listing && std::fgets(line, sizeof line, listing.get())) text += line;
  // The archive's own path comes first, above the line of dashes.
  const size_t files = text.find("\n----------\n");
  const size_t at = text.find("Path = ", files == std::string::npos ? 0 : files);
  if (at == std::string::npos) return "";
  return text.substr(at + 7, text.find('\n', at) - at - 7);
}

// The reason a failed read logged: the line before its code, from the log as it is after the
// read and its length before.
std::string failureReason(const std::string& log, size_t before) {
  const std::string lines = log.substr(before);
  const size_t code = lines.rfind("Seven zip : ERROR #");
  if (code == std::string::npos || code == 0) return "";
  const size_t start = lines.rfind('\n', code - 2);
  return lines.substr(start == std::string::npos ? 0 : start + 1,
                      code - 1 - (start == std::string::npos ? 0 : start + 1));
}

// The code a failed read logged, as "#n", from the log as it is after the read and its length
// before.
std::string failureCode(const std::string& log, size_t before) {
  const size_t code = log.find("Seven zip : ERROR #", before);
  return code == std::string::npos ? "" : log.substr(code + 18, 2);
}

// The header's variable-length number at bytes[at], which moves past it.
uint64_t headerNumber(const std::string& bytes, size_t& at) {
  const uint8_t first = uint8_t(bytes.at(at++));
  uint64_t value = 0;
  uint8_t mask = 0x80;
  for (int i = 0; i < 8; ++i, mask >>= 1) {
    if ((first & mask) == 0) return value | (uint64_t(first & (mask - 1)) << (8 * i));
    value |= uint64_t(uint8_t(bytes.at(at++))) << (8 * i);
  }
  return value;
}

// Where the headers at the end of a 7zz archive start: the packed header the archive header
// describes (kEncodedHeader, then its pack position) or the archive header itself.
size_t endHeadersStart(const std::string& archive) {
  const size_t header = size_t(32 + littleEndianAt(archive, 12, 8));
  if (archive.at(header) != 0x17) return header;
  size_t at = header + 1;
  EXPECT_EQ(archive.at(at++), 0x06) << "pack information";
  return size_t(32 + headerNumber(archive, at));
}

// 7zz packs the archive header with LZMA and puts it, and the archive header that says where it
// lies, at the archive's end. A byte changed anywhere in the headers (the start header too), packed
// or not, is told as a damaged archive (#6) or, where a checksum covers it, as a checksum error
// (#3), with its reason: never as damaged data or an unsupported method, which is what reading a
// damaged header as it is says. The minor format version is the one byte no checksum covers, and
// 7zz reads any.
TEST_F(PackedArchiveTest, EveryChangedHeaderByteIsHeaderDamage) {
  writeFile("src/a.txt", "hello world");
  writeFile("src/sub/b.bin", patterned(3000, 2));
  writeFile("src/sub/c.txt", "");
  int n = 0;
  for (const char* switches : {"-m0=LZMA2", "-m0=LZMA -ms=off", "-m0=PPMd -mhc=off"}) {
    const std::string archive = readBytes(pack("h" + std::to_string(n++) + ".7z", switches));
    std::vector<size_t> offsets;
    for (size_t i = 0; i < 32; ++i) offsets.push_back(i);
    for (size_t i = endHeadersStart(archive); i < archive.size(); ++i) offsets.push_back(i);
    ASSERT_GT(offsets.size(), 100u) << switches;
    std::map<std::string, int> codes;
    for (size_t offset : offsets) {
      std::string damaged = archive;
      damaged[offset] = char(damaged[offset] ^ (1 << (offset % 8)));
      writeFile("damaged.7z", damaged);
      const size_t before = log().size();
      Files files;
      const bool read = Util::read7zArchive(path("damaged.7z"), files);
      if (offset == 7) {
        EXPECT_TRUE(read) << switches << "\n" << log().substr(before);
        EXPECT_EQ(files.size(), 3u) << switches;
        continue;
      }
      EXPECT_FALSE(read) << switches << ": byte " << offset;
      const std::string code = failureCode(log(), before);
      ++codes[code];
      EXPECT_TRUE(code == "#6" || code == "#3") << switches << ": byte " << offset << "\n"
                                                << log().substr(before);
      EXPECT_EQ(failureReason(log(), before).rfind("Seven zip : ", 0), 0u)
          << switches << ": byte " << offset << "\n"
          << log().substr(before);
    }
    // Both kinds come: damage the checksums find, and damage found before them.
    EXPECT_GT(codes["#3"], 0) << switches;
    EXPECT_GT(codes["#6"], 0) << switches;
  }
}

// An archive cut anywhere fails with a reason, not with its code alone: the library gives none
// for a file cut inside its start header.
TEST_F(PackedArchiveTest, EveryCutArchiveSaysWhy) {
  writeFile("src/a.txt", "hello world");
  writeFile("src/b.txt", "more");
  const std::string archive = readBytes(pack("cut.7z", "-m0=LZMA2"));
  for (size_t size = 0; size < archive.size(); ++size) {
    writeFile("cut.7z", archive.substr(0, size));
    const size_t before = log().size();
    Files files;
    EXPECT_FALSE(Util::read7zArchive(path("cut.7z"), files)) << size;
    const std::string reason = failureReason(log(), before);
    EXPECT_EQ(reason.rfind("Seven zip : ", 0), 0u) << size << "\n" << log().substr(before);
    EXPECT_EQ(reason.find("ERROR"), std::string::npos) << size << "\n" << log().substr(before);
    if (size >= 6 && size < 32) {
      EXPECT_NE(reason.find("the archive ends inside its start header, after " +
                            std::to_string(size) + " of its 32 bytes"),
                std::string::npos)
          << reason;
    }
  }
}

// liblzma, which the archive library decodes LZMA with, takes lc + lp up to 4; 7zz writes up to
// lc=8. Such archives are of a method this system cannot read (#4), whether their header is
// packed or not; lc + lp of 4 reads.
TEST_F(PackedArchiveTest, LzmaPropertiesTheLibraryCannotDecodeAreUnsupported) {
  writeFile("src/a.txt", "hello world hello world");
  writeFile("src/b.bin", patterned(2000, 5));
  struct Case {
    const char* switches;
    const char* why;  // empty when the archive reads
  };
  const Case cases[] = {
      {"-m0=LZMA:lc=8", "packed with LZMA at lc=8 lp=0"},
      {"-m0=LZMA:lc=8 -mhc=off", "packed with LZMA at lc=8 lp=0"},
      {"-m0=LZMA:lc=4:lp=1", "packed with LZMA at lc=4 lp=1"},
      {"-m0=LZMA:lc=4:lp=1 -mhc=off -ms=off", "packed with LZMA at lc=4 lp=1"},
      {"-m0=LZMA:lc=4:lp=0", ""},
      {"-m0=LZMA:lc=0:lp=4:pb=4", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string archive = pack("lc" + std::to_string(n++) + ".7z", c.switches);
    const size_t before = log().size();
    Files files;
    const bool read = Util::read7zArchive(archive, files);
    if (!*c.why) {
      EXPECT_TRUE(read) << c.switches << "\n" << log().substr(before);
      EXPECT_EQ(files.size(), 2u) << c.switches;
      continue;
    }
    EXPECT_FALSE(read) << c.switches;
    EXPECT_EQ(failureCode(log(), before), "#4") << c.switches << "\n" << log().substr(before);
    EXPECT_NE(failureReason(log(), before).find(c.why), std::string::npos) << c.switches << "\n"
                                                                           << log().substr(before);
  }
}

// A file packed from a pipe is written with the whole dictionary asked for, here a gigabyte for
// a few bytes: the most this system lets the archive library reserve.
TEST_F(PackedArchiveTest, PipedFileWithAGigabyteDictionaryReads) {
  for (const char* method : {"LZMA", "LZMA2"}) {
    const std::string archive = path(std::string("piped") + method + ".7z");
    const std::string command = std::string("printf abc | 7zz a -t7z -si -m0=") + method +
                                " -md=1g '" + archive + "' > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    Files files;
    ASSERT_TRUE(Util::read7zArchive(archive, files)) << method << "\n" << log();
    EXPECT_EQ(files, (Files{{std::string("piped") + method, bytesOf("abc")}})) << method;
  }
}

// The name of the one file under folder, with its folders.
std::string onlyFileUnder(const std::string& folder) {
  std::string found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) {
      EXPECT_TRUE(found.empty()) << found << " and " << entry.path();
      found = entry.path().lexically_relative(folder).string();
    }
  return found;
}

// Stored paths whose last part names no file ("..", "." or nothing) are extracted by 7zz as "_";
// "." and ".." inside a path are dropped. The memory file takes the name of the file the tool
// extracts, but for a backslash or a drive letter.
TEST_F(PackedArchiveTest, NamesNoFileCanHaveTakeTheNameTheToolGives) {
  writeFile("src/f.txt", "content");
  struct Case {
    const char* stored;
    const char* extracted;  // by 7zz x
    const char* name;       // the memory file's
  };
  const Case cases[] = {
      {"..", "_", "_"},
      {".", "_", "_"},
      {"dir/", "dir/_", "_"},
      {"a/..", "a/_", "_"},
      {"a/.", "a/_", "_"},
      {"a/../b.txt", "a/b.txt", "b.txt"},
      {"./c.txt", "c.txt", "c.txt"},
      {"../d.txt", "d.txt", "d.txt"},
      // A backslash separates folders in every path this system takes, and a drive letter is
      // no part of a file name; the tool keeps both.
      {"e\\f.txt", "e\\f.txt", "f.txt"},
      {"c:x.txt", "c:x.txt", "x.txt"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string archive = pack("n" + std::to_string(n) + ".7z", "-m0=LZMA2");
    const std::string rename = "7zz rn '" + archive + "' f.txt '" + c.stored + "' > /dev/null 2>&1";
    ASSERT_EQ(std::system(rename.c_str()), 0) << rename;
    const std::string out = path("out" + std::to_string(n++));
    const std::string extract = "7zz x -y '-o" + out + "' '" + archive + "' > /dev/null 2>&1";
    ASSERT_EQ(std::system(extract.c_str()), 0) << extract;
    EXPECT_EQ(onlyFileUnder(out), c.extracted) << c.stored;
    Files files;
    ASSERT_TRUE(Util::read7zArchive(archive, files)) << c.stored << "\n" << log();
    EXPECT_EQ(files, (Files{{c.name, bytesOf("content")}})) << c.stored;
  }
}

// A file packed from standard input (7zz a -si) has no name: it is read under the name the tool
// lists and extracts it under, taken from the archive's file name.
TEST_F(PackedArchiveTest, UnnamedFileTakesTheNameTheToolGivesIt) {
  writeFile("content.bin", "piped content");
  struct Case {
    const char* archive;
    const char* name;
  };
  const Case cases[] = {{"scene.7z", "scene"},
                        {"level.one.7z", "level.one"},
                        {"Data.7Z", "Data"},
                        {"packed", "packed~"},
                        {".7z", ".7z~"}};
  for (const Case& c : cases) {
    std::string command =
        "cd '" + dir + "' && 7zz a -t7z made.7z -si < content.bin > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::filesystem::rename(path("made.7z"), path(c.archive));
    EXPECT_EQ(toolListedPath(path(c.archive)), c.name);
    Files files;
    ASSERT_TRUE(Util::read7zArchive(path(c.archive), files)) << c.archive << "\n" << log();
    EXPECT_EQ(files, (Files{{c.name, bytesOf("piped content")}})) << c.archive;
    std::filesystem::remove(path(c.archive));
  }
}

// A file past the size reserved before any data comes still ends in a buffer of its own size,
// not in one grown by doubling.
TEST_F(PackedArchiveTest, LargeFileBufferIsTheFileSize) {
  const std::string content = patterned((3 << 20) + 5, 11);
  writeFile("src/large.bin", content);
  Files files;
  ASSERT_TRUE(Util::read7zArchive(pack("large.7z", "-m0=LZMA2 -mx=1"), files)) << log();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files.at("large.bin"), bytesOf(content));
  EXPECT_EQ(files.at("large.bin").capacity(), content.size());
}

TEST_F(PackedArchiveTest, MissingArchiveIsLogged) {
  expectRefused(path("none.7z"), "Seven zip : " + path("none.7z") +
                                     ": the archive cannot be opened: No such file or "
                                     "directory\ncan not open input file");
}

class CRecordingProgress : public Util::ISevenZipProgress {
 public:
  explicit CRecordingProgress(uint32_t stopAt) : stopAfter(stopAt) {}
  bool onProgress(uint32_t fileIndex, uint32_t, float fraction) override {
    EXPECT_GE(fraction, 0.0f);
    EXPECT_LE(fraction, 1.0f);
    if (fraction != 0.0f) return false;  // ignored while data is read
    finished.push_back(fileIndex);
    return fileIndex < stopAfter;
  }
  uint32_t stopAfter;
  std::vector<uint32_t> finished;
};

TEST_F(PackedArchiveTest, ProgressIsToldOfEachFileAndCanCancel) {
  writeSources();
  std::string archive = pack("p.7z", "-m0=LZMA -ms=on");
  CRecordingProgress all(100);
  Files files;
  ASSERT_TRUE(Util::read7zArchive(archive, files, &all));
  EXPECT_EQ(all.finished.size(), 4u);
  EXPECT_EQ(all.finished.front(), 1u);

  // A cancelled extraction is a failure, not a partial success.
  CRecordingProgress cancel(1);
  Files kept{{"before", {1}}};
  EXPECT_FALSE(Util::read7zArchive(archive, kept, &cancel));
  EXPECT_EQ(kept, (Files{{"before", {1}}}));
  EXPECT_EQ(cancel.finished, std::vector<uint32_t>{1});
}

// Records, per file, the fractions told while its data is read (fileIndex counts from 0 while
// reading, and is the number of files done when one is finished).
class CFractionRecorder : public Util::ISevenZipProgress {
 public:
  bool onProgress(uint32_t fileIndex, uint32_t, float fraction) override {
    if (fraction == 0.0f) {
      ++finished;
      return true;
    }
    if (reads.size() <= fileIndex) reads.resize(fileIndex + 1);
    reads[fileIndex].push_back(fraction);
    return true;
  }
  std::vector<std::vector<float>> reads;
  uint32_t finished = 0;
};

// The fraction is the share of the file's own bytes given so far, whatever the method packs
// together or how the archive is read.
TEST_F(PackedArchiveTest, ProgressFractionIsTheShareOfTheFileRead) {
  writeFile("src/big.bin", patterned(3000000, 4));
  writeFile("src/small.txt", "small");
  int n = 0;
  for (const char* method : {"-m0=LZMA2 -ms=on", "-m0=PPMd -ms=off", "-m0=Copy"}) {
    CFractionRecorder progress;
    Files files;
    ASSERT_TRUE(
        Util::read7zArchive(pack("f" + std::to_string(n++) + ".7z", method), files, &progress))
        << method << "\n"
        << log();
    EXPECT_EQ(progress.finished, 2u) << method;
    ASSERT_EQ(progress.reads.size(), 2u) << method;
    for (const std::vector<float>& fractions : progress.reads) {
      ASSERT_FALSE(fractions.empty()) << method;
      EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end())) << method;
      EXPECT_EQ(fractions.back(), 1.0f) << method;
    }
    // Stored data comes in one block; unpacked data in steps.
    if (std::string(method) != "-m0=Copy") {
      EXPECT_TRUE(std::any_of(progress.reads.begin(), progress.reads.end(),
                              [](const std::vector<float>& steps) { return steps.front() < 0.5f; }))
          << method << ": a large file is told of in steps";
    }
  }
}

// PPMd archives that Debian 12's archive library failed to decode when handed the archive in
// blocks of 4,096 bytes ("Truncated 7z file data", "Failed to decode PPMd"), found by packing
// patterned files until one failed. Each holds file0.bin and file1.bin: patterned(2200, seed)
// and patterned(2200, seed + 1).
TEST_F(PackedArchiveFilesTest, PpmdArchivesReadWhole) {
  struct Case {
    const char* archive;
    unsigned seed;
  };
  const Case cases[] = {
      {"archive_ppmd_per_file_61.7z", 61},    // one folder per file, the second one failed
      {"archive_ppmd_per_file_791.7z", 791},  // the same, failing with a PPMd error
      {"archive_ppmd_solid_1.7z", 1},         // both files in one folder
  };
  for (const Case& c : cases) {
    Files files;
    if (!Util::read7zArchive(DataDir + "/" + c.archive, files)) {
      ADD_FAILURE() << c.archive << "\n" << log();
      continue;
    }
    EXPECT_EQ(files, (Files{{"file0.bin", bytesOf(patterned(2200, c.seed))},
                            {"file1.bin", bytesOf(patterned(2200, c.seed + 1))}}))
        << c.archive;
  }
}

// A small compiled program, which the tool packs through its x86 branch filter under PPMd:
// the archive library takes it for damaged data, and the log names the filter.
TEST_F(PackedArchiveFilesTest, PpmdExecutableWithTheBranchFilterIsExplained) {
  expectRefused(DataDir + "/archive_ppmd_bcj_executable.7z", "Seven zip : ERROR #1\n");
  EXPECT_NE(log().find("Seven zip : tool is packed with the x86 BCJ filter under PPMd"),
            std::string::npos)
      << log();
}

// The files of archive_ppmd_text_and_bcj_tool.7z: notes.txt in a folder packed with PPMd, then
// tool, a made-up x86-64 program the library decodes, in a folder of the x86 branch filter and
// PPMd (7zz a -m0=PPMd, then 7zz a -mf=BCJ -m0=PPMd).
std::string notesText() {
  static const char* words[] = {"the",  "quick", "brown",    "fox",     "jumps", "over",
                                "lazy", "dog",   "material", "texture", "wall",  "floor"};
  std::string text;
  unsigned state = 9;
  for (int i = 0; i < 400; ++i) {
    state = state * 1103515245u + 12345u;
    text += std::string(i ? " " : "") + words[(state >> 16) % 12];
  }
  return text;
}

std::string toolProgram() {
  std::string elf(64, '\0');
  elf.replace(0, 7,
              "\x7f"
              "ELF\x02\x01\x01");
  elf[16] = 2;   // an executable
  elf[18] = 62;  // for x86-64
  std::string body = patterned(636, 5);
  for (size_t i = 0; i < body.size(); i += 41) body[i] = char(0xE8);  // x86 calls
  return elf + body;
}

// A byte changed in the PPMd data of a sound archive fails as damaged data, whatever the library
// calls it: past the header check the archive's structure is known to be sound. The hint about
// the branch filter comes only for a file whose own folder uses it.
TEST_F(PackedArchiveFilesTest, DamagedPpmdDataIsDamagedDataAndTheFilterHintKeepsToItsFolder) {
  const std::string archive = "archive_ppmd_text_and_bcj_tool.7z";
  Files sound;
  ASSERT_TRUE(Util::read7zArchive(DataDir + "/" + archive, sound)) << log();
  ASSERT_EQ(sound, (Files{{"notes.txt", bytesOf(notesText())}, {"tool", bytesOf(toolProgram())}}));

  const char* hint = "Seven zip : tool is packed with the x86 BCJ filter under PPMd";
  struct Case {
    size_t offset;  // notes.txt's packed data is at 32 to 317, tool's at 317 to 1021
    uint8_t mask;
    const char* libraryText;
    bool hinted;
  };
  const Case cases[] = {
      {34, 0x01,
       "damaged.7z: the archive library cannot unpack the data of notes.txt (PPMd, folder "
       "1): Truncated 7z file data",
       false},
      {33, 0x5a,
       "damaged.7z: the archive library cannot unpack the data of notes.txt (PPMd, folder "
       "1): Failed to decode PPMd",
       false},
      {319, 0x5a,
       "damaged.7z: the archive library cannot unpack the data of tool (the BCJ filter "
       "under PPMd, folder 2): Failed to decode PPMd",
       true},
  };
  for (const Case& c : cases) {
    const size_t logged = log().size();
    Files files{{"before", {1}}};
    EXPECT_FALSE(Util::read7zArchive(damagedCopy(archive, c.offset, c.mask), files));
    EXPECT_EQ(files, (Files{{"before", {1}}}));
    const std::string lines = log().substr(logged);
    EXPECT_NE(lines.find(std::string(c.libraryText) + "\nSeven zip : ERROR #1\n"),
              std::string::npos)
        << c.offset << "\n"
        << lines;
    EXPECT_EQ(lines.find(hint) != std::string::npos, c.hinted) << c.offset << "\n" << lines;
  }
}

// Tells whether each call came in a locale with multi-byte characters.
class CLocaleProbe : public Util::ISevenZipProgress {
 public:
  bool onProgress(uint32_t, uint32_t, float) override {
    if (MB_CUR_MAX != 1) ++multiByteCalls;
    ++calls;
    return true;
  }
  int calls = 0;
  int multiByteCalls = 0;
};

// 7-Zip stores names as UTF-16. The test program sets no locale, as most programs do not.
TEST_F(PackedArchiveFilesTest, NonAsciiNamesAreUtf8InTheDefaultLocale) {
  ASSERT_EQ(MB_CUR_MAX, 1u) << "the test expects the C locale";
  CLocaleProbe progress;
  Files files;
  ASSERT_TRUE(Util::read7zArchive(DataDir + "/archive_unicode_names.7z", files, &progress))
      << log();
  EXPECT_EQ(files, (Files{{"na\xc3\xafve \xc3\xbc.txt", bytesOf("one")},  // naïve ü.txt
                          {"plain.txt", bytesOf("plain")},
                          {"\xce\xa9mega.TXT", bytesOf("two")},                  // Ωmega.TXT
                          {"\xe6\x97\xa5\xe6\x9c\xac.bin", bytesOf("three")}}))  // sub/日本.bin
      << log();
  // Nothing of the reader's locale stays behind, nor reaches the caller's progress object.
  EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
  EXPECT_EQ(MB_CUR_MAX, 1u);
  EXPECT_GT(progress.calls, 0);
  EXPECT_EQ(progress.multiByteCalls, 0);
}

// Keys are the bytes 7zz x gives a file's name: the stored UTF-16 as UTF-8, not normalised (a
// name stored decomposed, as macOS writes them, stays so and differs from its composed twin),
// with the tool's escapes of bytes that are not UTF-8 (U+EF80 to U+EFFF) restored.
TEST_F(PackedArchiveTest, KeysAreTheNamesTheToolExtracts) {
  writeFile("src/a/cafe\xcc\x81.txt", "decomposed");
  writeFile("src/b/caf\xc3\xa9.txt", "composed");
  writeFile("src/b\xe9\xff.txt", "not UTF-8");
  writeFile("src/x\xee\xbe\x80y.txt", "a name holding U+EF80");
  const std::string archive = pack("names.7z", "-m0=LZMA2");
  const Files expected{{"cafe\xcc\x81.txt", bytesOf("decomposed")},
                       {"caf\xc3\xa9.txt", bytesOf("composed")},
                       {"b\xe9\xff.txt", bytesOf("not UTF-8")},
                       {"x\xee\xbe\x80y.txt", bytesOf("a name holding U+EF80")}};
  EXPECT_EQ(extractedByTool(archive, "out"), expected);
  Files files;
  ASSERT_TRUE(Util::read7zArchive(archive, files)) << log();
  EXPECT_EQ(files, expected);
}

// Kept archives of names the tool does not write on this system. The first stores, beside a
// decomposed and a composed name and a name of escaped bytes, x U+EF80 U+EF41 U+EFFF y.txt as
// another writer would: the units of the escape range give bytes, U+EF41 is a character. The
// second's second file holds a lone surrogate, which the tool writes as the three bytes of its
// code.
TEST_F(PackedArchiveFilesTest, KeptNamesReadAsTheToolExtractsThem) {
  struct Case {
    const char* archive;
    Files expected;
  };
  const Case cases[] = {
      {"archive_escape_units.7z",
       {{"cafe\xcc\x81.txt", bytesOf("nfd")},
        {"caf\xc3\xa9.txt", bytesOf("nfc")},
        {"b\xe9\xff.txt", bytesOf("raw")},
        {"x\x80\xee\xbd\x81\xffy.txt", bytesOf("units")}}},
      {"archive_bad_utf16_name.7z",
       {{"a.txt", bytesOf("one")},
        {"b\xed\xa0\x80"
         "d.txt",
         bytesOf("two")},
        {"c.txt", bytesOf("three")}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string archive = DataDir + "/" + c.archive;
    if (haveSevenZip()) {
      EXPECT_EQ(extractedByTool(archive, "out" + std::to_string(n++)), c.expected) << c.archive;
    }
    Files files;
    ASSERT_TRUE(Util::read7zArchive(archive, files)) << c.archive << "\n" << log();
    EXPECT_EQ(files, c.expected) << c.archive;
  }
}

// Another writer stores a file's attributes as the Unix-mode flag and its permission bits only
// (0644), with no file type: the tool extracts such entries as files, and so does the reader.
// The kept archives are 7zz archives (7zz a -mhc=off, the second with -psecret -mhe=off) whose
// attributes were changed so, their header checksums put right; the folder "sub" kept its
// folder attribute but lost its type too.
TEST_F(PackedArchiveFilesTest, EntriesWithoutAFileTypeAreFiles) {
  Files files;
  ASSERT_TRUE(Util::read7zArchive(DataDir + "/archive_typeless_attributes.7z", files)) << log();
  EXPECT_EQ(
      files,
      (Files{{"a.txt", bytesOf("alpha")}, {"b.txt", bytesOf("beta")}, {"empty.txt", bytesOf("")}}));
  // Their encrypted data is then refused as such, not passed over.
  expectRefused(DataDir + "/archive_typeless_attributes_encrypted.7z", "Seven zip : ERROR #4");
  EXPECT_NE(log().find("encrypted"), std::string::npos) << log();
}

// Folders and links give no memory file, each with a log line; an archive of nothing else is
// read, and says as a whole that it gave no file.
TEST_F(PackedArchiveTest, ArchiveGivingNoFileSaysSo) {
  std::filesystem::create_directories(path("src/folder"));
  std::filesystem::create_symlink("folder", path("src/link"));
  const std::string archive = pack("none.7z", "-snl -m0=LZMA2");
  Files files{{"before", {1}}};
  ASSERT_TRUE(Util::read7zArchive(archive, files)) << log();
  EXPECT_TRUE(files.empty());
  EXPECT_TRUE(logged("Seven zip : link is a symbolic link, not a file: skipped")) << log();
  EXPECT_TRUE(logged("Seven zip : " + archive +
                     ": none of its 2 entries is a file, so it gives no memory file"))
      << log();

  // The tool writes an archive of nothing as a start header alone.
  std::filesystem::remove_all(path("src"));
  std::filesystem::create_directories(path("src"));
  const std::string empty = pack("empty.7z", "");
  files = {{"before", {1}}};
  ASSERT_TRUE(Util::read7zArchive(empty, files)) << log();
  EXPECT_TRUE(files.empty());
  EXPECT_TRUE(logged("Seven zip : " + empty + ": it holds no entry, so it gives no memory file"))
      << log();
}

// The files under folder with their contents, by path below it.
Files filesUnder(const std::string& folder) {
  Files found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file())
      found[entry.path().lexically_relative(folder).string()] = bytesOf(readBytes(entry.path()));
  return found;
}

// An update archive holds a deletion marker for each file and folder removed since its base
// archive; the tool stores no attributes for them, and the archive library misreads attributes
// stored for some entries only. The markers name no file: the reader gives what the tool
// extracts, whether the header is packed or not.
TEST_F(PackedArchiveTest, UpdateArchivesReadAsTheToolExtractsThem) {
  writeFile("src/dir/a.txt", "one");
  writeFile("src/dir/b.txt", "two");
  writeFile("src/dir/gone/c.txt", "three");
  const std::string base = pack("base.7z", "-m0=LZMA2");
  std::filesystem::remove(path("src/dir/b.txt"));
  std::filesystem::remove_all(path("src/dir/gone"));
  int n = 0;
  for (const char* switches : {"", "-mhc=off"}) {
    const std::string update = path("update" + std::to_string(n) + ".7z");
    const std::string command = "cd '" + path("src") + "' && 7zz u '" + base + "' " + switches +
                                " '-up0q3r2x2y2z1w2!" + update + "' . > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string out = path("out" + std::to_string(n++));
    const std::string extract = "7zz x -y '-o" + out + "' '" + update + "' > /dev/null 2>&1";
    ASSERT_EQ(std::system(extract.c_str()), 0) << extract;
    ASSERT_EQ(filesUnder(out), (Files{{"dir/a.txt", bytesOf("one")}})) << switches;
    Files files;
    ASSERT_TRUE(Util::read7zArchive(update, files)) << switches << "\n" << log();
    EXPECT_EQ(files, (Files{{"a.txt", bytesOf("one")}})) << switches;
    EXPECT_TRUE(logged("Seven zip : dir/b.txt is a deletion marker, which names no file: skipped"))
        << log();
    EXPECT_TRUE(logged("Seven zip : dir/gone is a deletion marker, which names no file: skipped"))
        << log();
  }
}

// The same archive kept, made as above: it once read as a damaged archive.
TEST_F(PackedArchiveFilesTest, KeptUpdateArchiveReads) {
  Files files;
  ASSERT_TRUE(Util::read7zArchive(DataDir + "/archive_deletion_markers.7z", files)) << log();
  EXPECT_EQ(files, (Files{{"a.txt", bytesOf("one")}}));
  EXPECT_TRUE(
      logged("Seven zip : dir/gone/c.txt is a deletion marker, which names no file: "
             "skipped"))
      << log();
}

class PackedArchiveStubTest : public PackedArchiveTest {
 protected:
  COutcome outcome(const std::string& bytes) {
    writeFile("s.7z", bytes);
    const size_t before = log().size();
    COutcome result;
    result.read = Util::read7zArchive(path("s.7z"), result.files);
    result.logged = log().substr(before);
    return result;
  }

  // A self-extractor's stub: a program the archive is put behind.
  const std::string stub = "MZ" + patterned(5000, 21);
  // One that holds the archive signature without a sound start header after it, which the
  // archive's own, sound, outranks.
  const std::string signedStub =
      "\x7f"
      "ELF" +
      patterned(3000, 22) + "7z\xbc\xaf\x27\x1c" + patterned(200, 23);

  void expectReadAsAlone(const std::string& archive, const std::string& what) {
    EXPECT_EQ(outcome(stub + archive), outcome(archive)) << what;
  }
};

// Behind a stub, an archive is checked and read as the same archive alone: what it gives, and
// each refusal with its code and reason.
TEST_F(PackedArchiveStubTest, ArchiveBehindAStubReadsAsAlone) {
  writeSources();
  const std::string plain = readBytes(pack("plain.7z", "-m0=LZMA2"));
  expectReadAsAlone(plain, "sound archive");
  EXPECT_EQ(outcome(signedStub + plain), outcome(plain));
  const std::string command = "printf x | 7zz a -t7z -si '" + path("piped.7z") + "' > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string piped = readBytes(path("piped.7z"));
  expectReadAsAlone(piped, "piped file");
  EXPECT_EQ(outcome(signedStub + piped).files, (Files{{"s", bytesOf("x")}}));
  // Refusals of the header check (the count and working-memory guards) and of the library
  // (the branch filter under PPMd, with its hint).
  for (const char* kept : {"fuzz/fuzz_7z/many_files.7z", "fuzz/fuzz_7z/huge_dictionary.7z",
                           "archive_ppmd_bcj_executable.7z"})
    expectReadAsAlone(readBytes(DataDir + "/" + kept), kept);
  // Damage in every byte of the headers, and here and there in the data.
  std::filesystem::remove_all(path("src"));
  writeFile("src/a.txt", "hello world");
  writeFile("src/sub/b.bin", patterned(3000, 2));
  const std::string small = readBytes(pack("small.7z", "-m0=LZMA2"));
  const size_t headers = endHeadersStart(small);
  for (size_t offset = 0; offset < small.size();
       offset += offset < 32 || offset >= headers ? 1 : 61) {
    std::string damaged = small;
    damaged[offset] = char(damaged[offset] ^ (1 << (offset % 8)));
    expectReadAsAlone(damaged, "byte " + std::to_string(offset) + " changed");
  }
}

// Methods and filters the archive library lacks, or takes only under LZMA and LZMA2, are named
// as the tool names them.
TEST_F(PackedArchiveTest, RefusedMethodsAreNamed) {
  writeFile("src/code.bin", patterned(3000, 9));
  struct Case {
    const char* switches;
    const char* named;
  };
  const Case cases[] = {
      {"-m0=Deflate64", "Deflate64"},
      {"-m0=LZMA2 -mf=RISCV", "the RISCV filter under LZMA2"},
      {"-m0=LZMA -mf=ARM64", "the ARM64 filter under LZMA"},
      {"-m0=Copy -mf=Delta:4", "the Delta filter under Copy"},
      {"-m0=BZip2 -mf=Delta:4", "the Delta filter under BZip2"},
      {"-m0=PPMd -mf=Delta:4", "the Delta filter under PPMd"},
      {"-m0=Deflate -mf=ARM", "the ARM filter under Deflate"},
      {"-m0=LZMA2 -mf=Swap4", "the Swap4 filter under LZMA2"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string archive = pack("m" + std::to_string(n++) + ".7z", c.switches);
    const size_t before = log().size();
    Files files;
    if (Util::read7zArchive(archive, files)) continue;  // a later archive library reads it
    EXPECT_EQ(failureCode(log(), before), "#4") << c.switches << "\n" << log().substr(before);
    EXPECT_EQ(failureReason(log(), before)
                  .rfind("Seven zip : " + archive + ": code.bin is packed with " + c.named +
                             ", which this system's archive library "
                             "cannot unpack (",
                         0),
              0u)
        << c.switches << "\n"
        << log().substr(before);
  }
}

// Debian 12's archive library fails text put through another processor's branch filter under
// LZMA (its data, sound, reads under LZMA2): the failure names the filter.
TEST_F(PackedArchiveTest, OtherBranchFiltersUnderLzmaAreNamedWhenTheyFail) {
  writeFile("src/notes.txt", "hello\n");
  int n = 0;
  for (const char* filter : {"PPC", "IA64", "ARM", "ARMT", "SPARC"}) {
    const std::string suffix = std::to_string(n++) + ".7z";
    Files files;
    ASSERT_TRUE(
        Util::read7zArchive(pack("lzma2" + suffix, std::string("-m0=LZMA2 -mf=") + filter), files))
        << filter << "\n"
        << log();
    EXPECT_EQ(files, (Files{{"notes.txt", bytesOf("hello\n")}}));
    if (Util::read7zArchive(pack("lzma" + suffix, std::string("-m0=LZMA -mf=") + filter), files))
      continue;  // a later archive library reads it
    EXPECT_TRUE(logged(std::string("Seven zip : notes.txt is packed with the ") + filter +
                       " filter under LZMA, which this system's archive library cannot decode "
                       "for some files; pack it with LZMA2 (7zz a -m0=LZMA2)"))
        << log();
  }
}

// The branch filters of 7z archives take no properties: the 7-Zip tool refuses a folder whose
// filter carries some ("Unsupported Method"), whatever the method under it, and so does the
// reader (#4), naming the filter and the bytes. liblzma would take four of them for where the
// data starts, and the archive library ignores them.
TEST_F(PackedArchiveTest, BranchFiltersCarryingPropertiesAreRefused) {
  writeFile("src/code.bin", patterned(3000, 9));
  struct Filter {
    const char* name;
    const char* switches;
    std::string id;
  };
  const Filter filters[] = {
      {"BCJ", "-m0=LZMA2 -mf=BCJ", "\x03\x03\x01\x03"},
      {"PPC", "-m0=LZMA2 -mf=PPC", "\x03\x03\x02\x05"},
      {"IA64", "-m0=LZMA2 -mf=IA64", "\x03\x03\x04\x01"},
      {"ARM", "-m0=LZMA2 -mf=ARM", "\x03\x03\x05\x01"},
      {"ARMT", "-m0=LZMA2 -mf=ARMT", "\x03\x03\x07\x01"},
      {"SPARC", "-m0=LZMA2 -mf=SPARC", "\x03\x03\x08\x05"},
      // Under a method the archive library decodes.
      {"BCJ", "-m0=Deflate -mf=BCJ", "\x03\x03\x01\x03"},
  };
  const std::pair<std::string, const char*> properties[] = {
      {std::string("\x01", 1), "01"},
      {std::string("\x00\x10", 2), "00 10"},
      {std::string("\x00\x10\x00\x00", 4), "00 10 00 00"},
      {std::string("\x00\x10\x00\x00\x00\x00\x00\x00", 8), "00 10 00 00 00 00 00 00"},
  };
  int n = 0;
  for (const Filter& filter : filters) {
    const std::string archive = readBytes(
        pack("f" + std::to_string(n) + ".7z", std::string("-mhc=off ") + filter.switches));
    const size_t headerAt = size_t(32 + littleEndianAt(archive, 12, 8));
    const std::string data = archive.substr(32, headerAt - 32), header = archive.substr(headerAt);
    // The filter's coder: its flags (an id of four bytes, no properties), then its id.
    const size_t coder = header.find(char(0x04) + filter.id);
    ASSERT_NE(coder, std::string::npos) << filter.switches;
    for (const auto& property : properties) {
      const std::string name = "props" + std::to_string(n++) + ".7z";
      writeFile(name, sevenZipFile(data, header.substr(0, coder) + char(0x24) + filter.id +
                                             char(property.first.size()) + property.first +
                                             header.substr(coder + 5)));
      const std::string what = std::string(filter.switches) + " with " + property.second;
      const std::string test = "7zz t '" + path(name) + "' > '" + path(name) + ".log' 2>&1";
      EXPECT_NE(std::system(test.c_str()), 0) << what << ": 7zz t passes it";
      EXPECT_NE(readBytes(path(name + ".log")).find("Unsupported Method"), std::string::npos)
          << what << "\n"
          << readBytes(path(name + ".log"));
      const size_t before = log().size();
      Files files;
      EXPECT_FALSE(Util::read7zArchive(path(name), files)) << what;
      EXPECT_EQ(failureCode(log(), before), "#4") << what << "\n" << log().substr(before);
      EXPECT_EQ(failureReason(log(), before),
                "Seven zip : " + path(name) + ": a folder of the archive gives the " + filter.name +
                    " filter " + std::to_string(property.first.size()) + " bytes of properties (" +
                    property.second +
                    "), which 7z branch filters do not take: the 7-Zip tool refuses it as an "
                    "unsupported method")
          << what;
    }
  }
}

// x86 code through BCJ2, as the 7-Zip tool packs it: calls, jumps and conditional jumps with
// targets near and far, some ending the file one to five bytes before its end, in one folder and
// in a folder each; and a program of this system's own.
TEST_F(PackedArchiveTest, Bcj2CodeReadsAsTheToolPacksIt) {
  std::string code;
  unsigned state = 7;
  const auto next = [&state] { return state = state * 1103515245u + 12345u, state >> 8; };
  while (code.size() < 200000) {
    const unsigned kind = next() % 6;
    if (kind < 3) {
      code += kind == 0 ? "\xe8" : kind == 1 ? "\xe9" : std::string("\x0f\x84", 2);
      const uint32_t target = next() % 4 ? uint32_t(code.size() + next() % 5000) : next();
      code += littleEndian(target - uint32_t(code.size() + 4), 4);
    } else {
      for (unsigned i = next() % 12; i > 0; --i) code += char(next());
    }
  }
  const std::string tails[] = {
      "", "\xe8", "\xe8\x01", "\xe8\x01\x02", "\xe9\x01\x02\x03", "\x0f\x85\x01\x02\x03\x04"};
  Files expected;
  for (size_t i = 0; i < std::size(tails); ++i) {
    const std::string bytes = code.substr(0, 20000 * (i + 1) + i) + tails[i];
    writeFile("src/code" + std::to_string(i) + ".bin", bytes);
    expected["code" + std::to_string(i) + ".bin"] = bytesOf(bytes);
  }
  const std::string program = readBytes("/proc/self/exe").substr(0, 3 << 20);
  writeFile("src/program", program);
  expected["program"] = bytesOf(program);
  for (const char* switches : {"-mf=BCJ2", "-mf=BCJ2 -ms=off", "-m0=BCJ2 -m1=LZMA -mb0s0:1"}) {
    Files files;
    ASSERT_TRUE(Util::read7zArchive(pack(std::string("b") + switches[5] + ".7z", switches), files))
        << switches << "\n"
        << log();
    EXPECT_EQ(files, expected) << switches;
  }
}

// BZip2, whose blocks this system decodes itself: runs of every length around the four at which
// the format counts them, every byte value, bytes no packer shrinks, text, blocks of 100 KB and of
// 900 KB, a file in several blocks.
TEST_F(PackedArchiveTest, BZip2ReadsWhatTheToolPacks) {
  Files expected;
  const auto add = [&](const std::string& name, const std::string& bytes) {
    writeFile("src/" + name, bytes);
    expected[name] = bytesOf(bytes);
  };
  std::string runs;
  for (int length = 1; length < 300; ++length)
    runs += std::string(size_t(length), char('a' + length % 26));
  add("runs.bin", runs);
  add("zeros.bin", std::string(1 << 20, '\0'));
  std::string every;
  for (int round = 0; round < 40; ++round)
    for (int value = 0; value < 256; ++value) every += char((value * 37 + round) & 0xff);
  add("every.bin", every);
  add("noise.bin", patterned(2500000, 3));
  std::string text;
  for (int i = 0; text.size() < 1500000; ++i)
    text += "material " + std::to_string(i % 911) + " = { wall }\n";
  add("text.txt", text);
  add("one.txt", "x");
  for (const char* switches :
       {"-m0=BZip2 -ms=off", "-m0=BZip2:d=100k -ms=off", "-m0=BZip2 -ms=on"}) {
    Files files;
    ASSERT_TRUE(Util::read7zArchive(
        pack(std::string("bz") + switches[9] + switches[11] + ".7z", switches), files, nullptr, 1))
        << switches << "\n"
        << log();
    EXPECT_EQ(files, expected) << switches;
  }
}

// BCJ2's range coder stream tells, for each call or jump of the code, whether its target was
// taken out. Text has none, so its stream is the coder's five bytes alone: changing them changes
// no byte of the data, and the file's checksum still matches. The 7-Zip tool checks the stream
// ("Data Error": its first byte must be zero, and its value must come to zero at its end), and so
// does the reader (#1), naming the folder.
TEST_F(PackedArchiveTest, DamagedBcj2RangeCoderStreamsAreRefused) {
  std::string text;
  while (text.size() < 5000) text += "material wall { diffuse = 0.5 }\n";
  writeFile("src/notes.txt", text);
  const std::string archive = readBytes(pack("bcj2.7z", "-mhc=off -mf=BCJ2"));
  Files files;
  ASSERT_TRUE(Util::read7zArchive(path("bcj2.7z"), files)) << log();
  ASSERT_EQ(files, (Files{{"notes.txt", bytesOf(text)}}));
  // The packed streams: the code's, then the range coder's (7-Zip's layout of BCJ2's folder).
  size_t at = size_t(32 + littleEndianAt(archive, 12, 8));
  ASSERT_EQ(archive.substr(at, 3), std::string("\x01\x04\x06", 3));
  at += 3;
  const uint64_t packPos = headerNumber(archive, at);
  ASSERT_EQ(headerNumber(archive, at), 4u);
  ASSERT_EQ(archive.at(at++), 0x09);
  const uint64_t codeSize = headerNumber(archive, at);
  ASSERT_EQ(headerNumber(archive, at), 5u) << "no call or jump: the coder's five bytes alone";
  const size_t rangeCoder = size_t(32 + packPos + codeSize);
  for (size_t byte : {0, 2, 3, 4}) {
    std::string damaged = archive;
    damaged[rangeCoder + byte] = char(damaged[rangeCoder + byte] ^ 0x40);
    const std::string name = "rc" + std::to_string(byte) + ".7z";
    writeFile(name, damaged);
    const std::string what = "byte " + std::to_string(byte) + " of the range coder's stream";
    const std::string test = "7zz t '" + path(name) + "' > '" + path(name) + ".log' 2>&1";
    EXPECT_NE(std::system(test.c_str()), 0) << what << ": 7zz t passes it";
    EXPECT_NE(readBytes(path(name + ".log")).find("Data Error"), std::string::npos)
        << what << "\n"
        << readBytes(path(name + ".log"));
    const size_t before = log().size();
    Files read{{"before", {1}}};
    EXPECT_FALSE(Util::read7zArchive(path(name), read)) << what;
    EXPECT_EQ(read, (Files{{"before", {1}}})) << what;
    EXPECT_EQ(failureCode(log(), before), "#1") << what << "\n" << log().substr(before);
    EXPECT_EQ(failureReason(log(), before)
                  .rfind("Seven zip : " + path(name) +
                             ": the data of folder 1 (notes.txt), packed with the BCJ2 filter "
                             "under LZMA and LZMA2, has a range coder stream that ",
                         0),
              0u)
        << what << "\n"
        << log().substr(before);
  }
}

// 7zz a -v writes volumes name.7z.001, .002 and on; the archive header lies in the last.
TEST_F(PackedArchiveTest, FirstVolumeSaysTheVolumesJoinedRead) {
  writeFile("src/big.bin", patterned(5000, 13));
  pack("v.7z", "-m0=Copy -v2k");
  expectRefused(path("v.7z.001"),
                "v.7z.001 is the first of several volumes, and the archive reads once they are "
                "joined into one file (cat v.7z.0* > v.7z)");
  EXPECT_TRUE(logged("Seven zip : ERROR #6")) << log();
  std::string joined;
  for (const char* part : {"001", "002", "003"})
    joined += readBytes(path(std::string("v.7z.") + part));
  writeFile("v.7z", joined);
  Files files;
  ASSERT_TRUE(Util::read7zArchive(path("v.7z"), files)) << log();
  EXPECT_EQ(files, (Files{{"big.bin", bytesOf(patterned(5000, 13))}}));
}

}  // namespace
