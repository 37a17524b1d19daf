#pragma once
// A program started by a test in a folder of its choice with extra environment variables, ended
// at the latest when the test lets go of it.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace DemoWindowTest {

// A disk that takes no more for the program: its folder a file system of its own of `bytes`,
// filled up, where one can be made here (tests/support/small_file_system.h), else a limit of
// `bytes` on the size of each file it writes (the system then says "File too large").
struct CFullDisk {
  std::string folder;
  size_t bytes = 64 * 1024;
  bool ownFileSystem = true;
  // Whether a file system of its own can be made here; else why not.
  static bool canMakeFileSystem(const std::string& folder, std::string& why);
  // The cause a program's failed write gives on this disk.
  std::string cause() const { return ownFileSystem ? "No space left on device" : "File too large"; }
};

class CChildProcess {
 public:
  // `environment` entries are "NAME=value" (added or replacing) or "NAME" (removed).
  // `keepOpen` is a descriptor the program inherits, or -1. With an `outputFile`, the program's
  // standard output and error go there. With a `fullDisk`, the program writes on that disk.
  CChildProcess(const std::vector<std::string>& arguments, const std::string& folder,
                const std::vector<std::string>& environment, int keepOpen = -1,
                const std::string& outputFile = "", const CFullDisk* fullDisk = nullptr);
  CChildProcess(const CChildProcess&) = delete;
  CChildProcess& operator=(const CChildProcess&) = delete;
  ~CChildProcess();

  pid_t getPid() const { return pid; }
  // The environment it started with, "NAME=value" each, while it runs.
  std::vector<std::string> startEnvironment() const;
  // Its exit status once it has ended within the time; -1 when it runs on, -2 when a signal
  // ended it.
  int waitForExit(std::chrono::milliseconds timeout);
  bool hasExited();

 private:
  pid_t pid = -1;
  int status = 0;
  bool exited = false;
};

// What a program wrote into a file, "" when there is none.
std::string readOutput(const std::string& outputFile);
// The last part of a program's output, short enough for a failure message.
std::string outputEnding(const std::string& output);

// A program run to its end: its status as waitForExit gives it.
int runProgram(const std::vector<std::string>& arguments, const std::string& folder,
               const std::vector<std::string>& environment, std::chrono::milliseconds timeout);

}  // namespace DemoWindowTest
