#pragma once
// Screen text through the layer's D3DX-style font, and occlusion queries, both carried by the
// driver through device loss and reset.
#include <cstdint>

#include "driver3d/dx9/device_object.h"
#include "driver3d/driver.h"
#include "driver3d/font_query.h"
#include "util/base/obs_ptr.h"

namespace d3dx {
class Font;
}
namespace gfx {
class Query;
}

namespace Driver3D {

class CDriverDX9;

class CDX9Font : public IFont, public IDeviceObject, CLiveObject<ELiveObject::Font> {
 public:
  // Takes over the reference to `font` and joins the driver's fonts.
  CDX9Font(CDriverDX9& driver, d3dx::Font* font);
  ~CDX9Font() override;
  CDX9Font(const CDX9Font&) = delete;
  CDX9Font& operator=(const CDX9Font&) = delete;

  int drawText(float x, float y, const char* text, uint32_t colour) override;

  void releaseDeviceObjects() override;
  void recreateDeviceObjects() override;
  void detachFromDriver() override;

 private:
  d3dx::Font* d3dxFont;
  Util::CObsPtr<IDriver> driver;
};

class CDX9OcclusionQuery : public IOcclusionQuery,
                           public IDeviceObject,
                           CLiveObject<ELiveObject::OcclusionQuery> {
 public:
  // Takes over the reference to `query` and joins the driver's queries.
  CDX9OcclusionQuery(CDriverDX9& driver, gfx::Query* query);
  ~CDX9OcclusionQuery() override;
  CDX9OcclusionQuery(const CDX9OcclusionQuery&) = delete;
  CDX9OcclusionQuery& operator=(const CDX9OcclusionQuery&) = delete;

  void begin() override;
  void end() override;
  int getStatus(bool flush) override;
  uint32_t getVisiblePixelCount() override;

  void releaseDeviceObjects() override;
  void recreateDeviceObjects() override;
  void detachFromDriver() override;

 private:
  CDriverDX9* getDriver() const;

  gfx::Query* query;
  Util::CObsPtr<IDriver> driver;
  int status = Pending;
  uint32_t pixelCount = 0;
  bool ended = false;
  // The device query was released (a reset) while it counted: its count is gone.
  bool lost = false;
};

}  // namespace Driver3D
