// The driver's window: its class, the window procedure's state machine and the message pump.
#include <stdexcept>

#include "driver3d/dx9/display_mode.h"
#include "driver3d/dx9/driver_dx9.h"
#include "platform/system/message_pump.h"
#include "platform/system/window.h"

namespace Driver3D {

namespace {

const char* const WindowClassName = "DX9App";

sys::LResult windowProcedure(sys::Window& window, sys::MessageId id, sys::WParam wparam,
                             sys::LParam lparam) {
  // The user data is not yet set while createWindow is still creating the window and is null again
  // once destroyWindow has cleared it, so messages sent then take the path without a driver.
  auto* driver = static_cast<CDriverDX9*>(window.userData());
  if (driver) return driver->handleWindowMessage(window, id, wparam, lparam);
  // Closing never destroys the window: only the owner of the driver ends the run.
  if (id == sys::MessageId::Close) return 0;
  return sys::defWindowProc(window, id, wparam, lparam);
}

void registerWindowClass() {
  // The class stays registered when a window is destroyed, so a later createWindow call finds it
  // and must not register it again.
  if (sys::isClassRegistered(WindowClassName)) return;
  sys::WindowClass windowClass;
  windowClass.name = WindowClassName;
  windowClass.procedure = windowProcedure;
  windowClass.style = sys::ClassStyleClassDC;
  windowClass.cursor = sys::Cursor::Arrow;
  sys::registerClass(windowClass);
}

}  // namespace

void CDriverDX9::createWindow(const char* title, bool show) {
  registerWindowClass();
  window = sys::createWindow(WindowClassName, title ? title : "", sys::WindowStyleOverlapped,
                             windowRectFromMode(displayMode));
  if (!window) throw std::runtime_error("unable to create main app window");
  drvWnd.window = window.get();
  // Attached before the window is shown, so the messages that showing causes already reach
  // handleWindowMessage.
  window->setUserData(this);
  window->show(show ? sys::ShowCommand::Show : sys::ShowCommand::Hide);
}

void CDriverDX9::destroyWindow() {
  if (!window) return;
  // Detached first, so that messages sent during destruction do not call back into the driver.
  window->setUserData(nullptr);
  window->destroy();
  window.reset();
  drvWnd.window = nullptr;
}

std::intptr_t CDriverDX9::handleWindowMessage(sys::Window& target, sys::MessageId id,
                                              std::uintptr_t wparam, std::intptr_t lparam) {
  if (drvWnd.messageHook) {
    const std::intptr_t answer = drvWnd.messageHook(&target, id, wparam, lparam);
    // A non-zero answer from the hook ends the handling; zero means carry on, so a hook cannot
    // finish a message with the result zero.
    if (answer != 0) return answer;
  }
  switch (id) {
    case sys::MessageId::Move:
      updateClientRect();
      break;
    case sys::MessageId::Size:
      if (wparam == sys::SizeMinimized) {
        windowState.minimised = true;
        windowState.maximised = false;
        updateClientRect();
      } else if (wparam == sys::SizeMaximized) {
        windowState.minimised = false;
        windowState.maximised = true;
        updateClientRect();
      } else if (wparam == sys::SizeRestored) {
        if (windowState.maximised)
          windowState.maximised = false;
        else if (windowState.minimised)
          windowState.minimised = false;
        updateClientRect();
      }
      break;
    case sys::MessageId::Activate:
      // The low word tells whether the window is active, the high word whether it is minimised:
      // 0x00010000 means inactive and minimised.
      windowState.active = sys::loWord(wparam) != 0;
      windowState.minimised = sys::hiWord(wparam) != 0;
      resetRenderStates();
      break;
    case sys::MessageId::Close:
      // Only records the request. Returning here keeps the message from the default procedure,
      // which would destroy the window.
      windowState.closeRequested = true;
      return 1;
    case sys::MessageId::ShowWindow:
      windowState.shown = wparam != 0;
      break;
    case sys::MessageId::EnterSizeMove:
      windowState.sizing = true;
      updateClientRect();
      break;
    case sys::MessageId::ExitSizeMove:
      windowState.sizing = false;
      updateClientRect();
      break;
    default:
      break;
  }
  return sys::defWindowProc(target, id, wparam, lparam);
}

void CDriverDX9::updateClientRect() {
  if (!device) return;
  if (displayMode.fullscreen) {
    // In fullscreen the rectangle comes from the display mode with its corner at 0, so the window
    // is not asked.
    windowState.x = windowState.y = 0;
    windowState.width = displayMode.width;
    windowState.height = displayMode.height;
    return;
  }
  if (!window) return;
  // The client area's own corner is (0, 0); converting it gives the position on screen without
  // border and title bar.
  const sys::Point corner = window->clientToScreen(sys::Point{0, 0});
  const sys::Rect client = window->clientRect();
  windowState.x = corner.x;
  windowState.y = corner.y;
  windowState.width = client.width();
  windowState.height = client.height();
}

bool CDriverDX9::processMessages() {
  sys::Message message;
  // Takes what is queued and returns without waiting for more. On Quit it stops at once and leaves
  // later messages in the queue.
  while (sys::peekMessage(message, sys::PeekRemove)) {
    if (message.id == sys::MessageId::Quit) return false;
    sys::translateMessage(message);
    sys::dispatchMessage(message);
  }
  return true;
}

}  // namespace Driver3D
