/*
 * Translates paths as stored data writes them into names the disk knows, and wraps the usual file
 * calls around that translation. Functions that reach the disk by a given path go through
 * toDiskPath, directly or by way of openDiskFile, so they agree on which file a name means. The
 * string helpers, splitPath and its callers among them, work on the text alone and never look at
 * the disk. The last part finds the path of the running executable or of a loaded module.
 */
#include "util/files/disk.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <dirent.h>
#include <link.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system/whole_file.h"
#include "util/base/trace.h"

namespace Util {

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

struct CPathParts {
  std::string drive;      // "C:" or empty
  std::string directory;  // up to and with the last separator
  std::string name;       // without extension
  std::string extension;  // with its dot
};

// Splits "C:\data\wall.tga" into "C:", "\data\", "wall" and ".tga". The dot is sought in the file
// part alone, so one in a directory name starts no extension; ".cfg" gives an empty name and the
// extension ".cfg".
CPathParts splitPath(const std::string& path) {
  CPathParts parts;
  size_t start = 0;
  // isalpha is undefined for negative values, which a plain char above 127 can be, hence the cast.
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(uint8_t(path[0]))) {
    parts.drive = path.substr(0, 2);
    start = 2;
  }
  size_t lastSeparator = std::string::npos;
  for (size_t i = start; i < path.size(); ++i)
    if (isSeparator(path[i])) lastSeparator = i;
  size_t nameStart = lastSeparator == std::string::npos ? start : lastSeparator + 1;
  parts.directory = path.substr(start, nameStart - start);
  std::string file = path.substr(nameStart);
  size_t dot = file.rfind('.');
  if (dot == std::string::npos) {
    parts.name = file;
  } else {
    parts.name = file.substr(0, dot);
    parts.extension = file.substr(dot);
  }
  return parts;
}

}  // namespace

namespace {

bool pathExists(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0;
}

// The entry of directory whose name equals name but for case, or empty.
std::string findNoCase(const std::string& directory, const std::string& name) {
  DIR* listing = ::opendir(directory.empty() ? "." : directory.c_str());
  if (!listing) return std::string();
  std::string found;
  while (dirent* entry = ::readdir(listing))
    if (::strcasecmp(entry->d_name, name.c_str()) == 0) {
      found = entry->d_name;
      break;
    }
  ::closedir(listing);
  return found;
}

// Follows path one component at a time, taking the entry that matches but for case where the
// exact name does not exist. Components after the first unmatched one are kept as written.
std::string resolveCase(const std::string& path) {
  // Reads path[0], so the path must not be empty; toDiskPath returns earlier for that case.
  std::string resolved = path[0] == '/' ? "/" : "";
  size_t start = resolved.size();
  bool matching = true;
  // The bound includes path.size(): a path ending in '/' gets a last pass with an empty component,
  // which adds nothing.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string component = path.substr(start, end - start);
    if (matching && !component.empty() && component != "." && component != ".." &&
        !pathExists(resolved + component)) {
      std::string other = findNoCase(resolved, component);
      if (other.empty())
        matching = false;
      else
        component = other;
    }
    resolved += component;
    if (end < path.size()) resolved += '/';
    start = end + 1;
  }
  return resolved;
}

}  // namespace

std::string toDiskPath(const std::string& path) {
  std::string disk = path;
  for (char& c : disk)
    if (c == '\\') c = '/';
  // The exact name wins, so directories are listed only when it does not exist.
  if (disk.empty() || pathExists(disk)) return disk;
  return resolveCase(disk);
}

FILE* openDiskFile(const std::string& path, const char* mode) {
  FILE* file = std::fopen(toDiskPath(path).c_str(), mode);
  // A directory opens for reading here but is no file: refuse it as Windows does, so that
  // readers fall back to memory files and existence tests answer false.
  struct stat status;
  if (file && ::fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode)) {
    std::fclose(file);
    // Set after fclose, which may change errno itself.
    errno = EISDIR;
    return nullptr;
  }
  return file;
}

std::string getFileName(const char* path) { return getFileName(std::string(path ? path : "")); }

std::string getFileName(const std::string& path) {
  CPathParts parts = splitPath(path);
  return parts.name + parts.extension;
}

std::string getFileBaseName(const std::string& path) { return splitPath(path).name; }

std::string getDirectory(const char* path) { return getDirectory(std::string(path ? path : "")); }

std::string getDirectory(const std::string& path) {
  CPathParts parts = splitPath(path);
  return parts.drive + parts.directory;
}

const char* findExtension(const char* path) { return path ? std::strrchr(path, '.') : nullptr; }

// The result points into the string's own storage and holds only until that string is changed or
// destroyed.
const char* findExtension(const std::string& path) {
  size_t dot = path.rfind('.');
  return dot == std::string::npos ? nullptr : path.c_str() + dot;
}

// The extension is given without its dot: "wall.tga" with "dds" becomes "wall.dds".
void setExtension(std::string& path, const std::string& extension) {
  size_t dot = path.rfind('.');
  if (dot != std::string::npos) path.erase(dot);
  path += "." + extension;
}

std::string removeTrailingSlashes(const std::string& path) {
  std::string result = path;
  while (!result.empty() && isSeparator(result.back())) result.pop_back();
  return result;
}

// Answers by opening the file for reading, so one that exists but may not be read counts as
// missing.
bool fileExists(const std::string& path) {
  FILE* file = openDiskFile(path, "rb");
  if (!file) return false;
  std::fclose(file);
  return true;
}

bool isDirectory(const std::string& path) {
  struct stat status;
  if (::stat(toDiskPath(removeTrailingSlashes(path)).c_str(), &status) != 0) return false;
  return S_ISDIR(status.st_mode);
}

bool isSpecialFile(const std::string& path) {
  struct stat status;
  if (::stat(toDiskPath(path).c_str(), &status) != 0) return false;
  return !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

bool createDirectory(const std::string& path) {
  if (::mkdir(toDiskPath(removeTrailingSlashes(path)).c_str(), 0777) == 0) return true;
  debugLog("Couldn't create directory : error %d", errno);
  return false;
}

int64_t getFileSize(const std::string& path) {
  FILE* file = openDiskFile(path, "rb");
  if (!file) return -1;
  struct stat status;
  int64_t size = ::fstat(fileno(file), &status) == 0 ? int64_t(status.st_size) : -1;
  std::fclose(file);
  return size;
}

int64_t getFileTime(const std::string& path) {
  struct stat status;
  if (::stat(toDiskPath(path).c_str(), &status) != 0) return 0;
  return int64_t(status.st_mtime);
}

void writeWholeFile(const std::string& path, const void* bytes, size_t size,
                    const std::string& failureText) {
  // The call gives 0 for success and otherwise an errno value, which strerror turns into the
  // cause.
  const int error = sys::writeWholeFile(toDiskPath(path), bytes, size);
  if (error == 0) return;
  const std::string cause = std::strerror(error);
  throw EFileWriteError(failureText + path + " (" + cause + ")", cause);
}

bool loadFile(const std::string& path, std::vector<uint8_t>& out) {
  int64_t size = getFileSize(path);
  if (size <= 0) return false;  // missing, or empty: an empty file reads no block
  FILE* file = openDiskFile(path, "rb");
  if (!file) return false;
  std::vector<uint8_t> buffer(size_t(size), 0);
  // Asks for one block of the full size, so the result is 1 only when every byte arrived.
  bool whole = std::fread(buffer.data(), size_t(size), 1, file) == 1;
  std::fclose(file);
  if (!whole) return false;
  // Swapped in only after a complete read: on failure the caller's vector keeps its old content.
  out.swap(buffer);
  return true;
}

std::string getCurrentDirectory() {
  std::vector<char> buffer(256);
  // ERANGE means the buffer is too short for the path: it doubles from 256 to 512 and so on, while
  // other errors end the search.
  while (!::getcwd(buffer.data(), buffer.size())) {
    if (errno != ERANGE) return std::string();
    buffer.resize(buffer.size() * 2);
  }
  return std::string(buffer.data());
}

bool setCurrentDirectory(const char* path) {
  return path && ::chdir(toDiskPath(path).c_str()) == 0;
}

bool setCurrentDirectory(const std::string& path) { return setCurrentDirectory(path.c_str()); }

namespace {

std::string executablePath() {
  std::vector<char> buffer(4);
  for (;;) {
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return std::string();
    // readlink neither ends the text with a zero nor reports a cut. A result that fills the buffer
    // may be incomplete, so only a shorter one is accepted; otherwise the size doubles, 4 to 8 to
    // 16, and the link is read again.
    if (size_t(length) < buffer.size()) return std::string(buffer.data(), size_t(length));
    buffer.resize(size_t(length) * 2);
  }
}

struct CModuleSearch {
  std::string wanted;
  std::string found;
};

// Called by dl_iterate_phdr for the loaded objects in turn; data carries the wanted name in and
// the found path out.
int matchModule(dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<CModuleSearch*>(data);
  // The main program is listed with an empty name, which could match nothing useful.
  if (!info->dlpi_name || !*info->dlpi_name) return 0;
  std::string name = getFileName(info->dlpi_name);
  // "foo" matches libfoo.so.1 as well as foo.so, as a Windows module name would be given.
  if (name == search->wanted || name.rfind(search->wanted + ".so", 0) == 0 ||
      name.rfind("lib" + search->wanted + ".so", 0) == 0) {
    search->found = info->dlpi_name;
    // A nonzero return ends the iteration, so the first match is the one kept.
    return 1;
  }
  return 0;
}

}  // namespace

std::string getModulePath(const char* moduleName) {
  if (!moduleName) return executablePath();
  CModuleSearch search{moduleName, std::string()};
  dl_iterate_phdr(&matchModule, &search);
  return search.found;
}

}  // namespace Util
