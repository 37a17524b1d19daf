// The graphics device as the GUI toolkit and the translation gizmo follow it: created with the
// driver, lost and reset with it, and let go at shut-down.
#include "platform/gui/dialog.h"
#include "platform/gui/dialog_resource_manager.h"
#include "platform/gui/first_person_camera.h"
#include "viewer/keyboard.h"
#include "viewer/scene_viewer.h"

namespace Viewer {

namespace {

gfx::Device* deviceOf(const Driver3D::CDrvWndWin* window) {
  return window ? window->device : nullptr;
}

}  // namespace

// createDriver calls this after setting windowRecord, where the device is found. The resources are
// told of creation first and reset second, as in resetGuiDevice.
void CSceneViewer::attachGuiDevice() {
  gfx::Device* device = deviceOf(windowRecord);
  if (!device) return;
  gizmo.createDeviceObjects(device);
  gui::setStateDevice(device);
  gui::DialogResourceManager& resources = gui::dialogResourceManager();
  resources.onDeviceCreated(device);
  resources.onDeviceReset();
}

// shutdown calls this before it lets the driver go, so the device still exists while its objects
// are released.
void CSceneViewer::detachGuiDevice() {
  gui::setStateDevice(nullptr);
  gizmo.releaseDeviceObjects();
  gui::DialogResourceManager& resources = gui::dialogResourceManager();
  resources.onDeviceLost();
  resources.onDeviceDestroyed();
}

void CSceneViewer::loseGuiDevice() { gui::dialogResourceManager().onDeviceLost(); }

// Handles both halves of a reset: true drops the resources, false makes them again from the device
// windowRecord then holds and lays the dialog out anew.
void CSceneViewer::resetGuiDevice(bool beforeReset) {
  gui::DialogResourceManager& resources = gui::dialogResourceManager();
  if (beforeReset) {
    resources.onDeviceLost();
    resources.onDeviceDestroyed();
    return;
  }
  gfx::Device* device = deviceOf(windowRecord);
  if (baseGui && device) gizmo.createDeviceObjects(device);
  if (device) {
    resources.onDeviceCreated(device);
    resources.onDeviceReset();
  }
  layoutGui();
}

void CSceneViewer::releaseGui() {
  cameraController.reset();
  baseGui.reset();
  // When the driver is kept for another start, its device stays, and the shared dialog resources
  // are not destroyed.
  if (driver && !keepDriver) gui::dialogResourceManager().onDeviceDestroyed();
  lightWidget.release();
}

}  // namespace Viewer
