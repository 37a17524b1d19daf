// The scene's scripts watched while they run: a long load says in the window what it is running
// and how far it has come, and the user asking the program to end (Escape, the window's close
// button, a signal) is heard within a tenth of a second wherever the scripts are, however long
// their load or a frame's calls would still take.
#include <string>
#include <vector>

#include "engine/scene_scripts.h"
#include "platform/system/message_pump.h"
#include "platform/system/virtual_key.h"
#include "platform/system/window.h"
#include "util/base/string_util.h"
#include "viewer/scene_viewer.h"

namespace Viewer {

namespace {

std::string share(uint64_t part, uint64_t whole) {
  const uint64_t percent = whole ? part * 100 / whole : 0;
  return std::to_string(percent < 100 ? percent : 100) + " %";
}

}  // namespace

void CSceneViewer::watchSceneScripts() {
  auto* box = dynamic_cast<Engine::CSceneScriptBox*>(renderContext.getSceneScripts());
  if (!box) return;
  box->setWatch([this](const Engine::CSceneScriptProgress& progress) {
    if (isEndAsked()) {
      quitRequested = true;
      return false;
    }
    if (progress.run == Engine::SceneLoadRun) showScriptProgress(progress);
    return true;
  });
}

// What the main loop would end on once the scripts are done: its messages stay where they are.
bool CSceneViewer::isEndAsked() {
  const bool escapeEnds = !escapeClosesSomething();
  if (sys::isMessageWaiting([escapeEnds](const sys::Message& message) {
        return message.id == sys::MessageId::Quit || message.id == sys::MessageId::Close ||
               (escapeEnds && message.id == sys::MessageId::KeyDown &&
                message.wparam == sys::VkEscape && !(message.lparam & sys::KeyFlagWasDown));
      }))
    return true;
  if (quitRequested) return true;
  if (!driver) return false;
  Driver3D::CWindowState state;
  driver->getWindowState(state);
  return state.closeRequested;
}

void CSceneViewer::showScriptProgress(const Engine::CSceneScriptProgress& progress) {
  if (!windowRecord || !windowRecord->window) return;
  // A scene whose scripts run as it is prepared loads before the start shows the window.
  if (!windowRecord->window->isVisible()) showWindow();
  std::vector<std::string> lines = {"Loading the scene: its scripts are running."};
  if (!progress.owner.empty())
    lines.push_back(progress.owner + ": " + share(progress.runSpent, progress.runBudget) +
                    " of the instructions it may run");
  lines.push_back("All the scene's scripts: " + share(progress.loadSpent, progress.loadTotal) +
                  " of the instructions they may run to load");
  lines.push_back("Escape or the window's close button ends the program.");
  windowRecord->window->showStatusText(lines);
}

}  // namespace Viewer
