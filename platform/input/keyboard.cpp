/*
 * Turns the system layer's per-scancode state and press counters into reads indexed by key code.
 * setCooperativeLevel has to come first, since acquire refuses without a window, and both reads go
 * through takeEvents, which pumps events and checks that the acquisition still stands. When it
 * answers InputLost, the caller has to acquire again before a read can succeed.
 */
#include "platform/input/keyboard.h"

#include <cstring>

#include "platform/input/key.h"
#include "platform/system/key_state.h"
#include "platform/system/virtual_key.h"
#include "platform/system/window.h"

namespace input {

std::uint8_t keyFromSdlScancode(int sdlScancode) {
  return static_cast<std::uint8_t>(sys::scanCodeFromSdl(sdlScancode));
}

Result Keyboard::setCooperativeLevel(sys::Window* window, unsigned level) {
  const bool foreground = (level & CooperativeForeground) != 0;
  const bool background = (level & CooperativeBackground) != 0;
  const bool exclusive = (level & CooperativeExclusive) != 0;
  const bool shared = (level & CooperativeNonExclusive) != 0;
  // Comparing the flags for equality refuses both and neither in one test: level 0x5 passes, while
  // 0x4 names no exclusivity and 0xD names both foreground and background.
  if (!window || foreground == background || exclusive == shared) return Result::InvalidParam;
  unacquire();
  window_ = window;
  level_ = level;
  // Presses made before the device was set up for its window are not reported.
  for (int scancode = 0; scancode < sys::ScancodeCount; ++scancode)
    pressesTaken_[scancode] = sys::scancodePressCount(scancode);
  return Result::Ok;
}

bool Keyboard::inForeground() const {
  if (level_ & CooperativeBackground) return true;
  // The window object may be gone by now (the owner deleted it before the device): only the
  // foreground window, which is alive, is looked into.
  return window_ && sys::foregroundWindow() == window_ && !window_->isDestroyed();
}

Result Keyboard::acquire() {
  if (!window_) return Result::InvalidParam;
  sys::collectEvents();
  if (!inForeground()) return Result::OtherAppHasPriority;
  acquired_ = true;
  acquiredSerial_ = sys::foregroundSerial();
  return Result::Ok;
}

void Keyboard::unacquire() { acquired_ = false; }

Result Keyboard::takeEvents() {
  if (!acquired_) return Result::NotAcquired;
  // Fresh events first, so a focus change or key release since the last pump counts.
  sys::collectEvents();
  // Serials are compared, not windows, so a serial that has moved on ends the acquisition even if
  // the window is in front again.
  if ((level_ & CooperativeForeground) && sys::foregroundSerial() != acquiredSerial_) {
    acquired_ = false;
    return Result::InputLost;
  }
  return Result::Ok;
}

Result Keyboard::getDeviceState(void* state, std::size_t size) {
  if (!state || size != KeyStateSize) return Result::InvalidParam;
  const Result taken = takeEvents();
  if (taken != Result::Ok) return taken;
  KeyState keys{};
  for (int scancode = 0; scancode < sys::ScancodeCount; ++scancode) {
    if (!sys::isScancodeDown(scancode)) continue;
    const std::uint8_t code = keyFromSdlScancode(scancode);
    // Code 0 marks a scancode without a key code, so byte 0 stays clear.
    if (code != 0) keys[code] = 0x80;
  }
  std::memcpy(state, keys.data(), keys.size());
  return Result::Ok;
}

Result Keyboard::getPresses(KeyPresses& presses) {
  const Result taken = takeEvents();
  if (taken != Result::Ok) return taken;
  presses.fill(0);
  for (int scancode = 0; scancode < sys::ScancodeCount; ++scancode) {
    const std::uint32_t count = sys::scancodePressCount(scancode);
    // Unsigned subtraction stays right when the counter wraps: from 0xFFFFFFFF to 1 gives 2.
    const std::uint32_t fresh = count - pressesTaken_[scancode];
    pressesTaken_[scancode] = count;
    const std::uint8_t code = keyFromSdlScancode(scancode);
    // Adds rather than assigns, so scancodes that share one key code sum their presses.
    if (fresh != 0 && code != 0) presses[code] += fresh;
  }
  return Result::Ok;
}

const char* resultName(Result result) {
  switch (result) {
    case Result::Ok:
      return "Ok";
    case Result::InputLost:
      return "InputLost";
    case Result::NotAcquired:
      return "NotAcquired";
    case Result::OtherAppHasPriority:
      return "OtherAppHasPriority";
    case Result::InvalidParam:
      return "InvalidParam";
  }
  return "Unknown";
}

}  // namespace input
