// The panel and the overlays as a user meets them in a small window: a drag that starts on the
// panel leaves the view alone and one outside turns it, Home gives back the start view, a pause
// shows with the panel and without it, Escape closes an open list before it ends the demo, F1's
// list reads at 640 x 360 and at 300 x 300 and says the window is too small at 160 x 120, a
// picture F12 cannot save and an address no browser opens are said over the frame, and the
// window stays as it was; it makes room only for a browser window that shows.
#include <gtest/gtest.h>
#include <libgen.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "demo/controls_help.h"
#include "demo/demo_panel.h"
#include "demo/demo_panel_notice.h"
#include "demo_window/fake_browser.h"
#include "demo_window/panel_places.h"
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

// The view-mode list where it drops down, open.
sys::Rect viewListArea(sys::Rect* box = nullptr) {
  Demo::CDemoPanel panel;
  gui::Dialog& dialog = panel.getDialog();
  const gui::ComboBox& combo = *dialog.getComboBox(Demo::ViewModeCombo);
  if (box) *box = moved(combo.bounds(), dialog);
  return moved(combo.listBounds(), dialog);
}

// Where F1's list shows in a window of that size.
sys::Rect helpArea(int width, int height) {
  Demo::CControlsHelp help;
  help.toggle();
  help.render(width, height, 0.0f);  // no device here: placed, not drawn
  gui::Dialog& shown = help.chooseFor(width, height);
  return moved(shown.paintedBounds(), shown);
}

bool isHelpBacking(const CColour& c) {
  return isColour(c, (Demo::HelpBacking >> 16) & 0xFF, (Demo::HelpBacking >> 8) & 0xFF,
                  Demo::HelpBacking & 0xFF);
}
// White text smoothed onto the grey backing stays grey; the panel's blue controls do not.
bool isGrey(const CColour& c) {
  return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}) <= 24;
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
  // Home after the drags, as the paused start view; the share of the panel's pixels saying
  // the pause, with the panel and with only its status rows.
  CPicture afterHome;
  double pausedShown = 0.0, pausedShownHidden = 0.0;
  // The view list opened by a click, then Escape: closed, the demo still running.
  bool listOpened = false, listClosedByEscape = false, runningAfterEscape = false;
  CHelpShown help640, help300, help160;
  CPicture f12Notice, bannerNotice;
  bool windowShownAfterBanner = false;
  // The banner again with an opener that finds no browser: a notice, the window as it was;
  // then with one whose browser window shows: the window minimised where a window manager can
  // give it back, as it was where none can.
  CPicture failingOpenerNotice;
  bool viewableAfterFailingOpener = false;
  int stateAfterFailingOpener = -1;
  bool browserWindowShowed = false;
  int stateAfterBrowserWindow = -1;
  bool viewableAfterBrowserWindow = false;
  std::string output640, output300, output160, log640;
  int status640 = -1, status300 = -1, status160 = -1;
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

std::string openerFolder(const std::string& folder, const std::string& tag) {
  return folder + "/opener_" + tag;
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
  // The program's PATH holds only this folder: no program to start a browser with, until the
  // test puts one there.
  const std::string opener = openerFolder(folder, tag);
  fs::remove_all(opener);
  fs::create_directories(opener);
  CChildProcess demo({folder + "/" + fs::path(QARVEL_DEMO_PROGRAM).filename().string(), "--size",
                      std::to_string(width) + "x" + std::to_string(height)},
                     startFolder,
                     {"DISPLAY=" + display.getName(), "WAYLAND_DISPLAY", "SDL_VIDEODRIVER",
                      "SDL_AUDIODRIVER=dummy", "PATH=" + opener},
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
  CPicture first = session.pausedFirstPicture(window, blank, panel);
  x.keyUp(XK_p);
  return first;
}

// F1, then the picture once the list shows: its own backing over much of its place. (A change
// of that place alone may be the panel going, F2 read after the frame was taken.)
CPicture showHelp(CXClient& x, CDemoSession& session, Window window, const sys::Rect& area,
                  const std::string& what) {
  x.pressKey(XK_F1, 60ms);
  return session.waitFor(
      window, [&](const CPicture& p) { return shareOf(p, area, isHelpBacking) > 0.3; }, what);
}

// F1 again, then the picture once the list's place has changed much from the list shown.
CPicture toggleHelp(CXClient& x, CDemoSession& session, Window window, const sys::Rect& area,
                    const CPicture& reference, const std::string& what) {
  x.pressKey(XK_F1, 60ms);
  return session.waitFor(
      window, [&](const CPicture& p) { return changeInside(p, reference, area) > 20.0; }, what);
}

// Escape closes what F1 shows: the demo goes on, and the Escape that ends it is the next one.
void closeWithEscape(CXClient& x, CDemoSession& session, Window window, const sys::Rect& area,
                     const CPicture& shown) {
  // The keyboard to the window, as the user's click on it gives it: a window manager may have
  // moved it meanwhile.
  x.focus(window);
  x.pressKey(XK_Escape, 60ms);
  session.waitFor(
      window, [&](const CPicture& p) { return changeInside(p, shown, area) > 20.0; },
      "what F1 showed closed by Escape");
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

// A click opens the view list; Escape closes it, choosing nothing, and the demo runs on: the
// Escape that ends it is the next one.
void escapeAnOpenList(CInputRun& run, CXClient& x, CDemoSession& session, Window window, int width,
                      int height) {
  sys::Rect box;
  const sys::Rect list = viewListArea(&box);
  const CPicture closed = session.capture(window);
  x.click(window, (box.left + box.right) / 2, (box.top + box.bottom) / 2);
  // Away from the list, over the window: without a window manager the keys go under the mouse.
  x.moveTo(window, width - 20, height - 20);
  session.waitFor(
      window, [&](const CPicture& p) { return changeInside(p, closed, list) > 20.0; },
      "the view list open");
  run.listOpened = true;
  x.focus(window);
  x.pressKey(XK_Escape, 60ms);
  session.waitFor(
      window, [&](const CPicture& p) { return changeInside(p, closed, list) < 2.0; },
      "the view list closed by Escape");
  run.listClosedByEscape = true;
  std::this_thread::sleep_for(1s);
  run.runningAfterEscape = session.running();
}

// Waits, without a window of its own showing beside the demo's, for the line in the program's
// log.
void waitForLogLine(CDemoSession& session, const std::string& line, const std::string& what) {
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (session.log().find(line) == std::string::npos) {
    if (!session.running()) session.fail("the demo ended while waiting for " + what);
    if (std::chrono::steady_clock::now() >= end) session.fail(what + " did not come");
    std::this_thread::sleep_for(200ms);
  }
}

std::string testProgram() {
  char path[4096] = {};
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) throw std::runtime_error("the test program cannot name itself");
  return std::string(path, static_cast<size_t>(length));
}

// The banner with an opener that finds no browser, then with one whose browser window shows.
void useTheBannerWithOpeners(CInputRun& run, CXClient& x, CMouse& mouse, CDemoSession& session,
                             Window window, const std::string& opener, int bannerX, int bannerY,
                             int width, int height) {
  {
    std::ofstream script(opener + "/xdg-open");
    script << fakeOpenerScript(testProgram());
  }
  fs::permissions(opener + "/xdg-open", fs::perms::owner_all);
  waitForNoNotice(session, window, width, height);
  x.click(window, bannerX, bannerY);
  waitForLogLine(session, "no method available for opening", "the opener's failure");
  run.failingOpenerNotice =
      waitForNotice(session, window, width, height, "the notice of the opener's failure");
  run.viewableAfterFailingOpener = mouse.isViewable(window);
  run.stateAfterFailingOpener = x.windowState(window);

  std::ofstream(opener + "/opener_mode") << "open\n";
  x.click(window, bannerX, bannerY);
  const auto end = std::chrono::steady_clock::now() + 30s;
  pid_t browser = 0;
  while (!browser && std::chrono::steady_clock::now() < end) {
    for (const CShownWindow& w : x.shownWindows())
      if (w.title.rfind(PretendBrowserTitle, 0) == 0) browser = w.pid;
    if (!browser) std::this_thread::sleep_for(200ms);
  }
  run.browserWindowShowed = browser != 0;
  if (!browser) session.fail("the browser's window did not show");
  waitForLogLine(session, "A web browser window showed for", "the browser window seen");
  const bool managed = x.windowManagerRuns();
  const auto minimised = std::chrono::steady_clock::now() + 20s;
  while (managed && x.windowState(window) != CXClient::IconicState &&
         std::chrono::steady_clock::now() < minimised)
    std::this_thread::sleep_for(200ms);
  run.stateAfterBrowserWindow = x.windowState(window);
  run.viewableAfterBrowserWindow = mouse.isViewable(window);
  kill(browser, SIGTERM);
  const auto gone = std::chrono::steady_clock::now() + 10s;
  for (bool shows = true; shows && std::chrono::steady_clock::now() < gone;) {
    shows = false;
    for (const CShownWindow& w : x.shownWindows()) shows |= w.pid == browser;
    if (shows) std::this_thread::sleep_for(100ms);
  }
  if (managed) {
    x.restore(window);
    session.waitForPlacement(
        window, [](const CShownWindow&) { return true; }, "the demo's window given back");
    x.focus(window);
  }
}

void useTheSmallWindow(CInputRun& run, const std::string& folder, const CDeadline& deadline) {
  const int width = 640, height = 360;
  // F12 saves in the folder the demo started in: that folder is gone by then.
  const std::string start = folder + "/start_gone";
  fs::create_directories(start);
  runDemo(
      run, folder, start, width, height, deadline, "640", run.status640, run.output640,
      [&](CXClient& x, CMouse& mouse, CDemoSession& session, Window window) {
        const sys::Rect& panel = run.panel;
        run.paused = pausedPicture(x, session, window, panel, width, height);
        // The first frame may have been drawn before P was read: the pause shows from the
        // next one on.
        run.pausedShown = shareOf(
            session.waitFor(
                window, [&](const CPicture& p) { return shareOf(p, panel, isPausedText) > 0.001; },
                "the pause said in the panel"),
            panel, isPausedText);
        // From the backing between the check boxes and the lists, out past the panel.
        const int fromX = Demo::PanelLeft + 240,
                  fromY = Demo::PanelTop + Demo::StatusRowsShift + 180;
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
        x.pressKey(XK_Home, 60ms);
        run.afterHome = session.settledPicture(window, run.afterOutsideDrag, panel);
        run.pausedShownHidden = shareOf(run.afterPanelDrag, panel, isPausedText);
        escapeAnOpenList(run, x, session, window, width, height);

        const sys::Rect help = helpArea(width, height);
        const CPicture withHelp = showHelp(x, session, window, help, "the list of controls");
        run.help640 = measureHelp(withHelp, help);
        toggleHelp(x, session, window, help, withHelp, "the list of controls gone");

        fs::remove(start);
        x.pressKey(XK_F12, 60ms);
        run.f12Notice = waitForNotice(session, window, width, height, "F12's notice");
        waitForNoNotice(session, window, width, height);

        const int bannerX = Demo::PanelLeft + 75;
        const int bannerY = Demo::PanelTop + Demo::StatusRowsShift + 292;
        x.click(window, bannerX, bannerY);
        run.bannerNotice = waitForNotice(session, window, width, height, "the banner's notice");
        run.windowShownAfterBanner = mouse.isViewable(window);
        useTheBannerWithOpeners(run, x, mouse, session, window, openerFolder(folder, "640"),
                                bannerX, bannerY, width, height);
        run.log640 = session.log();
      });
}

// Once the frame shows (more than half of the window light), F1: what it shows, measured; then
// Escape closes it.
void showTheHelp(CXClient& x, CDemoSession& session, Window window, int width, int height,
                 const std::string& what, CHelpShown& shown) {
  session.waitFor(
      window,
      [&](const CPicture& p) {
        return shareOf(p, {0, 0, width, height}, [](const CColour& c) { return c.grey() > 40; }) >
               0.5;
      },
      "the frame drawn");
  const sys::Rect help = helpArea(width, height);
  const CPicture listed = showHelp(x, session, window, help, what);
  shown = measureHelp(listed, help);
  closeWithEscape(x, session, window, help, listed);
}

void useATinyWindow(CInputRun& run, const std::string& folder, const CDeadline& deadline) {
  const int width = 300, height = 300;
  runDemo(run, folder, folder, width, height, deadline, "300", run.status300, run.output300,
          [&](CXClient& x, CMouse&, CDemoSession& session, Window window) {
            x.moveTo(window, width / 2, height - 10);
            showTheHelp(x, session, window, width, height, "the list of controls", run.help300);
          });
}

// At 160 x 120 even the short list does not fit: F1 says so, in a line that does. The panel
// hidden first, the frame shows around its status rows.
void useTheSmallestWindow(CInputRun& run, const std::string& folder, const CDeadline& deadline) {
  const int width = 160, height = 120;
  runDemo(run, folder, folder, width, height, deadline, "160", run.status160, run.output160,
          [&](CXClient& x, CMouse&, CDemoSession& session, Window window) {
            x.moveTo(window, width / 2, height - 10);
            x.pressKey(XK_F2, 60ms);
            showTheHelp(x, session, window, width, height, "the line saying F1 has no room",
                        run.help160);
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
      useTheSmallestWindow(run, folder, deadline);
    } catch (const std::exception& e) {
      run.failure = e.what();
    }
    if (const char* pictures = std::getenv("QARVEL_WINDOW_TEST_PICTURES")) {
      const std::string to = std::string(pictures) + "/panel_input_";
      if (run.paused.getWidth()) run.paused.savePPM(to + "paused.ppm");
      if (run.afterPanelDrag.getWidth()) run.afterPanelDrag.savePPM(to + "after_panel_drag.ppm");
      if (run.afterOutsideDrag.getWidth())
        run.afterOutsideDrag.savePPM(to + "after_outside_drag.ppm");
      if (run.f12Notice.getWidth()) run.f12Notice.savePPM(to + "f12_notice.ppm");
      if (run.bannerNotice.getWidth()) run.bannerNotice.savePPM(to + "banner_notice.ppm");
      if (run.failingOpenerNotice.getWidth())
        run.failingOpenerNotice.savePPM(to + "failing_opener_notice.ppm");
      if (run.afterHome.getWidth()) run.afterHome.savePPM(to + "after_home.ppm");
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
  ASSERT_EQ(run().shown.size(), 3u);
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
  SCOPED_TRACE(::testing::Message() << "the panel (" << p.left << ", " << p.top << ") - ("
                                    << p.right << ", " << p.bottom << ")");
  EXPECT_LT(
      run().afterPanelDrag.meanDifferenceOutside(run().paused, p.left, p.top, p.right, p.bottom),
      0.2);
  EXPECT_GT(
      run().afterOutsideDrag.meanDifferenceOutside(run().paused, p.left, p.top, p.right, p.bottom),
      2.0);
  EXPECT_EQ(run().status640, 0);
}

TEST_F(PanelInput, TheListOfControlsReadsOnItsOwnBackingInASmallWindow) {
  for (const CHelpShown* help : {&run().help640, &run().help300, &run().help160}) {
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
  EXPECT_EQ(run().status160, 0);
}

// After moving and turning, Home gives back the paused start view: the same frame.
TEST_F(PanelInput, HomeGivesBackTheStartView) {
  const sys::Rect& p = run().panel;
  ASSERT_GT(
      run().afterOutsideDrag.meanDifferenceOutside(run().paused, p.left, p.top, p.right, p.bottom),
      2.0);
  EXPECT_LT(run().afterHome.meanDifferenceOutside(run().paused, p.left, p.top, p.right, p.bottom),
            0.2);
}

// Paused, the panel says so in amber, and so do its status rows once F2 hides the rest.
TEST_F(PanelInput, APausedDemoShowsThatItIsPaused) {
  EXPECT_GT(run().pausedShown, 0.001);
  EXPECT_GT(run().pausedShownHidden, 0.001);
}

// Escape with the view list open closes the list and the demo runs on; the next Escape ends it
// with status 0.
TEST_F(PanelInput, EscapeClosesAnOpenListBeforeItEndsTheDemo) {
  EXPECT_TRUE(run().listOpened);
  EXPECT_TRUE(run().listClosedByEscape);
  EXPECT_TRUE(run().runningAfterEscape);
  EXPECT_EQ(run().status640, 0);
}

// Every start names the renderer and its OpenGL version in the log.
TEST_F(PanelInput, TheLogNamesTheRenderer) {
  EXPECT_NE(run().log640.find("Drawing with llvmpipe"), std::string::npos) << run().log640;
  EXPECT_NE(run().log640.find(", OpenGL 4."), std::string::npos) << run().log640;
}

// An opener that finds no browser: the window stays as it is (not minimised) and the notice
// over the frame says no browser opened, and why. An opener whose browser window shows: the
// window makes room for it, minimised where a window manager can give it back.
TEST_F(PanelInput, TheBannerMinimisesOnlyOnceABrowserWindowShows) {
  EXPECT_NE(run().output640.find("No web browser opened https://example.org/qarvel: xdg-open: no "
                                 "method available for opening"),
            std::string::npos)
      << run().output640;
  EXPECT_GT(shareOf(run().failingOpenerNotice, {0, 180, 640, 360}, isNoticeBacking), 0.02);
  EXPECT_TRUE(run().viewableAfterFailingOpener);
  EXPECT_EQ(run().stateAfterFailingOpener,
            windowManagerAsked() ? CXClient::NormalState : CXClient::WithdrawnState);
  EXPECT_TRUE(run().browserWindowShowed);
  if (windowManagerAsked()) {
    EXPECT_EQ(run().stateAfterBrowserWindow, CXClient::IconicState);
  } else {
    // Nothing could give a minimised window back: it stays.
    EXPECT_TRUE(run().viewableAfterBrowserWindow);
  }
}

TEST_F(PanelInput, WhatF12AndTheBannerCannotDoIsSaidOverTheFrame) {
  EXPECT_NE(run().output640.find("The frame was not saved: there is no folder"), std::string::npos)
      << run().output640;
  EXPECT_NE(run().output640.find("No web browser opened https://example.org/qarvel: there is no "
                                 "program xdg-open"),
            std::string::npos)
      << run().output640;
  EXPECT_TRUE(run().windowShownAfterBanner);
}

}  // namespace
}  // namespace DemoWindowTest
