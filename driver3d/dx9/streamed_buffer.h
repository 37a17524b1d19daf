#pragma once
// The two per-frame buffers that hold the contents of every dynamic vertex and index buffer:
// reservations are appended without overwriting what earlier draws of the frame read, and the
// buffer starts over with a discard when the end is reached.
#include <cstdint>

namespace gfx {
class Buffer;
class Device;
class IndexBuffer;
class VertexBuffer;
}  // namespace gfx

namespace Driver3D {

class CDX9StreamedBuffer {
 public:
  static constexpr uint32_t DefaultCapacity = 2000000;

  CDX9StreamedBuffer(gfx::Device* device, uint32_t capacity);
  CDX9StreamedBuffer(const CDX9StreamedBuffer&) = delete;
  CDX9StreamedBuffer& operator=(const CDX9StreamedBuffer&) = delete;
  virtual ~CDX9StreamedBuffer() = default;

  // Makes the device buffer of `bytes` bytes; false when the device cannot.
  virtual bool create(gfx::Device* device, uint32_t bytes) = 0;
  virtual void* lock(uint32_t offset, uint32_t bytes, uint32_t lockFlags);
  virtual void unlock();
  virtual void releaseBuffer() = 0;

  // Room for `count` elements of `elementSize` bytes; `first` receives the index of the first
  // one in the buffer. Null when the device cannot provide the room.
  void* reserve(uint32_t count, uint32_t elementSize, uint32_t& first);
  void recreate(uint32_t bytes);
  // Gives the buffer its device buffer of `capacity` bytes when it has none.
  void allocate();

  uint32_t getCapacity() const { return capacity; }
  uint32_t getSize() const { return size; }
  uint32_t getPosition() const { return position; }
  bool isLocked() const { return locked != 0; }
  // Flags of the last lock, for tests of the reservation rule.
  uint32_t getLastLockFlags() const { return lastLockFlags; }

 protected:
  virtual gfx::Buffer* deviceBuffer() const = 0;

  uint32_t capacity;
  uint32_t size = 0;
  uint32_t position = 0;
  int locked = 0;
  gfx::Device* device;
  uint32_t lastLockFlags = 0;
};

class CDX9StreamedVertexBuffer : public CDX9StreamedBuffer {
 public:
  using CDX9StreamedBuffer::CDX9StreamedBuffer;
  ~CDX9StreamedVertexBuffer() override;
  bool create(gfx::Device* device, uint32_t bytes) override;
  void releaseBuffer() override;
  gfx::VertexBuffer* getBuffer() const { return buffer; }

 protected:
  gfx::Buffer* deviceBuffer() const override;

 private:
  gfx::VertexBuffer* buffer = nullptr;
};

class CDX9StreamedIndexBuffer : public CDX9StreamedBuffer {
 public:
  using CDX9StreamedBuffer::CDX9StreamedBuffer;
  ~CDX9StreamedIndexBuffer() override;
  bool create(gfx::Device* device, uint32_t bytes) override;
  void releaseBuffer() override;
  gfx::IndexBuffer* getBuffer() const { return buffer; }

 protected:
  gfx::Buffer* deviceBuffer() const override;

 private:
  gfx::IndexBuffer* buffer = nullptr;
};

}  // namespace Driver3D
