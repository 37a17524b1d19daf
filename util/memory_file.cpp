/*
 * Keeps a process-wide table of files held in memory and a separate set of files noted as
 * accessed. Registering, finding and recording all derive their key from the path through one
 * function, so they agree on what counts as the same file. The table stores pointers, not bytes: a
 * registered vector must stay alive until its entry is replaced or erased.
 */
#include "util/memory_file.h"

#include <map>
#include <set>

#include "util/file_util.h"
#include "util/string_util.h"

namespace Util {

namespace {

// Built on first use, so static initialisers elsewhere may call it.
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
  if (bytes)
    memoryFiles()[key] = bytes;
  else
    memoryFiles().erase(key);
}

const std::vector<uint8_t>* findMemoryFile(const std::string& path) {
  auto& table = memoryFiles();
  auto it = table.find(getMemoryFileKey(path));
  return it == table.end() ? nullptr : it->second;
}

void getMemoryFileNames(std::vector<std::string>& names) {
  for (const auto& entry : memoryFiles()) names.push_back(entry.first);
}

void recordAccessedFile(const std::string& path) { accessedFiles().insert(getMemoryFileKey(path)); }

void getAccessedFiles(std::vector<std::string>& names) {
  for (const std::string& key : accessedFiles()) names.push_back(key);
}

}  // namespace Util
