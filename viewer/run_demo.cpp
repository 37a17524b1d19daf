// The scripted demo mode: a Lua script plays its timeline through the demo player, each frame
// optionally saved as a movie frame.
#include <stdexcept>

#include "engine/register_classes.h"
#include "platform/audio/audio.h"
#include "platform/system/window.h"
#include "util/base/timer.h"
#include "util/base/trace.h"
#include "util/base/unit_test.h"
#include "util/files/disk.h"
#include "util/image/bitmap.h"
#include "util/lua/state.h"
#include "util/stream/file_stream.h"
#include "viewer/demo_player.h"
#include "viewer/movie_recorder.h"
#include "viewer/scene_viewer.h"

namespace Viewer {

namespace {

const char* const ChunkName = "(inline code)";
const uint64_t FileWatchPeriodMs = 1000;

double counterSeconds() {
  return static_cast<double>(Util::getPerformanceCounter()) /
         static_cast<double>(Util::getPerformanceFrequency());
}

}  // namespace

// Does nothing until the demo player is initialised, so window and device changes in the viewer's
// main loop leave the cursor alone when there is no demo.
void CSceneViewer::handleCursor() {
  if (demoPlayer && demoPlayer->isInitialised()) sys::showCursor(!fullscreen);
}

// Runs the demo from set-up to shutdown. An exception while the script is loaded, or from init()
// or demo(), is rethrown after shutdown(); a std::exception from start() onwards is shown as a
// message and the method returns normally.
void CSceneViewer::runDemo(void* instance, const std::string& scriptFile, bool developerMode) {
  Util::CUnitTestRegistry::getInstance().runAll();
  applicationInstance = instance;
  devMode = developerMode;
  registerClasses();

  if (!runFirstSteps(std::string())) {
    shutdown();
    throw EInitError();
  }
  CMovieRecorder recorder;
  // Done before the script runs, so an unusable movie setting stops the demo before any frame is
  // played.
  if (movieRecordingEnabled) recorder.prepare(movieFile, movieFrameTime);
  sys::showCursor(!fullscreen);
  prepareShaders();

  demoPlayer = std::make_unique<CDemoPlayer>();
  demoPlayer->init(*luaState, aspectRatio, soundEnabled, renderContext);
  showWindow();

  try {
    std::string script;
    Util::readFile(scriptFile, script);
    // Running the file comes first, because the chunks after it call the script's functions by
    // name: init(), demo(), start(), then release() once the frames are over.
    luaState->executeChunk(script, ChunkName);
    luaState->executeChunk("init()", ChunkName);
    luaState->executeChunk("demo()", ChunkName);
  } catch (...) {
    shutdown();
    throw;
  }

  driver->clear(Driver3D::IDriver::ClearColour | Driver3D::IDriver::ClearStencil |
                    Driver3D::IDriver::ClearDepth,
                Util::CRGBA(0, 0, 0, 255), 1.0f, 0);
  demoPlayer->start();
  Util::debugLog("Starting demo");
  Util::debugLog("=============");
  startupSucceeded = true;

  try {
    luaState->executeChunk("start()", ChunkName);
    luaState->setGCThreshold(0);
    playDemoFrames(recorder);
    luaState->executeChunk("release()", ChunkName);
  } catch (const std::exception& e) {
    // The exception may have left playDemoFrames() between beginScene() and endScene(), so an open
    // scene is closed before the message and shutdown.
    if (driver && !driver->isSceneEnded()) driver->endScene();
    if (soundEnabled) audio::stop();
    showMessage(e.what());
  }
  // Reached after a reported failure too, so the samples gathered until then still make a graph.
  finishPerfGraph();
  shutdown();
}

void CSceneViewer::playDemoFrames(CMovieRecorder& recorder) {
  // Recording runs on a clock of its own that starts at 0 and gains movieFrameTime per frame,
  // however long drawing takes: at 0.04 the 25th frame is at about 1 second. Otherwise the
  // performance counter sets the pace.
  const double start = movieRecordingEnabled ? 0.0 : counterSeconds();
  double now = start;
  while (driver->processMessages() && !demoPlayer->isStopRequested()) {
    // A refused pass leaves the clock untouched. When recording, no demo time passes and no frame
    // is saved; otherwise the next step covers the whole wait.
    if (!frameGate()) continue;
    driver->setViewport(Driver3D::CViewport());
    driver->beginScene();
    double step = movieRecordingEnabled ? movieFrameTime : counterSeconds() - now;
    now += step;
    demoPlayer->update(now - start);
    driver->endScene();
    if (movieRecordingEnabled) {
      Util::CBitmap frame;
      // Taken once the scene has ended but before present(), so the file holds the finished
      // picture of this update.
      if (!driver->grabBackBuffer(frame))
        throw std::runtime_error("Movie recording failed : couldn't capture backbuffer content");
      recorder.saveFrame(frame);
    }
    driver->present();
    checkLuaHeap();
    postFrame();
    if (lastWindowState.closeRequested || quitRequested) break;
    fileWatch.update(FileWatchPeriodMs);
    // The same step is given in milliseconds and in seconds: 0.02 is passed as 20 and 0.02.
    if (perfGraphWidth != 0)
      perfGraph.addSample(static_cast<float>(step * 1000.0), static_cast<float>(step));
  }
}

}  // namespace Viewer
