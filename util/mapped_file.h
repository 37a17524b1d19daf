#pragma once
// A whole disk file mapped read-only into memory: its bytes are read straight from the
// system's file cache, neither copied into a buffer nor cleared first.
#include <string>

#include "util/byte_view.h"

namespace Util {

class CMappedFile {
 public:
  CMappedFile() = default;
  ~CMappedFile() { close(); }
  CMappedFile(const CMappedFile&) = delete;
  CMappedFile& operator=(const CMappedFile&) = delete;

  // Maps the file (its name taken as toDiskPath takes it); false when it is missing, empty,
  // a directory or cannot be mapped. A file mapped before is unmapped first.
  bool open(const std::string& path);
  void close();
  CByteView bytes() const { return CByteView(static_cast<const uint8_t*>(m_address), m_size); }

 private:
  void* m_address = nullptr;
  size_t m_size = 0;
};

}  // namespace Util
