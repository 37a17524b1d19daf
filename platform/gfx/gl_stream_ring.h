#pragma once
// The buffer client-memory draws take their bytes from: one persistently mapped buffer used
// as a ring and handed out by offset. Storage is made once and never specified again; fences
// set at the end of each frame (and when a frame alone fills the ring) keep a write from
// reaching bytes that draws still waiting on the GPU read.
#include <epoxy/gl.h>

#include <cstdint>
#include <deque>

namespace gfx {

class StreamRing {
 public:
  static constexpr uint32_t kInitialBytes = 1u << 20;

  StreamRing() = default;
  ~StreamRing();
  StreamRing(const StreamRing&) = delete;
  StreamRing& operator=(const StreamRing&) = delete;

  // Makes the ring hold at least `bytes` bytes, replacing the buffer by a larger one when it
  // is smaller; `replaced` then names the buffer that went. Writes that together fit in the
  // ring never overwrite one another. False when OpenGL has no storage for it.
  bool reserve(uint32_t bytes, GLuint& replaced);
  // Copies `bytes` bytes into the ring, at an offset aligned to `alignment` (a power of two
  // up to 16), and answers that offset; reserves room first.
  bool write(const void* data, uint32_t bytes, uint32_t alignment, uint32_t& offset,
             GLuint& replaced);
  // Marks the end of a frame: its bytes may be overwritten once the GPU has drawn them.
  void endFrame();

  GLuint buffer() const { return buffer_; }
  uint32_t capacity() const { return capacity_; }

 private:
  struct Fence {
    GLsync sync;
    uint64_t position;  // bytes handed out before the fence
  };
  bool allocate(uint32_t capacity);
  void release();
  void fenceNow();
  // Waits until the draws that read bytes handed out before `position` are done.
  void waitBefore(uint64_t position);

  GLuint buffer_ = 0;
  uint8_t* mapped_ = nullptr;
  uint32_t capacity_ = 0;
  uint64_t written_ = 0;   // bytes handed out since the buffer was made, padding included
  uint64_t reusable_ = 0;  // bytes before this position are read by no pending draw
  std::deque<Fence> fences_;
};

}  // namespace gfx
