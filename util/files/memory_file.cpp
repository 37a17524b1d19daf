/*
 * Keeps two process-wide tables behind one mutex: buffers registered by file name, and the names
 * of files that were opened. Paths are reduced to their key first, so lookups ignore directory and
 * case. The functions that touch a table hold the mutex for that access alone, so a buffer
 * returned by findMemoryFile is read after the lock is gone.
 */
#include "util/files/memory_file.h"

#include <map>
#include <mutex>
#include <set>

#include "util/base/string_util.h"
#include "util/files/disk.h"

namespace Util {

namespace {

// The tables are read and written from any thread (a scene may be read on a worker).
std::mutex& tablesMutex() {
  // Built on the first call, which the language runs once even when threads race, so no order of
  // static initialisation matters.
  static std::mutex mutex;
  return mutex;
}

std::map<std::string, const std::vector<uint8_t>*>& memoryFiles() {
  static std::map<std::string, const std::vector<uint8_t>*> table;
  return table;
}

std::set<std::string>& accessedFiles() {
  static std::set<std::string> files;
  return files;
}

}  // namespace

std::string getMemoryFileKey(const std::string& path) { return toLower(getFileName(path)); }

void registerMemoryFile(const std::string& path, const std::vector<uint8_t>* bytes) {
  std::string key = getMemoryFileKey(path);
  std::lock_guard<std::mutex> lock(tablesMutex());
  if (bytes)
    memoryFiles()[key] = bytes;
  else
    memoryFiles().erase(key);
}

const std::vector<uint8_t>* findMemoryFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(tablesMutex());
  auto& table = memoryFiles();
  auto it = table.find(getMemoryFileKey(path));
  // Hands out the registered pointer itself, not a copy.
  return it == table.end() ? nullptr : it->second;
}

void getMemoryFileNames(std::vector<std::string>& names) {
  std::lock_guard<std::mutex> lock(tablesMutex());
  for (const auto& entry : memoryFiles()) names.push_back(entry.first);
}

void recordAccessedFile(const std::string& path) {
  std::string key = getMemoryFileKey(path);
  std::lock_guard<std::mutex> lock(tablesMutex());
  accessedFiles().insert(std::move(key));
}

void getAccessedFiles(std::vector<std::string>& names) {
  std::lock_guard<std::mutex> lock(tablesMutex());
  for (const std::string& key : accessedFiles()) names.push_back(key);
}

}  // namespace Util
