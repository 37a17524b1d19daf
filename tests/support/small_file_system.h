#pragma once
// A small file system of a test's own, mounted on a folder in a child process: the disk a user
// fills up, met for real (writes fail with "No space left on device") without touching the
// machine's disks. The mount is made in a mount name space of the child's own, inside a user
// name space where the system lets any user make one, else with root's rights; the test's own
// process and every other one see the folder as it was.
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace TestSupport {

// The cause, for a test's skip message, when no small file system can be made here.
inline std::string& smallFileSystemProblem() {
  static std::string problem;
  return problem;
}

namespace detail {

inline bool writeText(const char* path, const std::string& text) {
  const int descriptor = ::open(path, O_WRONLY | O_CLOEXEC);
  if (descriptor < 0) return false;
  const bool written = ::write(descriptor, text.data(), text.size()) == ssize_t(text.size());
  return ::close(descriptor) == 0 && written;
}

// This process becomes root of a user name space of its own, mapped to the user it was.
inline bool enterUserNameSpace() {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  writeText("/proc/self/setgroups", "deny");
  return writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
         writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

}  // namespace detail

// In a child of one thread, just forked: `folder` becomes, for this process and the programs it
// starts, a new file system of that many bytes. False with errno set when the system allows
// neither way.
inline bool mountSmallFileSystem(const std::string& folder, size_t bytes) {
  if (!detail::enterUserNameSpace() && (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0))
    return false;
  // Nothing mounted here may reach the name space the test runs in.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
  return ::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

// Fills the folder's file system, with a file "filler" in it, until no more than `room` bytes
// are left; false when it cannot.
inline bool fillFileSystem(const std::string& folder, size_t room = 0) {
  const int descriptor =
      ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (descriptor < 0) return false;
  const std::vector<char> block(4096, 'f');
  for (;;) {
    struct statvfs space {};
    if (::fstatvfs(descriptor, &space) != 0) break;
    const size_t left = size_t(space.f_bavail) * space.f_frsize;
    if (left <= room) break;
    const size_t step = std::min(block.size(), left - room);
    if (::write(descriptor, block.data(), step) != ssize_t(step)) break;
  }
  ::fsync(descriptor);
  return ::close(descriptor) == 0;
}

// Runs `check` in a child process that sees `folder` as a small file system of that many bytes;
// the child's exit status is what `check` returns (0 for success). -1 when no small file system
// can be made here, with the cause in smallFileSystemProblem().
inline int runOnSmallFileSystem(const std::string& folder, size_t bytes,
                                const std::function<int()>& check) {
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return -1;
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    ::close(pipe[0]);
    if (!mountSmallFileSystem(folder, bytes)) {
      const std::string cause = std::strerror(errno);
      (void)!::write(pipe[1], cause.data(), cause.size());
      ::_exit(125);
    }
    ::close(pipe[1]);
    ::_exit(check());
  }
  ::close(pipe[1]);
  char cause[256] = {};
  const ssize_t length = ::read(pipe[0], cause, sizeof(cause) - 1);
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (length > 0) {
    smallFileSystemProblem() =
        std::string("no small file system can be made here: ") + std::string(cause, size_t(length));
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace TestSupport
