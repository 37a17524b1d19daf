// The viewer's address-opening operation: the address goes to the user's web browser, and the
// window makes room for the browser only once a browser window is known to show; when none
// opens, the user is told why and the window stays as it is.
#include "platform/system/process.h"
#include "platform/system/window.h"
#include "util/base/trace.h"
#include "viewer/scene_viewer.h"

namespace Viewer {

void CSceneViewer::openWebAddress(const std::string& address) {
  webAddressOpening = sys::UrlOpening::start(address);
  webAddressOpened = address;
  if (webAddressOpening->state() == sys::UrlOpening::State::Opening)
    tellUser("Opening " + address + " in a web browser");
  followWebAddressOpening();
}

void CSceneViewer::followWebAddressOpening() {
  if (!webAddressOpening) return;
  switch (webAddressOpening->poll()) {
    case sys::UrlOpening::State::Opening:
      return;
    case sys::UrlOpening::State::WindowShown:
      Util::debugLog("A web browser window showed for %s", webAddressOpened.c_str());
      // Where nothing could give the window back, the window layer leaves it as it is.
      if (windowRecord && windowRecord->window)
        windowRecord->window->show(sys::ShowCommand::Minimize);
      break;
    case sys::UrlOpening::State::Failed:
      tellUser("No web browser opened " + webAddressOpened + ": " + webAddressOpening->failure());
      break;
    case sys::UrlOpening::State::Handed:
      Util::debugLog("%s was handed to the web browser; no new window of it showed",
                     webAddressOpened.c_str());
      break;
  }
  webAddressOpening.reset();
}

}  // namespace Viewer
