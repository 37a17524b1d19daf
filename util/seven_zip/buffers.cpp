/*
 * Gets the pages of large buffers ready before data is written into them. CRoomAhead cuts a range
 * into pieces, queues a task for each that touches its pages and then sets its flag, and waits on
 * those flags in order. Call start, then queueUntil, then waitFor before writing, or a late task
 * may put zeros over the data.
 */
#include "util/seven_zip/buffers.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace Util {

void preferHugePages(void* data, size_t size) {
  if (size >= HugePagesFrom) adviseHugePages(data, size);
}

void adviseHugePages(void* data, size_t size) {
  constexpr uintptr_t Huge = uintptr_t(2) << 20;
  // Rounds inward to whole 2 MB pages: a buffer from 1 MB to 5 MB has only 2 MB to 4 MB advised.
  const uintptr_t begin = (uintptr_t(data) + Huge - 1) & ~(Huge - 1);
  const uintptr_t end = (uintptr_t(data) + size) & ~(Huge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void prepareForWrites(void* data, size_t size) {
  preferHugePages(data, size);
  // One byte written in each page is enough: it is the write from this side that costs.
  volatile uint8_t* const bytes = static_cast<uint8_t*>(data);
  const size_t page = size_t(::sysconf(_SC_PAGESIZE));
  for (size_t at = 0; at < size; at += page) bytes[at] = 0;
  // data may start inside a page, so the steps above can miss the last one.
  if (size) bytes[size - 1] = 0;
}

void CRoomAhead::start(uint8_t* data, size_t from, size_t end) {
  // A helper still writing into the earlier room holds a flag of the array replaced here.
  waitFor(queued);
  base = data;
  first = queued = from;
  last = end;
  piecesReady = 0;
  const size_t pieces = end > from ? (end - from + Piece - 1) / Piece : 0;
  ready.reset(new std::atomic<bool>[pieces]);
  for (size_t i = 0; i < pieces; ++i) ready[i] = false;
}

void CRoomAhead::queueUntil(size_t to) {
  to = std::min(to, last);
  // Pieces are queued whole, so queued may pass to: 9 MB asked for queues 16 MB if the room
  // reaches that far.
  for (; queued < to; queued = std::min(queued + Piece, last)) {
    uint8_t* begin = base + queued;
    const size_t length = std::min(Piece, last - queued);
    std::atomic<bool>* done = &ready[pieceOf(queued)];
    tasks.queueHelp([this, begin, length, done] {
      prepareForWrites(begin, length);
      done->store(true);
      tasks.wake();
    });
  }
}

void CRoomAhead::waitFor(size_t to) {
  // A piece not yet queued has no task to set its flag, so the wait stops at queued.
  to = std::min(to, queued);
  if (to <= first) return;
  const size_t end = pieceOf(to - 1) + 1;
  while (piecesReady < end && ready[piecesReady].load()) ++piecesReady;
  if (piecesReady == end) return;
  tasks.helpUntil([this, end] {
    while (piecesReady < end && ready[piecesReady].load()) ++piecesReady;
    return piecesReady == end;
  });
}

}  // namespace Util
