// The demo paused in a 640 x 360 window as a new user meets it: it rests until something
// changes, the panel's defaults give back the start picture after every slider was moved, the
// mouse wheel sets how far a second of W takes the camera, and F12 on a full disk says so and
// leaves no file.
#include <gtest/gtest.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "demo/demo_panel.h"
// The X headers last: their macros (None, Bool) clash with names of the others.
#include "demo_window/child_process.h"
#include "demo_window/deadline.h"
#include "demo_window/demo_session.h"
#include "demo_window/panel_places.h"
#include "demo_window/run_folder.h"
#include "demo_window/x_display.h"
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace DemoWindowTest {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::chrono::seconds Budget = 600s;
constexpr int Width = 640, Height = 360;
// How long the processor time of the demo is measured, running and resting.
constexpr auto MeasuredTime = 4s;

// The processor time the process has used, in clock ticks (all its threads).
long processorTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fields after the program's name, which may hold spaces: state is the third field.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long user = 0, system = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::stol(field);
    if (i == 15) system = std::stol(field);
  }
  return user + system;
}

long ticksOver(pid_t pid, std::chrono::milliseconds time) {
  const long before = processorTicks(pid);
  std::this_thread::sleep_for(time);
  return processorTicks(pid) - before;
}

// The share of pixels outside the panel that differ (any channel by more than 2).
double differingShare(const CPicture& a, const CPicture& b, const sys::Rect& panel) {
  size_t differing = 0, all = 0;
  for (int y = 0; y < a.getHeight(); ++y)
    for (int x = 0; x < a.getWidth(); ++x) {
      if (x >= panel.left && x < panel.right && y >= panel.top && y < panel.bottom) continue;
      const CColour& p = a.at(x, y);
      const CColour& q = b.at(x, y);
      ++all;
      differing += std::abs(p.r - q.r) > 2 || std::abs(p.g - q.g) > 2 || std::abs(p.b - q.b) > 2;
    }
  return all ? double(differing) / double(all) : 1.0;
}

double meanDifference(const CPicture& a, const CPicture& b, const sys::Rect& panel) {
  return a.meanDifferenceOutside(b, panel.left, panel.top, panel.right, panel.bottom);
}

bool showsNotice(const CPicture& picture) {
  return shareOf(picture, {0, Height / 2, Width, Height}, isNoticeBacking) > 0.02;
}

// Each slider of the panel, where its thumb is at start and the far end it is dragged to.
struct CSliderDrag {
  int fromX, toX, y;
};

std::vector<CSliderDrag> sliderDrags() {
  Demo::CDemoPanel panel;
  gui::Dialog& dialog = panel.getDialog();
  std::vector<CSliderDrag> drags;
  for (int id : {Demo::DarkeningSlider, Demo::OcclusionDistanceSlider, Demo::RayCountSlider,
                 Demo::BlurScaleSlider, Demo::BumpinessSlider}) {
    gui::Slider& slider = *dialog.getSlider(id);
    const sys::Rect box = moved(slider.bounds(), dialog);
    const int from = slider.thumbCentre() + dialog.x();
    // Towards the end further away, and a little past it.
    const bool toLeft = from - box.left > box.right - from;
    drags.push_back({from, toLeft ? box.left - 4 : box.right + 4, (box.top + box.bottom) / 2});
  }
  return drags;
}

sys::Rect defaultsButton() {
  Demo::CDemoPanel panel;
  gui::Dialog& dialog = panel.getDialog();
  return moved(dialog.getButton(Demo::DefaultsButton)->bounds(), dialog);
}

struct CPausedRun {
  std::string skipReason, failure;
  sys::Rect panel;
  long runningTicks = 0, restingTicks = 0;
  CPicture restStart, restEnd;
  // The paused start frame; every slider moved; then the defaults by the panel's button and by
  // Backspace.
  CPicture pausedStart, slidersMoved, afterDefaultsButton, slidersMovedAgain, afterBackspace;
  // A second of W at the start speed, and at a sixteenth of it after four notches of the wheel.
  CPicture walkedAtStartSpeed, walkedSlowed;
  // F12 on a full disk.
  CFullDisk disk;
  CPicture f12Notice;
  std::vector<std::string> filesAfterF12;
  std::string output;
  int status = -1;
};

std::unique_ptr<CPausedRun> theRun;

void dragWith(CXClient& x, const std::string& displayName, Window window, const CSliderDrag& drag) {
  Display* display = XOpenDisplay(displayName.c_str());
  if (!display) throw std::runtime_error("cannot connect to " + displayName);
  x.moveTo(window, drag.fromX, drag.y);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XFlush(display);
  std::this_thread::sleep_for(150ms);
  for (int step = 1; step <= 6; ++step)
    x.moveTo(window, drag.fromX + (drag.toX - drag.fromX) * step / 6, drag.y);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
  std::this_thread::sleep_for(150ms);
  XCloseDisplay(display);
}

// Every slider to its far end; the picture once it has changed and holds still.
CPicture moveEverySlider(CXClient& x, const std::string& displayName, CDemoSession& session,
                         Window window, const CPicture& before, const sys::Rect& panel) {
  for (const CSliderDrag& drag : sliderDrags()) dragWith(x, displayName, window, drag);
  x.moveTo(window, Width - 20, Height - 20);
  return session.settledPicture(window, before, panel);
}

// W held for a second from the start view (Home), the mouse away from the panel.
CPicture walkASecond(CXClient& x, CDemoSession& session, Window window, const CPicture& start,
                     const sys::Rect& panel) {
  x.pressKey(XK_Home, 60ms);
  session.settledPicture(
      window, panel, [&](const CPicture& p) { return meanDifference(p, start, panel) < 0.2; },
      "the start view after Home");
  x.pressKey(XK_w, 1000ms);
  // The frames drawn while W was held end with the move; the picture then holds still.
  return session.settledPicture(
      window, panel, [](const CPicture&) { return true; }, "the view after a second of W");
}

void runPaused(CPausedRun& run, const std::string& folder, const CDeadline& deadline) {
  const std::string files = testing::TempDir() + "paused_demo";
  CVirtualDisplay display(800, 500, deadline.limit(60s), files + "_x_server.txt");
  const auto manager = startAskedWindowManager(display.getName(), deadline.limit(30s),
                                               files + "_window_manager.txt");
  CXClient x(display.getName());
  const std::string outputFile = files + "_output.txt";
  CChildProcess demo({folder + "/" + fileName(QARVEL_DEMO_PROGRAM), "--size",
                      std::to_string(Width) + "x" + std::to_string(Height)},
                     run.disk.folder,
                     {"DISPLAY=" + display.getName(), "WAYLAND_DISPLAY", "SDL_VIDEODRIVER",
                      "SDL_AUDIODRIVER=dummy"},
                     -1, outputFile, &run.disk);
  CDemoSession session(x, demo, outputFile, deadline);
  std::vector<CShownWindow> boxes;
  const Window window = session.waitForWindow(Width, Height, boxes);
  if (!boxes.empty()) session.fail("boxes before the window: " + describe(boxes));
  const sys::Rect& panel = run.panel;
  x.moveTo(window, Width - 20, Height - 20);
  // The frames drawn once the programs are compiled.
  session.waitFor(
      window, [&](const CPicture& p) { return p.meanGreyOutside(0, 0, 0, 0) > 40.0; },
      "the frame drawn");
  std::this_thread::sleep_for(2s);
  run.runningTicks = ticksOver(demo.getPid(), MeasuredTime);

  x.pressKey(XK_p, 60ms);
  const auto pausedSaid = [&](const CPicture& p) {
    return shareOf(p, panel, isPausedText) > 0.001;
  };
  run.restStart = session.settledPicture(window, panel, pausedSaid, "the pause said");
  // The frames that settle what the key started, then the rest.
  std::this_thread::sleep_for(2s);
  run.restStart = session.capture(window);
  run.restingTicks = ticksOver(demo.getPid(), MeasuredTime);
  run.restEnd = session.capture(window);

  // The paused frame of the start view, before anything was moved.
  run.pausedStart = run.restEnd;
  run.slidersMoved = moveEverySlider(x, display.getName(), session, window, run.pausedStart, panel);
  const sys::Rect button = defaultsButton();
  x.click(window, (button.left + button.right) / 2, (button.top + button.bottom) / 2);
  x.moveTo(window, Width - 20, Height - 20);
  run.afterDefaultsButton = session.settledPicture(window, run.slidersMoved, panel);
  run.slidersMovedAgain =
      moveEverySlider(x, display.getName(), session, window, run.afterDefaultsButton, panel);
  x.pressKey(XK_BackSpace, 60ms);
  run.afterBackspace = session.settledPicture(window, run.slidersMovedAgain, panel);

  run.walkedAtStartSpeed = walkASecond(x, session, window, run.pausedStart, panel);
  x.wheel(window, Width - 20, Height - 20, -4);
  run.walkedSlowed = walkASecond(x, session, window, run.pausedStart, panel);

  x.pressKey(XK_F12, 60ms);
  run.f12Notice = session.waitFor(window, showsNotice, "F12's notice");
  // The start folder as the demo sees it, its own file system included.
  const std::string seen = "/proc/" + std::to_string(demo.getPid()) + "/root" + run.disk.folder;
  for (const auto& entry : fs::directory_iterator(seen))
    run.filesAfterF12.push_back(entry.path().filename().string());
  run.status = session.end(window);
  run.output = session.output();
}

class PausedDemo : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    theRun = std::make_unique<CPausedRun>();
    CPausedRun& run = *theRun;
    const std::string data = folderOf(QARVEL_DEMO_PROGRAM);
    if (!exists(data + "/qarvel.scn")) {
      run.skipReason = "the demo's data is not made";
      return;
    }
    setenv("WAYLAND_DISPLAY", "qarvel-test-no-such-wayland-display", 0);
    const CDeadline deadline(Budget);
    try {
      run.panel = panelArea();
      const std::string folder =
          privateRunFolder(data, {fileName(QARVEL_DEMO_PROGRAM)}, "paused_demo_run");
      run.disk.folder = folder + "/start_on_a_full_disk";
      fs::create_directories(run.disk.folder);
      std::string why;
      run.disk.ownFileSystem = CFullDisk::canMakeFileSystem(run.disk.folder, why);
      if (!run.disk.ownFileSystem) {
        // Any picture of the frame is larger.
        run.disk.bytes = 16 * 1024;
        std::printf("No file system of the test's own (%s): files are limited in size instead\n",
                    why.c_str());
      }
      runPaused(run, folder, deadline);
    } catch (const std::exception& e) {
      run.failure = e.what();
    }
    if (const char* pictures = std::getenv("QARVEL_WINDOW_TEST_PICTURES")) {
      const std::string to = std::string(pictures) + "/paused_demo_";
      const std::pair<const char*, const CPicture*> kept[] = {
          {"start", &run.pausedStart},
          {"sliders_moved", &run.slidersMoved},
          {"after_defaults", &run.afterDefaultsButton},
          {"after_backspace", &run.afterBackspace},
          {"walked", &run.walkedAtStartSpeed},
          {"walked_slowed", &run.walkedSlowed},
          {"f12_notice", &run.f12Notice}};
      for (const auto& [name, picture] : kept)
        if (picture->getWidth()) picture->savePPM(to + name + ".ppm");
    }
  }
  static void TearDownTestSuite() { theRun.reset(); }

  void SetUp() override {
    if (!theRun->skipReason.empty()) GTEST_SKIP() << theRun->skipReason;
    if (!theRun->failure.empty()) FAIL() << theRun->failure;
  }
  const CPausedRun& run() const { return *theRun; }
};

// Paused, once its frame holds still, the demo uses a tenth of the processor time it uses
// running, or less; the window keeps showing the paused frame meanwhile.
TEST_F(PausedDemo, RestsWhileNothingChanges) {
  SCOPED_TRACE(testing::Message() << "processor ticks over " << MeasuredTime.count()
                                  << " s: running " << run().runningTicks << ", paused "
                                  << run().restingTicks);
  EXPECT_GT(run().runningTicks, 0);
  EXPECT_LT(run().restingTicks * 10, run().runningTicks);
  EXPECT_LT(meanDifference(run().restEnd, run().restStart, run().panel), 0.05);
}

// Every slider moved changes the picture; the panel's "Defaults" button, and Backspace, give back
// the paused start frame (under 0.5 % of the pixels outside the panel differ).
TEST_F(PausedDemo, TheDefaultsGiveBackTheStartPicture) {
  const sys::Rect& p = run().panel;
  EXPECT_GT(differingShare(run().slidersMoved, run().pausedStart, p), 0.05);
  EXPECT_LT(differingShare(run().afterDefaultsButton, run().pausedStart, p), 0.005);
  EXPECT_GT(differingShare(run().slidersMovedAgain, run().pausedStart, p), 0.05);
  EXPECT_LT(differingShare(run().afterBackspace, run().pausedStart, p), 0.005);
}

// A second of W takes the camera far from the start view; four notches of the wheel towards
// the user make it a sixteenth as fast, and the same second leaves the view nearly as it was.
TEST_F(PausedDemo, TheWheelSetsHowFarASecondOfWMoves) {
  const double atStartSpeed =
      meanDifference(run().walkedAtStartSpeed, run().pausedStart, run().panel);
  const double slowed = meanDifference(run().walkedSlowed, run().pausedStart, run().panel);
  SCOPED_TRACE(testing::Message() << "mean change from the start view: " << atStartSpeed
                                  << " at the start speed, " << slowed << " slowed");
  EXPECT_GT(atStartSpeed, 4.0);
  EXPECT_LT(slowed * 3.0, atStartSpeed);
}

// F12 on a full disk says why over the frame and in the output, and leaves no file.
TEST_F(PausedDemo, F12OnAFullDiskSaysSoAndLeavesNoFile) {
  const std::string cause = run().disk.cause();
  EXPECT_NE(run().output.find("The frame was not saved: " + run().disk.folder +
                              "/brindlemoor_001.png: " + cause),
            std::string::npos)
      << run().output;
  EXPECT_TRUE(showsNotice(run().f12Notice));
  // What filled the disk, and nothing else: no picture, empty or cut short, and no part of one.
  const std::vector<std::string> filler{"filler"};
  EXPECT_EQ(run().filesAfterF12, run().disk.ownFileSystem ? filler : std::vector<std::string>{});
  EXPECT_EQ(run().status, 0);
}

}  // namespace
}  // namespace DemoWindowTest
