/*
 * Wraps POSIX file and directory calls, reporting failure through return values instead of
 * exceptions of its own. An empty path counts as a failure throughout.
 */
#include "platform/system/file_system.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace sys {

bool fileStatus(const std::string& path, FileStatus& status) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return false;
  status.size = static_cast<std::uint64_t>(info.st_size);
  status.modifiedTime = static_cast<std::int64_t>(info.st_mtime);
  status.isDirectory = S_ISDIR(info.st_mode);
  return true;
}

std::uint32_t fileAttributes(const std::string& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return InvalidFileAttributes;
  std::uint32_t attributes = 0;
  if (S_ISDIR(info.st_mode)) attributes |= AttributeDirectory;
  // A failed write check for whatever reason, a read-only mount included, sets the read-only bit.
  if (::access(path.c_str(), W_OK) != 0) attributes |= AttributeReadOnly;
  // Normal is returned only when no other bit is set; an unwritable directory gives 0x11.
  return attributes ? attributes : AttributeNormal;
}

bool fileExists(const std::string& path) { return fileAttributes(path) != InvalidFileAttributes; }

bool createDirectory(const std::string& path, int* errorCode) {
  if (path.empty()) {
    if (errorCode) *errorCode = ENOENT;
    return false;
  }
  // The process umask still takes bits away from 0777.
  if (::mkdir(path.c_str(), 0777) == 0) return true;
  if (errorCode) *errorCode = errno;
  return false;
}

std::string currentDirectory() {
  std::vector<char> buffer(256);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    // ERANGE means the buffer was too small, so it doubles from 256 bytes; other errors, or a
    // buffer already past 1 MiB, end the search.
    if (errno != ERANGE || buffer.size() > (1u << 20)) return {};
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

bool setCurrentDirectory(const std::string& path) {
  return !path.empty() && ::chdir(path.c_str()) == 0;
}

std::string modulePath(const char* /*moduleName*/) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return {};
    // readlink cuts a long path silently and adds no terminator, so a completely filled buffer
    // counts as cut off and is retried at twice the size.
    if (static_cast<std::size_t>(length) < buffer.size()) return std::string(buffer.data(), length);
    if (buffer.size() > (1u << 20)) return {};
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace sys
