#pragma once
// The demo run for a fixed number of frames with a chosen view mode, its last frame saved as a
// picture as the window would show it: `brindlemoor --frames`, and pictures of the demo for its
// documentation and checks of whole runs.
#include <string>
#include <vector>

#include "demo/brindlemoor.h"

namespace Demo {

class CBrindlemoorGrab : public CBrindlemoor {
 public:
  // `saved` turns true once the last frame is written to every file (it outlives the viewer).
  // Each file is a PNG or BMP picture by its extension.
  CBrindlemoorGrab(int frames, int viewMode, std::vector<std::string> pictureFiles,
                   bool& savedFlag);
  CBrindlemoorGrab(int frames, int viewMode, const std::string& pictureFile, bool& savedFlag)
      : CBrindlemoorGrab(frames, viewMode, std::vector<std::string>{pictureFile}, savedFlag) {}

  // "frame n of N" on standard output as the frames are drawn, then where the picture went.
  void showProgress(bool show) { progress = show; }

  void onBeforeMainLoop() override;
  void onBeforePresent() override;
  void postFrame() override;

 private:
  void reportProgress();

  int framesToDraw;
  int framesDrawn = 0;
  std::vector<std::string> files;
  // Those written whole: a picture that cannot be is said, and leaves no file.
  std::vector<std::string> savedFiles;
  bool& saved;
  bool progress = false;
};

// `brindlemoor_grab <frames> <view mode 0..2> <file.bmp|file.png>`: 0 when the picture was
// written. It shows the engine's log on standard error, as the checks that run it read it.
int grabMain(int argc, char** argv);

}  // namespace Demo
