// The main loop: frame time, frame gate, base frame, present, heap and file watches.
#include <exception>

#include "anim/track_player.h"
#include "anim/track_set.h"
#include "engine/lua_material.h"
#include "engine/scene.h"
#include "engine/scene_scripts.h"
#include "platform/gui/first_person_camera.h"
#include "platform/system/clock.h"
#include "util/base/timer.h"
#include "util/base/trace.h"
#include "util/image/bitmap.h"
#include "util/lua/state.h"
#include "viewer/scene_viewer.h"
#include "viewer/start_phases.h"

namespace Viewer {

namespace {

const uint64_t FileWatchPeriodMs = 1000;
// A lost device cannot be drawn to until the system gives it back: no need to spin meanwhile.
const uint32_t LostDeviceSleepMs = 10;
const uint32_t HiddenWindowSleepMs = 10;
// A paused frame that holds still waits for input as a hidden window does.
const uint32_t RestingSleepMs = 10;

double counterToMs(int64_t ticks) {
  return static_cast<double>(ticks) * 1000.0 / static_cast<double>(Util::getPerformanceFrequency());
}

}  // namespace

int CSceneViewer::mainLoop() {
  try {
    if (trackPlayer) {
      trackPlayer->setChannelTimestamp(0, static_cast<double>(Util::getTimeMs()));
      trackPlayer->setChannelSpeed(0, 1.0f);
    }
    previousCount = Util::getPerformanceCounter();
    driver->enableStats(true);
    while (driver->processMessages()) {
      if (!runOnePass()) break;
    }
  } catch (const std::exception& e) {
    if (driver && !driver->isSceneEnded()) driver->endScene();
    showMessage(e.what());
  }
  finishPerfGraph();
  shutdown();
  return 0;
}

bool CSceneViewer::runOnePass() {
  const int64_t count = Util::getPerformanceCounter();
  frameTime = counterToMs(count - previousCount);
  previousCount = count;
  moveCamera(static_cast<float>(frameTime / 1000.0));
  followWebAddressOpening();
  if (!frameGate()) return true;
  if (mayRest()) return restPass();

  followGuiControls();
  followGizmo();
  // The scene's calls at draw time share one bound over each frame.
  if (Util::CLuaSandbox* sceneScripts = renderContext.getSceneScripts())
    Engine::beginSceneScriptFrame(*sceneScripts);
  renderFrame(false);
  driver->getStats(driverStats);
  renderBloom(isBloomMapShown());

  driver->beginScene();
  renderContext.applyCamera();
  feedGizmo();
  if (guiVisible) {
    renderGui();
    showFrameTimes();
    showStatistics();
  }
  renderOverlay();
  driver->endScene();
  onBeforePresent();
  driver->present();
  stillFrames.noteFrameDrawn();
  restedSinceFrame = false;
  if (!firstFramePresented) {
    firstFramePresented = true;
    markStartPhase("first frame");
  }

  checkLuaHeap();
  postFrame();
  if (lastWindowState.closeRequested || quitRequested) return false;
  fileWatch.update(FileWatchPeriodMs);
  if (perfGraphWidth != 0)
    perfGraph.addSample(static_cast<float>(frameTime), static_cast<float>(frameTime / 1000.0));
  return true;
}

void CSceneViewer::noteChange() { stillFrames.noteChange(Util::getTimeMs()); }

bool CSceneViewer::keepsDrawing() const { return cameraController && cameraController->isMoving(); }

bool CSceneViewer::mayRest() {
  if (!restWhenPaused || !pauseAnimation) return false;
  // While something changes the frame by itself, each frame is a change: the frames drawn once
  // it stops show it stopped (a notice gone, the camera still).
  if (keepsDrawing()) {
    noteChange();
    return false;
  }
  return stillFrames.isStill(Util::getTimeMs());
}

bool CSceneViewer::restPass() {
  restedSinceFrame = true;
  sys::sleepMs(RestingSleepMs);
  fileWatch.update(FileWatchPeriodMs);
  return !(lastWindowState.closeRequested || quitRequested);
}

bool CSceneViewer::frameGate() {
  Driver3D::CWindowState state;
  driver->getWindowState(state);
  if (state.minimised || !state.shown || (fullscreen && !state.active)) {
    sys::sleepMs(HiddenWindowSleepMs);
    return false;
  }
  if (fullscreenToggleRequested) {
    fullscreenToggleRequested = false;
    toggleFullscreen();
  } else if (!fullscreen && !state.sizing &&
             (state.width != lastWindowState.width || state.height != lastWindowState.height)) {
    windowedMode.width = state.width;
    windowedMode.height = state.height;
    driver->setDisplayMode(windowedMode);
    handleCursor();
  }
  rememberWindowState(state);
  if (!fullscreen) {
    windowedMode.x = state.x;
    windowedMode.y = state.y;
  }

  switch (driver->checkDeviceState()) {
    case Driver3D::IDriver::DeviceLost:
      loseGuiDevice();
      sys::sleepMs(LostDeviceSleepMs);
      return false;
    case Driver3D::IDriver::DeviceNeedsReset: {
      const Driver3D::CDisplayMode& mode = fullscreen ? fullscreenMode : windowedMode;
      gizmo.releaseDeviceObjects();
      resizeRenderTargets(static_cast<uint32_t>(mode.width), static_cast<uint32_t>(mode.height));
      resetGuiDevice(true);
      driver->resetDevice();
      resetGuiDevice(false);
      driver->getWindowState(state);
      rememberWindowState(state);
      handleCursor();
      return true;
    }
    default:
      return true;
  }
}

void CSceneViewer::toggleFullscreen() {
  const float previousAspect = aspectRatio;
  if (!fullscreen) {
    if (!canShowFullscreen()) return;
    if (!chooseFullscreenMode()) {
      Util::debugLog("Can't find a 32 bit fullscreen resolution, staying in the window");
      aspectRatio = previousAspect;
      return;
    }
    // The screen's own size may have been taken, and the camera made for its shape: the
    // window's is kept for the way back.
    windowAspectRatio = previousAspect;
  } else {
    aspectRatio = windowAspectRatio;
  }
  fullscreen = !fullscreen;
  if (aspectRatio != previousAspect) applyAspectRatio();
  driver->setDisplayMode(fullscreen ? fullscreenMode : windowedMode);
  handleCursor();
}

void CSceneViewer::rememberWindowState(const Driver3D::CWindowState& state) {
  const Driver3D::CWindowState previous = lastWindowState;
  lastWindowState = state;
  // A size reached while the window is dragged is taken once the drag ends: until then the
  // last state keeps the size the display mode was made for, or the new size would be lost.
  if (state.sizing) {
    lastWindowState.width = previous.width;
    lastWindowState.height = previous.height;
  }
}

void CSceneViewer::renderFrame(bool skipScene) {
  const int64_t start = Util::getPerformanceCounter();
  updateUserCamera();
  renderContext.setFrustum(selectedCamera());

  if (trackPlayer) {
    trackPlayer->setChannelTimestamp(0, 0.0);
    if (!pauseAnimation) {
      trackPlayer->setChannelTime(0, trackPlayer->getChannelTime(0) + frameTime * 0.001);
      trackPlayer->update();
    }
  }
  advanceShadingTime(frameTime * 0.001);
  if (trackPlayer && scene) {
    Anim::CTrackSet* set = trackPlayer->getChannelTracks(0);
    float rangeStart = 0.0f, rangeEnd = 0.0f, loopStart = 0.0f;
    if (set) set->getTimeRange(rangeStart, rangeEnd, loopStart);
    if (set && rangeEnd != 0.0f) {
      const double now = static_cast<double>(Util::getTimeMs());
      scene->setTime(static_cast<float>(
          std::fmod(now - trackPlayer->getChannelTimestamp(0), rangeEnd * 1000.0)));
    }
  }

  if (!skipScene && scene && stereo) {
    scene->setFog(fog);
    renderStereo();
  } else if (!skipScene && scene) {
    scene->setFog(fog);
    driver->beginScene();
    driver->setViewport(Driver3D::CViewport());
    driver->clear(Driver3D::IDriver::ClearColour | Driver3D::IDriver::ClearStencil |
                      Driver3D::IDriver::ClearDepth,
                  backgroundColor, 1.0f, 0);
    drawScene(*scene);
    driver->endScene();
  }
  sceneRenderTime = counterToMs(Util::getPerformanceCounter() - start);
}

void CSceneViewer::onFileChanged(const std::string&) {
  reloadLuaMaterials();
  noteChange();
}

void CSceneViewer::reloadLuaMaterials() {
  if (luaState) Engine::CLuaMaterial::reloadAll(*luaState);
}

void CSceneViewer::finishPerfGraph() {
  if (perfGraphWidth == 0 || perfGraphFile.empty()) return;
  try {
    Util::CBitmap bitmap;
    perfGraph.render(bitmap, static_cast<uint32_t>(perfGraphWidth),
                     static_cast<uint32_t>(perfGraphHeight), perfGraphDeltaTime, perfGraphMaxValue,
                     Util::CRGBA(255, 255, 255, 255));
    bitmap.saveBMP(perfGraphFile.c_str());
  } catch (const std::exception& e) {
    Util::debugLog("%s", e.what());
  }
}

}  // namespace Viewer

namespace Viewer {

void CSceneViewer::advanceShadingTime(double seconds) {
  SL::CShadingContext& shading = renderContext.getShadingContext();
  shading.Time += seconds;
  shading.DeltaTime = seconds;
  // The context's clock follows: effects measure their steps and start dates on it.
  renderContext.setCurrentTime(shading.Time * 1000.0);
  // The overlay shows what this frame drew, not what every frame so far drew.
  renderContext.drawnInstanceCount = 0;
  renderContext.drawnPartCount = 0;
}

}  // namespace Viewer

namespace Viewer {

void CSceneViewer::drawScene(Engine::CScene& target) {
  target.render(renderContext, 0, renderZColor, zColor);
}

void CSceneViewer::renderBloom(bool showMap) {
  // The bloom map alone: no threshold, no scaling, full modulation.
  renderContext.renderBloom(static_cast<uint32_t>(bloomSize), bloomPreThreshold, bloomPreScale,
                            showMap ? 0.0f : bloomPostThreshold, showMap ? 1.0f : bloomPostScale,
                            showMap ? 1.0f : bloomModulateFactor, showMap);
}

}  // namespace Viewer

namespace Viewer {

namespace {

// Keyboard codes of the keys the base viewer handles.
enum : int {
  KeyR = 0x13,
  KeyT = 0x14,
  KeyP = 0x19,
  KeySpace = 0x39,
  KeyF2 = 0x3C,
  KeyF3 = 0x3D,
  KeyF5 = 0x3F,
  KeyF6 = 0x40,
};

}  // namespace

void CSceneViewer::postFrame() {
  pollKeyboard();
  if (isKeyDown(KeySpace) && canUseSelectionKeys()) {
    hoveredLight = nullptr;
    selectedLight = nullptr;
  }
  if (isKeyDown(KeyT)) driver->resetRenderStates();
  if (isKeyDown(KeyR) && trackPlayer)
    trackPlayer->setChannelTimestamp(0, static_cast<double>(Util::getTimeMs()));
  // Toggles act once per press: a press shorter than a frame still counts, a held key once.
  const bool viewKeys = canToggleViews();
  for (int n = viewKeys && canUseSelectionKeys() ? keyPresses(KeyF2) : 0; n > 0; --n) {
    guiVisible = !guiVisible;
    selectedLight = nullptr;
  }
  for (int n = viewKeys ? keyPresses(KeyF3) : 0; n > 0; --n)
    if (scene) scene->setShadowsEnabled(!scene->getShadowsEnabled());
  for (int n = viewKeys ? keyPresses(KeyF5) : 0; n > 0; --n) drawNormals = !drawNormals;
  for (int n = viewKeys ? keyPresses(KeyF6) : 0; n > 0; --n) drawWireframe = !drawWireframe;
  for (int n = keyPresses(KeyP); n > 0; --n) pauseAnimation = !pauseAnimation;
  handleCameraKeys();
}

}  // namespace Viewer
