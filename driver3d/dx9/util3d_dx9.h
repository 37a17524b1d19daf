#pragma once
// The drawing utility on the device. Its vertices go through the device's own streaming
// buffers, and every device state it changes is put back when the draw ends, so that the
// driver's mirror of the device state stays true.
#include <vector>

#include "driver3d/shader.h"
#include "driver3d/util3d.h"
#include "platform/gfx/types.h"
#include "util/obs_ptr.h"
#include "util/smart_ptr.h"

namespace gfx {
class BaseTexture;
class Device;
}  // namespace gfx

namespace Driver3D {

class CDriverDX9;

class CDX9Util3D : public CUtil3D {
 public:
  void init(IDriver* driver) override;
  void drawRect(float x, float y, float w, float h) override;
  void drawTexturedRect(float x, float y, float w, float h, float uMin, float uMax, float vMin,
                        float vMax) override;
  void drawTexturedQuad(const CQuad& quad) override;
  void drawWireBox(const Util::CAABBox& box, Util::CRGBA colour) override;
  void drawWireRect(float x, float y, float w, float h, Util::CRGBA colour) override;
  void drawLine(const Util::CVector& a, const Util::CVector& b, Util::CRGBA colour) override;
  void filterTexture(CTexture* source, CTexture* target, uint32_t size, CTexture* depth,
                     const int xOffsets[FilterTaps], const int yOffsets[FilterTaps], float scale,
                     float bias) override;

  // The filter's draw into the bound render target, from a device texture: the quad covers the
  // whole viewport.
  void filterDeviceTexture(gfx::BaseTexture* source, uint32_t size, const int xOffsets[FilterTaps],
                           const int yOffsets[FilterTaps], float scale, float bias);
  // Forgets the driver and the shaders.
  void release();

 private:
  CDriverDX9* getDriver() const;
  gfx::Device* getDevice() const;
  void drawPositions(gfx::PrimitiveType type, uint32_t count,
                     const std::vector<Util::CVector>& vertices);
  void drawTextured(const std::vector<CTexturedVertex>& vertices);
  // Wireframe, uncoloured geometry in one constant colour, both faces.
  void drawConstantColour(gfx::PrimitiveType type, uint32_t count,
                          const std::vector<Util::CVector>& vertices, Util::CRGBA colour);

  Util::CObsPtr<IDriver> driver;
  Util::CSmartPtr<CPixelShader> averageShader;
  Util::CSmartPtr<CPixelShader> scaleBiasShader;
};

}  // namespace Driver3D
