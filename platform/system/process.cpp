#include "platform/system/process.h"

#include <errno.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cctype>
#include <thread>

#include "platform/system/debug_output.h"

extern char** environ;

namespace sys {
namespace {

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

bool startsWithNoCase(const std::string& text, const char* prefix) {
  for (std::size_t i = 0; prefix[i]; ++i) {
    if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
      return false;
  }
  return true;
}

}  // namespace

bool setPriorityClass(PriorityClass priority) {
  return ::setpriority(PRIO_PROCESS, 0, niceValue(priority)) == 0;
}

PriorityClass priorityClass() {
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, 0);
  if (nice >= 19) return PriorityClass::Idle;
  if (nice > 0) return PriorityClass::BelowNormal;
  if (nice == 0) return PriorityClass::Normal;
  if (nice > -10) return PriorityClass::AboveNormal;
  return PriorityClass::High;
}

bool spawnDetached(const std::vector<std::string>& arguments) {
  if (arguments.empty() || arguments[0].empty()) return false;
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  const int failed = ::posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ);
  if (failed != 0) {
    outputDebugString(("Couldn't start " + arguments[0] + "\n").c_str());
    return false;
  }
  std::thread([child] {
    int status = 0;
    ::waitpid(child, &status, 0);
  }).detach();
  return true;
}

bool isOpenableUrl(const std::string& address) {
  const bool web = startsWithNoCase(address, "http://") || startsWithNoCase(address, "https://");
  if (!web) return false;
  for (const char c : address) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

bool openUrl(const std::string& address) {
  if (!isOpenableUrl(address)) {
    outputDebugString(("openUrl: refused \"" + address + "\"\n").c_str());
    return false;
  }
  return spawnDetached({"xdg-open", address});
}

}  // namespace sys
