// Keyboard, text and mouse events from SDL as the window procedure receives them.
#include <SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "platform/system/key_state.h"
#include "platform/system/message_pump.h"
#include "platform/system/video.h"
#include "platform/system/virtual_key.h"
#include "platform/system/window.h"
#include "sdl_events.h"

namespace {

using Id = sys::MessageId;

// Records each message in received and then hands it to defWindowProc, so default handling still
// runs. Tests push SDL events, which only queues them, then pump and check received by index.
class InputMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sys::initVideo());
    sys::registerClass({"InputApp", [this](sys::Window& w, Id id, sys::WParam wp, sys::LParam lp) {
                          received.push_back(sys::Message{&w, id, wp, lp, 0});
                          return sys::defWindowProc(w, id, wp, lp);
                        }});
    window = sys::createWindow("InputApp", "input", sys::WindowStyleOverlapped, {0, 0, 400, 300});
    ASSERT_NE(window, nullptr);
    window->show(sys::ShowCommand::Normal);
    // Showing the window causes messages of its own; they are pumped and dropped so that
    // received[0] is the first message a test brings about.
    sys::pumpMessages();
    received.clear();
  }

  void TearDown() override {
    window->show(sys::ShowCommand::Hide);  // lets go of every key
    // Reset here rather than left to the destructor: members are destroyed in reverse order, so
    // received would go before window, and a message sent while the window closes would be written
    // to a dead vector.
    window.reset();
    sys::unregisterClass("InputApp");
    sys::pumpMessages();
  }

  void pushKey(SDL_Scancode scancode, bool down, bool repeat = false) {
    sdlevents::pushKey(*window, scancode, down, repeat);
  }

  // Types other than SDL_MOUSEMOTION go out as button events, and among those anything but
  // SDL_MOUSEBUTTONDOWN counts as a release. The button is ignored for motion.
  void pushMouse(Uint32 type, int x, int y, Uint8 button = 0) {
    if (type == SDL_MOUSEMOTION) {
      sdlevents::pushMouseMotion(*window, x, y);
    } else {
      sdlevents::pushMouseButton(*window, button, type == SDL_MOUSEBUTTONDOWN, x, y);
    }
  }

  std::unique_ptr<sys::Window> window;
  std::vector<sys::Message> received;
};

TEST_F(InputMessagesTest, KeyMessagesCarryVirtualKeyScanCodeAndTransitionBits) {
  pushKey(SDL_SCANCODE_ESCAPE, true);
  pushKey(SDL_SCANCODE_ESCAPE, true, true);
  pushKey(SDL_SCANCODE_ESCAPE, false);
  pushKey(SDL_SCANCODE_LEFT, true);
  // Expected order: KeyDown, Char, KeyDown, Char, KeyUp for Escape, then KeyDown for Left, which
  // makes no character.
  sys::pumpMessages();
  // Escape down also yields its control character through translateMessage.
  ASSERT_EQ(received.size(), 6u);
  EXPECT_EQ(received[0].id, Id::KeyDown);
  EXPECT_EQ(received[0].wparam, sys::VkEscape);
  // Repeat count 1 in the low word and scan code 0x01 from bit 16 up give 0x00010001. Comparing
  // the whole value also shows that a first press sets none of the flags.
  EXPECT_EQ(received[0].lparam, 1 | (0x01 << 16));
  EXPECT_EQ(received[1].id, Id::Char);
  EXPECT_EQ(received[1].wparam, 0x1Bu);
  EXPECT_TRUE(received[2].lparam & sys::KeyFlagWasDown) << "auto-repeat";
  EXPECT_EQ(received[4].id, Id::KeyUp);
  EXPECT_TRUE(received[4].lparam & sys::KeyFlagWasDown);
  EXPECT_TRUE(received[4].lparam & sys::KeyFlagGoingUp);
  EXPECT_EQ(received[5].wparam, sys::VkLeft);
  EXPECT_TRUE(received[5].lparam & sys::KeyFlagExtended);
  pushKey(SDL_SCANCODE_LEFT, false);
  sys::pumpMessages();
}

TEST_F(InputMessagesTest, AltReturnIsASystemKeyWithTheAltBit) {
  pushKey(SDL_SCANCODE_RETURN, true);
  pushKey(SDL_SCANCODE_RETURN, false);
  pushKey(SDL_SCANCODE_LALT, true);
  pushKey(SDL_SCANCODE_RETURN, true);
  pushKey(SDL_SCANCODE_RETURN, false);
  pushKey(SDL_SCANCODE_LALT, false);
  sys::pumpMessages();
  // Characters are left out so that the key messages line up with the six pushed events: 0 and 1
  // are Return alone, 2 and 5 are Alt, 3 and 4 are Return while Alt is held.
  std::vector<sys::Message> keys;
  for (const sys::Message& m : received) {
    if (m.id != Id::Char) keys.push_back(m);
  }
  ASSERT_EQ(keys.size(), 6u);
  EXPECT_EQ(keys[0].id, Id::KeyDown);
  EXPECT_FALSE(keys[0].lparam & sys::KeyFlagAltDown);
  EXPECT_EQ(keys[2].id, Id::SysKeyDown);
  EXPECT_EQ(keys[2].wparam, sys::VkMenu);
  EXPECT_EQ(keys[3].id, Id::SysKeyDown);
  EXPECT_EQ(keys[3].wparam, sys::VkReturn);
  EXPECT_TRUE(keys[3].lparam & sys::KeyFlagAltDown);
  EXPECT_EQ(keys[4].id, Id::SysKeyUp);
  EXPECT_EQ(keys[5].id, Id::SysKeyUp);
}

TEST_F(InputMessagesTest, AltF4ClosesThroughTheDefaultProcedure) {
  pushKey(SDL_SCANCODE_LALT, true);
  pushKey(SDL_SCANCODE_F4, true);
  sys::pumpMessages();
  // No key-up is pushed, so Alt can read as up only because closing the window let go of it. The
  // unique_ptr still holds the object, which is why it can be asked after its destruction.
  EXPECT_TRUE(window->isDestroyed());
  EXPECT_FALSE(sys::isScancodeDown(SDL_SCANCODE_LALT)) << "keys are released with the focus";
}

TEST_F(InputMessagesTest, TextBecomesOneCharPerCodePoint) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  e.text.windowID = window->sdlWindowId();
  // 0xC3 0xA9 decodes as (0x03 << 6) | 0x29 = 0xE9, and the next three bytes as 0x20AC. 0xFF can
  // begin no UTF-8 sequence and yields no message, so seven bytes become three characters.
  SDL_strlcpy(e.text.text, "a\xC3\xA9\xE2\x82\xAC\xFF",
              sizeof(e.text.text));  // a, é, €, a stray byte
  SDL_PushEvent(&e);
  sys::pumpMessages();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].wparam, sys::WParam('a'));
  EXPECT_EQ(received[1].wparam, 0xE9u);
  EXPECT_EQ(received[2].wparam, 0x20ACu);
}

TEST_F(InputMessagesTest, MouseMessagesCarrySignedPositionsAndButtonState) {
  pushMouse(SDL_MOUSEMOTION, -5, 12);
  pushMouse(SDL_MOUSEBUTTONDOWN, 30, 40, SDL_BUTTON_LEFT);
  pushMouse(SDL_MOUSEMOTION, 31, 41);
  pushMouse(SDL_MOUSEBUTTONUP, 31, 41, SDL_BUTTON_LEFT);
  pushMouse(SDL_MOUSEBUTTONDOWN, 1, 1, SDL_BUTTON_RIGHT);
  pushMouse(SDL_MOUSEBUTTONUP, 1, 1, SDL_BUTTON_RIGHT);
  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  wheel.wheel.windowID = window->sdlWindowId();
  wheel.wheel.y = -2;
  SDL_PushEvent(&wheel);
  sys::pumpMessages();
  ASSERT_EQ(received.size(), 7u);
  EXPECT_EQ(received[0].id, Id::MouseMove);
  // In a 16-bit half -5 is stored as 0xFFFB; reading it back without sign extension would give
  // 65531.
  EXPECT_EQ(sys::xFromLParam(received[0].lparam), -5);
  EXPECT_EQ(sys::yFromLParam(received[0].lparam), 12);
  EXPECT_EQ(received[1].id, Id::LButtonDown);
  EXPECT_EQ(received[1].wparam & sys::MouseKeyLButton, sys::MouseKeyLButton);
  EXPECT_EQ(received[2].wparam & sys::MouseKeyLButton, sys::MouseKeyLButton) << "dragging";
  EXPECT_EQ(received[3].id, Id::LButtonUp);
  // The button bits describe the state after the event: set in the button's own down message,
  // still set while dragging, already clear in its up message.
  EXPECT_EQ(received[3].wparam & sys::MouseKeyLButton, 0u);
  EXPECT_EQ(received[4].id, Id::RButtonDown);
  EXPECT_EQ(received[5].id, Id::RButtonUp);
  EXPECT_EQ(received[6].id, Id::MouseWheel);
  EXPECT_EQ(static_cast<std::int16_t>(sys::hiWord(received[6].wparam)), -2 * sys::WheelDelta);
}

TEST_F(InputMessagesTest, KeyStateFollowsEventsAndIsClearedWhenFocusGoes) {
  pushKey(SDL_SCANCODE_T, true);
  pushKey(SDL_SCANCODE_RSHIFT, true);
  // Collecting alone is enough to update the key state; no message has to be dispatched first.
  sys::collectEvents();
  EXPECT_TRUE(sys::isScancodeDown(SDL_SCANCODE_T));
  EXPECT_TRUE(sys::isVirtualKeyDown(sys::VkShift));
  EXPECT_TRUE(sys::isVirtualKeyDown(sys::VkRShift));
  EXPECT_FALSE(sys::isVirtualKeyDown(sys::VkLShift));
  const std::uint32_t serial = sys::foregroundSerial();
  SDL_Event e{};
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = window->sdlWindowId();
  e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  SDL_PushEvent(&e);
  sys::collectEvents();
  // T was never released by an event, so this reads false only because the focus loss cleared it.
  EXPECT_FALSE(sys::isScancodeDown(SDL_SCANCODE_T));
  EXPECT_NE(sys::foregroundSerial(), serial);
  EXPECT_EQ(sys::foregroundWindow(), nullptr);
}

// One row of the table: an SDL scancode, then the virtual key and the scan code it must give.
struct KeyCase {
  SDL_Scancode scancode;
  sys::VirtualKey key;
  int scanCode;
};

TEST(VirtualKeyTest, ScancodesMapToVirtualKeysAndScanCodes) {
  // The rows cover the breaks in the numbering: 0 comes after 9 (0x02 + 9 = 0x0B), and F11 jumps
  // from F10's 0x44 to 0x57. Extended keys have 0x80 added, so keypad Enter is 0x1C + 0x80 = 0x9C.
  const KeyCase cases[] = {
      {SDL_SCANCODE_A, sys::VirtualKey('A'), 0x1E},
      {SDL_SCANCODE_Z, sys::VirtualKey('Z'), 0x2C},
      {SDL_SCANCODE_1, sys::VirtualKey('1'), 0x02},
      {SDL_SCANCODE_0, sys::VirtualKey('0'), 0x0B},
      {SDL_SCANCODE_F1, sys::VkF1, 0x3B},
      {SDL_SCANCODE_F10, sys::VirtualKey(sys::VkF1 + 9), 0x44},
      {SDL_SCANCODE_F11, sys::VirtualKey(sys::VkF1 + 10), 0x57},
      {SDL_SCANCODE_F12, sys::VirtualKey(sys::VkF1 + 11), 0x58},
      {SDL_SCANCODE_RCTRL, sys::VkControl, 0x9D},
      {SDL_SCANCODE_KP_ENTER, sys::VkReturn, 0x9C},
      {SDL_SCANCODE_DOWN, sys::VkDown, 0xD0},
      {SDL_SCANCODE_SPACE, sys::VkSpace, 0x39},
      {SDL_SCANCODE_UNKNOWN, sys::VkNone, 0},
  };
  for (const KeyCase& c : cases) {
    EXPECT_EQ(sys::virtualKeyFromScancode(c.scancode), c.key) << SDL_GetScancodeName(c.scancode);
    EXPECT_EQ(sys::scanCodeFromSdl(c.scancode), c.scanCode) << SDL_GetScancodeName(c.scancode);
  }
  // Values outside SDL's scancode range, below and above, must give the "no key" answers instead
  // of indexing past a table.
  EXPECT_EQ(sys::virtualKeyFromScancode(-1), sys::VkNone);
  EXPECT_EQ(sys::scanCodeFromSdl(100000), 0);
}

}  // namespace
