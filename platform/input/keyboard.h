#pragma once
// The polled system keyboard: a device that is acquired for a window and read once a frame into a
// 256-byte state indexed by key code (key.h); a key is down while its byte has the high bit set.
// Beside the state it gives each key's presses since it was last asked: a key pressed and let go
// between two reads never shows in the state, yet counts as a press.
//
// Foreground cooperation is the only kind the layer honours fully: the device reads keys only
// while its window has the keyboard focus. When the focus goes, the next read answers InputLost
// and the device is no longer acquired (NotAcquired); acquiring fails with OtherAppHasPriority
// until the window is in front again.
#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/system/key_state.h"

namespace sys {
class Window;
}

namespace input {

enum class Result {
  Ok,
  InputLost,            // the focus went since the last read; acquire again
  NotAcquired,          // read before acquiring
  OtherAppHasPriority,  // acquire while the window is in the background
  InvalidParam,
};

enum CooperativeLevel : unsigned {
  CooperativeExclusive = 0x1,
  CooperativeNonExclusive = 0x2,
  CooperativeForeground = 0x4,
  CooperativeBackground = 0x8,
};

constexpr std::size_t KeyStateSize = 256;
using KeyState = std::array<std::uint8_t, KeyStateSize>;
// How many times each key went down, indexed by key code.
using KeyPresses = std::array<unsigned, KeyStateSize>;

class Keyboard {
 public:
  Keyboard() = default;
  ~Keyboard() { unacquire(); }
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // window may not be null; exactly one of foreground / background and of exclusive /
  // non-exclusive. Changing the level lets go of the device.
  Result setCooperativeLevel(sys::Window* window, unsigned level);

  Result acquire();
  void unacquire();
  bool isAcquired() const { return acquired_; }

  // Fills the whole state (every byte, 0x80 for keys down). size must be KeyStateSize. On any
  // answer other than Ok the state is left as it was.
  Result getDeviceState(void* state, std::size_t size);
  Result getDeviceState(KeyState& state) { return getDeviceState(state.data(), state.size()); }

  // The presses of each key since the previous call (at the first call, since the cooperative
  // level was set); the repeats of a held key are no presses. Key events reach only the
  // window in front, so presses are those made there. The answers are those of getDeviceState;
  // on any but Ok the presses are left as they were and none is taken.
  Result getPresses(KeyPresses& presses);

 private:
  bool inForeground() const;
  // Takes the pending events; InputLost (and no longer acquired) when the focus went meanwhile.
  Result takeEvents();

  sys::Window* window_ = nullptr;
  unsigned level_ = 0;
  bool acquired_ = false;
  std::uint32_t acquiredSerial_ = 0;
  // The pump's press counts, per scan code, as last handed out.
  std::array<std::uint32_t, sys::ScancodeCount> pressesTaken_{};
};

const char* resultName(Result result);

}  // namespace input
