// Driver, window and device creation; packed data; render targets; the shader cache; shut-down.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <stdexcept>

#include "anim/track_player.h"
#include "anim/track_set.h"
#include "driver3d/render_target_pool.h"
#include "driver3d/texture.h"
#include "engine/scene.h"
#include "fxlib/register.h"
#include "platform/gui/dialog.h"
#include "platform/gui/first_person_camera.h"
#include "platform/system/video.h"
#include "platform/system/window.h"
#include "util/stream/file_stream.h"
#include "util/files/disk.h"
#include "util/lua/state.h"
#include "util/files/memory_file.h"
#include "util/seven_zip/packed_archive.h"
#include "util/base/timer.h"
#include "util/base/trace.h"
#include "util/base/trace_detail.h"
#include "viewer/demo_player.h"
#include "viewer/fullscreen_mode.h"
#include "viewer/keyboard.h"
#include "viewer/scene_viewer.h"
#include "viewer/start_phases.h"
#include "viewer/shader_model.h"
#include "viewer/window_fit.h"

namespace Viewer {

namespace {

void traceVideoMemory() {
  uint32_t freeBytes = 0;
  uint32_t totalBytes = 0;
  Driver3D::getVideoMemory(freeBytes, totalBytes);
  Util::debugDetail("VidMem = %d mo / %d mo", static_cast<int>(freeBytes >> 20),
                    static_cast<int>(totalBytes >> 20));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Driver

bool CSceneViewer::chooseFullscreenMode() {
  std::vector<Driver3D::CDisplayMode> modes;
  driver->getDisplayModes(modes);
  const CFullscreenModeChoice choice =
      Viewer::chooseFullscreenMode(modes, fullscreenMode.width, fullscreenMode.height);
  // Modes of no size only: the configured size is kept, there is nothing better to offer.
  if (!choice.mode) return choice.any32Bit;
  const Driver3D::CDisplayMode& best = *choice.mode;
  if (best.width != fullscreenMode.width || best.height != fullscreenMode.height) {
    // The user asked for fullscreen and gets it: what size it took is worth a line, not a box
    // that stops the program (and, taking the focus, could send the new fullscreen window away).
    Util::debugLog("%d x %d resolution not supported. %d x %d will be used instead for fullscreen.",
                   fullscreenMode.width, fullscreenMode.height, best.width, best.height);
    const int samples = fullscreenMode.multiSampleCount;
    fullscreenMode = best;
    fullscreenMode.fullscreen = true;
    fullscreenMode.multiSampleCount = samples;
    fullscreenSizeReplaced = true;
  }
  // The camera is made for the shape of the screen's own size, each time fullscreen is entered
  // (the window takes its own shape back on the way out).
  if (fullscreenSizeReplaced)
    aspectRatio = static_cast<float>(best.width) / static_cast<float>(best.height);
  return true;
}

bool CSceneViewer::canShowFullscreen() {
  if (sys::windowSystemTraits().showsFullscreen) return true;
  tellUser(
      "Fullscreen is not available: no window manager on this display shows windows "
      "fullscreen. The window stays as it is.");
  return false;
}

void CSceneViewer::tellUser(const std::string& text) { Util::debugLog("%s", text.c_str()); }

void CSceneViewer::fitWindowToScreen() {
  sys::Rect area;
  if (!sys::screenWorkArea(area)) return;
  CFrameMargins margins;
  if (sys::windowSystemTraits().framesWindows) {
    // The frame is the window manager's, known once the window shows; the layer's own frame,
    // a little wider than most, stands in for it.
    const sys::FrameMetrics frame = sys::frameMetrics(sys::WindowStyleOverlapped);
    margins = {frame.left, frame.top, frame.right, frame.bottom};
  }
  const CWindowFit fit = fitWindowToArea(windowedMode, area, margins);
  if (fit.note.empty()) return;
  Util::debugLog("%s", fit.note.c_str());
  windowedMode = fit.mode;
}

bool CSceneViewer::createDriver() {
  traceVideoMemory();
  const bool isNew = !driver;
  try {
    Util::CProfileClock clock("CreateDriver");
    if (isNew) driver.reset(Driver3D::createDriver());
    if (isNew) fitWindowToScreen();
    if (fullscreen && !canShowFullscreen()) fullscreen = false;
    // A window needs no screen mode: the fullscreen one is looked for when going fullscreen.
    if (fullscreen) windowAspectRatio = aspectRatio;
    if (fullscreen && !chooseFullscreenMode()) {
      showMessage("Can't find a 32 bit fullscreen resolution, aborting");
      return false;
    }
    traceVideoMemory();
    // A window that starts fullscreen opens at its windowed place and size and goes fullscreen
    // at the first frame, as Alt+Enter takes it there: a window manager gives a window back the
    // place and size it had before fullscreen, and they must be the window's.
    if (isNew) {
      driver->create(windowedMode, title.c_str(), false, keepDriver ? 16000000u : 0u);
      if (fullscreen) driver->setDisplayMode(fullscreenMode);
    }
  } catch (const std::exception& e) {
    showMessage(e.what());
    return false;
  }
  windowRecord = dynamic_cast<Driver3D::CDrvWndWin*>(driver->getWindow());
  driver->getWindowState(lastWindowState);
  if (isNew) {
    // Every start says what draws: on a software renderer a few frames a second is all there is.
    rendererInfo = readRendererInfo(windowRecord ? windowRecord->device : nullptr);
    Util::debugLog("%s", rendererInfo.logLine().c_str());
  }
  if (windowRecord) {
    registerViewerWindow(windowRecord->window, this);
    windowRecord->messageHook = &viewerMessageHook;
  }
  if (isNew) attachGuiDevice();
  return true;
}

// ---------------------------------------------------------------------------------------------
// Packed data

bool CSceneViewer::loadPackedData() {
  if (!packedDataFile.empty() && Util::fileExists(packedDataFile)) {
    std::map<std::string, std::vector<uint8_t>> files;
    if (!Util::read7zArchive(packedDataFile, files))
      throw std::runtime_error(
          Util::formatString("Unable to decode packed file %s", packedDataFile.c_str()));
    for (auto& file : files) addMemoryFile(file.first, file.second);
  }
  for (auto& file : memoryFiles) {
    Util::debugLog("Memory file = %s, size = %u bytes", file.first.c_str(),
                   static_cast<unsigned>(file.second.size()));
    Util::registerMemoryFile(file.first, &file.second);
    if (driver) driver->registerMemoryFile(file.first, &file.second);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Render targets

bool CSceneViewer::choosePixelShaderModel() {
  const int model = Viewer::choosePixelShaderModel(pixelShaderRequest, driver->getCaps());
  if (model < 0) {
    // Without a message the user would only learn that start-up failed, not why.
    showMessage("Pixel Shader Model 1_4 not supported, aborting");
    return false;
  }
  renderContext.setPixelShaderModel(model);
  return true;
}

Driver3D::CTexture* CSceneViewer::createScreenTarget(int format, const char* name) {
  Driver3D::CTexture* texture = driver->createRenderableTexture2D(
      format, driver->getBackBufferWidth(), driver->getBackBufferHeight(), name, false);
  if (texture) {
    texture->setMipMapOn(false);
    texture->setNearestSampling();
  }
  return texture;
}

bool CSceneViewer::createScreenTargets() {
  if (renderContext.canUsePixelShader20()) {
    viewSpaceCoordTexture = createScreenTarget(2, "view_space_coord_tex");
    vBufferTexture = createScreenTarget(1, "vbuffer");
    if (!viewSpaceCoordTexture || !vBufferTexture) return false;
  }
  return prepareRenderTargetPool(driver->getBackBufferWidth(), driver->getBackBufferHeight());
}

bool CSceneViewer::prepareRenderTargetPool(uint32_t width, uint32_t height) {
  Driver3D::CRenderTargetPool& pool = renderContext.getRenderTargetPool();
  pool.setScreenSize(width, height);
  // The frame's passes hold these at once: all of them must be there before the first frame.
  Driver3D::CRenderTargetLease leases[] = {
      {&pool, pool.allocScreenSizedRT(1, 0, false)}, {&pool, pool.allocScreenSizedRT(1, 0, false)},
      {&pool, pool.allocScreenSizedRT(0, 0, false)}, {&pool, pool.allocScreenSizedRT(0, 0, false)},
      {&pool, pool.allocPow2RT2D(1, 512)},           {&pool, pool.allocPow2RT2D(1, 512)},
  };
  for (const Driver3D::CRenderTargetLease& lease : leases)
    if (!lease.get()) return false;
  return true;
}

void CSceneViewer::initRenderContext() {
  renderContext.init();
  renderContext.allocateBloomTargets(static_cast<uint32_t>(bloomSize));
}

void CSceneViewer::releaseRenderContext() { renderContext.release(); }

void CSceneViewer::applyAspectRatio() {
  setUserFrustum();
  if (cameraController)
    cameraController->setProjParams(fov, aspectRatio, userFrustum.getNear(), userFrustum.getFar());
}

void CSceneViewer::setUserFrustum() {
  const float t = std::tan(fov * 0.5f);
  userFrustum.setParams(-t * zNear * aspectRatio, t * zNear * aspectRatio, t * zNear, -t * zNear,
                        zNear, zFar);
  renderContext.setFrustum(&userFrustum);
}

bool CSceneViewer::initRenderTargets() {
  if (!driver) return false;
  traceVideoMemory();
  renderContext.setDriver(driver.get());
  renderContext.setHardwareShadowMaps(hardwareShadowMaps);
  if (!choosePixelShaderModel()) return false;
  if (!createScreenTargets()) {
    showMessage("Not enough video memory for additionnal render targets");
    return false;
  }
  driver->allocateStreamedBuffers();
  setUserFrustum();
  initRenderContext();
  FXLIB::initDriverResources(driver.get());
  traceVideoMemory();
  return true;
}

void CSceneViewer::resizeRenderTargets(uint32_t width, uint32_t height) {
  viewSpaceCoordTexture = nullptr;
  vBufferTexture = nullptr;
  if (renderContext.canUsePixelShader20()) {
    viewSpaceCoordTexture =
        driver->createRenderableTexture2D(2, width, height, "view_space_coord_tex", false);
    vBufferTexture = driver->createRenderableTexture2D(1, width, height, "vbuffer", false);
  }
  prepareRenderTargetPool(width, height);
}

// ---------------------------------------------------------------------------------------------
// Shut-down

void CSceneViewer::writeFileList() {
  std::vector<std::string> names;
  Util::getAccessedFiles(names);
  if (driver) {
    std::list<std::string> driverNames;
    driver->getAccessedFiles(driverNames);
    names.insert(names.end(), driverNames.begin(), driverNames.end());
  }
  std::string text;
  for (const std::string& name : names) text += name + '\n';
  const std::string file = fileListFolder.empty()
                               ? FileListName
                               : (std::filesystem::path(fileListFolder) / FileListName).string();
  Util::writeWholeFile(file, text.data(), text.size(),
                       "The list of the files read was not written: ");
  Util::debugLog("The list of the files read is in %s", file.c_str());
  std::printf("The list of the files read is in %s\n", file.c_str());
  std::fflush(stdout);
}

void CSceneViewer::shutdown() {
  abandonSceneRead();
  if (luaState) Util::debugDetail("*** Lua used memory : %d kb", luaState->getGCCount());
  if (dumpFiles) {
    try {
      writeFileList();
    } catch (const std::exception& e) {
      tellUser(e.what());
    }
  }
  perfGraph.clear();
  perfGraphFile.clear();
  perfGraphWidth = perfGraphHeight = 0;
  perfGraphDeltaTime = perfGraphMaxValue = 0.0f;
  devMode = false;
  quitRequested = false;
  demoPlayer.reset();

  // The particle kinds' shared buffers belong to the driver: they go before it does.
  if (driver && !keepDriver) FXLIB::releaseDriverResources();
  if (driver && !keepDriver) detachGuiDevice();
  releaseRenderContext();
  releaseGui();
  viewSpaceCoordTexture = nullptr;
  vBufferTexture = nullptr;

  if (windowRecord) {
    if (windowRecord->window) {
      windowRecord->window->show(sys::ShowCommand::Hide);
      registerViewerWindow(windowRecord->window, nullptr);
    }
    windowRecord->messageHook = nullptr;
    windowRecord = nullptr;
  }
  trackPlayer.reset();
  trackSet.reset();
  renderContext.setCurrentScene(nullptr);
  scene.reset();
  skyScene.reset();
  keyboard.reset();
  font.reset();
  if (luaState) {
    luaState->close();
    luaState.reset();
  }
  if (!keepDriver) {
    renderContext.setDriver(nullptr);
    driver.reset();
  }
  startupSucceeded = false;
  traceVideoMemory();
  if (firstFramePresented) {
    firstFramePresented = false;
    markStartPhase("shutdown");
  }
}

}  // namespace Viewer
