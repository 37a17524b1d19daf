#pragma once
// The drawing utility on the driver: its vertices go through three dynamic vertex buffers and
// its states through render-state blocks, like every other draw.
#include <memory>
#include <vector>

#include "driver3d/shader.h"
#include "driver3d/state_block.h"
#include "driver3d/util3d.h"
#include "driver3d/vertex_buffer.h"
#include "util/base/obs_ptr.h"
#include "util/base/smart_ptr.h"

namespace Driver3D {

class CDriverDX9;

class CDX9Util3D : public CUtil3D {
 public:
  // Vertex formats of the three buffers: position; position and one set of two coordinates;
  // position and five sets of two.
  static constexpr uint32_t PositionFormat = 0x1;
  static constexpr uint32_t TexturedFormat = 8388737;
  static constexpr uint32_t FilterFormat = 41986689;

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

  // Frees the buffers and the filter's states, and forgets the driver.
  void release();

 private:
  CDriverDX9* getDriver() const;
  // Writes the vertices into the buffer's next reserved range and selects the buffer; false
  // when there is nothing to draw with.
  template <class TVertex>
  bool streamVertices(IVertexBuffer* buffer, const std::vector<TVertex>& vertices);
  void drawConstantColour(const std::vector<Util::CVector>& vertices, Util::CRGBA colour,
                          bool lines);

  Util::CObsPtr<IDriver> driver;
  std::unique_ptr<IVertexBuffer> positionBuffer;
  std::unique_ptr<IVertexBuffer> texturedBuffer;
  std::unique_ptr<IVertexBuffer> filterBuffer;
  CStateBlock filterState;
  CStateBlock filterScaleBiasState;
};

}  // namespace Driver3D
