/*
 * Runs a program as a child process with its own folder, environment, output file and disk limit,
 * then waits for it or ends it. The constructor forks: the parent only keeps the pid, while the
 * child applies the settings and replaces itself with the program. A set-up step that fails there
 * ends the child with a code from 124 to 127, which the parent reads as an exit code. Waiting and
 * destruction both go through hasExited(), which records the end once.
 */
#include "demo_window/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "tests/support/small_file_system.h"

namespace DemoWindowTest {

namespace {

// "A=B=C" sets A to "B=C", "A=" sets it empty, and a bare "A" removes it.
void applyEnvironment(const std::vector<std::string>& environment) {
  for (const std::string& entry : environment) {
    const size_t equals = entry.find('=');
    if (equals == std::string::npos)
      unsetenv(entry.c_str());
    else
      setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
  }
}

// In the child, before the program starts.
void takeFullDisk(const CFullDisk& disk) {
  if (disk.ownFileSystem) {
    if (!TestSupport::mountSmallFileSystem(disk.folder, disk.bytes) ||
        !TestSupport::fillFileSystem(disk.folder))
      _exit(124);
    return;
  }
  // Past the limit a write fails, rather than the signal ending the program.
  signal(SIGXFSZ, SIG_IGN);
  // The limit holds for each file, not for their total. It and the ignored signal outlast the
  // exec.
  const rlimit limit{disk.bytes, disk.bytes};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(124);
}

}  // namespace

bool CFullDisk::canMakeFileSystem(const std::string& folder, std::string& why) {
  if (TestSupport::runOnSmallFileSystem(folder, 64 * 1024, [] { return 0; }) == 0) return true;
  why = TestSupport::smallFileSystemProblem();
  return false;
}

CChildProcess::CChildProcess(const std::vector<std::string>& arguments, const std::string& folder,
                             const std::vector<std::string>& environment, int keepOpen,
                             const std::string& outputFile, const CFullDisk* fullDisk) {
  if (arguments.empty()) throw std::invalid_argument("no program to start");
  pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid > 0) return;
  // A test that dies on the way must not leave its X server or its program running.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (keepOpen >= 0) fcntl(keepOpen, F_SETFD, 0);
  // Opened before chdir, so a relative path starts from the parent's folder.
  if (!outputFile.empty()) {
    const int output = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (output < 0) _exit(125);
    dup2(output, 1);
    dup2(output, 2);
    close(output);
  }
  if (fullDisk) takeFullDisk(*fullDisk);
  if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
  applyEnvironment(environment);
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Returns only on failure.
  execvp(argv[0], argv.data());
  _exit(127);
}

CChildProcess::~CChildProcess() {
  // A pid already waited for may belong to another process by now, so it must not be signalled.
  if (pid <= 0 || exited) return;
  kill(pid, SIGTERM);
  if (waitForExit(std::chrono::seconds(5)) == -1) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
}

std::vector<std::string> CChildProcess::startEnvironment() const {
  // The environment as it was at exec, entries separated by NUL; later changes by the program do
  // not show.
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  std::vector<std::string> entries;
  std::string entry;
  while (std::getline(in, entry, '\0')) entries.push_back(entry);
  return entries;
}

bool CChildProcess::hasExited() {
  if (exited) return true;
  // An ended child can be collected only once, so its status is kept.
  if (waitpid(pid, &status, WNOHANG) == pid) exited = true;
  return exited;
}

// Gives the exit code, -1 on timeout or -2 after a signal.
int CChildProcess::waitForExit(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!hasExited()) {
    if (std::chrono::steady_clock::now() >= end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

std::string readOutput(const std::string& outputFile) {
  std::ifstream in(outputFile, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string outputEnding(const std::string& output) {
  // Of 2500 bytes, the first 500 give way to "...".
  const size_t Shown = 2000;
  return output.size() <= Shown ? output : "..." + output.substr(output.size() - Shown);
}

int runProgram(const std::vector<std::string>& arguments, const std::string& folder,
               const std::vector<std::string>& environment, std::chrono::milliseconds timeout) {
  // After a timeout the destructor ends the program before this returns -1.
  CChildProcess child(arguments, folder, environment);
  return child.waitForExit(timeout);
}

}  // namespace DemoWindowTest
