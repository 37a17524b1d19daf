// Transforms, states, buffers and draws: placeholders until the area is built.
#include "driver3d/dx9/driver_dx9.h"

#include "util/trace.h"

namespace Driver3D {

void CDriverDX9::enableStats(bool /*enabled*/) {
  Util::debugLog("CDriverDX9::enableStats is not built yet");
}

void CDriverDX9::getStats(CDriverStats& out) {
  Util::debugLog("CDriverDX9::getStats is not built yet");
  out = stats;
}

IVertexBuffer* CDriverDX9::createVertexBuffer(uint32_t /*format*/, uint32_t /*numVertices*/,
                                              uint32_t /*usage*/) {
  Util::debugLog("CDriverDX9::createVertexBuffer is not built yet");
  return nullptr;
}

IIndexBuffer* CDriverDX9::createIndexBuffer(uint32_t /*numIndices*/, uint32_t /*usage*/) {
  Util::debugLog("CDriverDX9::createIndexBuffer is not built yet");
  return nullptr;
}

void CDriverDX9::setVertexBuffer(IVertexBuffer* /*buffer*/) {
  Util::debugLog("CDriverDX9::setVertexBuffer is not built yet");
}

void CDriverDX9::setVertexShader(CVertexShader* /*shader*/) {
  Util::debugLog("CDriverDX9::setVertexShader is not built yet");
}

void CDriverDX9::drawTriangles(uint32_t /*firstVertex*/, uint32_t /*numTriangles*/) {
  Util::debugLog("CDriverDX9::drawTriangles is not built yet");
}

void CDriverDX9::drawTriangleStrip(uint32_t /*firstVertex*/, uint32_t /*numTriangles*/) {
  Util::debugLog("CDriverDX9::drawTriangleStrip is not built yet");
}

void CDriverDX9::drawLines(uint32_t /*firstVertex*/, uint32_t /*numLines*/) {
  Util::debugLog("CDriverDX9::drawLines is not built yet");
}

void CDriverDX9::drawQuads(uint32_t /*firstVertex*/, uint32_t /*numQuads*/) {
  Util::debugLog("CDriverDX9::drawQuads is not built yet");
}

void CDriverDX9::drawPoints(uint32_t /*firstVertex*/, uint32_t /*numPoints*/) {
  Util::debugLog("CDriverDX9::drawPoints is not built yet");
}

void CDriverDX9::drawIndexedTriangles(IIndexBuffer* /*indices*/, uint32_t /*firstIndex*/,
                                      uint32_t /*numTriangles*/, uint32_t /*baseVertex*/) {
  Util::debugLog("CDriverDX9::drawIndexedTriangles is not built yet");
}

void CDriverDX9::drawIndexedTriangleStrip(IIndexBuffer* /*indices*/, uint32_t /*firstIndex*/,
                                          uint32_t /*numTriangles*/, uint32_t /*baseVertex*/) {
  Util::debugLog("CDriverDX9::drawIndexedTriangleStrip is not built yet");
}

void CDriverDX9::allocateStreamedBuffers() {
  Util::debugLog("CDriverDX9::allocateStreamedBuffers is not built yet");
}

void CDriverDX9::setDrawCallLimit(uint32_t /*limit*/) {
  Util::debugLog("CDriverDX9::setDrawCallLimit is not built yet");
}

void CDriverDX9::releaseStreamedBuffers() {
  Util::debugLog("CDriverDX9::releaseStreamedBuffers is not built yet");
}

}  // namespace Driver3D
