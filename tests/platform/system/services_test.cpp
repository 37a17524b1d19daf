// Clock, files, clipboard, process and message-box services.
#include <gtest/gtest.h>
#include <errno.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "platform/system/clipboard.h"
#include "platform/system/clock.h"
#include "platform/system/debug_output.h"
#include "platform/system/file_system.h"
#include "platform/system/message_box.h"
#include "platform/system/process.h"

namespace fs = std::filesystem;

namespace {

// This process's files, removed when the tests end.
struct ScratchFolder {
  fs::path path = fs::path(testing::TempDir()) / "qarvel_sys";
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

fs::path scratchDirectory(const char* name) {
  static const ScratchFolder folder;
  const fs::path path = folder.path / name;
  fs::remove_all(path);
  fs::create_directories(path);
  return path;
}

TEST(ClockTest, CounterAndMillisecondsAdvanceWithSleep) {
  EXPECT_EQ(sys::queryPerformanceFrequency(), 1000000000);
  const std::int64_t counter = sys::queryPerformanceCounter();
  const std::uint64_t ms = sys::timeMs();
  sys::sleepMs(20);
  const double elapsed =
      double(sys::queryPerformanceCounter() - counter) / sys::queryPerformanceFrequency();
  EXPECT_GE(elapsed, 0.019);
  EXPECT_GE(sys::timeMs() - ms, 19u);
  sys::sleepMs(0);  // only yields
}

TEST(FileSystemTest, StatusGivesSizeTimeAndKind) {
  const fs::path dir = scratchDirectory("status");
  const fs::path file = dir / "data.bin";
  std::ofstream(file, std::ios::binary) << std::string(1234, 'x');
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(48);
  fs::last_write_time(file, when);

  sys::FileStatus status;
  ASSERT_TRUE(sys::fileStatus(file.string(), status));
  EXPECT_EQ(status.size, 1234u);
  EXPECT_FALSE(status.isDirectory);
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  EXPECT_NEAR(double(now - status.modifiedTime), 48.0 * 3600, 5.0);

  ASSERT_TRUE(sys::fileStatus(dir.string(), status));
  EXPECT_TRUE(status.isDirectory);
  EXPECT_FALSE(sys::fileStatus((dir / "missing").string(), status));
  EXPECT_FALSE(sys::fileStatus("", status));

  EXPECT_EQ(sys::fileAttributes(dir.string()) & sys::AttributeDirectory, sys::AttributeDirectory);
  EXPECT_EQ(sys::fileAttributes(file.string()) & sys::AttributeDirectory, 0u);
  EXPECT_EQ(sys::fileAttributes((dir / "missing").string()), sys::InvalidFileAttributes);
  EXPECT_TRUE(sys::fileExists(file.string()));
}

TEST(FileSystemTest, CreateDirectoryReportsTheSystemError) {
  const fs::path dir = scratchDirectory("create");
  int error = 0;
  EXPECT_TRUE(sys::createDirectory((dir / "one").string(), &error));
  EXPECT_FALSE(sys::createDirectory((dir / "one").string(), &error));
  EXPECT_EQ(error, EEXIST);
  EXPECT_FALSE(sys::createDirectory((dir / "no" / "parent").string(), &error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_FALSE(sys::createDirectory("", &error));
}

TEST(FileSystemTest, CurrentDirectoryRoundTripsAndModulePathIsTheExecutable) {
  const std::string before = sys::currentDirectory();
  ASSERT_FALSE(before.empty());
  const fs::path dir = scratchDirectory("cwd");
  ASSERT_TRUE(sys::setCurrentDirectory(dir.string()));
  EXPECT_EQ(fs::path(sys::currentDirectory()), fs::canonical(dir));
  EXPECT_FALSE(sys::setCurrentDirectory((dir / "missing").string()));
  ASSERT_TRUE(sys::setCurrentDirectory(before));

  const std::string module = sys::modulePath();
  EXPECT_EQ(fs::path(module).filename(), "platform_system_tests");
  EXPECT_EQ(sys::modulePath("scene_view.dlu"), module);
}

TEST(ClipboardTest, TextRoundTrips) {
  ASSERT_TRUE(sys::setClipboardText("camera 1.5 2.0 -3.25"));
  EXPECT_EQ(sys::clipboardText(), "camera 1.5 2.0 -3.25");
}

TEST(ProcessTest, SpawnPassesArgumentsUnchangedWithoutAShell) {
  const fs::path dir = scratchDirectory("spawn");
  // A shell would expand the variable and split at the semicolon; touch must see one name.
  const std::string name = (dir / "a;$HOME b").string();
  ASSERT_TRUE(sys::spawnDetached({"touch", name}));
  for (int i = 0; i < 200 && !fs::exists(name); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fs::exists(name));
  EXPECT_FALSE(sys::spawnDetached({"no-such-program-qarvel"}));
  EXPECT_FALSE(sys::spawnDetached({}));
}

TEST(ProcessTest, OnlyWebAddressesAreOpened) {
  struct Case {
    const char* address;
    bool openable;
  };
  const Case cases[] = {
      {"http://example.org/demo", true},
      {"HTTPS://example.org/?a=1&b=2", true},
      {"--help", false},
      {"file:///etc/passwd", false},
      {"/usr/bin/xterm", false},
      {"http://a b", false},
      {"http://a\nb", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(sys::isOpenableUrl(c.address), c.openable) << c.address;
}

// An opener on the PATH of this test's own, written as a shell script with that body.
class CFakeOpener {
 public:
  explicit CFakeOpener(const std::string& body) : dir(scratchDirectory("opener")) {
    if (!body.empty()) {
      const fs::path script = dir / "xdg-open";
      std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
      fs::permissions(script, fs::perms::owner_all);
    }
    const char* path = std::getenv("PATH");
    previousPath = path ? path : "";
    setenv("PATH", dir.c_str(), 1);
  }
  ~CFakeOpener() { setenv("PATH", previousPath.c_str(), 1); }
  const fs::path dir;

 private:
  std::string previousPath;
};

sys::UrlOpening::State settle(sys::UrlOpening& opening) {
  for (int i = 0; i < 500 && opening.poll() == sys::UrlOpening::State::Opening; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return opening.state();
}

// What becomes of an address given to the browser, as the opener tells it: it fails with the
// opener's own last words (xdg-open finding no browser ends with status 3), with its status when
// it says nothing, when there is no opener, or when the address is no web address. Without a
// display no window can be watched for, so an opener that ends well has handed the address on.
TEST(ProcessTest, AnOpeningFollowsTheOpenerToItsEnd) {
  using State = sys::UrlOpening::State;
  struct Case {
    const char* what;
    std::string opener, address;
    State state;
    std::string failure;
  };
  const std::string address = "https://example.org/qarvel";
  const Case cases[] = {
      {"no browser found", "echo \"xdg-open: no method available for opening '$1'\" >&2; exit 3",
       address, State::Failed, "xdg-open: no method available for opening '" + address + "'"},
      {"a failure it says nothing of", "exit 4", address, State::Failed,
       "xdg-open ended with status 4"},
      {"no opener at all", "", address, State::Failed,
       "there is no program xdg-open to start one with (package xdg-utils)"},
      {"handed on", "echo opened; exit 0", address, State::Handed, ""},
      {"not a web address", "exit 0", "file:///etc/passwd", State::Failed,
       "it is not a web address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CFakeOpener opener(c.opener);
    const std::unique_ptr<sys::UrlOpening> opening = sys::UrlOpening::start(c.address);
    EXPECT_EQ(settle(*opening), c.state);
    EXPECT_EQ(opening->failure(), c.failure);
  }
}

// The address reaches the opener as one argument, whatever it holds.
TEST(ProcessTest, TheOpenerGetsTheAddressAsOneArgument) {
  // Only the opener's folder is on the PATH: the shell's own commands only.
  CFakeOpener opener("printf '%s|%s' \"$#\" \"$1\" > \"${0%/*}/given\"");
  const std::string address = "https://example.org/?a=1&b=$HOME;c='d'";
  const std::unique_ptr<sys::UrlOpening> opening = sys::UrlOpening::start(address);
  EXPECT_EQ(settle(*opening), sys::UrlOpening::State::Handed);
  std::ifstream given(opener.dir / "given");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(given), {}), "1|" + address);
}

TEST(ProcessTest, PriorityCanBeLowered) {
  ASSERT_TRUE(sys::setPriorityClass(sys::PriorityClass::BelowNormal));
  EXPECT_EQ(sys::priorityClass(), sys::PriorityClass::BelowNormal);
}

std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A program that keeps standard error for its user sends the trace to a file alone, started
// afresh on each run.
TEST(DebugOutputTest, TraceGoesToTheFileAloneOnceTheEchoIsOff) {
  const fs::path log = scratchDirectory("trace") / "run.log";
  { std::ofstream(log) << "an earlier run\n"; }
  ASSERT_TRUE(sys::setTraceFile(log.string(), sys::TraceFileMode::Truncate));
  sys::setTraceEcho(false);
  testing::internal::CaptureStderr();
  sys::outputDebugString("Shader cache not loaded\n");
  const std::string printed = testing::internal::GetCapturedStderr();
  sys::setTraceEcho(true);
  testing::internal::CaptureStderr();
  sys::outputDebugString("echoed\n");
  const std::string echoed = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(sys::setTraceFile(log.string()));
  sys::outputDebugString("appended\n");
  sys::setTraceFile("");
  EXPECT_EQ(printed, "");
  EXPECT_EQ(echoed, "echoed\n");
  EXPECT_EQ(readWhole(log), "Shader cache not loaded\nechoed\nappended\n");
  EXPECT_FALSE(sys::setTraceFile((log.parent_path() / "no_such_folder" / "x.log").string()));
}

std::string lastBox;

TEST(MessageBoxTest, WithoutADisplayTheBoxIsPrintedAndAnswersItsFirstButton) {
  sys::setMessageBoxSink(
      [](const std::string& caption, const std::string& text) { lastBox = caption + "|" + text; });
  EXPECT_EQ(sys::messageBox(nullptr, "Couldn't init keyboard", "Scene viewer error",
                            sys::MessageBoxOk | sys::MessageBoxIconExclamation),
            sys::MessageBoxResult::Ok);
  EXPECT_EQ(lastBox, "Scene viewer error|Couldn't init keyboard");
  EXPECT_EQ(sys::messageBox(nullptr, "?", "q", sys::MessageBoxYesNo), sys::MessageBoxResult::Yes);
  sys::setMessageBoxSink(nullptr);

  // The off-screen driver has no display: the box goes to standard error.
  testing::internal::CaptureStderr();
  sys::messageBox(nullptr, "Init error", "Error");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Error] Init error\n");
}

// A box shows each line as it is: long lines are broken between words, the text's own breaks
// kept, a word longer than a line cut.
TEST(MessageBoxTest, LongLinesAreBrokenBetweenWords) {
  const std::string word(40, 'w');
  const std::string longWord(100, 'x');
  struct CCase {
    std::string text, shown;
  };
  const CCase cases[] = {
      {"short", "short"},
      {"", ""},
      {"two\nlines", "two\nlines"},
      {word + " " + word + " " + word, word + " " + word + "\n" + word},
      {word + " " + word + " " + word + "\nend", word + " " + word + "\n" + word + "\nend"},
      {longWord, longWord.substr(0, 88) + "\n" + longWord.substr(88)},
      {"ends with a break\n", "ends with a break\n"},
  };
  for (const CCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(sys::wrapForMessageBox(c.text), c.shown);
  }
}

}  // namespace
