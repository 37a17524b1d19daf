#include "platform/gui/dialog.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/system/virtual_key.h"

namespace {

using gui::ControlType;
using gui::Dialog;
using gui::Event;
using sys::MessageId;

struct Recorded {
  Event event;
  int id;
  void* user;
};

void record(Event event, int id, gui::Control&, void* user) {
  // The user pointer is the log itself, as the viewer passes itself.
  static_cast<std::vector<Recorded>*>(user)->push_back({event, id, user});
}

bool send(Dialog& dialog, MessageId id, int x, int y) {
  return dialog.handleMessage(id, 0, sys::makeLParam(x, y));
}

// A move with the left button held, as the pump reports it during a drag.
bool drag(Dialog& dialog, int x, int y) {
  return dialog.handleMessage(MessageId::MouseMove, sys::MouseKeyLButton, sys::makeLParam(x, y));
}

// A press and a release at the same point, both used by the dialog.
void click(Dialog& dialog, int x, int y) {
  EXPECT_TRUE(send(dialog, MessageId::LButtonDown, x, y)) << x << "," << y;
  EXPECT_TRUE(send(dialog, MessageId::LButtonUp, x, y)) << x << "," << y;
}

// One control of each kind, laid out like the demo's panel, at (10, 10) in the window.
class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dialog.setCallback(record, &events);
    dialog.setLocation(10, 10);
    dialog.addStatic(0, L"FPS/MS", 2, 8, 128, 16);
    dialog.addStatic(1, L"Darkening", -2, 28, 80, 16);
    dialog.addSlider(2, 84, 28, 110, 16, 0, 4000, 1000);
    dialog.addCheckBox(16, L"Normal mapped", 10, 132, 250, 20, true);
    auto* combo = dialog.addComboBox(19, 10, 216, 142, 20);
    combo->addItem(L"Scene + Occlusion");
    combo->addItem(L"Occlusion Only", &data[1]);
    combo->addItem(L"Scene Only", &data[2]);
    combo->setSelectedByIndex(1);
    dialog.addButton(20, L"Banner", 10, 280, 130, 24);
  }

  Dialog dialog;
  std::vector<Recorded> events;
  int data[3] = {};
};

TEST_F(DialogTest, ControlsAreFoundByIdAndKind) {
  struct Case {
    int id;
    ControlType type;
  };
  const Case cases[] = {{0, ControlType::Static},
                        {2, ControlType::Slider},
                        {16, ControlType::CheckBox},
                        {19, ControlType::ComboBox},
                        {20, ControlType::Button}};
  for (const Case& c : cases) {
    ASSERT_NE(dialog.control(c.id), nullptr) << c.id;
    EXPECT_EQ(dialog.control(c.id)->type(), c.type) << c.id;
  }
  EXPECT_EQ(dialog.control(99), nullptr);
  // A look-up of the wrong kind finds nothing rather than a misused control.
  EXPECT_EQ(dialog.getSlider(16), nullptr);
  EXPECT_EQ(dialog.getCheckBox(20), nullptr);
  EXPECT_EQ(dialog.getComboBox(2), nullptr);
  EXPECT_NE(dialog.getStatic(20), nullptr);  // a button carries text
  // An id is taken once.
  EXPECT_EQ(dialog.addButton(2, L"again", 0, 0, 10, 10), nullptr);
  EXPECT_EQ(dialog.getSlider(2)->value(), 1000);
}

TEST_F(DialogTest, ValuesFromTheSettersRaiseNoEvent) {
  dialog.getStatic(0)->setText(L"MS = 1.0 FPS = 1000.0");
  EXPECT_EQ(dialog.getStatic(0)->text(), L"MS = 1.0 FPS = 1000.0");
  dialog.getStatic(0)->setText(std::string("8 rays \xc3\xa9"));
  EXPECT_EQ(dialog.getStatic(0)->text(), L"8 rays \u00e9");
  dialog.getSlider(2)->setValue(5000);  // clamped to the range
  EXPECT_EQ(dialog.getSlider(2)->value(), 4000);
  dialog.getSlider(2)->setValue(-1);
  EXPECT_EQ(dialog.getSlider(2)->value(), 0);
  dialog.getCheckBox(16)->setChecked(false);
  EXPECT_FALSE(dialog.getComboBox(19)->setSelectedByIndex(3));
  EXPECT_FALSE(dialog.getComboBox(19)->setSelectedByIndex(-1));
  EXPECT_EQ(dialog.getComboBox(19)->selectedIndex(), 1);
  EXPECT_EQ(dialog.getComboBox(19)->selectedData(), &data[1]);
  EXPECT_EQ(dialog.getComboBox(19)->itemCount(), 3);
  EXPECT_TRUE(events.empty());
}

TEST_F(DialogTest, ButtonClicksOnPressAndReleaseOnIt) {
  // The button spans window x 20..150, y 290..314.
  click(dialog, 75, 300);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, Event::ButtonClicked);
  EXPECT_EQ(events[0].id, 20);
  EXPECT_EQ(events[0].user, &events);

  // Released elsewhere: no click, but the release still belongs to the dialog.
  EXPECT_TRUE(send(dialog, MessageId::LButtonDown, 75, 300));
  EXPECT_TRUE(dialog.getButton(20)->isPressed());
  EXPECT_TRUE(send(dialog, MessageId::LButtonUp, 400, 300));
  EXPECT_FALSE(dialog.getButton(20)->isPressed());
  EXPECT_EQ(events.size(), 1u);

  // Just outside the right edge (exclusive) and on a static text: not the dialog's.
  EXPECT_FALSE(send(dialog, MessageId::LButtonDown, 150, 300));
  EXPECT_FALSE(send(dialog, MessageId::LButtonUp, 150, 300));
  EXPECT_FALSE(send(dialog, MessageId::LButtonDown, 30, 25));
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(DialogTest, CheckBoxTogglesOnEachClick) {
  click(dialog, 30, 152);
  EXPECT_FALSE(dialog.getCheckBox(16)->isChecked());
  click(dialog, 200, 152);  // the text is part of it
  EXPECT_TRUE(dialog.getCheckBox(16)->isChecked());
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, Event::CheckBoxChanged);
  EXPECT_EQ(events[1].id, 16);
}

TEST_F(DialogTest, SliderFollowsTheDrag) {
  // Window x of the slider: 94..204, thumb 16 wide, so the range runs from x 102 to 196.
  EXPECT_TRUE(send(dialog, MessageId::LButtonDown, 149, 46));
  EXPECT_EQ(dialog.getSlider(2)->value(), 2000);
  EXPECT_TRUE(drag(dialog, 500, 300));  // dragged far off: clamped
  EXPECT_EQ(dialog.getSlider(2)->value(), 4000);
  EXPECT_TRUE(drag(dialog, 0, 46));
  EXPECT_EQ(dialog.getSlider(2)->value(), 0);
  EXPECT_TRUE(drag(dialog, 0, 40));  // no change: no event
  EXPECT_TRUE(send(dialog, MessageId::LButtonUp, 0, 46));
  EXPECT_FALSE(send(dialog, MessageId::MouseMove, 196, 46));  // released: moves are not used
  EXPECT_EQ(dialog.getSlider(2)->value(), 0);

  ASSERT_EQ(events.size(), 3u);
  for (const Recorded& r : events) {
    EXPECT_EQ(r.event, Event::SliderValueChanged);
    EXPECT_EQ(r.id, 2);
  }

  // A move with the button up means the release went to another window: the drag ends.
  send(dialog, MessageId::LButtonDown, 149, 46);
  EXPECT_FALSE(send(dialog, MessageId::MouseMove, 196, 46));
  EXPECT_EQ(dialog.getSlider(2)->value(), 2000);
  EXPECT_EQ(dialog.captured(), nullptr);
}

TEST(Slider, ValueAtEdgesAndDegenerateRanges) {
  Dialog dialog;
  gui::Slider* ray = dialog.addSlider(7, 84, 68, 110, 16, 1, 64, 8);
  EXPECT_EQ(ray->valueAt(84 + 8), 1);
  EXPECT_EQ(ray->valueAt(84 + 110 - 8), 64);
  EXPECT_EQ(ray->thumbCentre(), 84 + 8 + 10);                      // 7/63 of the 94-pixel track
  gui::Slider* flat = dialog.addSlider(8, 0, 0, 10, 16, 5, 5, 9);  // thinner than its thumb
  EXPECT_EQ(flat->value(), 5);
  EXPECT_EQ(flat->valueAt(3), 5);
  gui::Slider* reversed = dialog.addSlider(9, 0, 0, 100, 10, 10, 0, 20);
  EXPECT_EQ(reversed->min(), 0);
  EXPECT_EQ(reversed->max(), 10);
  EXPECT_EQ(reversed->value(), 10);
}

TEST_F(DialogTest, ComboBoxOpensAndPicksAnItem) {
  gui::ComboBox* combo = dialog.getComboBox(19);
  // The box spans window y 226..246; its list rows follow, 20 pixels each.
  click(dialog, 50, 236);
  EXPECT_TRUE(combo->isOpen());
  EXPECT_TRUE(events.empty());
  // The list lies over the button below it; moving over it is the dialog's.
  EXPECT_TRUE(send(dialog, MessageId::MouseMove, 50, 290));
  EXPECT_EQ(dialog.hoveredItem(), 2);
  click(dialog, 50, 290);  // third row: "Scene Only"
  EXPECT_FALSE(combo->isOpen());
  EXPECT_EQ(combo->selectedIndex(), 2);
  EXPECT_EQ(combo->selectedData(), &data[2]);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, Event::ComboBoxSelectionChanged);
  EXPECT_EQ(events[0].id, 19);

  // Picking the selected item again changes nothing; a press away closes the list.
  click(dialog, 50, 236);
  click(dialog, 50, 290);
  EXPECT_EQ(events.size(), 1u);
  click(dialog, 50, 236);
  EXPECT_FALSE(send(dialog, MessageId::LButtonDown, 600, 500));
  EXPECT_FALSE(combo->isOpen());
  EXPECT_EQ(combo->selectedIndex(), 2);
}

TEST_F(DialogTest, HiddenControlsAreOutOfReach) {
  dialog.getCheckBox(16)->setVisible(false);
  EXPECT_FALSE(send(dialog, MessageId::LButtonDown, 30, 152));
  dialog.getCheckBox(16)->setVisible(true);
  click(dialog, 30, 152);
  EXPECT_EQ(events.size(), 1u);

  // Hiding a control while it is held drops the press without a click.
  send(dialog, MessageId::LButtonDown, 75, 300);
  dialog.getButton(20)->setVisible(false);
  EXPECT_TRUE(send(dialog, MessageId::LButtonUp, 75, 300));
  EXPECT_EQ(events.size(), 1u);

  // So does a press whose release never came, once the next press arrives.
  dialog.getButton(20)->setVisible(true);
  send(dialog, MessageId::LButtonDown, 75, 300);
  send(dialog, MessageId::LButtonDown, 30, 152);
  EXPECT_FALSE(dialog.getButton(20)->isPressed());
  send(dialog, MessageId::LButtonUp, 75, 300);
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(DialogTest, PositionsAreRelativeToTheDialog) {
  // A negative x lies left of the dialog's corner: "Darkening" starts at window x 8.
  EXPECT_EQ(dialog.getStatic(1)->x(), -2);
  dialog.setLocation(100, 0);
  click(dialog, 165, 290);  // the button, moved with the dialog
  EXPECT_FALSE(send(dialog, MessageId::LButtonDown, 75, 290));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].id, 20);
}

// Escape closes an open list, choosing nothing, and is the dialog's then; with no list open it
// is the application's, as every other key is.
TEST_F(DialogTest, EscapeClosesAnOpenListOnly) {
  gui::ComboBox* combo = dialog.getComboBox(19);
  EXPECT_FALSE(dialog.handleMessage(MessageId::KeyDown, sys::VkEscape, 0));
  click(dialog, 50, 236);
  ASSERT_TRUE(combo->isOpen());
  EXPECT_TRUE(dialog.hasOpenList());
  EXPECT_FALSE(dialog.handleMessage(MessageId::KeyDown, 'W', 0));
  EXPECT_TRUE(combo->isOpen());
  EXPECT_TRUE(dialog.handleMessage(MessageId::KeyDown, sys::VkEscape, 0));
  EXPECT_FALSE(combo->isOpen());
  EXPECT_FALSE(dialog.hasOpenList());
  EXPECT_EQ(combo->selectedIndex(), 1);
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(dialog.handleMessage(MessageId::KeyDown, sys::VkEscape, 0));
  // The list opens again as before.
  click(dialog, 50, 236);
  EXPECT_TRUE(combo->isOpen());
}

TEST_F(DialogTest, KeysAndOtherMessagesAreNotUsed) {
  EXPECT_FALSE(dialog.handleMessage(MessageId::KeyDown, 'W', 0));
  EXPECT_FALSE(dialog.handleMessage(MessageId::Char, 'w', 0));
  EXPECT_FALSE(send(dialog, MessageId::MouseMove, 75, 300));  // hovering only
  EXPECT_FALSE(send(dialog, MessageId::LButtonUp, 75, 300));  // no press came first
  EXPECT_TRUE(events.empty());
}

TEST(TextConversion, Utf8RoundTripAndBrokenInput) {
  struct Case {
    std::string utf8;
    std::wstring wide;
  };
  const Case cases[] = {
      {"plain", L"plain"},
      {"\xc3\xa9t\xc3\xa9", L"\u00e9t\u00e9"},
      {"\xe2\x82\xac", L"\u20ac"},
      {"\xf0\x9f\x98\x80", std::wstring(1, static_cast<wchar_t>(0x1F600))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gui::widen(c.utf8), c.wide) << c.utf8;
    EXPECT_EQ(gui::narrow(c.wide), c.utf8) << c.utf8;
  }
  // Broken sequences become U+FFFD instead of throwing or reading past the end.
  EXPECT_EQ(gui::widen("a\xc3"), L"a\ufffd");
  EXPECT_EQ(gui::widen("\xff"
                       "b"),
            L"\ufffd"
            L"b");
  EXPECT_EQ(gui::widen("\xe2\x28\xa1"), L"\ufffd(\ufffd");
}

}  // namespace
