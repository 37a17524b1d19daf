// Draw calls: selecting buffers and shaders, the steps before each draw, the quad index
// buffer, the streamed buffers, statistics and the draw-call limit.
#include <algorithm>

#include "driver3d/dx9/driver_dx9.h"
#include "driver3d/dx9/vertex_buffer_dx9.h"
#include "platform/gfx/device.h"
#include "util/base/trace.h"

namespace Driver3D {

namespace {

// Largest number of quads in one device draw. Its 4 * 10000 = 40000 vertices have indices 0 to
// 39999, which fit the 16-bit index type; beyond 16384 quads the indices would wrap.
constexpr uint32_t QuadsPerBatch = 10000;
constexpr uint32_t QuadIndexCount = 6 * QuadsPerBatch;
constexpr uint32_t MaxIndexedVertices = 65535;

}  // namespace

// --- Statistics and the limit ---

void CDriverDX9::enableStats(bool enabled) {
  // Setting the same value again keeps the running totals. A real change in either direction
  // clears them, so the counts start from zero when statistics are switched on and read zero after
  // they are switched off.
  if (enabled == statsEnabled) return;
  statsEnabled = enabled;
  stats = CDriverStats();
}

void CDriverDX9::getStats(CDriverStats& out) { out = stats; }

// Zero means no limit. The limit is compared with stats.drawCalls, which countDraw advances only
// while statistics are enabled, so it takes effect only then.
void CDriverDX9::setDrawCallLimit(uint32_t limit) { drawCallLimit = limit; }

// Adds the ticks whether or not statistics are enabled, unlike countDraw. The next change in
// enableStats wipes them with the rest.
void CDriverDX9::addLockTime(bool indices, uint64_t ticks) {
  (indices ? stats.indexLockTime : stats.vertexLockTime) += ticks;
}

bool CDriverDX9::drawLimitReached() const {
  return drawCallLimit != 0 && stats.drawCalls >= drawCallLimit;
}

// Runs once per device draw, after the call and whatever its result, so failed draws count too.
// Lines and points pass zero triangles but still add a draw call.
void CDriverDX9::countDraw(uint32_t triangles) {
  if (!statsEnabled) return;
  ++stats.drawCalls;
  stats.triangles += triangles;
}

// --- Buffers ---

IVertexBuffer* CDriverDX9::createVertexBuffer(uint32_t format, uint32_t numVertices,
                                              uint32_t usage) {
  return CDX9VertexBuffer::create(*this, format, numVertices, usage);
}

IIndexBuffer* CDriverDX9::createIndexBuffer(uint32_t numIndices, uint32_t usage) {
  return CDX9IndexBuffer::create(*this, numIndices, usage);
}

// Returns null with first set to 0 while the streamed buffers do not exist, which is before
// allocateStreamedBuffers and after releaseStreamedBuffers. Otherwise the buffer picks the place
// and reports it through first. Pass the same indices flag to unlockStreamed afterwards, since
// that flag alone decides which buffer is unlocked.
void* CDriverDX9::reserveStreamed(bool indices, uint32_t count, uint32_t elementSize,
                                  uint32_t& first) {
  // The cast gives both branches of the conditional the common base type; without it the two
  // unrelated derived pointers would not compile.
  CDX9StreamedBuffer* buffer =
      indices ? static_cast<CDX9StreamedBuffer*>(streamedIndices.get()) : streamedVertices.get();
  first = 0;
  return buffer ? buffer->reserve(count, elementSize, first) : nullptr;
}

void CDriverDX9::unlockStreamed(bool indices) {
  CDX9StreamedBuffer* buffer =
      indices ? static_cast<CDX9StreamedBuffer*>(streamedIndices.get()) : streamedVertices.get();
  if (buffer) buffer->unlock();
}

gfx::VertexBuffer* CDriverDX9::getStreamedVertexDeviceBuffer() const {
  return streamedVertices ? streamedVertices->getBuffer() : nullptr;
}

gfx::IndexBuffer* CDriverDX9::getStreamedIndexDeviceBuffer() const {
  return streamedIndices ? streamedIndices->getBuffer() : nullptr;
}

// Can be called repeatedly: the buffer objects and the quad indices are made only when absent,
// while allocate runs on both streamed buffers each time. Does nothing without a device.
void CDriverDX9::allocateStreamedBuffers() {
  if (!device) return;
  // Both streamed buffers are created and reset together, so testing the vertex one is enough for
  // the pair.
  if (!streamedVertices) {
    streamedVertices =
        std::make_unique<CDX9StreamedVertexBuffer>(device, CDX9StreamedBuffer::DefaultCapacity);
    streamedIndices =
        std::make_unique<CDX9StreamedIndexBuffer>(device, CDX9StreamedBuffer::DefaultCapacity);
  }
  if (!quadIndices) createQuadIndexBuffer();
  streamedVertices->allocate();
  streamedIndices->allocate();
}

// Fills a static index buffer once so that drawQuads can draw quads as triangle lists. Quad 1, for
// example, starts at vertex 4 and gets the indices 4, 7, 6 and 4, 6, 5.
void CDriverDX9::createQuadIndexBuffer() {
  quadIndices.reset(createIndexBuffer(QuadIndexCount, BufferUsageStatic));
  uint16_t* indices = quadIndices ? quadIndices->lock(LockNormal) : nullptr;
  if (!indices) return;
  // Two triangles per quad of four consecutive vertices.
  for (uint32_t quad = 0; quad < QuadsPerBatch; ++quad) {
    // The largest value is 4 * 9999 = 39996, so neither this cast nor the ones for first + 1 to
    // first + 3 lose bits.
    const auto first = static_cast<uint16_t>(4 * quad);
    const uint16_t pattern[6] = {
        first, static_cast<uint16_t>(first + 3), static_cast<uint16_t>(first + 2),
        first, static_cast<uint16_t>(first + 2), static_cast<uint16_t>(first + 1)};
    std::copy_n(pattern, 6, indices + 6 * quad);
  }
  quadIndices->unlock();
}

void CDriverDX9::releaseStreamedBuffers() {
  // The device holds what is bound to it: let go of it first, or the buffers outlive a reset.
  if (device) {
    // Takes the larger of the two counts so that streams bound under an earlier, higher count are
    // cleared as well.
    for (uint32_t stream = 0; stream < std::max(numStreams, numBoundStreams); ++stream)
      device->setStreamSource(stream, nullptr, 0, 0);
    device->setIndices(nullptr);
  }
  // The record of what is bound must be emptied along with the device. If it were left,
  // bindStreams or bindIndices could find a match and skip a call that the device needs.
  boundStreams.clear();
  numBoundStreams = 0;
  boundStreamBuffer = nullptr;
  boundIndices = nullptr;
  boundIndexBuffer = nullptr;
  streamsChanged = true;
  // The quad indices go as well, so allocateStreamedBuffers finds them missing and builds them
  // again after a reset.
  quadIndices.reset();
  streamedVertices.reset();
  streamedIndices.reset();
}

// --- Selection ---

void CDriverDX9::setVertexBuffer(IVertexBuffer* buffer) {
  // A null pointer, or a buffer that is not a CDX9VertexBuffer, leaves nothing selected, and
  // prepareDraw then refuses the draw. Nothing reaches the device here; the next draw does the
  // binding.
  selectedStream = dynamic_cast<CDX9VertexBuffer*>(buffer);
  numSelectedStreams = 1;
  streamsChanged = true;
}

// Only records the choice. bindVertexShader sends it at the next draw, so several selections
// between two draws cost a single device call. Null selects the fixed-function pipeline.
void CDriverDX9::setVertexShader(CVertexShader* shader) {
  selectedVertexShader = shader ? deviceVertexShader(*shader) : nullptr;
}

// --- Before each draw ---

void CDriverDX9::bindVertexShader() {
  if (selectedVertexShader == boundVertexShader) return;
  using T = gfx::TextureTransform;
  const uint32_t stageCount = std::min<uint32_t>(numTextureStages, CStateBlock::NumStages);
  // True only when crossing between a shader and the fixed-function pipeline. The vertex layout is
  // given as a declaration in one case and a format code in the other, so bindStreams has to run
  // even if the buffer is the same.
  if (!selectedVertexShader != !boundVertexShader) streamsChanged = true;
  // The shaders differ at this point, so having none bound means one is about to be: texture
  // transforms are turned off on each stage before it takes over.
  if (!boundVertexShader)
    for (uint32_t stage = 0; stage < stageCount; ++stage)
      sendStageState(stage, gfx::TextureStageState::TextureTransformFlags, T::Disable);
  device->setVertexShader(selectedVertexShader);
  logCall(CDeviceCall::VertexShader, 0, 0, selectedVertexShader ? 1 : 0);
  boundVertexShader = selectedVertexShader;
  // Tests the value just assigned, so this is the way back to fixed function, where two-component
  // texture transforms are turned on again.
  if (!boundVertexShader)
    for (uint32_t stage = 0; stage < stageCount; ++stage)
      sendStageState(stage, gfx::TextureStageState::TextureTransformFlags, T::Count2);
  // The cached stage transforms go back to their defaults on each shader change, including a
  // change from one shader to another where no flags were sent.
  for (CStateCache::CStageTransform& stage : stateCache.stageTransforms)
    stage = CStateCache::CStageTransform();
}

void CDriverDX9::bindStreams() {
  CDX9VertexBuffer* selected = selectedStream.get();
  // Slot 0 is read and written below, so it must exist even after releaseStreamedBuffers has
  // emptied the list.
  if (boundStreams.size() < std::max<size_t>(numSelectedStreams, 1)) boundStreams.resize(1);
  gfx::VertexBuffer* deviceBuffer = selected ? selected->getDeviceBuffer() : nullptr;
  // Both the buffer object and its device buffer are compared, because the same object can come to
  // sit in another device buffer while remaining selected.
  if (numSelectedStreams > 0 &&
      (selected != boundStreams[0].get() || deviceBuffer != boundStreamBuffer)) {
    const uint32_t stride = selected ? selected->getVertexSize() : 0;
    device->setStreamSource(0, deviceBuffer, 0, stride);
    logCall(CDeviceCall::StreamSource, 0, 0, stride);
    boundStreams[0] = selected;
    boundStreamBuffer = deviceBuffer;
  }
  // Streams left over from an earlier draw are unbound. With three bound and one selected, streams
  // 1 and 2 are cleared and stream 0 stays.
  for (uint32_t stream = numSelectedStreams; stream < numBoundStreams; ++stream) {
    if (stream >= boundStreams.size() || !boundStreams[stream].get()) continue;
    device->setStreamSource(stream, nullptr, 0, 0);
    logCall(CDeviceCall::StreamSource, stream, 0, 0);
    boundStreams[stream] = nullptr;
  }
  numBoundStreams = numSelectedStreams;
  // A vertex shader reads its input through a declaration, the fixed-function pipeline through a
  // format code. This relies on bindVertexShader having run first, as prepareDraw arranges.
  if (selected && selectedVertexShader) {
    device->setVertexDeclaration(selected->getDeclaration());
    logCall(CDeviceCall::Declaration, 0, 0, 0);
  } else if (selected) {
    device->setFVF(selected->getFvf());
    logCall(CDeviceCall::Fvf, 0, 0, selected->getFvf());
  }
  streamsChanged = false;
}

// Brings the device in line with the current selection. On false nothing has been sent and the
// caller must not draw; on true selectedStream is not null, which the draw methods rely on when
// they dereference it.
bool CDriverDX9::prepareDraw() {
  CDX9VertexBuffer* selected = selectedStream.get();
  if (!device || !selected) {
    Util::debugLog("Draw skipped: no vertex buffer is selected");
    return false;
  }
  sendClipPlanes();
  // The shader is bound before the streams, so that this very draw gets the declaration or
  // format code that matches it.
  bindVertexShader();
  // A dynamic buffer's contents move when the streamed buffer is made larger.
  if (streamsChanged || selected->getDeviceBuffer() != boundStreamBuffer) bindStreams();
  sendFixedFunctionTransforms();
  return true;
}

// Skips the call only if both the object and its device buffer are unchanged, for the same reason
// as in bindStreams. The pointer must not be null.
void CDriverDX9::bindIndices(CDX9IndexBuffer* indices) {
  gfx::IndexBuffer* deviceBuffer = indices->getDeviceBuffer();
  if (indices == boundIndices.get() && deviceBuffer == boundIndexBuffer) return;
  device->setIndices(deviceBuffer);
  logCall(CDeviceCall::Indices, 0, 0, deviceBuffer ? 1 : 0);
  boundIndices = indices;
  boundIndexBuffer = deviceBuffer;
}

// --- Draws ---

void CDriverDX9::drawNonIndexed(gfx::PrimitiveType type, uint32_t firstVertex, uint32_t count,
                                uint32_t triangles) {
  // The order matters: an empty draw, or one past the limit, returns before prepareDraw and so
  // changes no device state.
  if (count == 0 || drawLimitReached() || !prepareDraw()) return;
  // firstVertex counts from the start of the selected buffer, whose contents may begin further on
  // in the device buffer. With a base of 300 and a first vertex of 12, drawing starts at 312. The
  // base is read after prepareDraw, once the binding is settled.
  const uint32_t start = firstVertex + selectedStream->getBaseVertex();
  const gfx::Result result = device->drawPrimitive(type, start, count);
  logCall(CDeviceCall::Draw, start, static_cast<uint32_t>(type), count);
  countDraw(triangles);
  if (gfx::failed(result) && type == gfx::PrimitiveType::TriangleStrip)
    Util::debugLog(vertexShaderCacheKey(boundVertexShader));
}

void CDriverDX9::drawTriangles(uint32_t firstVertex, uint32_t numTriangles) {
  drawNonIndexed(gfx::PrimitiveType::TriangleList, firstVertex, numTriangles, numTriangles);
}

void CDriverDX9::drawTriangleStrip(uint32_t firstVertex, uint32_t numTriangles) {
  drawNonIndexed(gfx::PrimitiveType::TriangleStrip, firstVertex, numTriangles, numTriangles);
}

void CDriverDX9::drawLines(uint32_t firstVertex, uint32_t numLines) {
  drawNonIndexed(gfx::PrimitiveType::LineList, firstVertex, numLines, 0);
}

void CDriverDX9::drawPoints(uint32_t firstVertex, uint32_t numPoints) {
  drawNonIndexed(gfx::PrimitiveType::PointList, firstVertex, numPoints, 0);
}

// Draws quads of four consecutive vertices through the shared quad indices, in batches. 25000
// quads become batches of 10000, 10000 and 5000. Nothing is drawn until createQuadIndexBuffer has
// run.
void CDriverDX9::drawQuads(uint32_t firstVertex, uint32_t numQuads) {
  auto* quads = static_cast<CDX9IndexBuffer*>(quadIndices.get());
  if (!quads || !prepareDraw()) return;
  bindIndices(quads);
  uint32_t vertex = firstVertex + selectedStream->getBaseVertex();
  // The limit is tested before each batch, so a large call can stop part of the way through.
  for (uint32_t left = numQuads; left > 0 && !drawLimitReached();) {
    const uint32_t batch = std::min(left, QuadsPerBatch);
    device->drawIndexedPrimitive(gfx::PrimitiveType::TriangleList, static_cast<int32_t>(vertex), 0,
                                 4 * batch, 0, 2 * batch);
    logCall(CDeviceCall::DrawIndexed, vertex,
            static_cast<uint32_t>(gfx::PrimitiveType::TriangleList), 2 * batch);
    countDraw(2 * batch);
    // The same indices from 0 serve each batch; only the base vertex moves, by 40000 after a full
    // one.
    vertex += 4 * batch;
    left -= batch;
  }
}

void CDriverDX9::drawIndexedTriangles(IIndexBuffer* indices, uint32_t firstIndex,
                                      uint32_t numTriangles, uint32_t baseVertex) {
  drawIndexed(gfx::PrimitiveType::TriangleList, indices, firstIndex, numTriangles, baseVertex);
}

void CDriverDX9::drawIndexedTriangleStrip(IIndexBuffer* indices, uint32_t firstIndex,
                                          uint32_t numTriangles, uint32_t baseVertex) {
  drawIndexed(gfx::PrimitiveType::TriangleStrip, indices, firstIndex, numTriangles, baseVertex);
}

void CDriverDX9::drawIndexed(gfx::PrimitiveType type, IIndexBuffer* indices, uint32_t firstIndex,
                             uint32_t numTriangles, uint32_t baseVertex) {
  // Unchecked cast: the caller must pass an index buffer of this driver's own type, such as one
  // from createIndexBuffer. Null is caught on the next line.
  auto* buffer = static_cast<CDX9IndexBuffer*>(indices);
  if (numTriangles == 0 || !buffer || drawLimitReached() || !prepareDraw()) return;
  bindIndices(buffer);
  CDX9VertexBuffer& vertices = *selectedStream;
  // Size of the vertex range the indices may reach, counted from baseVertex, which must not exceed
  // the vertex count because the subtraction is unsigned. With 70000 vertices and a base of 2000,
  // the 68000 left are cut to 65535.
  const uint32_t numVertices =
      std::min<uint32_t>(vertices.getNumVertices() - baseVertex, MaxIndexedVertices);
  // Both offsets are added: where the contents begin in the device buffer, and the caller's own
  // shift within them. The start index below is built the same way.
  const uint32_t base = vertices.getBaseVertex() + baseVertex;
  const uint32_t start = buffer->getBaseIndex() + firstIndex;
  const gfx::Result result = device->drawIndexedPrimitive(type, static_cast<int32_t>(base), 0,
                                                          numVertices, start, numTriangles);
  logCall(CDeviceCall::DrawIndexed, base, static_cast<uint32_t>(type), numTriangles);
  countDraw(numTriangles);
  // Only triangle lists keep the failure log of indexed draws.
  if (gfx::failed(result) && type == gfx::PrimitiveType::TriangleList)
    reportIndexedDrawFailure(*buffer, firstIndex, numTriangles, baseVertex, numVertices);
}

// Runs only after a failed triangle list draw. It logs the draw's figures, then reads the indices
// back on the CPU; if they cannot be locked, the figures are all that is logged.
void CDriverDX9::reportIndexedDrawFailure(CDX9IndexBuffer& indices, uint32_t firstIndex,
                                          uint32_t numTriangles, uint32_t baseVertex,
                                          uint32_t numVertices) {
  const uint32_t first = indices.getBaseIndex() + firstIndex;
  Util::debugLog("Base vertex = %d", static_cast<int>(baseVertex));
  Util::debugLog("Vertex buffer range = [0, %d]", static_cast<int>(numVertices));
  Util::debugLog("Index buffer range = [0, %d]", static_cast<int>(indices.getNumIndices()));
  Util::debugLog("First index in IB = %d", static_cast<int>(first));
  Util::debugLog("Num tri = %d, numVertices = %d", static_cast<int>(numTriangles),
                 static_cast<int>(3 * numTriangles));
  const uint16_t* values = indices.lockReadOnly();
  if (!values) return;
  // Counted in 64 bits, so that neither the end of the range nor the tripled triangle count can
  // wrap.
  for (uint64_t i = first; i < uint64_t(first) + 3ull * numTriangles; ++i) {
    if (i >= indices.getNumIndices()) {
      Util::debugLog("Index buffer too small");
      // Leaves the loop rather than the method, so the buffer is still unlocked below.
      break;
    }
    const uint64_t index = uint64_t(values[i]) + baseVertex;
    if (index >= numVertices) Util::debugLog("Index too big found : %d", static_cast<int>(index));
  }
  indices.unlock();
}

}  // namespace Driver3D
