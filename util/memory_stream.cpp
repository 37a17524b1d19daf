/*
 * A growable byte buffer with one cursor, used either for reading or for writing as the inherited
 * direction flag says. A reset empties it and chooses the direction; setBuffer loads bytes and
 * rewinds but keeps the direction.
 */
#include "util/memory_stream.h"

#include <cstring>
#include <stdexcept>

namespace Util {

CMemoryStream::CMemoryStream(bool write) { reset(write); }

void CMemoryStream::reset(bool write) {
  buffer.clear();
  setReading(!write);
  position = 0;
  clearPointerTable();
}

void CMemoryStream::setBuffer(const std::vector<uint8_t>& bytes) {
  position = 0;
  buffer = bytes;
}

void CMemoryStream::serialBuffer(void* data, uint32_t size) {
  if (reading) {
    // Summed in 64 bits: at position 10, a size of 4294967295 would wrap to 9 in 32 bits and pass.
    if (uint64_t(position) + size > buffer.size())
      throw EStreamFormatException("Trying to read past the end of a memory stream");
    if (size) std::memcpy(data, buffer.data() + position, size);
    position += size;
    return;
  }
  uint64_t end = uint64_t(position) + size;
  if (end > UINT32_MAX) throw std::length_error("memory stream larger than 4 GiB");
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (position == buffer.size()) {
    buffer.insert(buffer.end(), bytes, bytes + size);  // the usual case: appending
  } else {
    // Writing 5 bytes at position 2 of a 4-byte buffer grows it to 7, replacing two bytes and
    // adding three.
    if (end > buffer.size()) buffer.resize(size_t(end));
    if (size) std::memcpy(buffer.data() + position, bytes, size);
  }
  position = uint32_t(end);
}

void CMemoryStream::readBytes(std::vector<uint8_t>& bytes, uint32_t count) {
  if (!reading) throw std::logic_error("CMemoryStream::readBytes on a writing stream");
  // Checked before assigning, so an oversized count throws without allocating and leaves the
  // output untouched.
  if (uint64_t(position) + count > buffer.size())
    throw EStreamFormatException("Trying to read past the end of a memory stream");
  const auto first = buffer.begin() + position;
  bytes.assign(first, first + count);
  position += count;
}

uint32_t CMemoryStream::getPosition() const { return reading ? position : uint32_t(buffer.size()); }

// The comparison keeps the unsigned subtraction from wrapping.
uint64_t CMemoryStream::getBytesLeft() const {
  return reading && position < buffer.size() ? buffer.size() - position : 0;
}

}  // namespace Util
