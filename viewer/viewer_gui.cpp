// The base viewer's dialog: frame-rate and statistics texts, the camera list and the bloom
// controls, with the button that copies the bloom parameters to the clipboard.
#include <algorithm>
#include <cstdio>
#include <string>

#include "engine/camera.h"
#include "engine/scene.h"
#include "platform/gui/dialog.h"
#include "platform/gui/dialog_resource_manager.h"
#include "platform/system/clipboard.h"
#include "platform/system/process.h"
#include "platform/system/window.h"
#include "util/base/string_util.h"
#include "util/base/timer.h"
#include "viewer/scene_viewer.h"

namespace Viewer {

namespace {

// The ids tie the controls made in createGui to the methods that look them up later.
// FirstStatisticText opens a run of seven, 2 to 8, that showStatistics fills by adding an index,
// so that run must stay unbroken.
enum : int {
  FpsText = 0,
  FrameTimeText = 1,
  FirstStatisticText = 2,
  LightRedControl = 15,
  LightGreenControl = 16,
  PreThresholdSlider = 45,
  PreScaleSlider = 46,
  PreResetButton = 47,
  PostThresholdSlider = 48,
  PostScaleSlider = 49,
  PostResetButton = 50,
  ModulateSlider = 51,
  ShowBloomMapCheckBox = 52,
  CopyParamsButton = 58,
  CameraList = 59,
  WebButton = 60,
};

const char* const WebAddress = "https://qarvel.example.org/";
const wchar_t* const WebCaption = L"QARVEL.EXAMPLE.ORG";

// Truncates towards zero, so a value can come back slightly lower: a modulate factor of 0.5 gives
// 127 at scale 255, and followGuiControls reads that as about 0.498.
int toSlider(float value, float scale) { return static_cast<int>(value * scale); }

// A colour channel from a slider of the dialog: full when there is no such slider.
uint8_t channelFrom(const gui::Dialog* dialog, int id) {
  // The clamp comes before the narrowing cast, as a slider value of 256 would otherwise wrap to 0.
  const gui::Slider* slider = dialog ? dialog->getSlider(id) : nullptr;
  return slider ? static_cast<uint8_t>(std::clamp(slider->value(), 0, 255)) : 255;
}

}  // namespace

// The dialog's events come back to the viewer that owns it.
struct CBaseGuiEvents {
  // Only clicks are passed on. Slider and check box changes need no event, because
  // followGuiControls and isBloomMapShown read those controls when called.
  static void onEvent(gui::Event event, int id, gui::Control&, void* context) {
    if (event != gui::Event::ButtonClicked) return;
    static_cast<CSceneViewer*>(context)->onBaseGuiButton(id);
  }
};

// The bloom fields must hold their starting values before this runs: the sliders are placed from
// them, and from then on followGuiControls overwrites the fields with what the sliders say.
bool CSceneViewer::createGui() {
  baseGui = std::make_unique<gui::Dialog>(gui::dialogResourceManager());
  gui::Dialog& d = *baseGui;
  d.setCallback(&CBaseGuiEvents::onEvent, this);
  d.addStatic(FpsText, L"Fps", 0, 0, 200, 16);
  d.addStatic(FrameTimeText, L"DT", 0, 16, 200, 16);
  d.addStatic(2, L"", 0, 32, 300, 16);
  d.addStatic(3, L"", 0, 48, 300, 16);
  // Ids 4 to 8 land at y = 64, 80, 96, 112 and 128, which ends the block at 144, above the camera
  // list at 160.
  for (int id = 4; id <= 8; ++id) d.addStatic(id, L"", 0, 64 + 16 * (id - 4), 200, 16);
  d.addComboBox(CameraList, 0, 160, 200, 20);
  d.addStatic(53, L"Bloom pre threshold", 0, 192, 132, 16);
  // Thresholds run from 0 to 1 in steps of 0.001, and the scales below from 0 to 4 in the same
  // steps.
  d.addSlider(PreThresholdSlider, 140, 192, 100, 16, 0, 1000, toSlider(bloomPreThreshold, 1000));
  d.addStatic(54, L"Bloom pre scale", 0, 208, 132, 16);
  d.addSlider(PreScaleSlider, 140, 208, 100, 16, 0, 4000, toSlider(bloomPreScale, 1000));
  d.addButton(PreResetButton, L"Reset", 250, 208, 60, 16);
  // The post sliders carry labels of their own; naming them "pre" would mislead the user.
  d.addStatic(55, L"Bloom post threshold", 0, 240, 132, 16);
  d.addSlider(PostThresholdSlider, 140, 240, 100, 16, 0, 1000, toSlider(bloomPostThreshold, 1000));
  d.addStatic(56, L"Bloom post scale", 0, 256, 132, 16);
  d.addSlider(PostScaleSlider, 140, 256, 100, 16, 0, 4000, toSlider(bloomPostScale, 1000));
  d.addButton(PostResetButton, L"Reset", 250, 256, 60, 16);
  d.addStatic(57, L"Bloom modulate factor", 0, 272, 132, 16);
  d.addSlider(ModulateSlider, 140, 272, 100, 16, 0, 255, toSlider(bloomModulateFactor, 255));
  d.addCheckBox(ShowBloomMapCheckBox, L"Show bloom map", 0, 302, 200, 22, false);
  d.addButton(CopyParamsButton, L"Copy params to clipboard", 0, 334, 150, 20);
  d.addButton(WebButton, WebCaption, 0, 364, 100, 24);
  d.addStatic(61, L"Press F2 to hide GUI & light gizmos.", 0, 392, 200, 16);
  d.addStatic(62, L"Press Alt-Enter to toggle fullscreen.", 0, 412, 200, 16);
  layoutGui();
  return true;
}

// Also called by resetGuiDevice, where there may be no dialog yet.
void CSceneViewer::layoutGui() {
  if (!baseGui) return;
  baseGui->setLocation(10, 10);
  baseGui->setSize(400, 400);
}

// Two decimals are coarser than the sliders' steps: a slider at 333 is 0.333 in use but is copied
// as 0.33.
std::string CSceneViewer::bloomParamsText() const {
  return Util::formatString(
      "bloom_filter_pre_threshold = %.2f \nbloom_filter_pre_scale = %.2f \n"
      "bloom_filter_post_threshold = %.2f \nbloom_filter_post_scale = %.2f \n"
      "bloom_modulate_factor = %.2f \n",
      bloomPreThreshold, bloomPreScale, bloomPostThreshold, bloomPostScale, bloomModulateFactor);
}

// Needs an existing dialog, which holds when the call comes from the dialog's own callback.
void CSceneViewer::onBaseGuiButton(int id) {
  gui::Dialog& d = *baseGui;
  switch (id) {
    case PreResetButton:
      bloomPreThreshold = 0.0f;
      bloomPreScale = 1.0f;
      // Field and slider are reset together. With the field alone changed, the next
      // followGuiControls would put the slider's old value back; 1000 stands for a scale of 1.0.
      d.getSlider(PreThresholdSlider)->setValue(0);
      d.getSlider(PreScaleSlider)->setValue(1000);
      break;
    case PostResetButton:
      bloomPostThreshold = 0.0f;
      bloomPostScale = 1.0f;
      d.getSlider(PostThresholdSlider)->setValue(0);
      d.getSlider(PostScaleSlider)->setValue(1000);
      break;
    case CopyParamsButton:
      // A busy clipboard keeps what it had: nothing to report.
      sys::setClipboardText(bloomParamsText());
      break;
    case WebButton:
      openWebAddress(WebAddress);
      break;
    default:
      break;
  }
}

// Rebuilds the list from the current scene. The items hold bare pointers to frustums inside the
// cameras, so they are good only while those cameras live, and the list has to be rebuilt when the
// scene changes.
void CSceneViewer::setupCamera() {
  if (!baseGui) return;
  gui::ComboBox* cameras = baseGui->getComboBox(CameraList);
  cameras->removeAllItems();
  // The user camera must stay at index 0: handleCameraKeys selects it by that index, and
  // selectNextCamera takes a return to 0 as the moment to hand the view over.
  cameras->addItem(std::string("User camera"), &userFrustum);
  if (scene) {
    Engine::CScene::CInstanceRange range;
    scene->getInstanceRange(range);
    while (range.hasMore()) {
      Engine::CInstance* instance = range.next();
      if (Engine::CFrustum* frustum = cameraFrustumOf(*instance))
        cameras->addItem(instance->getName(), frustum);
    }
  }
  cameras->setSelectedByIndex(0);
}

// Falls back to the user frustum without a dialog, a list or a selection, so the result is never
// null and callers use it untested. They also compare it with &userFrustum to learn whether the
// user camera is active.
Engine::CFrustum* CSceneViewer::selectedCamera() {
  gui::ComboBox* cameras = baseGui ? baseGui->getComboBox(CameraList) : nullptr;
  void* data = cameras ? cameras->selectedData() : nullptr;
  return data ? static_cast<Engine::CFrustum*>(data) : &userFrustum;
}

// Returns 1 when the dialog has used the message, and 0 when it has not or there is no dialog.
std::intptr_t CSceneViewer::msgProc(sys::Window*, sys::MessageId message, std::uintptr_t wparam,
                                    std::intptr_t lparam) {
  if (!baseGui) return 0;
  return baseGui->handleMessage(message, wparam, lparam) ? 1 : 0;
}

void CSceneViewer::updateGui() {
  // frameTime is in milliseconds and the dialog wants seconds: 16 ms is passed as 0.016.
  if (baseGui) baseGui->render(static_cast<float>(frameTime / 1000.0));
  // The toolkit was handed the device itself in attachGuiDevice, so the driver's render states are
  // reset once it has drawn.
  if (driver) driver->resetRenderStates();
}

// The light colours come first because they have a fallback without a dialog, while the bloom
// values are then left as they are. Each divisor must match the scale given to toSlider: a
// threshold slider at 250 gives 0.25.
void CSceneViewer::followGuiControls() {
  followLightColourControls();
  if (!baseGui) return;
  const gui::Dialog& d = *baseGui;
  bloomPreThreshold = static_cast<float>(d.getSlider(PreThresholdSlider)->value()) / 1000.0f;
  bloomPreScale = static_cast<float>(d.getSlider(PreScaleSlider)->value()) / 1000.0f;
  bloomPostThreshold = static_cast<float>(d.getSlider(PostThresholdSlider)->value()) / 1000.0f;
  bloomPostScale = static_cast<float>(d.getSlider(PostScaleSlider)->value()) / 1000.0f;
  bloomModulateFactor = static_cast<float>(d.getSlider(ModulateSlider)->value()) / 255.0f;
}

void CSceneViewer::followLightColourControls() {
  Engine::CSceneRenderContext::CDebugDisplayOptions& debug = renderContext.debugDisplay;
  // With the override off, the colours keep whatever they had.
  if (!debug.lightColourOverride) return;
  debug.colours[0] = Util::CRGBA(channelFrom(baseGui.get(), LightRedControl), 0, 0, 255);
  debug.colours[1] = Util::CRGBA(0, channelFrom(baseGui.get(), LightGreenControl), 0, 255);
}

bool CSceneViewer::isBloomMapShown() const {
  return baseGui && baseGui->getCheckBox(ShowBloomMapCheckBox)->isChecked();
}

void CSceneViewer::showFrameTimes() {
  if (!font || !baseGui) return;
  // A frame time of zero shows a rate of 0 instead of dividing by it; 20 ms gives 50.0.
  const double rate = frameTime == 0.0 ? 0.0 : 1000.0 / frameTime;
  baseGui->getStatic(FpsText)->setText(Util::formatString("Fps = %.1f", rate));
  baseGui->getStatic(FrameTimeText)->setText(Util::formatString("DT = %.1f ms", frameTime));
}

void CSceneViewer::showStatistics() {
  if (!font || !baseGui) return;
  // Worked out in floating point, since multiplying the count by 1000 in 32 bits would overflow
  // above 4,294,967 triangles. 50,000 triangles in 20 ms make 2,500,000 a second.
  const uint32_t perSecond =
      frameTime == 0.0
          ? 0u
          : static_cast<uint32_t>(static_cast<double>(driverStats.triangles) * 1000.0 / frameTime);
  const double frequency = static_cast<double>(Util::getPerformanceFrequency());
  // Lock times are counted in performance counter ticks: at 10,000,000 ticks a second, 25,000
  // ticks are 2.5 ms.
  const auto lockMs = [frequency](uint64_t ticks) {
    return static_cast<double>(ticks) * 1000.0 / frequency;
  };
  const std::string texts[] = {
      Util::formatString("DP count = %d", static_cast<int>(driverStats.drawCalls)),
      Util::formatString("Tri count = %12u triangles (%12u tri / sec)", driverStats.triangles,
                         perSecond),
      Util::formatString("SB setup count = %d", static_cast<int>(driverStats.stateBlockSetups)),
      Util::formatString("VB lock time = %.1f ms", lockMs(driverStats.vertexLockTime)),
      Util::formatString("IB lock time = %.1f ms", lockMs(driverStats.indexLockTime)),
      Util::formatString("Num meshes = %d", static_cast<int>(renderContext.drawnInstanceCount)),
      Util::formatString("Num mesh materials = %d", static_cast<int>(renderContext.drawnPartCount)),
  };
  // The order of the texts decides which line shows what, and the bound of 7 must match both the
  // array and the ids made in createGui.
  for (int i = 0; i < 7; ++i) baseGui->getStatic(FirstStatisticText + i)->setText(texts[i]);
}

}  // namespace Viewer

namespace Viewer {

// Gives null for an instance that is not a camera, which setupCamera uses as its filter. The
// pointer leads into the camera and does not own it.
Engine::CFrustum* CSceneViewer::cameraFrustumOf(Engine::CInstance& instance) {
  auto* camera = dynamic_cast<Engine::CCamera*>(&instance);
  return camera ? &camera->getFrustum() : nullptr;
}

}  // namespace Viewer
