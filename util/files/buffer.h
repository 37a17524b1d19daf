#pragma once
// A disk file read into memory, in a buffer that is not cleared first (a vector would write
// every byte twice): the whole file, or only its first bytes with the rest read where asked,
// straight into the caller's memory.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "util/files/byte_view.h"

namespace Util {

class CFileBuffer {
 public:
  CFileBuffer() = default;
  ~CFileBuffer();
  CFileBuffer(const CFileBuffer&) = delete;
  CFileBuffer& operator=(const CFileBuffer&) = delete;

  // Reads the file (its name taken as toDiskPath takes it); false when it is missing, empty, a
  // directory or cannot be read whole, leaving the buffer empty.
  bool load(const std::string& path);
  // As load, but reads only the first headBytes of a larger file and keeps it open for the rest.
  bool open(const std::string& path, size_t headBytes);
  // Reads what open left on disk; false, leaving the buffer empty, when it cannot.
  bool readRest();

  // The bytes in memory: the whole file, or its first bytes.
  CByteView bytes() const { return CByteView(m_bytes.get(), m_size); }
  bool isWhole() const { return m_size == m_fileSize; }
  // The file's size when it was opened.
  uint64_t fileSize() const { return m_fileSize; }
  // Copies the file's bytes from `at` on, from memory or from the disk; fewer than n at the
  // end, or once the file got shorter than it was.
  size_t readAt(uint64_t at, void* out, size_t n) const;

 private:
  void clear();

  std::unique_ptr<uint8_t[]> m_bytes;
  size_t m_size = 0;
  uint64_t m_fileSize = 0;
  int m_descriptor = -1;  // open while the file is not whole in memory
};

}  // namespace Util
