// The list of controls F1 shows and the README's table of controls: the same keys, the same
// words, in the same order.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "demo/controls_help.h"

namespace {

std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  const size_t last = text.find_last_not_of(' ');
  return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// The rows of the first table under the heading, as cells.
std::vector<std::vector<std::string>> tableUnder(const std::string& file,
                                                 const std::string& heading) {
  std::ifstream in(file);
  std::vector<std::vector<std::string>> rows;
  bool inSection = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("#", 0) == 0) {
      if (inSection) break;
      inSection = line == heading;
      continue;
    }
    if (!inSection || line.rfind("|", 0) != 0) {
      if (!rows.empty()) break;
      continue;
    }
    std::vector<std::string> cells;
    size_t start = 1;
    for (size_t bar = line.find('|', start); bar != std::string::npos;
         bar = line.find('|', start)) {
      cells.push_back(trimmed(line.substr(start, bar - start)));
      start = bar + 1;
    }
    rows.push_back(cells);
  }
  return rows;
}

TEST(ControlsHelp, TheReadmeListsTheKeysTheHelpShows) {
  const std::vector<std::vector<std::string>> rows = tableUnder(QARVEL_README, "## Controls");
  // A header, its rule, then a row per control.
  const std::vector<Demo::CControlKey>& controls = Demo::getDemoControls();
  ASSERT_EQ(rows.size(), controls.size() + 2);
  for (size_t i = 0; i < controls.size(); ++i) {
    SCOPED_TRACE(controls[i].keys);
    ASSERT_EQ(rows[i + 2].size(), 2u);
    EXPECT_EQ(rows[i + 2][0], controls[i].keys);
    EXPECT_EQ(rows[i + 2][1], controls[i].action);
  }
}

TEST(ControlsHelp, ItsDialogHoldsATitleThenEveryKeyAndAction) {
  Demo::CControlsHelp help;
  EXPECT_FALSE(help.isShown());
  const auto& shown = help.getDialog().controls();
  const std::vector<Demo::CControlKey>& controls = Demo::getDemoControls();
  ASSERT_EQ(shown.size(), 1 + 2 * controls.size());
  for (size_t i = 0; i < controls.size(); ++i) {
    const auto& keys = static_cast<const gui::Static&>(*shown[1 + 2 * i]);
    const auto& action = static_cast<const gui::Static&>(*shown[2 + 2 * i]);
    EXPECT_EQ(gui::narrow(keys.text()), controls[i].keys);
    EXPECT_EQ(gui::narrow(action.text()), controls[i].action);
    // One row each, the keys left of their action, the texts apart.
    EXPECT_EQ(keys.y(), action.y());
    EXPECT_LE(keys.x() + keys.width(), action.x());
    EXPECT_LT(help.getDialog().paintedBounds(keys).right,
              help.getDialog().paintedBounds(action).left);
  }
  EXPECT_EQ(help.getDialog().backingColour() >> 24, 0xFFu) << "the panel shows through";
  for (const char* key : {"F1", "F2", "F12", "Escape"}) {
    bool listed = false;
    for (const Demo::CControlKey& control : controls) listed |= std::string(control.keys) == key;
    EXPECT_TRUE(listed) << key;
  }
}

// The full list where it fits; a small window gets the short words, which fit down to 300 x 300
// pixels, in the same order, one row each; a window too small for those gets one line saying
// so, which fits down to 160 x 120. Whatever is chosen lies wholly in the window.
TEST(ControlsHelp, ASmallWindowGetsTheShortListOrALineWhichFits) {
  Demo::CControlsHelp help;
  const std::vector<Demo::CControlKey>& controls = Demo::getDemoControls();
  const auto& shortTexts = help.getShortDialog().controls();
  ASSERT_EQ(shortTexts.size(), 1 + 2 * controls.size());
  for (size_t i = 0; i < controls.size(); ++i) {
    EXPECT_EQ(gui::narrow(static_cast<const gui::Static&>(*shortTexts[1 + 2 * i]).text()),
              controls[i].shortKeys);
    EXPECT_EQ(gui::narrow(static_cast<const gui::Static&>(*shortTexts[2 + 2 * i]).text()),
              controls[i].shortAction);
  }
  EXPECT_EQ(help.getShortDialog().backingColour(), help.getDialog().backingColour());
  ASSERT_EQ(help.getTooSmallDialog().controls().size(), 1u);
  EXPECT_EQ(gui::narrow(help.getTooSmallDialog().getStatic(0)->text()), Demo::HelpTooSmallText);
  EXPECT_EQ(help.getTooSmallDialog().backingColour(), help.getDialog().backingColour());
  enum EShown { Full, Short, TooSmall };
  struct CCase {
    int width, height;
    EShown shown;
  };
  for (const CCase c : {CCase{1280, 720, Full}, CCase{640, 360, Full}, CCase{470, 360, Short},
                        CCase{300, 300, Short}, CCase{640, 200, TooSmall},
                        CCase{160, 120, TooSmall}, CCase{260, 120, TooSmall}}) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << ", the full list "
                                      << help.getDialog().paintedBounds().width() << " x "
                                      << help.getDialog().paintedBounds().height());
    gui::Dialog& chosen = help.chooseFor(c.width, c.height);
    gui::Dialog* const expected[] = {&help.getDialog(), &help.getShortDialog(),
                                     &help.getTooSmallDialog()};
    EXPECT_EQ(&chosen, expected[c.shown]);
    help.toggle();
    help.render(c.width, c.height, 0.0f);
    help.toggle();
    const gui::Rect covered = chosen.paintedBounds();
    EXPECT_GE(covered.left + chosen.x(), 0);
    EXPECT_GE(covered.top + chosen.y(), 0);
    EXPECT_LE(covered.right + chosen.x(), c.width);
    EXPECT_LE(covered.bottom + chosen.y(), c.height);
  }
}

}  // namespace
