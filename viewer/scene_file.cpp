#include "viewer/scene_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <typeinfo>

#include "util/files/disk.h"
#include "util/stream/file_stream.h"
#include "util/stream/stream.h"

namespace Viewer {

namespace {

// The first bytes of every scene file: its first section marker as stored.
constexpr char SceneFileStart[4] = {'e', 'n', 'c', 's'};

std::string refusal(const std::string& file, const std::string& cause, const std::string& detail) {
  return "Cannot load the scene " + file + ": " + cause + "." +
         (detail.empty() ? std::string() : "\nDetail: " + detail);
}

// What is wrong with the file on disk before anything of it is read; empty when it looks like
// a file to read (a file only in the packed data is not on disk at all).
std::string causeOnDisk(const std::string& file) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::file_status status = fs::status(file, error);
  switch (status.type()) {
    case fs::file_type::not_found:
      return "";
    case fs::file_type::directory:
      return "it is a folder, not a scene file";
    // Nothing but a regular file is read: a pipe would wait for a writer, a device might give
    // bytes for ever.
    case fs::file_type::fifo:
      return "it is a pipe, not a scene file";
    case fs::file_type::socket:
      return "it is a socket, not a scene file";
    case fs::file_type::block:
    case fs::file_type::character:
      return "it is a device, not a scene file";
    default:
      break;
  }
  if (status.type() == fs::file_type::regular && fs::file_size(file, error) == 0 && !error)
    return "the file is empty";
  return "";
}

// Why a file could not be opened, as the user can mend it.
std::string causeOfOpenFailure(const std::string& file) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (fs::status(file, error).type() == fs::file_type::not_found) return "there is no such file";
  // Made a pipe or a device after the look above.
  if (!causeOnDisk(file).empty()) return causeOnDisk(file);
  if (::access(file.c_str(), R_OK) != 0)
    return std::string("the file cannot be read (") + std::strerror(errno) + ")";
  return "the file cannot be opened";
}

// Looked at without waiting: the file may have become a pipe since it was read.
bool startsLikeAScene(const std::string& file) {
  const int in = ::open(Util::toDiskPath(file).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return true;  // only in the packed data: nothing to tell
  struct stat status;
  char start[sizeof(SceneFileStart)] = {};
  const bool regular = ::fstat(in, &status) == 0 && S_ISREG(status.st_mode);
  const ssize_t read = regular ? ::read(in, start, sizeof(start)) : 0;
  ::close(in);
  if (!regular) return true;
  return read == ssize_t(sizeof(start)) && std::memcmp(start, SceneFileStart, sizeof(start)) == 0;
}

// A stream failure of damaged content, told apart as the user sees the file.
std::string causeOfFormatFailure(const std::string& file, const Util::EStreamFormatException& e) {
  if (!startsLikeAScene(file)) return "it is not a scene file";
  if (dynamic_cast<const Util::EVersionException*>(&e))
    return "it was written by a newer version of the program";
  const std::string text = e.what();
  if (text.find("end of file") != std::string::npos ||
      text.find("a stored count of") != std::string::npos)
    return "the file is cut short";
  return "the file is damaged";
}

}  // namespace

void readSceneFile(const std::string& file, const std::function<void(Util::IMStream&)>& read) {
  const std::string cause = causeOnDisk(file);
  if (!cause.empty()) throw std::runtime_error(refusal(file, cause, ""));
  Util::CFileStream stream;
  try {
    stream.open(file, false);
  } catch (const std::runtime_error& failure) {
    throw std::runtime_error(refusal(file, causeOfOpenFailure(file), failure.what()));
  }
  try {
    read(stream);
  } catch (Util::EStreamFormatException& failure) {
    failure.nameFile(file);
    throw Util::EStreamFormatException(
        refusal(file, causeOfFormatFailure(file, failure), failure.what()));
  } catch (const std::runtime_error& failure) {
    // Only the plain kind: derived failures carry a type their catchers tell apart.
    if (typeid(failure) != typeid(std::runtime_error)) throw;
    const std::string text = failure.what();
    if (text.find(file) != std::string::npos) throw;
    throw std::runtime_error(file + ": " + text);
  }
}

}  // namespace Viewer
