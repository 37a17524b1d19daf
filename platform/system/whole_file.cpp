#include "platform/system/whole_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <system_error>

namespace sys {

namespace {

constexpr int NameAttempts = 100;

long systemWrite(int descriptor, const void* bytes, std::size_t size) {
  return static_cast<long>(::write(descriptor, bytes, size));
}

std::atomic<FileWriteCall> writeCall{&systemWrite};

// A link to a file is written through, as opening the path for writing would: the new file
// takes the linked file's place and the link stays.
std::string fileToReplace(const std::string& path) {
  struct stat link {};
  if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return path;
  std::error_code error;
  const std::filesystem::path target = std::filesystem::canonical(path, error);
  return error ? path : target.string();
}

// Hidden, beside the file, so that the rename stays on its file system.
std::string temporaryName(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path file(path);
  static thread_local std::minstd_rand random(std::random_device{}());
  const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
                          std::to_string(random() % 1000000);
  return (file.parent_path() / ("." + file.filename().string() + "." + tag + ".part")).string();
}

int openTemporary(const std::string& path, std::string& name) {
  for (int attempt = 0; attempt < NameAttempts; ++attempt) {
    name = temporaryName(path);
    const int descriptor = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor >= 0 || errno != EEXIST) return descriptor;
  }
  return -1;
}

int writeAll(int descriptor, const void* bytes, std::size_t size) {
  const auto* at = static_cast<const unsigned char*>(bytes);
  while (size > 0) {
    const long written = writeCall.load()(descriptor, at, size);
    if (written < 0 && errno == EINTR) continue;
    // A failure that names no cause is still one.
    if (written < 0) return errno != 0 ? errno : EIO;
    // Nothing written and no error: the device takes no more.
    if (written == 0) return ENOSPC;
    at += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

// The bytes, the file's permissions and its data on the disk (a full disk may only say so
// then); the descriptor is closed in any case.
int fillAndClose(int descriptor, const std::string& target, const void* bytes, std::size_t size) {
  int error = writeAll(descriptor, bytes, size);
  struct stat replaced {};
  if (!error && ::stat(target.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode) &&
      ::fchmod(descriptor, replaced.st_mode & 07777) != 0)
    error = errno;
  if (!error && ::fsync(descriptor) != 0) error = errno;
  if (::close(descriptor) != 0 && !error) error = errno;
  return error;
}

}  // namespace

int writeWholeFile(const std::string& path, const void* bytes, std::size_t size) {
  if (path.empty()) return ENOENT;
  const std::string target = fileToReplace(path);
  std::string temporary;
  const int descriptor = openTemporary(target, temporary);
  if (descriptor < 0) return errno;
  int error = fillAndClose(descriptor, target, bytes, size);
  if (!error && ::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
  if (error) ::unlink(temporary.c_str());
  return error;
}

FileWriteCall replaceFileWriteCall(FileWriteCall call) {
  return writeCall.exchange(call ? call : &systemWrite);
}

}  // namespace sys
