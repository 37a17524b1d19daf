// The demo's panel: its controls, their values and texts, and the banner button.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo/demo_panel.h"
#include "platform/system/message.h"
#include "platform/system/types.h"

namespace {

using namespace Demo;

std::string textOf(gui::Dialog& dialog, int id) {
  return gui::narrow(dialog.getStatic(id)->text());
}

TEST(DemoPanel, ControlsInTheirOrderAndPlaces) {
  struct CPlace {
    int id, x, y, width, height;
  };
  // The status rows first: the frame time, the animation's state right of it, the renderer
  // below. The controls below them: the labels of the sliders end 4 pixels short of them,
  // right-aligned, and their values follow them; the camera's speed is right of the depth mode,
  // the defaults button right of the view; the list of controls is named below the line about
  // F2; the credit lines start below the banner.
  constexpr int d = StatusRowsShift;
  const CPlace places[] = {
      {0, 2, 8, 128, 16},          {27, 136, 8, 120, 16},       {28, 2, 26, 254, 16},
      {1, -20, 28 + d, 100, 16},   {2, 84, 28 + d, 110, 16},    {30, 202, 28 + d, 64, 16},
      {3, -20, 48 + d, 100, 16},   {4, 84, 48 + d, 110, 16},    {31, 202, 48 + d, 64, 16},
      {5, -20, 68 + d, 100, 16},   {7, 84, 68 + d, 110, 16},    {6, 202, 68 + d, 64, 16},
      {11, -20, 88 + d, 100, 16},  {12, 84, 88 + d, 110, 16},   {32, 202, 88 + d, 64, 16},
      {13, -20, 108 + d, 100, 16}, {14, 84, 108 + d, 110, 16},  {33, 202, 108 + d, 64, 16},
      {16, 10, 132 + d, 250, 20},  {17, 10, 156 + d, 250, 20},  {15, 10, 188 + d, 142, 20},
      {34, 160, 188 + d, 96, 20},  {19, 10, 216 + d, 142, 20},  {29, 160, 216 + d, 96, 20},
      {23, -52, 240 + d, 256, 16}, {26, -52, 258 + d, 256, 16}, {20, 10, 280 + d, 130, 24},
      {24, -4, 308 + d, 256, 16},  {25, -4, 326 + d, 256, 16},
  };
  CDemoPanel panel;
  const auto& controls = panel.getDialog().controls();
  ASSERT_EQ(std::size(places), controls.size());
  for (size_t i = 0; i < controls.size(); ++i) {
    const CPlace& place = places[i];
    const gui::Control& control = *controls[i];
    SCOPED_TRACE(place.id);
    EXPECT_EQ(place.id, control.id());
    EXPECT_EQ(place.x, control.x());
    EXPECT_EQ(place.y, control.y());
    EXPECT_EQ(place.width, control.width());
    EXPECT_EQ(place.height, control.height());
  }
}

TEST(DemoPanel, StartsOnOcclusionOnlyWithNormalMappingAndSixteenRays) {
  CDemoPanel panel;
  gui::Dialog& dialog = panel.getDialog();
  const COcclusionControls controls = panel.readControls();
  const COcclusionControls defaults;
  EXPECT_EQ(defaults.darkening, controls.darkening);
  EXPECT_EQ(defaults.occlusionDistance, controls.occlusionDistance);
  EXPECT_EQ(defaults.rayCount, controls.rayCount);
  EXPECT_EQ(defaults.blurScale, controls.blurScale);
  EXPECT_EQ(defaults.bumpiness, controls.bumpiness);
  EXPECT_TRUE(controls.normalMapped);
  EXPECT_FALSE(controls.diffuseBleeding);
  EXPECT_EQ(0, controls.depthMode);
  EXPECT_EQ(OcclusionOnly, controls.viewMode);

  const gui::ComboBox* depth = dialog.getComboBox(DepthModeCombo);
  ASSERT_EQ(2, depth->itemCount());
  EXPECT_EQ(L"Use Delta Z", depth->itemText(0));
  EXPECT_EQ(L"Use real distance", depth->itemText(1));
  const gui::ComboBox* view = dialog.getComboBox(ViewModeCombo);
  ASSERT_EQ(3, view->itemCount());
  EXPECT_EQ(L"Scene + Occlusion", view->itemText(0));
  EXPECT_EQ(L"Occlusion Only", view->itemText(1));
  EXPECT_EQ(L"Scene Only", view->itemText(2));

  EXPECT_EQ("FPS/MS", textOf(dialog, FrameRateText));
  EXPECT_EQ("Press F2 to show/hide GUI", textOf(dialog, HelpText));
  EXPECT_EQ("Press F1 for the list of controls", textOf(dialog, ControlsHelpText));
  panel.updateValueTexts();
  EXPECT_EQ("16 rays", textOf(dialog, RayCountText));
  dialog.getSlider(RayCountSlider)->setValue(64);
  panel.updateValueTexts();
  EXPECT_EQ("128 rays", textOf(dialog, RayCountText));
  EXPECT_EQ(128u, COcclusionSettings::fromControls(panel.readControls()).rayCount);
}

TEST(DemoPanel, BumpinessControlsShowOnlyWithNormalMapping) {
  CDemoPanel panel;
  gui::Dialog& dialog = panel.getDialog();
  dialog.getCheckBox(NormalMappedCheckBox)->setChecked(false);
  panel.update(0.0f);
  EXPECT_FALSE(dialog.control(BumpinessLabel)->isVisible());
  EXPECT_FALSE(dialog.control(BumpinessSlider)->isVisible());
  EXPECT_TRUE(dialog.control(BlurScaleSlider)->isVisible());
  dialog.getCheckBox(NormalMappedCheckBox)->setChecked(true);
  panel.update(0.0f);
  EXPECT_TRUE(dialog.control(BumpinessLabel)->isVisible());
  EXPECT_TRUE(dialog.control(BumpinessSlider)->isVisible());
}

// Each slider shows the value the occlusion passes take from it, as it moves.
TEST(DemoPanel, EachSliderShowsItsValue) {
  const struct {
    int slider, text, value;
    const char* shown;
  } cases[] = {
      {DarkeningSlider, DarkeningText, 1000, "1.00"},
      {DarkeningSlider, DarkeningText, 2350, "2.35"},
      {OcclusionDistanceSlider, OcclusionDistanceText, 3500, "140"},
      {OcclusionDistanceSlider, OcclusionDistanceText, 10, "0.4"},
      {RayCountSlider, RayCountText, 1, "2 rays"},
      {BlurScaleSlider, BlurScaleText, 0, "0.00"},
      {BumpinessSlider, BumpinessText, 4000, "4.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    CDemoPanel panel;
    gui::Dialog& dialog = panel.getDialog();
    dialog.getSlider(c.slider)->setValue(c.value);
    panel.updateValueTexts();
    EXPECT_EQ(c.shown, textOf(dialog, c.text));
  }
  // The bumpiness's value goes and comes back with its slider.
  CDemoPanel panel;
  panel.getDialog().getCheckBox(NormalMappedCheckBox)->setChecked(false);
  panel.update(0.0f);
  EXPECT_FALSE(panel.getDialog().control(BumpinessText)->isVisible());
}

// The "Defaults" button puts every control back as it was at start, the view the demo started
// with included, and the values shown with them.
TEST(DemoPanel, TheDefaultsButtonPutsEveryControlBack) {
  CDemoPanel panel;
  gui::Dialog& dialog = panel.getDialog();
  panel.setDefaultViewMode(SceneAndOcclusion);
  COcclusionControls moved;
  moved.darkening = 0;
  moved.occlusionDistance = 10;
  moved.rayCount = 64;
  moved.blurScale = 0;
  moved.bumpiness = 4000;
  moved.normalMapped = false;
  moved.diffuseBleeding = true;
  moved.depthMode = 1;
  moved.viewMode = SceneOnly;
  panel.applyControls(moved);
  EXPECT_EQ("128 rays", textOf(dialog, RayCountText));
  const gui::Rect button = dialog.getButton(DefaultsButton)->bounds();
  const sys::LParam onButton = sys::makeLParam(PanelLeft + (button.left + button.right) / 2,
                                               PanelTop + (button.top + button.bottom) / 2);
  panel.handleMessage(sys::MessageId::LButtonDown, sys::MouseKeyLButton, onButton);
  panel.handleMessage(sys::MessageId::LButtonUp, 0, onButton);
  const COcclusionControls back = panel.readControls(), start;
  EXPECT_EQ(start.darkening, back.darkening);
  EXPECT_EQ(start.occlusionDistance, back.occlusionDistance);
  EXPECT_EQ(start.rayCount, back.rayCount);
  EXPECT_EQ(start.blurScale, back.blurScale);
  EXPECT_EQ(start.bumpiness, back.bumpiness);
  EXPECT_EQ(start.normalMapped, back.normalMapped);
  EXPECT_EQ(start.diffuseBleeding, back.diffuseBleeding);
  EXPECT_EQ(start.depthMode, back.depthMode);
  EXPECT_EQ(SceneAndOcclusion, back.viewMode);
  EXPECT_EQ("16 rays", textOf(dialog, RayCountText));
  EXPECT_EQ("140", textOf(dialog, OcclusionDistanceText));
}

TEST(DemoPanel, TheBannerButtonRunsItsActionWhenClicked) {
  CDemoPanel panel;
  int presses = 0;
  panel.setBannerAction([&] { ++presses; });
  // Window pixels: the panel sits at (PanelLeft, PanelTop).
  const sys::LParam onBanner = sys::makeLParam(PanelLeft + 50, PanelTop + StatusRowsShift + 290);
  const sys::LParam onText = sys::makeLParam(PanelLeft + 50, PanelTop + StatusRowsShift + 315);
  EXPECT_TRUE(panel.handleMessage(sys::MessageId::LButtonDown, sys::MouseKeyLButton, onBanner));
  EXPECT_TRUE(panel.handleMessage(sys::MessageId::LButtonUp, 0, onBanner));
  EXPECT_EQ(1, presses);
  panel.handleMessage(sys::MessageId::LButtonDown, sys::MouseKeyLButton, onText);
  panel.handleMessage(sys::MessageId::LButtonUp, 0, onText);
  EXPECT_EQ(1, presses);
  EXPECT_EQ(0u, CDemoPanel::getMakerAddress().find("https://"));
}

TEST(DemoPanel, ControlsTakeMouseInput) {
  CDemoPanel panel;
  gui::Dialog& dialog = panel.getDialog();
  // A press on the "Diffuse bleeding" box ticks it.
  const sys::LParam onBox = sys::makeLParam(PanelLeft + 30, PanelTop + StatusRowsShift + 166);
  panel.handleMessage(sys::MessageId::LButtonDown, sys::MouseKeyLButton, onBox);
  panel.handleMessage(sys::MessageId::LButtonUp, 0, onBox);
  EXPECT_TRUE(panel.readControls().diffuseBleeding);
  // A press at the left end of the darkening slider takes it to its minimum.
  const gui::Slider* darkening = dialog.getSlider(DarkeningSlider);
  const sys::LParam sliderStart =
      sys::makeLParam(PanelLeft + darkening->x() + 1, PanelTop + darkening->y() + 8);
  panel.handleMessage(sys::MessageId::LButtonDown, sys::MouseKeyLButton, sliderStart);
  panel.handleMessage(sys::MessageId::LButtonUp, 0, sliderStart);
  EXPECT_EQ(0, panel.readControls().darkening);
}

// Every press on the panel is its own, backing and gaps included, and so is the drag it starts
// wherever it goes: the camera behind never sees it. A press outside is left to the camera.
TEST(DemoPanel, APressAnywhereOnThePanelKeepsItsDragFromTheCamera) {
  CDemoPanel panel;
  gui::Dialog& dialog = panel.getDialog();
  const gui::Slider* darkening = dialog.getSlider(DarkeningSlider);
  const gui::Rect area = dialog.paintedBounds();
  ASSERT_GT(area.width(), 0);
  // Dialog coordinates of the first layout, below the status rows.
  const auto at = [](int x, int y) {
    return sys::makeLParam(PanelLeft + x, PanelTop + StatusRowsShift + y);
  };
  const sys::LParam outside = sys::makeLParam(PanelLeft + area.right + 300, PanelTop + 200);
  const sys::LParam presses[] = {
      at(area.left + 1, area.top + 1 - StatusRowsShift),  // the backing's corner
      at(240, 180),                                       // between the boxes and the lists
      // past a slider's end
      at(darkening->x() + darkening->width() + 3, darkening->y() - StatusRowsShift + 8),
      at(60, 315),  // the credit line's text
  };
  for (const sys::LParam press : presses) {
    SCOPED_TRACE(::testing::Message()
                 << sys::xFromLParam(press) << ", " << sys::yFromLParam(press));
    EXPECT_TRUE(panel.covers(sys::xFromLParam(press), sys::yFromLParam(press)));
    EXPECT_TRUE(panel.handleMessage(sys::MessageId::LButtonDown, sys::MouseKeyLButton, press));
    EXPECT_TRUE(panel.handleMessage(sys::MessageId::MouseMove, sys::MouseKeyLButton, outside));
    EXPECT_TRUE(panel.handleMessage(sys::MessageId::LButtonUp, 0, outside));
    EXPECT_FALSE(panel.handleMessage(sys::MessageId::MouseMove, 0, outside));
  }
  EXPECT_EQ(COcclusionControls().darkening, panel.readControls().darkening);
  // Outside, the press and its drag are the camera's.
  EXPECT_FALSE(panel.covers(sys::xFromLParam(outside), sys::yFromLParam(outside)));
  EXPECT_FALSE(panel.handleMessage(sys::MessageId::LButtonDown, sys::MouseKeyLButton, outside));
  EXPECT_FALSE(panel.handleMessage(sys::MessageId::MouseMove, sys::MouseKeyLButton, at(240, 180)));
  EXPECT_FALSE(panel.handleMessage(sys::MessageId::LButtonUp, 0, at(240, 180)));
  // A release that went elsewhere ends the panel's drag at the next move without the button.
  panel.handleMessage(sys::MessageId::LButtonDown, sys::MouseKeyLButton, at(240, 180));
  EXPECT_FALSE(panel.handleMessage(sys::MessageId::MouseMove, 0, outside));
  EXPECT_FALSE(panel.handleMessage(sys::MessageId::LButtonUp, 0, outside));
}

// The status rows say whether the animation is paused and what draws the frames, in the panel
// and, at the same places, in the rows drawn while the panel is hidden. A renderer's name too
// long for its row is cut to fit it.
TEST(DemoPanel, TheStatusRowsSayThePauseAndTheRendererInThePanelAndWithoutIt) {
  CDemoPanel panel;
  gui::Dialog& shown = panel.getDialog();
  gui::Dialog& rows = panel.getStatusRows();
  EXPECT_EQ(rows.x(), shown.x());
  EXPECT_EQ(rows.y(), shown.y());
  EXPECT_EQ(rows.backingColour(), shown.backingColour());
  ASSERT_EQ(rows.controls().size(), 3u);
  for (const auto& row : rows.controls()) {
    const gui::Control& same = *shown.control(row->id());
    EXPECT_EQ(row->x(), same.x());
    EXPECT_EQ(row->y(), same.y());
  }
  panel.setFrameRateText("MS = 500.0 FPS = 2.0");
  panel.updateValueTexts();
  panel.setRendererText("Renderer: llvmpipe (software)");
  const gui::Rect playing = shown.paintedBounds();
  panel.setPaused(true);
  for (gui::Dialog* dialog : {&shown, &rows}) {
    EXPECT_EQ("MS = 500.0 FPS = 2.0", textOf(*dialog, FrameRateText));
    EXPECT_EQ("Paused: P resumes", textOf(*dialog, AnimationText));
    EXPECT_EQ(PausedTextColour, dialog->getStatic(AnimationText)->textColour());
    EXPECT_EQ("Renderer: llvmpipe (software)", textOf(*dialog, RendererText));
  }
  // The panel keeps its size: saying the pause moves no edge of its backing.
  EXPECT_EQ(shown.paintedBounds().left, playing.left);
  EXPECT_EQ(shown.paintedBounds().right, playing.right);
  panel.setPaused(false);
  EXPECT_EQ("", textOf(rows, AnimationText));
  EXPECT_EQ(0u, rows.getStatic(AnimationText)->textColour());

  const std::string longName =
      "Renderer: A Graphics Card Maker's Very Long Model Name With Many Words";
  panel.setRendererText(longName);
  const std::string cut = textOf(rows, RendererText);
  EXPECT_LT(cut.size(), longName.size());
  EXPECT_EQ(cut.substr(cut.size() - 3), "...");
  EXPECT_EQ(cut.substr(0, cut.size() - 3), longName.substr(0, cut.size() - 3));
  const gui::Static& row = *rows.getStatic(RendererText);
  EXPECT_LE(rows.paintedBounds(row).width(), row.width());
}

TEST(FrameRateText, PlaceholderFirstThenTheAverageOfEveryTenFrames) {
  CFrameRateText rate;
  const int64_t frequency = 1000000;  // microseconds
  std::string text;
  int64_t reading = 5000000;
  ASSERT_TRUE(rate.update(reading, frequency, text));
  EXPECT_EQ("MS = ?? FPS = ??", text);
  // Nine frames of 20 ms, then one of 30 ms: the average is 21 ms.
  for (int frame = 2; frame <= 10; ++frame) {
    reading += 20000;
    EXPECT_FALSE(rate.update(reading, frequency, text)) << frame;
  }
  reading += 30000;
  ASSERT_TRUE(rate.update(reading, frequency, text));
  EXPECT_EQ("MS = 21.0 FPS = 47.6", text);
  // The next average starts afresh.
  for (int frame = 0; frame < 9; ++frame) {
    reading += 10000;
    EXPECT_FALSE(rate.update(reading, frequency, text));
  }
  reading += 10000;
  ASSERT_TRUE(rate.update(reading, frequency, text));
  EXPECT_EQ("MS = 10.0 FPS = 100.0", text);
}

TEST(FrameRateText, TenFramesOfNoTimeShowNoRate) {
  CFrameRateText rate;
  std::string text;
  rate.update(7, 1000, text);
  for (int frame = 0; frame < 10; ++frame) rate.update(7, 1000, text);
  EXPECT_EQ("MS = 0.0 FPS = 0.0", text);
}

}  // namespace
