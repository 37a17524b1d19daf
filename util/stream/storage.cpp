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

// All kinds of kept blocks of this thread together.
thread_local size_t threadKept = 0;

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

bool keep(size_t more) {
  if (threadKept + more > ThreadKeptBytes) return false;
  threadKept += more;
  return true;
}

void unkeep(size_t bytes) { threadKept -= bytes < threadKept ? bytes : threadKept; }

}  // namespace StreamStorage

}  // namespace Util
