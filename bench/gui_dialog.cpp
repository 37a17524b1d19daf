// Cost of the GUI per frame: routing mouse messages through a panel-sized dialog, and drawing it
// on the headless device (run with SDL_VIDEODRIVER=offscreen). The drawing figure is the CPU side:
// layout, vertex conversion and submission; the rasterising happens when the frame is flushed.
#include <benchmark/benchmark.h>

#include "platform/gfx/device.h"
#include "platform/gfx/direct3d.h"
#include "platform/gui/dialog.h"
#include "platform/gui/dialog_resource_manager.h"

namespace {

// The demo panel's layout: statics, five sliders, two check boxes, two combo boxes, a button.
void buildPanel(gui::Dialog& dialog) {
  const wchar_t* labels[] = {L"Darkening", L"Occlusion dist.", L"Ray count", L"Blur Scale",
                             L"Bumpiness"};
  for (int i = 0; i < 5; ++i) {
    dialog.addStatic(1 + 2 * i, labels[i], 0, 28 + 20 * i, 80, 16);
    dialog.addSlider(2 + 2 * i, 84, 28 + 20 * i, 110, 16, 0, 4000, 1000);
  }
  dialog.addStatic(0, L"MS = 16.7 FPS = 60.0", 2, 8, 128, 16);
  dialog.addCheckBox(16, L"Normal mapped", 10, 132, 250, 20, true);
  dialog.addCheckBox(17, L"Diffuse bleeding", 10, 156, 250, 20, false);
  auto* delta = dialog.addComboBox(15, 10, 188, 142, 20);
  delta->addItem(L"Use Delta Z");
  delta->addItem(L"Use real distance");
  auto* mode = dialog.addComboBox(19, 10, 216, 142, 20);
  for (const wchar_t* item : {L"Scene + Occlusion", L"Occlusion Only", L"Scene Only"})
    mode->addItem(item);
  dialog.addButton(20, L"Banner", 10, 280, 130, 24);
}

void BM_SliderDragMessages(benchmark::State& state) {
  gui::DialogResourceManager resources;
  gui::Dialog dialog(resources);
  buildPanel(dialog);
  dialog.handleMessage(sys::MessageId::LButtonDown, 0, sys::makeLParam(140, 36));
  int x = 0;
  for (auto _ : state) {
    x = (x + 7) % 300;
    benchmark::DoNotOptimize(
        dialog.handleMessage(sys::MessageId::MouseMove, 0, sys::makeLParam(x, 36)));
  }
}
BENCHMARK(BM_SliderDragMessages);

void BM_RenderPanel(benchmark::State& state) {
  gfx::Direct3D* d3d = gfx::createDirect3D();
  gfx::Device* device = nullptr;
  gfx::PresentParameters params;
  params.backBufferWidth = 800;
  params.backBufferHeight = 600;
  if (!d3d || gfx::failed(d3d->createDevice(0, gfx::DeviceType::Hal, nullptr,
                                            gfx::CreateFlags::HardwareVertexProcessing, &params,
                                            &device))) {
    state.SkipWithError("no device");
    gfx::safeRelease(d3d);
    return;
  }
  {
    gui::DialogResourceManager resources;
    resources.onDeviceCreated(device);
    resources.onDeviceReset();
    gui::Dialog dialog(resources);
    buildPanel(dialog);
    for (auto _ : state) {
      device->beginScene();
      benchmark::DoNotOptimize(dialog.render(0.016f));
      device->endScene();
    }
    resources.onDeviceLost();
    resources.onDeviceDestroyed();
  }
  gfx::safeRelease(device);
  gfx::safeRelease(d3d);
}
BENCHMARK(BM_RenderPanel)->Unit(benchmark::kMicrosecond);

}  // namespace
