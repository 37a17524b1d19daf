#include "demo/controls_help.h"

#include <string>

namespace Demo {

namespace {

constexpr int RowHeight = 20;
constexpr int KeyColumnWidth = 210;
constexpr int ActionColumnWidth = 330;
constexpr int TitleId = 0;
constexpr int FirstRowId = 1;

}  // namespace

const std::vector<CControlKey>& getDemoControls() {
  static const std::vector<CControlKey> controls = {
      {"F1", "Show or hide the list of controls"},
      {"F2", "Show or hide the panel"},
      {"F12", "Save the frame as a PNG picture in the working folder"},
      {"W / Up, S / Down", "Move forward, back"},
      {"A / Left, D / Right", "Move left, right"},
      {"E / Page Up, Q / Page Down", "Move up, down"},
      {"Left mouse button drag", "Look around (outside the panel)"},
      {"P", "Pause or resume the animation"},
      {"Alt+Enter", "Switch between the window and fullscreen"},
      {"Escape", "End the demo"},
  };
  return controls;
}

CControlsHelp::CControlsHelp() {
  dialog.setBackingColour(HelpBacking);
  dialog.addStatic(TitleId, L"Controls", 0, 0, KeyColumnWidth + ActionColumnWidth, RowHeight);
  int id = FirstRowId;
  int y = RowHeight + 4;
  for (const CControlKey& control : getDemoControls()) {
    gui::Static* keys = dialog.addStatic(id++, gui::widen(control.keys), 0, y, KeyColumnWidth,
                                         RowHeight);
    keys->setAlignment(gui::TextAlignment::Left);
    gui::Static* action = dialog.addStatic(id++, gui::widen(control.action), KeyColumnWidth, y,
                                           ActionColumnWidth, RowHeight);
    action->setAlignment(gui::TextAlignment::Left);
    y += RowHeight;
  }
}

void CControlsHelp::centre(int windowWidth, int windowHeight) {
  dialog.setLocation(0, 0);
  const gui::Rect covered = dialog.paintedBounds();
  dialog.setLocation((windowWidth - covered.width()) / 2 - covered.left,
                     (windowHeight - covered.height()) / 2 - covered.top);
}

bool CControlsHelp::render(int windowWidth, int windowHeight, float elapsedSeconds) {
  if (!shown) return true;
  centre(windowWidth, windowHeight);
  return dialog.render(elapsedSeconds);
}

}  // namespace Demo
