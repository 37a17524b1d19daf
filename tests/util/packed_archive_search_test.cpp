#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive_test_support.h"
#include "file_test_support.h"
#include "util/packed_archive.h"
#include "util/seven_zip_header.h"

// Archives the 7-Zip tool writes with plain headers, each header byte changed in turn and the
// header checksums put right, as an attacker would: whatever the reader makes of one, it either
// refuses it or gives what `7zz x` extracts from it, the same files with the same bytes.
namespace {

using namespace ArchiveTest;

using Files = std::map<std::string, std::vector<uint8_t>>;

// The header's checksum, then the start header's, which covers it: the two of a plain header.
void putHeaderChecksumsRight(std::string& archive) {
  for (int i = 0; i < 2; ++i) {
    const Util::CSevenZipHeaderCheck check = Util::checkSevenZipHeaders(
        reinterpret_cast<const uint8_t*>(archive.data()), archive.size());
    if (check.errorCode != Util::SevenZipCrcError ||
        (check.checksumOffset != 8 && check.checksumOffset != 28))
      return;
    for (int byte = 0; byte < 4; ++byte)
      archive[size_t(check.checksumOffset) + size_t(byte)] =
          char(check.computedChecksum >> (8 * byte));
  }
}

// What the tool extracted into folder: its files (links and folders give none) by name.
Files extractedFiles(const std::string& folder) {
  Files files;
  for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
    if (!item.is_regular_file() || item.is_symlink()) continue;
    const std::string bytes = readBytes(item.path().string());
    files[item.path().filename().string()] = std::vector<uint8_t>(bytes.begin(), bytes.end());
  }
  return files;
}

// The names and sizes of both sides where they differ.
std::string describe(const Files& read, const Files& extracted) {
  std::string text;
  for (const auto& file : read)
    if (!extracted.count(file.first) || extracted.at(file.first) != file.second)
      text += " [read " + file.first + " " + std::to_string(file.second.size()) + "]";
  for (const auto& file : extracted)
    if (!read.count(file.first) || read.at(file.first) != file.second)
      text += " [7zz " + file.first + " " + std::to_string(file.second.size()) + "]";
  return text;
}

class PackedArchiveSearchTest : public FileTest::CScratchDirTest {
 protected:
  void SetUp() override {
    FileTest::CScratchDirTest::SetUp();
    if (!haveSevenZip()) GTEST_SKIP() << "7zz (Debian package 7zip) is not installed";
  }

  std::string pack(const std::string& name, const std::string& switches, const std::string& paths) {
    const std::string archive = path(name);
    const std::string command = "cd '" + path("src") + "' && 7zz a -t7z -mhc=off " + switches +
                                " '" + archive + "' " + paths + " > /dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return readBytes(archive);
  }
};

// A changed archive the reader read, with what it gave.
struct CAccepted {
  std::string where;
  std::string archive;
  Files files;
};

// The kinds of archive: a solid folder, one folder per file, times kept, a folder of two
// coders. Each holds a file
// whose size is a multiple of 8, empty files, a folder and a link.
TEST_F(PackedArchiveSearchTest, ChangedHeadersReadAsTheToolExtractsThemOrAreRefused) {
  // Short names: a changed name reads as a name, and each takes a run of the tool.
  writeFile("src/r.txt", "12345678");
  writeFile("src/b", "bee");
  writeFile("src/e", "");
  writeFile("src/s/e2", "");
  writeFile("src/s/m", patterned(3000, 3));
  std::filesystem::create_directories(path("src/f"));
  std::filesystem::create_symlink("r.txt", path("src/l"));
  struct Kind {
    const char* name;
    const char* switches;
    const char* paths;
  };
  const Kind kinds[] = {
      {"solid", "-m0=LZMA2 -snl -mtm=off", "."},
      {"one folder per file", "-m0=Copy -ms=off -snl -mtm=off", "."},
      {"times kept", "-m0=Copy -mtm=on -mtc=on", "r.txt e f"},
      {"a filter under LZMA", "-m0=LZMA -mf=BCJ -snl -mtm=off", "."},
  };
  std::vector<CAccepted> accepted;
  for (const Kind& kind : kinds) {
    const std::string archive = pack("search.7z", kind.switches, kind.paths);
    std::filesystem::remove(path("search.7z"));
    const size_t header = size_t(32 + littleEndianAt(archive, 12, 8));
    ASSERT_LT(header, archive.size()) << kind.name;
    ASSERT_EQ(archive.at(header), 0x01) << kind.name << ": the header is plain";
    for (size_t offset = header; offset < archive.size(); ++offset) {
      // One bit in turn, and every bit, which makes a NUL of a name's character.
      for (uint8_t mask : {uint8_t(1u << (offset % 8)), uint8_t(0xff)}) {
        std::string changed = archive;
        changed[offset] = char(changed[offset] ^ mask);
        putHeaderChecksumsRight(changed);
        const std::string name = "changed" + std::to_string(accepted.size()) + ".7z";
        writeFile(name, changed);
        Files files;
        if (Util::read7zArchive(path(name), files)) {
          accepted.push_back({std::string(kind.name) + ": byte " + std::to_string(offset - header) +
                                  " of the header ^ " + std::to_string(mask),
                              name, files});
        } else {
          std::filesystem::remove(path(name));
        }
      }
    }
  }
  // The tool, four at a time: one run each would take most of the test's time.
  const std::string command = "cd '" + dir +
                              "' && ls changed*.7z | xargs -P 4 -I{} sh -c '7zz x -y -snld "
                              "-mmt=1 -o{}.out {} > /dev/null 2>&1; echo $? > {}.rc'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::vector<std::string> wrong;
  for (const CAccepted& read : accepted) {
    if (readBytes(path(read.archive + ".rc")) != "0\n") {
      wrong.push_back(read.where + " reads, where 7zz x fails");
      continue;
    }
    const Files extracted = extractedFiles(path(read.archive + ".out"));
    if (read.files != extracted)
      wrong.push_back(read.where + " reads other files than 7zz x extracts" +
                      describe(read.files, extracted));
  }
  std::string all;
  for (const std::string& line : wrong) all += line + "\n";
  EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << accepted.size() << " read wrongly:\n"
                             << all;
  // Changes to what no reader looks at (times, for one) read as they are.
  EXPECT_GT(accepted.size(), 0u);
}

}  // namespace
