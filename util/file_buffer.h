#pragma once
// A whole disk file read into memory, in a buffer that is not cleared first (a vector would
// write every byte twice).
#include <cstddef>
#include <memory>
#include <string>

#include "util/byte_view.h"

namespace Util {

class CFileBuffer {
 public:
  // Reads the file (its name taken as toDiskPath takes it); false when it is missing, empty, a
  // directory or cannot be read whole, leaving the buffer empty.
  bool load(const std::string& path);
  CByteView bytes() const { return CByteView(m_bytes.get(), m_size); }

 private:
  std::unique_ptr<uint8_t[]> m_bytes;
  size_t m_size = 0;
};

}  // namespace Util
