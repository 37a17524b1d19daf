#include "demo/brindlemoor.h"

#include <cstdio>
#include <stdexcept>

#include "demo/encoded_text.h"
#include "demo/frame_picture.h"
#include "demo/shader_param_scale_depth.h"
#include "engine/mesh_instance.h"
#include "engine/scene.h"
#include "engine/single_material_instance.h"
#include "platform/gui/first_person_camera.h"
#include "util/base/timer.h"
#include "util/base/trace.h"
#include "util/math/aabbox.h"

namespace Demo {

namespace {

constexpr auto WindowTitle = encodeText("Brindlemoor - screen-space directional occlusion");

// Keyboard codes of the demo's own keys: F1 shows and hides the list of controls, F2 the panel,
// F12 saves the frame as a picture.
constexpr int KeyF1 = 0x3B;
constexpr int KeyF2 = 0x3C;
constexpr int KeyF12 = 0x58;
// Home takes the camera back to the start view, Backspace the panel's controls to their
// values at start.
constexpr int KeyHome = 0xC7;
constexpr int KeyBackspace = 0x0E;

}  // namespace

bool supportsPixelShader3(const Driver3D::CDriverCaps& caps) { return caps.pixelShaderMajor > 2; }

CBrindlemoor::CBrindlemoor() : shaders(std::make_unique<COcclusionShaders>()) {
  title = WindowTitle.decode();
  errorCaption = StartFailureCaption;
  // The depth material divides by the far distance of the camera the frame is drawn with.
  CShaderParamScaleDepth::setFarDistanceSource([this] {
    const Engine::CFrustum* camera = renderContext.getFrustum();
    return camera ? camera->getFar() : userFrustum.getFar();
  });
}

CBrindlemoor::~CBrindlemoor() {
  releaseDemoObjects();
  CShaderParamScaleDepth::setFarDistanceSource(nullptr);
}

// Everything of the demo's that holds driver objects goes before the driver does.
void CBrindlemoor::releaseDemoObjects() {
  panel.reset();
  controlsHelp.reset();
  notice.reset();
  passes.reset();
  materials.clear();
  shaders = std::make_unique<COcclusionShaders>();
}

void CBrindlemoor::shutdown() {
  releaseDemoObjects();
  CSceneViewer::shutdown();
}

int CBrindlemoor::mainLoop() {
  errorCaption = RunFailureCaption;
  return CSceneViewer::mainLoop();
}

void CBrindlemoor::setWindowOptions(std::optional<int> width, std::optional<int> height,
                                    bool startFullscreen) {
  windowWidthOption = width;
  windowHeightOption = height;
  fullscreenOption = startFullscreen;
}

// The command line's window options go over the settings the scripts gave; the camera takes
// the shape of a window sized there, or its picture would be stretched to fill it.
bool CBrindlemoor::readConfig(const std::string& sceneFile) {
  if (!CSceneViewer::readConfig(sceneFile)) return false;
  if (windowWidthOption && windowHeightOption) {
    windowedMode.width = *windowWidthOption;
    windowedMode.height = *windowHeightOption;
    aspectRatio = static_cast<float>(windowedMode.width) / static_cast<float>(windowedMode.height);
  }
  if (fullscreenOption) fullscreen = true;
  return true;
}

bool CBrindlemoor::createDriver() {
  if (!CSceneViewer::createDriver()) return false;
  if (!supportsPixelShader3(driver->getCaps())) {
    shutdown();
    throw std::runtime_error(PixelShader3Message);
  }
  return true;
}

bool CBrindlemoor::setupScene() {
  materials.build();
  shaders->setup();
  if (!CSceneViewer::setupScene()) return false;
  loadCameraFile();
  return true;
}

void CBrindlemoor::loadCameraFile() {
  CCameraPlacement placement;
  if (readCameraFile(CameraFileName, placement)) placeCamera(placement);
}

void CBrindlemoor::placeCamera(const CCameraPlacement& placement) {
  if (!cameraController) return;
  const CCameraPlacement& p = placement;
  cameraController->setViewParams({p.eye.x, p.eye.y, p.eye.z},
                                  {p.lookAt.x, p.lookAt.y, p.lookAt.z});
  updateUserCamera();
}

bool CBrindlemoor::createGui() {
  panel = std::make_unique<CDemoPanel>();
  panel->setBannerAction([this] { openWebAddress(CDemoPanel::getMakerAddress()); });
  panel->getDialog().getComboBox(ViewModeCombo)->setSelectedByIndex(startView);
  panel->setDefaultViewMode(startView);
  panel->setRendererText(rendererText());
  panel->setPaused(pauseAnimation);
  controlsHelp = std::make_unique<CControlsHelp>();
  notice = std::make_unique<CNotice>();
  if (!pendingNotice.empty()) notice->show(pendingNotice);
  pendingNotice.clear();
  return true;
}

// "llvmpipe" alone says little to a user: that it draws in software says why the frames are
// few.
std::string CBrindlemoor::rendererText() const {
  const Viewer::CRendererInfo& info = getRendererInfo();
  if (!info.isKnown()) return "";
  return "Renderer: " + info.shortName() + (info.isSoftware() ? " (software)" : "");
}

void CBrindlemoor::tellUser(const std::string& text) {
  Util::debugLog("%s", text.c_str());
  std::fprintf(stderr, "%s\n", text.c_str());
  if (notice)
    notice->show(text);
  else
    pendingNotice = text;
}

bool CBrindlemoor::escapeClosesSomething() { return controlsHelp && controlsHelp->isShown(); }

bool CBrindlemoor::closeOnEscape() {
  if (!controlsHelp || !controlsHelp->isShown()) return false;
  controlsHelp->toggle();
  return true;
}

std::intptr_t CBrindlemoor::msgProc(sys::Window*, sys::MessageId message, std::uintptr_t wparam,
                                    std::intptr_t lparam) {
  if (!panel) return 0;
  return panel->handleMessage(message, wparam, lparam) ? 1 : 0;
}

void CBrindlemoor::updateGui() {
  if (panel) panel->update(static_cast<float>(frameTime) / 1000.0f);
  // The panel draws on the device behind the driver's back: its state cache is stale now.
  if (driver) driver->resetRenderStates();
}

void CBrindlemoor::renderOverlay() {
  const bool helpShown = controlsHelp && controlsHelp->isShown();
  const bool noticeShown = notice && notice->isShown();
  const bool statusRows = statusRowsShown && !guiVisible && panel;
  if ((!helpShown && !noticeShown && !statusRows) || !driver) return;
  uint32_t width = 0, height = 0;
  driver->getRenderTargetSize(width, height);
  const float elapsed = static_cast<float>(frameTime) / 1000.0f;
  if (statusRows) panel->renderStatusRows(elapsed);
  if (helpShown) controlsHelp->render(static_cast<int>(width), static_cast<int>(height), elapsed);
  if (noticeShown) notice->render(static_cast<int>(width), static_cast<int>(height), elapsed);
  driver->resetRenderStates();
}

COcclusionSettings CBrindlemoor::readSettings() const {
  return COcclusionSettings::fromControls(panel ? panel->readControls() : COcclusionControls());
}

void CBrindlemoor::handleKeys() {
  for (int n = keyPresses(KeyF2); n > 0; --n) guiVisible = !guiVisible;
  // A list left open in the hidden panel would pop up with it again.
  if (!guiVisible && panel) panel->getDialog().closeOpenList();
  for (int n = keyPresses(KeyF1); n > 0; --n)
    if (controlsHelp) controlsHelp->toggle();
  if (keyPresses(KeyF12) > 0) pictureRequested = true;
  if (keyPresses(KeyHome) > 0) resetView();
  if (keyPresses(KeyBackspace) > 0 && panel) panel->resetControls();
}

// The view the camera file gave (the last one the camera was given), keys and drags let go.
void CBrindlemoor::resetView() {
  if (!cameraController) return;
  cameraController->reset();
  updateUserCamera();
}

// The frame as the window shows it, panel and list included; a picture that cannot be written
// is said and the demo goes on.
void CBrindlemoor::onBeforePresent() {
  CSceneViewer::onBeforePresent();
  if (!pictureRequested || !driver) return;
  pictureRequested = false;
  try {
    const std::string file = nextPictureFile(pictureFolder);
    if (!saveFramePicture(*driver, file)) throw std::runtime_error("the frame cannot be read");
    lastPicture = file;
    Util::debugLog("Saved the frame in %s", file.c_str());
    std::printf("Saved the frame in %s\n", file.c_str());
    std::fflush(stdout);
  } catch (const std::exception& e) {
    tellUser(std::string("The frame was not saved: ") + e.what());
  }
}

void CBrindlemoor::updatePanelTexts() {
  std::string text;
  const int64_t reading = Util::getPerformanceCounter();
  bool changed = false;
  // The time the loop rested is no frame's: the frame rate measures drawn frames only.
  if (hasRestedSinceLastFrame())
    frameRateText.skipInterval(reading);
  else
    changed = frameRateText.update(reading, Util::getPerformanceFrequency(), text);
  if (!panel) return;
  if (changed) panel->setFrameRateText(text);
  panel->updateValueTexts();
  panel->setPaused(pauseAnimation);
  panel->setCameraSpeed(getCameraSpeedFactor());
}

bool CBrindlemoor::keepsDrawing() const {
  return CSceneViewer::keepsDrawing() || pictureRequested || (notice && notice->isShown());
}

void CBrindlemoor::renderFrame(bool) {
  try {
    renderOcclusionFrame();
  } catch (...) {
    // The main loop shows the error and ends the run as if it had gone well.
    failedFrame = true;
    throw;
  }
}

void CBrindlemoor::renderOcclusionFrame() {
  handleKeys();
  updatePanelTexts();
  const COcclusionSettings settings = readSettings();
  CSceneViewer::renderFrame(settings.skipsScene());
  if (!cameraKeptInRoom) keepCameraInRoom();
  if (settings.viewMode == SceneOnly) return;
  if (!passes)
    passes =
        std::make_unique<COcclusionPasses>(*driver, renderContext.getRenderTargetPool(), *shaders);
  const Engine::CFrustum* camera = renderContext.getFrustum();
  passes->render(settings, camera ? camera->getParams() : userFrustum.getParams(),
                 settings.skipsScene(), *this);
}

// After the first frame drawn, once the meshes' world boxes are known.
void CBrindlemoor::keepCameraInRoom() {
  if (!scene || !cameraController) return;
  cameraKeptInRoom = true;
  std::vector<Engine::CInstance*> instances;
  scene->getInstancesInAdditionOrder(instances);
  Util::CAABBoxAccumulator room;
  for (Engine::CInstance* instance : instances)
    // Only what the scene draws: a light's or a probe's box reaches past the walls.
    if (dynamic_cast<Engine::CMeshInstance*>(instance) ||
        dynamic_cast<Engine::CSingleMaterialInstance*>(instance)) {
      Util::CAABBox box;
      instance->computeAABBox(box);
      room.add(box);
    }
  if (room.isEmpty()) return;
  // The near plane's corners lie further from the eye than the plane itself: twice its
  // distance keeps them off the walls at the demo's field of view.
  const float margin = 2.0f * zNear;
  const Util::CVector low = room.getBox().getMin(), high = room.getBox().getMax();
  cameraController->setEyeBounds({low.x + margin, low.y + margin, low.z + margin},
                                 {high.x - margin, high.y - margin, high.z - margin});
}

void CBrindlemoor::drawPrepass(EPrepass prepass) {
  Engine::CMaterial* material = nullptr;
  switch (prepass) {
    case NormalsPrepass:
      material = materials.normals.get();
      break;
    case DepthPrepass:
      material = materials.depth.get();
      break;
    case TangentsPrepass:
      material = materials.tangents.get();
      break;
    case LocalNormalsPrepass:
      material = materials.normalMap.get();
      break;
  }
  if (material) drawSceneWithMaterial(*material);
}

void CBrindlemoor::drawSceneWithMaterial(Engine::CMaterial& material) {
  // No depth pre-pass of its own: the base frame's depth is there already.
  constexpr uint32_t NoDepthPrepass = 1;
  if (scene)
    scene->renderWithMaterial(renderContext, NoDepthPrepass,
                              Util::CSmartPtr<Engine::CMaterialBase>(&material));
}

}  // namespace Demo
