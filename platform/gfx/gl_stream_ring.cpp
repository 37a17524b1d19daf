#include "platform/gfx/gl_stream_ring.h"

#include <algorithm>
#include <cstring>

#include "platform/gfx/trace.h"

namespace gfx {
namespace {

// A frame's fences are few; this bounds them when frames never end (no present).
constexpr size_t kMaxFences = 64;

}  // namespace

StreamRing::~StreamRing() { release(); }

void StreamRing::release() {
  for (const Fence& fence : fences_) glDeleteSync(fence.sync);
  fences_.clear();
  if (buffer_) {
    glUnmapNamedBuffer(buffer_);
    glDeleteBuffers(1, &buffer_);
  }
  buffer_ = 0;
  mapped_ = nullptr;
  capacity_ = 0;
  written_ = 0;
  reusable_ = 0;
}

bool StreamRing::allocate(uint32_t capacity) {
  release();
  const GLbitfield flags = GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT | GL_MAP_COHERENT_BIT;
  glCreateBuffers(1, &buffer_);
  glNamedBufferStorage(buffer_, capacity, nullptr, flags);
  mapped_ = static_cast<uint8_t*>(glMapNamedBufferRange(buffer_, 0, capacity, flags));
  if (!mapped_) {
    trace("no storage for " + std::to_string(capacity) + " bytes of client-memory draws");
    glDeleteBuffers(1, &buffer_);
    buffer_ = 0;
    return false;
  }
  capacity_ = capacity;
  return true;
}

void StreamRing::fenceNow() {
  if (!fences_.empty() && fences_.back().position == written_) return;
  if (fences_.size() >= kMaxFences) {
    // Older fences are implied by newer ones.
    glDeleteSync(fences_.front().sync);
    fences_.pop_front();
  }
  fences_.push_back({glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0), written_});
}

void StreamRing::endFrame() {
  if (buffer_) fenceNow();
}

void StreamRing::waitBefore(uint64_t position) {
  if (position <= reusable_) return;
  // A fence covers every byte handed out before it: the first one that reaches `position`
  // is enough, and the ones before it are implied.
  while (fences_.size() > 1 && fences_.front().position < position) {
    glDeleteSync(fences_.front().sync);
    fences_.pop_front();
  }
  if (fences_.empty() || fences_.front().position < position) {
    // This frame alone has filled the ring: fence what it has drawn so far.
    fenceNow();
    while (fences_.size() > 1) {
      glDeleteSync(fences_.front().sync);
      fences_.pop_front();
    }
  }
  const GLuint64 second = 1000000000;
  while (glClientWaitSync(fences_.front().sync, GL_SYNC_FLUSH_COMMANDS_BIT, second) ==
         GL_TIMEOUT_EXPIRED) {
  }
  reusable_ = fences_.front().position;
  glDeleteSync(fences_.front().sync);
  fences_.pop_front();
}

bool StreamRing::reserve(uint32_t bytes, GLuint& replaced) {
  replaced = 0;
  if (buffer_ && bytes <= capacity_) return true;
  uint32_t grown = std::max(capacity_, kInitialBytes);
  while (grown < bytes) grown *= 2;
  replaced = buffer_;
  // Draws already sent keep reading the old buffer: OpenGL frees it when they are done.
  return allocate(grown);
}

bool StreamRing::write(const void* data, uint32_t bytes, uint32_t alignment, uint32_t& offset,
                       GLuint& replaced) {
  if (!reserve(bytes, replaced)) return false;
  uint64_t start = (written_ + alignment - 1) & ~static_cast<uint64_t>(alignment - 1);
  if (start % capacity_ + bytes > capacity_) start += capacity_ - start % capacity_;  // wrap
  const uint64_t end = start + bytes;
  // The bytes about to be written were last handed out `capacity_` bytes earlier.
  if (end > capacity_) waitBefore(end - capacity_);
  offset = static_cast<uint32_t>(start % capacity_);
  std::memcpy(mapped_ + offset, data, bytes);
  written_ = end;
  return true;
}

}  // namespace gfx
