#include "util/seven_zip_buffers.h"

#include <sys/mman.h>

namespace Util {

void preferHugePages(void* data, size_t size) {
  constexpr uintptr_t Huge = uintptr_t(2) << 20;
  const uintptr_t begin = (uintptr_t(data) + Huge - 1) & ~(Huge - 1);
  const uintptr_t end = (uintptr_t(data) + size) & ~(Huge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace Util
