/*
 * Turns SDL events into window messages, queues them and hands them to the program's loop.
 * collectEvents drains SDL through translateEvent, whose handlers record key and mouse state and
 * append messages; peekMessage and isMessageWaiting call it before they look at the queue. SDL
 * window events skip this queue and go straight to their window. Everything shares one PumpState
 * without a lock, so the calls belong on one thread.
 */
#include "platform/system/message_pump.h"

#include <SDL.h>

#include <array>
#include <cstring>
#include <deque>

#include "platform/system/clock.h"
#include "platform/system/key_state.h"
#include "platform/system/pump_internal.h"
#include "platform/system/utf8.h"
#include "platform/system/virtual_key.h"
#include "platform/system/window.h"

namespace sys {
namespace {

// Both arrays are indexed by SDL scancode. The press counts only grow, and releaseAllKeys leaves
// them alone.
struct PumpState {
  std::deque<Message> queue;
  std::array<bool, ScancodeCount> keysDown{};
  std::array<std::uint32_t, ScancodeCount> presses{};
  std::uint32_t mouseButtons = 0;  // MouseKeys button bits
  Point mouse;                     // last position, client coordinates
};

// Never destroyed, like the window registries: a window destroyed during exit() still drops
// its queued messages here.
PumpState& state() {
  static auto* const pumpState = new PumpState;
  return *pumpState;
}

// The time is when the message is made, not when SDL saw the event, and keeps only the low 32
// bits, so compare times by unsigned difference.
Message makeMessage(Window* window, MessageId id, WParam wparam, LParam lparam) {
  Message message;
  message.window = window;
  message.id = id;
  message.wparam = wparam;
  message.lparam = lparam;
  message.time = static_cast<std::uint32_t>(timeMs());
  return message;
}

void enqueue(Window* window, MessageId id, WParam wparam, LParam lparam) {
  state().queue.push_back(makeMessage(window, id, wparam, lparam));
}

// Events name their window by id; keyboard events typed with no window focused go to the
// foreground window.
Window* targetWindow(std::uint32_t windowId) {
  Window* window = Window::fromSdlWindowId(windowId);
  return window ? window : foregroundWindow();
}

bool isAltDown() { return isVirtualKeyDown(VkMenu); }

// Buttons come from the tracked bits, while Shift and Control are read at the moment of the call.
WParam mouseKeys() {
  WParam keys = state().mouseButtons;
  if (isVirtualKeyDown(VkShift)) keys |= MouseKeyShift;
  if (isVirtualKeyDown(VkControl)) keys |= MouseKeyControl;
  return keys;
}

void onKey(const SDL_KeyboardEvent& event, bool down) {
  const int scancode = event.keysym.scancode;
  if (scancode < 0 || scancode >= ScancodeCount) return;
  const bool wasDown = state().keysDown[scancode];
  // Recorded before the returns below, so isScancodeDown also knows keys that have no window or no
  // virtual key.
  state().keysDown[scancode] = down;
  // Auto-repeat is not a new press: holding a key down adds one to its count, however many events
  // arrive.
  if (down && !wasDown && !event.repeat) ++state().presses[scancode];
  Window* window = targetWindow(event.windowID);
  if (!window) return;
  const VirtualKey key = virtualKeyFromScancode(scancode);
  if (key == VkNone) return;
  const bool alt = isAltDown() || (event.keysym.mod & KMOD_ALT) != 0;
  // Alt, any key held with it, and F10 (nine after F1) go out as system keys, which
  // translateMessage leaves alone.
  const bool system = alt || key == VkMenu || key == VkF1 + 9;
  // Bit 0 is a repeat count of one and bits 16 to 22 hold the scan code: 0x1E gives 0x001E0001.
  LParam lparam = 1 | (LParam(scanCodeFromSdl(scancode) & 0x7F) << 16);
  if (isExtendedScancode(scancode)) lparam |= KeyFlagExtended;
  if (alt) lparam |= KeyFlagAltDown;
  // A key going up was down by definition, so releases carry this flag too.
  if (wasDown || event.repeat || !down) lparam |= KeyFlagWasDown;
  if (!down) lparam |= KeyFlagGoingUp;
  const MessageId id = down ? (system ? MessageId::SysKeyDown : MessageId::KeyDown)
                            : (system ? MessageId::SysKeyUp : MessageId::KeyUp);
  enqueue(window, id, key, lparam);
}

// One Char message per code point of the UTF-8 text; malformed bytes are skipped.
void onText(const SDL_TextInputEvent& event) {
  Window* window = targetWindow(event.windowID);
  if (!window) return;
  const std::size_t size = ::strnlen(event.text, sizeof(event.text));
  for (std::size_t i = 0; i < size;) {
    std::uint32_t codePoint = 0;
    std::size_t length = 0;
    const bool valid = decodeUtf8(event.text + i, size - i, codePoint, length);
    // After a malformed sequence only one byte is skipped, so that a good character behind it
    // survives: in E2 82 41 the first two bytes fail in turn and 41 still arrives as "A".
    i += valid ? length : 1;
    if (valid) enqueue(window, MessageId::Char, codePoint, 1);
  }
}

void onMouseMotion(const SDL_MouseMotionEvent& event) {
  // Kept even when no window matches, because onMouseWheel takes its position from here.
  state().mouse = {event.x, event.y};
  Window* window = Window::fromSdlWindowId(event.windowID);
  if (window) enqueue(window, MessageId::MouseMove, mouseKeys(), makeLParam(event.x, event.y));
}

void onMouseButton(const SDL_MouseButtonEvent& event, bool down) {
  MessageId id;
  WParam bit;
  switch (event.button) {
    case SDL_BUTTON_LEFT:
      id = down ? MessageId::LButtonDown : MessageId::LButtonUp;
      bit = MouseKeyLButton;
      break;
    case SDL_BUTTON_RIGHT:
      id = down ? MessageId::RButtonDown : MessageId::RButtonUp;
      bit = MouseKeyRButton;
      break;
    case SDL_BUTTON_MIDDLE:
      id = down ? MessageId::MButtonDown : MessageId::MButtonUp;
      bit = MouseKeyMButton;
      break;
    default:
      return;
  }
  // The bit changes before mouseKeys() is read: a left press reports the left button as held, its
  // release does not.
  if (down) {
    state().mouseButtons |= static_cast<std::uint32_t>(bit);
  } else {
    state().mouseButtons &= ~static_cast<std::uint32_t>(bit);
  }
  state().mouse = {event.x, event.y};
  Window* window = Window::fromSdlWindowId(event.windowID);
  if (window) enqueue(window, id, mouseKeys(), makeLParam(event.x, event.y));
}

void onMouseWheel(const SDL_MouseWheelEvent& event) {
  Window* window = Window::fromSdlWindowId(event.windowID);
  if (!window || event.y == 0) return;
  int notches = event.y;
  // A flipped direction means the system reversed the scrolling; negating it restores the wheel's
  // physical direction.
  if (event.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
  // Wheel messages carry screen coordinates, whereas moves and buttons carry client ones.
  const Point screen = window->clientToScreen(state().mouse);
  enqueue(window, MessageId::MouseWheel,
          makeWParam(static_cast<int>(mouseKeys()), notches * WheelDelta),
          makeLParam(screen.x, screen.y));
}

void translateEvent(const SDL_Event& event) {
  switch (event.type) {
    case SDL_WINDOWEVENT:
      if (Window* window = Window::fromSdlWindowId(event.window.windowID)) {
        window->handleSdlWindowEvent(event.window.event, event.window.data1, event.window.data2);
      }
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      onKey(event.key, event.type == SDL_KEYDOWN);
      break;
    case SDL_TEXTINPUT:
      onText(event.text);
      break;
    case SDL_MOUSEMOTION:
      onMouseMotion(event.motion);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      onMouseButton(event.button, event.type == SDL_MOUSEBUTTONDOWN);
      break;
    case SDL_MOUSEWHEEL:
      onMouseWheel(event.wheel);
      break;
    case SDL_QUIT:  // a signal asked the program to end
      postQuitMessage(0);
      break;
    default:
      break;
  }
}

bool isControlCharacterKey(WParam key) {
  return key == VkBack || key == VkTab || key == VkReturn || key == VkEscape;
}

}  // namespace

void collectEvents() {
  // Without SDL's event subsystem there is nothing to poll, but posted messages still go through
  // the queue.
  if (!SDL_WasInit(SDL_INIT_EVENTS)) return;
  SDL_Event event;
  while (SDL_PollEvent(&event)) translateEvent(event);
}

bool isScancodeDown(int sdlScancode) {
  return sdlScancode >= 0 && sdlScancode < ScancodeCount && state().keysDown[sdlScancode];
}

// A counter shows a press even when the key went down and up again within one collectEvents call,
// where isScancodeDown sees nothing.
std::uint32_t scancodePressCount(int sdlScancode) {
  return sdlScancode >= 0 && sdlScancode < ScancodeCount ? state().presses[sdlScancode] : 0;
}

bool peekMessage(Message& message, unsigned flags) {
  collectEvents();
  auto& queue = state().queue;
  if (queue.empty()) return false;
  message = queue.front();
  if (flags & PeekRemove) queue.pop_front();
  return true;
}

// The matcher must not post, peek or destroy windows: changing the deque would invalidate the
// iteration.
bool isMessageWaiting(const std::function<bool(const Message&)>& match) {
  collectEvents();
  for (const Message& message : state().queue)
    if (match(message)) return true;
  return false;
}

bool getMessage(Message& message) {
  while (!peekMessage(message, PeekRemove)) {
    if (SDL_WasInit(SDL_INIT_EVENTS)) {
      // The null event leaves what arrived in SDL's own queue, for the next peekMessage to
      // collect.
      SDL_WaitEventTimeout(nullptr, 10);
    } else {
      sleepMs(10);
    }
  }
  return message.id != MessageId::Quit;
}

// Call it only after the key message has left the queue. With PeekNoRemove the key would still be
// at the front and its Char would land ahead of it.
bool translateMessage(const Message& message) {
  if (message.id != MessageId::KeyDown || !isControlCharacterKey(message.wparam)) return false;
  // The character comes right after its key, ahead of anything queued since.
  state().queue.push_front(makeMessage(message.window, MessageId::Char, message.wparam, 1));
  return true;
}

LResult dispatchMessage(const Message& message) {
  // Destroying a window clears its queued messages, but not one the caller has already taken out,
  // hence this check.
  if (!message.window || message.window->isDestroyed()) return 0;
  return message.window->sendMessage(message.id, message.wparam, message.lparam);
}

void postQuitMessage(int exitCode) {
  enqueue(nullptr, MessageId::Quit, static_cast<WParam>(exitCode), 0);
}

void postMessage(Window* window, MessageId id, WParam wparam, LParam lparam) {
  if (window && window->isDestroyed()) return;
  enqueue(window, id, wparam, lparam);
}

// On Quit the messages behind it stay queued. Translating before dispatching puts the Char at the
// front before the window's procedure can post anything of its own.
bool pumpMessages() {
  Message message;
  while (peekMessage(message, PeekRemove)) {
    if (message.id == MessageId::Quit) return false;
    translateMessage(message);
    dispatchMessage(message);
  }
  return true;
}

namespace detail {

// A null window would match thread messages, Quit among them. erase returns the next valid
// iterator, so the loop advances only when it keeps an entry.
void dropQueuedMessages(const Window* window) {
  auto& queue = state().queue;
  for (auto it = queue.begin(); it != queue.end();) {
    it = it->window == window ? queue.erase(it) : it + 1;
  }
}

// Sends no key-up messages. A key still held afterwards is marked down again by its next repeat
// event, without counting as a new press.
void releaseAllKeys() {
  state().keysDown.fill(false);
  state().mouseButtons = 0;
}

}  // namespace detail

// An id without a case of its own falls out of the switch to "Unknown".
const char* messageName(MessageId id) {
  switch (id) {
    case MessageId::Null:
      return "Null";
    case MessageId::Create:
      return "Create";
    case MessageId::Destroy:
      return "Destroy";
    case MessageId::Move:
      return "Move";
    case MessageId::Size:
      return "Size";
    case MessageId::Activate:
      return "Activate";
    case MessageId::Close:
      return "Close";
    case MessageId::Quit:
      return "Quit";
    case MessageId::ShowWindow:
      return "ShowWindow";
    case MessageId::EnterSizeMove:
      return "EnterSizeMove";
    case MessageId::ExitSizeMove:
      return "ExitSizeMove";
    case MessageId::KeyDown:
      return "KeyDown";
    case MessageId::KeyUp:
      return "KeyUp";
    case MessageId::SysKeyDown:
      return "SysKeyDown";
    case MessageId::SysKeyUp:
      return "SysKeyUp";
    case MessageId::Char:
      return "Char";
    case MessageId::MouseMove:
      return "MouseMove";
    case MessageId::LButtonDown:
      return "LButtonDown";
    case MessageId::LButtonUp:
      return "LButtonUp";
    case MessageId::RButtonDown:
      return "RButtonDown";
    case MessageId::RButtonUp:
      return "RButtonUp";
    case MessageId::MButtonDown:
      return "MButtonDown";
    case MessageId::MButtonUp:
      return "MButtonUp";
    case MessageId::MouseWheel:
      return "MouseWheel";
    case MessageId::Paint:
      return "Paint";
    case MessageId::User:
      return "User";
  }
  return "Unknown";
}

}  // namespace sys
