#pragma once
// Whether a paused frame would only be drawn again as it is: nothing has changed (no input, no
// resize, no file reloaded) for a few frames and a moment, time enough for what a change starts
// on the screen (a control's highlight, a list closing) to settle.
#include <cstdint>

namespace Viewer {

class CStillFrames {
 public:
  static constexpr int SettleFrames = 3;
  static constexpr uint64_t SettleMs = 250;

  void noteChange(uint64_t nowMs) {
    changedAtMs = nowMs;
    framesSinceChange = 0;
  }
  void noteFrameDrawn() {
    if (framesSinceChange < SettleFrames) ++framesSinceChange;
  }
  bool isStill(uint64_t nowMs) const {
    return framesSinceChange >= SettleFrames && nowMs - changedAtMs >= SettleMs;
  }

 private:
  uint64_t changedAtMs = 0;
  // The first frames are drawn whatever happens.
  int framesSinceChange = 0;
};

}  // namespace Viewer
