// Fullscreen and the window's size and place as a user meets them on a 1280 x 800 screen, which
// lacks the 1280 x 720 fullscreen size the settings ask for: under a window manager (openbox, and
// icewm, whose frame and task bar differ) and without one. Alt+Enter and --fullscreen show no
// box and leave the window on the screen; back in the window, trip after trip, the window is
// where it was and the paused frame is the one shown before; without a window manager the
// refusal is said over the frame; a window larger than the screen is fitted to it, keeping its
// shape, and placed where all of it shows. A system without OpenGL 4.5 gets one box that leads
// with what to do, which Return or Escape closes with or without a window manager. The log names
// the renderer; --verbose shows none of the engine's inner lines.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "demo/brindlemoor.h"
#include "demo/demo_panel.h"
#include "demo/demo_panel_notice.h"
#include "demo_window/child_process.h"
#include "demo_window/deadline.h"
#include "demo_window/demo_session.h"
#include "demo_window/run_folder.h"
#include "demo_window/x_display.h"

namespace DemoWindowTest {
namespace {

using namespace std::chrono_literals;

constexpr int ScreenWidth = 1280, ScreenHeight = 800;
// The size the settings ask for, in a window and fullscreen.
constexpr int AskedWidth = 1280, AskedHeight = 720;
// The whole test's time, within CTest's limit for it.
constexpr std::chrono::seconds TestBudget = 600s;

const char* const TakenInsteadLine =
    "1280 x 720 resolution not supported. 1280 x 800 will be used instead for fullscreen.";
const char* const NoFullscreenLine = "Fullscreen is not available";
const char* const FittedLine = "The window of 3000 x 2000 does not fit the screen";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The panel's backing and all it draws on it, the frame-rate text at its widest: left out of
// the comparisons, as the frame rate changes from frame to frame.
sys::Rect panelArea() {
  Demo::CDemoPanel panel;
  gui::Dialog& dialog = panel.getDialog();
  dialog.getStatic(Demo::FrameRateText)->setText(L"MS = 1000.0 FPS = 1000.0");
  const sys::Rect r = dialog.paintedBounds();
  return {r.left + dialog.x(), r.top + dialog.y(), r.right + dialog.x(), r.bottom + dialog.y()};
}

bool isFullscreen(const CShownWindow& w) {
  return w.x == 0 && w.y == 0 && w.width == ScreenWidth && w.height == ScreenHeight;
}

// One run of the program on a screen of its own.
struct CScreenRun {
  // The window manager on its screen, none when empty.
  std::string manager;
  std::vector<std::string> arguments;
  std::vector<CShownWindow> boxes;  // windows shown before its own, each answered
  CShownWindow first;               // its window as it first showed
  std::string output;               // what it wrote, its log included
  int exitStatus = -1;
};

struct CUse {
  CXClient& x;
  CDemoSession& session;
  Window window;
};

// A 1280 x 800 screen of the test's own, with the window manager named (none when empty), and
// the test's connection to it. What they print goes to files beginning with `files`.
struct CScreen {
  CScreen(const std::string& files, const std::string& managerName, const CDeadline& deadline)
      : display(ScreenWidth, ScreenHeight, deadline.limit(60s), files + "x_server_output.txt") {
    if (!managerName.empty())
      manager.emplace(display.getName(), deadline.limit(30s), files + managerName + ".txt",
                      managerName);
    client = std::make_unique<CXClient>(display.getName());
  }
  std::string name() const { return display.getName(); }

  CVirtualDisplay display;
  std::optional<CWindowManager> manager;
  std::unique_ptr<CXClient> client;
};

// Starts the program with the arguments on a 1280 x 800 screen, with a window manager or
// without; `use` drives it once its window shows, then Escape ends it.
void runOnScreen(CScreenRun& run, const std::string& program, const std::string& folder,
                 const CDeadline& deadline, const std::string& tag,
                 const std::function<bool(const CShownWindow&)>& isItsWindow,
                 const std::function<void(CUse&)>& use) {
  const std::string files = testing::TempDir() + "window_management_" + tag + "_";
  CScreen screen(files, run.manager, deadline);
  CXClient& x = *screen.client;
  const std::string outputFile = files + "output.txt";
  std::vector<std::string> arguments{program, "--verbose"};
  arguments.insert(arguments.end(), run.arguments.begin(), run.arguments.end());
  // Only the test's own screen: on a Wayland desktop the program could open there instead.
  CChildProcess demo(
      arguments, folder,
      {"DISPLAY=" + screen.name(), "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "SDL_AUDIODRIVER=dummy"},
      -1, outputFile);
  CDemoSession session(x, demo, outputFile, deadline);
  const Window window = session.waitForWindow(isItsWindow, "the demo's window", run.boxes);
  run.first = session.placement(window);
  CUse driving{x, session, window};
  use(driving);
  run.exitStatus = session.end(window);
  run.output = session.output();
}

// The keyboard to the window, as a user's click on it gives it.
void giveKeys(CUse& u) {
  const CShownWindow w = u.session.placement(u.window);
  u.x.moveTo(u.window, w.width / 2, w.height * 3 / 4);
  u.x.focus(u.window);
}

// P, held down before the first frame is done and let go once it shows, holds the animation
// from the first frame on: every later frame is the same.
CPicture pausedFirstPicture(CUse& u, const sys::Rect& panel) {
  giveKeys(u);
  const CPicture blank = u.session.capture(u.window);
  u.x.keyDown(XK_p);
  CPicture first = u.session.pausedFirstPicture(u.window, blank, panel);
  u.x.keyUp(XK_p);
  return first;
}

const CColour Unpainted{255, 0, 255};

size_t unpaintedPixels(const CPicture& picture) {
  size_t count = 0;
  for (int y = 0; y < picture.getHeight(); ++y)
    for (int x = 0; x < picture.getWidth(); ++x) {
      const CColour& c = picture.at(x, y);
      count += c.r == Unpainted.r && c.g == Unpainted.g && c.b == Unpainted.b;
    }
  return count;
}

// The window filled with a colour of the test's own, over which only frames drawn since go:
// what then covers all of it is the frame the program draws now.
CPicture newFrame(CUse& u, const sys::Rect& panel, const std::string& what) {
  u.x.fill(u.window, Unpainted);
  return u.session.settledPicture(
      u.window, panel, [](const CPicture& p) { return unpaintedPixels(p) == 0; }, what);
}

void altEnter(CUse& u) {
  giveKeys(u);
  u.x.pressWith(XK_Alt_L, XK_Return);
}

// Waits for the line in what the program wrote, no window other than its own showing meanwhile.
void waitForLine(CUse& u, const std::string& line, const CDeadline& deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline.limit(30s);
  while (!contains(u.session.output(), line)) {
    u.session.placement(u.window);
    if (u.x.shownWindows().size() != 1) u.session.fail("a window showed beside the demo's");
    if (std::chrono::steady_clock::now() >= end) u.session.fail("no line \"" + line + "\"");
    std::this_thread::sleep_for(200ms);
  }
}

// A window manager may place the window after sizing it, later still on a loaded machine: the
// place once it has stayed the same for a while.
CShownWindow settledPlacement(CUse& u) {
  constexpr auto Still = 1500ms;
  const auto end = std::chrono::steady_clock::now() + 20s;
  CShownWindow last = u.session.placement(u.window);
  auto since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - since < Still &&
         std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(100ms);
    const CShownWindow now = u.session.placement(u.window);
    if (now.x != last.x || now.y != last.y || now.width != last.width ||
        now.height != last.height) {
      last = now;
      since = std::chrono::steady_clock::now();
    }
  }
  return last;
}

// Alt+Enter into fullscreen and back, trip after trip: where the window came back each time,
// and the state its window manager gave it.
void roundTrips(CUse& u, int trips, const CShownWindow& first, std::vector<CShownWindow>& backs,
                std::vector<int>& states) {
  for (int trip = 1; trip <= trips; ++trip) {
    const std::string name = " (trip " + std::to_string(trip) + ")";
    altEnter(u);
    u.session.waitForPlacement(u.window, isFullscreen, "the window fullscreen" + name);
    altEnter(u);
    u.session.waitForPlacement(
        u.window,
        [&](const CShownWindow& w) { return w.width == first.width && w.height == first.height; },
        "the window back at its size" + name);
    backs.push_back(settledPlacement(u));
    states.push_back(u.x.windowState(u.window));
  }
}

bool isNoticeBacking(const CColour& c) {
  return c.r == ((Demo::NoticeBacking >> 16) & 0xFF) &&
         c.g == ((Demo::NoticeBacking >> 8) & 0xFF) && c.b == (Demo::NoticeBacking & 0xFF);
}

// Pixels of the notice's backing in the lower half of the picture.
size_t noticePixels(const CPicture& p) {
  size_t count = 0;
  for (int y = p.getHeight() / 2; y < p.getHeight(); ++y)
    for (int x = 0; x < p.getWidth(); ++x) count += isNoticeBacking(p.at(x, y));
  return count;
}

// The program started where OpenGL 4.5 is not offered, on a screen with a window manager or
// without: its box, answered with a key while the mouse is away from it.
struct CBoxRun {
  std::string manager;
  unsigned long key = 0;
  // The program the screen's only client, as a bare `xinit` starts it: once its window has
  // gone, the server, left without clients, resets while the box is being made.
  bool alone = false;
  std::string title;
  int exitStatus = -1;
  std::string log, output;
};

// Waits, not connected, for the log's line that comes just before the box; then connects again,
// as often as a resetting server refuses it.
void reconnectOnceTheBoxIsAsked(CScreen& screen, CChildProcess& demo, const std::string& outputFile,
                                const CDeadline& deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline.limit(60s);
  for (;;) {
    const std::string printed = readOutput(outputFile);
    if (contains(logNamedIn(printed), std::string(Demo::StartFailureCaption) + " : ")) break;
    if (demo.hasExited()) throw std::runtime_error("the demo ended before its box was asked for");
    if (std::chrono::steady_clock::now() >= end)
      throw std::runtime_error("no box asked for:\n" + outputEnding(printed));
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(1s);
  while (!screen.client) {
    try {
      screen.client = std::make_unique<CXClient>(screen.name());
    } catch (const std::exception&) {
      if (std::chrono::steady_clock::now() >= end) throw;
      std::this_thread::sleep_for(50ms);
    }
  }
}

void runWithoutOpenGl45(CBoxRun& run, const std::string& program, const std::string& folder,
                        const CDeadline& deadline, const std::string& tag) {
  const std::string files = testing::TempDir() + "window_management_" + tag + "_";
  CScreen screen(files, run.manager, deadline);
  if (run.alone) screen.client.reset();
  const std::string outputFile = files + "output.txt";
  CChildProcess demo({program}, folder,
                     {"DISPLAY=" + screen.name(), "WAYLAND_DISPLAY", "SDL_VIDEODRIVER",
                      "SDL_AUDIODRIVER=dummy", "MESA_GL_VERSION_OVERRIDE=3.3"},
                     -1, outputFile);
  if (run.alone) reconnectOnceTheBoxIsAsked(screen, demo, outputFile, deadline);
  CXClient& x = *screen.client;
  CDemoSession session(x, demo, outputFile, deadline);
  const auto end = std::chrono::steady_clock::now() + deadline.limit(60s);
  while (run.title.empty()) {
    for (const CShownWindow& w : x.shownWindows()) run.title = w.title;
    if (demo.hasExited()) session.fail("the demo ended before its box showed");
    if (std::chrono::steady_clock::now() >= end) session.fail("no box showed");
    if (run.title.empty()) std::this_thread::sleep_for(100ms);
  }
  // The box reads its keys once it is up; nothing gives them to it but the keyboard's focus.
  std::this_thread::sleep_for(500ms);
  x.moveToScreen(2, 2);
  x.pressKey(run.key, 100ms);
  run.exitStatus = demo.waitForExit(deadline.limit(20s));
  run.output = session.output();
  run.log = session.log();
}

struct CRun {
  std::string skipReason;
  std::string failure;
  sys::Rect panel;
  // Under the window manager: Alt+Enter into fullscreen and back, the animation held.
  CScreenRun managed;
  CPicture managedBefore, managedFullscreen, managedAfter;
  CShownWindow managedInFullscreen, managedBack;
  int stateInFullscreen = -1, stateBack = -1;
  // Then two trips more, and three under icewm.
  std::vector<CShownWindow> managedBacks, icewmBacks;
  std::vector<int> managedBackStates, icewmBackStates;
  CScreenRun icewm;
  // Under the window manager, started with --fullscreen, then Alt+Enter into the window.
  CScreenRun managedStart;
  CShownWindow managedStartPlacement, managedStartBack;
  int stateAtStart = -1;
  CPicture managedStartInTheWindow;
  // Without a window manager: Alt+Enter, which cannot go fullscreen there.
  CScreenRun unmanaged;
  CPicture unmanagedBefore, unmanagedAfter;
  CShownWindow unmanagedAfterPlacement;
  // The refused fullscreen said over the frame.
  CPicture unmanagedNotice;
  // Without OpenGL 4.5: Return without a window manager, Escape too, Return with the program
  // alone on the screen, Return under openbox and under icewm.
  std::vector<CBoxRun> boxes;
  // A window larger than the screen, with a window manager and without (there with
  // --fullscreen too, which it cannot give).
  CScreenRun managedLarge, unmanagedLarge;
};

std::unique_ptr<CRun> theRun;

void runAll(CRun& run, const std::string& program, const std::string& folder,
            const CDeadline& deadline) {
  const sys::Rect& panel = run.panel;
  auto ofAnySize = [](const CShownWindow&) { return true; };

  run.managed.manager = "openbox";
  runOnScreen(run.managed, program, folder, deadline, "managed", ofAnySize, [&](CUse& u) {
    run.managedBefore = pausedFirstPicture(u, panel);
    altEnter(u);
    run.managedInFullscreen =
        u.session.waitForPlacement(u.window, isFullscreen, "the window fullscreen");
    run.stateInFullscreen = u.x.windowState(u.window);
    run.managedFullscreen = newFrame(u, panel, "the fullscreen frame");
    altEnter(u);
    const CShownWindow& first = run.managed.first;
    run.managedBack = u.session.waitForPlacement(
        u.window,
        [&](const CShownWindow& w) { return w.width == first.width && w.height == first.height; },
        "the window back at its size");
    run.stateBack = u.x.windowState(u.window);
    run.managedAfter = newFrame(u, panel, "the frame back in the window");
    run.managedBacks.push_back(u.session.placement(u.window));
    run.managedBackStates.push_back(run.stateBack);
    roundTrips(u, 2, first, run.managedBacks, run.managedBackStates);
  });

  run.icewm.manager = "icewm";
  runOnScreen(run.icewm, program, folder, deadline, "icewm", ofAnySize, [&](CUse& u) {
    giveKeys(u);
    u.session.capture(u.window);
    roundTrips(u, 3, run.icewm.first, run.icewmBacks, run.icewmBackStates);
  });

  run.managedStart.manager = "openbox";
  run.managedStart.arguments = {"--fullscreen"};
  runOnScreen(run.managedStart, program, folder, deadline, "managed_start", ofAnySize,
              [&](CUse& u) {
                run.managedStartPlacement =
                    u.session.waitForPlacement(u.window, isFullscreen, "the window fullscreen");
                run.stateAtStart = u.x.windowState(u.window);
                pausedFirstPicture(u, panel);
                altEnter(u);
                run.managedStartBack = u.session.waitForPlacement(
                    u.window, [](const CShownWindow& w) { return !isFullscreen(w); }, "the window");
                run.managedStartInTheWindow = newFrame(u, panel, "the frame in the window");
              });

  runOnScreen(run.unmanaged, program, folder, deadline, "unmanaged", ofAnySize, [&](CUse& u) {
    run.unmanagedBefore = pausedFirstPicture(u, panel);
    altEnter(u);
    waitForLine(u, NoFullscreenLine, deadline);
    run.unmanagedNotice = u.session.waitFor(
        u.window, [](const CPicture& p) { return noticePixels(p) > 2000; },
        "the refused fullscreen said over the frame");
    run.unmanagedAfterPlacement = u.session.placement(u.window);
    // The frame as it was once the notice has gone.
    u.session.waitFor(
        u.window, [](const CPicture& p) { return noticePixels(p) == 0; }, "the notice gone");
    run.unmanagedAfter = newFrame(u, panel, "the frame after Alt+Enter");
  });

  run.managedLarge.manager = "openbox";
  run.managedLarge.arguments = {"--size", "3000x2000"};
  runOnScreen(run.managedLarge, program, folder, deadline, "managed_large", ofAnySize,
              [&](CUse& u) { u.session.capture(u.window); });
  run.unmanagedLarge.arguments = {"--size", "3000x2000", "--fullscreen"};
  runOnScreen(run.unmanagedLarge, program, folder, deadline, "unmanaged_large", ofAnySize,
              [&](CUse& u) { u.session.capture(u.window); });

  for (const auto& [manager, key, alone] :
       {std::tuple<const char*, unsigned long, bool>{"", XK_Return, false},
        {"", XK_Escape, false},
        {"", XK_Return, true},
        {"openbox", XK_Return, false},
        {"icewm", XK_Return, false}}) {
    run.boxes.emplace_back();
    run.boxes.back().manager = manager;
    run.boxes.back().key = key;
    run.boxes.back().alone = alone;
  }
  for (size_t i = 0; i < run.boxes.size(); ++i)
    runWithoutOpenGl45(run.boxes[i], program, folder, deadline, "box_" + std::to_string(i));
}

class DemoWindowManagement : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    theRun = std::make_unique<CRun>();
    CRun& run = *theRun;
    const std::string data = folderOf(QARVEL_DEMO_PROGRAM);
    if (!exists(data + "/qarvel.scn")) {
      run.skipReason = "the demo's data is not made";
      return;
    }
    setenv("WAYLAND_DISPLAY", "qarvel-test-no-such-wayland-display", 0);
    const CDeadline deadline(TestBudget);
    try {
      run.panel = panelArea();
      const std::string folder =
          privateRunFolder(data, {fileName(QARVEL_DEMO_PROGRAM)}, "window_management_run");
      runAll(run, folder + "/" + fileName(QARVEL_DEMO_PROGRAM), folder, deadline);
    } catch (const std::exception& e) {
      run.failure = e.what();
    }
  }
  static void TearDownTestSuite() {
    // QARVEL_WINDOW_TEST_PICTURES names a folder for the pictures compared, to look at them.
    if (const char* folder = std::getenv("QARVEL_WINDOW_TEST_PICTURES")) {
      const CRun& run = *theRun;
      const std::pair<const CPicture*, const char*> pictures[] = {
          {&run.managedBefore, "managed_before"},
          {&run.managedFullscreen, "managed_fullscreen"},
          {&run.managedAfter, "managed_after"},
          {&run.managedStartInTheWindow, "managed_fullscreen_start_in_the_window"},
          {&run.unmanagedBefore, "unmanaged_before"},
          {&run.unmanagedAfter, "unmanaged_after"}};
      for (const auto& [picture, name] : pictures)
        if (picture->getWidth()) picture->savePPM(std::string(folder) + "/" + name + ".ppm");
    }
    theRun.reset();
  }

  void SetUp() override {
    if (!theRun->skipReason.empty()) GTEST_SKIP() << theRun->skipReason;
    if (!theRun->failure.empty()) FAIL() << theRun->failure;
  }
  const CRun& run() const { return *theRun; }

  // The frame where the panel is not: a paused frame drawn again is the same to the pixel.
  void expectTheSameFrame(const CPicture& a, const CPicture& b, double tolerance) const {
    ASSERT_EQ(a.getWidth(), b.getWidth());
    ASSERT_EQ(a.getHeight(), b.getHeight());
    const sys::Rect& p = run().panel;
    const int height = a.getHeight();
    // Top, middle and bottom thirds apart: a cut, stretched or shifted frame shows in one.
    for (int band = 0; band < 3; ++band)
      EXPECT_LE(a.meanDifferenceOutside(b, p.left, p.top, p.right, p.bottom, band * height / 3,
                                        (band + 1) * height / 3),
                tolerance)
          << "third " << band;
  }
  static void expectNoBox(const CScreenRun& screenRun) {
    EXPECT_TRUE(screenRun.boxes.empty()) << describe(screenRun.boxes);
    EXPECT_FALSE(contains(screenRun.output, "[Brindlemoor")) << outputEnding(screenRun.output);
    EXPECT_EQ(screenRun.exitStatus, 0);
  }
};

// Under a window manager the window, frame and all, is fitted to the screen: the settings' 1280
// x 720 with a frame is wider than 1280. Alt+Enter takes it fullscreen with no box, the size
// taken in place of 1280 x 720 a line in the log; it stays on the screen, not minimised.
TEST_F(DemoWindowManagement, AltEnterGoesFullscreenWithNoBoxUnderAWindowManager) {
  const CScreenRun& managed = run().managed;
  expectNoBox(managed);
  EXPECT_TRUE(managed.first.isOnScreen(ScreenWidth, ScreenHeight)) << describe({managed.first});
  EXPECT_TRUE(isFullscreen(run().managedInFullscreen)) << describe({run().managedInFullscreen});
  EXPECT_EQ(run().stateInFullscreen, CXClient::NormalState);
  EXPECT_TRUE(contains(managed.output, TakenInsteadLine)) << outputEnding(managed.output);
  EXPECT_EQ(run().managedFullscreen.getWidth(), ScreenWidth);
  EXPECT_EQ(run().managedFullscreen.getHeight(), ScreenHeight);
}

// Alt+Enter again gives the window back where it was, and the paused frame it showed before:
// the camera takes the window's shape again (kept, it stretches the frame 11 % sideways).
TEST_F(DemoWindowManagement, BackFromFullscreenThePausedFrameIsTheSame) {
  const CShownWindow& first = run().managed.first;
  const CShownWindow& back = run().managedBack;
  EXPECT_EQ(back.x, first.x);
  EXPECT_EQ(back.y, first.y);
  EXPECT_EQ(run().stateBack, CXClient::NormalState);
  expectTheSameFrame(run().managedAfter, run().managedBefore, 0.1);
}

// Trip after trip, under openbox and under icewm, Alt+Enter gives the window back where it was,
// not minimised, all of its frame on the screen.
TEST_F(DemoWindowManagement, EveryTripBackFromFullscreenEndsWhereTheWindowWas) {
  struct CManaged {
    const char* name;
    const CScreenRun* screenRun;
    const std::vector<CShownWindow>* backs;
    const std::vector<int>* states;
  };
  for (const CManaged& m :
       {CManaged{"openbox", &run().managed, &run().managedBacks, &run().managedBackStates},
        CManaged{"icewm", &run().icewm, &run().icewmBacks, &run().icewmBackStates}}) {
    SCOPED_TRACE(m.name);
    const CShownWindow& first = m.screenRun->first;
    ASSERT_EQ(m.backs->size(), 3u);
    for (size_t trip = 0; trip < m.backs->size(); ++trip) {
      SCOPED_TRACE("trip " + std::to_string(trip + 1) + ": " + describe({(*m.backs)[trip]}) +
                   ", first " + describe({first}));
      const CShownWindow& back = (*m.backs)[trip];
      EXPECT_EQ(back.x, first.x);
      EXPECT_EQ(back.y, first.y);
      EXPECT_EQ(back.width, first.width);
      EXPECT_EQ(back.height, first.height);
      EXPECT_TRUE(back.isOnScreen(ScreenWidth, ScreenHeight));
      EXPECT_EQ((*m.states)[trip], CXClient::NormalState);
    }
  }
  expectNoBox(run().icewm);
}

// --fullscreen likewise: fullscreen with no box, on the screen; Alt+Enter gives the window the
// settings ask for, fitted as a windowed start fits it, with the frame of its own shape (as a
// windowed start shows it, but for the rounding of a frame drawn at another time).
TEST_F(DemoWindowManagement, AFullscreenStartShowsNoBoxAndGoesBackToTheWindow) {
  const CScreenRun& start = run().managedStart;
  expectNoBox(start);
  EXPECT_TRUE(isFullscreen(run().managedStartPlacement)) << describe({run().managedStartPlacement});
  EXPECT_EQ(run().stateAtStart, CXClient::NormalState);
  EXPECT_TRUE(contains(start.output, TakenInsteadLine)) << outputEnding(start.output);
  const CShownWindow& back = run().managedStartBack;
  EXPECT_EQ(back.width, run().managed.first.width);
  EXPECT_EQ(back.height, run().managed.first.height);
  EXPECT_TRUE(back.isOnScreen(ScreenWidth, ScreenHeight)) << describe({back});
  expectTheSameFrame(run().managedStartInTheWindow, run().managedBefore, 2.0);
}

// Without a window manager nothing shows a window fullscreen: Alt+Enter leaves the window as it
// was, with its whole frame (not one made for the screen, cut at the top), and the log says why.
// The window at the settings' place would run off the screen: it is placed where all of it shows.
TEST_F(DemoWindowManagement, WithoutAWindowManagerARefusedFullscreenLeavesTheFrameWhole) {
  const CScreenRun& unmanaged = run().unmanaged;
  expectNoBox(unmanaged);
  const CShownWindow& first = unmanaged.first;
  EXPECT_EQ(first.width, AskedWidth);
  EXPECT_EQ(first.height, AskedHeight);
  EXPECT_TRUE(first.isOnScreen(ScreenWidth, ScreenHeight)) << describe({first});
  const CShownWindow& after = run().unmanagedAfterPlacement;
  EXPECT_EQ(after.x, first.x);
  EXPECT_EQ(after.y, first.y);
  EXPECT_EQ(after.width, first.width);
  EXPECT_EQ(after.height, first.height);
  expectTheSameFrame(run().unmanagedAfter, run().unmanagedBefore, 0.1);
}

// The refusal is said over the frame as well as in the log.
TEST_F(DemoWindowManagement, WithoutAWindowManagerTheRefusedFullscreenIsSaidOverTheFrame) {
  EXPECT_GT(noticePixels(run().unmanagedNotice), 2000u);
  EXPECT_TRUE(contains(run().unmanaged.output,
                       std::string(NoFullscreenLine) + ": no window manager on this display"));
}

// Without OpenGL 4.5 one box shows, under the demo's name and leading with what the user can
// do; Return or Escape closes it, the mouse away from it, with a window manager and without, and
// with the program alone on its screen.
TEST_F(DemoWindowManagement, WithoutOpenGl45TheBoxLeadsWithWhatToDoAndTakesItsKeys) {
  ASSERT_EQ(run().boxes.size(), 5u);
  for (const CBoxRun& box : run().boxes) {
    SCOPED_TRACE((box.manager.empty() ? std::string("no window manager") : box.manager) +
                 (box.key == XK_Return ? ", Return" : ", Escape") +
                 (box.alone ? ", the program alone on the screen" : ""));
    EXPECT_EQ(box.title, Demo::StartFailureCaption);
    EXPECT_EQ(box.exitStatus, 1) << outputEnding(box.output);
    EXPECT_TRUE(contains(box.log, std::string(Demo::StartFailureCaption) +
                                      " : Start the program where OpenGL 4.5 (core profile) is "
                                      "offered"))
        << box.log;
    EXPECT_TRUE(contains(box.log, "(Unable to create D3D interface !)")) << box.log;
  }
}

// The log names the renderer and its OpenGL version on every start; --verbose, which shows the
// log as it is written, shows none of the engine's inner lines.
TEST_F(DemoWindowManagement, TheLogNamesTheRendererAndVerboseKeepsToTheLog) {
  for (const CScreenRun* screenRun : {&run().managed, &run().unmanaged, &run().icewm}) {
    SCOPED_TRACE(screenRun->manager);
    EXPECT_TRUE(contains(screenRun->output, "Drawing with llvmpipe")) << screenRun->output;
    EXPECT_TRUE(contains(screenRun->output, ", OpenGL 4.")) << screenRun->output;
    for (const char* inner : {"VidMem = ", "unknown CTexture::TBufferType value",
                              "Rsc Left = ", "Beginning unit testing"})
      EXPECT_FALSE(contains(screenRun->output, inner)) << inner;
  }
}

// A window asked larger than the screen is made to fit it, frame and all, keeping its shape, and
// a line says so; with a window manager and without.
TEST_F(DemoWindowManagement, AWindowLargerThanTheScreenIsFittedToItKeepingItsShape) {
  for (const CScreenRun* large : {&run().managedLarge, &run().unmanagedLarge}) {
    SCOPED_TRACE(large->manager.empty() ? "without a window manager" : large->manager);
    expectNoBox(*large);
    const CShownWindow& w = large->first;
    EXPECT_TRUE(w.isOnScreen(ScreenWidth, ScreenHeight)) << describe({w});
    EXPECT_NEAR(double(w.width) / w.height, 1.5, 1.5 / w.height);
    EXPECT_GE(w.height, ScreenHeight * 9 / 10) << "the window fills the screen's height";
    EXPECT_TRUE(contains(large->output, FittedLine)) << outputEnding(large->output);
  }
  EXPECT_TRUE(contains(run().unmanagedLarge.output, NoFullscreenLine))
      << outputEnding(run().unmanagedLarge.output);
}

}  // namespace
}  // namespace DemoWindowTest
