#pragma once
#include <cstdint>
#include <vector>

#include "util/stream/stream.h"

namespace Util {

// A stream over a byte buffer in memory.
class CMemoryStream : public IMStream {
 public:
  explicit CMemoryStream(bool write);

  // Empties the buffer and the pointer-id table and sets the direction.
  void reset(bool write);
  // Copies bytes in as the data to read, from the start (after reset(false)).
  void setBuffer(const std::vector<uint8_t>& bytes);
  // Takes the bytes over instead of copying them.
  void setBuffer(std::vector<uint8_t>&& bytes);
  const std::vector<uint8_t>& getBuffer() const { return buffer; }
  // Hands the bytes over without a copy; the stream is left empty, with nothing to read.
  std::vector<uint8_t> takeBuffer();
  // Moves the read or write offset; a read from beyond the end throws as any other.
  void setPosition(uint32_t offset);
  // Forgets the shared objects met so far, so that the next read builds new ones.
  using IMStream::clearPointerTable;

  // Throws EStreamFormatException "Trying to read past the end of a memory stream" on a read
  // past the end; writing grows the buffer.
  void serialBuffer(void* data, uint32_t size) override;
  // The read offset while reading; the buffer size while writing.
  uint32_t getPosition() const override;
  uint64_t getBytesLeft() const override;

 private:
  void showBuffer();
  std::vector<uint8_t> buffer;
  // Writing: where the next bytes go, when that is not the end (reading keeps its offset
  // apart, in the window).
  uint32_t position = 0;
};

}  // namespace Util
