#pragma once
// Vertex and index buffers on the device. Dynamic buffers (usage 3) own no device memory: each
// lockDynamic reserves room in the driver's streamed buffer, and draws read from there.
#include <cstdint>
#include <vector>

#include "driver3d/dx9/device_object.h"
#include "driver3d/vertex_buffer.h"
#include "driver3d/vertex_format.h"
#include "platform/gfx/types.h"
#include "util/base/obs_ptr.h"

namespace gfx {
class IndexBuffer;
class VertexBuffer;
class VertexDeclaration;
}  // namespace gfx

namespace Driver3D {

class CDriverDX9;

// The fixed-function vertex format code of a vertex format.
uint32_t fvfFromVertexFormat(uint32_t format);
// The declaration of a vertex format: one element per component, all in stream 0, then the end.
std::vector<gfx::VertexElement> declarationFromVertexFormat(uint32_t format);

class CDX9VertexBuffer : public IVertexBuffer, public Util::CObsPtrTarget, public IDeviceObject {
 public:
  // Null when the device refuses the buffer (an unknown usage among others).
  static CDX9VertexBuffer* create(CDriverDX9& driver, uint32_t format, uint32_t numVertices,
                                  uint32_t usage);
  ~CDX9VertexBuffer() override;

  uint32_t getFormat() override { return format; }
  uint32_t getNumTexCoordSets() override;
  uint32_t getNumVertices() override { return numVertices; }
  uint32_t getVertexSize() override { return vertexSize; }
  int getComponentOffset(uint32_t component) override;
  void* lockDynamic(uint32_t count) override;
  void* lock(uint32_t mode) override;
  void unlock() override;
  bool isLocked() override { return locked != 0; }
  void* getLockedData() override { return lockedData; }
  bool isContentLost(bool clear) override;

  void releaseDeviceObjects() override;
  void recreateDeviceObjects() override;
  void detachFromDriver() override;

  uint32_t getUsage() const { return usage; }
  uint32_t getFvf() const { return fvf; }
  uint32_t getId() const { return id.get(); }
  // What a draw binds: the streamed buffer for dynamic buffers, the own one otherwise.
  gfx::VertexBuffer* getDeviceBuffer() const;
  gfx::VertexDeclaration* getDeclaration() const { return declaration; }
  // Added to every vertex index a draw gives: where the reservation starts in the streamed buffer.
  uint32_t getBaseVertex() const { return usage == BufferUsageDynamic ? firstVertex : 0; }

 private:
  CDX9VertexBuffer(CDriverDX9& driver, uint32_t format, uint32_t usage);
  bool createDeviceObjects(uint32_t count);
  void releaseAll();

  uint8_t contentLost = 1;
  uint8_t locked = 0;
  uint32_t numVertices = 0;
  uint32_t format;
  uint32_t fvf;
  int componentOffsets[NumVertexComponents];
  uint32_t vertexSize;
  gfx::VertexBuffer* buffer = nullptr;
  uint32_t firstVertex = 0;
  gfx::VertexDeclaration* declaration = nullptr;
  void* lockedData = nullptr;
  Util::CObsPtr<CDriverDX9> driver;
  uint32_t usage;
  CVertexBufferNumber id;
  uint32_t createdCount = 0;  // the count to make again after a reset
};

class CDX9IndexBuffer : public IIndexBuffer, public Util::CObsPtrTarget, public IDeviceObject {
 public:
  static CDX9IndexBuffer* create(CDriverDX9& driver, uint32_t numIndices, uint32_t usage);
  ~CDX9IndexBuffer() override;

  uint32_t getNumIndices() override { return numIndices; }
  uint16_t* lockDynamic(uint32_t count) override;
  uint16_t* lock(uint32_t mode) override;
  void unlock() override;
  bool isContentLost(bool clear) override;

  void releaseDeviceObjects() override;
  void recreateDeviceObjects() override;
  void detachFromDriver() override;

  uint32_t getUsage() const { return usage; }
  gfx::IndexBuffer* getDeviceBuffer() const;
  uint32_t getBaseIndex() const { return usage == BufferUsageDynamic ? firstIndex : 0; }
  // Every index the buffer holds, for the failure report of a draw; null when there is no own
  // memory to read.
  const uint16_t* lockReadOnly();
  bool isLocked() const { return locked != 0; }

 private:
  CDX9IndexBuffer(CDriverDX9& driver, uint32_t usage);
  bool createDeviceBuffer(uint32_t count);

  uint8_t locked = 0;
  uint32_t numIndices = 0;
  uint32_t usage;
  gfx::IndexBuffer* buffer = nullptr;
  uint32_t firstIndex = 0;
  Util::CObsPtr<CDriverDX9> driver;
  uint8_t contentLost = 1;
  CLiveObject<ELiveObject::IndexBuffer> live;
  uint32_t createdCount = 0;
};

}  // namespace Driver3D
