#pragma once
// The demo's keys and mouse, as F1 shows them over the frame and as the README lists them, and
// the help that shows them: a list of two columns on an opaque backing, centred in the window
// over the panel; a window too small for it gets the same list in short words, and one too small
// for that says so.
#include <cstdint>
#include <vector>

#include "platform/gui/dialog.h"

namespace Demo {

struct CControlKey {
  const char* keys;
  const char* action;
  // The same in a few words, for a small window.
  const char* shortKeys;
  const char* shortAction;
};

// In the order the help lists them.
const std::vector<CControlKey>& getDemoControls();

// Opaque: nothing of the panel or the frame reads through the list.
constexpr uint32_t HelpBacking = 0xFF101014u;
constexpr const char* HelpTooSmallText = "F1: window too small";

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

  // The full list, the short one, and the line said in their place.
  gui::Dialog& getDialog() { return dialog; }
  gui::Dialog& getShortDialog() { return shortDialog; }
  gui::Dialog& getTooSmallDialog() { return tooSmallDialog; }
  // What a window of that size shows: the full list when it fits, else the short one when it
  // fits, else "F1: window too small".
  gui::Dialog& chooseFor(int windowWidth, int windowHeight);

 private:
  static void build(gui::Dialog& list, bool shortWords);
  static void addText(gui::Dialog& list, int id, const char* text, int x, int y, int width);
  static void fitColumns(gui::Dialog& list);
  static void centre(gui::Dialog& list, int windowWidth, int windowHeight);
  static bool fits(const gui::Dialog& list, int windowWidth, int windowHeight);

  gui::Dialog dialog;
  gui::Dialog shortDialog;
  gui::Dialog tooSmallDialog;
  bool shown = false;
};

}  // namespace Demo
