/*
 * Sends window messages to the driver's own window and checks what the driver then reports through
 * getWindowState. An optional hook sees a message first and may end it there; otherwise the driver
 * updates its flags. Most tests send messages directly, while the processMessages test queues
 * them. The state carries over from one message to the next, so their order within a test matters.
 */
#include "driver3d/dx9/display_mode.h"
#include "driver_fixture.h"
#include "platform/system/message_pump.h"
#include "platform/system/window.h"

namespace Driver3DTest {
namespace {

using sys::MessageId;

struct CFlags {
  bool shown, minimised, maximised, active, sizing, closeRequested;
};

bool operator==(const CFlags& a, const CFlags& b) {
  return a.shown == b.shown && a.minimised == b.minimised && a.maximised == b.maximised &&
         a.active == b.active && a.sizing == b.sizing && a.closeRequested == b.closeRequested;
}

std::ostream& operator<<(std::ostream& out, const CFlags& f) {
  return out << "shown " << f.shown << " minimised " << f.minimised << " maximised " << f.maximised
             << " active " << f.active << " sizing " << f.sizing << " close " << f.closeRequested;
}

class DriverWindowTest : public DriverFixture {
 protected:
  // The cast is unchecked and the window pointer is dereferenced, so call this only while the
  // window exists; release sets the pointer to null.
  sys::Window& window() { return *static_cast<Driver3D::CDrvWndWin*>(driver->getWindow())->window; }
  Driver3D::CWindowState state() {
    Driver3D::CWindowState s;
    driver->getWindowState(s);
    return s;
  }
  CFlags flags() {
    const Driver3D::CWindowState s = state();
    return CFlags{s.shown, s.minimised, s.maximised, s.active, s.sizing, s.closeRequested};
  }
};

TEST_F(DriverWindowTest, MessagesDriveTheWindowState) {
  // Creation starts the window maximised and hidden.
  EXPECT_EQ(flags(), (CFlags{false, false, true, false, false, false}));
  struct Step {
    MessageId id;
    sys::WParam wparam;
    CFlags after;
  };
  // Each row starts from the state the row before it left. The high word of the Activate parameter
  // tells whether the window is minimised, so makeWParam(ActivateInactive, 1) sets that flag and
  // the click activation, with a zero high word, clears it. The size code 3 changes nothing, and a
  // close request survives hiding the window.
  const Step steps[] = {
      {MessageId::ShowWindow, 1, {true, false, true, false, false, false}},
      {MessageId::Size, sys::SizeRestored, {true, false, false, false, false, false}},
      {MessageId::Size, sys::SizeRestored, {true, false, false, false, false, false}},
      {MessageId::Size, sys::SizeMinimized, {true, true, false, false, false, false}},
      {MessageId::Size, sys::SizeMaximized, {true, false, true, false, false, false}},
      {MessageId::Size, sys::SizeMinimized, {true, true, false, false, false, false}},
      {MessageId::Size, sys::SizeRestored, {true, false, false, false, false, false}},
      {MessageId::Size, 3, {true, false, false, false, false, false}},
      {MessageId::Activate, sys::ActivateActive, {true, false, false, true, false, false}},
      {MessageId::Activate,
       sys::makeWParam(sys::ActivateInactive, 1),
       {true, true, false, false, false, false}},
      {MessageId::Activate, sys::ActivateClickActive, {true, false, false, true, false, false}},
      {MessageId::EnterSizeMove, 0, {true, false, false, true, true, false}},
      {MessageId::ExitSizeMove, 0, {true, false, false, true, false, false}},
      {MessageId::Close, 0, {true, false, false, true, false, true}},
      {MessageId::ShowWindow, 0, {false, false, false, true, false, true}},
  };
  for (const Step& step : steps) {
    window().sendMessage(step.id, step.wparam, 0);
    EXPECT_EQ(flags(), step.after) << sys::messageName(step.id) << " " << step.wparam;
  }
}

TEST_F(DriverWindowTest, CloseLeavesTheWindowOpen) {
  EXPECT_EQ(window().sendMessage(MessageId::Close), 1);
  EXPECT_FALSE(window().isDestroyed());
  EXPECT_TRUE(state().closeRequested);
}

TEST_F(DriverWindowTest, MovingTheWindowUpdatesTheClientRectangle) {
  Driver3D::CDisplayMode moved = mode();
  moved.x = 150;
  moved.y = 160;
  window().setWindowPos(sys::ZOrder::Unchanged, Driver3D::windowRectFromMode(moved), 0);
  EXPECT_EQ(state().x, 150);
  EXPECT_EQ(state().y, 160);
  EXPECT_EQ(state().width, FixtureWidth);
  EXPECT_EQ(state().height, FixtureHeight);
}

TEST_F(DriverWindowTest, TheMessageHookSeesEveryMessageFirst) {
  auto* drvWnd = static_cast<Driver3D::CDrvWndWin*>(driver->getWindow());
  int seen = 0;
  sys::Window* seenWindow = nullptr;
  drvWnd->messageHook = [&](sys::Window* w, MessageId id, std::uintptr_t, std::intptr_t) {
    ++seen;
    seenWindow = w;
    // A result other than zero ends the message with that value, so the close request is not
    // recorded; zero passes the message on to the normal handling.
    return id == MessageId::Close ? std::intptr_t(7) : std::intptr_t(0);
  };
  EXPECT_EQ(window().sendMessage(MessageId::Close), 7);
  EXPECT_FALSE(state().closeRequested);
  window().sendMessage(MessageId::EnterSizeMove);
  EXPECT_TRUE(state().sizing);
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(seenWindow, &window());
  // The hook refers to locals of this test and the window outlives them, so it must be taken off
  // before they go.
  drvWnd->messageHook = nullptr;
}

TEST_F(DriverWindowTest, ProcessMessagesDispatchesUntilQuit) {
  sys::postMessage(&window(), MessageId::Close);
  EXPECT_TRUE(driver->processMessages());
  EXPECT_TRUE(state().closeRequested);
  sys::postQuitMessage(0);
  // The quit message is reported once and consumed, so the next call carries on as usual.
  EXPECT_FALSE(driver->processMessages());
  EXPECT_TRUE(driver->processMessages());
}

TEST_F(DriverWindowTest, WithoutADriverCloseStillKeepsTheWindow) {
  std::unique_ptr<sys::Window> other =
      sys::createWindow("DX9App", "no driver", sys::WindowStyleOverlapped, sys::Rect{0, 0, 40, 40});
  ASSERT_NE(other, nullptr);
  // With no driver attached the answer is 0 instead of 1, yet the window still has to survive. The
  // fixture's driver must not pick up a request made to a window that is not its own.
  EXPECT_EQ(other->sendMessage(MessageId::Close), 0);
  EXPECT_FALSE(other->isDestroyed());
  EXPECT_FALSE(state().closeRequested);
  other->destroy();
}

TEST_F(DriverWindowTest, ReleaseDestroysTheWindowAndClearsTheState) {
  // The request is set first so that its clearing can be seen; otherwise the flag would be false
  // anyway.
  window().sendMessage(MessageId::Close);
  driver->release();
  EXPECT_EQ(static_cast<Driver3D::CDrvWndWin*>(driver->getWindow())->window, nullptr);
  const Driver3D::CWindowState cleared = state();
  EXPECT_FALSE(cleared.closeRequested);
  EXPECT_FALSE(cleared.maximised);
  EXPECT_EQ(cleared.width, 0);
}

}  // namespace
}  // namespace Driver3DTest
