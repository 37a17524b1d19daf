// Pictures saved on a disk that fills up: each file type says the disk's cause and leaves no
// part of a file, and an earlier picture of that name stays whole.
#include <gtest/gtest.h>
#include <errno.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/system/whole_file.h"
#include "tests/support/small_file_system.h"
#include "util/image/bitmap.h"
#include "util/files/disk.h"

namespace fs = std::filesystem;
using Util::CBitmap;

namespace {

// Every byte differs from its neighbours: the compressed file is as large as the pixels.
CBitmap noisyPicture(uint32_t size) {
  CBitmap picture;
  picture.init(size, size, CBitmap::FormatRGBA);
  // The fixed seed gives the same pixels on every run, so a failure can be repeated.
  uint32_t state = 12345;
  uint8_t* pixels = picture.getPixels(0);
  for (size_t i = 0; i < size_t(size) * size * 4; ++i) {
    state = state * 1103515245u + 12345u;
    // Bits 16 to 23 are taken because the low bits of such a generator repeat after a few steps,
    // which would let PNG shrink the data.
    pixels[i] = uint8_t(state >> 16);
  }
  return picture;
}

// Clearing the folder first keeps files of an earlier run out of fileCount.
fs::path emptyFolder(const char* name) {
  const fs::path path = fs::path(testing::TempDir()) / "bitmap_save" / name;
  fs::remove_all(path);
  fs::create_directories(path);
  return path;
}

// A file that can't be opened reads as an empty string, so a lost picture shows up as a mismatch
// with its earlier content.
std::string contentOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t fileCount(const fs::path& folder) {
  return size_t(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Fails the way write() does on a full disk: -1 as the result and the reason in errno.
long fullDiskWrite(int, const void*, std::size_t) {
  errno = ENOSPC;
  return -1;
}

// One row per file type; kind must match the word that starts the error message of that save
// method.
struct CSaver {
  const char* kind;
  const char* extension;
  void (CBitmap::*save)(const char*) const;
};
const CSaver Savers[] = {
    {"Png", ".png", &CBitmap::savePNG},
    {"Bmp", ".bmp", &CBitmap::saveBMP},
    {"Tga", ".tga", &CBitmap::saveTGA},
    {"Dds", ".dds", &CBitmap::saveDDS},
};

class BitmapSaveTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { CBitmap::initFreeImage(); }
};

TEST_F(BitmapSaveTest, AFullDiskIsNamedAndLeavesNoFile) {
  const CBitmap picture = noisyPicture(32);
  for (const CSaver& saver : Savers) {
    SCOPED_TRACE(saver.kind);
    // Adding 1 skips the dot, so ".png" gets the folder "png".
    const fs::path folder = emptyFolder(saver.extension + 1);
    const fs::path file = folder / (std::string("shot") + saver.extension);
    (picture.*saver.save)(file.c_str());
    const std::string earlier = contentOf(file);
    // The pixels take 32 * 32 * 4 = 4096 bytes, so even a compressed file must exceed 1024. This
    // also rules out an empty file, which would make the later comparison pass for a missing one.
    ASSERT_GT(earlier.size(), 32u * 32u);

    const sys::FileWriteCall previous = sys::replaceFileWriteCall(&fullDiskWrite);
    // The first target overwrites the saved picture, the second is a name not yet used.
    for (const fs::path& target : {file, folder / (std::string("new") + saver.extension)}) {
      try {
        (picture.*saver.save)(target.c_str());
        ADD_FAILURE() << target << " said to be saved on a full disk";
      } catch (const Util::EFileWriteError& e) {
        EXPECT_EQ(std::string(e.what()), std::string(saver.kind) + " file saving failed : " +
                                             target.string() + " (No space left on device)");
        EXPECT_EQ(e.getCause(), "No space left on device");
      }
    }
    // The real call must be back before the next file type, whose first save has to succeed.
    sys::replaceFileWriteCall(previous);
    EXPECT_EQ(contentOf(file), earlier);
    // Only the earlier picture may remain, with neither the new name nor a temporary file beside
    // it.
    EXPECT_EQ(fileCount(folder), 1u);
  }
}

// On a real file system of 64 KB with 16 KB left, a picture that does not fit leaves nothing;
// one that fits is saved whole and reads back.
TEST_F(BitmapSaveTest, APictureLargerThanTheRoomLeftLeavesNothing) {
  const fs::path folder = emptyFolder("small_disk");
  // The large pixels take 128 * 128 * 4 = 65536 bytes, four times the room left; the small ones
  // take 1024.
  const CBitmap large = noisyPicture(128), small = noisyPicture(16);
  // Each step reports through its own return code, and 0 means that all passed.
  const int status = TestSupport::runOnSmallFileSystem(folder.string(), 64 * 1024, [&] {
    if (!TestSupport::fillFileSystem(folder.string(), 16 * 1024)) return 10;
    for (const CSaver& saver : Savers) {
      const fs::path file = folder / (std::string("large") + saver.extension);
      try {
        (large.*saver.save)(file.c_str());
        return 11;
      } catch (const Util::EFileWriteError& e) {
        if (e.getCause() != "No space left on device") return 12;
      }
      // The one entry expected is what fillFileSystem left there.
      if (fileCount(folder) != 1) return 13;
    }
    // Saving after the four failures also shows that they gave their room back.
    const fs::path fits = folder / "small.png";
    small.savePNG(fits.c_str());
    CBitmap back;
    back.load(fits.c_str());
    return back.getLevel(0).pixels == small.getLevel(0).pixels ? 0 : 14;
  });
  // A status of -1 means the small file system could not be used here, so the test is skipped, not
  // failed.
  if (status == -1) GTEST_SKIP() << TestSupport::smallFileSystemProblem();
  EXPECT_EQ(status, 0) << "the step that failed (10 to 14)";
}

}  // namespace
