#pragma once
// Stand-in for the sample framework's dialog resource manager: the device objects every dialog
// draws with and the Dear ImGui context that lays out the controls and text. It follows the
// device through its life: created, reset, lost, destroyed. The font texture lives in the managed
// pool, so it survives a reset; vertices go through the device's client-memory draws, so no
// default-pool object of the GUI can block a reset. Between "lost" and "reset" nothing is drawn.
//
// The dialogs themselves hold no device object, so they stay alive and keep their values across
// any sequence of these events.
#include <memory>

#include "platform/gui/control.h"

struct ImFont;
struct ImGuiContext;

namespace gfx {
class Device;
}

namespace gui {

class Dialog;
class DialogRenderer;

class DialogResourceManager {
 public:
  DialogResourceManager();
  ~DialogResourceManager();
  DialogResourceManager(const DialogResourceManager&) = delete;
  DialogResourceManager& operator=(const DialogResourceManager&) = delete;

  void onDeviceCreated(gfx::Device* device);
  void onDeviceReset();
  void onDeviceLost();
  void onDeviceDestroyed();

  gfx::Device* device() const { return device_; }
  // True between reset and lost: dialogs can be drawn.
  bool isReady() const;

  // Draws one dialog on the device's current render target, restoring the device state after.
  bool renderDialog(const Dialog& dialog, float elapsedSeconds);
  // What drawing the dialog covers, in dialog coordinates; needs no device.
  Rect paintedBounds(const Dialog& dialog) const;
  Rect paintedBounds(const Control& control) const;

  ImGuiContext* imguiContext() const { return context_; }

 private:
  // The font the dialogs are drawn with (null before it is built).
  const ImFont* dialogFont() const;

  ImGuiContext* context_ = nullptr;
  gfx::Device* device_ = nullptr;
  std::unique_ptr<DialogRenderer> renderer_;
  bool reset_ = false;
};

// The process-wide resource manager the application tells about the device's events.
DialogResourceManager& dialogResourceManager();

// The framework's global state: the device the application works with, handed over at device
// creation and cleared at shut-down.
void setStateDevice(gfx::Device* device);
gfx::Device* stateDevice();

}  // namespace gui
