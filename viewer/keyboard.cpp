#include "viewer/keyboard.h"

namespace Viewer {

bool CKeyboard::init(void*, sys::Window* window) {
  release();
  state.fill(0);
  auto created = std::make_unique<input::Keyboard>();
  if (created->setCooperativeLevel(window, input::CooperativeNonExclusive |
                                               input::CooperativeForeground) != input::Result::Ok)
    return false;
  // In the background the device cannot be acquired yet; polling acquires it once in front.
  created->acquire();
  device = std::move(created);
  return true;
}

void CKeyboard::poll() {
  if (!device) {
    state.fill(0);
    return;
  }
  device->acquire();
  input::Result result = device->getDeviceState(state);
  if (result == input::Result::InputLost || result == input::Result::NotAcquired) {
    // The second read is looked at too: a keyboard that could not be read shows no key down,
    // never the keys of an earlier frame.
    if (device->acquire() == input::Result::Ok) result = device->getDeviceState(state);
  }
  if (result != input::Result::Ok) state.fill(0);
}

uint8_t CKeyboard::isKeyDown(int code) const {
  if (code < 0 || code >= static_cast<int>(state.size())) return 0;
  return state[static_cast<size_t>(code)] & 0x80;
}

void CKeyboard::release() {
  if (device) device->unacquire();
  device.reset();
}

}  // namespace Viewer
