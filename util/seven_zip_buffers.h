#pragma once
// Buffers of the 7z reader that reach tens or hundreds of megabytes: an unpacked header, a large
// file's bytes. Their room is not zeroed before it is written over, and their memory is asked
// for in huge pages and made ready ahead of the writes that fill it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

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
// 2 MB and not one for each 4 KB.
void preferHugePages(void* data, size_t size);
// The same, and the pages of [data, data + size) made ready for writing at once: a fault for each
// page as the writes reach it costs many times more on some machines (virtual ones, which fault
// the host's pages in too) than asking for them all in one call. Nothing is written.
void prepareForWrites(void* data, size_t size);

}  // namespace Util
