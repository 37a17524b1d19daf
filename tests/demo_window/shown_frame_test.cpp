// The demo as a user runs it: the real program in a real window on a virtual X server, driven
// with mouse clicks and keys, its pictures read from the X server. Each view mode's shown
// picture must be the one its grab saves, and at the panel's start values the occlusion must be
// plain to see on the demo's own room.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <libgen.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "demo/demo_panel.h"
#include "demo_window/child_process.h"
#include "demo_window/demo_view.h"
#include "demo_window/x_display.h"

namespace DemoWindowTest {
namespace {

using namespace std::chrono_literals;

enum : int { SceneAndOcclusion = 0, OcclusionOnly = 1, SceneOnly = 2 };
const char* const ModeNames[] = {"Scene + Occlusion", "Occlusion Only", "Scene Only"};

std::string folderOf(const std::string& path) {
  std::string copy = path;
  return dirname(copy.data());
}

bool exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// Where the panel's controls are: the panel is left out of the comparisons with the grab, which
// draws no panel, and its controls are what the test clicks.
struct CPanelPlaces {
  sys::Rect area;
  sys::Rect viewModeBox, viewModeList, bleedingBox;
  int viewModeItems = 0;

  CPanelPlaces() {
    Demo::CDemoPanel panel;
    gui::Dialog& dialog = panel.getDialog();
    area = {dialog.x(), dialog.y(), dialog.x(), dialog.y()};
    for (const auto& control : dialog.controls()) {
      const sys::Rect r = control->bounds();
      area.left = std::min(area.left, dialog.x() + std::max(r.left, 0));
      area.top = std::min(area.top, dialog.y() + r.top);
      area.right = std::max(area.right, dialog.x() + r.right);
      area.bottom = std::max(area.bottom, dialog.y() + r.bottom);
    }
    gui::ComboBox* combo = dialog.getComboBox(Demo::ViewModeCombo);
    viewModeBox = moved(combo->bounds(), dialog);
    viewModeList = moved(combo->listBounds(), dialog);
    viewModeItems = combo->itemCount();
    bleedingBox = moved(dialog.getCheckBox(Demo::DiffuseBleedingCheckBox)->bounds(), dialog);
  }
  static sys::Rect moved(sys::Rect r, const gui::Dialog& dialog) {
    return {r.left + dialog.x(), r.top + dialog.y(), r.right + dialog.x(), r.bottom + dialog.y()};
  }
};

// Everything one run of the program and its grabs gives, made once for all the tests.
struct CRun {
  std::string skipReason;
  std::unique_ptr<CDemoView> view;
  CPanelPlaces panel;
  CPicture grabbed[3];
  CPicture shown[3];
  CPicture shownWithBleeding;  // "Occlusion Only" with diffuse bleeding ticked
  int exitStatus = -1;
  std::string failure;
};

std::unique_ptr<CRun> theRun;

// The window's picture once it has changed from `before` by more than a trace (the panel aside)
// and then holds still. After a minute the last picture is taken as it is, and the checks on it
// fail.
CPicture settledPicture(CXClient& x, Window window, const CPicture& before,
                        const sys::Rect& panel) {
  const auto end = std::chrono::steady_clock::now() + 60s;
  CPicture last = x.capture(window);
  bool changed = false;
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(600ms);
    CPicture next = x.capture(window);
    const double difference =
        next.meanDifferenceOutside(last, panel.left, panel.top, panel.right, panel.bottom);
    if (!changed) {
      changed = next.meanDifferenceOutside(before, panel.left, panel.top, panel.right,
                                           panel.bottom) > 0.5;
    } else if (difference < 0.05) {
      return next;
    }
    last = std::move(next);
  }
  return last;
}

void selectViewMode(CXClient& x, Window window, const CPanelPlaces& panel, int mode) {
  const sys::Rect& box = panel.viewModeBox;
  x.click(window, (box.left + box.right) / 2, (box.top + box.bottom) / 2);
  const sys::Rect& list = panel.viewModeList;
  const int rowHeight = list.height() / panel.viewModeItems;
  x.click(window, (list.left + list.right) / 2, list.top + rowHeight * mode + rowHeight / 2);
}

void runTheProgram(CRun& run, const std::string& program) {
  // A screen larger than the window, as a user's is: the window opens away from the corner,
  // and the server gives the pixels of a window only while all of it is on the screen. The
  // screen keeps the window's shape: lacking the fullscreen size the settings ask for, the
  // viewer takes the screen's own size and gives the camera its aspect ratio.
  const int width = run.view->getWidth(), height = run.view->getHeight();
  CVirtualDisplay display(width * 5 / 4, height * 5 / 4);
  CChildProcess demo({program}, folderOf(program),
                     {"DISPLAY=" + display.getName(), "SDL_VIDEODRIVER", "SDL_AUDIODRIVER=dummy"});
  CXClient x(display.getName());
  const Window window = x.waitForWindowOf(demo.getPid(), 120s);
  if (!window) {
    run.failure = "the demo's window never showed";
    return;
  }
  const sys::Rect& panel = run.panel.area;
  // The grab holds the animation from the start. Here P, held down before the first frame is
  // done and let go once it shows, holds it from the first frame on: both show the knot and its
  // shadow at the same time. The keys go to the window under the mouse.
  x.moveTo(window, width / 2, height * 3 / 4);
  const CPicture blank = x.capture(window);
  x.keyDown(XK_p);
  run.shown[OcclusionOnly] = settledPicture(x, window, blank, panel);
  x.keyUp(XK_p);
  CPicture* previous = &run.shown[OcclusionOnly];
  for (int mode : {SceneAndOcclusion, SceneOnly}) {
    selectViewMode(x, window, run.panel, mode);
    run.shown[mode] = settledPicture(x, window, *previous, panel);
    previous = &run.shown[mode];
  }
  selectViewMode(x, window, run.panel, OcclusionOnly);
  CPicture again = settledPicture(x, window, *previous, panel);
  const sys::Rect& tick = run.panel.bleedingBox;
  x.click(window, tick.left + 8, (tick.top + tick.bottom) / 2);
  run.shownWithBleeding = settledPicture(x, window, again, panel);

  x.pressKey(XK_Escape, 500ms);
  run.exitStatus = demo.waitForExit(60s);
}

void grab(CRun& run, const std::string& grabProgram, int mode) {
  const std::string file = testing::TempDir() + "demo_window_grab_" + std::to_string(mode) + ".bmp";
  std::remove(file.c_str());
  const int status =
      runProgram({grabProgram, "3", std::to_string(mode), file}, folderOf(grabProgram),
                 {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "DISPLAY"}, 300s);
  if (status != 0) {
    run.failure = "the grab of view mode " + std::to_string(mode) + " ended with status " +
                  std::to_string(status);
    return;
  }
  run.grabbed[mode] = CPicture::loadBMP(file);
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
    try {
      run.view = std::make_unique<CDemoView>(data);
      for (int mode : {SceneAndOcclusion, OcclusionOnly, SceneOnly})
        if (run.failure.empty()) grab(run, QARVEL_GRAB_PROGRAM, mode);
      if (run.failure.empty()) runTheProgram(run, QARVEL_DEMO_PROGRAM);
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
  }

  void SetUp() override {
    if (!theRun->skipReason.empty()) GTEST_SKIP() << theRun->skipReason;
    ASSERT_EQ(theRun->failure, "");
  }

  const CRun& run() const { return *theRun; }
  double grey(const CPicture& picture, const CRegion& region) const {
    return meanGrey(picture, *run().view, region);
  }
};

TEST_F(DemoWindow, StartsInOcclusionOnlyAndEndsWithEscape) {
  // The first picture is the start view mode's: the same as the one selected again later.
  EXPECT_EQ(run().exitStatus, 0);
  const sys::Rect& panel = run().panel.area;
  EXPECT_LT(run().shown[OcclusionOnly].meanDifferenceOutside(
                run().grabbed[OcclusionOnly], panel.left, panel.top, panel.right, panel.bottom),
            run().shown[OcclusionOnly].meanDifferenceOutside(run().grabbed[SceneOnly], panel.left,
                                                             panel.top, panel.right, panel.bottom));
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

}  // namespace
}  // namespace DemoWindowTest
