/*
 * Feeds made-up SDL key and focus events to a window and checks what input::Keyboard reports: keys
 * held, presses counted between reads, and the result codes for lost focus, a missing acquire or
 * bad arguments. The fixture sets up a foreground, non-exclusive device, which has to be acquired
 * before a read succeeds. A read takes in events that are still queued, so most checks push and
 * then read without pumping. A focus loss is reported once as InputLost; from then on the device
 * is unacquired until acquire succeeds again.
 */
#include "platform/input/keyboard.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <memory>

#include "../system/sdl_events.h"
#include "platform/input/key.h"
#include "platform/system/message_pump.h"
#include "platform/system/video.h"
#include "platform/system/window.h"

namespace {

using input::Key;
using input::Result;

class KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sys::initVideo());
    sys::registerClass({"KeyApp", sys::defWindowProc});
    window = sys::createWindow("KeyApp", "keys", sys::WindowStyleOverlapped, {0, 0, 320, 240});
    ASSERT_NE(window, nullptr);
    window->show(sys::ShowCommand::Normal);
    // Only the level is set here. The device stays unacquired, which the press-count test relies
    // on for its first NotAcquired.
    ASSERT_EQ(keyboard.setCooperativeLevel(
                  window.get(), input::CooperativeNonExclusive | input::CooperativeForeground),
              Result::Ok);
  }

  void TearDown() override {
    // A test may already have deleted the window, so hiding it has to be conditional.
    if (window) window->show(sys::ShowCommand::Hide);
    window.reset();
    sys::unregisterClass("KeyApp");
    sys::pumpMessages();
  }

  void pushKey(SDL_Scancode scancode, bool down) { sdlevents::pushKey(*window, scancode, down); }

  void pushFocus(bool gained) {
    sdlevents::pushWindowEvent(*window,
                               gained ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST);
  }

  // The viewer's poll: on a lost or unacquired device acquire and read once more; still failing
  // means no key down.
  input::KeyState poll() {
    input::KeyState state{};
    // The result can be ignored: a refused acquire shows up as a failed read on the next line.
    keyboard.acquire();
    Result result = keyboard.getDeviceState(state);
    if (result == Result::InputLost || result == Result::NotAcquired) {
      // InputLost also drops the acquisition, so reading again without a new acquire would only
      // give NotAcquired. If the focus has come back meanwhile, this second round succeeds.
      if (keyboard.acquire() == Result::Ok) result = keyboard.getDeviceState(state);
    }
    // A failed read does not write to the buffer, so the all-up state has to be filled in here.
    if (result != Result::Ok) state.fill(0);
    return state;
  }

  std::unique_ptr<sys::Window> window;
  input::Keyboard keyboard;
};

struct KeyCase {
  SDL_Scancode scancode;
  Key key;
};

TEST_F(KeyboardTest, EachKeyLightsItsOwnCode) {
  const KeyCase cases[] = {
      {SDL_SCANCODE_ESCAPE, Key::Escape},
      {SDL_SCANCODE_F1, Key::F1},
      {SDL_SCANCODE_F2, Key::F2},
      {SDL_SCANCODE_F3, Key::F3},
      {SDL_SCANCODE_F5, Key::F5},
      {SDL_SCANCODE_F6, Key::F6},
      {SDL_SCANCODE_F11, Key::F11},
      {SDL_SCANCODE_F12, Key::F12},
      {SDL_SCANCODE_A, Key::A},
      {SDL_SCANCODE_C, Key::C},
      {SDL_SCANCODE_P, Key::P},
      {SDL_SCANCODE_R, Key::R},
      {SDL_SCANCODE_T, Key::T},
      {SDL_SCANCODE_U, Key::U},
      {SDL_SCANCODE_W, Key::W},
      {SDL_SCANCODE_Z, Key::Z},
      {SDL_SCANCODE_1, Key::Digit1},
      {SDL_SCANCODE_0, Key::Digit0},
      {SDL_SCANCODE_SPACE, Key::Space},
      {SDL_SCANCODE_RETURN, Key::Return},
      {SDL_SCANCODE_KP_ENTER, Key::NumpadEnter},
      {SDL_SCANCODE_LSHIFT, Key::LShift},
      {SDL_SCANCODE_RSHIFT, Key::RShift},
      {SDL_SCANCODE_LCTRL, Key::LControl},
      {SDL_SCANCODE_RCTRL, Key::RControl},
      {SDL_SCANCODE_LALT, Key::LMenu},
      {SDL_SCANCODE_RALT, Key::RMenu},
      {SDL_SCANCODE_UP, Key::Up},
      {SDL_SCANCODE_DOWN, Key::Down},
      {SDL_SCANCODE_LEFT, Key::Left},
      {SDL_SCANCODE_RIGHT, Key::Right},
      {SDL_SCANCODE_PAGEUP, Key::Prior},
      {SDL_SCANCODE_DELETE, Key::Delete},
      {SDL_SCANCODE_KP_7, Key::Numpad7},
      {SDL_SCANCODE_KP_DIVIDE, Key::Divide},
  };
  for (const KeyCase& c : cases) {
    pushKey(c.scancode, true);
    const input::KeyState down = poll();
    // Released before the checks so that the next key is read alone; a key still held would light
    // a second code.
    pushKey(c.scancode, false);
    const input::KeyState up = poll();
    // Goes through the whole array, not just the expected entry, so that two keys sharing a code,
    // such as Return and NumpadEnter, or one key lighting two codes, would fail.
    for (std::size_t code = 0; code < down.size(); ++code) {
      const bool expected = code == input::keyIndex(c.key);
      EXPECT_EQ(down[code], expected ? 0x80 : 0)
          << SDL_GetScancodeName(c.scancode) << " code " << code;
    }
    EXPECT_EQ(up[input::keyIndex(c.key)], 0) << SDL_GetScancodeName(c.scancode);
  }
}

// The table test above goes through keyIndex on both sides and would still pass if the enum were
// renumbered along with the mapping. These literals pin the numbers themselves.
TEST_F(KeyboardTest, ViewerKeyCodesKeepTheirStoredValues) {
  EXPECT_EQ(input::keyIndex(Key::Space), 0x39);
  EXPECT_EQ(input::keyIndex(Key::T), 0x14);
  EXPECT_EQ(input::keyIndex(Key::R), 0x13);
  EXPECT_EQ(input::keyIndex(Key::F2), 0x3C);
  EXPECT_EQ(input::keyIndex(Key::F3), 0x3D);
  EXPECT_EQ(input::keyIndex(Key::F5), 0x3F);
  EXPECT_EQ(input::keyIndex(Key::F6), 0x40);
  EXPECT_EQ(input::keyIndex(Key::P), 0x19);
  EXPECT_EQ(input::keyIndex(Key::C), 0x2E);
  EXPECT_EQ(input::keyIndex(Key::U), 0x16);
}

TEST_F(KeyboardTest, LosingTheFocusLosesTheInputAndReadsNoKeys) {
  ASSERT_EQ(keyboard.acquire(), Result::Ok);
  pushKey(SDL_SCANCODE_T, true);
  input::KeyState state{};
  ASSERT_EQ(keyboard.getDeviceState(state), Result::Ok);
  EXPECT_EQ(state[input::keyIndex(Key::T)], 0x80);

  pushFocus(false);
  // 0x55 is neither of the values a read stores, 0 or 0x80, so a write by the failing read would
  // show.
  state.fill(0x55);
  EXPECT_EQ(keyboard.getDeviceState(state), Result::InputLost);
  EXPECT_EQ(state[0], 0x55) << "a failed read leaves the buffer alone";
  EXPECT_FALSE(keyboard.isAcquired());
  EXPECT_EQ(keyboard.getDeviceState(state), Result::NotAcquired);
  EXPECT_EQ(keyboard.acquire(), Result::OtherAppHasPriority);
  // T was pressed and never released, yet it reads as up: both of poll's attempts fail in the
  // background and it returns zeros.
  EXPECT_EQ(poll()[input::keyIndex(Key::T)], 0) << "no keys in the background";

  pushFocus(true);
  // Pressed again, so the check does not depend on whether a key held before the loss is still
  // counted as down.
  pushKey(SDL_SCANCODE_T, true);
  EXPECT_EQ(poll()[input::keyIndex(Key::T)], 0x80) << "reacquired once in front again";
  pushKey(SDL_SCANCODE_T, false);
  poll();
}

TEST_F(KeyboardTest, FocusLostAndRegainedBetweenReadsStillReportsTheLoss) {
  ASSERT_EQ(keyboard.acquire(), Result::Ok);
  // Both events are queued before the read, so the window is in front again by then. Looking only
  // at the current focus would miss the loss.
  pushFocus(false);
  pushFocus(true);
  input::KeyState state{};
  EXPECT_EQ(keyboard.getDeviceState(state), Result::InputLost);
  EXPECT_EQ(keyboard.acquire(), Result::Ok);
  EXPECT_EQ(keyboard.getDeviceState(state), Result::Ok);
}

// Presses are counted as the pump takes the key events, so a press and release that both come
// between two reads count though no read sees the key down; a held key's repeats do not count.
TEST_F(KeyboardTest, EveryPressCountsOnceBetweenReads) {
  // Fills the counts with 99 first, so that a refused read, which leaves them alone, differs from
  // a successful one that stores 0.
  const auto presses = [&](input::KeyPresses& out) {
    out.fill(99);
    return keyboard.getPresses(out);
  };
  input::KeyPresses taken{};
  EXPECT_EQ(presses(taken), Result::NotAcquired);
  EXPECT_EQ(taken[0], 99u) << "a failed read leaves the counts alone";

  pushKey(SDL_SCANCODE_A, true);
  pushKey(SDL_SCANCODE_A, false);
  // Pumping here makes the press of A old news before the second device exists; left in the queue,
  // it would be taken in by that device's first read.
  sys::pumpMessages();
  // A device set up after the press does not report it.
  input::Keyboard later;
  ASSERT_EQ(later.setCooperativeLevel(
                window.get(), input::CooperativeNonExclusive | input::CooperativeForeground),
            Result::Ok);
  ASSERT_EQ(later.acquire(), Result::Ok);
  ASSERT_EQ(later.getPresses(taken), Result::Ok);
  EXPECT_EQ(taken[input::keyIndex(Key::A)], 0u);

  // The device was not acquired when A went down. Its count starts with setCooperativeLevel in
  // SetUp, not with acquire, so the press is there to be read.
  ASSERT_EQ(keyboard.acquire(), Result::Ok);
  ASSERT_EQ(presses(taken), Result::Ok);
  EXPECT_EQ(taken[input::keyIndex(Key::A)], 1u) << "pressed after this device was set up";
  for (int tap = 0; tap < 2; ++tap) {
    pushKey(SDL_SCANCODE_F2, true);
    pushKey(SDL_SCANCODE_F2, false);
  }
  pushKey(SDL_SCANCODE_P, true);
  // The last argument marks the event as a repeat of a key already held, so P stays at one press.
  sdlevents::pushKey(*window, SDL_SCANCODE_P, true, true);
  input::KeyState state{};
  // This read takes in the queued events but must leave the counts for getPresses. F2 reads as up
  // because its last event was a release, although it was pressed twice.
  ASSERT_EQ(keyboard.getDeviceState(state), Result::Ok);
  EXPECT_EQ(state[input::keyIndex(Key::F2)], 0);
  ASSERT_EQ(presses(taken), Result::Ok);
  // A is expected at 0 here as well: the previous getPresses handed out its one press and cleared
  // it.
  for (std::size_t code = 0; code < taken.size(); ++code) {
    const unsigned expected = code == input::keyIndex(Key::F2)  ? 2u
                              : code == input::keyIndex(Key::P) ? 1u
                                                                : 0u;
    EXPECT_EQ(taken[code], expected) << "code " << code;
  }
  // Held on, repeating: no further press until it is let go and pressed again.
  sdlevents::pushKey(*window, SDL_SCANCODE_P, true, true);
  ASSERT_EQ(presses(taken), Result::Ok);
  EXPECT_EQ(taken[input::keyIndex(Key::P)], 0u);
  pushKey(SDL_SCANCODE_P, false);
  pushKey(SDL_SCANCODE_P, true);
  ASSERT_EQ(presses(taken), Result::Ok);
  EXPECT_EQ(taken[input::keyIndex(Key::P)], 1u);
  pushKey(SDL_SCANCODE_P, false);

  // getPresses reports a focus loss just as getDeviceState does, and leaves the 99s in place.
  pushFocus(false);
  EXPECT_EQ(presses(taken), Result::InputLost);
  EXPECT_EQ(taken[0], 99u);
}

TEST_F(KeyboardTest, BadArgumentsAreRefused) {
  input::Keyboard fresh;
  input::KeyState state{};
  EXPECT_EQ(fresh.acquire(), Result::InvalidParam) << "no window yet";
  EXPECT_EQ(fresh.getDeviceState(state), Result::NotAcquired);
  EXPECT_EQ(fresh.setCooperativeLevel(
                nullptr, input::CooperativeNonExclusive | input::CooperativeForeground),
            Result::InvalidParam);
  // The level has to name either foreground or background, not both, and it has to state the
  // exclusivity. This call breaks the first rule and the next one the second.
  EXPECT_EQ(fresh.setCooperativeLevel(window.get(), input::CooperativeForeground |
                                                        input::CooperativeBackground |
                                                        input::CooperativeNonExclusive),
            Result::InvalidParam);
  EXPECT_EQ(fresh.setCooperativeLevel(window.get(), input::CooperativeForeground),
            Result::InvalidParam);
  // Acquired first, so that the refusals below come from the short or null buffer and not from
  // NotAcquired.
  ASSERT_EQ(keyboard.acquire(), Result::Ok);
  std::uint8_t small[16];
  EXPECT_EQ(keyboard.getDeviceState(small, sizeof(small)), Result::InvalidParam);
  EXPECT_EQ(keyboard.getDeviceState(nullptr, input::KeyStateSize), Result::InvalidParam);
}

TEST_F(KeyboardTest, BackgroundDevicesReadWithoutTheFocus) {
  // Replaces the foreground level from SetUp on the same device. With that level, acquire would
  // answer OtherAppHasPriority once the focus is gone.
  ASSERT_EQ(keyboard.setCooperativeLevel(
                window.get(), input::CooperativeNonExclusive | input::CooperativeBackground),
            Result::Ok);
  pushFocus(false);
  ASSERT_EQ(keyboard.acquire(), Result::Ok);
  input::KeyState state{};
  EXPECT_EQ(keyboard.getDeviceState(state), Result::Ok);
}

TEST_F(KeyboardTest, AClosedWindowReadsNoKeys) {
  ASSERT_EQ(keyboard.acquire(), Result::Ok);
  pushKey(SDL_SCANCODE_P, true);
  // Closes the window but keeps its object, unlike the next test, which deletes the object too. P
  // is still down, and poll must not report it.
  window->destroy();
  EXPECT_EQ(poll()[input::keyIndex(Key::P)], 0);
}

// The owner may delete the window object before the device that was given it.
TEST_F(KeyboardTest, ADeletedWindowReadsNoKeys) {
  ASSERT_EQ(keyboard.acquire(), Result::Ok);
  pushKey(SDL_SCANCODE_P, true);
  window.reset();
  EXPECT_EQ(poll()[input::keyIndex(Key::P)], 0);
  // Gives the same answer as a window in the background, not the InvalidParam of a device that was
  // never given a window.
  EXPECT_EQ(keyboard.acquire(), Result::OtherAppHasPriority);
}

}  // namespace
