#pragma once
// Engine-side geometry on top of the driver's buffers: vertices and indices with an optional
// CPU copy, made on the driver on first use; the per-frame pool that skinned meshes write into;
// a small position-only mesh.
#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <utility>
#include <vector>

#include "driver3d/vertex_format.h"
#include "util/base/obs_ptr.h"

namespace Util {
class CVector;
class IMStream;
}  // namespace Util

namespace Driver3D {

class IDriver;
class IVertexBuffer;
class IIndexBuffer;

class CVertexData {
 public:
  CVertexData();
  CVertexData(const CVertexData&) = delete;
  CVertexData& operator=(const CVertexData&) = delete;
  ~CVertexData();

  // Back to the state of construction: the driver buffer deleted, the CPU copy freed, no
  // format and no vertices. For objects that live for the whole process and outlive a driver.
  void reset();
  // With usage 3 and a kept copy the copy is sized to `count` vertices, zero-filled.
  void init(uint32_t format, uint32_t usage, uint32_t count, bool keepLocalCopy);
  // Room for `count` vertices: the driver buffer's reservation, or the CPU copy.
  void* lock(uint32_t count);
  // The vertices as they are, for a pool reference; mode 1 writes without overwriting.
  void* lockForRef(uint32_t mode);
  void unlock();
  // Makes the driver buffer on first use, uploads the CPU copy when there is one and selects
  // the buffer for the next draws. Throws std::runtime_error when the driver cannot make it.
  IVertexBuffer* activate(IDriver* driver);
  int getComponentOffset(uint32_t component) const;

  uint32_t getFormat() const { return format; }
  uint32_t getVertexSize() const { return vertexSize; }
  uint32_t getNumVertices() const { return numVertices; }
  uint32_t getUsage() const { return usage; }
  bool getKeepLocalCopy() const { return keepLocalCopy != 0; }
  bool isLocked() const { return locked != 0; }
  IVertexBuffer* getVertexBuffer() const { return vertexBuffer; }
  const std::vector<uint8_t>& getLocalData() const { return localData; }
  // Moves the CPU copy out, or in (the vertices of numVertices at the format's size): a
  // container that already holds the bytes hands them over without copying them.
  std::vector<uint8_t> takeLocalData() { return std::move(localData); }
  void adoptLocalData(std::vector<uint8_t>&& bytes) { localData = std::move(bytes); }

  // format u32, keepLocalCopy byte, numVertices u32, usage u32, then the vertex bytes. A count
  // larger than the bytes left in the stream throws Util::EStreamFormatException.
  void serial(Util::IMStream& stream);

 private:
  bool writesThroughDriverBuffer() const { return vertexBuffer && !keepLocalCopy; }
  void upload();
  void releaseBuffer();

  std::vector<uint8_t> localData;
  uint32_t format = 0;
  uint32_t vertexSize = 0;
  uint32_t numVertices = 0;
  uint8_t keepLocalCopy = 0;
  uint32_t usage = 0;
  IVertexBuffer* vertexBuffer = nullptr;
  uint8_t locked = 0;
  Util::CObsPtr<IDriver> driver;
  int componentOffsets[NumVertexComponents];
  uint8_t constructed = 1;  // not read by the driver
};

class CIndexData {
 public:
  CIndexData() = default;
  CIndexData(const CIndexData&) = delete;
  CIndexData& operator=(const CIndexData&) = delete;
  ~CIndexData();

  void init(uint32_t usage, uint32_t count, bool keepLocalCopy);
  uint16_t* lock(uint32_t mode);
  void unlock();
  // Makes the driver buffer on first use and uploads the CPU copy when there is one. Throws
  // std::runtime_error when the driver cannot make it.
  IIndexBuffer* getDriverIndexBuffer(IDriver* driver);

  uint32_t getNumIndices() const { return numIndices; }
  uint32_t getUsage() const { return usage; }
  bool isLocked() const { return locked != 0; }
  bool isDirty() const { return dirty != 0; }
  const std::vector<uint16_t>& getLocalData() const { return localData; }

 private:
  bool writesThroughDriverBuffer() const { return indexBuffer && !keepLocalCopy; }
  void upload();

  std::vector<uint16_t> localData;
  uint32_t numIndices = 0;
  uint8_t keepLocalCopy = 0;
  uint32_t usage = 0;
  IIndexBuffer* indexBuffer = nullptr;
  uint8_t dirty = 0;
  uint8_t locked = 0;
  Util::CObsPtr<IDriver> driver;
};

// A range of vertices handed out by CVertexDataPool for one frame.
class CVertexDataRef {
 public:
  // The start of the vertex data: the range begins firstVertex vertices further on.
  void* lock();
  void unlock();
  IVertexBuffer* activate(IDriver* driver);
  // A reference from an earlier frame: its range may be written by someone else now.
  bool isStale() const { return !frameCounter || allocationStamp != *frameCounter; }

  uint32_t firstVertex = 0;
  uint64_t* lockStamp = nullptr;
  uint64_t* frameCounter = nullptr;
  uint64_t allocationStamp = 0;
  CVertexData* vertexData = nullptr;
};

// Per-frame vertex ranges by format. Each format's node holds two buffers used in alternate
// frames, so a frame never writes what the previous frame's draws may still read.
class CVertexDataPool {
 public:
  CVertexDataPool() = default;
  CVertexDataPool(const CVertexDataPool&) = delete;
  CVertexDataPool& operator=(const CVertexDataPool&) = delete;

  void init(uint32_t usage, uint32_t verticesPerBuffer);
  void clear();
  void newFrame();
  // A range of `count` vertices that lies wholly inside one buffer: a format whose buffers are
  // full this frame gets another node, made larger than verticesPerBuffer when `count` needs it.
  CVertexDataRef allocate(uint32_t format, uint32_t count);

  uint32_t getUsage() const { return usage; }
  uint32_t getVerticesPerBuffer() const { return verticesPerBuffer; }
  uint64_t getFrameCounter() const { return frameCounter; }
  size_t getNumNodes(uint32_t format) const;

 private:
  struct CNode {
    CVertexData data[2];
    uint32_t capacity = 0;
    uint32_t used = 0;
    uint32_t current = 0;
    uint64_t lockStamp = 1;
  };
  CNode& nodeWithRoom(std::list<CNode>& nodes, uint32_t format, uint32_t count);

  uint32_t usage = 4;
  uint32_t verticesPerBuffer = 0;
  uint64_t frameCounter = UINT64_MAX;
  std::unordered_map<uint32_t, std::list<CNode>> nodes;
};

class CPositionMesh {
 public:
  CPositionMesh() = default;
  CPositionMesh(const CPositionMesh&) = delete;
  CPositionMesh& operator=(const CPositionMesh&) = delete;
  ~CPositionMesh() { release(); }

  // False when the driver could not make a buffer.
  bool build(IDriver* driver, const Util::CVector* positions, uint32_t numVertices,
             const uint16_t* indices, uint32_t numTriangles);
  void draw();
  void release();
  uint32_t getNumTriangles() const { return numTriangles; }

 private:
  IIndexBuffer* indexBuffer = nullptr;
  IVertexBuffer* vertexBuffer = nullptr;
  uint32_t numTriangles = 0;
  Util::CObsPtr<IDriver> driver;
};

// A write cursor into locked vertex memory.
class CVertexWriter {
 public:
  explicit CVertexWriter(void* memory) : cursor(static_cast<uint8_t*>(memory)) {}
  void writeVector(const Util::CVector& v);
  void writeFloat2(float x, float y);
  void writeFloat3(float x, float y, float z);
  void skip(uint32_t bytes) { cursor += bytes; }
  uint8_t* get() const { return cursor; }

 private:
  uint8_t* cursor;
};

// Logs every vertex of the buffer, component by component.
void dumpVertexBuffer(IVertexBuffer& buffer);

}  // namespace Driver3D
