#include "util/stream/storage.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace Util {

namespace StreamStorage {

namespace {

size_t pageSize() {
  static const size_t size = size_t(sysconf(_SC_PAGESIZE));
  return size;
}

size_t toPages(size_t bytes) { return (bytes + pageSize() - 1) / pageSize() * pageSize(); }

void* mapPages(size_t bytes) {
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return block == MAP_FAILED ? nullptr : block;
}

// All kinds of kept blocks of this thread together, and the kinds that kept one. Plain data: it
// outlives the kinds' own thread storage, whatever order the thread's end destroys them in.
thread_local size_t threadKept = 0;
thread_local CSpare* threadKinds = nullptr;
thread_local uint64_t threadClock = 0;

void unlist(CSpare& kind) {
  for (CSpare** link = &threadKinds; *link; link = &(*link)->next)
    if (*link == &kind) {
      *link = kind.next;
      break;
    }
  kind.next = nullptr;
  kind.listed = false;
}

void drop(CSpare& kind) {
  if (!kind.block) return;
  release(kind.block, kind.bytes);
  threadKept -= kind.bytes < threadKept ? kind.bytes : threadKept;
  kind.block = nullptr;
  kind.bytes = 0;
}

// The kind other than spared that kept its block longest ago; null when none keeps one.
CSpare* oldestBesides(const CSpare& spared) {
  CSpare* oldest = nullptr;
  for (CSpare* kind = threadKinds; kind; kind = kind->next)
    if (kind != &spared && kind->block && (!oldest || kind->keptAt < oldest->keptAt)) oldest = kind;
  return oldest;
}

}  // namespace

void* allocate(size_t bytes, size_t& granted) {
  if (bytes >= LargeBytes) {
    granted = toPages(bytes);
    return mapPages(granted);
  }
  granted = bytes;
  return std::malloc(bytes ? bytes : 1);
}

void* grow(void* block, size_t size, size_t used, size_t bytes, size_t& granted) {
  if (size >= LargeBytes) {
    granted = toPages(bytes);
    void* moved = mremap(block, size, granted, MREMAP_MAYMOVE);
    return moved == MAP_FAILED ? nullptr : moved;
  }
  if (bytes < LargeBytes) {
    granted = bytes;
    return std::realloc(block, bytes);
  }
  // From the heap to pages of its own: the one copy a block ever makes, of less than LargeBytes.
  void* pages = allocate(bytes, granted);
  if (!pages) return nullptr;
  std::memcpy(pages, block, used);
  std::free(block);
  return pages;
}

void shrink(void* block, size_t size, size_t bytes) {
  if (size < LargeBytes || bytes >= size) return;
  const size_t kept = toPages(bytes);
  if (kept < size) munmap(static_cast<char*>(block) + kept, size - kept);
}

void release(void* block, size_t size) {
  if (size >= LargeBytes)
    munmap(block, size);
  else
    std::free(block);
}

CSpare::~CSpare() {
  drop(*this);
  if (listed) unlist(*this);
}

bool keep(CSpare& kind, void* block, size_t bytes) {
  if (bytes > ThreadKeptBytes) return false;
  size_t othersLeft = threadKept - (kind.bytes < threadKept ? kind.bytes : threadKept);
  for (CSpare* oldest; othersLeft + bytes > ThreadKeptBytes && (oldest = oldestBesides(kind));) {
    othersLeft -= oldest->bytes < othersLeft ? oldest->bytes : othersLeft;
    drop(*oldest);
  }
  drop(kind);
  kind.block = block;
  kind.bytes = bytes;
  kind.keptAt = ++threadClock;
  threadKept += bytes;
  if (!kind.listed) {
    kind.next = threadKinds;
    threadKinds = &kind;
    kind.listed = true;
  }
  return true;
}

void* take(CSpare& kind, size_t& bytes) {
  void* block = kind.block;
  bytes = kind.bytes;
  threadKept -= bytes < threadKept ? bytes : threadKept;
  kind.block = nullptr;
  kind.bytes = 0;
  return block;
}

}  // namespace StreamStorage

}  // namespace Util
