/*
 * Carries vertices and indices from CPU memory to driver buffers. CVertexData and CIndexData
 * collect writes in localData until activate or getDriverIndexBuffer makes the driver buffer and
 * upload copies them over; without a kept copy, later locks go straight to the driver buffer.
 * CVertexDataPool hands out per-frame ranges of such buffers as CVertexDataRef, and newFrame,
 * called between frames, frees the space for reuse. CPositionMesh skips the CPU copy and fills two
 * static buffers directly. The rest passes vertex data through a stream and logs a buffer's
 * contents.
 */
#include "driver3d/vertex_data.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "driver3d/driver.h"
#include "driver3d/vertex_buffer.h"
#include "util/base/trace.h"
#include "util/math/vector.h"
#include "util/stream/stream.h"

namespace Driver3D {

namespace {

// Stored counts size an allocation: refuse what the stream cannot hold, and anything beyond what
// one 32-bit buffer can address, before allocating.
uint32_t checkedStreamBytes(Util::IMStream& stream, uint64_t count, uint64_t elementSize,
                            const char* what) {
  const uint64_t bytes = count * elementSize;
  if (bytes > stream.getBytesLeft() || bytes > 0x7FFFFFFFu)
    throw Util::EStreamFormatException(std::string(what) + ": " + std::to_string(count) +
                                       " elements of " + std::to_string(elementSize) +
                                       " bytes do not fit in the stream");
  return static_cast<uint32_t>(bytes);
}

template <class T>
void growZeroFilled(std::vector<T>& data, size_t count) {
  if (data.size() < count) data.resize(count, T());
}

}  // namespace

// --- CVertexData ---

CVertexData::CVertexData() {
  // -1 marks a component the format lacks, since 0 is the offset of the first one present.
  std::fill(componentOffsets, componentOffsets + NumVertexComponents, -1);
}

CVertexData::~CVertexData() {
  releaseBuffer();
  driver = nullptr;
}

void CVertexData::releaseBuffer() {
  delete vertexBuffer;
  vertexBuffer = nullptr;
}

void CVertexData::reset() {
  releaseBuffer();
  driver = nullptr;
  std::vector<uint8_t>().swap(localData);
  format = vertexSize = numVertices = usage = 0;
  keepLocalCopy = locked = 0;
  std::fill(componentOffsets, componentOffsets + NumVertexComponents, -1);
}

// Sets the description only: an existing driver buffer stays, and so do bytes already in localData
// unless the last line resizes them. serial therefore releases the buffer before calling this.
void CVertexData::init(uint32_t newFormat, uint32_t newUsage, uint32_t count, bool keepCopy) {
  format = newFormat;
  usage = newUsage;
  numVertices = count;
  keepLocalCopy = keepCopy ? 1 : 0;
  vertexSize = computeComponentOffsets(format, componentOffsets, nullptr);
  if (usage == BufferUsageDynamic && keepCopy) localData.assign(size_t(count) * vertexSize, 0);
}

// Writes land in the driver buffer once it exists and no copy is kept, otherwise in localData.
// There numVertices becomes count even when the copy stays larger: after lock(100) and lock(40) it
// still holds 100 vertices, but a dynamic upload sends 40.
void* CVertexData::lock(uint32_t count) {
  locked = 1;
  if (writesThroughDriverBuffer()) return vertexBuffer->lockDynamic(count);
  growZeroFilled(localData, size_t(count) * vertexSize);
  numVertices = count;
  return localData.data();
}

// Unlike lock, leaves numVertices alone. On the localData path the mode has no effect, and the
// copy is sized for all numVertices so that each reference can write at its own firstVertex.
void* CVertexData::lockForRef(uint32_t mode) {
  locked = 1;
  if (writesThroughDriverBuffer()) return vertexBuffer->lock(mode);
  if (localData.empty()) localData.assign(size_t(numVertices) * vertexSize, 0);
  return localData.data();
}

// Repeats the test lock made, so activate must not come between the two: it could create the
// driver buffer, and this call would then unlock a buffer that was never locked.
void CVertexData::unlock() {
  if (writesThroughDriverBuffer()) vertexBuffer->unlock();
  locked = 0;
}

IVertexBuffer* CVertexData::activate(IDriver* newDriver) {
  driver = newDriver;
  if (!vertexBuffer) {
    const uint32_t count = usage == BufferUsageDynamic ? 0 : numVertices;
    vertexBuffer = newDriver->createVertexBuffer(format, count, usage);
    if (!vertexBuffer) throw std::runtime_error("unable to allocate a vertex buffer");
    upload();
  } else if (keepLocalCopy) {
    // A kept copy is sent again on each call: it may have been rewritten since, and a dynamic
    // reservation serves only the next draw.
    upload();
  }
  newDriver->setVertexBuffer(vertexBuffer);
  return vertexBuffer;
}

void CVertexData::upload() {
  if (!localData.empty()) {
    const size_t available = localData.size();
    if (usage == BufferUsageDynamic) {
      const size_t bytes = std::min(available, size_t(numVertices) * vertexSize);
      if (void* target = vertexBuffer->lockDynamic(numVertices)) {
        std::memcpy(target, localData.data(), bytes);
        vertexBuffer->unlock();
      }
    } else if (void* target = vertexBuffer->lock(LockNormal)) {
      // The limit comes from the buffer itself, because numVertices may have changed since it was
      // created.
      const size_t capacity = size_t(vertexBuffer->getNumVertices()) * vertexSize;
      std::memcpy(target, localData.data(), std::min(available, capacity));
      vertexBuffer->unlock();
    }
  }
  // Once this copy is gone, writesThroughDriverBuffer holds and further locks go to the driver
  // buffer.
  if (!keepLocalCopy) std::vector<uint8_t>().swap(localData);
}

int CVertexData::getComponentOffset(uint32_t component) const {
  return component < NumVertexComponents ? componentOffsets[component] : -1;
}

void CVertexData::serial(Util::IMStream& stream) {
  // The header goes through locals so that a count the stream cannot hold throws before the object
  // changes.
  uint32_t storedFormat = format, storedCount = numVertices, storedUsage = usage;
  uint8_t storedKeep = keepLocalCopy;
  stream.serial(storedFormat);
  stream.serial(storedKeep);
  stream.serial(storedCount);
  stream.serial(storedUsage);
  const uint32_t size = Driver3D::getVertexSize(storedFormat);
  if (stream.isReading()) {
    const uint32_t bytes = checkedStreamBytes(stream, storedCount, size, "vertex data");
    releaseBuffer();
    init(storedFormat, storedUsage, storedCount, storedKeep != 0);
    // Read straight into the copy: the bytes are copied once.
    stream.readBytes(localData, bytes);
    return;
  }
  const uint32_t bytes = storedCount * size;
  // Starts zero-filled so that the stream gets the full count of vertices even when the source is
  // shorter or cannot be locked.
  std::vector<uint8_t> copy(bytes, 0);
  const void* source = localData.data();
  size_t available = localData.size();
  if (writesThroughDriverBuffer()) {
    source = vertexBuffer->lock(LockNormal);
    available = source ? size_t(vertexBuffer->getNumVertices()) * vertexSize : 0;
  }
  if (source) std::memcpy(copy.data(), source, std::min<size_t>(available, bytes));
  if (writesThroughDriverBuffer() && source) vertexBuffer->unlock();
  if (bytes) stream.serialBuffer(copy.data(), bytes);
}

// --- CIndexData ---

CIndexData::~CIndexData() {
  delete indexBuffer;
  indexBuffer = nullptr;
}

void CIndexData::init(uint32_t newUsage, uint32_t count, bool keepCopy) {
  usage = newUsage;
  numIndices = count;
  keepLocalCopy = keepCopy ? 1 : 0;
  if (usage == BufferUsageDynamic && keepCopy) localData.assign(count, 0);
  dirty = 1;
}

// Takes no count: before the driver buffer exists, or with a kept copy, it returns the whole copy,
// which the first call makes zero-filled with numIndices entries.
uint16_t* CIndexData::lock(uint32_t mode) {
  locked = 1;
  if (writesThroughDriverBuffer()) return indexBuffer->lock(mode);
  if (localData.empty()) localData.assign(numIndices, 0);
  return localData.data();
}

void CIndexData::unlock() {
  if (writesThroughDriverBuffer()) indexBuffer->unlock();
  locked = 0;
}

IIndexBuffer* CIndexData::getDriverIndexBuffer(IDriver* newDriver) {
  driver = newDriver;
  if (!indexBuffer) {
    const uint32_t count = usage == BufferUsageDynamic ? 0 : numIndices;
    indexBuffer = newDriver->createIndexBuffer(count, usage);
    if (!indexBuffer) throw std::runtime_error("unable to allocate an index buffer");
    upload();
  } else if (keepLocalCopy) {
    upload();
  }
  return indexBuffer;
}

void CIndexData::upload() {
  if (!localData.empty()) {
    const size_t available = localData.size();
    if (usage == BufferUsageDynamic) {
      if (uint16_t* target = indexBuffer->lockDynamic(numIndices)) {
        std::copy_n(localData.data(), std::min<size_t>(available, numIndices), target);
        indexBuffer->unlock();
      }
    } else if (uint16_t* target = indexBuffer->lock(LockNormal)) {
      std::copy_n(localData.data(), std::min<size_t>(available, indexBuffer->getNumIndices()),
                  target);
      indexBuffer->unlock();
    }
  }
  if (!keepLocalCopy) std::vector<uint16_t>().swap(localData);
}

// --- The per-frame pool ---

void* CVertexDataRef::lock() {
  // The stamp belongs to the node, so all references into it share it. Say it reads 6 in frame 7:
  // the first lock is normal and sets it to 7; a second reference's lock then finds 7 and asks not
  // to overwrite, because the first range may already be written in the same buffer.
  const uint32_t mode = *lockStamp == *frameCounter ? LockNoOverwrite : LockNormal;
  void* memory = vertexData->lockForRef(mode);
  *lockStamp = *frameCounter;
  return memory;
}

void CVertexDataRef::unlock() { vertexData->unlock(); }

IVertexBuffer* CVertexDataRef::activate(IDriver* driver) { return vertexData->activate(driver); }

// Destroying the nodes deletes their buffers, so references handed out earlier must not be used
// after this or clear.
void CVertexDataPool::init(uint32_t newUsage, uint32_t newVerticesPerBuffer) {
  nodes.clear();
  usage = newUsage;
  verticesPerBuffer = newVerticesPerBuffer;
  frameCounter = 0;
}

void CVertexDataPool::clear() {
  nodes.clear();
  usage = 4;
  verticesPerBuffer = 0;
  frameCounter = 0;
}

// Call between frames. Each node starts empty on its other buffer (0 becomes 1, 1 becomes 0), and
// the raised counter makes existing references stale.
void CVertexDataPool::newFrame() {
  for (auto& entry : nodes)
    for (CNode& node : entry.second) {
      node.used = 0;
      node.current ^= 1;
    }
  ++frameCounter;
}

CVertexDataPool::CNode& CVertexDataPool::nodeWithRoom(std::list<CNode>& list, uint32_t format,
                                                      uint32_t count) {
  // Takes the first node with enough room left. With 1000 vertices per buffer and 900 used, a
  // count of 200 would reach 1100 and opens a new node of 1000; a count of 1500 gets a node of
  // 1500. The std::list keeps earlier nodes in place, which the pointers held by references rely
  // on.
  for (CNode& node : list)
    if (uint64_t(node.used) + count <= node.capacity) return node;
  CNode& node = list.emplace_back();
  node.capacity = std::max(verticesPerBuffer, count);
  for (CVertexData& data : node.data) data.init(format, usage, node.capacity, false);
  return node;
}

// Reserves without locking or touching vertex memory. Ranges follow one another: counts of 300 and
// 200 in an empty node start at vertices 0 and 300 and leave used at 500.
CVertexDataRef CVertexDataPool::allocate(uint32_t format, uint32_t count) {
  CNode& node = nodeWithRoom(nodes[format], format, count);
  CVertexDataRef ref;
  ref.firstVertex = node.used;
  ref.lockStamp = &node.lockStamp;
  ref.frameCounter = &frameCounter;
  ref.allocationStamp = frameCounter;
  ref.vertexData = &node.data[node.current];
  node.used += count;
  return ref;
}

size_t CVertexDataPool::getNumNodes(uint32_t format) const {
  const auto found = nodes.find(format);
  return found == nodes.end() ? 0 : found->second.size();
}

// --- CPositionMesh ---

bool CPositionMesh::build(IDriver* newDriver, const Util::CVector* positions, uint32_t numVertices,
                          const uint16_t* indices, uint32_t triangles) {
  release();
  // An empty mesh counts as built; numTriangles stays 0 and draw does nothing.
  if (numVertices == 0 || triangles == 0) return true;
  indexBuffer = newDriver->createIndexBuffer(3 * triangles, BufferUsageStatic);
  vertexBuffer = newDriver->createVertexBuffer(VertexPosition, numVertices, BufferUsageStatic);
  uint16_t* indexMemory = indexBuffer ? indexBuffer->lock(LockNormal) : nullptr;
  void* vertexMemory = vertexBuffer ? vertexBuffer->lock(LockNormal) : nullptr;
  // Both locks are tried before anything is copied, so a failure of either unlocks the one that
  // succeeded and leaves the mesh empty.
  if (!indexMemory || !vertexMemory) {
    if (indexMemory) indexBuffer->unlock();
    if (vertexMemory) vertexBuffer->unlock();
    release();
    return false;
  }
  std::copy_n(indices, 3 * size_t(triangles), indexMemory);
  CVertexWriter writer(vertexMemory);
  for (uint32_t i = 0; i < numVertices; ++i) writer.writeVector(positions[i]);
  indexBuffer->unlock();
  vertexBuffer->unlock();
  numTriangles = triangles;
  driver = newDriver;
  return true;
}

void CPositionMesh::draw() {
  IDriver* target = driver.get();
  if (numTriangles == 0 || !target) return;
  target->setVertexBuffer(vertexBuffer);
  target->drawIndexedTriangles(indexBuffer, 0, numTriangles, 0);
}

void CPositionMesh::release() {
  delete indexBuffer;
  delete vertexBuffer;
  indexBuffer = nullptr;
  vertexBuffer = nullptr;
  numTriangles = 0;
  driver = nullptr;
}

// --- CVertexWriter ---

void CVertexWriter::writeVector(const Util::CVector& v) { writeFloat3(v.x, v.y, v.z); }

// Uses memcpy because the cursor is a byte pointer that may not be aligned for float. The caller
// must have locked enough room and must write in the format's component order, as the cursor only
// moves forward.
void CVertexWriter::writeFloat2(float x, float y) {
  const float values[2] = {x, y};
  std::memcpy(cursor, values, sizeof(values));
  cursor += sizeof(values);
}

void CVertexWriter::writeFloat3(float x, float y, float z) {
  const float values[3] = {x, y, z};
  std::memcpy(cursor, values, sizeof(values));
  cursor += sizeof(values);
}

// --- Debug dump ---

namespace {

void dumpComponent(uint32_t component, uint32_t format, const uint8_t* at) {
  float f[4] = {};
  switch (component) {
    case ComponentPosition:
    case ComponentSkinWeight:
    case ComponentNormal: {
      std::memcpy(f, at, 12);
      const char* name = component == ComponentPosition ? "Position"
                         : component == ComponentNormal ? "Normal"
                                                        : "SkinWeight";
      Util::debugLog("%s = (%f, %f, %f)", name, f[0], f[1], f[2]);
      return;
    }
    case ComponentHomogeneousPosition:
      std::memcpy(f, at, 16);
      Util::debugLog("HomogenousPosition = (%f, %f, %f, %f)", f[0], f[1], f[2], f[3]);
      return;
    case ComponentSkinPalette:
    case ComponentDiffuse:
    case ComponentSpecular: {
      const char* name = component == ComponentSkinPalette ? "SkinPalette"
                         : component == ComponentDiffuse   ? "Diffuse"
                                                           : "Specular";
      Util::debugLog("%s = (%u, %u, %u, %u)", name, at[0], at[1], at[2], at[3]);
      return;
    }
    default:
      break;
  }
  const uint32_t set = component - ComponentTexCoord0;
  const uint32_t dimension = getTexCoordDimension(set, format);
  std::memcpy(f, at, 4 * dimension);
  switch (dimension) {
    case 1:
      Util::debugLog("Texcoord %u = (%f)", set, f[0]);
      break;
    case 2:
      Util::debugLog("Texcoord %u = (%f, %f)", set, f[0], f[1]);
      break;
    case 3:
      Util::debugLog("Texcoord %u = (%f, %f, %f)", set, f[0], f[1], f[2]);
      break;
    default:
      Util::debugLog("Texcoord %u = (%f, %f, %f, %f)", set, f[0], f[1], f[2], f[3]);
      break;
  }
}

}  // namespace

void dumpVertexBuffer(IVertexBuffer& buffer) {
  const auto* memory = static_cast<const uint8_t*>(buffer.lock(LockNormal));
  if (!memory) return;
  const uint32_t format = buffer.getFormat();
  int offsets[NumVertexComponents];
  const uint32_t size = computeComponentOffsets(format, offsets, nullptr);
  for (uint32_t i = 0; i < buffer.getNumVertices(); ++i) {
    Util::debugLog("===================");
    Util::debugLog("Vertex %u : ", i);
    // A component lies at i × size plus its offset: with a 12-byte position and one two-float
    // texture set, vertices are 20 bytes apart and the texture coordinates of vertex 3 start at
    // byte 72. Absent components have offset -1 and are skipped.
    for (uint32_t component = 0; component < NumVertexComponents; ++component)
      if (offsets[component] >= 0)
        dumpComponent(component, format, memory + size_t(i) * size + offsets[component]);
  }
  buffer.unlock();
}

}  // namespace Driver3D
