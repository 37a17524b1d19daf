#pragma once
// Top-level windows in the manner of the window system the engine was written for: a registered
// window class carries the window procedure; a window has a class, a title, a style and a
// rectangle; it is shown or hidden, minimised, maximised or restored; and every change reaches
// the procedure as a message (see message.h), either at once (sent, as when the program itself
// shows or moves the window) or through the message pump (posted, for what the user does).
//
// Every window is an SDL window created with SDL_WINDOW_OPENGL, so the graphics device can make
// its GL context on it (sdlWindow()). Without a display SDL's off-screen driver is used and the
// window behaves the same: positions, sizes and states are kept by the window itself.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/system/icon.h"
#include "platform/system/message.h"
#include "platform/system/types.h"

struct SDL_Window;

namespace sys {

class Window;

using WindowProc =
    std::function<LResult(Window& window, MessageId id, WParam wparam, LParam lparam)>;

// Class styles are recorded but change nothing: every window gets its own GL-capable surface.
enum ClassStyle : std::uint32_t {
  ClassStyleOwnDC = 0x0020,
  ClassStyleClassDC = 0x0040,
};

enum class Cursor { Arrow, None };

struct WindowClass {
  std::string name;
  WindowProc procedure;
  std::uint32_t style = 0;
  Cursor cursor = Cursor::Arrow;
};

// False when the name is empty, already registered, or the class has no procedure.
bool registerClass(const WindowClass& windowClass);
bool unregisterClass(const std::string& name);
bool isClassRegistered(const std::string& name);

enum WindowStyle : std::uint32_t {
  // Caption, system menu, thick frame, minimise and maximise boxes.
  WindowStyleOverlapped = 0x00CF0000,
  WindowStylePopup = 0x80000000,
  WindowStyleVisible = 0x10000000,
};

// The frame the layer gives an overlapped window around its client area: adjustWindowRect adds
// it, createWindow and setWindowPos take it off again, so a client rectangle survives the round
// trip exactly. A popup window has no frame.
struct FrameMetrics {
  int left, top, right, bottom;
};
FrameMetrics frameMetrics(std::uint32_t style);

// The window rectangle that gives the client rectangle for this style (no menu bar).
Rect adjustWindowRect(const Rect& client, std::uint32_t style);

// Creates a window of a registered class with the given window rectangle (frame included).
// The procedure receives Create, Size and Move during the call. Null when the class is unknown
// or SDL cannot create the window (the cause goes to the debug output).
std::unique_ptr<Window> createWindow(const std::string& className, const std::string& title,
                                     std::uint32_t style, const Rect& windowRect);

// The default handling: Close destroys the window; Alt+F4 (system key F4) sends Close;
// everything else answers 0.
LResult defWindowProc(Window& window, MessageId id, WParam wparam, LParam lparam);

enum class ShowCommand { Hide, Normal, Show, Minimize, Maximize, Restore };

enum class ZOrder { Unchanged, Top, Bottom, Topmost, NotTopmost };

enum WindowPosFlags : std::uint32_t {
  PosNoSize = 0x0001,
  PosNoMove = 0x0002,
  PosNoActivate = 0x0010,
  PosNoCopyBits = 0x0100,
  PosDeferErase = 0x2000,
};

// The window that has the keyboard focus (null when none of ours has it).
Window* foregroundWindow();

// Cursor visibility counter: each call adds one (show) or takes one away (hide); the cursor is
// visible while the counter is not negative. Returns the new counter.
int showCursor(bool show);

class Window {
 public:
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  static Window* fromSdlWindowId(std::uint32_t id);
  static Window* fromSdlWindow(SDL_Window* window);

  SDL_Window* sdlWindow() const { return sdlWindow_; }
  std::uint32_t sdlWindowId() const { return sdlWindowId_; }

  const std::string& className() const { return className_; }
  const std::string& title() const { return title_; }
  void setTitle(const std::string& title);

  // Draws the lines of text at the top left of the client area, white on a black band, with the
  // window system's own drawing rather than the graphics device, whose state stays as it is: for
  // a program busy inside a frame that says what it is doing. The next frame shown covers it.
  // False where the window system draws no text for the program (an off-screen window).
  bool showStatusText(const std::vector<std::string>& lines);
  std::uint32_t style() const { return style_; }

  // Gives the window one of its icons (null takes it away) and returns the one it had. The
  // window system shows the big one, or the small one while there is no big one.
  const Icon* setIcon(IconSize size, const Icon* icon);
  const Icon* icon(IconSize size) const { return size == IconSize::Big ? bigIcon_ : smallIcon_; }

  // A pointer the owner attaches (the driver finds itself through it in the procedure).
  void* userData() const { return userData_; }
  void setUserData(void* data) { userData_ = data; }

  // Returns whether the window was visible before. Minimize does nothing where the window
  // system cannot minimise (see WindowSystemTraits).
  bool show(ShowCommand command);
  bool isVisible() const { return visible_; }
  bool isMinimized() const { return minimized_; }
  bool isMaximized() const { return maximized_; }
  bool isActive() const { return foregroundWindow() == this; }
  // Makes this the foreground window (Activate messages to the old and the new one).
  void setForeground();

  // Client area: (0, 0, width, height).
  Rect clientRect() const;
  Point clientToScreen(Point point) const;
  Point screenToClient(Point point) const;
  // Client area plus frame, in screen coordinates.
  Rect windowRect() const;
  // Places the window (rectangle with frame, screen coordinates); Move and Size are sent.
  bool setWindowPos(ZOrder order, const Rect& windowRect, std::uint32_t flags);

  // Runs the procedure now and returns its answer.
  LResult sendMessage(MessageId id, WParam wparam = 0, LParam lparam = 0);
  // Queues the message for the pump.
  void postMessage(MessageId id, WParam wparam = 0, LParam lparam = 0);

  // Sends Destroy, then closes the SDL window; the object stays valid (sdlWindow() is null) and
  // the messages still queued for it are dropped.
  void destroy();
  bool isDestroyed() const { return sdlWindow_ == nullptr; }

  // For the pump: an SDL window event (SDL_WindowEventID and its two data words).
  void handleSdlWindowEvent(int event, int data1, int data2);
  // For the pump and show(): the window gains or loses the foreground.
  void changeActivation(bool active);

 private:
  Window(std::string className, std::string title, std::uint32_t style, WindowProc procedure);
  friend std::unique_ptr<Window> createWindow(const std::string&, const std::string&, std::uint32_t,
                                              const Rect&);

  // Who changes the window's place or size: the program (SDL is told), the user (SDL told us;
  // a drag), or the window system on its own (a window manager giving a window back its place
  // and size as it leaves fullscreen).
  enum class Change { Program, User, WindowSystem };

  bool open(const Rect& windowRect);
  void moveClient(int x, int y, Change change);
  void resizeClient(int width, int height, Change change);
  // Keeps the client area the window had before SDL took it fullscreen.
  void noteFullscreen();
  // Whether the window has left fullscreen since the last placement the program asked for.
  bool leftFullscreen();
  // Sends while the program itself changes the window; posts while the pump reports SDL events,
  // so procedures never run from inside an input poll.
  void deliver(MessageId id, WParam wparam = 0, LParam lparam = 0);
  void sendSize(SizeKind kind);
  void sendMove();
  void setMinimized();
  void setMaximized();
  void setRestored();
  void showIcon();

  std::string className_;
  std::string title_;
  std::uint32_t style_ = 0;
  WindowProc procedure_;
  SDL_Window* sdlWindow_ = nullptr;
  std::uint32_t sdlWindowId_ = 0;
  void* userData_ = nullptr;
  const Icon* smallIcon_ = nullptr;
  const Icon* bigIcon_ = nullptr;
  Rect client_;  // screen coordinates of the client area, as last reported
  bool visible_ = false;
  bool minimized_ = false;
  bool maximized_ = false;
  bool posting_ = false;
  bool fullscreenSeen_ = false;
  Rect beforeFullscreen_;
};

}  // namespace sys
