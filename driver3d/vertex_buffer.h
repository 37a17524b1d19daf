#pragma once
// Geometry buffers made by IDriver::createVertexBuffer and IDriver::createIndexBuffer.
//
// Usage decides where a buffer lives: 0 system memory (written each frame), 1 video memory
// (dynamic; its contents are lost when the device is reset), 2 static (written once), 3 dynamic
// (owns no memory: each lockDynamic reserves room in the driver's per-frame streamed buffer).
#include <cstdint>

namespace Driver3D {

enum : uint32_t {
  BufferUsageSystem = 0,
  BufferUsageVideo = 1,
  BufferUsageStatic = 2,
  BufferUsageDynamic = 3,
};

// lock() modes.
enum : uint32_t { LockNormal = 0, LockNoOverwrite = 1 };

// The order of the virtual operations is part of the interface: keep it.
class IVertexBuffer {
 public:
  virtual ~IVertexBuffer() = default;
  virtual uint32_t getFormat() = 0;
  virtual uint32_t getNumTexCoordSets() = 0;
  virtual uint32_t getNumVertices() = 0;
  virtual uint32_t getVertexSize() = 0;
  virtual int getComponentOffset(uint32_t component) = 0;
  // Dynamic buffers: reserves `count` vertices for the next draw and returns where to write them.
  virtual void* lockDynamic(uint32_t count) = 0;
  // Buffers with memory of their own: the whole buffer.
  virtual void* lock(uint32_t mode) = 0;
  virtual void unlock() = 0;
  virtual bool isLocked() = 0;
  virtual void* getLockedData() = 0;
  // True once after a reset lost the contents; callers then fill the buffer again.
  virtual bool isContentLost(bool clear) = 0;
};

class IIndexBuffer {
 public:
  virtual ~IIndexBuffer() = default;
  virtual uint32_t getNumIndices() = 0;
  virtual uint16_t* lockDynamic(uint32_t count) = 0;
  virtual uint16_t* lock(uint32_t mode) = 0;
  virtual void unlock() = 0;
  virtual bool isContentLost(bool clear) = 0;
};

}  // namespace Driver3D
