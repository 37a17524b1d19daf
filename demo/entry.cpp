#include "demo/entry.h"

#include <exception>

#include "anim/track.h"
#include "demo/app_icon.h"
#include "demo/brindlemoor.h"
#include "platform/system/message_box.h"
#include "util/trace.h"

namespace Demo {

int runEntry(const std::function<std::unique_ptr<CBrindlemoor>()>& makeViewer, void* instance,
             const std::string& sceneFile) {
  try {
    Anim::registerTrackClasses();
    std::unique_ptr<CBrindlemoor> viewer = makeViewer();
    registerAppIcon();
    const sys::Icon* icon = sys::loadIcon(AppIconResource);
    viewer->setIcons(icon, icon);
    const int status = viewer->run(instance, sceneFile);
    const bool failed = viewer->hasFailedFrame();
    viewer.reset();
    return failed ? 1 : status;
  } catch (const Viewer::EInitError&) {
    // The failed start-up step has shown its cause: a second box would only say it failed.
    return 1;
  } catch (const std::exception& e) {
    // A start-up or frame error must not end the process as if it had succeeded.
    Util::debugLog("Error : %s", e.what());
    sys::messageBox(nullptr, e.what(), "Error", sys::MessageBoxOk | sys::MessageBoxIconExclamation);
    return 1;
  }
}

int brindlemoorMain(void* instance) {
  return runEntry([] { return std::make_unique<CBrindlemoor>(); }, instance, DefaultSceneFile);
}

}  // namespace Demo
