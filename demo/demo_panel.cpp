/*
 * Builds the panel, turns its controls into occlusion settings and back, and decides which mouse
 * messages belong to it. Two dialogs share the status rows: the full panel, and the rows alone for
 * when the panel is hidden. No flag here says which is on screen; the caller draws one through
 * update or the other through renderStatusRows, so status texts are written to both. Controls are
 * found by id, and their raw positions become usable values in COcclusionSettings::fromControls.
 * Clicks come back through onEvent, while dragged sliders are simply read when readControls is
 * called.
 */
#include "demo/demo_panel.h"

#include "demo/encoded_text.h"
#include "platform/system/message.h"
#include "util/base/string_util.h"
#include "util/base/trace.h"

namespace Demo {

namespace {

// Being constexpr, these are encoded at compile time; the getters at the end decode a new string
// on each call.
constexpr auto MakerAddress = encodeText("https://example.org/qarvel");
constexpr auto BannerCaption = encodeText("Qarvel engine");
constexpr auto ModelCredit = encodeText("3D model: the Qarvel demo scene");
constexpr auto ModelAddress = encodeText("https://example.org/qarvel/models");

constexpr int FramesPerAverage = 10;

// A control that is not in the dialog reads as 0 here, and as unticked or the first choice in the
// two functions below.
int sliderValue(const gui::Dialog& dialog, int id) {
  const gui::Slider* slider = dialog.getSlider(id);
  return slider ? slider->value() : 0;
}

bool isTicked(const gui::Dialog& dialog, int id) {
  const gui::CheckBox* box = dialog.getCheckBox(id);
  return box && box->isChecked();
}

int selection(const gui::Dialog& dialog, int id) {
  const gui::ComboBox* box = dialog.getComboBox(id);
  return box ? box->selectedIndex() : 0;
}

// An id the dialog lacks is passed over silently, so a text set before its control is added is
// lost.
void setText(gui::Dialog& dialog, int id, const std::string& text) {
  if (gui::Static* control = dialog.getStatic(id)) control->setText(Util::toWideString(text));
}

// The frame time, with the animation's state right of it and the renderer below: in the panel
// and in the rows that outlast it, at the same places. Their texts end short of the ray count's,
// the panel's rightmost, so that the panel keeps its size whatever they say.
void addStatusRows(gui::Dialog& rows) {
  rows.setLocation(PanelLeft, PanelTop);
  rows.setBackingColour(PanelBacking);
  rows.addStatic(FrameRateText, L"FPS/MS", 2, 8, 128, 16);
  rows.addStatic(AnimationText, L"", 136, 8, 120, 16)->setAlignment(gui::TextAlignment::Right);
  rows.addStatic(RendererText, L"", 2, 8 + StatusRowsShift, 254, 16)
      ->setAlignment(gui::TextAlignment::Left);
}

}  // namespace

// Leaves the text alone and returns false between averages. The first reading only starts the
// clock, so the first average comes with the eleventh. With a frequency of 10,000,000, ten steps
// of 166,667 are about 16.7 ms each and give "MS = 16.7 FPS = 60.0".
bool CFrameRateText::update(int64_t reading, int64_t frequency, std::string& text) {
  bool changed = false;
  if (lastReading == 0) {
    text = "MS = ?? FPS = ??";
    changed = true;
  } else {
    const double frameMs = static_cast<double>(static_cast<uint64_t>(reading) - lastReading) *
                           1000.0 / static_cast<double>(frequency);
    ++frameCount;
    accumulatedMs += frameMs;
    if (frameCount == FramesPerAverage) {
      const double average = accumulatedMs / FramesPerAverage;
      // Readings that did not advance give an average of 0, shown as a rate of 0 rather than
      // divided by.
      const double framesPerSecond = average == 0.0 ? 0.0 : 1000.0 / average;
      text = Util::formatString("MS = %.1f FPS = %.1f", average, framesPerSecond);
      changed = true;
      accumulatedMs = 0.0;
      frameCount = 0;
    }
  }
  lastReading = static_cast<uint64_t>(reading);
  return changed;
}

CDemoPanel::CDemoPanel() {
  // The callback keeps this object's address, which is one reason the panel must not be copied.
  dialog.setCallback(&CDemoPanel::onEvent, this);
  addStatusRows(dialog);
  addStatusRows(statusRows);
  addControls();
}

// The labels left of the sliders end short of them, right-aligned: centred in boxes that reach
// into the sliders, the longer ones ran under them.
void CDemoPanel::addSliderLabel(int id, const std::wstring& text, int y) {
  gui::Static* label = dialog.addStatic(id, text, -20, y, 100, 16);
  label->setAlignment(gui::TextAlignment::Right);
}

void CDemoPanel::addControls() {
  // Below the status rows.
  constexpr int d = StatusRowsShift;
  // The starting positions are those of a default COcclusionControls, the same source
  // resetControls uses, so the two agree for everything but the view.
  const COcclusionControls start;
  addSliderLabel(DarkeningLabel, L"Darkening", 28 + d);
  dialog.addSlider(DarkeningSlider, 84, 28 + d, 110, 16, 0, 4000, start.darkening);
  addValueText(DarkeningText, 28 + d);
  addSliderLabel(OcclusionDistanceLabel, L"Occlusion dist.", 48 + d);
  dialog.addSlider(OcclusionDistanceSlider, 84, 48 + d, 110, 16, 10, 4000, start.occlusionDistance);
  addValueText(OcclusionDistanceText, 48 + d);
  addSliderLabel(RayCountLabel, L"Ray count", 68 + d);
  dialog.addSlider(RayCountSlider, 84, 68 + d, 110, 16, 1, 64, start.rayCount);
  addValueText(RayCountText, 68 + d);
  addSliderLabel(BlurScaleLabel, L"Blur Scale", 88 + d);
  dialog.addSlider(BlurScaleSlider, 84, 88 + d, 110, 16, 0, 1000, start.blurScale);
  addValueText(BlurScaleText, 88 + d);
  addSliderLabel(BumpinessLabel, L"Bumpiness", 108 + d);
  dialog.addSlider(BumpinessSlider, 84, 108 + d, 110, 16, 0, 4000, start.bumpiness);
  addValueText(BumpinessText, 108 + d);
  dialog.addCheckBox(NormalMappedCheckBox, L"Normal mapped", 10, 132 + d, 250, 20,
                     start.normalMapped);
  dialog.addCheckBox(DiffuseBleedingCheckBox, L"Diffuse bleeding", 10, 156 + d, 250, 20,
                     start.diffuseBleeding);
  gui::ComboBox* depthMode = dialog.addComboBox(DepthModeCombo, 10, 188 + d, 142, 20);
  // The index of an item is what readControls hands on as the depth mode, so the order of the
  // items carries meaning; the same goes for the view modes below.
  depthMode->addItem(L"Use Delta Z");
  depthMode->addItem(L"Use real distance");
  depthMode->setSelectedByIndex(start.depthMode);
  dialog.addStatic(CameraSpeedText, L"", 160, 188 + d, 96, 20)
      ->setAlignment(gui::TextAlignment::Left);
  // Must follow the adding of CameraSpeedText, or the text "Speed 1x" would go nowhere.
  setCameraSpeed(1.0f);
  gui::ComboBox* viewMode = dialog.addComboBox(ViewModeCombo, 10, 216 + d, 142, 20);
  viewMode->addItem(L"Scene + Occlusion");
  viewMode->addItem(L"Occlusion Only");
  viewMode->addItem(L"Scene Only");
  viewMode->setSelectedByIndex(start.viewMode);
  dialog.addButton(DefaultsButton, L"Defaults", 160, 216 + d, 96, 20);
  // Reads every slider, box and list back through readControls, so it has to wait until the last
  // of them is in place.
  updateValueTexts();
  dialog.addStatic(HelpText, L"Press F2 to show/hide GUI", -52, 240 + d, 256, 16);
  dialog.addStatic(ControlsHelpText, L"Press F1 for the list of controls", -52, 258 + d, 256, 16);
  dialog.addButton(BannerButton, Util::toWideString(getBannerCaption()), 10, 280 + d, 130, 24);
  // Below the banner's bottom edge, which the credit line's text would otherwise run into.
  dialog.addStatic(ModelCreditText, Util::toWideString(getModelCredit()), -4, 308 + d, 256, 16);
  dialog.addStatic(ModelAddressText, Util::toWideString(getModelAddress()), -4, 326 + d, 256, 16);
}

void CDemoPanel::addValueText(int id, int y) {
  dialog.addStatic(id, L"", 202, y, 64, 16)->setAlignment(gui::TextAlignment::Left);
}

// These are plain slider positions and list indices, not the units the occlusion passes work in.
COcclusionControls CDemoPanel::readControls() const {
  COcclusionControls controls;
  controls.darkening = sliderValue(dialog, DarkeningSlider);
  controls.occlusionDistance = sliderValue(dialog, OcclusionDistanceSlider);
  controls.rayCount = sliderValue(dialog, RayCountSlider);
  controls.blurScale = sliderValue(dialog, BlurScaleSlider);
  controls.bumpiness = sliderValue(dialog, BumpinessSlider);
  controls.normalMapped = isTicked(dialog, NormalMappedCheckBox);
  controls.diffuseBleeding = isTicked(dialog, DiffuseBleedingCheckBox);
  controls.depthMode = selection(dialog, DepthModeCombo);
  controls.viewMode = selection(dialog, ViewModeCombo);
  return controls;
}

void CDemoPanel::applyControls(const COcclusionControls& controls) {
  const std::pair<int, int> sliders[] = {{DarkeningSlider, controls.darkening},
                                         {OcclusionDistanceSlider, controls.occlusionDistance},
                                         {RayCountSlider, controls.rayCount},
                                         {BlurScaleSlider, controls.blurScale},
                                         {BumpinessSlider, controls.bumpiness}};
  // Unlike the reading side, this does not check for a missing control: each of these ids must
  // have been added by addControls.
  for (const auto& [id, value] : sliders) dialog.getSlider(id)->setValue(value);
  dialog.getCheckBox(NormalMappedCheckBox)->setChecked(controls.normalMapped);
  dialog.getCheckBox(DiffuseBleedingCheckBox)->setChecked(controls.diffuseBleeding);
  dialog.getComboBox(DepthModeCombo)->setSelectedByIndex(controls.depthMode);
  dialog.getComboBox(ViewModeCombo)->setSelectedByIndex(controls.viewMode);
  // onEvent ignores everything but button clicks, so the texts beside the sliders change only when
  // this is called.
  updateValueTexts();
}

void CDemoPanel::resetControls() {
  // A list left open would show the choice it had.
  dialog.closeOpenList();
  COcclusionControls defaults;
  // The view goes back to the one set by setDefaultViewMode, not to the one in a default
  // COcclusionControls.
  defaults.viewMode = defaultViewMode;
  applyControls(defaults);
}

// Writing to both dialogs keeps the rows right at the moment the panel is hidden or shown again.
void CDemoPanel::setStatusText(int id, const std::string& text) {
  setText(dialog, id, text);
  setText(statusRows, id, text);
}

void CDemoPanel::setFrameRateText(const std::string& text) { setStatusText(FrameRateText, text); }

void CDemoPanel::setPaused(bool paused) {
  setStatusText(AnimationText, paused ? "Paused: P resumes" : "");
  for (gui::Dialog* rows : {&dialog, &statusRows})
    rows->getStatic(AnimationText)->setTextColour(paused ? PausedTextColour : 0);
}

// Cut, a letter at a time, until it fits the row: a long name must not run past the panel.
void CDemoPanel::setRendererText(const std::string& renderer) {
  gui::Static& row = *dialog.getStatic(RendererText);
  std::string shown = renderer;
  for (;;) {
    row.setText(Util::toWideString(shown));
    // Four characters is the shortest cut, one letter and the dots; stopping there ends the loop
    // even if that is still too wide.
    if (shown.size() <= 4 || dialog.paintedBounds(row).width() <= row.width()) break;
    // Each turn makes the text one character shorter: "Renderer" becomes "Rend...", and then the
    // dots and one more letter go, giving "Ren...".
    shown = shown.substr(0, shown.size() - 4) + "...";
  }
  // The fitting was done on the panel's row alone; the result now goes to both, whose rows have
  // the same width.
  setStatusText(RendererText, shown);
}

void CDemoPanel::updateValueTexts() {
  // The texts show converted settings rather than slider positions, so they follow any change in
  // fromControls.
  const COcclusionSettings settings = COcclusionSettings::fromControls(readControls());
  setText(dialog, RayCountText, Util::formatString("%u rays", settings.rayCount));
  setText(dialog, DarkeningText, Util::formatString("%.2f", settings.darkening));
  setText(dialog, OcclusionDistanceText, Util::formatString("%.3g", settings.aoExtent));
  setText(dialog, BlurScaleText, Util::formatString("%.2f", settings.blurScale));
  setText(dialog, BumpinessText, Util::formatString("%.2f", settings.bumpiness));
}

// Expects a factor above zero. Slower speeds are written as a fraction: 0.25 gives 1 / 0.25 = 4
// and so "Speed 1/4x".
void CDemoPanel::setCameraSpeed(float factor) {
  const std::string multiple =
      factor >= 1.0f ? Util::formatString("%g", factor) : Util::formatString("1/%g", 1.0f / factor);
  setText(dialog, CameraSpeedText, "Speed " + multiple + "x");
}

bool CDemoPanel::update(float elapsedSeconds) {
  // Checked at each drawing instead of on a click, so the bumpiness row is also right after
  // applyControls, which raises no event.
  const bool bumpy = isTicked(dialog, NormalMappedCheckBox);
  for (int id : {BumpinessLabel, BumpinessSlider, BumpinessText})
    if (gui::Control* control = dialog.control(id)) control->setVisible(bumpy);
  return dialog.render(elapsedSeconds);
}

bool CDemoPanel::renderStatusRows(float elapsedSeconds) {
  return statusRows.render(elapsedSeconds);
}

bool CDemoPanel::covers(int windowX, int windowY) const {
  const gui::Rect area = dialog.paintedBounds();
  // The painted bounds count from the dialog's own corner, so the window's point is moved there
  // first: with the dialog at (32, 4), the point (40, 10) is tested as (8, 6).
  return area.contains(windowX - dialog.x(), windowY - dialog.y());
}

// A press anywhere on the panel is the panel's, its backing and the gaps between its controls
// too, and so is the drag it starts, wherever the mouse goes: a drag that missed a slider must
// not turn the camera behind the panel.
bool CDemoPanel::handleMessage(sys::MessageId message, sys::WParam wparam, sys::LParam lparam) {
  // The dialog sees each message first, whatever is decided about it below; otherwise a control
  // could miss the release that ends its drag.
  const bool used = dialog.handleMessage(message, wparam, lparam);
  switch (message) {
    case sys::MessageId::LButtonDown:
      pressOnPanel = used || covers(sys::xFromLParam(lparam), sys::yFromLParam(lparam));
      return pressOnPanel;
    case sys::MessageId::LButtonUp: {
      // Kept before the flag is cleared, so that the release of a press begun on the panel is
      // taken too, even when it happens outside.
      const bool ours = pressOnPanel;
      pressOnPanel = false;
      return used || ours;
    }
    case sys::MessageId::MouseMove:
      // Without the button the press is over, even if its release went elsewhere.
      if (pressOnPanel && !(wparam & sys::MouseKeyLButton)) pressOnPanel = false;
      return used || pressOnPanel;
    default:
      return used;
  }
}

void CDemoPanel::onEvent(gui::Event event, int controlId, gui::Control&, void* user) {
  // The user pointer is the panel the constructor registered along with this static function.
  auto* panel = static_cast<CDemoPanel*>(user);
  if (event != gui::Event::ButtonClicked) return;
  // The banner does nothing until setBannerAction has given it an action; calling an empty
  // std::function would throw.
  if (controlId == BannerButton && panel->bannerAction) panel->bannerAction();
  if (controlId == DefaultsButton) panel->resetControls();
}

std::string CDemoPanel::getMakerAddress() { return MakerAddress.decode(); }
std::string CDemoPanel::getBannerCaption() { return BannerCaption.decode(); }
std::string CDemoPanel::getModelCredit() { return ModelCredit.decode(); }
std::string CDemoPanel::getModelAddress() { return ModelAddress.decode(); }

}  // namespace Demo
