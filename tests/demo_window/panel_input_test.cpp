// The panel and the overlays as a user meets them in a small window: a drag that starts on the
// panel leaves the view alone and one outside turns it, F1's list reads at 640 x 360 and at
// 300 x 300, a picture F12 cannot save and an address no browser opens are said over the frame,
// and the window stays as it was.
#include <gtest/gtest.h>
#include <libgen.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "demo/controls_help.h"
#include "demo/demo_panel.h"
#include "demo/demo_panel_notice.h"
// The X headers last: their macros (None, Bool) clash with names of the others.
#include "demo_window/child_process.h"
#include "demo_window/deadline.h"
#include "demo_window/demo_session.h"
#include "demo_window/x_display.h"
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace DemoWindowTest {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::chrono::seconds Budget = 600s;

std::string folderOfProgram(const std::string& path) {
  std::string copy = path;
  return dirname(copy.data());
}

// The programs and data in a folder of this test's own, as the other window test keeps them,
// so that what the demo writes there meets no other test's files.
std::string runFolder(const std::string& data) {
  const fs::path folder = fs::path(testing::TempDir()) / "panel_input_run";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::string program = fs::path(QARVEL_DEMO_PROGRAM).filename().string();
  for (const auto& entry : fs::directory_iterator(data)) {
    const fs::path name = entry.path().filename();
    if (name.string().rfind("shader_cache_", 0) == 0 || name.extension() == ".log") continue;
    if (name.string() != program) {
      fs::create_symlink(entry.path(), folder / name);
      continue;
    }
    std::error_code error;
    fs::create_hard_link(entry.path(), folder / name, error);
    if (error) fs::copy_file(entry.path(), folder / name);
  }
  return folder.string();
}

sys::Rect moved(const gui::Rect& r, const gui::Dialog& dialog) {
  return {r.left + dialog.x(), r.top + dialog.y(), r.right + dialog.x(), r.bottom + dialog.y()};
}

// Where the panel draws, and where F1's list shows in a window of that size.
sys::Rect panelArea() {
  Demo::CDemoPanel panel;
  gui::Dialog& dialog = panel.getDialog();
  dialog.getStatic(Demo::FrameRateText)->setText(L"MS = 1000.0 FPS = 1000.0");
  return moved(dialog.paintedBounds(), dialog);
}

sys::Rect helpArea(int width, int height) {
  Demo::CControlsHelp help;
  help.toggle();
  help.render(width, height, 0.0f);  // no device here: placed, not drawn
  gui::Dialog& shown = help.chooseFor(width, height);
  return moved(shown.paintedBounds(), shown);
}

bool isColour(const CColour& c, int r, int g, int b) { return c.r == r && c.g == g && c.b == b; }

// The share of the rectangle's pixels for which the test holds.
double shareOf(const CPicture& picture, const sys::Rect& area,
               const std::function<bool(const CColour&)>& holds) {
  size_t count = 0, all = 0;
  for (int y = std::max(0, area.top); y < std::min(picture.getHeight(), area.bottom); ++y)
    for (int x = std::max(0, area.left); x < std::min(picture.getWidth(), area.right); ++x, ++all)
      count += holds(picture.at(x, y));
  return all ? double(count) / double(all) : 0.0;
}

bool isHelpBacking(const CColour& c) {
  return isColour(c, (Demo::HelpBacking >> 16) & 0xFF, (Demo::HelpBacking >> 8) & 0xFF,
                  Demo::HelpBacking & 0xFF);
}
// White text smoothed onto the grey backing stays grey; the panel's blue controls do not.
bool isGrey(const CColour& c) {
  return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}) <= 24;
}
bool isNoticeBacking(const CColour& c) {
  return isColour(c, (Demo::NoticeBacking >> 16) & 0xFF, (Demo::NoticeBacking >> 8) & 0xFF,
                  Demo::NoticeBacking & 0xFF);
}

// What the list showed: its share of the backing's own colour, of pixels other than grey, and
// whether its last row (the last control) has text.
struct CHelpShown {
  sys::Rect area;
  int windowWidth = 0, windowHeight = 0;
  double backing = 0.0, coloured = 1.0;
  bool lastRowInked = false;
};

CHelpShown measureHelp(const CPicture& picture, const sys::Rect& area) {
  CHelpShown shown;
  shown.area = area;
  shown.windowWidth = picture.getWidth();
  shown.windowHeight = picture.getHeight();
  shown.backing = shareOf(picture, area, isHelpBacking);
  shown.coloured = shareOf(picture, area, [](const CColour& c) { return !isGrey(c); });
  const sys::Rect lastRow{area.left, area.bottom - 24, area.right, area.bottom};
  shown.lastRowInked =
      shareOf(picture, lastRow, [](const CColour& c) { return c.grey() > 128; }) > 0.01;
  return shown;
}

struct CInputRun {
  std::string skipReason, failure;
  sys::Rect panel;
  // 640 x 360: the view paused, after a drag from the panel's backing out of it (the panel
  // hidden by F2 for the picture), and after a drag outside the panel.
  CPicture paused, afterPanelDrag, afterOutsideDrag;
  CHelpShown help640, help300;
  CPicture f12Notice, bannerNotice;
  bool windowShownAfterBanner = false;
  std::string output640, output300;
  int status640 = -1, status300 = -1;
  // Each window as it first showed, and whether a window manager ran on its screen then.
  std::vector<CShownWindow> shown;
  std::vector<bool> managed;
};

std::unique_ptr<CInputRun> theRun;

// The left button, as a user drags with it, through the test's own connection.
class CMouse {
 public:
  CMouse(const std::string& name, CXClient& client) : x(client) {
    display = XOpenDisplay(name.c_str());
    if (!display) throw std::runtime_error("cannot connect to " + name);
  }
  ~CMouse() { XCloseDisplay(display); }
  void drag(Window window, int fromX, int fromY, int toX, int toY) {
    x.moveTo(window, fromX, fromY);
    button(true);
    for (int step = 1; step <= 6; ++step)
      x.moveTo(window, fromX + (toX - fromX) * step / 6, fromY + (toY - fromY) * step / 6);
    button(false);
  }
  bool isViewable(Window window) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
  }

 private:
  void button(bool down) {
    XTestFakeButtonEvent(display, 1, down ? True : False, CurrentTime);
    XFlush(display);
    std::this_thread::sleep_for(150ms);
  }
  CXClient& x;
  Display* display = nullptr;
};

// Mean absolute grey difference inside the rectangle.
double changeInside(const CPicture& a, const CPicture& b, const sys::Rect& panel) {
  double sum = 0.0;
  size_t count = 0;
  for (int y = std::max(0, panel.top); y < std::min(a.getHeight(), panel.bottom); ++y)
    for (int x = std::max(0, panel.left); x < std::min(a.getWidth(), panel.right); ++x, ++count)
      sum += std::abs(a.at(x, y).grey() - b.at(x, y).grey());
  return count ? sum / double(count) : 0.0;
}

template <typename TUse>
void runDemo(CInputRun& run, const std::string& folder, const std::string& startFolder, int width,
             int height, const CDeadline& deadline, const std::string& tag, int& status,
             std::string& output, TUse use) {
  const std::string files = testing::TempDir() + "panel_input_" + tag;
  CVirtualDisplay display(800, 500, deadline.limit(60s), files + "_x_server.txt");
  const auto manager = startAskedWindowManager(display.getName(), deadline.limit(30s),
                                               files + "_window_manager.txt");
  CXClient x(display.getName());
  const std::string outputFile = files + "_output.txt";
  // No program of that name to start a browser with: nothing opens for the banner.
  const std::string noBrowser = folder + "/no_browser_" + tag;
  fs::create_directories(noBrowser);
  CChildProcess demo({folder + "/" + fs::path(QARVEL_DEMO_PROGRAM).filename().string(), "--size",
                      std::to_string(width) + "x" + std::to_string(height)},
                     startFolder,
                     {"DISPLAY=" + display.getName(), "WAYLAND_DISPLAY", "SDL_VIDEODRIVER",
                      "SDL_AUDIODRIVER=dummy", "PATH=" + noBrowser},
                     -1, outputFile);
  CDemoSession session(x, demo, outputFile, deadline);
  std::vector<CShownWindow> boxes;
  const Window window = session.waitForWindow(width, height, boxes);
  if (!boxes.empty()) session.fail("boxes before the window: " + describe(boxes));
  run.shown.push_back(session.placement(window));
  run.managed.push_back(x.windowManagerRuns());
  CMouse mouse(display.getName(), x);
  use(x, mouse, session, window);
  status = session.end(window);
  output = session.output();
}

// P, held while the first frame is drawn, stops the animation from it on.
CPicture pausedPicture(CXClient& x, CDemoSession& session, Window window, const sys::Rect& panel,
                       int width, int height) {
  x.moveTo(window, width * 3 / 4, height * 3 / 4);
  const CPicture blank = session.capture(window);
  x.keyDown(XK_p);
  CPicture first = session.settledPicture(window, blank, panel);
  x.keyUp(XK_p);
  return first;
}

// F1, then the picture once the list's place has changed much from the reference: shown over
// the frame, or gone from it.
CPicture toggleHelp(CXClient& x, CDemoSession& session, Window window, const sys::Rect& area,
                    const CPicture& reference, const std::string& what) {
  x.pressKey(XK_F1, 60ms);
  return session.waitFor(
      window, [&](const CPicture& p) { return changeInside(p, reference, area) > 20.0; }, what);
}

CPicture waitForNotice(CDemoSession& session, Window window, int width, int height,
                       const std::string& what) {
  const sys::Rect bottomLeft{0, height / 2, width, height};
  return session.waitFor(
      window, [&](const CPicture& p) { return shareOf(p, bottomLeft, isNoticeBacking) > 0.02; },
      what);
}

void waitForNoNotice(CDemoSession& session, Window window, int width, int height) {
  const sys::Rect bottomLeft{0, height / 2, width, height};
  session.waitFor(
      window, [&](const CPicture& p) { return shareOf(p, bottomLeft, isNoticeBacking) == 0.0; },
      "the notice gone");
}

void useTheSmallWindow(CInputRun& run, const std::string& folder, const CDeadline& deadline) {
  const int width = 640, height = 360;
  // F12 saves in the folder the demo started in: that folder is gone by then.
  const std::string start = folder + "/start_gone";
  fs::create_directories(start);
  runDemo(run, folder, start, width, height, deadline, "640", run.status640, run.output640,
          [&](CXClient& x, CMouse& mouse, CDemoSession& session, Window window) {
            const sys::Rect& panel = run.panel;
            run.paused = pausedPicture(x, session, window, panel, width, height);
            // From the backing between the check boxes and the lists, out past the panel.
            const int fromX = Demo::PanelLeft + 240, fromY = Demo::PanelTop + 180;
            mouse.drag(window, fromX, fromY, fromX + 200, fromY + 80);
            x.moveTo(window, width * 3 / 4, height * 3 / 4);
            x.pressKey(XK_F2, 60ms);
            run.afterPanelDrag = session.waitFor(
                window, [&](const CPicture& p) { return changeInside(p, run.paused, panel) > 5.0; },
                "the panel hidden by F2");
            x.pressKey(XK_F2, 60ms);
            session.waitFor(
                window,
                [&](const CPicture& p) { return changeInside(p, run.afterPanelDrag, panel) > 5.0; },
                "the panel shown again by F2");
            mouse.drag(window, width - 100, height / 2, width - 220, height / 2 - 30);
            run.afterOutsideDrag = session.settledPicture(window, run.paused, panel);

            const sys::Rect help = helpArea(width, height);
            const CPicture withoutHelp = session.capture(window);
            const CPicture withHelp =
                toggleHelp(x, session, window, help, withoutHelp, "the list of controls");
            run.help640 = measureHelp(withHelp, help);
            toggleHelp(x, session, window, help, withHelp, "the list of controls gone");

            fs::remove(start);
            x.pressKey(XK_F12, 60ms);
            run.f12Notice = waitForNotice(session, window, width, height, "F12's notice");
            waitForNoNotice(session, window, width, height);

            x.click(window, Demo::PanelLeft + 75, Demo::PanelTop + 292);
            run.bannerNotice = waitForNotice(session, window, width, height, "the banner's notice");
            run.windowShownAfterBanner = mouse.isViewable(window);
          });
}

void useATinyWindow(CInputRun& run, const std::string& folder, const CDeadline& deadline) {
  const int width = 300, height = 300;
  runDemo(run, folder, folder, width, height, deadline, "300", run.status300, run.output300,
          [&](CXClient& x, CMouse&, CDemoSession& session, Window window) {
            x.moveTo(window, width / 2, height - 10);
            const sys::Rect help = helpArea(width, height);
            // The first frame drawn (the window is black before), then the list over it.
            const CPicture drawn = session.waitFor(
                window,
                [&](const CPicture& p) {
                  return shareOf(p, {0, 0, width, height},
                                 [](const CColour& c) { return c.grey() > 40; }) > 0.5;
                },
                "the first frame");
            run.help300 = measureHelp(
                toggleHelp(x, session, window, help, drawn, "the list of controls"), help);
          });
}

class PanelInput : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    theRun = std::make_unique<CInputRun>();
    CInputRun& run = *theRun;
    const std::string data = folderOfProgram(QARVEL_DEMO_PROGRAM);
    struct stat info;
    if (stat((data + "/qarvel.scn").c_str(), &info) != 0) {
      run.skipReason = "the demo's data is not made";
      return;
    }
    setenv("WAYLAND_DISPLAY", "qarvel-test-no-such-wayland-display", 0);
    const CDeadline deadline(Budget);
    try {
      run.panel = panelArea();
      const std::string folder = runFolder(data);
      useTheSmallWindow(run, folder, deadline);
      useATinyWindow(run, folder, deadline);
    } catch (const std::exception& e) {
      run.failure = e.what();
    }
    if (const char* pictures = std::getenv("QARVEL_WINDOW_TEST_PICTURES")) {
      const std::string to = std::string(pictures) + "/panel_input_";
      if (run.afterPanelDrag.getWidth()) run.afterPanelDrag.savePPM(to + "after_panel_drag.ppm");
      if (run.afterOutsideDrag.getWidth())
        run.afterOutsideDrag.savePPM(to + "after_outside_drag.ppm");
      if (run.f12Notice.getWidth()) run.f12Notice.savePPM(to + "f12_notice.ppm");
      if (run.bannerNotice.getWidth()) run.bannerNotice.savePPM(to + "banner_notice.ppm");
    }
  }
  static void TearDownTestSuite() { theRun.reset(); }

  void SetUp() override {
    if (!theRun->skipReason.empty()) GTEST_SKIP() << theRun->skipReason;
    if (!theRun->failure.empty()) FAIL() << theRun->failure;
  }
  const CInputRun& run() const { return *theRun; }
};

// Each run is managed as QARVEL_WINDOW_TEST_MANAGER asks: under a window manager the window
// shows inside its frame, below the title bar; on the bare server the window is all there is.
TEST_F(PanelInput, ShowsUnderAWindowManagerOnlyWhereAsked) {
  ASSERT_EQ(run().shown.size(), 2u);
  for (size_t i = 0; i < run().shown.size(); ++i) {
    const CShownWindow& w = run().shown[i];
    SCOPED_TRACE(describe({w}));
    EXPECT_EQ(run().managed[i], windowManagerAsked());
    if (windowManagerAsked()) {
      EXPECT_GT(w.y, w.frameY);
      EXPECT_GT(w.frameHeight, w.height);
    } else {
      EXPECT_EQ(w.x, w.frameX);
      EXPECT_EQ(w.y, w.frameY);
    }
  }
}

TEST_F(PanelInput, ADragFromThePanelLeavesTheViewAndOneOutsideTurnsIt) {
  const sys::Rect& p = run().panel;
  EXPECT_LT(
      run().afterPanelDrag.meanDifferenceOutside(run().paused, p.left, p.top, p.right, p.bottom),
      0.2);
  EXPECT_GT(
      run().afterOutsideDrag.meanDifferenceOutside(run().paused, p.left, p.top, p.right, p.bottom),
      2.0);
  EXPECT_EQ(run().status640, 0);
}

TEST_F(PanelInput, TheListOfControlsReadsOnItsOwnBackingInASmallWindow) {
  for (const CHelpShown* help : {&run().help640, &run().help300}) {
    SCOPED_TRACE(::testing::Message() << help->windowWidth << " x " << help->windowHeight);
    EXPECT_GE(help->area.left, 0);
    EXPECT_GE(help->area.top, 0);
    EXPECT_LE(help->area.right, help->windowWidth);
    EXPECT_LE(help->area.bottom, help->windowHeight);
    // Opaque: the backing's own colour where no text is, nothing of the panel's colours.
    EXPECT_GT(help->backing, 0.6);
    EXPECT_LT(help->coloured, 0.002);
    EXPECT_TRUE(help->lastRowInked);
  }
  EXPECT_EQ(run().status300, 0);
}

TEST_F(PanelInput, WhatF12AndTheBannerCannotDoIsSaidOverTheFrame) {
  EXPECT_NE(run().output640.find("The frame was not saved: there is no folder"), std::string::npos)
      << run().output640;
  EXPECT_NE(run().output640.find("No web browser could be started to open https://"),
            std::string::npos)
      << run().output640;
  EXPECT_TRUE(run().windowShownAfterBanner);
}

}  // namespace
}  // namespace DemoWindowTest
