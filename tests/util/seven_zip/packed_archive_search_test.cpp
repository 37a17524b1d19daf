#include <gtest/gtest.h>
#include <lzma.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/util/files/file_test_support.h"
#include "tests/util/seven_zip/archive_test_support.h"
#include "tests/util/seven_zip/writing.h"
#include "util/seven_zip/header.h"
#include "util/seven_zip/packed_archive.h"

// Archives the 7-Zip tool writes, each byte of their archive header changed in turn and each
// stream size the header gives made one larger and one smaller, as an attacker would: the
// checksums over the header are put right, and a header the tool packs is packed again. Whatever
// the reader makes of one, it either refuses it or gives what `7zz x` extracts from it, the same
// files with the same bytes.
namespace {

using namespace ArchiveTest;

using Files = std::map<std::string, std::vector<uint8_t>>;

// A 7z file of the given packed data and header, its checksums right; the header packed with
// LZMA behind the data, as the tool packs it, when packHeader says so.
std::string sevenZip(std::string packed, const std::string& header, bool packHeader) {
  std::string stored = header;
  if (packHeader) {
    std::string properties;
    const std::string lzma = lzmaPacked(header, properties, 5, 1 << 16);
    stored = std::string("\x17\x06", 2) + sevenZipNumber(packed.size()) + sevenZipNumber(1) +
             char(0x09) + sevenZipNumber(lzma.size()) +
             std::string("\x00\x07\x0b\x01\x00\x01\x23\x03\x01\x01\x05", 11) + properties +
             char(0x0c) + sevenZipNumber(header.size()) + std::string("\x0a\x01", 2) +
             littleEndian(crcOf(header), 4) + std::string(2, '\0');
    packed += lzma;
  }
  return sevenZipFile(packed, stored);
}

// Where the stream sizes of a plain header lie (packed sizes, folders' unpacked sizes, the sizes
// of the files in a folder), read as far as the tool's archives go. Each is the offset of a
// number in the header.
class CStreamSizes {
 public:
  explicit CStreamSizes(const std::string& header) : bytes(header) {
    if (byte() != 0x01 || byte() != 0x04) return;
    std::vector<uint64_t> filesInFolders;
    for (uint8_t id = byte(); id != 0x00 && at < bytes.size(); id = byte()) {
      if (id == 0x06) packInfo();
      if (id == 0x07) unpackInfo(filesInFolders);
      if (id == 0x08) subStreamsInfo(filesInFolders);
    }
  }

  std::vector<size_t> offsets;

 private:
  uint8_t byte() { return at < bytes.size() ? uint8_t(bytes[at++]) : 0; }

  uint64_t read() {
    const uint8_t first = byte();
    uint64_t value = 0;
    uint8_t mask = 0x80;
    for (int i = 0; i < 8; ++i, mask >>= 1) {
      if ((first & mask) == 0) return value | (uint64_t(first & (mask - 1)) << (8 * i));
      value |= uint64_t(byte()) << (8 * i);
    }
    return value;
  }

  uint64_t size() {
    offsets.push_back(at);
    return read();
  }

  void digests(uint64_t count) {
    uint64_t defined = count;
    if (byte() == 0) {
      defined = 0;
      for (uint64_t i = 0; i < count; i += 8) {
        const uint8_t bits = byte();
        for (int bit = 0; bit < 8 && i + uint64_t(bit) < count; ++bit)
          defined += (bits >> (7 - bit)) & 1;
      }
    }
    at += size_t(4 * defined);
  }

  void packInfo() {
    read();
    const uint64_t streams = read();
    for (uint8_t id = byte(); id != 0x00 && at < bytes.size(); id = byte()) {
      if (id == 0x09)
        for (uint64_t i = 0; i < streams; ++i) size();
      if (id == 0x0a) digests(streams);
    }
  }

  void unpackInfo(std::vector<uint64_t>& filesInFolders) {
    byte();  // the folder list
    const uint64_t folders = read();
    byte();  // in the header
    std::vector<uint64_t> outStreams;
    for (uint64_t folder = 0; folder < folders; ++folder) {
      const uint64_t coders = read();
      uint64_t in = 0, out = 0;
      for (uint64_t coder = 0; coder < coders; ++coder) {
        const uint8_t flags = byte();
        at += flags & 0x0f;
        uint64_t coderIn = 1, coderOut = 1;
        if (flags & 0x10) {
          coderIn = read();
          coderOut = read();
        }
        if (flags & 0x20) at += size_t(read());
        in += coderIn;
        out += coderOut;
      }
      for (uint64_t pair = 0; pair + 1 < out; ++pair) read(), read();
      if (in - (out - 1) > 1)
        for (uint64_t packed = 0; packed < in - (out - 1); ++packed) read();
      outStreams.push_back(out);
    }
    byte();  // the unpacked sizes
    for (uint64_t out : outStreams)
      for (uint64_t i = 0; i < out; ++i) size();
    filesInFolders.assign(size_t(folders), 1);
    for (uint8_t id = byte(); id != 0x00 && at < bytes.size(); id = byte())
      if (id == 0x0a) digests(folders);
  }

  void subStreamsInfo(std::vector<uint64_t>& filesInFolders) {
    for (uint8_t id = byte(); id != 0x00 && at < bytes.size(); id = byte()) {
      if (id == 0x0d)
        for (uint64_t& files : filesInFolders) files = read();
      if (id == 0x09)
        for (uint64_t files : filesInFolders)
          for (uint64_t i = 1; i < files; ++i) size();
      if (id == 0x0a) return;  // the sizes come first; nothing after the checksums is sought
    }
  }

  const std::string& bytes;
  size_t at = 0;
};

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

// A changed archive the reader read, with what it gave and what the unchanged archive gives.
struct CAccepted {
  std::string where;
  std::string archive;
  Files files;
  const Files* unchanged;
};

// The number at offset in a header, and the bytes it takes.
uint64_t numberAt(const std::string& header, size_t offset, size_t& length) {
  const uint8_t first = uint8_t(header.at(offset));
  uint64_t value = 0;
  uint8_t mask = 0x80;
  length = 1;
  for (int extra = 0; extra < 8; ++extra, mask >>= 1) {
    if ((first & mask) == 0) return value | (uint64_t(first & (mask - 1)) << (8 * extra));
    value |= uint64_t(uint8_t(header.at(offset + length++))) << (8 * extra);
  }
  return value;
}

// The kinds of archive: a solid folder, one folder per file, times kept, a folder of two
// coders, a header the tool packs, and BCJ2 with its four streams. Each of the first four holds
// a file whose size is a multiple of 8, empty files, a folder and a link.
TEST_F(PackedArchiveSearchTest, ChangedHeadersReadAsTheToolExtractsThemOrAreRefused) {
  // Short names: a changed name reads as a name, and each takes a run of the tool.
  writeFile("src/r.txt", "12345678");
  writeFile("src/b", "bee");
  writeFile("src/e", "");
  writeFile("src/s/e2", "");
  writeFile("src/s/m", patterned(3000, 3));
  // Calls and jumps, which BCJ2 takes apart into streams of their own.
  std::string code;
  for (int i = 0; code.size() < 4000; ++i)
    code += std::string("\x55\x89\xe5\xe8", 4) + littleEndian(uint32_t(i * 37 % 900), 4) +
            std::string("\xe9", 1) + littleEndian(uint32_t(i * 11 % 300), 4) + char(0xc3);
  writeFile("src/x", code);
  std::filesystem::create_directories(path("src/f"));
  std::filesystem::create_symlink("r.txt", path("src/l"));
  struct Kind {
    const char* name;
    const char* switches;
    const char* paths;
    bool packHeader;
  };
  const Kind kinds[] = {
      {"solid", "-m0=LZMA2 -snl -mtm=off", "r.txt b e s f l", false},
      {"one folder per file", "-m0=Copy -ms=off -snl -mtm=off", "r.txt b e s f l", false},
      {"times kept", "-m0=Copy -mtm=on -mtc=on", "r.txt e f", false},
      {"a filter under LZMA", "-m0=LZMA -mf=BCJ -snl -mtm=off", "r.txt b e s f l", false},
      {"a packed header", "-m0=LZMA2 -mtm=off", "r.txt b e s/m f", true},
      {"BCJ2", "-mf=BCJ2 -mtm=off", "x r.txt", true},
  };
  std::vector<CAccepted> accepted;
  std::vector<Files> unchanged(std::size(kinds));
  auto tryRead = [&](size_t kind, const std::string& where, const std::string& changed) {
    const std::string name = "changed" + std::to_string(accepted.size()) + ".7z";
    writeFile(name, changed);
    Files files;
    if (Util::read7zArchive(path(name), files))
      accepted.push_back(
          {std::string(kinds[kind].name) + ": " + where, name, files, &unchanged[kind]});
    else
      std::filesystem::remove(path(name));
  };
  for (size_t kind = 0; kind < std::size(kinds); ++kind) {
    const std::string archive = pack("search.7z", kinds[kind].switches, kinds[kind].paths);
    std::filesystem::remove(path("search.7z"));
    const size_t headerAt = size_t(32 + littleEndianAt(archive, 12, 8));
    ASSERT_LT(headerAt, archive.size()) << kinds[kind].name;
    ASSERT_EQ(archive.at(headerAt), 0x01) << kinds[kind].name << ": the header is plain";
    const std::string data = archive.substr(32, headerAt - 32), header = archive.substr(headerAt);
    const bool packHeader = kinds[kind].packHeader;
    writeFile("unchanged.7z", sevenZip(data, header, packHeader));
    ASSERT_TRUE(Util::read7zArchive(path("unchanged.7z"), unchanged[kind]))
        << kinds[kind].name << "\n"
        << log();
    for (size_t offset = 0; offset < header.size(); ++offset) {
      // One bit in turn, and every bit, which makes a NUL of a name's character.
      for (uint8_t mask : {uint8_t(1u << (offset % 8)), uint8_t(0xff)}) {
        std::string changed = header;
        changed[offset] = char(changed[offset] ^ mask);
        tryRead(kind, "byte " + std::to_string(offset) + " of the header ^ " + std::to_string(mask),
                sevenZip(data, changed, packHeader));
      }
    }
    const std::vector<size_t> sizes = CStreamSizes(header).offsets;
    ASSERT_FALSE(sizes.empty()) << kinds[kind].name;
    for (size_t i = 0; i < sizes.size(); ++i) {
      size_t length = 0;
      const uint64_t value = numberAt(header, sizes[i], length);
      for (int step : {-1, 1}) {
        if (value == 0 && step < 0) continue;
        const std::string changed = header.substr(0, sizes[i]) +
                                    sevenZipNumber(value + uint64_t(int64_t(step))) +
                                    header.substr(sizes[i] + length);
        tryRead(kind,
                "stream size " + std::to_string(i) + " (" + std::to_string(value) +
                    (step < 0 ? ") - 1" : ") + 1"),
                sevenZip(data, changed, packHeader));
      }
    }
  }
  // The tool, four at a time: one run each would take most of the test's time.
  const std::string command = "cd '" + dir +
                              "' && ls changed*.7z | xargs -P 4 -I{} sh -c '7zz x -y -snld "
                              "-mmt=1 -o{}.out {} > {}.log 2>&1; echo $? > {}.rc'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::vector<std::string> wrong;
  for (const CAccepted& read : accepted) {
    const bool toolFailed = readBytes(path(read.archive + ".rc")) != "0\n";
    // Two sizes one off fail 7zz x only once it has decoded the data, with "Data Error": LZMA2's
    // packed size without its end mark, and the unpacked size of a stream BCJ2 takes in, one
    // larger than it gives. The reader takes such an archive when its bytes are still right, as
    // the limits page says; any other size the tool finds wrong when decoding is refused.
    const auto oneOff = [&read](const char* kind, const char* change) {
      return read.where.rfind(kind, 0) == 0 && read.where.find(change) != std::string::npos;
    };
    const bool slack = oneOff("solid: stream size 0 (", ") - 1") ||
                       oneOff("a packed header: stream size 0 (", ") - 1") ||
                       oneOff("BCJ2: stream size", ") + 1");
    if (toolFailed && slack &&
        readBytes(path(read.archive + ".log")).find("Data Error") != std::string::npos &&
        read.files == *read.unchanged)
      continue;
    if (toolFailed) {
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

namespace {

// The 7-Zip tool holds each coder to the sizes the header gives it: one that takes fewer packed
// bytes than it is given, or gives other than its unpacked size, fails with "Data Error", though
// the bytes it gave may be right. The reader refuses the same, naming the archive and the folder.
// The tool's slack is kept: LZMA2 whose packed size leaves out its end mark (alone, or under BCJ),
// and a stream BCJ2 takes in said to give one byte more than it does.
TEST_F(PackedArchiveSearchTest, CoderSizesTheToolFindsWrongWhenDecodingAreRefused) {
  std::string text;
  for (int i = 0; text.size() < 20000; ++i) text += "material " + std::to_string(i * 7 % 113) + " ";
  writeFile("src/t.txt", text);
  std::string code;
  for (int i = 0; code.size() < 40000; ++i)
    code += std::string("\x55\x89\xe5\xe8", 4) + littleEndian(uint32_t(i * 37 % 900), 4) +
            std::string("\xe9", 1) + littleEndian(uint32_t(i * 11 % 300), 4) + char(0xc3);
  writeFile("src/x", code);
  // Which size: the first packed size, or the unpacked size of the stream BCJ2 takes its code from.
  enum EWhich { PackedSize, Bcj2MainStream };
  struct Case {
    const char* name;
    const char* switches;
    const char* file;
    EWhich which;
    int64_t first, last;  // the changes made, each in turn
    bool reads;
  };
  const Case cases[] = {
      {"BZip2 short", "-m0=BZip2", "t.txt", PackedSize, -8, -1, false},
      {"LZMA short", "-m0=LZMA", "t.txt", PackedSize, -4, -1, false},
      {"Deflate short", "-m0=Deflate", "t.txt", PackedSize, -1, -1, false},
      {"LZMA2 without its end mark", "-m0=LZMA2", "t.txt", PackedSize, -1, -1, true},
      {"LZMA2 short by more", "-m0=LZMA2", "t.txt", PackedSize, -3, -2, false},
      {"BCJ and LZMA2 without the end mark", "-m0=LZMA2 -mf=BCJ", "x", PackedSize, -1, -1, true},
      {"BCJ2's code a byte longer", "-mf=BCJ2", "x", Bcj2MainStream, 1, 1, true},
      {"BCJ2's code 256 bytes longer", "-mf=BCJ2", "x", Bcj2MainStream, 256, 256, false},
      {"BCJ2's code 65,536 bytes longer", "-mf=BCJ2", "x", Bcj2MainStream, 65536, 65536, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string archive = pack("sizes.7z", c.switches, c.file);
    std::filesystem::remove(path("sizes.7z"));
    const size_t headerAt = size_t(32 + littleEndianAt(archive, 12, 8));
    const std::string data = archive.substr(32, headerAt - 32), header = archive.substr(headerAt);
    const std::vector<size_t> sizes = CStreamSizes(header).offsets;
    ASSERT_FALSE(sizes.empty()) << c.name;
    size_t at = sizes.front();
    if (c.which == Bcj2MainStream) {
      // Four packed sizes, then the unpacked sizes of the three streams BCJ2 takes in and its own.
      ASSERT_GE(sizes.size(), 8u) << c.name;
      size_t length = 0;
      for (size_t i = 5; i < 7; ++i)
        if (numberAt(header, sizes[i], length) > numberAt(header, at, length)) at = sizes[i];
      at = numberAt(header, sizes[4], length) >= numberAt(header, at, length) ? sizes[4] : at;
    }
    Files unchanged;
    writeFile("unchanged.7z", archive);
    ASSERT_TRUE(Util::read7zArchive(path("unchanged.7z"), unchanged)) << c.name << "\n" << log();
    for (int64_t change = c.first; change <= c.last; ++change) {
      size_t length = 0;
      const uint64_t value = numberAt(header, at, length);
      const std::string changed = header.substr(0, at) +
                                  sevenZipNumber(uint64_t(int64_t(value) + change)) +
                                  header.substr(at + length);
      const std::string name = "sizes" + std::to_string(n++) + ".7z";
      writeFile(name, sevenZip(data, changed, false));
      const std::string what = std::string(c.name) + " by " + std::to_string(change);
      const std::string extract = "7zz t '" + path(name) + "' > '" + path(name) + ".log' 2>&1";
      const bool toolFails = std::system(extract.c_str()) != 0;
      const size_t before = log().size();
      Files files;
      const bool read = Util::read7zArchive(path(name), files);
      if (c.reads) {
        EXPECT_TRUE(read) << what << "\n" << log().substr(before);
        EXPECT_EQ(files, unchanged) << what;
        continue;
      }
      EXPECT_TRUE(toolFails) << what << ": 7zz t passes it";
      EXPECT_NE(readBytes(path(name + ".log")).find("Data Error"), std::string::npos) << what;
      EXPECT_FALSE(read) << what;
      EXPECT_NE(log().find("Seven zip : " + path(name) + ": the data of folder 1 (", before),
                std::string::npos)
          << what << "\n"
          << log().substr(before);
      EXPECT_NE(log().find("Seven zip : ERROR #1", before), std::string::npos)
          << what << "\n"
          << log().substr(before);
    }
  }
}

}  // namespace
