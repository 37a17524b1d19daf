// The demo as a user runs it: the real program in a real window on a virtual X server, driven
// with mouse clicks and keys, its pictures read from the X server. Each view mode's shown
// picture must be the one its grab saves, and at the panel's start values the occlusion must be
// plain to see on the demo's own room.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <libgen.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "demo/demo_panel.h"
#include "demo_window/child_process.h"
#include "demo_window/deadline.h"
#include "demo_window/demo_session.h"
#include "demo_window/demo_view.h"
#include "demo_window/run_folder.h"
#include "demo_window/x_display.h"

namespace DemoWindowTest {
namespace {

using namespace std::chrono_literals;

enum : int { SceneAndOcclusion = 0, OcclusionOnly = 1, SceneOnly = 2 };
const char* const ModeNames[] = {"Scene + Occlusion", "Occlusion Only", "Scene Only"};

// Where the panel's controls are: the panel is left out of the comparisons with the grab, which
// draws no panel, and its controls are what the test clicks.
struct CPanelPlaces {
  sys::Rect area;
  sys::Rect viewModeBox, viewModeList, bleedingBox;
  sys::Rect distanceLabel;  // the text of the longest slider label
  int viewModeItems = 0;

  CPanelPlaces() {
    Demo::CDemoPanel panel;
    gui::Dialog& dialog = panel.getDialog();
    // Its backing and all it draws on it, the frame-rate text at its widest.
    dialog.getStatic(Demo::FrameRateText)->setText(L"MS = 1000.0 FPS = 1000.0");
    area = moved(dialog.paintedBounds(), dialog);
    gui::ComboBox* combo = dialog.getComboBox(Demo::ViewModeCombo);
    viewModeBox = moved(combo->bounds(), dialog);
    viewModeList = moved(combo->listBounds(), dialog);
    viewModeItems = combo->itemCount();
    bleedingBox = moved(dialog.getCheckBox(Demo::DiffuseBleedingCheckBox)->bounds(), dialog);
    gui::Rect label = dialog.paintedBounds(*dialog.getStatic(Demo::OcclusionDistanceLabel));
    distanceLabel = moved(label, dialog);
  }
  static sys::Rect moved(sys::Rect r, const gui::Dialog& dialog) {
    return {r.left + dialog.x(), r.top + dialog.y(), r.right + dialog.x(), r.bottom + dialog.y()};
  }
};

// The whole test's time, within CTest's limit of 900 s for it.
constexpr std::chrono::seconds TestBudget = 780s;

// How the demo's messages begin where no box can show them: their caption names the program.
const char* const MessageStart = "[Brindlemoor";

// One run of the program in a window on a virtual screen of the test's own.
struct CWindowRun {
  int screenWidth = 0, screenHeight = 0;
  std::string displayName;
  // The program's environment as its window showed.
  std::vector<std::string> environment;
  // What the program wrote: its trace and any message it could not show in a box.
  std::string output;
  // The windows other than its own that it showed before its window, each answered with Return
  // so that the run goes on: none belong there.
  std::vector<CShownWindow> boxes;
  // Its window as it first showed, and whether a window manager ran on the screen then.
  CShownWindow shown;
  bool managed = false;
  int exitStatus = -1;
};

// Everything the runs of the program and its grabs give, made once for all the tests.
struct CRun {
  std::string skipReason;
  std::string runFolder;
  std::unique_ptr<CDemoView> view;
  CPanelPlaces panel;
  CPicture grabbed[3];
  // A screen that lacks the fullscreen size the settings ask for, as many users' screens do.
  CWindowRun lacking;
  CPicture shown[3];
  CPicture shownWithBleeding;  // "Occlusion Only" with diffuse bleeding ticked
  // The "Diffuse bleeding" box after each click that also gave the window the focus.
  std::vector<bool> tickedAfterFocusingClicks;
  CPicture shownHelp;       // with the list of controls F1 shows
  bool helpHidden = false;  // after F1 again
  std::string picture;      // where F12 saved the frame
  // A screen that offers that size.
  CWindowRun offering;
  CPicture shownOffering;  // the first picture, "Occlusion Only"
  // Then the window resized to 5/8 of its size by the user, and back to its size.
  CPicture shownResized, shownRestored;
  std::string failure;
};

std::unique_ptr<CRun> theRun;

void selectViewMode(CXClient& x, Window window, const CPanelPlaces& panel, int mode) {
  const sys::Rect& box = panel.viewModeBox;
  x.click(window, (box.left + box.right) / 2, (box.top + box.bottom) / 2);
  const sys::Rect& list = panel.viewModeList;
  const int rowHeight = list.height() / panel.viewModeItems;
  x.click(window, (list.left + list.right) / 2, list.top + rowHeight * mode + rowHeight / 2);
}

// The grab holds the animation from the start. Here P, held down before the first frame is
// done and let go once it shows, holds it from the first frame on: both show the knot and its
// shadow at the same time. The keys go to the window under the mouse.
CPicture firstPicture(CXClient& x, CDemoSession& session, Window window, const CRun& run) {
  x.moveTo(window, run.view->getWidth() / 2, run.view->getHeight() * 3 / 4);
  const CPicture blank = session.capture(window);
  x.keyDown(XK_p);
  CPicture first = session.pausedFirstPicture(window, blank, run.panel.area);
  x.keyUp(XK_p);
  return first;
}

// Starts the program on a screen of its own, of the size the run gives, and returns once its
// window shows, the boxes it showed first answered.
template <typename TUse>
void runInWindow(CWindowRun& windowRun, const CRun& run, const std::string& program,
                 const CDeadline& deadline, bool offerFullscreenSize, TUse use) {
  const std::string files = testing::TempDir() + "demo_window_";
  const std::string tag = std::to_string(offerFullscreenSize);
  CVirtualDisplay display(windowRun.screenWidth, windowRun.screenHeight, deadline.limit(60s),
                          files + "x_server_output_" + tag + ".txt");
  windowRun.displayName = display.getName();
  const auto manager = startAskedWindowManager(display.getName(), deadline.limit(30s),
                                               files + "window_manager_" + tag + ".txt");
  CXClient x(display.getName());
  if (offerFullscreenSize)
    x.addScreenMode(run.view->getFullscreenWidth(), run.view->getFullscreenHeight());
  const std::string outputFile = files + "output_" + tag + ".txt";
  // Only the test's own screen: on a Wayland desktop the program could open there instead.
  CChildProcess demo({program}, run.runFolder,
                     {"DISPLAY=" + display.getName(), "WAYLAND_DISPLAY", "SDL_VIDEODRIVER",
                      "SDL_AUDIODRIVER=dummy"},
                     -1, outputFile);
  CDemoSession session(x, demo, outputFile, deadline);
  const Window window =
      session.waitForWindow(run.view->getWidth(), run.view->getHeight(), windowRun.boxes);
  windowRun.environment = demo.startEnvironment();
  windowRun.shown = session.placement(window);
  windowRun.managed = x.windowManagerRuns();
  use(x, session, window);
  windowRun.exitStatus = session.end(window);
  windowRun.output = session.output();
}

// Whether the "Diffuse bleeding" box shows its tick: the tick's colour is a light blue.
bool bleedingTicked(const CPicture& picture, const CPanelPlaces& panel) {
  const sys::Rect& box = panel.bleedingBox;
  const int side = box.height();
  const CColour c = picture.at(box.left + side / 2, box.top + side / 2);
  return c.b > 200 && c.r < 120;
}

// Clicks on the "Diffuse bleeding" box, each giving the window the keyboard focus as a window
// manager does on a click: every one acts once. Each waits for the box to show its new state.
void clickWithTheFocus(CXClient& x, CDemoSession& session, Window window, CRun& run, int clicks) {
  const sys::Rect& tick = run.panel.bleedingBox;
  bool ticked = bleedingTicked(session.capture(window), run.panel);
  for (int i = 0; i < clicks; ++i) {
    x.focusAway();
    x.moveTo(window, tick.left + 8, (tick.top + tick.bottom) / 2);
    x.focus(window);
    x.click(window, tick.left + 8, (tick.top + tick.bottom) / 2);
    const bool expected = !ticked;
    session.waitFor(
        window, [&](const CPicture& p) { return bleedingTicked(p, run.panel) == expected; },
        "click " + std::to_string(i + 1) + " on \"Diffuse bleeding\"");
    ticked = expected;
    run.tickedAfterFocusingClicks.push_back(ticked);
  }
}

// Mean grey of the square of that half side around the window's centre, where the list of
// controls shows.
double centreGrey(const CPicture& picture, int half) {
  double sum = 0;
  int count = 0;
  for (int y = picture.getHeight() / 2 - half; y < picture.getHeight() / 2 + half; ++y)
    for (int x = picture.getWidth() / 2 - half; x < picture.getWidth() / 2 + half; ++x, ++count)
      sum += picture.at(x, y).grey();
  return sum / count;
}

// F1 shows the list of controls over the near-white "Occlusion Only" and F1 again hides it;
// F12 saves the frame in the folder the program started in.
void useTheKeys(CXClient& x, CDemoSession& session, Window window, CRun& run) {
  x.moveTo(window, run.view->getWidth() / 2, run.view->getHeight() - 20);
  const double without = centreGrey(session.capture(window), 20);
  x.pressKey(XK_F1, std::chrono::milliseconds(60));
  run.shownHelp = session.waitFor(
      window, [&](const CPicture& p) { return centreGrey(p, 20) < without / 2; },
      "the list of controls");
  x.pressKey(XK_F1, std::chrono::milliseconds(60));
  session.waitFor(
      window, [&](const CPicture& p) { return centreGrey(p, 20) > without - 20; },
      "the frame without the list of controls");
  run.helpHidden = true;
  const std::string picture = run.runFolder + "/brindlemoor_001.png";
  std::remove(picture.c_str());
  x.pressKey(XK_F12, std::chrono::milliseconds(60));
  session.waitFor(
      window, [&](const CPicture&) { return exists(picture); }, "the picture F12 saves");
  run.picture = picture;
}

// A screen larger than the window, as a user's is: the window opens away from the corner, and
// the server gives the pixels of a window only while all of it is on the screen. The screen
// keeps the window's shape: lacking the fullscreen size the settings ask for, the viewer takes
// the screen's own size and gives the camera its aspect ratio.
void runOnALackingScreen(CRun& run, const std::string& program, const CDeadline& deadline) {
  run.lacking.screenWidth = run.view->getWidth() * 5 / 4;
  run.lacking.screenHeight = run.view->getHeight() * 5 / 4;
  runInWindow(run.lacking, run, program, deadline, false,
              [&](CXClient& x, CDemoSession& session, Window window) {
                const sys::Rect& panel = run.panel.area;
                run.shown[OcclusionOnly] = firstPicture(x, session, window, run);
                CPicture* previous = &run.shown[OcclusionOnly];
                for (int mode : {SceneAndOcclusion, SceneOnly}) {
                  selectViewMode(x, window, run.panel, mode);
                  run.shown[mode] = session.settledPicture(window, *previous, panel);
                  previous = &run.shown[mode];
                }
                selectViewMode(x, window, run.panel, OcclusionOnly);
                CPicture again = session.settledPicture(window, *previous, panel);
                const sys::Rect& tick = run.panel.bleedingBox;
                x.click(window, tick.left + 8, (tick.top + tick.bottom) / 2);
                run.shownWithBleeding = session.settledPicture(window, again, panel);
                clickWithTheFocus(x, session, window, run, 3);
                useTheKeys(x, session, window, run);
              });
}

bool sameColour(const CColour& a, const CColour& b) {
  return a.r == b.r && a.g == b.g && a.b == b.b;
}

// How many of the picture's pixels are of that colour.
size_t pixelsOf(const CPicture& picture, const CColour& colour) {
  size_t count = 0;
  for (int y = 0; y < picture.getHeight(); ++y)
    for (int x = 0; x < picture.getWidth(); ++x) count += sameColour(picture.at(x, y), colour);
  return count;
}

// Resizes the window as the user does, then waits, as the user does, for the frames drawn at
// the new size. Until then the window shows what the server kept of it, and then the frame that
// was being drawn when the size changed, at the size it was drawn for or stretched: either may
// hold still for a while at a few frames a second. So the window is filled with a colour of its
// own, over which the program draws that frame, and filled again: what covers it then comes from
// frames begun after the resize.
CPicture resized(CXClient& x, CDemoSession& session, Window window, const CRun& run, int width,
                 int height) {
  const CColour Unpainted{255, 0, 255};
  x.resize(window, width, height);
  const std::string size = std::to_string(width) + " x " + std::to_string(height);
  // A window manager takes the request and sizes the window when it comes to it: painted over
  // before then, the window would show the demo's last frame at the old size stretched, taken
  // for the new one.
  session.waitFor(
      window,
      [&](const CPicture& picture) {
        return picture.getWidth() == width && picture.getHeight() == height;
      },
      "the window made " + size);
  x.fill(window, Unpainted);
  session.waitFor(
      window,
      [&](const CPicture& picture) {
        return pixelsOf(picture, Unpainted) < size_t(picture.getWidth()) * picture.getHeight();
      },
      "a frame in the window made " + size);
  x.fill(window, Unpainted);
  return session.settledPicture(
      window, run.panel.area,
      [&](const CPicture& picture) { return pixelsOf(picture, Unpainted) == 0; },
      "the whole window made " + size + " drawn over");
}

// The same screen offering the fullscreen size as one of its modes. Once the first picture
// shows, the user makes the window smaller, then gives it its size again.
void runOnAnOfferingScreen(CRun& run, const std::string& program, const CDeadline& deadline) {
  run.offering.screenWidth = run.lacking.screenWidth;
  run.offering.screenHeight = run.lacking.screenHeight;
  runInWindow(run.offering, run, program, deadline, true,
              [&](CXClient& x, CDemoSession& session, Window window) {
                const int width = run.view->getWidth(), height = run.view->getHeight();
                run.shownOffering = firstPicture(x, session, window, run);
                run.shownResized = resized(x, session, window, run, width * 5 / 8, height * 5 / 8);
                run.shownRestored = resized(x, session, window, run, width, height);
              });
}

void grab(CRun& run, const std::string& grabProgram, int mode, const CDeadline& deadline) {
  const std::string file = testing::TempDir() + "demo_window_grab_" + std::to_string(mode) + ".bmp";
  std::remove(file.c_str());
  const auto limit = deadline.limit(120s);
  // Off-screen and without a display: nothing can wait on a window here.
  const int status = runProgram(
      {grabProgram, "3", std::to_string(mode), file}, run.runFolder,
      {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "DISPLAY", "WAYLAND_DISPLAY"}, limit);
  if (status == -1)
    throw std::runtime_error("the grab of view mode " + std::to_string(mode) +
                             " did not end within " + std::to_string(limit.count() / 1000) + " s");
  if (status != 0)
    throw std::runtime_error("the grab of view mode " + std::to_string(mode) +
                             " ended with status " + std::to_string(status));
  run.grabbed[mode] = CPicture::loadBMP(file);
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class DemoWindow : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    theRun = std::make_unique<CRun>();
    CRun& run = *theRun;
    const std::string data = folderOf(QARVEL_DEMO_PROGRAM);
    if (!exists(data + "/qarvel.scn")) {
      run.skipReason = "the demo's data is not made";
      return;
    }
    // As on a Wayland desktop, so that the runs show they keep to the test's screen anywhere.
    setenv("WAYLAND_DISPLAY", "qarvel-test-no-such-wayland-display", 0);
    const CDeadline deadline(TestBudget);
    try {
      run.view = std::make_unique<CDemoView>(data);
      run.runFolder =
          privateRunFolder(data, {fileName(QARVEL_DEMO_PROGRAM), fileName(QARVEL_GRAB_PROGRAM)});
      for (int mode : {SceneAndOcclusion, OcclusionOnly, SceneOnly})
        grab(run, run.runFolder + "/" + fileName(QARVEL_GRAB_PROGRAM), mode, deadline);
      const std::string program = run.runFolder + "/" + fileName(QARVEL_DEMO_PROGRAM);
      runOnALackingScreen(run, program, deadline);
      runOnAnOfferingScreen(run, program, deadline);
    } catch (const std::exception& e) {
      run.failure = e.what();
    }
  }
  static void TearDownTestSuite() {
    // QARVEL_WINDOW_TEST_PICTURES names a folder for the pictures compared, to look at them.
    if (const char* folder = std::getenv("QARVEL_WINDOW_TEST_PICTURES"))
      savePictures(*theRun, folder);
    theRun.reset();
  }
  static void savePictures(const CRun& run, const std::string& folder) {
    for (int mode : {SceneAndOcclusion, OcclusionOnly, SceneOnly}) {
      if (run.shown[mode].getWidth())
        run.shown[mode].savePPM(folder + "/shown_" + std::to_string(mode) + ".ppm");
      if (run.grabbed[mode].getWidth())
        run.grabbed[mode].savePPM(folder + "/grabbed_" + std::to_string(mode) + ".ppm");
    }
    if (run.shownWithBleeding.getWidth())
      run.shownWithBleeding.savePPM(folder + "/shown_1_bleeding.ppm");
    if (run.shownOffering.getWidth())
      run.shownOffering.savePPM(folder + "/shown_1_fullscreen_size_offered.ppm");
    if (run.shownResized.getWidth()) run.shownResized.savePPM(folder + "/shown_1_resized.ppm");
    if (run.shownRestored.getWidth()) run.shownRestored.savePPM(folder + "/shown_1_restored.ppm");
    if (run.shownHelp.getWidth()) run.shownHelp.savePPM(folder + "/shown_1_help.ppm");
  }

  void SetUp() override {
    if (!theRun->skipReason.empty()) GTEST_SKIP() << theRun->skipReason;
    if (!theRun->failure.empty()) FAIL() << theRun->failure;
  }

  const CRun& run() const { return *theRun; }
  double grey(const CPicture& picture, const CRegion& region) const {
    return meanGrey(picture, *run().view, region);
  }
};

TEST_F(DemoWindow, StartsInOcclusionOnlyAndEndsWithEscape) {
  // The first picture is the start view mode's: the same as the one selected again later.
  EXPECT_EQ(run().lacking.exitStatus, 0);
  const sys::Rect& panel = run().panel.area;
  EXPECT_LT(run().shown[OcclusionOnly].meanDifferenceOutside(
                run().grabbed[OcclusionOnly], panel.left, panel.top, panel.right, panel.bottom),
            run().shown[OcclusionOnly].meanDifferenceOutside(run().grabbed[SceneOnly], panel.left,
                                                             panel.top, panel.right, panel.bottom));
}

// Each run shows on the test's own screen only, whatever desktop the test runs on.
TEST_F(DemoWindow, RunsOnTheTestsScreenOnly) {
  for (const CWindowRun* windowRun : {&run().lacking, &run().offering}) {
    const std::vector<std::string>& environment = windowRun->environment;
    EXPECT_NE(
        std::find(environment.begin(), environment.end(), "DISPLAY=" + windowRun->displayName),
        environment.end());
    for (const std::string& entry : environment) {
      EXPECT_NE(entry.rfind("WAYLAND_DISPLAY=", 0), 0u) << entry;
      EXPECT_NE(entry.rfind("SDL_VIDEODRIVER=", 0), 0u) << entry;
    }
  }
}

// Each run is managed as QARVEL_WINDOW_TEST_MANAGER asks: under a window manager the window
// shows inside its frame, below the title bar, and all of that frame on the screen; on the bare
// server the window is all there is.
TEST_F(DemoWindow, ShowsUnderAWindowManagerOnlyWhereAsked) {
  for (const CWindowRun* windowRun : {&run().lacking, &run().offering}) {
    const CShownWindow& w = windowRun->shown;
    SCOPED_TRACE(describe({w}));
    EXPECT_EQ(windowRun->managed, windowManagerAsked());
    if (windowManagerAsked()) {
      EXPECT_GT(w.y, w.frameY);
      EXPECT_GT(w.frameHeight, w.height);
    } else {
      EXPECT_EQ(w.x, w.frameX);
      EXPECT_EQ(w.y, w.frameY);
    }
    EXPECT_TRUE(w.isOnScreen(windowRun->screenWidth, windowRun->screenHeight));
  }
}

// A window needs no screen mode: on a screen without the fullscreen size the settings ask for,
// the program looks for none and says nothing until the user goes fullscreen.
TEST_F(DemoWindow, AWindowedStartShowsNoBoxWhereTheScreenLacksTheFullscreenSize) {
  const CWindowRun& lacking = run().lacking;
  EXPECT_TRUE(lacking.boxes.empty()) << describe(lacking.boxes);
  EXPECT_FALSE(contains(lacking.output, "resolution not supported")) << lacking.output;
  EXPECT_FALSE(contains(lacking.output, MessageStart)) << lacking.output;
}

// The same screen offering that size among its modes: no box, and the same frame.
TEST_F(DemoWindow, ShowsNoBoxWhereTheScreenOffersTheFullscreenSize) {
  const CWindowRun& offering = run().offering;
  EXPECT_TRUE(offering.boxes.empty()) << describe(offering.boxes);
  EXPECT_FALSE(contains(offering.output, "resolution not supported")) << offering.output;
  EXPECT_EQ(offering.exitStatus, 0);
  const sys::Rect& panel = run().panel.area;
  const CPicture& grabbed = run().grabbed[OcclusionOnly];
  ASSERT_EQ(run().shownOffering.getWidth(), grabbed.getWidth());
  ASSERT_EQ(run().shownOffering.getHeight(), grabbed.getHeight());
  EXPECT_NEAR(run().shownOffering.meanGreyOutside(panel.left, panel.top, panel.right, panel.bottom),
              grabbed.meanGreyOutside(panel.left, panel.top, panel.right, panel.bottom), 2.0);
}

// The window and the grab show one frame: the same start view and animation time, bloom and
// all. What may differ is rounding in the software rasteriser between its window and off-screen
// surfaces, and the panel, which the grab hides and the comparisons leave out.
TEST_F(DemoWindow, ShowsTheFrameItsGrabSaves) {
  const double MeanTolerance = 2.0, RegionTolerance = 4.0;
  const sys::Rect& panel = run().panel.area;
  for (int mode : {SceneAndOcclusion, OcclusionOnly, SceneOnly}) {
    SCOPED_TRACE(ModeNames[mode]);
    const CPicture& shown = run().shown[mode];
    const CPicture& grabbed = run().grabbed[mode];
    ASSERT_EQ(shown.getWidth(), grabbed.getWidth());
    ASSERT_EQ(shown.getHeight(), grabbed.getHeight());
    EXPECT_NEAR(shown.meanGreyOutside(panel.left, panel.top, panel.right, panel.bottom),
                grabbed.meanGreyOutside(panel.left, panel.top, panel.right, panel.bottom),
                MeanTolerance);
    for (const CRegion& region :
         {openFloor(), backWallCrease(), redWallCrease(), floorUnderKnot(), spongeHoles()})
      EXPECT_NEAR(grey(shown, region), grey(grabbed, region), RegionTolerance) << region.name;
  }
}

// "Occlusion Only" at the start values: the open floor nearly white, what is enclosed plainly
// darker.
TEST_F(DemoWindow, OcclusionIsPlainAtTheStartValues) {
  const CPicture& occlusion = run().shown[OcclusionOnly];
  const double open = grey(occlusion, openFloor());
  EXPECT_GE(open, 0.85 * 255);
  for (const CRegion& region : {backWallCrease(), redWallCrease(), floorUnderKnot(), spongeHoles()})
    EXPECT_LE(grey(occlusion, region), 0.7 * open) << region.name;
}

// The occlusion multiplies the scene: each enclosed region at most 85 % as bright as without.
TEST_F(DemoWindow, OcclusionDarkensTheScene) {
  for (const CRegion& region : {backWallCrease(), redWallCrease(), floorUnderKnot(), spongeHoles()})
    EXPECT_LE(grey(run().shown[SceneAndOcclusion], region),
              0.85 * grey(run().shown[SceneOnly], region))
        << region.name;
}

// With diffuse bleeding the red wall's light reaches the floor beside it: red rises 10 levels or
// more above green and blue there, where without it the occlusion is grey.
TEST_F(DemoWindow, BleedingReddensTheFloorBesideTheRedWall) {
  auto redness = [&](const CPicture& picture) {
    const CColour c = meanColour(picture, *run().view, floorBesideRedWall());
    return c.r - (c.g + c.b) / 2.0;
  };
  const double without = redness(run().shown[OcclusionOnly]);
  const double with = redness(run().shownWithBleeding);
  EXPECT_LE(std::abs(without), 3.0);
  EXPECT_GE(with - without, 10.0);
}

double meanGreyIn(const CPicture& picture, const sys::Rect& r) {
  double sum = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) sum += picture.at(x, y).grey();
  return sum / (r.width() * r.height());
}

// The panel, laid out in pixels, keeps its size in a window of any size: the right edge of its
// backing is dark against the near-white "Occlusion Only" beside it. In a frame of another size
// stretched to the window, the panel is stretched too and its edge lies elsewhere.
void expectThePanelAtItsOwnSize(const CPicture& picture, const sys::Rect& panel) {
  const int top = panel.top + 8, bottom = panel.bottom - 8;
  EXPECT_LE(meanGreyIn(picture, {panel.right - 5, top, panel.right - 2, bottom}), 100)
      << "the right edge of the panel's backing";
  EXPECT_GE(meanGreyIn(picture, {panel.right + 8, top, panel.right + 40, bottom}), 180)
      << "the frame beside the panel";
}

// However the user sizes the window, all of it shows the live frame at its new size, drawn
// once: no part of an older frame stays, nothing is shifted, and the panel keeps its size.
// Smaller, it is the frame at its start size shrunk (the occlusion, worked out on fewer pixels,
// differs a little); back at that size, it is that frame again (the animation is held).
TEST_F(DemoWindow, AResizedWindowShowsTheWholeLiveFrameAtItsNewSize) {
  const CPicture& start = run().shownOffering;
  const CPicture& resized = run().shownResized;
  const sys::Rect& panel = run().panel.area;
  ASSERT_EQ(resized.getWidth(), run().view->getWidth() * 5 / 8);
  ASSERT_EQ(resized.getHeight(), run().view->getHeight() * 5 / 8);
  {
    SCOPED_TRACE("smaller");
    expectThePanelAtItsOwnSize(resized, panel);
  }
  const CPicture shrunk = start.shrunkTo(resized.getWidth(), resized.getHeight());
  // Top, middle and bottom thirds apart: a stale strip or a shifted frame shows in one of them.
  const int third = resized.getHeight() / 3;
  for (int band = 0; band < 3; ++band)
    EXPECT_LE(resized.meanDifferenceOutside(shrunk, panel.left, panel.top, panel.right,
                                            panel.bottom, band * third, (band + 1) * third),
              5.0)
        << "third " << band;
  const CPicture& restored = run().shownRestored;
  ASSERT_EQ(restored.getWidth(), start.getWidth());
  ASSERT_EQ(restored.getHeight(), start.getHeight());
  {
    SCOPED_TRACE("back at its size");
    expectThePanelAtItsOwnSize(restored, panel);
  }
  const int height = start.getHeight();
  for (int band = 0; band < 3; ++band)
    EXPECT_LE(
        restored.meanDifferenceOutside(start, panel.left, panel.top, panel.right, panel.bottom,
                                       band * height / 3, (band + 1) * height / 3),
        2.0)
        << "third " << band;
}

// The panel reads over the near-white start view: its backing is dark where the frame beside
// it is light, and its longest label is whole and light on it.
TEST_F(DemoWindow, ThePanelReadsOverTheStartView) {
  const CPicture& start = run().shown[OcclusionOnly];
  const sys::Rect& panel = run().panel.area;
  ASSERT_GE(panel.left, 0);
  ASSERT_GE(panel.top, 0);
  auto greyRange = [&](const sys::Rect& r, double& darkest, double& lightest) {
    darkest = 255;
    lightest = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) {
        darkest = std::min(darkest, start.at(x, y).grey());
        lightest = std::max(lightest, start.at(x, y).grey());
      }
  };
  double darkest = 0, lightest = 0;
  greyRange({panel.left + 2, panel.top + 8, panel.left + 5, panel.bottom - 8}, darkest, lightest);
  EXPECT_LE(lightest, 100) << "the backing's edge";
  greyRange({panel.right + 8, panel.top + 8, panel.right + 40, panel.top + 40}, darkest, lightest);
  EXPECT_GE(darkest, 180) << "the frame beside the panel";
  greyRange(run().panel.distanceLabel, darkest, lightest);
  EXPECT_GE(lightest, 200) << "\"Occlusion dist.\"";
  EXPECT_LE(darkest, 100) << "\"Occlusion dist.\"";
}

// Every click on a check box acts once, also one that gives the window the focus.
TEST_F(DemoWindow, EveryClickOnACheckBoxActsOnce) {
  EXPECT_EQ(run().tickedAfterFocusingClicks, (std::vector<bool>{false, true, false}));
}

// F1 shows the list of controls over the frame, F1 again hides it, F12 saves the frame as a
// PNG file of the window's size in the folder the program started in, and says where.
TEST_F(DemoWindow, F1ListsTheControlsAndF12SavesTheFrame) {
  EXPECT_TRUE(run().helpHidden);
  ASSERT_FALSE(run().picture.empty());
  std::FILE* file = std::fopen(run().picture.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  unsigned char head[24] = {};
  const size_t read = std::fread(head, 1, sizeof(head), file);
  std::fclose(file);
  ASSERT_EQ(read, sizeof(head));
  EXPECT_EQ(head[1], 'P');
  const int width = head[16] << 24 | head[17] << 16 | head[18] << 8 | head[19];
  EXPECT_EQ(width, run().view->getWidth());
  EXPECT_TRUE(contains(run().lacking.output, "Saved the frame in " + run().picture))
      << run().lacking.output;
}

}  // namespace
}  // namespace DemoWindowTest
