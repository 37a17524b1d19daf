#pragma once
// Polled watch of files on disk: at most once per period, every watched file's modification
// time is compared with the one seen before and its watcher is told when it grew.
#include <cstdint>
#include <map>
#include <string>

namespace Util {

class CFileWatch {
 public:
  class IWatcher {
   public:
    virtual ~IWatcher() = default;
    virtual void onFileChanged(const std::string& path) = 0;
  };

  CFileWatch();

  // The watcher is not owned; it must outlive the watch. A missing file is logged and
  // not added.
  void addFile(const std::string& path, IWatcher* watcher);

  void update(uint64_t periodMs);

  // Modification time in nanoseconds since the epoch, 0 when the file's status cannot be
  // read. Whole seconds would miss a second save within the same second.
  static int64_t getModificationTime(const std::string& path);

 private:
  struct CEntry {
    IWatcher* watcher;
    int64_t lastTime;
  };

  void checkFiles();

  std::map<std::string, CEntry> files;
  uint64_t lastCheck;
};

}  // namespace Util
