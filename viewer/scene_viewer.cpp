#include "viewer/scene_viewer.h"
#include "viewer/start_phases.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <system_error>

#include "anim/track_player.h"
#include "anim/track_set.h"
#include "driver3d/font_query.h"
#include "engine/linear_layout.h"
#include "engine/model.h"
#include "engine/register_classes.h"
#include "engine/scene.h"
#include "engine/static_shaders.h"
#include "fxlib/fx_register.h"
#include "platform/gui/dialog.h"
#include "platform/gui/first_person_camera.h"
#include "platform/system/icon.h"
#include "platform/system/message.h"
#include "platform/system/message_box.h"
#include "platform/system/virtual_key.h"
#include "platform/system/window.h"
#include "util/stream/file_stream.h"
#include "util/files/disk.h"
#include "util/lua/state.h"
#include "util/math/matrix34.h"
#include "util/files/memory_file.h"
#include "util/base/string_util.h"
#include "util/base/trace.h"
#include "util/base/unit_test.h"
#include "viewer/keyboard.h"
#include "viewer/scene_file.h"
#include "viewer/demo_player.h"

namespace Viewer {

namespace {

// The window-message callback finds its viewer through the window it is called for.
std::map<sys::Window*, CSceneViewer*>& viewerByWindow() {
  static std::map<sys::Window*, CSceneViewer*> viewers;
  return viewers;
}

}  // namespace

EInitError::EInitError() : std::runtime_error("Init error") {}

CSceneViewer::CSceneViewer() {
  fullscreenMode.fullscreen = false;
  buildAnaglyphMaterial();
}

CSceneViewer::~CSceneViewer() { CSceneViewer::shutdown(); }

void CSceneViewer::setKeepDriver(bool keep) { keepDriver = keep; }

void CSceneViewer::addMemoryFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  memoryFiles[Util::getMemoryFileKey(path)] = bytes;
}

void CSceneViewer::showMessage(const std::string& text) {
  Util::debugLog("%s : %s", errorCaption.c_str(), text.c_str());
  sys::messageBox(nullptr, text, errorCaption, sys::MessageBoxOk | sys::MessageBoxIconExclamation);
}

Util::CMatrix34 CSceneViewer::frameFromAngles(const Util::CVector& position, float heading,
                                              float pitch) {
  const Util::CVector i(std::cos(heading), 0.0f, std::sin(heading));
  const Util::CVector k(-std::cos(pitch) * std::sin(heading), std::sin(pitch),
                        std::cos(pitch) * std::cos(heading));
  Util::CMatrix34 frame;
  frame.m.setRot(i, Util::crossProduct(k, i), k);
  frame.t = position;
  return frame;
}

// ---------------------------------------------------------------------------------------------
// Runs

// The steps stop at the first failure, whose message names the cause: a step after it would
// only fail for want of what the failed one makes, and say something untrue.
bool CSceneViewer::runFirstSteps(const std::string& sceneFile) {
  markStartPhase("main");
  if (!(markedStep("initGlobals", initGlobals()) && markedStep("initLua", initLua()) &&
        markedStep("readConfig", readConfig(sceneFile))))
    return false;
  // The scene's file needs nothing of the device, which the next steps make ready: it is read
  // beside them from the moment the files it may come from are known.
  const bool packedFiles =
      !memoryFiles.empty() || (!packedDataFile.empty() && Util::fileExists(packedDataFile));
  if (!packedFiles) startSceneRead(sceneFile);
  if (!(markedStep("createDriver", createDriver()) &&
        markedStep("loadPackedData", loadPackedData())))
    return false;
  if (packedFiles) startSceneRead(sceneFile);
  return markedStep("initFont", initFont()) && markedStep("initKeyboard", initKeyboard()) &&
         markedStep("initRenderTargets", initRenderTargets());
}

void CSceneViewer::prepareShaders() {
  Engine::initStaticShaders(*driver);
  markStartPhase("prepareShaders");
}

bool CSceneViewer::runLastSteps() {
  return markedStep("setupScene", setupScene()) &&
         markedStep("initLightWidget", initLightWidget()) && markedStep("createGui", createGui());
}

// Every class a scene or an effect names is known before anything is read, on any thread.
void CSceneViewer::registerClasses() {
  Engine::registerSceneClasses();
  Engine::registerFXClasses();
}

int CSceneViewer::run(void* instance, const std::string& sceneFile) {
  Util::CUnitTestRegistry::getInstance().runAll();
  applicationInstance = instance;
  registerClasses();

  bool started = false;
  try {
    started = runFirstSteps(sceneFile);
    if (started) {
      prepareShaders();
      finishSceneRead(sceneFile);
    }
  } catch (...) {
    shutdown();
    throw;
  }
  if (!started) {
    shutdown();
    throw EInitError();
  }
  markStartPhase("loadScene");
  loadSkyScene();
  if (!runLastSteps()) {
    shutdown();
    throw EInitError();
  }
  startupSucceeded = true;
  showWindow();
  setupCamera();
  onBeforeMainLoop();
  return mainLoop();
}

int CSceneViewer::runWithScene(void* instance, Engine::CScene* newScene,
                               Anim::CTrackSet* newTrackSet) {
  // The scene is the viewer's from here on, also when start-up fails.
  std::unique_ptr<Engine::CScene> given(newScene);
  Util::CUnitTestRegistry::getInstance().runAll();
  applicationInstance = instance;
  registerClasses();

  if (!runFirstSteps(std::string())) {
    shutdown();
    throw EInitError();
  }
  prepareShaders();
  scene = std::move(given);
  renderContext.setCurrentScene(scene.get());
  loadSkyScene();
  if (!runLastSteps()) {
    shutdown();
    throw EInitError();
  }
  startupSucceeded = true;
  showWindow();
  setTrackSet(newTrackSet);
  if (scene) scene->prepare(renderContext);
  setupCamera();
  onBeforeMainLoop();
  return mainLoop();
}

// ---------------------------------------------------------------------------------------------
// Start-up steps of the base viewer

bool CSceneViewer::initGlobals() { return true; }

bool CSceneViewer::initFont() {
  if (driver) font.reset(driver->createFont("ARIAL", 20, 0));
  return true;
}

bool CSceneViewer::setupScene() {
  createCamera();
  initCameraController();
  updateUserCamera();
  return true;
}

void CSceneViewer::showWindow() {
  if (!windowRecord || !windowRecord->window) return;
  sys::Window& window = *windowRecord->window;
  // The program's own icon stands in for any the viewer was not given.
  const sys::Icon* fallback = sys::loadIcon(ViewerIconResource);
  window.setIcon(sys::IconSize::Big, bigIcon ? bigIcon : fallback);
  window.setIcon(sys::IconSize::Small, smallIcon ? smallIcon : fallback);
  window.show(sys::ShowCommand::Normal);
}

void CSceneViewer::setLayouts(Engine::CScene& target) {
  target.setInstanceLayout(new Engine::CLinearLayout);
  target.setLightLayout(new Engine::CLinearLayout);
}

void CSceneViewer::setTrackSet(Anim::CTrackSet* set) {
  if (!set) return;
  trackPlayer = std::make_unique<Anim::CTrackPlayer>();
  trackPlayer->setChannelTracks(0, set);
  if (scene) scene->bindTrackPlayer(trackPlayer.get());
}

// ---------------------------------------------------------------------------------------------
// Scenes

void CSceneViewer::createScene(std::unique_ptr<Engine::CScene>& out) {
  out = std::make_unique<Engine::CScene>();
  setLayouts(*out);
  out->setModelBank(new Engine::CModelBank);
}

void CSceneViewer::readSceneStream(Engine::CScene& target, Util::IMStream& stream) {
  target.load(stream, nullptr);
}

CSceneViewer::CReadScene CSceneViewer::readScene(const std::string& file) {
  CReadScene read;
  createScene(read.scene);
  read.trackSet = std::make_unique<Anim::CTrackSet>();
  readSceneFile(file, [&](Util::IMStream& stream) {
    readSceneStream(*read.scene, stream);
    read.trackSet->serial(stream);
  });
  return read;
}

void CSceneViewer::installScene(CReadScene read) {
  trackPlayer.reset();
  scene = std::move(read.scene);
  trackSet = std::move(read.trackSet);
  renderContext.setCurrentScene(scene.get());
  scene->prepare(renderContext);
  setTrackSet(trackSet.get());
}

void CSceneViewer::loadScene(const std::string& file) { installScene(readScene(file)); }

void CSceneViewer::startSceneRead(const std::string& file) {
  if (file.empty()) return;
  try {
    sceneRead = std::async(std::launch::async, [this, file] { return readScene(file); });
  } catch (const std::system_error&) {
    // No thread to be had: the scene is read when it is needed, as any later scene is.
  }
}

void CSceneViewer::finishSceneRead(const std::string& file) {
  if (sceneRead.valid())
    installScene(sceneRead.get());
  else
    loadScene(file);
}

void CSceneViewer::abandonSceneRead() {
  if (!sceneRead.valid()) return;
  try {
    sceneRead.get();
  } catch (...) {
    // The start failed before the scene was wanted: its own failure is the one to tell.
  }
}

void CSceneViewer::loadSkyScene() {
  if (skySceneFile.empty()) return;
  try {
    createScene(skyScene);
    readSceneFile(skySceneFile,
                  [&](Util::IMStream& stream) { readSceneStream(*skyScene, stream); });
    skyScene->prepare(renderContext);
    if (scene) scene->setSkyScene(skyScene.get());
  } catch (const std::exception& e) {
    skyScene.reset();
    Util::debugLog("%s", e.what());
    Util::debugLog("Loading failed for sky scene %s", skySceneFile.c_str());
  }
}

// ---------------------------------------------------------------------------------------------
// Window messages

std::intptr_t CSceneViewer::routeMessage(sys::Window* window, sys::MessageId message,
                                         std::uintptr_t wparam, std::intptr_t lparam) {
  noteChange();
  if (message == sys::MessageId::SysKeyDown && wparam == sys::VkReturn && (lparam & (1 << 29)))
    fullscreenToggleRequested = true;
  if (message == sys::MessageId::MouseMove) {
    mouseX = static_cast<int16_t>(lparam & 0xFFFF);
    mouseY = static_cast<int16_t>((lparam >> 16) & 0xFFFF);
  }
  if (pickOnButtonDown(message)) return 1;
  // A hidden panel takes no input: its controls cannot be seen, so they must not be changed.
  if (guiVisible) {
    const std::intptr_t handled = msgProc(window, message, wparam, lparam);
    if (handled) return handled;
  }
  // Escape closes what is open first; only an Escape with nothing open ends the program, and
  // not the key's repeats while it is held after closing something.
  if (message == sys::MessageId::KeyDown && wparam == sys::VkEscape) {
    if (closeOnEscape()) return 1;
    if (!(lparam & sys::KeyFlagWasDown)) quitRequested = true;
  }
  return routeToGizmoAndCamera(window, message, wparam, lparam);
}

}  // namespace Viewer

namespace Viewer {

// Registered with the driver's window record: the viewer is found by its window.
std::intptr_t viewerMessageHook(sys::Window* window, sys::MessageId message, std::uintptr_t wparam,
                                std::intptr_t lparam) {
  auto& viewers = viewerByWindow();
  auto found = viewers.find(window);
  if (found == viewers.end()) return 0;
  return found->second->routeMessage(window, message, wparam, lparam);
}

void registerViewerWindow(sys::Window* window, CSceneViewer* viewer) {
  if (viewer)
    viewerByWindow()[window] = viewer;
  else
    viewerByWindow().erase(window);
}

}  // namespace Viewer
