/*
 * Checks when a file watch looks at its files and which changes it reports. The fixture writes a
 * file and stamps it with a fixed time; a test then adds it, moves the stamp by hand, calls update
 * with a chosen period and reads the paths the recording watcher collected. Setting the stamps
 * makes the order of file times independent of the clock, and real time matters only for the
 * period between two updates.
 */
#include "util/files/watch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/util/files/file_test_support.h"

namespace {

class CRecordingWatcher : public Util::CFileWatch::IWatcher {
 public:
  void onFileChanged(const std::string& path) override { changed.push_back(path); }
  std::vector<std::string> changed;
};

// Sets the file's modification time to seconds + nanoseconds since the epoch.
void setModificationTime(const std::string& path, time_t seconds, long nanoseconds) {
  timespec times[2];
  times[0].tv_sec = seconds;
  times[0].tv_nsec = nanoseconds;
  times[1] = times[0];
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
}

// Lets at least one millisecond pass, so that a period of 0 has elapsed.
void nextMillisecond() { std::this_thread::sleep_for(std::chrono::milliseconds(2)); }

// A year in milliseconds, 31,536,000,000. That is past 32 bits, hence the 64-bit factor at the
// front of the product.
const uint64_t kLongPeriod = 1000ull * 3600 * 24 * 365;

// Each test watches a file in a scratch directory of its own, so that tests run in parallel
// processes never touch each other's file.
class FileWatch : public FileTest::CScratchDirTest {
 protected:
  void SetUp() override {
    // The base comes first because path() needs the directory it makes.
    CScratchDirTest::SetUp();
    watched = path("watched.lua");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // stamp is set; a later write would replace the stamp with the present time.
    std::ofstream(watched) << "return {}";
    setModificationTime(watched, 1700000000, 0);
  }

  std::string watched;
  CRecordingWatcher watcher;
  Util::CFileWatch watch;
};

}  // namespace

TEST_F(FileWatch, FirstUpdateChecksWhateverThePeriod) {
  watch.addFile(watched, &watcher);
  setModificationTime(watched, 1700000001, 0);
  watch.update(kLongPeriod);
  EXPECT_EQ(std::vector<std::string>{watched}, watcher.changed);
}

// The first update always checks and starts the period. The change comes after it, and a year has
// not passed by the second call.
TEST_F(FileWatch, SecondUpdateWithinThePeriodChecksNothing) {
  watch.addFile(watched, &watcher);
  watch.update(kLongPeriod);
  setModificationTime(watched, 1700000001, 0);
  watch.update(kLongPeriod);
  EXPECT_TRUE(watcher.changed.empty());
}

// The two stamps are 0.1 and 0.6 seconds into the same second, so times compared in whole seconds
// would miss the second save. The last update follows no change and must add nothing, which leaves
// two reports.
TEST_F(FileWatch, EachSaveIsReportedOnceEvenWithinOneSecond) {
  watch.addFile(watched, &watcher);
  watch.update(0);
  EXPECT_TRUE(watcher.changed.empty()) << "an unchanged file reports nothing";
  setModificationTime(watched, 1700000005, 100000000);
  nextMillisecond();
  watch.update(0);
  setModificationTime(watched, 1700000005, 600000000);
  nextMillisecond();
  watch.update(0);
  nextMillisecond();
  watch.update(0);
  EXPECT_EQ(2u, watcher.changed.size());
}

// Only a newer time counts as a change, not merely a different one.
TEST_F(FileWatch, TimeGoingBackwardsIsNotReported) {
  watch.addFile(watched, &watcher);
  setModificationTime(watched, 1600000000, 0);
  watch.update(0);
  EXPECT_TRUE(watcher.changed.empty());
}

// While the file is gone its last known time is kept, so the new file is compared with 1700000000
// and its stamp of 1700000010 is reported once.
TEST_F(FileWatch, VanishedFileIsSkippedUntilItReturnsNewer) {
  watch.addFile(watched, &watcher);
  std::remove(watched.c_str());
  watch.update(0);
  EXPECT_TRUE(watcher.changed.empty());
  std::ofstream(watched) << "return { changed = true }";
  setModificationTime(watched, 1700000010, 0);
  nextMillisecond();
  watch.update(0);
  EXPECT_EQ(1u, watcher.changed.size());
}

TEST_F(FileWatch, MissingFileIsLoggedAndNotWatched) {
  const std::string missing = path("missing.lua");
  watch.addFile(missing, &watcher);
  const std::string trace = log();
  EXPECT_EQ("File " + missing + " not found, not added to file watch",
            trace.substr(0, trace.find('\n')));

  // Creating the file afterwards changes nothing, because addFile did not keep the path.
  std::ofstream(missing) << "x";
  watch.update(0);
  EXPECT_TRUE(watcher.changed.empty());
}
