#include "demo/frame_grab.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>

#include "demo/entry.h"
#include "demo/frame_picture.h"
#include "util/base/trace.h"

namespace Demo {

CBrindlemoorGrab::CBrindlemoorGrab(int frames, int mode, std::vector<std::string> pictureFiles,
                                   bool& savedFlag)
    : framesToDraw(frames), files(std::move(pictureFiles)), saved(savedFlag) {
  setStartView(mode);
}

void CBrindlemoorGrab::onBeforeMainLoop() {
  CBrindlemoor::onBeforeMainLoop();
  // A picture of the scene, not of the panel over it, and the same picture every run: the
  // animation stays at its start.
  guiVisible = false;
  setStatusRowsShown(false);
  pauseAnimation = true;
}

// After the bloom and the GUI, as the window would show it.
void CBrindlemoorGrab::onBeforePresent() {
  CBrindlemoor::onBeforePresent();
  if (framesDrawn + 1 < framesToDraw) return;
  // Each picture is tried: one that cannot be written keeps none of the others from being saved.
  savedFiles.clear();
  for (const std::string& file : files) {
    try {
      if (!saveFramePicture(*driver, file)) throw std::runtime_error("the frame cannot be read");
      savedFiles.push_back(file);
    } catch (const std::exception& e) {
      tellUser(std::string("The last frame was not saved: ") + e.what());
    }
  }
  saved = savedFiles.size() == files.size();
}

void CBrindlemoorGrab::postFrame() {
  CBrindlemoor::postFrame();
  ++framesDrawn;
  if (progress) reportProgress();
  if (framesDrawn >= framesToDraw) requestQuit();
}

// On a terminal one line that counts up; in a log, every tenth frame.
void CBrindlemoorGrab::reportProgress() {
  const bool last = framesDrawn >= framesToDraw;
  if (isatty(STDOUT_FILENO)) {
    std::printf("\rframe %d of %d%s", framesDrawn, framesToDraw, last ? "\n" : "");
  } else if (framesDrawn == 1 || framesDrawn % 10 == 0 || last) {
    std::printf("frame %d of %d\n", framesDrawn, framesToDraw);
  }
  if (last)
    for (const std::string& file : savedFiles)
      std::printf("The last frame is in %s\n", file.c_str());
  std::fflush(stdout);
}

int grabMain(int argc, char** argv) {
  if (argc != 4) {
    Util::debugLog("usage: brindlemoor_grab <frames> <view mode 0..2> <file.bmp|file.png>");
    return 2;
  }
  const int frames = std::atoi(argv[1]);
  const int mode = std::atoi(argv[2]);
  if (frames < 1 || mode < SceneAndOcclusion || mode > SceneOnly || !isPictureFile(argv[3])) {
    Util::debugLog(
        "brindlemoor_grab: frames must be 1 or more, the view mode 0, 1 or 2 and the file a "
        ".bmp or .png");
    return 2;
  }
  bool saved = false;
  const int status = runEntry(
      [&] {
        return std::unique_ptr<CBrindlemoor>(
            std::make_unique<CBrindlemoorGrab>(frames, mode, argv[3], saved));
      },
      nullptr, DefaultSceneFile);
  return status != 0 ? status : (saved ? 0 : 1);
}

}  // namespace Demo
