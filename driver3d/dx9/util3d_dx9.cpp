/*
 * Draws simple shapes and a five-tap texture filter through the driver. Each draw builds its
 * vertices, streams them into one of three dynamic buffers and then issues the primitives. init
 * must succeed first; without a driver or the needed buffer, the draws return without drawing. The
 * driver owns the utility and creates and releases it through the methods at the end.
 */
#include "driver3d/dx9/util3d_dx9.h"

#include <cstring>
#include <stdexcept>
#include <utility>

#include "driver3d/dx9/driver_dx9.h"
#include "util/base/trace.h"

namespace Driver3D {

// The cast is unchecked, so init must be given a CDriverDX9, as initUtil3D does by passing itself.
CDriverDX9* CDX9Util3D::getDriver() const { return static_cast<CDriverDX9*>(driver.get()); }

void CDX9Util3D::init(IDriver* target) {
  // A repeated init starts from an empty state, so nothing made with an earlier driver survives.
  release();
  driver = target;
  // No driver, an exception and a vertex size that differs from the structure all end as null,
  // which leaves the decision about a missing buffer to the check below.
  auto make = [target](uint32_t format, size_t vertexSize) -> std::unique_ptr<IVertexBuffer> {
    if (!target) return nullptr;
    try {
      std::unique_ptr<IVertexBuffer> buffer(
          target->createVertexBuffer(format, 0, BufferUsageDynamic));
      // The vertices are written as the structures below: the layouts must agree.
      if (buffer && buffer->getVertexSize() == vertexSize) return buffer;
    } catch (const std::exception& error) {
      Util::debugLog("CUtil3D: %s", error.what());
    }
    return nullptr;
  };
  positionBuffer = make(PositionFormat, sizeof(Util::CVector));
  texturedBuffer = make(TexturedFormat, sizeof(CTexturedVertex));
  filterBuffer = make(FilterFormat, sizeof(CFilterVertex));
  // A missing textured buffer is tolerated: the textured draws then do nothing. The other two are
  // required, and everything is released before the throw so that no half-built state remains.
  if (!positionBuffer || !filterBuffer) {
    release();
    throw std::runtime_error("Couldn't create CUtil3D vertex buffer(s)");
  }
  Util::CSmartPtr<CPixelShader> average = new CPixelShader(AverageShaderText);
  Util::CSmartPtr<CPixelShader> scaleBias = new CPixelShader(ScaleBiasShaderText);
  filterState = CStateBlock();
  filterState.setPixelShader(average);
  // Culling is off so that the quad is drawn whatever its winding.
  filterState.setCullMode(CullNone);
  filterScaleBiasState = CStateBlock();
  filterScaleBiasState.setPixelShader(scaleBias);
  filterScaleBiasState.setCullMode(CullNone);
}

void CDX9Util3D::release() {
  positionBuffer.reset();
  texturedBuffer.reset();
  filterBuffer.reset();
  filterState = CStateBlock();
  filterScaleBiasState = CStateBlock();
  // With the driver forgotten, streamVertices returns false and the draw methods do nothing.
  driver = nullptr;
}

template <class TVertex>
bool CDX9Util3D::streamVertices(IVertexBuffer* buffer, const std::vector<TVertex>& vertices) {
  IDriver* target = driver.get();
  if (!target || !buffer) return false;
  // The size check in init is what makes this raw copy valid: one element of the buffer is exactly
  // one TVertex.
  void* data = buffer->lockDynamic(static_cast<uint32_t>(vertices.size()));
  if (!data) return false;
  std::memcpy(data, vertices.data(), vertices.size() * sizeof(TVertex));
  buffer->unlock();
  target->setVertexBuffer(buffer);
  return true;
}

void CDX9Util3D::drawRect(float x, float y, float w, float h) {
  if (!streamVertices(positionBuffer.get(), rectVertices(x, y, w, h))) return;
  // The fixed vertex pipeline is selected, but the render states stay as the caller set them. The
  // strip's two triangles use four vertices.
  driver->setVertexShader(nullptr);
  driver->drawTriangleStrip(0, 2);
}

void CDX9Util3D::drawTexturedRect(float x, float y, float w, float h, float uMin, float uMax,
                                  float vMin, float vMax) {
  // Texture, states and vertex shader are those already set on the driver.
  if (streamVertices(texturedBuffer.get(),
                     texturedRectVertices(x, y, w, h, uMin, uMax, vMin, vMax)))
    driver->drawTriangleStrip(0, 2);
}

void CDX9Util3D::drawTexturedQuad(const CQuad& quad) {
  if (streamVertices(texturedBuffer.get(), quadVertices(quad))) driver->drawTriangleStrip(0, 2);
}

void CDX9Util3D::drawConstantColour(const std::vector<Util::CVector>& vertices, Util::CRGBA colour,
                                    bool lines) {
  if (!streamVertices(positionBuffer.get(), vertices)) return;
  CStateBlock block;
  block.setConstantColor(colour);
  // Boxes and rectangles arrive as triangles, and the wireframe fill turns them into outlines. The
  // block is applied to the driver and not undone afterwards.
  block.setFillMode(FillWireframe);
  block.setCullMode(CullNone);
  driver->setupStateBlock(block);
  driver->setVertexShader(nullptr);
  // Vertices become primitives, two per line or three per triangle: 6 vertices make 3 lines or 2
  // triangles.
  const uint32_t count = static_cast<uint32_t>(vertices.size()) / (lines ? 2 : 3);
  if (lines)
    driver->drawLines(0, count);
  else
    driver->drawTriangles(0, count);
}

void CDX9Util3D::drawWireBox(const Util::CAABBox& box, Util::CRGBA colour) {
  drawConstantColour(wireBoxVertices(box), colour, false);
}

void CDX9Util3D::drawWireRect(float x, float y, float w, float h, Util::CRGBA colour) {
  drawConstantColour(wireRectVertices(x, y, w, h), colour, false);
}

void CDX9Util3D::drawLine(const Util::CVector& a, const Util::CVector& b, Util::CRGBA colour) {
  drawConstantColour({a, b}, colour, true);
}

void CDX9Util3D::filterTexture(CTexture* source, CTexture* target, uint32_t size, CTexture* depth,
                               const int xOffsets[FilterTaps], const int yOffsets[FilterTaps],
                               float scale, float bias) {
  CDriverDX9* owner = getDriver();
  if (!owner || !source) return;
  const std::vector<CFilterVertex> vertices = filterVertices(size, xOffsets, yOffsets);
  // Clamping repeats the edge texels for taps that fall outside, and point filtering makes each
  // tap read a single texel. These settings remain on the source after the call.
  source->setWrapU(CTexture::AddressClamp);
  source->setWrapV(CTexture::AddressClamp);
  source->setMinFilter(CTexture::FilterPoint);
  source->setMagFilter(CTexture::FilterPoint);
  source->setMipFilter(CTexture::FilterPoint);

  // The target stays bound when the method returns, so a caller that needs the former one must set
  // it again.
  owner->setRenderTarget(target, depth, 0);
  // Called inside a frame's scene as well as outside one: scenes do not nest.
  const bool ownScene = !owner->isInScene();
  if (ownScene) owner->beginScene();
  if (streamVertices(filterBuffer.get(), vertices)) {
    // The projection and the identity matrices replace the driver's current transforms and are not
    // put back.
    owner->setOrtho2D(1, 1, true);
    owner->setModelMatrix(Util::CMatrix34());
    owner->setViewMatrix(Util::CMatrix34());
    owner->setVertexShader(nullptr);
    // Five taps at 0.2 each sum to 1, so the plain average keeps the brightness.
    owner->setPixelShaderConstant4f(0, 0.2f, 0.2f, 0.2f, 0.2f);
    // The cheaper average program serves when scale and bias have no effect. Otherwise a scale of
    // 2 is sent as 0.25, which the program's x8 turns back into 2.
    const bool scaled = usesScaleBias(scale, bias);
    // The x8 modifier of the program scales the constants back up.
    if (scaled) owner->setPixelShaderConstant4f(1, scale / 8, bias / 8, 0, 0);
    CStateBlock& block = scaled ? filterScaleBiasState : filterState;
    // Every stage reads the same source; the taps differ only in their texture coordinates. block
    // refers to the member, so these settings would persist without the reset after the draw.
    for (uint32_t stage = 0; stage < FilterTaps; ++stage) block.setTexture(stage, source);
    owner->setupStateBlock(block);
    owner->drawTriangles(0, 2);
    // The blocks hold no texture between filters.
    for (uint32_t stage = 0; stage < FilterTaps; ++stage) block.setTexture(stage, nullptr);
  }
  // Runs even if streaming failed, so a scene begun here is closed, while a scene of the caller
  // stays open.
  if (ownScene) owner->endScene();
}

// --- The driver's side ---

CUtil3D* CDriverDX9::getUtil3D() { return util3D.get(); }

void CDriverDX9::initUtil3D() {
  auto utility = std::make_unique<CDX9Util3D>();
  // Initialised before it is stored: if init throws, util3D keeps its former value and the new
  // object is destroyed.
  utility->init(this);
  util3D = std::move(utility);
}

void CDriverDX9::releaseUtil3D() {
  // Only the contents are released. The object itself stays, so pointers from getUtil3D remain
  // valid and their draws do nothing.
  if (util3D) static_cast<CDX9Util3D&>(*util3D).release();
}

}  // namespace Driver3D
