/*
 * Hands out space in one dynamic device buffer by moving a write position forward, so many small
 * uploads share it. reserve aligns the position, then appends, grows the buffer or starts over,
 * and locks the range; the caller writes and calls unlock before drawing. The base class keeps
 * size, position and lock state, while the vertex and index classes supply the device calls. A
 * size of 0 means there is no usable buffer, and the next reserve tries to create one.
 */
#include "driver3d/dx9/streamed_buffer.h"

#include <algorithm>

#include "platform/gfx/device.h"
#include "util/base/trace.h"

namespace Driver3D {

// No device buffer is made here; that waits for allocate or the first reserve.
CDX9StreamedBuffer::CDX9StreamedBuffer(gfx::Device* owner, uint32_t minimum)
    : capacity(minimum), device(owner) {}

void* CDX9StreamedBuffer::lock(uint32_t offset, uint32_t bytes, uint32_t lockFlags) {
  gfx::Buffer* buffer = deviceBuffer();
  void* data = nullptr;
  lastLockFlags = lockFlags;
  if (!buffer || gfx::failed(buffer->lock(offset, bytes, &data, lockFlags))) return nullptr;
  return data;
}

void CDX9StreamedBuffer::unlock() {
  if (gfx::Buffer* buffer = deviceBuffer()) buffer->unlock();
  locked = 0;
}

void* CDX9StreamedBuffer::reserve(uint32_t count, uint32_t elementSize, uint32_t& first) {
  first = 0;
  if (elementSize == 0) return nullptr;
  const uint64_t wanted = uint64_t(count) * elementSize;
  // The position is rounded up to a multiple of the element size so that the range starts on a
  // whole element index. With position 100 and elements of 12 bytes it becomes 108, and first is
  // 9.
  const uint64_t aligned = (uint64_t(position) + elementSize - 1) / elementSize * elementSize;
  // Requests no 32-bit buffer can hold are refused rather than wrapped around.
  if (wanted > 0x7FFFFFFFu || aligned > 0x7FFFFFFFu) {
    Util::debugLog("Streamed buffer: %u elements of %u bytes cannot be reserved", count,
                   elementSize);
    return nullptr;
  }
  const uint32_t bytes = static_cast<uint32_t>(wanted);
  position = static_cast<uint32_t>(aligned);
  uint32_t lockFlags = gfx::Lock::NoOverwrite;
  if (size >= uint64_t(position) + bytes && deviceBuffer()) {
    lockFlags = gfx::Lock::NoOverwrite;
  } else if (size < bytes || !deviceBuffer()) {
    // Growing by at least half keeps slowly rising requests from recreating the buffer each time:
    // at size 2000000, a request for 2500000 bytes gives 3000000. A new buffer has no earlier
    // draws to protect, so no flag is needed.
    recreate(std::max(bytes, size + size / 2));
    lockFlags = 0;
  } else {
    // The request fits the buffer but not the rest of it. Discard lets the device supply fresh
    // memory while pending draws go on reading the old contents.
    position = 0;
    lockFlags = gfx::Lock::Discard;
  }
  if (size < bytes) return nullptr;
  void* data = lock(position, bytes, lockFlags);
  if (!data) return nullptr;
  locked = 1;
  first = position / elementSize;
  // Advanced only after a successful lock, so a failed one uses up no room.
  position += bytes;
  return data;
}

void CDX9StreamedBuffer::recreate(uint32_t bytes) {
  releaseBuffer();
  // Zeroed before the attempt, so a failed creation leaves 0 and reserve returns null.
  size = 0;
  const uint32_t wanted = std::max(bytes, capacity);
  if (create(device, wanted)) size = wanted;
  position = 0;
}

void CDX9StreamedBuffer::allocate() {
  if (size != 0) return;
  releaseBuffer();
  if (capacity != 0 && create(device, capacity)) size = capacity;
  position = 0;
}

// --- Vertices ---

CDX9StreamedVertexBuffer::~CDX9StreamedVertexBuffer() { releaseBuffer(); }

bool CDX9StreamedVertexBuffer::create(gfx::Device* owner, uint32_t bytes) {
  if (!owner) return false;
  // Direct3D 9 accepts the discard and no-overwrite locks used by reserve only on buffers created
  // as dynamic.
  const uint32_t usage = gfx::Usage::Dynamic | gfx::Usage::WriteOnly;
  return gfx::succeeded(owner->createVertexBuffer(bytes, usage, 0, gfx::Pool::Default, &buffer));
}

void CDX9StreamedVertexBuffer::releaseBuffer() { gfx::safeRelease(buffer); }

gfx::Buffer* CDX9StreamedVertexBuffer::deviceBuffer() const { return buffer; }

// --- Indices ---

CDX9StreamedIndexBuffer::~CDX9StreamedIndexBuffer() { releaseBuffer(); }

bool CDX9StreamedIndexBuffer::create(gfx::Device* owner, uint32_t bytes) {
  if (!owner) return false;
  // Indices are 16 bits wide, so reservations here should use an element size of 2.
  const uint32_t usage = gfx::Usage::Dynamic | gfx::Usage::WriteOnly;
  return gfx::succeeded(
      owner->createIndexBuffer(bytes, usage, gfx::Format::Index16, gfx::Pool::Default, &buffer));
}

void CDX9StreamedIndexBuffer::releaseBuffer() { gfx::safeRelease(buffer); }

gfx::Buffer* CDX9StreamedIndexBuffer::deviceBuffer() const { return buffer; }

}  // namespace Driver3D
