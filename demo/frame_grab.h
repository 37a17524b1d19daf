#pragma once
// The demo run for a fixed number of frames with a chosen view mode, its last frame saved as a
// BMP file as the window would show it: pictures of the demo for its documentation and checks
// of whole runs.
#include <string>

#include "demo/brindlemoor.h"

namespace Demo {

class CBrindlemoorGrab : public CBrindlemoor {
 public:
  // `saved` turns true once the last frame is written (it outlives the viewer).
  CBrindlemoorGrab(int frameCount, int viewMode, std::string bmpFile, bool& saved);

  void onBeforeMainLoop() override;
  void onBeforePresent() override;
  void postFrame() override;

 private:
  int framesLeft;
  int viewMode;
  std::string file;
  bool& saved;
};

// `brindlemoor_grab <frames> <view mode 0..2> <file.bmp>`: 0 when the picture was written.
int grabMain(int argc, char** argv);

}  // namespace Demo
