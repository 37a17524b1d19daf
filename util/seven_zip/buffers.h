#pragma once
// Buffers of the 7z reader that reach tens or hundreds of megabytes: an unpacked header, a large
// file's bytes. Their room is not zeroed before it is written over, and their memory is asked
// for in huge pages and made ready ahead of the writes that fill it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "util/seven_zip/tasks.h"

namespace Util {

// Bytes whose room is not zeroed before they are written over: a header of tens of megabytes is
// unpacked straight into it.
template <typename T>
struct CUnzeroedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = CUnzeroedAllocator<U>;
  };
  CUnzeroedAllocator() = default;
  template <typename U>
  CUnzeroedAllocator(const CUnzeroedAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <typename U, typename... A>
  void construct(U* at, A&&... values) {
    ::new (static_cast<void*>(at)) U(std::forward<A>(values)...);
  }
};
using CHeaderBytes = std::vector<uint8_t, CUnzeroedAllocator<uint8_t>>;

// Buffers of tens or hundreds of megabytes (an archive, a large file, an unpacked header) are
// written once, from their first byte to their last: their memory is asked for in huge pages
// where the system offers them on request, so that the first write costs one fault for each
// 2 MB and not one for each 4 KB. Only from HugePagesFrom on, which the C library always maps on
// their own: a smaller buffer may lie in the process's heap, where huge pages would take in the
// heap's other blocks and its free room too (and, at its end, every block the heap grows by).
constexpr size_t HugePagesFrom = size_t(32) << 20;
void preferHugePages(void* data, size_t size);
// The same for memory mapped by its owner alone, whatever its size.
void adviseHugePages(void* data, size_t size);
// The same, and the pages of [data, data + size) made ready for writing at once, by a write to
// each from this thread: a fault for each page as the writes reach it costs many times more on
// some machines (virtual ones, which fault the host's pages in too) than making them ready on a
// thread that has nothing else to do. The kernel's own way of making pages ready
// (MADV_POPULATE_WRITE) leaves them to be faulted in again by the program's first write on such
// machines, so it spares the writer nothing. The room must be no one else's while this runs:
// what it holds is undefined after.
void prepareForWrites(void* data, size_t size);

// The room of a large buffer made ready ahead of the writes that fill it, a piece at a time, by
// whichever of the tasks' threads is free (see prepareForWrites). A piece is written there, so
// the writes wait for each piece they reach: a piece still queued is taken by the writing thread
// itself. Every piece queued is ready before this is gone, so that no helper writes into room
// its owner has given back or filled since.
class CRoomAhead {
 public:
  static constexpr size_t Piece = size_t(8) << 20;

  explicit CRoomAhead(CSevenZipTasks& pool) : tasks(pool) {}
  ~CRoomAhead() { waitFor(queued); }
  CRoomAhead(const CRoomAhead&) = delete;
  CRoomAhead& operator=(const CRoomAhead&) = delete;

  // The room [from, end) of data, none of it queued yet; the room of an earlier start is made
  // ready first.
  void start(uint8_t* data, size_t from, size_t end);
  // Queues the pieces up to to (within the room), from where the last queued ended.
  void queueUntil(size_t to);
  // Every queued piece that [start, to) reaches is ready.
  void waitFor(size_t to);
  size_t queuedEnd() const { return queued; }

 private:
  size_t pieceOf(size_t at) const { return (at - first) / Piece; }

  CSevenZipTasks& tasks;
  uint8_t* base = nullptr;
  size_t first = 0, queued = 0, last = 0;
  size_t piecesReady = 0;  // known to the writing thread
  std::unique_ptr<std::atomic<bool>[]> ready;
};

}  // namespace Util
