#pragma once
// The viewer's keyboard: the system keyboard polled once per frame into a 256-byte state indexed
// by key code (platform/input/key.h numbering), and each key's presses since the poll before. It
// reads keys only while its window is in front.
#include <cstdint>
#include <memory>

#include "platform/input/keyboard.h"

namespace sys {
class Window;
}

namespace Viewer {

class CKeyboard {
 public:
  CKeyboard() = default;
  CKeyboard(const CKeyboard&) = delete;
  CKeyboard& operator=(const CKeyboard&) = delete;
  ~CKeyboard() { release(); }

  // The application instance is not needed by the platform's keyboard; it is kept in the
  // signature so that callers pass what they have.
  bool init(void* instance, sys::Window* window);
  // A keyboard whose input was lost (the window went to the background) reads no key down and
  // no press.
  void poll();
  // Non-zero while the key is down.
  uint8_t isKeyDown(int code) const;
  // How many times the key went down between the poll before and the last one: a press too
  // short to be seen down by any poll still counts, and a held key's repeats do not.
  unsigned keyPresses(int code) const;
  void release();

  bool isCreated() const { return device != nullptr; }

 private:
  input::Result read();

  input::KeyState state{};
  input::KeyPresses presses{};
  std::unique_ptr<input::Keyboard> device;
};

}  // namespace Viewer
