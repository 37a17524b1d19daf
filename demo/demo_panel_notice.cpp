#include "demo/demo_panel_notice.h"

#include <algorithm>
#include <sstream>
#include <vector>

namespace Demo {

namespace {

constexpr int MaxLines = 6;
constexpr int LineHeight = 18;
// Room for the backing's margin on each side.
constexpr int Margin = 10;

}  // namespace

CNotice::CNotice() {
  dialog.setBackingColour(NoticeBacking);
  for (int line = 0; line < MaxLines; ++line) {
    gui::Static* added = dialog.addStatic(line, L"", 0, line * LineHeight, 1, LineHeight);
    added->setAlignment(gui::TextAlignment::Left);
    added->setVisible(false);
  }
}

void CNotice::show(const std::string& shown, float seconds) {
  text = shown;
  secondsLeft = seconds;
}

int CNotice::widthOf(const std::string& line) {
  gui::Static& probe = *dialog.getStatic(MaxLines - 1);
  probe.setText(gui::widen(line));
  return dialog.paintedBounds(probe).width();
}

// Words go on a line while it fits the window; a word wider than the window gets a line of its
// own (cut at the window's edge), and lines past the last the notice has are dropped.
void CNotice::layOut(int windowWidth, int windowHeight) {
  const int room = std::max(1, windowWidth - 2 * Margin);
  std::vector<std::string> lines;
  std::istringstream words(text);
  std::string word, line;
  while (words >> word) {
    const std::string longer = line.empty() ? word : line + " " + word;
    if (!line.empty() && widthOf(longer) > room) {
      lines.push_back(line);
      line = word;
    } else {
      line = longer;
    }
  }
  if (!line.empty()) lines.push_back(line);
  if (lines.size() > size_t(MaxLines)) lines.resize(MaxLines);
  for (int i = 0; i < MaxLines; ++i) {
    gui::Static& shown = *dialog.getStatic(i);
    const bool used = size_t(i) < lines.size();
    shown.setText(used ? gui::widen(lines[size_t(i)]) : L"");
    shown.setSize(room, LineHeight);
    shown.setVisible(used);
  }
  const int height = static_cast<int>(lines.size()) * LineHeight;
  dialog.setLocation(Margin, std::max(Margin, windowHeight - Margin - height));
}

bool CNotice::render(int windowWidth, int windowHeight, float elapsedSeconds) {
  if (!isShown()) return true;
  layOut(windowWidth, windowHeight);
  const bool drawn = dialog.render(elapsedSeconds);
  secondsLeft -= std::max(0.0f, elapsedSeconds);
  return drawn;
}

}  // namespace Demo
