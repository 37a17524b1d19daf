#include "util/seven_zip_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "file_test_support.h"

namespace {

class SevenZipSourceTest : public FileTest::CScratchDirTest {};

// Bytes spread over pieces come out as one read of them all would give them, from a file and
// from memory alike, empty pieces anywhere among them; bytes past the end are refused, with
// nothing taken for read.
TEST_F(SevenZipSourceTest, PiecesTakeTheBytesInOrder) {
  std::string bytes(100000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 131 + i / 251);
  writeFile("a.bin", bytes);
  const int file = ::open(path("a.bin").c_str(), O_RDONLY);
  ASSERT_GE(file, 0);
  const Util::CSevenZipSource onDisk(file, bytes.size());
  const Util::CSevenZipSource inMemory(reinterpret_cast<const uint8_t*>(bytes.data()),
                                       bytes.size());
  struct Case {
    const char* name;
    uint64_t at;
    std::vector<size_t> sizes;
    uint64_t stub = 0;  // the bytes before the archive
  };
  const Case cases[] = {
      {"one piece", 5, {1000}},
      {"many pieces", 3, {1, 3, 0, 65536, 2, 0, 7, 30000}},
      {"up to the last byte", 99000, {10, 0, 990}},
      {"empty pieces only", 100000, {0, 0}},
      {"behind a stub", 1, {4, 0, 49990}, 5},
  };
  for (const Case& c : cases)
    for (const Util::CSevenZipSource* source : {&onDisk, &inMemory}) {
      const Util::CSevenZipSource view = source->from(c.stub);
      std::vector<std::vector<uint8_t>> out;
      std::vector<iovec> pieces;
      for (size_t size : c.sizes) out.emplace_back(size + 1, uint8_t(0xee));
      for (auto& piece : out) pieces.push_back({piece.data(), piece.size() - 1});
      ASSERT_TRUE(view.read(c.at, pieces.data(), int(pieces.size()))) << c.name;
      uint64_t at = c.stub + c.at;
      for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(std::string(out[i].begin(), out[i].end() - 1), bytes.substr(at, c.sizes[i]))
            << c.name << ", piece " << i;
        EXPECT_EQ(out[i].back(), 0xee) << c.name << ": a byte past piece " << i;
        at += c.sizes[i];
      }
    }
  for (const Util::CSevenZipSource* source : {&onDisk, &inMemory}) {
    std::vector<uint8_t> a(10), b(10);
    iovec pieces[] = {{a.data(), a.size()}, {b.data(), b.size()}};
    std::string failure;
    EXPECT_FALSE(source->read(99985, pieces, 2, &failure));
    EXPECT_EQ(failure, "the archive ends at byte 100000, before the bytes asked for");
  }
  // The file cut short after it was opened: the bytes it no longer has cannot be read.
  ASSERT_EQ(::truncate(path("a.bin").c_str(), 60000), 0);
  std::vector<uint8_t> a(10), b(20000);
  iovec pieces[] = {{a.data(), a.size()}, {b.data(), b.size()}};
  std::string failure;
  EXPECT_FALSE(onDisk.read(45000, pieces, 2, &failure));
  EXPECT_EQ(failure,
            "the archive cannot be read past byte 60000: the file was cut short while it was read");
  ::close(file);
}

}  // namespace
