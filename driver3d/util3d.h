#pragma once
// The driver's immediate-mode drawing kit (IDriver::getUtil3D): screen rectangles, textured
// quads for full-screen passes, wireframe boxes, rectangles and lines for debugging views, and a
// five-tap texture filter for blur passes. COrtho2DScope switches to a 2D projection for the
// length of a scope.
#include <cstdint>
#include <vector>

#include "util/math/aabbox.h"
#include "util/math/matrix34.h"
#include "util/math/matrix4.h"
#include "util/base/obs_ptr.h"
#include "util/math/rgba.h"
#include "util/math/vector.h"
#include "driver3d/driver.h"

namespace Driver3D {

class CUtil3D {
 public:
  // Four corners (x, y, z), then their texture coordinates (u, v), corners 0 to 3.
  struct CQuad {
    float corners[4][3];
    float uv[4][2];
  };

  // Depth of the rectangles; the filter's quad lies at FilterDepth.
  static constexpr float RectDepth = 0.1f;
  static constexpr float FilterDepth = 0.5f;
  static constexpr int FilterTaps = 5;

  struct CTexturedVertex {
    Util::CVector position;
    float u, v;
  };
  struct CFilterVertex {
    Util::CVector position;
    float uv[FilterTaps][2];
  };

  virtual ~CUtil3D() = default;

  // Throws std::exception "Couldn't create CUtil3D vertex buffer(s)" when the device cannot
  // hold the vertices.
  virtual void init(IDriver* driver) = 0;
  // Position only, with the fixed-function vertex stage; the current render state stays.
  virtual void drawRect(float x, float y, float w, float h) = 0;
  // The vertex shader and render state stay as they were.
  virtual void drawTexturedRect(float x, float y, float w, float h, float uMin, float uMax,
                                float vMin, float vMax) = 0;
  virtual void drawTexturedQuad(const CQuad& quad) = 0;
  virtual void drawWireBox(const Util::CAABBox& box, Util::CRGBA colour) = 0;
  virtual void drawWireRect(float x, float y, float w, float h, Util::CRGBA colour) = 0;
  virtual void drawLine(const Util::CVector& a, const Util::CVector& b, Util::CRGBA colour) = 0;
  // Renders into target the average of five taps of source, offset by the given texel counts
  // (size texels per unit); with scale ≠ 1 or bias ≠ 0 each tap becomes
  // saturate(tap × scale + bias) first and alpha is 0.
  virtual void filterTexture(CTexture* source, CTexture* target, uint32_t size, CTexture* depth,
                             const int xOffsets[FilterTaps], const int yOffsets[FilterTaps],
                             float scale, float bias) = 0;

  // The vertices each draw writes, in the order it writes them.
  static std::vector<Util::CVector> rectVertices(float x, float y, float w, float h);
  static std::vector<CTexturedVertex> texturedRectVertices(float x, float y, float w, float h,
                                                           float uMin, float uMax, float vMin,
                                                           float vMax);
  static std::vector<CTexturedVertex> quadVertices(const CQuad& quad);
  // Twelve degenerate triangles (A, B, A), one per edge: those along x, then y, then z.
  static std::vector<Util::CVector> wireBoxVertices(const Util::CAABBox& box);
  static std::vector<Util::CVector> wireRectVertices(float x, float y, float w, float h);
  static std::vector<CFilterVertex> filterVertices(uint32_t size, const int xOffsets[FilterTaps],
                                                   const int yOffsets[FilterTaps]);
  // Pixel-shader constant 0 averages the five taps; constant 1 carries scale and bias.
  static bool usesScaleBias(float scale, float bias) { return scale != 1.0f || bias != 0.0f; }

  // The two ps.1.4 programs of the filter.
  static const char* const AverageShaderText;
  static const char* const ScaleBiasShaderText;
};

// Saves the driver's projection, view, viewport and depth range, then draws in 2D: depth range
// 0..1, setOrtho2D(width, height, flipY) and an identity view. The end of the scope restores
// them (while the driver exists). The model matrix is neither saved nor changed.
class COrtho2DScope {
 public:
  COrtho2DScope(IDriver* driver, float width, float height, bool flipY);
  ~COrtho2DScope();
  COrtho2DScope(const COrtho2DScope&) = delete;
  COrtho2DScope& operator=(const COrtho2DScope&) = delete;

 private:
  struct CSavedState {
    Util::CMatrix4 projection;
    Util::CMatrix34 view;
    CViewport viewport;
    float minZ = 0.0f;
    float maxZ = 1.0f;
  };
  std::vector<CSavedState> savedStates;
  Util::CObsPtr<IDriver> driver;
};

}  // namespace Driver3D
