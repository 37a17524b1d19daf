#include "demo/frame_grab.h"

#include <cstdlib>
#include <exception>
#include <memory>

#include "demo/entry.h"
#include "util/bitmap.h"
#include "util/trace.h"

namespace Demo {

CBrindlemoorGrab::CBrindlemoorGrab(int frameCount, int mode, std::string bmpFile, bool& savedFlag)
    : framesLeft(frameCount), viewMode(mode), file(std::move(bmpFile)), saved(savedFlag) {}

void CBrindlemoorGrab::onBeforeMainLoop() {
  CBrindlemoor::onBeforeMainLoop();
  if (CDemoPanel* demoPanel = getPanel())
    demoPanel->getDialog().getComboBox(ViewModeCombo)->setSelectedByIndex(viewMode);
  // A picture of the scene, not of the panel over it, and the same picture every run: the
  // animation stays at its start.
  guiVisible = false;
  pauseAnimation = true;
}

// After the bloom and the GUI, as the window would show it.
void CBrindlemoorGrab::onBeforePresent() {
  CBrindlemoor::onBeforePresent();
  if (framesLeft > 1) return;
  Util::CBitmap bitmap;
  if (driver->grabBackBuffer(bitmap)) {
    bitmap.saveBMP(file.c_str());
    saved = true;
  }
}

void CBrindlemoorGrab::postFrame() {
  CBrindlemoor::postFrame();
  if (--framesLeft <= 0) requestQuit();
}

int grabMain(int argc, char** argv) {
  if (argc != 4) {
    Util::debugLog("usage: brindlemoor_grab <frames> <view mode 0..2> <file.bmp>");
    return 2;
  }
  const int frames = std::atoi(argv[1]);
  const int mode = std::atoi(argv[2]);
  if (frames < 1 || mode < SceneAndOcclusion || mode > SceneOnly) {
    Util::debugLog("brindlemoor_grab: frames must be 1 or more and the view mode 0, 1 or 2");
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
