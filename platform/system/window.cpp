/*
 * Gives SDL windows a message-driven interface: a registered class supplies the procedure, and
 * creating a window, changing its state or receiving an SDL event ends in messages to it. Program
 * calls and SDL events go through the same state-changing methods, which compare with the state
 * the window remembers, record the new one and then deliver. During an SDL event the messages are
 * queued and SDL is not asked to repeat what it has just done; otherwise they are sent at once.
 * SDL's later report of a change the program made therefore matches the remembered state and is
 * dropped. A class must be registered before a window of it is created.
 */
#include "platform/system/window.h"

#include <SDL.h>

#include <algorithm>
#include <map>

#include "platform/system/debug_output.h"
#include "platform/system/key_state.h"
#include "platform/system/message_pump.h"
#include "platform/system/pump_internal.h"
#include "platform/system/video.h"
#include "platform/system/virtual_key.h"

namespace sys {
namespace {

// The registries are never destroyed: a program that ends with exit() runs static destructors,
// and a window owned by a process-wide object may be destroyed after any of them.
std::map<std::string, WindowClass>& classes() {
  static auto* const registered = new std::map<std::string, WindowClass>;
  return *registered;
}

// Holds plain pointers and owns nothing. open() adds the entry and destroy() removes it, so an SDL
// event for a closed window finds no object.
std::map<std::uint32_t, Window*>& windowsById() {
  static auto* const windows = new std::map<std::uint32_t, Window*>;
  return *windows;
}

// Null while none of the program's windows is active. Only changeActivation writes it.
Window*& foreground() {
  static Window* window = nullptr;
  return window;
}

// Goes up with every change of activation, so two equal readings mean that the foreground window
// did not change between them.
std::uint32_t& foregroundCounter() {
  static std::uint32_t counter = 0;
  return counter;
}

// The reverse of adjustWindowRect. With a frame, {100, 100, 740, 580} becomes {108, 131, 732,
// 572}.
Rect clientFromWindowRect(const Rect& windowRect, std::uint32_t style) {
  const FrameMetrics frame = frameMetrics(style);
  Rect client{windowRect.left + frame.left, windowRect.top + frame.top,
              windowRect.right - frame.right, windowRect.bottom - frame.bottom};
  // A window smaller than its frame would give a negative size: from 0 to 10 across, left is 8 and
  // right 2, so right becomes 9. For such a window adjustWindowRect does not lead back to the
  // rectangle asked for.
  client.right = std::max(client.right, client.left + 1);
  client.bottom = std::max(client.bottom, client.top + 1);
  return client;
}

}  // namespace

// A name already taken gives false and keeps the first registration, since emplace does not
// overwrite.
bool registerClass(const WindowClass& windowClass) {
  if (windowClass.name.empty() || !windowClass.procedure) return false;
  return classes().emplace(windowClass.name, windowClass).second;
}

// Windows already open are unaffected: each holds its own copy of the procedure.
bool unregisterClass(const std::string& name) { return classes().erase(name) != 0; }

bool isClassRegistered(const std::string& name) { return classes().count(name) != 0; }

// These are fixed figures, not the real frame's extents, so both conversions between window and
// client rectangles agree whatever the window system draws.
FrameMetrics frameMetrics(std::uint32_t style) {
  if (style & WindowStylePopup) return {0, 0, 0, 0};
  // Thick frame on every side plus a caption bar on top.
  return {8, 31, 8, 8};
}

Rect adjustWindowRect(const Rect& client, std::uint32_t style) {
  const FrameMetrics frame = frameMetrics(style);
  return {client.left - frame.left, client.top - frame.top, client.right + frame.right,
          client.bottom + frame.bottom};
}

// When open() fails, the Window is deleted without a Destroy message, because destroy() does
// nothing without an SDL window.
std::unique_ptr<Window> createWindow(const std::string& className, const std::string& title,
                                     std::uint32_t style, const Rect& windowRect) {
  const auto found = classes().find(className);
  if (found == classes().end()) {
    outputDebugString(("createWindow: no window class \"" + className + "\"\n").c_str());
    return nullptr;
  }
  if (!initVideo()) return nullptr;
  std::unique_ptr<Window> window(new Window(className, title, style, found->second.procedure));
  if (!window->open(windowRect)) return nullptr;
  return window;
}

LResult defWindowProc(Window& window, MessageId id, WParam wparam, LParam lparam) {
  (void)lparam;
  switch (id) {
    case MessageId::Close:
      window.destroy();
      return 0;
    case MessageId::SysKeyDown:
      // VkF1 + 3 is F4, so this is Alt+F4. It sends Close instead of destroying the window, which
      // lets the window's own procedure refuse.
      if (wparam == VkF1 + 3) window.sendMessage(MessageId::Close);
      return 0;
    default:
      return 0;
  }
}

Window* foregroundWindow() { return foreground(); }

std::uint32_t foregroundSerial() { return foregroundCounter(); }

// The calls are counted, not just the last one obeyed: after two hides the counter is -2, and the
// cursor returns only with the second show, at 0. Calls made before video starts are counted but
// not passed to SDL.
int showCursor(bool show) {
  static int counter = 0;
  counter += show ? 1 : -1;
  if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_ShowCursor(counter >= 0 ? SDL_ENABLE : SDL_DISABLE);
  return counter;
}

Window::Window(std::string className, std::string title, std::uint32_t style, WindowProc procedure)
    : className_(std::move(className)),
      title_(std::move(title)),
      style_(style),
      procedure_(std::move(procedure)) {}

// The Destroy message goes out from here if the window is still open, while all members are
// intact. After an explicit destroy() this does nothing.
Window::~Window() { destroy(); }

Window* Window::fromSdlWindowId(std::uint32_t id) {
  const auto found = windowsById().find(id);
  return found == windowsById().end() ? nullptr : found->second;
}

Window* Window::fromSdlWindow(SDL_Window* window) {
  return window ? fromSdlWindowId(SDL_GetWindowID(window)) : nullptr;
}

// The SDL window is made hidden and entered in the registry before the first message, so the
// procedure can already look it up during Create. Size and Move follow with the starting values,
// and only then is the window shown, if its style asks for it.
bool Window::open(const Rect& windowRect) {
  client_ = clientFromWindowRect(windowRect, style_);
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN;
  flags |= (style_ & WindowStylePopup) ? SDL_WINDOW_BORDERLESS : SDL_WINDOW_RESIZABLE;
  sdlWindow_ = SDL_CreateWindow(title_.c_str(), client_.left, client_.top, client_.width(),
                                client_.height(), flags);
  if (!sdlWindow_) {
    outputDebugString((std::string("createWindow: ") + SDL_GetError() + "\n").c_str());
    return false;
  }
  sdlWindowId_ = SDL_GetWindowID(sdlWindow_);
  windowsById()[sdlWindowId_] = this;
  sendMessage(MessageId::Create);
  sendSize(SizeRestored);
  sendMove();
  if (style_ & WindowStyleVisible) show(ShowCommand::Normal);
  return true;
}

void Window::setTitle(const std::string& title) {
  title_ = title;
  if (sdlWindow_) SDL_SetWindowTitle(sdlWindow_, title_.c_str());
}

// Only the pointer is kept, and setting either size reads the big icon again if there is one, so
// an icon must outlive its place here. Clearing both leaves SDL showing the last one.
const Icon* Window::setIcon(IconSize size, const Icon* icon) {
  const Icon*& slot = size == IconSize::Big ? bigIcon_ : smallIcon_;
  const Icon* previous = slot;
  slot = icon;
  showIcon();
  return previous;
}

// SDL has one icon per window, so the big one is preferred. The pixels must be tightly packed RGBA
// bytes: a 32-pixel row takes 128.
void Window::showIcon() {
  const Icon* shown = bigIcon_ ? bigIcon_ : smallIcon_;
  if (!sdlWindow_ || !shown) return;
  // SDL copies the pixels: the surface only borrows the icon's for the call.
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
      const_cast<std::uint8_t*>(shown->pixels.data()), shown->width, shown->height, 32,
      shown->width * 4, SDL_PIXELFORMAT_RGBA32);
  if (!surface) {
    outputDebugString((std::string("setIcon: ") + SDL_GetError() + "\n").c_str());
    return;
  }
  SDL_SetWindowIcon(sdlWindow_, surface);
  SDL_FreeSurface(surface);
}

// The order matters. The procedure gets its last messages while the SDL window still exists; the
// queue is cleared after that, so that nothing posted meanwhile refers to a closed window; the
// registry entry goes before the SDL window does.
void Window::destroy() {
  if (!sdlWindow_) return;
  changeActivation(false);
  sendMessage(MessageId::Destroy);
  detail::dropQueuedMessages(this);
  windowsById().erase(sdlWindowId_);
  SDL_DestroyWindow(sdlWindow_);
  sdlWindow_ = nullptr;
  visible_ = false;
}

LResult Window::sendMessage(MessageId id, WParam wparam, LParam lparam) {
  if (!procedure_) return defWindowProc(*this, id, wparam, lparam);
  // A copy, so a procedure that destroys its own window still runs to its end.
  const WindowProc procedure = procedure_;
  return procedure(*this, id, wparam, lparam);
}

void Window::postMessage(MessageId id, WParam wparam, LParam lparam) {
  // The qualifier selects the message pump's function; the bare name would find this member
  // instead.
  sys::postMessage(this, id, wparam, lparam);
}

// Every state change reports through here. While posting_ is set, during an SDL event, messages
// wait in the queue; otherwise the procedure has finished with them when this returns.
void Window::deliver(MessageId id, WParam wparam, LParam lparam) {
  if (posting_) {
    postMessage(id, wparam, lparam);
  } else {
    sendMessage(id, wparam, lparam);
  }
}

// Returns whether the window was visible before, not whether the command worked.
bool Window::show(ShowCommand command) {
  const bool wasVisible = visible_;
  if (!sdlWindow_) return wasVisible;
  if (command == ShowCommand::Hide) {
    if (visible_) {
      visible_ = false;
      deliver(MessageId::ShowWindow, 0, 0);
      SDL_HideWindow(sdlWindow_);
      changeActivation(false);
    }
    return wasVisible;
  }
  if (!visible_) {
    // Set before SDL is asked, so that the "shown" event which follows finds nothing new and sends
    // no second ShowWindow message. Hiding works the same way.
    visible_ = true;
    deliver(MessageId::ShowWindow, 1, 0);
    SDL_ShowWindow(sdlWindow_);
  }
  switch (command) {
    case ShowCommand::Minimize:
      // Without a window manager nothing could give a minimised window back: it stays.
      if (windowSystemTraits().minimisesWindows) setMinimized();
      break;
    case ShowCommand::Maximize:
      setMaximized();
      setForeground();
      break;
    case ShowCommand::Normal:
    case ShowCommand::Restore:
      if (minimized_ || maximized_) setRestored();
      setForeground();
      break;
    default:
      // The remaining commands leave a minimised window minimised and do not activate it.
      if (!minimized_) setForeground();
      break;
  }
  return wasVisible;
}

// Minimised and maximised exclude each other, so each setter clears the other flag. The early
// return absorbs SDL's event for a change the program has already made.
void Window::setMinimized() {
  if (minimized_) return;
  minimized_ = true;
  maximized_ = false;
  if (!posting_) SDL_MinimizeWindow(sdlWindow_);
  sendSize(SizeMinimized);
  changeActivation(false);
}

void Window::setMaximized() {
  if (maximized_) return;
  maximized_ = true;
  minimized_ = false;
  if (!posting_) SDL_MaximizeWindow(sdlWindow_);
  // On a program's call client_ may still hold the old size here. When SDL reports the new one,
  // resizeClient sends a second Size message, again of the maximised kind.
  sendSize(SizeMaximized);
}

void Window::setRestored() {
  if (!minimized_ && !maximized_) return;
  minimized_ = false;
  maximized_ = false;
  if (!posting_) SDL_RestoreWindow(sdlWindow_);
  sendSize(SizeRestored);
}

// Activation is recorded at once, without waiting for SDL's focus event, which then changes
// nothing.
void Window::setForeground() {
  if (!sdlWindow_) return;
  if (!posting_) SDL_RaiseWindow(sdlWindow_);
  changeActivation(true);
}

void Window::changeActivation(bool active) {
  Window*& current = foreground();
  // Returns when nothing would change: activating the window already in front, or deactivating one
  // that is not. A late focus loss thus cannot clear another window's activation.
  if (active == (current == this)) return;
  ++foregroundCounter();
  // The high word tells the procedure that the window is minimised: an active minimised window
  // gets ActivateActive | 0x10000.
  const WParam minimizedWord = minimized_ ? WParam(1) << 16 : 0;
  if (active) {
    // The record changes before either message, so a procedure that asks for the foreground window
    // sees the new one. The old window hears first.
    Window* previous = current;
    current = this;
    if (previous) previous->deliver(MessageId::Activate, ActivateInactive, 0);
    deliver(MessageId::Activate, ActivateActive | minimizedWord, 0);
  } else {
    current = nullptr;
    // Reached only when activation passes to no window; a direct switch between two of the
    // program's windows takes the branch above.
    detail::releaseAllKeys();
    deliver(MessageId::Activate, ActivateInactive | minimizedWord, 0);
  }
}

void Window::sendSize(SizeKind kind) {
  const LParam size = kind == SizeMinimized ? 0 : makeLParam(client_.width(), client_.height());
  deliver(MessageId::Size, kind, size);
}

void Window::sendMove() { deliver(MessageId::Move, 0, makeLParam(client_.left, client_.top)); }

Rect Window::clientRect() const { return {0, 0, client_.width(), client_.height()}; }

// client_ is kept in screen coordinates: with its corner at (108, 131), the client point (10, 20)
// is (118, 151) on the screen.
Point Window::clientToScreen(Point point) const {
  return {point.x + client_.left, point.y + client_.top};
}

Point Window::screenToClient(Point point) const {
  return {point.x - client_.left, point.y - client_.top};
}

Rect Window::windowRect() const { return adjustWindowRect(client_, style_); }

// The kind of change decides what else happens. Program also asks SDL to move the window, User
// wraps the message in EnterSizeMove and ExitSizeMove as for a drag, and WindowSystem only records
// the place and sends Move.
void Window::moveClient(int x, int y, Change change) {
  const bool fromUser = change == Change::User;
  // The place the program asks for is given to SDL even when it is the one last reported: SDL
  // puts a window back where it was before fullscreen, which may be elsewhere.
  if (change == Change::Program) {
    int atX = 0, atY = 0;
    SDL_GetWindowPosition(sdlWindow_, &atX, &atY);
    if (atX != x || atY != y) SDL_SetWindowPosition(sdlWindow_, x, y);
  }
  // SDL's event for a move the program made carries the same place and ends here, so the procedure
  // gets one Move, not two.
  if (x == client_.left && y == client_.top) return;
  const int width = client_.width();
  const int height = client_.height();
  client_ = {x, y, x + width, y + height};
  const bool dragged = fromUser && !minimized_ && !maximized_;
  if (dragged) deliver(MessageId::EnterSizeMove);
  sendMove();
  if (dragged) deliver(MessageId::ExitSizeMove);
}

void Window::resizeClient(int width, int height, Change change) {
  const bool fromUser = change == Change::User;
  // Keeps the remembered client area at least one pixel each way, as clientFromWindowRect does.
  width = std::max(width, 1);
  height = std::max(height, 1);
  // As for the place: SDL gives a window back the size it had before fullscreen, which may not
  // be the one last reported.
  if (change == Change::Program) {
    int atWidth = 0, atHeight = 0;
    SDL_GetWindowSize(sdlWindow_, &atWidth, &atHeight);
    if (atWidth != width || atHeight != height) SDL_SetWindowSize(sdlWindow_, width, height);
  }
  // SDL can report one resize by both its resized and size-changed events; the second stops here.
  if (width == client_.width() && height == client_.height()) return;
  client_.right = client_.left + width;
  client_.bottom = client_.top + height;
  const bool dragged = fromUser && !minimized_ && !maximized_;
  if (dragged) deliver(MessageId::EnterSizeMove);
  sendSize(maximized_ ? SizeMaximized : SizeRestored);
  if (dragged) deliver(MessageId::ExitSizeMove);
}

// Takes the outer rectangle and hands on the client part. Move and size can each be suppressed by
// a flag, and only ZOrder::Top activates the window; the topmost orders change stacking alone.
bool Window::setWindowPos(ZOrder order, const Rect& windowRect, std::uint32_t flags) {
  if (!sdlWindow_) return false;
  if (order == ZOrder::Topmost || order == ZOrder::NotTopmost) {
    SDL_SetWindowAlwaysOnTop(sdlWindow_, order == ZOrder::Topmost ? SDL_TRUE : SDL_FALSE);
  }
  const Rect client = clientFromWindowRect(windowRect, style_);
  // Back from fullscreen to the place and size it had before, a window is given them back by
  // its window manager. Asked now, SDL would place the frame by the extents it knew in
  // fullscreen (none), before the window manager's own have reached it: some window managers
  // then put the window off its place by the frame.
  const Change change =
      leftFullscreen() && client == beforeFullscreen_ ? Change::WindowSystem : Change::Program;
  if (!(flags & PosNoMove)) moveClient(client.left, client.top, change);
  if (!(flags & PosNoSize)) resizeClient(client.width(), client.height(), change);
  if (order == ZOrder::Top && !(flags & PosNoActivate)) setForeground();
  return true;
}

// Must run before client_ takes a fullscreen place or size, which is why both event handling and
// setWindowPos reach it first. While the window stays fullscreen, later calls leave the saved
// rectangle alone.
void Window::noteFullscreen() {
  if (fullscreenSeen_ || !(SDL_GetWindowFlags(sdlWindow_) & SDL_WINDOW_FULLSCREEN)) return;
  // SDL marks the window fullscreen at once; its new place and size come later, as events.
  fullscreenSeen_ = true;
  beforeFullscreen_ = client_;
}

// Answers true once for each return from fullscreen, since it clears the flag; a second call gives
// false until the window has been fullscreen again.
bool Window::leftFullscreen() {
  noteFullscreen();
  if (!fullscreenSeen_ || (SDL_GetWindowFlags(sdlWindow_) & SDL_WINDOW_FULLSCREEN)) return false;
  fullscreenSeen_ = false;
  return true;
}

void Window::handleSdlWindowEvent(int event, int data1, int data2) {
  if (!sdlWindow_) return;
  noteFullscreen();
  // From here to the end of the switch SDL is the source of the change, so the setters must not
  // call back into it. No case may return early, or the window would go on queueing and stop
  // passing the program's requests to SDL.
  posting_ = true;
  switch (event) {
    case SDL_WINDOWEVENT_SHOWN:
      if (!visible_) {
        visible_ = true;
        deliver(MessageId::ShowWindow, 1, 0);
      }
      break;
    case SDL_WINDOWEVENT_HIDDEN:
      if (visible_) {
        visible_ = false;
        deliver(MessageId::ShowWindow, 0, 0);
      }
      break;
    case SDL_WINDOWEVENT_MOVED:
      moveClient(data1, data2, Change::User);
      break;
    case SDL_WINDOWEVENT_RESIZED:
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      resizeClient(data1, data2, Change::User);
      break;
    case SDL_WINDOWEVENT_MINIMIZED:
      setMinimized();
      break;
    case SDL_WINDOWEVENT_MAXIMIZED:
      setMaximized();
      break;
    case SDL_WINDOWEVENT_RESTORED:
      setRestored();
      break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      changeActivation(true);
      break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
      changeActivation(false);
      break;
    case SDL_WINDOWEVENT_CLOSE:
      // The window stays open at this point; it is up to the procedure, when it takes the message
      // from the queue, to destroy it or not.
      deliver(MessageId::Close);
      break;
    case SDL_WINDOWEVENT_EXPOSED:
      deliver(MessageId::Paint);
      break;
    default:
      break;
  }
  posting_ = false;
}

}  // namespace sys
