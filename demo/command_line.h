#pragma once
// The demo program's command line: options a user of a demo viewer expects (help, window size,
// fullscreen, scene file, a run of a number of frames that saves its last as a picture, the
// engine's log on standard error), and the viewer's own command-line words, passed on as given.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "demo/occlusion_settings.h"

namespace Demo {

struct CDemoOptions {
  bool help = false;
  // The log shown here as it is written.
  bool verbose = false;
  // The engine's inner trace as well (self-checks, counts, caches), in the log and here.
  bool trace = false;
  std::optional<int> windowWidth;
  std::optional<int> windowHeight;
  bool fullscreen = false;
  // Empty: the demo's own scene.
  std::string sceneFile;
  // 0: run until the user ends it. Otherwise the frames to draw before saving the last one.
  int frames = 0;
  // Where a run of frames saves its last one (PNG or BMP by the extension); empty for the
  // default name.
  std::vector<std::string> pictures;
  // The view to start with (an EViewMode); a run of frames shows it.
  int viewMode = OcclusionOnly;
  // Words for the viewer's own check ("ps1_4", "ps2_0", "hwshadow_on", ...).
  std::vector<std::string> words;
};

// A command line that cannot be used: what is wrong with it.
class CUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The program's arguments, the program's name left out. Each option is given once (a second
// value would silently replace the first), but --picture, which saves the picture once more.
// Throws CUsageError.
CDemoOptions parseCommandLine(const std::vector<std::string>& arguments);

// What `--help` prints.
std::string usageText(const std::string& program);

// Exit status of a command line that cannot be used.
constexpr int UsageErrorStatus = 2;
// The name a run of frames saves its last one under when no --picture is given.
constexpr const char* DefaultPictureFile = "brindlemoor_frame.png";

}  // namespace Demo
