/*
 * Checks the window layer on SDL's off-screen driver: classes, creation, showing, sizing, closing,
 * the message queue and icons. Window tests cause messages in two ways: a direct call such as show
 * delivers them before it returns, while a pushed SDL event or a posted message waits for the
 * pump. Either way they reach the procedure WindowTest registers, which records them in received
 * for comparison by order and content. The SDL queue, class registry, cursor counter and
 * foreground window are shared by the whole process, so tests drain, unregister or undo what they
 * leave there.
 */
#include "platform/system/window.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/system/message_pump.h"
#include "platform/system/video.h"
#include "platform/system/virtual_key.h"
#include "sdl_events.h"

namespace {

struct Received {
  sys::MessageId id;
  sys::WParam wparam;
  sys::LParam lparam;
};

// A window whose procedure records every message; Close is swallowed unless asked otherwise.
class WindowTest : public ::testing::Test {
 protected:
  // The queue is drained once before the class exists, to clear out earlier tests, and again after
  // creation, so that a test starts without the Create, Size and Move messages.
  void SetUp() override {
    ASSERT_TRUE(sys::initVideo());
    drainEvents();
    sys::WindowClass windowClass;
    windowClass.name = "TestApp";
    windowClass.procedure = [this](sys::Window& target, sys::MessageId id, sys::WParam w,
                                   sys::LParam l) {
      // Recorded before any handling, so the order in received is the order of arrival: Close
      // stands ahead of the Destroy that its default handling sends from inside this call.
      received.push_back({id, w, l});
      // Returning without calling defWindowProc is what keeps the window, since the default answer
      // to Close destroys it.
      if (id == sys::MessageId::Close && swallowClose) return sys::LResult(1);
      return sys::defWindowProc(target, id, w, l);
    };
    ASSERT_TRUE(sys::registerClass(windowClass));
    // The client area wanted is 900 - 100 = 800 by 700 - 100 = 600 with its corner at (100, 100);
    // adjustWindowRect turns it into the outer rectangle that createWindow takes.
    const sys::Rect client{100, 100, 900, 700};
    window = sys::createWindow("TestApp", "test", sys::WindowStyleOverlapped,
                               sys::adjustWindowRect(client, sys::WindowStyleOverlapped));
    ASSERT_NE(window, nullptr);
    drainEvents();
  }

  void TearDown() override {
    // The window must go while the fixture is whole. Left to the destructor it would outlive
    // received, which is declared later and so destroyed earlier, yet its procedure writes there.
    window.reset();
    sys::unregisterClass("TestApp");
    drainEvents();
  }

  // Leaves no message of an earlier step behind.
  void drainEvents() {
    // Pumping dispatches into received, so the clearing has to come second.
    sys::pumpMessages();
    received.clear();
  }

  // Only queues the event; the procedure sees nothing until the next pump. A failed ASSERT here
  // ends this helper, not the test that called it.
  void pushWindowEvent(SDL_WindowEventID event, int data1 = 0, int data2 = 0) {
    ASSERT_TRUE(sdlevents::pushWindowEvent(*window, event, data1, data2));
  }

  void pushKey(SDL_Scancode scancode, bool down) {
    ASSERT_TRUE(sdlevents::pushKey(*window, scancode, down));
  }

  // The ids in order of arrival, so that one comparison catches a missing, extra or misplaced
  // message.
  std::vector<sys::MessageId> ids() const {
    std::vector<sys::MessageId> result;
    for (const Received& r : received) result.push_back(r.id);
    return result;
  }

  const Received* find(sys::MessageId id) const {
    for (const Received& r : received) {
      if (r.id == id) return &r;
    }
    return nullptr;
  }

  std::unique_ptr<sys::Window> window;
  std::vector<Received> received;
  // Read at each Close, so a test can change it between two pumps.
  bool swallowClose = true;
};

using Id = sys::MessageId;

TEST(WindowClassTest, RegistrationRefusesDuplicatesAndEmptyClasses) {
  sys::WindowClass windowClass{
      "Once", [](sys::Window&, Id, sys::WParam, sys::LParam) { return sys::LResult(0); }};
  EXPECT_TRUE(sys::registerClass(windowClass));
  EXPECT_FALSE(sys::registerClass(windowClass));
  EXPECT_FALSE(sys::registerClass(sys::WindowClass{"", windowClass.procedure}));
  // A class without a procedure could not answer a message, so it is refused at registration and
  // not at the first window.
  EXPECT_FALSE(sys::registerClass(sys::WindowClass{"NoProcedure", nullptr}));
  EXPECT_EQ(sys::createWindow("Unregistered", "t", sys::WindowStyleOverlapped, {0, 0, 10, 10}),
            nullptr);
  EXPECT_TRUE(sys::unregisterClass("Once"));
  EXPECT_FALSE(sys::isClassRegistered("Once"));
}

// Two hides need two shows. The calls must balance, because the counter is shared and the first
// expectation relies on its starting from 0.
TEST(CursorTest, VisibilityIsACounter) {
  EXPECT_EQ(sys::showCursor(false), -1);
  EXPECT_EQ(sys::showCursor(false), -2);
  EXPECT_EQ(sys::showCursor(true), -1);
  EXPECT_EQ(sys::showCursor(true), 0);
}

TEST(DisplayTest, TheOffscreenDriverCountsAsNoDisplay) {
  ASSERT_TRUE(sys::initVideo());
  EXPECT_STREQ(SDL_GetCurrentVideoDriver(), "offscreen");
  // Video that initialises is not yet a display: initVideo succeeds here while hasDisplay answers
  // false.
  EXPECT_FALSE(sys::hasDisplay());
}

// Off-screen no window manager frames a window and no screen bounds it; fullscreen is a state
// the window keeps for itself, so a program may still take it.
TEST(DisplayTest, OffScreenWindowsHaveNoFrameNoScreenAndMayGoFullscreen) {
  ASSERT_TRUE(sys::initVideo());
  const sys::WindowSystemTraits traits = sys::windowSystemTraits();
  EXPECT_FALSE(traits.framesWindows);
  EXPECT_TRUE(traits.showsFullscreen);
  sys::Rect area{1, 2, 3, 4};
  EXPECT_FALSE(sys::screenWorkArea(area));
}

TEST_F(WindowTest, AdjustedRectangleGivesTheExactClientArea) {
  EXPECT_EQ(window->clientRect(), (sys::Rect{0, 0, 800, 600}));
  const sys::Point origin = window->clientToScreen({0, 0});
  EXPECT_EQ(origin.x, 100);
  EXPECT_EQ(origin.y, 100);
  EXPECT_EQ(window->windowRect(),
            sys::adjustWindowRect({100, 100, 900, 700}, sys::WindowStyleOverlapped));
  // Both lookups must lead back to this same object; SDL events name their window only by its id.
  EXPECT_EQ(sys::Window::fromSdlWindowId(window->sdlWindowId()), window.get());
  EXPECT_EQ(sys::Window::fromSdlWindow(window->sdlWindow()), window.get());
  // SDL needs this flag on the window before a GL context can be made for it.
  EXPECT_TRUE(SDL_GetWindowFlags(window->sdlWindow()) & SDL_WINDOW_OPENGL);
  EXPECT_FALSE(window->isVisible());
}

TEST_F(WindowTest, TheGraphicsDeviceCanMakeItsContextOnTheWindow) {
  // SDL reads these attributes when the context is created, so they have to be set before that
  // call.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
  SDL_GLContext context = SDL_GL_CreateContext(window->sdlWindow());
  ASSERT_NE(context, nullptr) << SDL_GetError();
  EXPECT_EQ(SDL_GL_MakeCurrent(window->sdlWindow(), context), 0);
  SDL_GL_DeleteContext(context);
}

TEST(WindowCreateTest, CreationSendsCreateSizeAndMoveBeforeReturning) {
  ASSERT_TRUE(sys::initVideo());
  std::vector<Received> seen;
  sys::registerClass({"Creation", [&seen](sys::Window& w, Id id, sys::WParam wp, sys::LParam lp) {
                        seen.push_back({id, wp, lp});
                        return sys::defWindowProc(w, id, wp, lp);
                      }});
  auto window = sys::createWindow("Creation", "t", sys::WindowStylePopup, {10, 20, 330, 260});
  ASSERT_NE(window, nullptr);
  // Nothing has been pumped, so these were sent inside createWindow. Only the first three are
  // fixed; more may follow.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0].id, Id::Create);
  EXPECT_EQ(seen[1].id, Id::Size);
  EXPECT_EQ(seen[1].wparam, sys::SizeRestored);
  // A popup has no frame, so the rectangle is the client area itself: 330 - 10 = 320 by 260 - 20 =
  // 240.
  EXPECT_EQ(seen[1].lparam, sys::makeLParam(320, 240));
  EXPECT_EQ(seen[2].id, Id::Move);
  EXPECT_EQ(seen[2].lparam, sys::makeLParam(10, 20));
  window.reset();
  // The class holds a reference to the local seen, so it must not stay registered after this test
  // returns.
  sys::unregisterClass("Creation");
}

TEST_F(WindowTest, ShowAndHideSendShowWindowAndActivation) {
  window->show(sys::ShowCommand::Normal);
  // No pump comes before this check: show delivers both messages itself, visibility first and
  // activation second.
  ASSERT_EQ(ids(), (std::vector<Id>{Id::ShowWindow, Id::Activate}));
  EXPECT_EQ(received[0].wparam, 1u);
  EXPECT_EQ(sys::loWord(received[1].wparam), sys::ActivateActive);
  EXPECT_TRUE(window->isActive());
  EXPECT_EQ(sys::foregroundWindow(), window.get());
  received.clear();

  EXPECT_TRUE(window->show(sys::ShowCommand::Hide));
  ASSERT_EQ(ids(), (std::vector<Id>{Id::ShowWindow, Id::Activate}));
  EXPECT_EQ(received[0].wparam, 0u);
  EXPECT_EQ(sys::loWord(received[1].wparam), sys::ActivateInactive);
  EXPECT_EQ(sys::foregroundWindow(), nullptr);
  received.clear();
  // SDL's own shown/hidden echoes of these calls add nothing.
  drainEvents();
  EXPECT_TRUE(received.empty());
}

// The program minimises the window before opening a web address; the driver reads minimised and
// active from these messages alone.
TEST_F(WindowTest, ProgramMinimiseRestoreAndMaximiseSendSizeAndActivation) {
  window->show(sys::ShowCommand::Normal);
  drainEvents();
  EXPECT_TRUE(window->show(sys::ShowCommand::Minimize));
  ASSERT_EQ(ids(), (std::vector<Id>{Id::Size, Id::Activate}));
  EXPECT_EQ(received[0].wparam, sys::SizeMinimized);
  EXPECT_EQ(received[0].lparam, 0);
  EXPECT_EQ(sys::loWord(received[1].wparam), sys::ActivateInactive);
  // The high word of Activate tells whether the window is minimised; the low word tells only
  // active or inactive.
  EXPECT_NE(sys::hiWord(received[1].wparam), 0);
  EXPECT_TRUE(window->isMinimized());
  EXPECT_TRUE(window->isVisible()) << "a minimised window stays visible";
  EXPECT_FALSE(window->isActive());
  drainEvents();
  EXPECT_TRUE(received.empty()) << "no echo from SDL";

  window->show(sys::ShowCommand::Restore);
  ASSERT_EQ(ids(), (std::vector<Id>{Id::Size, Id::Activate}));
  EXPECT_EQ(received[0].wparam, sys::SizeRestored);
  EXPECT_EQ(received[0].lparam, sys::makeLParam(800, 600));
  // The whole wparam is compared, not its low word, so a high word still marked minimised would
  // fail here.
  EXPECT_EQ(received[1].wparam, sys::WParam(sys::ActivateActive))
      << "active and no longer minimised";
  EXPECT_TRUE(window->isActive());
  received.clear();

  window->show(sys::ShowCommand::Maximize);
  // Only the first message is checked, and not its size, since off-screen there is no work area to
  // maximise to.
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received[0].id, Id::Size);
  EXPECT_EQ(received[0].wparam, sys::SizeMaximized);
  EXPECT_TRUE(window->isMaximized());
  received.clear();
  window->show(sys::ShowCommand::Minimize);
  // Normal after minimising a maximised window clears both states and brings back the 800 by 600
  // client area from before.
  window->show(sys::ShowCommand::Normal);
  EXPECT_FALSE(window->isMinimized());
  EXPECT_FALSE(window->isMaximized());
  EXPECT_EQ(window->clientRect(), (sys::Rect{0, 0, 800, 600}));
}

TEST_F(WindowTest, SdlStateEventsBecomeSizeMessagesOnce) {
  window->show(sys::ShowCommand::Normal);
  drainEvents();
  pushWindowEvent(SDL_WINDOWEVENT_MINIMIZED);
  pushWindowEvent(SDL_WINDOWEVENT_MINIMIZED);  // repeated by some window managers
  sys::pumpMessages();
  // Two events, one pair of messages: the second finds the window already minimised and adds
  // nothing.
  ASSERT_EQ(ids(), (std::vector<Id>{Id::Size, Id::Activate}));
  EXPECT_EQ(received[0].wparam, sys::SizeMinimized);
  EXPECT_EQ(received[0].lparam, 0);
  EXPECT_EQ(sys::loWord(received[1].wparam), sys::ActivateInactive);
  EXPECT_NE(sys::hiWord(received[1].wparam), 0) << "deactivated while minimised";
  EXPECT_TRUE(window->isMinimized());
  received.clear();

  pushWindowEvent(SDL_WINDOWEVENT_RESTORED);
  pushWindowEvent(SDL_WINDOWEVENT_MAXIMIZED);
  sys::pumpMessages();
  // Unlike show(Restore), SDL's restored event brings no Activate with it, only the Size.
  ASSERT_EQ(ids(), (std::vector<Id>{Id::Size, Id::Size}));
  EXPECT_EQ(received[0].wparam, sys::SizeRestored);
  EXPECT_EQ(received[0].lparam, sys::makeLParam(800, 600));
  EXPECT_EQ(received[1].wparam, sys::SizeMaximized);
  EXPECT_TRUE(window->isMaximized());
  EXPECT_FALSE(window->isMinimized());
}

TEST_F(WindowTest, UserResizeAndMoveAreWrappedInSizeMove) {
  pushWindowEvent(SDL_WINDOWEVENT_RESIZED, 640, 480);
  pushWindowEvent(SDL_WINDOWEVENT_SIZE_CHANGED, 640, 480);  // SDL reports the same change twice
  pushWindowEvent(SDL_WINDOWEVENT_MOVED, -20, 50);
  sys::pumpMessages();
  // Three events make two groups: the second size event repeats 640 by 480 and is dropped. Size is
  // therefore at index 1 and Move at index 4.
  ASSERT_EQ(ids(), (std::vector<Id>{Id::EnterSizeMove, Id::Size, Id::ExitSizeMove,
                                    Id::EnterSizeMove, Id::Move, Id::ExitSizeMove}));
  EXPECT_EQ(received[1].lparam, sys::makeLParam(640, 480));
  EXPECT_EQ(sys::xFromLParam(received[4].lparam), -20);
  EXPECT_EQ(sys::yFromLParam(received[4].lparam), 50);
  EXPECT_EQ(window->clientRect(), (sys::Rect{0, 0, 640, 480}));
  // The moved position is the client area's origin, so client x 1 lies at -20 + 1 = -19 on the
  // screen.
  EXPECT_EQ(window->clientToScreen({1, 2}).x, -19);
}

TEST_F(WindowTest, SetWindowPosSendsMoveAndSizeForTheClientArea) {
  const sys::Rect client{30, 40, 530, 440};
  ASSERT_TRUE(window->setWindowPos(sys::ZOrder::NotTopmost,
                                   sys::adjustWindowRect(client, window->style()),
                                   sys::PosNoCopyBits | sys::PosDeferErase));
  // A change made by the program has no EnterSizeMove and ExitSizeMove around it, and Move comes
  // before Size, the reverse of creation. The size is 530 - 30 = 500 by 440 - 40 = 400.
  ASSERT_EQ(ids(), (std::vector<Id>{Id::Move, Id::Size}));
  EXPECT_EQ(received[0].lparam, sys::makeLParam(30, 40));
  EXPECT_EQ(received[1].lparam, sys::makeLParam(500, 400));
  received.clear();
  drainEvents();  // SDL's echo of the change is not a second message
  EXPECT_TRUE(received.empty());
  EXPECT_EQ(window->clientRect(), (sys::Rect{0, 0, 500, 400}));
}

TEST_F(WindowTest, SwallowedCloseKeepsTheWindowAndDefaultCloseDestroysIt) {
  pushWindowEvent(SDL_WINDOWEVENT_CLOSE);
  sys::pumpMessages();
  ASSERT_EQ(ids(), (std::vector<Id>{Id::Close}));
  EXPECT_FALSE(window->isDestroyed());

  swallowClose = false;
  received.clear();
  pushWindowEvent(SDL_WINDOWEVENT_CLOSE);
  sys::pumpMessages();
  // One pump delivers both, because the default procedure destroys the window while it handles
  // Close.
  EXPECT_EQ(ids(), (std::vector<Id>{Id::Close, Id::Destroy}));
  EXPECT_TRUE(window->isDestroyed());
  // The object lives on in the unique_ptr, but its id no longer leads to it, so late SDL events
  // find no window.
  EXPECT_EQ(sys::Window::fromSdlWindowId(window->sdlWindowId()), nullptr);
}

TEST_F(WindowTest, MessagesQueuedForADestroyedWindowAreDropped) {
  window->postMessage(Id::User, 1, 2);
  window->destroy();
  received.clear();
  sys::Message message;
  // Covers a message queued before the destruction; the second peek covers one posted after it.
  EXPECT_FALSE(sys::peekMessage(message));
  window->postMessage(Id::User, 1, 2);
  EXPECT_FALSE(sys::peekMessage(message));
}

TEST_F(WindowTest, QuitEndsThePumpWithItsExitCode) {
  window->postMessage(Id::User, 7, 0);
  sys::postQuitMessage(3);
  // The message posted before the quit is still delivered; only then does the pump stop and answer
  // false.
  EXPECT_FALSE(sys::pumpMessages());
  EXPECT_EQ(ids(), (std::vector<Id>{Id::User}));
  sys::postQuitMessage(5);
  sys::Message message;
  // getMessage answers false for Quit but still fills in the message. Exit code 5 and not 3 shows
  // that the pump used up the first quit, and taking this one leaves none for TearDown's pump.
  EXPECT_FALSE(sys::getMessage(message));
  EXPECT_EQ(message.id, Id::Quit);
  EXPECT_EQ(message.wparam, 5u);
  EXPECT_EQ(message.window, nullptr);
}

TEST_F(WindowTest, PeekWithoutRemoveLeavesTheMessage) {
  window->postMessage(Id::User, 9, 0);
  sys::Message first;
  sys::Message second;
  ASSERT_TRUE(sys::peekMessage(first, sys::PeekNoRemove));
  ASSERT_TRUE(sys::peekMessage(second, sys::PeekRemove));
  EXPECT_EQ(first.wparam, 9u);
  EXPECT_EQ(second.wparam, 9u);
  // Only one message was posted, so an empty queue here shows that the second peek removed the
  // very message the first had left.
  EXPECT_FALSE(sys::peekMessage(second));
}

}  // namespace

namespace {

// A square icon of one colour with four bytes a pixel: side 4 gives 4 * 4 * 4 = 64 bytes. The red
// value tells one test icon from another.
sys::Icon solidIcon(int side, std::uint8_t red) {
  sys::Icon icon;
  icon.width = icon.height = side;
  for (int i = 0; i < side * side; ++i) icon.pixels.insert(icon.pixels.end(), {red, 0, 0, 255});
  return icon;
}

}  // namespace

TEST(IconResourceTest, AnIconIsFoundUnderItsNumberOnlyOnceRegisteredWhole) {
  EXPECT_EQ(sys::loadIcon(9101), nullptr);
  sys::Icon cut = solidIcon(4, 1);
  // 63 bytes are left of the 64 that a 4 by 4 icon needs, so the picture is refused, and the
  // number stays free for the registration below.
  cut.pixels.pop_back();
  EXPECT_FALSE(sys::registerIconResource(9101, cut));
  EXPECT_FALSE(sys::registerIconResource(9101, sys::Icon{}));
  EXPECT_EQ(sys::loadIcon(9101), nullptr);

  ASSERT_TRUE(sys::registerIconResource(9101, solidIcon(4, 1)));
  const sys::Icon* icon = sys::loadIcon(9101);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->width, 4);
  EXPECT_EQ(icon->pixels[0], 1);
  // A number is taken once: the first picture stays.
  EXPECT_FALSE(sys::registerIconResource(9101, solidIcon(8, 2)));
  // The same address as before: a refused registration neither replaces nor moves the icon already
  // handed out.
  EXPECT_EQ(sys::loadIcon(9101), icon);
}

TEST_F(WindowTest, EachIconSizeIsKeptApartAndSettingOneHandsBackTheOldOne) {
  const sys::Icon small = solidIcon(16, 10), big = solidIcon(32, 20);
  EXPECT_EQ(window->setIcon(sys::IconSize::Big, &big), nullptr);
  EXPECT_EQ(window->setIcon(sys::IconSize::Small, &small), nullptr);
  // Compared by address: the window keeps the pointer it was given, not a copy of the picture.
  EXPECT_EQ(window->icon(sys::IconSize::Big), &big);
  EXPECT_EQ(window->icon(sys::IconSize::Small), &small);
  EXPECT_EQ(window->setIcon(sys::IconSize::Big, nullptr), &big);
  EXPECT_EQ(window->icon(sys::IconSize::Big), nullptr);
  EXPECT_EQ(window->icon(sys::IconSize::Small), &small);
  // A destroyed window keeps the record and touches no SDL window.
  window->destroy();
  // The answer is null because Big was cleared above, before the window was destroyed.
  EXPECT_EQ(window->setIcon(sys::IconSize::Big, &big), nullptr);
  EXPECT_EQ(window->icon(sys::IconSize::Big), &big);
}
