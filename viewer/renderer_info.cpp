/*
 * Reads the renderer's name and version from the graphics device and words them for the log and
 * the screen. An empty renderer name stands for an unknown one.
 */
#include "viewer/renderer_info.h"

#include <algorithm>

#include "platform/gfx/device.h"
#include "platform/gfx/direct3d.h"

namespace Viewer {

namespace {

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

bool CRendererInfo::isSoftware() const {
  for (const char* name : {"llvmpipe", "softpipe", "swrast"})
    if (startsWith(renderer, name)) return true;
  return false;
}

// Details follow the name in brackets (Mesa) or after a slash (the bus and instruction sets);
// brackets within the name ("Intel(R)") stay.
std::string CRendererInfo::shortName(size_t maxLength) const {
  // An absent mark gives npos, the largest size_t, so std::min picks whichever mark comes first,
  // and the whole name stays when there is neither.
  std::string name = renderer.substr(0, std::min(renderer.find(" ("), renderer.find('/')));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  // A name that starts with a mark would be cut to nothing, so it is kept whole.
  if (name.empty()) name = renderer;
  // At a limit of 40, a longer name keeps 37 characters plus the dots; a limit of 3 or less cuts
  // nothing.
  if (name.size() > maxLength && maxLength > 3) name = name.substr(0, maxLength - 3) + "...";
  return name;
}

std::string CRendererInfo::logLine() const {
  if (!isKnown()) return "The graphics device does not name its renderer";
  std::string line = "Drawing with " + renderer + ", OpenGL " + version;
  if (isSoftware())
    line +=
        ": Mesa's software renderer, which draws on the processor without a graphics card, "
        "a few frames a second; a smaller window is quicker";
  return line;
}

CRendererInfo readRendererInfo(gfx::Device* device) {
  CRendererInfo info;
  gfx::Direct3D* direct3d = nullptr;
  if (!device || device->getDirect3D(&direct3d) != gfx::Result::Ok || !direct3d) return info;
  gfx::AdapterIdentifier identifier;
  if (direct3d->getAdapterIdentifier(0, &identifier) == gfx::Result::Ok) {
    info.renderer = identifier.description;
    info.version = identifier.version;
  }
  // Reached whether or not the identifier was read, so the interface obtained above is given back
  // either way.
  direct3d->release();
  return info;
}

}  // namespace Viewer
