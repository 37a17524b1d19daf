/*
 * Draws text at positions relative to the back buffer and counts visible pixels, with objects that
 * can outlast the device resources they wrap. Each object registers with the driver when built and
 * checks its pointer back to the driver before using it. Around a reset a font is only notified,
 * while a query gives up its device query and later creates a new one. A count runs from begin to
 * end, after which getStatus is asked until the answer is no longer Pending.
 */
#include "driver3d/dx9/font_query_dx9.h"

#include "driver3d/dx9/driver_dx9.h"
#include "platform/d3dx/font.h"
#include "platform/gfx/device.h"
#include "util/base/trace.h"

namespace Driver3D {

// --- Fonts ---

CDX9Font::CDX9Font(CDriverDX9& owner, d3dx::Font* font) : d3dxFont(font), driver(&owner) {
  owner.registerDeviceObject(EDeviceObjectKind::Font, this);
}

CDX9Font::~CDX9Font() {
  gfx::safeRelease(d3dxFont);
  // After detachFromDriver the pointer is null, and there is nothing left to unregister from.
  if (IDriver* owner = driver.get())
    static_cast<CDriverDX9*>(owner)->unregisterDeviceObject(EDeviceObjectKind::Font, this);
}

int CDX9Font::drawText(float x, float y, const char* text, uint32_t colour) {
  IDriver* owner = driver.get();
  if (!d3dxFont || !owner || !text) return 0;
  gfx::Rect rect{};
  // The position is a fraction of the back buffer: x = 0.5 on a width of 1280 starts at pixel 640.
  // NoClip lets the text run past the rectangle, whose right and bottom stay 0.
  rect.left = static_cast<int32_t>(x * static_cast<float>(owner->getBackBufferWidth()));
  rect.top = static_cast<int32_t>(y * static_cast<float>(owner->getBackBufferHeight()));
  return d3dxFont->drawText(text, -1, &rect, d3dx::DrawTextFormat::NoClip, colour);
}

void CDX9Font::releaseDeviceObjects() {
  if (d3dxFont) d3dxFont->onLostDevice();
}

void CDX9Font::recreateDeviceObjects() {
  if (d3dxFont) d3dxFont->onResetDevice();
}

void CDX9Font::detachFromDriver() {
  gfx::safeRelease(d3dxFont);
  driver = nullptr;
}

IFont* CDriverDX9::createFont(const char* face, int height, int flags) {
  if (!device || !face) return nullptr;
  d3dx::Font* font = nullptr;
  if (gfx::failed(d3dx::Font::create(device, height, (flags & 1) != 0, face, &font)) || !font) {
    Util::debugLog("Couldn't create the font %s", face);
    return nullptr;
  }
  return new CDX9Font(*this, font);
}

// --- Occlusion queries ---

CDX9OcclusionQuery::CDX9OcclusionQuery(CDriverDX9& owner, gfx::Query* deviceQuery)
    : query(deviceQuery), driver(&owner) {
  owner.registerDeviceObject(EDeviceObjectKind::OcclusionQuery, this);
}

CDX9OcclusionQuery::~CDX9OcclusionQuery() {
  gfx::safeRelease(query);
  if (CDriverDX9* owner = getDriver()) {
    // The driver must not keep a pointer to a query that is destroyed while it is still the
    // current one.
    if (owner->getCurrentQuery() == this) owner->setCurrentQuery(nullptr);
    owner->unregisterDeviceObject(EDeviceObjectKind::OcclusionQuery, this);
  }
}

CDriverDX9* CDX9OcclusionQuery::getDriver() const { return static_cast<CDriverDX9*>(driver.get()); }

void CDX9OcclusionQuery::begin() {
  if (query) query->issue(gfx::Issue::Begin);
  if (CDriverDX9* owner = getDriver()) owner->setCurrentQuery(this);
  status = Pending;
  pixelCount = 0;
  ended = lost = false;
}

void CDX9OcclusionQuery::end() {
  if (query && !lost) query->issue(gfx::Issue::End);
  if (CDriverDX9* owner = getDriver())
    if (owner->getCurrentQuery() == this) owner->setCurrentQuery(nullptr);
  ended = true;
}

int CDX9OcclusionQuery::getStatus(bool flush) {
  if (status != Pending) return status;
  if (!query || lost)
    // The count was lost with the device query: not knowing is not "no pixel visible".
    return ended ? (lost ? NoAnswer : Hidden) : Pending;
  uint32_t count = 0;
  // The status changes only once the device has the count ready; until then it stays Pending and
  // the caller has to ask again.
  if (query->getData(&count, sizeof(count), flush ? uint32_t(gfx::GetData::Flush) : 0u) ==
      gfx::Result::Ok) {
    pixelCount = count;
    status = count ? Visible : Hidden;
  }
  return status;
}

uint32_t CDX9OcclusionQuery::getVisiblePixelCount() {
  return status == Hidden || status == Visible ? pixelCount : 0;
}

void CDX9OcclusionQuery::releaseDeviceObjects() {
  if (!query) return;
  // A query that already has its answer keeps it.
  if (status == Pending) lost = true;
  gfx::safeRelease(query);
}

void CDX9OcclusionQuery::recreateDeviceObjects() {
  CDriverDX9* owner = getDriver();
  // The new device query holds no earlier count, so a lost mark stays set until the next begin.
  if (query || !owner || !owner->getDevice()) return;
  owner->getDevice()->createQuery(gfx::QueryType::Occlusion, &query);
}

void CDX9OcclusionQuery::detachFromDriver() {
  releaseDeviceObjects();
  if (CDriverDX9* owner = getDriver())
    owner->unregisterDeviceObject(EDeviceObjectKind::OcclusionQuery, this);
  driver = nullptr;
}

IOcclusionQuery* CDriverDX9::createOcclusionQuery() {
  gfx::Query* query = nullptr;
  if (!device || gfx::failed(device->createQuery(gfx::QueryType::Occlusion, &query)) || !query)
    return nullptr;
  return new CDX9OcclusionQuery(*this, query);
}

void CDriverDX9::releaseOcclusionQuery(IOcclusionQuery* query) { delete query; }

}  // namespace Driver3D
