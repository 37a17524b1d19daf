#include "util/files/watch.h"

#include <sys/stat.h>

#include "util/base/timer.h"
#include "util/base/trace.h"
#include "util/files/disk.h"

namespace Util {

namespace {

const uint64_t kNeverChecked = ~uint64_t(0);

}  // namespace

CFileWatch::CFileWatch() : lastCheck(kNeverChecked) {}

int64_t CFileWatch::getModificationTime(const std::string& path) {
  struct stat status;
  if (stat(toDiskPath(path).c_str(), &status) != 0) return 0;
  return int64_t(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
}

void CFileWatch::addFile(const std::string& path, IWatcher* watcher) {
  if (!fileExists(path)) {
    debugLog("File %s not found, not added to file watch", path.c_str());
    return;
  }
  files[path] = CEntry{watcher, getModificationTime(path)};
}

void CFileWatch::update(uint64_t periodMs) {
  // The first update checks whatever the clock reads: a clock that started recently would
  // otherwise make "now - all bits set" look like a short elapsed time.
  if (lastCheck != kNeverChecked && getTimeMs() - lastCheck <= periodMs) return;
  lastCheck = getTimeMs();
  checkFiles();
}

void CFileWatch::checkFiles() {
  for (auto& [path, entry] : files) {
    const int64_t t = getModificationTime(path);
    if (t > entry.lastTime) {
      entry.lastTime = t;
      entry.watcher->onFileChanged(path);
    }
  }
}

}  // namespace Util
