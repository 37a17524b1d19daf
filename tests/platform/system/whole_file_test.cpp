// Files written whole or not at all: on a disk that fills up, in a folder that is missing, over
// an earlier file and through a link.
#include <gtest/gtest.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/system/whole_file.h"
#include "tests/support/small_file_system.h"

namespace fs = std::filesystem;

namespace {

fs::path emptyFolder(const char* name) {
  const fs::path path = fs::path(testing::TempDir()) / "whole_file" / name;
  fs::remove_all(path);
  fs::create_directories(path);
  return path;
}

std::string contentOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

int write(const fs::path& file, const std::string& content) {
  return sys::writeWholeFile(file.string(), content.data(), content.size());
}

// A disk that takes so many bytes, then fails as the case says.
size_t roomLeft = 0;
int failure = 0;
long limitedWrite(int descriptor, const void* bytes, std::size_t size) {
  if (roomLeft == 0) {
    errno = failure;
    return -1;
  }
  const long written = ::write(descriptor, bytes, std::min(size, roomLeft));
  if (written > 0) roomLeft -= size_t(written);
  return written;
}

class CLimitedDisk {
 public:
  CLimitedDisk(size_t room, int error) : previous(sys::replaceFileWriteCall(&limitedWrite)) {
    roomLeft = room;
    failure = error;
  }
  ~CLimitedDisk() { sys::replaceFileWriteCall(previous); }

 private:
  sys::FileWriteCall previous;
};

TEST(WholeFileTest, WritesTheFileAndReplacesAnEarlierOneKeepingItsPermissions) {
  const fs::path folder = emptyFolder("written");
  const fs::path file = folder / "picture.png";
  ASSERT_EQ(write(file, "first"), 0);
  EXPECT_EQ(contentOf(file), "first");
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  const std::string longer(100000, 'x');
  ASSERT_EQ(write(file, longer), 0);
  EXPECT_EQ(contentOf(file), longer);
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0640));
  // Nothing beside it: the temporary file became the file.
  EXPECT_EQ(namesIn(folder), std::vector<std::string>{"picture.png"});
  ASSERT_EQ(write(file, ""), 0);
  EXPECT_EQ(fs::file_size(file), 0u);
}

// Whatever step fails, the cause is the system's and the folder is as it was: no new file, no
// part of one, an earlier file whole.
TEST(WholeFileTest, AFailedWriteLeavesTheFolderAsItWas) {
  const struct {
    const char* what;
    size_t room;
    int error;
  } cases[] = {
      {"a full disk", 0, ENOSPC},
      {"a disk that fills up on the way", 70000, ENOSPC},
      {"a failing device", 10, EIO},
      {"a quota", 4096, EDQUOT},
  };
  const std::string content(150000, 'p');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = emptyFolder("failed");
    ASSERT_EQ(write(folder / "kept.png", "earlier picture"), 0);
    for (const char* name : {"new.png", "kept.png"}) {
      SCOPED_TRACE(name);
      CLimitedDisk disk(c.room, c.error);
      EXPECT_EQ(write(folder / name, content), c.error);
      EXPECT_TRUE(contentOf(folder / "kept.png") == "earlier picture");
      EXPECT_EQ(namesIn(folder), std::vector<std::string>{"kept.png"});
    }
  }
}

TEST(WholeFileTest, APathThatCannotBeAFileIsRefusedWithItsCause) {
  const fs::path folder = emptyFolder("refused");
  EXPECT_EQ(write(folder / "missing" / "x.png", "x"), ENOENT);
  fs::create_directory(folder / "folder.png");
  EXPECT_EQ(write(folder / "folder.png", "x"), EISDIR);
  EXPECT_EQ(sys::writeWholeFile("", "x", 1), ENOENT);
  EXPECT_EQ(namesIn(folder), std::vector<std::string>{"folder.png"});
}

// A link names the file it links to, as opening it would: that file is replaced, the link stays.
TEST(WholeFileTest, ALinkIsWrittenThrough) {
  const fs::path folder = emptyFolder("link");
  fs::create_directory(folder / "elsewhere");
  ASSERT_EQ(write(folder / "elsewhere" / "real.png", "old"), 0);
  fs::create_symlink("elsewhere/real.png", folder / "latest.png");
  ASSERT_EQ(write(folder / "latest.png", "new"), 0);
  EXPECT_TRUE(fs::is_symlink(folder / "latest.png"));
  EXPECT_EQ(contentOf(folder / "elsewhere" / "real.png"), "new");
  EXPECT_EQ(namesIn(folder / "elsewhere"), std::vector<std::string>{"real.png"});
}

// A real file system of 64 KB: full, it takes no file; with 16 KB left it takes a file of 4 KB
// but not one of 40 KB, of which nothing stays.
TEST(WholeFileTest, ASmallFileSystemFilledUpTakesNoPartOfAFile) {
  const fs::path folder = emptyFolder("small_disk");
  const int status = TestSupport::runOnSmallFileSystem(folder.string(), 64 * 1024, [&] {
    if (!TestSupport::fillFileSystem(folder.string())) return 10;
    if (write(folder / "x.png", std::string(2000, 'x')) != ENOSPC) return 11;
    if (namesIn(folder) != std::vector<std::string>{"filler"}) return 12;
    fs::remove(folder / "filler");
    if (!TestSupport::fillFileSystem(folder.string(), 16 * 1024)) return 13;
    if (write(folder / "big.png", std::string(40 * 1024, 'b')) != ENOSPC) return 14;
    if (namesIn(folder) != std::vector<std::string>{"filler"}) return 15;
    if (write(folder / "small.png", std::string(4 * 1024, 's')) != 0) return 16;
    if (contentOf(folder / "small.png") != std::string(4 * 1024, 's')) return 17;
    return 0;
  });
  if (status == -1) GTEST_SKIP() << TestSupport::smallFileSystemProblem();
  EXPECT_EQ(status, 0) << "the step that failed (10 to 17)";
  // Only the child saw the small file system.
  EXPECT_TRUE(namesIn(folder).empty());
}

}  // namespace
