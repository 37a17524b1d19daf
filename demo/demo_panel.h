#pragma once
// The demo's on-screen panel: one dialog whose sliders, check boxes and combo boxes drive the
// occlusion frame, a frame-rate text, the ray count and a banner button.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "demo/occlusion_settings.h"
#include "platform/gui/dialog.h"

namespace Demo {

enum EPanelControl : int {
  FrameRateText = 0,
  DarkeningLabel = 1,
  DarkeningSlider = 2,
  OcclusionDistanceLabel = 3,
  OcclusionDistanceSlider = 4,
  RayCountLabel = 5,
  RayCountText = 6,
  RayCountSlider = 7,
  BlurScaleLabel = 11,
  BlurScaleSlider = 12,
  BumpinessLabel = 13,
  BumpinessSlider = 14,
  DepthModeCombo = 15,
  NormalMappedCheckBox = 16,
  DiffuseBleedingCheckBox = 17,
  ViewModeCombo = 19,
  BannerButton = 20,
  HelpText = 23,
  ModelCreditText = 24,
  ModelAddressText = 25,
  ControlsHelpText = 26,
  // Beside the frame time: whether the animation is paused, and what draws the frames.
  AnimationText = 27,
  RendererText = 28,
  // Every control back to its value at start.
  DefaultsButton = 29,
  // The values the sliders give, right of them (the ray count's is RayCountText).
  DarkeningText = 30,
  OcclusionDistanceText = 31,
  BlurScaleText = 32,
  BumpinessText = 33,
  // How fast the camera moves, as the mouse wheel sets it.
  CameraSpeedText = 34,
};

// The panel's top rows (frame time, animation, renderer) stay over the frame when F2 hides the
// rest; the controls of the panel sit below them, this far lower than in the first layout.
constexpr int StatusRowsShift = 18;
// The animation's state while paused, in amber (A8R8G8B8).
constexpr uint32_t PausedTextColour = 0xFFFFD060u;

// Where the panel sits in the window, and its backing (A8R8G8B8): its texts, some of which run
// left of the panel's edge, start inside the window, and read over the near-white start view
// as over a dark one.
constexpr int PanelLeft = 32;
constexpr int PanelTop = 4;
constexpr uint32_t PanelBacking = 0xB4101014u;

// The frame-rate text of the panel: the first frame shows a placeholder; afterwards every tenth
// measured frame shows the average frame time of the last ten and its rate.
class CFrameRateText {
 public:
  // The counter reading of this frame; true with the new text in `text` when it changes.
  bool update(int64_t reading, int64_t frequency, std::string& text);
  // In place of update for a frame drawn after a rest: the time up to this reading was spent
  // without drawing, and the next update measures from it.
  void skipInterval(int64_t reading) {
    if (lastReading != 0) lastReading = static_cast<uint64_t>(reading);
  }

 private:
  int frameCount = 0;
  double accumulatedMs = 0.0;
  // 0 until the first frame is seen.
  uint64_t lastReading = 0;
};

class CDemoPanel {
 public:
  // Builds the dialog with its controls in place, drawn through the process-wide resources.
  CDemoPanel();
  CDemoPanel(const CDemoPanel&) = delete;
  CDemoPanel& operator=(const CDemoPanel&) = delete;

  // What a press of the banner button does.
  void setBannerAction(std::function<void()> action) { bannerAction = std::move(action); }

  COcclusionControls readControls() const;
  // Every control takes the value given; no event is raised.
  void applyControls(const COcclusionControls& controls);
  // The view the demo started with, which the defaults give back.
  void setDefaultViewMode(int viewMode) { defaultViewMode = viewMode; }
  // Every control back to its value at start (the view to the one the demo started with).
  void resetControls();
  void setFrameRateText(const std::string& text);
  // The texts right of the sliders from their values: the ray count, and the darkening, the
  // occlusion distance, the blur scale and the bumpiness as the occlusion passes take them.
  void updateValueTexts();
  // The camera's speed as a multiple of the settings' ("1x", "1/2x", "4x").
  void setCameraSpeed(float factor);
  // Says that the animation is paused, or nothing while it plays.
  void setPaused(bool paused);
  // The renderer's name, shortened to fit the row.
  void setRendererText(const std::string& renderer);

  // Shows the bumpiness controls only with normal mapping, then draws the dialog; false when
  // nothing could be drawn.
  bool update(float elapsedSeconds);
  // Draws only the top rows, in their place, as the panel hidden by F2 leaves them.
  bool renderStatusRows(float elapsedSeconds);
  // True when the panel takes the message: presses on it, backing included, and the drags
  // they start.
  bool handleMessage(sys::MessageId message, sys::WParam wparam, sys::LParam lparam);
  // Whether the panel, backing included, covers that point of the window.
  bool covers(int windowX, int windowY) const;

  gui::Dialog& getDialog() { return dialog; }
  gui::Dialog& getStatusRows() { return statusRows; }

  // The banner's address and the model's credit, kept encoded until used.
  static std::string getMakerAddress();
  static std::string getBannerCaption();
  static std::string getModelCredit();
  static std::string getModelAddress();

 private:
  static void onEvent(gui::Event event, int controlId, gui::Control& control, void* user);
  void addControls();
  void addSliderLabel(int id, const std::wstring& text, int y);
  // A slider's value, right of it.
  void addValueText(int id, int y);
  // Sets the text of a control in the panel and in the rows that outlast it.
  void setStatusText(int id, const std::string& text);

  gui::Dialog dialog;
  // The top rows alone, drawn while the panel is hidden.
  gui::Dialog statusRows;
  std::function<void()> bannerAction;
  int defaultViewMode = OcclusionOnly;
  // The left button went down on the panel and is not up yet.
  bool pressOnPanel = false;
};

}  // namespace Demo
