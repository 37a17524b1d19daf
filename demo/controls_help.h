#pragma once
// The demo's keys and mouse, as F1 shows them over the frame and as the README lists them, and
// the help that shows them: a dialog of two columns on a backing, centred in the window.
#include <cstdint>
#include <vector>

#include "platform/gui/dialog.h"

namespace Demo {

struct CControlKey {
  const char* keys;
  const char* action;
};

// In the order the help lists them.
const std::vector<CControlKey>& getDemoControls();

constexpr uint32_t HelpBacking = 0xD0101014u;

class CControlsHelp {
 public:
  CControlsHelp();
  CControlsHelp(const CControlsHelp&) = delete;
  CControlsHelp& operator=(const CControlsHelp&) = delete;

  void toggle() { shown = !shown; }
  bool isShown() const { return shown; }

  // Centres the help in a window of that size and draws it when it is shown; false when
  // nothing could be drawn.
  bool render(int windowWidth, int windowHeight, float elapsedSeconds);

  gui::Dialog& getDialog() { return dialog; }

 private:
  void addText(int id, const char* text, int x, int y, int width);
  void fitColumns();
  void centre(int windowWidth, int windowHeight);

  gui::Dialog dialog;
  bool shown = false;
};

}  // namespace Demo
