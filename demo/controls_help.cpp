/*
 * Lays out the list of controls in full words, in short words and as a single fallback line, and
 * draws the one that suits the window. The constructor builds all three, both lists from the same
 * table, so a frame only has to measure, choose and centre. Fit and centring go by the painted
 * bounds, not by the sizes the controls were given. The layout relies on the order in which texts
 * are added: the title first, then for each row its keys and its action.
 */
#include "demo/controls_help.h"

#include <algorithm>
#include <string>

namespace Demo {

namespace {

constexpr int RowHeight = 20;
// A first width for the keys, which fitColumns replaces with the measured one; the actions keep
// the width of ActionColumnWidth.
constexpr int KeyColumnWidth = 210;
constexpr int ColumnGap = 16;
constexpr int ActionColumnWidth = 330;
constexpr int TitleId = 0;
constexpr int FirstRowId = 1;

}  // namespace

const std::vector<CControlKey>& getDemoControls() {
  static const std::vector<CControlKey> controls = {
      {"F1", "Show or hide the list of controls", "F1", "This list"},
      {"F2", "Show or hide the panel", "F2", "The panel"},
      {"F12", "Save the frame as a PNG in the working folder", "F12", "Save a picture"},
      {"W / Up, S / Down", "Move forward, back", "W S, Up Down", "Forward, back"},
      {"A / Left, D / Right", "Move left, right", "A D, Left Right", "Left, right"},
      {"E / Page Up, Q / Page Down", "Move up, down", "E Q, PgUp PgDn", "Up, down"},
      {"Mouse wheel; Shift, Ctrl held", "Move faster, slower (the panel shows the speed)",
       "Wheel, Shift, Ctrl", "Speed"},
      {"Left mouse button drag", "Look around (outside the panel)", "Mouse drag", "Look around"},
      {"Home", "Back to the start view", "Home", "Start view"},
      {"Backspace", "Every control of the panel back to its default", "Backspace",
       "Panel defaults"},
      {"P", "Pause or resume the animation", "P", "Pause"},
      {"Alt+Enter", "Switch between the window and fullscreen", "Alt+Enter", "Fullscreen"},
      {"Escape", "Close the open list, else end the demo", "Escape", "Close, end"},
  };
  return controls;
}

CControlsHelp::CControlsHelp() {
  build(dialog, false);
  build(shortDialog, true);
  tooSmallDialog.setBackingColour(HelpBacking);
  addText(tooSmallDialog, TitleId, HelpTooSmallText, 0, 0, 1);
  // The line was added one unit wide; its box now ends where its painted text does.
  gui::Static& line = *tooSmallDialog.getStatic(TitleId);
  line.setSize(tooSmallDialog.paintedBounds(line).right, RowHeight);
}

void CControlsHelp::build(gui::Dialog& list, bool shortWords) {
  list.setBackingColour(HelpBacking);
  list.addStatic(TitleId, L"Controls", 0, 0, KeyColumnWidth + ActionColumnWidth, RowHeight);
  int id = FirstRowId;
  int y = RowHeight + 4;
  for (const CControlKey& control : getDemoControls()) {
    // Each row takes two ids: the first row has 1 for its keys and 2 for its action, the second 3
    // and 4.
    addText(list, id++, shortWords ? control.shortKeys : control.keys, 0, y, KeyColumnWidth);
    addText(list, id++, shortWords ? control.shortAction : control.action, KeyColumnWidth, y,
            ActionColumnWidth);
    y += RowHeight;
  }
  fitColumns(list);
}

void CControlsHelp::addText(gui::Dialog& list, int id, const char* text, int x, int y, int width) {
  gui::Static* added = list.addStatic(id, gui::widen(text), x, y, width, RowHeight);
  added->setAlignment(gui::TextAlignment::Left);
}

// The actions start a gap right of the widest keys and the title is centred over the rows, so
// the list is no wider than its texts.
void CControlsHelp::fitColumns(gui::Dialog& list) {
  const auto& texts = list.controls();
  int keysRight = 0;
  // Keys stand at the odd places and actions at the even ones, so a control added between them
  // would mix up the columns.
  for (size_t i = FirstRowId; i < texts.size(); i += 2)
    keysRight = std::max(keysRight, list.paintedBounds(*texts[i]).right);
  int right = 0;
  // A second pass, because no action can be placed before the widest keys are known.
  for (size_t i = FirstRowId; i + 1 < texts.size(); i += 2) {
    texts[i]->setSize(keysRight, RowHeight);
    texts[i + 1]->setLocation(keysRight + ColumnGap, texts[i + 1]->y());
    right = std::max(right, list.paintedBounds(*texts[i + 1]).right);
  }
  texts[TitleId]->setSize(right, RowHeight);
}

bool CControlsHelp::fits(const gui::Dialog& list, int windowWidth, int windowHeight) {
  const gui::Rect covered = list.paintedBounds();
  return covered.width() <= windowWidth && covered.height() <= windowHeight;
}

gui::Dialog& CControlsHelp::chooseFor(int windowWidth, int windowHeight) {
  if (fits(dialog, windowWidth, windowHeight)) return dialog;
  // The last resort is returned without a test, so there is a dialog to draw however small the
  // window is.
  return fits(shortDialog, windowWidth, windowHeight) ? shortDialog : tooSmallDialog;
}

// Centred; a window too small for it shows its top left corner.
void CControlsHelp::centre(gui::Dialog& list, int windowWidth, int windowHeight) {
  list.setLocation(0, 0);
  const gui::Rect covered = list.paintedBounds();
  // Subtracting covered.left puts the painted edge, not the dialog's origin, at the centred place:
  // 500 wide with left at -10 in a window of 800 gives x = 160, and painting starts at 150.
  list.setLocation(std::max(0, (windowWidth - covered.width()) / 2) - covered.left,
                   std::max(0, (windowHeight - covered.height()) / 2) - covered.top);
}

bool CControlsHelp::render(int windowWidth, int windowHeight, float elapsedSeconds) {
  // Hidden help is no failure to draw.
  if (!shown) return true;
  gui::Dialog& list = chooseFor(windowWidth, windowHeight);
  centre(list, windowWidth, windowHeight);
  return list.render(elapsedSeconds);
}

}  // namespace Demo
