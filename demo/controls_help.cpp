#include "demo/controls_help.h"

#include <algorithm>
#include <string>

namespace Demo {

namespace {

constexpr int RowHeight = 20;
constexpr int KeyColumnWidth = 210;
constexpr int ColumnGap = 16;
constexpr int ActionColumnWidth = 330;
constexpr int TitleId = 0;
constexpr int FirstRowId = 1;

}  // namespace

const std::vector<CControlKey>& getDemoControls() {
  static const std::vector<CControlKey> controls = {
      {"F1", "Show or hide the list of controls"},
      {"F2", "Show or hide the panel"},
      {"F12", "Save the frame as a PNG in the working folder"},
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
    addText(id++, control.keys, 0, y, KeyColumnWidth);
    addText(id++, control.action, KeyColumnWidth, y, ActionColumnWidth);
    y += RowHeight;
  }
  fitColumns();
}

void CControlsHelp::addText(int id, const char* text, int x, int y, int width) {
  gui::Static* added = dialog.addStatic(id, gui::widen(text), x, y, width, RowHeight);
  added->setAlignment(gui::TextAlignment::Left);
}

// The actions start a gap right of the widest keys and the title is centred over the rows, so
// the list is no wider than its texts.
void CControlsHelp::fitColumns() {
  const auto& texts = dialog.controls();
  int keysRight = 0;
  for (size_t i = FirstRowId; i < texts.size(); i += 2)
    keysRight = std::max(keysRight, dialog.paintedBounds(*texts[i]).right);
  int right = 0;
  for (size_t i = FirstRowId; i + 1 < texts.size(); i += 2) {
    texts[i]->setSize(keysRight, RowHeight);
    texts[i + 1]->setLocation(keysRight + ColumnGap, texts[i + 1]->y());
    right = std::max(right, dialog.paintedBounds(*texts[i + 1]).right);
  }
  texts[TitleId]->setSize(right, RowHeight);
}

// Centred; a window too small for it shows its top left corner.
void CControlsHelp::centre(int windowWidth, int windowHeight) {
  dialog.setLocation(0, 0);
  const gui::Rect covered = dialog.paintedBounds();
  dialog.setLocation(std::max(0, (windowWidth - covered.width()) / 2) - covered.left,
                     std::max(0, (windowHeight - covered.height()) / 2) - covered.top);
}

bool CControlsHelp::render(int windowWidth, int windowHeight, float elapsedSeconds) {
  if (!shown) return true;
  centre(windowWidth, windowHeight);
  return dialog.render(elapsedSeconds);
}

}  // namespace Demo
