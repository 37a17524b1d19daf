// Fullscreen and the window's size and place as a user meets them on a 1280 x 800 screen, which
// lacks the 1280 x 720 fullscreen size the settings ask for: under a window manager (openbox)
// and without one. Alt+Enter and --fullscreen show no box and leave the window on the screen;
// back in the window the paused frame is the one shown before; a window larger than the screen
// is fitted to it, keeping its shape, and placed where all of it shows.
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
#include <vector>

#include "demo/demo_panel.h"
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
  bool managed = false;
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

// Starts the program with the arguments on a 1280 x 800 screen, with a window manager or
// without; `use` drives it once its window shows, then Escape ends it.
void runOnScreen(CScreenRun& run, const std::string& program, const std::string& folder,
                 const CDeadline& deadline, const std::string& tag,
                 const std::function<bool(const CShownWindow&)>& isItsWindow,
                 const std::function<void(CUse&)>& use) {
  const std::string files = testing::TempDir() + "window_management_" + tag + "_";
  CVirtualDisplay display(ScreenWidth, ScreenHeight, deadline.limit(60s),
                          files + "x_server_output.txt");
  std::optional<CWindowManager> manager;
  if (run.managed) manager.emplace(display.getName(), deadline.limit(30s), files + "openbox.txt");
  CXClient x(display.getName());
  const std::string outputFile = files + "output.txt";
  std::vector<std::string> arguments{program, "--verbose"};
  arguments.insert(arguments.end(), run.arguments.begin(), run.arguments.end());
  // Only the test's own screen: on a Wayland desktop the program could open there instead.
  CChildProcess demo(arguments, folder,
                     {"DISPLAY=" + display.getName(), "WAYLAND_DISPLAY", "SDL_VIDEODRIVER",
                      "SDL_AUDIODRIVER=dummy"},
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
  CPicture first = u.session.settledPicture(u.window, blank, panel);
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

struct CRun {
  std::string skipReason;
  std::string failure;
  sys::Rect panel;
  // Under the window manager: Alt+Enter into fullscreen and back, the animation held.
  CScreenRun managed;
  CPicture managedBefore, managedFullscreen, managedAfter;
  CShownWindow managedInFullscreen, managedBack;
  int stateInFullscreen = -1, stateBack = -1;
  // Under the window manager, started with --fullscreen, then Alt+Enter into the window.
  CScreenRun managedStart;
  CShownWindow managedStartPlacement, managedStartBack;
  int stateAtStart = -1;
  CPicture managedStartInTheWindow;
  // Without a window manager: Alt+Enter, which cannot go fullscreen there.
  CScreenRun unmanaged;
  CPicture unmanagedBefore, unmanagedAfter;
  CShownWindow unmanagedAfterPlacement;
  // A window larger than the screen, with a window manager and without (there with
  // --fullscreen too, which it cannot give).
  CScreenRun managedLarge, unmanagedLarge;
};

std::unique_ptr<CRun> theRun;

void runAll(CRun& run, const std::string& program, const std::string& folder,
            const CDeadline& deadline) {
  const sys::Rect& panel = run.panel;
  auto ofAnySize = [](const CShownWindow&) { return true; };

  run.managed.managed = true;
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
  });

  run.managedStart.managed = true;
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
    run.unmanagedAfterPlacement = u.session.placement(u.window);
    run.unmanagedAfter = newFrame(u, panel, "the frame after Alt+Enter");
  });

  run.managedLarge.managed = true;
  run.managedLarge.arguments = {"--size", "3000x2000"};
  runOnScreen(run.managedLarge, program, folder, deadline, "managed_large", ofAnySize,
              [&](CUse& u) { u.session.capture(u.window); });
  run.unmanagedLarge.arguments = {"--size", "3000x2000", "--fullscreen"};
  runOnScreen(run.unmanagedLarge, program, folder, deadline, "unmanaged_large", ofAnySize,
              [&](CUse& u) { u.session.capture(u.window); });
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
    EXPECT_FALSE(contains(screenRun.output, "[Error]")) << outputEnding(screenRun.output);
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

// A window asked larger than the screen is made to fit it, frame and all, keeping its shape, and
// a line says so; with a window manager and without.
TEST_F(DemoWindowManagement, AWindowLargerThanTheScreenIsFittedToItKeepingItsShape) {
  for (const CScreenRun* large : {&run().managedLarge, &run().unmanagedLarge}) {
    SCOPED_TRACE(large->managed ? "under a window manager" : "without a window manager");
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
