#pragma once
// The bytes of a 7z archive as the reader takes them: a regular file is read where they are asked
// for (its headers first, then each folder's packed streams as they are decoded), so that the
// archive is never held whole beside the files taken from it; anything else (a pipe, a device, an
// archive behind a stub) is read whole into memory first. Reads are positioned, so threads may
// read at once.
#include <cstddef>
#include <cstdint>
#include <string>

namespace Util {

class CSevenZipSource {
 public:
  // Bytes in memory, which stay the caller's.
  CSevenZipSource(const uint8_t* inMemory, size_t size) : bytes(inMemory), length(size) {}
  // A regular file of the given size, open for reading; the descriptor stays the caller's.
  CSevenZipSource(int file, uint64_t size) : descriptor(file), length(size) {}

  uint64_t size() const { return length; }
  // The bytes from `at` on where the archive is in memory; null where it is read from its file.
  const uint8_t* memory(uint64_t at = 0) const { return bytes ? bytes + at : nullptr; }
  // Copies n bytes from `at`; false when they cannot all be read (the file was cut short since
  // it was opened, or a read fails), with the cause in failure ("the archive cannot be read past
  // byte 1234: Input/output error", the position counted from the file's first byte).
  bool read(uint64_t at, void* out, size_t n, std::string* failure = nullptr) const;
  // The same bytes from `offset` on: an archive behind a stub, read as if it were alone.
  CSevenZipSource from(uint64_t offset) const;

 private:
  const uint8_t* bytes = nullptr;
  int descriptor = -1;
  uint64_t start = 0;  // where this view starts in the file
  uint64_t length = 0;
};

}  // namespace Util
