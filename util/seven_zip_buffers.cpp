#include "util/seven_zip_buffers.h"

#include <sys/mman.h>
#include <unistd.h>

// Linux 5.14 and later; an older kernel refuses the call, and the writes fault the pages in.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace Util {

void preferHugePages(void* data, size_t size) {
  constexpr uintptr_t Huge = uintptr_t(2) << 20;
  const uintptr_t begin = (uintptr_t(data) + Huge - 1) & ~(Huge - 1);
  const uintptr_t end = (uintptr_t(data) + size) & ~(Huge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void prepareForWrites(void* data, size_t size) {
  preferHugePages(data, size);
  const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (uintptr_t(data) + page - 1) & ~(page - 1);
  const uintptr_t end = (uintptr_t(data) + size) & ~(page - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

}  // namespace Util
