// The viewer's keyboard over the system keyboard: keys by code, and no key while in the
// background.
#include <SDL.h>
#include <gtest/gtest.h>

#include <memory>

#include "platform/system/message_pump.h"
#include "platform/system/sdl_events.h"
#include "platform/system/video.h"
#include "platform/system/window.h"
#include "viewer/keyboard.h"

namespace {

// Drives the viewer's keyboard with synthetic SDL events sent to a real window, then reads back
// which keys are down and how often each was pressed. Events reach the system keyboard when
// messages are pumped, and the viewer's keyboard takes them over at poll(), so a test pushes,
// pumps, polls and only then checks. Keys are pressed by SDL scancode but read by the viewer's own
// codes, which differ: C is 0x2E here and 6 in SDL.
const int CodeSpace = 0x39, CodeF2 = 0x3C, CodeC = 0x2E;

class ViewerKeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sys::initVideo());
    sys::registerClass({"ViewerKeys", sys::defWindowProc});
    window = sys::createWindow("ViewerKeys", "keys", sys::WindowStyleOverlapped, {0, 0, 160, 120});
    ASSERT_NE(window, nullptr);
    window->show(sys::ShowCommand::Normal);
    sys::pumpMessages();
  }
  // GoogleTest calls this even when an assertion ended SetUp early, so the window may still be
  // null. The keyboard is released first because it was set up on that window.
  void TearDown() override {
    keyboard.release();
    if (window) window->show(sys::ShowCommand::Hide);
    window.reset();
    sys::unregisterClass("ViewerKeys");
    sys::pumpMessages();
  }
  void key(SDL_Scancode scancode, bool down) {
    sdlevents::pushKey(*window, scancode, down);
    sys::pumpMessages();
  }
  void focus(bool gained) {
    sdlevents::pushWindowEvent(*window,
                               gained ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST);
    sys::pumpMessages();
  }

  std::unique_ptr<sys::Window> window;
  Viewer::CKeyboard keyboard;
};

TEST_F(ViewerKeyboardTest, KeysReadByTheirCodesWhileHeld) {
  ASSERT_TRUE(keyboard.init(nullptr, window.get()));
  focus(true);
  key(SDL_SCANCODE_SPACE, true);
  key(SDL_SCANCODE_F2, true);
  keyboard.poll();
  EXPECT_NE(keyboard.isKeyDown(CodeSpace), 0);
  EXPECT_NE(keyboard.isKeyDown(CodeF2), 0);
  EXPECT_EQ(keyboard.isKeyDown(CodeC), 0);
  key(SDL_SCANCODE_SPACE, false);
  keyboard.poll();
  EXPECT_EQ(keyboard.isKeyDown(CodeSpace), 0);
  EXPECT_NE(keyboard.isKeyDown(CodeF2), 0);
  // Codes outside the table are never down.
  EXPECT_EQ(keyboard.isKeyDown(-1), 0);
  EXPECT_EQ(keyboard.isKeyDown(256), 0);
}

TEST_F(ViewerKeyboardTest, InTheBackgroundNoKeyIsDownAndTheKeysComeBackInFront) {
  ASSERT_TRUE(keyboard.init(nullptr, window.get()));
  focus(true);
  key(SDL_SCANCODE_C, true);
  keyboard.poll();
  ASSERT_NE(keyboard.isKeyDown(CodeC), 0);
  focus(false);
  keyboard.poll();
  // No release of C was sent: losing the focus alone makes it read as up.
  EXPECT_EQ(keyboard.isKeyDown(CodeC), 0);
  focus(true);
  key(SDL_SCANCODE_C, true);
  keyboard.poll();
  EXPECT_NE(keyboard.isKeyDown(CodeC), 0);
}

TEST_F(ViewerKeyboardTest, EachPollGivesThePressesSinceThePollBefore) {
  ASSERT_TRUE(keyboard.init(nullptr, window.get()));
  focus(true);
  key(SDL_SCANCODE_F2, true);
  key(SDL_SCANCODE_F2, false);
  key(SDL_SCANCODE_C, true);
  keyboard.poll();
  // The count keeps a press that began and ended between two polls, which the key state alone
  // would miss.
  EXPECT_EQ(keyboard.keyPresses(CodeF2), 1u);
  EXPECT_EQ(keyboard.isKeyDown(CodeF2), 0) << "let go before the poll";
  EXPECT_EQ(keyboard.keyPresses(CodeC), 1u);
  sdlevents::pushKey(*window, SDL_SCANCODE_C, true, true);
  keyboard.poll();
  EXPECT_EQ(keyboard.keyPresses(CodeC), 0u) << "a repeat is no press";
  EXPECT_NE(keyboard.isKeyDown(CodeC), 0);
  // Each poll starts the counts afresh, so the earlier F2 press is not reported twice.
  EXPECT_EQ(keyboard.keyPresses(CodeF2), 0u);
  key(SDL_SCANCODE_C, false);
  // Codes outside the table are never pressed.
  EXPECT_EQ(keyboard.keyPresses(-1), 0u);
  EXPECT_EQ(keyboard.keyPresses(256), 0u);
  // In the background nothing is read, presses no more than keys down.
  key(SDL_SCANCODE_F2, true);
  // The focus goes after the F2 press was pumped but before a poll read it, so the press must not
  // be reported.
  focus(false);
  keyboard.poll();
  EXPECT_EQ(keyboard.keyPresses(CodeF2), 0u);
}

TEST_F(ViewerKeyboardTest, AKeyboardWithoutAWindowCannotBeMade) {
  EXPECT_FALSE(keyboard.init(nullptr, nullptr));
  EXPECT_FALSE(keyboard.isCreated());
  // Polling after a failed init must do no harm and leave every key tested here up and unpressed.
  keyboard.poll();
  EXPECT_EQ(keyboard.isKeyDown(CodeSpace), 0);
  EXPECT_EQ(keyboard.keyPresses(CodeSpace), 0u);
}

}  // namespace
