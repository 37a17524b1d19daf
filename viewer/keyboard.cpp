#include "viewer/keyboard.h"

namespace Viewer {

bool CKeyboard::init(void*, sys::Window* window) {
  release();
  state.fill(0);
  presses.fill(0);
  auto created = std::make_unique<input::Keyboard>();
  if (created->setCooperativeLevel(window, input::CooperativeNonExclusive |
                                               input::CooperativeForeground) != input::Result::Ok)
    return false;
  // In the background the device cannot be acquired yet; polling acquires it once in front.
  created->acquire();
  device = std::move(created);
  return true;
}

input::Result CKeyboard::read() {
  const input::Result result = device->getDeviceState(state);
  return result == input::Result::Ok ? device->getPresses(presses) : result;
}

void CKeyboard::poll() {
  if (!device) {
    state.fill(0);
    presses.fill(0);
    return;
  }
  device->acquire();
  input::Result result = read();
  if (result == input::Result::InputLost || result == input::Result::NotAcquired) {
    // The second read is looked at too: a keyboard that could not be read shows no key down,
    // never the keys of an earlier frame.
    if (device->acquire() == input::Result::Ok) result = read();
  }
  if (result != input::Result::Ok) {
    state.fill(0);
    presses.fill(0);
  }
}

uint8_t CKeyboard::isKeyDown(int code) const {
  if (code < 0 || code >= static_cast<int>(state.size())) return 0;
  return state[static_cast<size_t>(code)] & 0x80;
}

unsigned CKeyboard::keyPresses(int code) const {
  if (code < 0 || code >= static_cast<int>(presses.size())) return 0;
  return presses[static_cast<size_t>(code)];
}

void CKeyboard::release() {
  if (device) device->unacquire();
  device.reset();
}

}  // namespace Viewer
