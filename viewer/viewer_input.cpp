// The viewer's keyboard and its camera controller: the first-person camera that places the
// user frustum, and the keys that switch between the scene's cameras.
#include <algorithm>
#include <cmath>

#include "platform/gui/dialog.h"
#include "platform/gui/first_person_camera.h"
#include "platform/gui/timer.h"
#include "platform/system/window.h"
#include "util/math/matrix34.h"
#include "viewer/keyboard.h"
#include "viewer/scene_viewer.h"

namespace Viewer {

namespace {

enum : int {
  KeyU = 0x16,
  KeyC = 0x2E,
  KeyLeftShift = 0x2A,
  KeyRightShift = 0x36,
  KeyLeftControl = 0x1D,
  KeyRightControl = 0x9D,
};
const int CameraList = 59;
const float RotationScaler = 0.01f;
// Each notch of the mouse wheel doubles or halves the camera's speed, from a sixteenth of the
// settings' to eight times it; Shift held makes it four times faster, Control four times
// slower.
const int SlowestSpeedStep = -4;
const int FastestSpeedStep = 3;
const float HeldKeySpeedFactor = 4.0f;

gui::Vector3 toGui(const Util::CVector& v) { return {v.x, v.y, v.z}; }

}  // namespace

bool CSceneViewer::initKeyboard() {
  keyboard = std::make_unique<CKeyboard>();
  sys::Window* window = windowRecord ? windowRecord->window : nullptr;
  if (!keyboard->init(applicationInstance, window)) {
    showMessage("Couldn't init keyboard");
    keyboard.reset();
    return false;
  }
  return true;
}

void CSceneViewer::pollKeyboard() {
  if (keyboard) keyboard->poll();
}

bool CSceneViewer::isKeyDown(int code) { return keyboard && keyboard->isKeyDown(code) != 0; }

int CSceneViewer::keyPresses(int code) {
  return keyboard ? static_cast<int>(keyboard->keyPresses(code)) : 0;
}

void CSceneViewer::createCamera() { cameraController = std::make_unique<gui::FirstPersonCamera>(); }

void CSceneViewer::initCameraController() {
  if (!cameraController) return;
  cameraController->reset();
  cameraController->setViewParams({0.0f, 0.0f, -10.0f}, {0.0f, 0.0f, 0.0f});
  cameraController->setProjParams(fov, aspectRatio, userFrustum.getNear(), userFrustum.getFar());
  cameraController->setScalers(RotationScaler, cameraSpeed);
  gui::globalTimer().start();
}

void CSceneViewer::setCameraView(const Util::CVector& eye, const Util::CVector& lookAt) {
  if (cameraController) cameraController->setViewParams(toGui(eye), toGui(lookAt));
  updateUserCamera();
}

void CSceneViewer::updateUserCamera() {
  if (!cameraController) return;
  const gui::Matrix4 placement = gui::inverseAffine(cameraController->viewMatrix());
  const auto row = [&placement](int r) {
    return Util::CVector(placement.m[r][0], placement.m[r][1], placement.m[r][2]);
  };
  Util::CMatrix34 matrix;
  matrix.setRot(row(0), row(1), row(2));
  matrix.t = row(3);
  userFrustum.setMatrix(matrix);
}

void CSceneViewer::moveCamera(float seconds) {
  if (!cameraController) return;
  float speed = cameraSpeed * getCameraSpeedFactor();
  if (isKeyDown(KeyLeftShift) || isKeyDown(KeyRightShift)) speed *= HeldKeySpeedFactor;
  if (isKeyDown(KeyLeftControl) || isKeyDown(KeyRightControl)) speed /= HeldKeySpeedFactor;
  cameraController->setScalers(RotationScaler, speed);
  cameraController->frameMove(seconds);
}

float CSceneViewer::getCameraSpeedFactor() const { return std::ldexp(1.0f, cameraSpeedStep); }

void CSceneViewer::turnWheel(int delta) {
  // A wheel that turns by less than a notch at a time adds up to one.
  wheelTurn += delta;
  const int notches = wheelTurn / sys::WheelDelta;
  wheelTurn -= notches * sys::WheelDelta;
  cameraSpeedStep = std::clamp(cameraSpeedStep + notches, SlowestSpeedStep, FastestSpeedStep);
}

void CSceneViewer::handleCameraKeys() {
  if (!baseGui || !canUseSelectionKeys()) return;
  for (int n = keyPresses(KeyC); n > 0; --n) selectNextCamera();
  if (isKeyDown(KeyU)) {
    gui::ComboBox* cameras = baseGui->getComboBox(CameraList);
    if (cameras) cameras->setSelectedByIndex(0);
  }
}

void CSceneViewer::selectNextCamera() {
  gui::ComboBox* cameras = baseGui ? baseGui->getComboBox(CameraList) : nullptr;
  if (!cameras || cameras->itemCount() == 0) return;
  Engine::CFrustum* current = selectedCamera();
  const Engine::CFrustum::CParams params = current->getParams();
  const Util::CMatrix34 matrix = current->getMatrix();
  const int next = (cameras->selectedIndex() + 1) % cameras->itemCount();
  cameras->setSelectedByIndex(next);
  if (next != 0) return;
  // Back to the user camera: it takes over the view of the camera it leaves.
  userFrustum.setParams(params);
  const float width = params.right - params.left;
  const float height = params.top - params.bottom;
  if (cameraController && params.nearDist != 0.0f && height != 0.0f) {
    cameraController->setProjParams(2.0f * std::atan(width * 0.5f / params.nearDist),
                                    width / height, params.nearDist, params.farDist);
    cameraController->setViewParams(toGui(matrix.t), toGui(matrix.t + matrix.getK()));
  }
}

}  // namespace Viewer
