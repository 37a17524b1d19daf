/*
 * Sets the process priority, starts helper programs without a shell and follows xdg-open until its
 * outcome is known. UrlOpening::start launches the opener with its output going to a memory file
 * and, on X, begins watching for new windows. The caller then repeats poll, which reaps the opener
 * without blocking and checks for a window until one shows, the opener fails or time runs out.
 * Once state_ leaves Opening it no longer changes.
 */
#include "platform/system/process.h"

#include <SDL.h>
#include <errno.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/system/debug_output.h"
#include "platform/system/x_top_level_windows.h"

extern char** environ;

namespace sys {
namespace {

// A higher nice value means less processor time. priorityClass reads these values back as ranges,
// so change both together.
int niceValue(PriorityClass priority) {
  switch (priority) {
    case PriorityClass::Idle:
      return 19;
    case PriorityClass::BelowNormal:
      return 5;
    case PriorityClass::Normal:
      return 0;
    case PriorityClass::AboveNormal:
      return -5;
    case PriorityClass::High:
      return -10;
  }
  return 0;
}

// The prefix must be lower case, since only the text is lowered. The cast keeps bytes above 0x7F
// from reaching tolower as negative numbers.
bool startsWithNoCase(const std::string& text, const char* prefix) {
  for (std::size_t i = 0; prefix[i]; ++i) {
    if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
      return false;
  }
  return true;
}

// A steady clock, so that setting the system time cannot stretch or cut short the watch.
long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A child that may run on after its watcher is gone is reaped in the background.
void reapLater(pid_t child) {
  std::thread([child] {
    int status = 0;
    ::waitpid(child, &status, 0);
  }).detach();
}

// The last line the opener wrote that says something.
std::string lastLine(const std::string& text) {
  // For "a\nb \n" the last useful character is "b" at index 2 and the newline before it is at 1,
  // so the result is "b".
  const std::size_t end = text.find_last_not_of(" \t\r\n");
  if (end == std::string::npos) return "";
  const std::size_t newline = text.find_last_of('\n', end);
  const std::size_t start = newline == std::string::npos ? 0 : newline + 1;
  return text.substr(start, end + 1 - start);
}

// Other programs' windows can be told apart only on X.
bool onX() {
  const char* driver = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetCurrentVideoDriver() : nullptr;
  return driver && std::strcmp(driver, "x11") == 0;
}

constexpr long long WindowCheckPeriodMs = 200;

}  // namespace

bool setPriorityClass(PriorityClass priority) {
  return ::setpriority(PRIO_PROCESS, 0, niceValue(priority)) == 0;
}

PriorityClass priorityClass() {
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, 0);
  // Values between the set ones fall into a neighbouring class: 10 reads as BelowNormal, -7 as
  // AboveNormal.
  if (nice >= 19) return PriorityClass::Idle;
  if (nice > 0) return PriorityClass::BelowNormal;
  if (nice == 0) return PriorityClass::Normal;
  if (nice > -10) return PriorityClass::AboveNormal;
  return PriorityClass::High;
}

bool spawnDetached(const std::vector<std::string>& arguments) {
  if (arguments.empty() || arguments[0].empty()) return false;
  // The pointers refer to the caller's strings, which outlive the spawn call; the closing null
  // marks the end of the list.
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  const int failed = ::posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ);
  if (failed != 0) {
    outputDebugString(("Couldn't start " + arguments[0] + "\n").c_str());
    return false;
  }
  reapLater(child);
  return true;
}

bool isOpenableUrl(const std::string& address) {
  const bool web = startsWithNoCase(address, "http://") || startsWithNoCase(address, "https://");
  if (!web) return false;
  for (const char c : address) {
    // Compared as unsigned, so bytes from 0x80 up pass; as negative chars they would count as
    // control characters.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

std::unique_ptr<UrlOpening> UrlOpening::start(const std::string& address) {
  // The constructor is private, out of make_unique's reach.
  std::unique_ptr<UrlOpening> opening(new UrlOpening());
  opening->startMs_ = nowMs();
  if (!isOpenableUrl(address)) {
    opening->fail("it is not a web address");
    return opening;
  }
  // What the opener says goes to a file of its own, read once it has ended: a browser started
  // in its place may keep writing there long after, and a pipe nobody reads would stop it.
  opening->output_ = ::memfd_create("url-opener-output", MFD_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Without the memory file the opener inherits this process's streams, and a failure is explained
  // by its exit status alone.
  if (opening->output_ >= 0) {
    posix_spawn_file_actions_adddup2(&actions, opening->output_, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, opening->output_, STDERR_FILENO);
  }
  const std::string program = "xdg-open";
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(address.c_str()), nullptr};
  pid_t child = 0;
  // The windows showing before the opener starts: a browser's window is one that shows later.
  if (onX()) opening->windows_ = detail::XTopLevelWatch::start();
  const int failed = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed == ENOENT) {
    opening->fail("there is no program xdg-open to start one with (package xdg-utils)");
  } else if (failed != 0) {
    opening->fail("xdg-open cannot be started (" + std::string(std::strerror(failed)) + ")");
  } else {
    opening->child_ = child;
  }
  return opening;
}

UrlOpening::~UrlOpening() {
  // The process id is handed over so that the opener does not remain a zombie; closing our
  // descriptor leaves its own copies open.
  if (child_ > 0) reapLater(child_);
  if (output_ >= 0) ::close(output_);
}

void UrlOpening::fail(const std::string& why) {
  state_ = State::Failed;
  failure_ = why;
  windows_.reset();
}

void UrlOpening::readOpenerOutput() {
  if (output_ < 0) return;
  char buffer[4096];
  ssize_t got = 0;
  off_t at = 0;
  // The opener shares this descriptor's file offset, which its writing has moved to the end. pread
  // takes its own position and leaves the shared one alone.
  while ((got = ::pread(output_, buffer, sizeof(buffer), at)) > 0 && said_.size() < 65536) {
    said_.append(buffer, static_cast<std::size_t>(got));
    at += got;
  }
}

void UrlOpening::openerEnded(int status) {
  // The process is already reaped and its id may be reused, so the destructor must not wait for
  // it.
  child_ = -1;
  const bool exited = WIFEXITED(status);
  const int code = exited ? WEXITSTATUS(status) : -1;
  if (exited && code == 0) {
    // Handed on: a window may still come; without a way to see one there is no more to learn.
    if (!windows_) state_ = State::Handed;
    return;
  }
  readOpenerOutput();
  const std::string said = lastLine(said_);
  // The opener's own last line explains more than a status, which serves only when it said
  // nothing.
  if (!said.empty()) {
    fail(said);
  } else if (exited) {
    fail("xdg-open ended with status " + std::to_string(code));
  } else {
    fail("xdg-open was stopped by signal " + std::to_string(WTERMSIG(status)));
  }
}

UrlOpening::State UrlOpening::poll() {
  if (state_ != State::Opening) return state_;
  if (child_ > 0) {
    int status = 0;
    // waitpid returns 0 while the opener still runs, so nothing happens until it has ended.
    if (::waitpid(child_, &status, WNOHANG) == child_) openerEnded(status);
    if (state_ != State::Opening) return state_;
  }
  const long long now = nowMs();
  // Limits the display queries however often poll is called: after a check at 1000 ms the next
  // comes at 1200 or later.
  if (windows_ && now - lastWindowCheckMs_ >= WindowCheckPeriodMs) {
    lastWindowCheckMs_ = now;
    if (windows_->newWindowShown()) {
      state_ = State::WindowShown;
      windows_.reset();
      return state_;
    }
  }
  // Tested after the window check, so a window found in the last poll still counts. The opener may
  // still be running here; the destructor then passes it to reapLater.
  if (now - startMs_ >= WatchSeconds * 1000LL) {
    windows_.reset();
    state_ = State::Handed;
  }
  return state_;
}

}  // namespace sys
