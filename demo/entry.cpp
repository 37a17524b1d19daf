#include "demo/entry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>

#include "anim/track.h"
#include "demo/app_icon.h"
#include "demo/brindlemoor.h"
#include "demo/command_line.h"
#include "demo/frame_grab.h"
#include "demo/frame_picture.h"
#include "platform/system/debug_output.h"
#include "platform/system/message_box.h"
#include "util/base/trace.h"
#include "util/base/trace_detail.h"
#include "util/files/disk.h"

namespace Demo {

namespace {

constexpr int MaxLogNumber = 9;

// "brindlemoor.log", then "brindlemoor-2.log", ... for demos that run at the same time.
std::string logFileName(int number) {
  return number == 1 ? "brindlemoor.log" : "brindlemoor-" + std::to_string(number) + ".log";
}

enum class LogClaim { Claimed, Busy, Unwritable };

// A log is held, through a lock, by the demo that writes it until that demo ends: a second demo
// started meanwhile takes the next name rather than cutting the first one's log short. The
// descriptor that holds the lock stays open as long as the process.
LogClaim claimLog(const std::string& path) {
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (descriptor < 0) return LogClaim::Unwritable;
  if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    ::close(descriptor);
    return LogClaim::Busy;
  }
  static int held = -1;
  if (held >= 0) ::close(held);
  held = descriptor;
  return LogClaim::Claimed;
}

// Paths the user gave are taken from the folder the program was started in: the viewer then
// works in its own folder.
std::string fromStartFolder(const std::string& startFolder, const std::string& path) {
  const std::filesystem::path given(path);
  const std::filesystem::path full = given.is_absolute() ? given : startFolder / given;
  return full.lexically_normal().string();
}

std::unique_ptr<CBrindlemoor> makeViewer(const CDemoOptions& options,
                                         const std::string& startFolder, bool& saved) {
  std::unique_ptr<CBrindlemoor> viewer;
  if (options.frames > 0) {
    std::vector<std::string> pictures;
    for (const std::string& picture : options.pictures)
      pictures.push_back(fromStartFolder(startFolder, picture));
    if (pictures.empty()) pictures.push_back(fromStartFolder(startFolder, DefaultPictureFile));
    auto grab =
        std::make_unique<CBrindlemoorGrab>(options.frames, options.viewMode, pictures, saved);
    grab->showProgress(true);
    viewer = std::move(grab);
  } else {
    viewer = std::make_unique<CBrindlemoor>();
    viewer->setStartView(options.viewMode);
    // Paused, the window keeps its last frame until something changes.
    viewer->setRestWhenPaused(true);
  }
  viewer->setPictureFolder(startFolder);
  viewer->setFileListFolder(startFolder);
  viewer->setCommandLine(options.words);
  viewer->setWindowOptions(options.windowWidth, options.windowHeight, options.fullscreen);
  return viewer;
}

// The engine's trace goes to its log file, named once; --verbose shows it here as well, and
// --trace adds the engine's inner details, in the file and here.
void routeTrace(bool verbose, bool trace) {
  Util::setTraceDetails(trace);
  const std::string module = Util::getModulePath(nullptr);
  const std::string log = openLogFile(module.empty() ? "" : Util::getDirectory(module));
  // Without a file the trace stays on standard error, where it is not lost.
  if (log.empty()) return;
  sys::setTraceEcho(verbose || trace);
  std::printf("The engine's log is in %s\n", log.c_str());
  std::fflush(stdout);
}

}  // namespace

int runEntry(const std::function<std::unique_ptr<CBrindlemoor>()>& makeViewer, void* instance,
             const std::string& sceneFile) {
  try {
    Anim::registerTrackClasses();
    std::unique_ptr<CBrindlemoor> viewer = makeViewer();
    registerAppIcon();
    const sys::Icon* icon = sys::loadIcon(AppIconResource);
    viewer->setIcons(icon, icon);
    const int status = viewer->run(instance, sceneFile);
    const bool failed = viewer->hasFailedFrame();
    viewer.reset();
    return failed ? 1 : status;
  } catch (const Viewer::EInitError&) {
    // The failed start-up step has shown its cause: a second box would only say it failed.
    return 1;
  } catch (const std::exception& e) {
    // A start-up or frame error must not end the process as if it had succeeded.
    Util::debugLog("Error : %s", e.what());
    sys::messageBox(nullptr, e.what(), StartFailureCaption,
                    sys::MessageBoxOk | sys::MessageBoxIconExclamation);
    return 1;
  }
}

std::string openLogFile(const std::string& folder) {
  std::vector<std::filesystem::path> places;
  if (!folder.empty()) places.emplace_back(folder);
  std::error_code error;
  const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
  if (!error) places.push_back(temporary);
  for (const std::filesystem::path& place : places)
    for (int number = 1; number <= MaxLogNumber; ++number) {
      const std::filesystem::path log = place / logFileName(number);
      const LogClaim claim = claimLog(log.string());
      if (claim == LogClaim::Busy) continue;
      if (claim == LogClaim::Unwritable) break;
      if (sys::setTraceFile(log.string(), sys::TraceFileMode::Truncate))
        return std::filesystem::absolute(log, error).string();
      break;
    }
  return "";
}

int brindlemoorMain(void* instance, const std::string& program,
                    const std::vector<std::string>& arguments) {
  CDemoOptions options;
  try {
    options = parseCommandLine(arguments);
  } catch (const CUsageError& e) {
    std::fprintf(stderr, "%s: %s\n\n%s", program.c_str(), e.what(), usageText(program).c_str());
    return UsageErrorStatus;
  }
  if (options.help) {
    std::fputs(usageText(program).c_str(), stdout);
    return 0;
  }
  std::error_code error;
  std::string startFolder = std::filesystem::current_path(error).string();
  if (error) startFolder = ".";
  // A picture that cannot be written is said now, not after every frame has been drawn.
  if (options.frames > 0) {
    std::vector<std::string> pictures = options.pictures;
    if (pictures.empty()) pictures.push_back(DefaultPictureFile);
    for (const std::string& picture : pictures) {
      // As given: the user's own words, read from the folder the program started in.
      const std::string problem = pictureFileProblem(picture);
      if (problem.empty()) continue;
      std::fprintf(stderr, "%s: cannot save the picture %s: %s\n", program.c_str(), picture.c_str(),
                   problem.c_str());
      return UsageErrorStatus;
    }
  }
  routeTrace(options.verbose, options.trace);
  const std::string scene = options.sceneFile.empty()
                                ? DefaultSceneFile
                                : fromStartFolder(startFolder, options.sceneFile);
  bool saved = false;
  const int status =
      runEntry([&] { return makeViewer(options, startFolder, saved); }, instance, scene);
  if (status == 0 && options.frames > 0 && !saved) return 1;
  return status;
}

}  // namespace Demo
