#include "util/stream/memory_stream.h"

#include <cstring>
#include <stdexcept>
#include <utility>

namespace Util {

CMemoryStream::CMemoryStream(bool write) { reset(write); }

void CMemoryStream::reset(bool write) {
  buffer.clear();
  setReading(!write);
  position = 0;
  showBuffer();
  clearPointerTable();
}

void CMemoryStream::setBuffer(const std::vector<uint8_t>& bytes) {
  position = 0;
  buffer = bytes;
  showBuffer();
}

void CMemoryStream::setBuffer(std::vector<uint8_t>&& bytes) {
  position = 0;
  buffer = std::move(bytes);
  showBuffer();
}

std::vector<uint8_t> CMemoryStream::takeBuffer() {
  std::vector<uint8_t> taken = std::move(buffer);
  buffer.clear();
  position = 0;
  showBuffer();
  return taken;
}

// Reading goes through the window onto the buffer, whose offset is the read position; writing at
// the end appends to the buffer without a virtual call.
void CMemoryStream::showBuffer() {
  windowBytes = reading ? buffer.data() : nullptr;
  windowSize = reading ? buffer.size() : 0;
  windowAt = reading ? position : 0;
  appendTo = !reading && position == buffer.size() ? &buffer : nullptr;
}

void CMemoryStream::setPosition(uint32_t offset) {
  position = offset;
  if (reading)
    windowAt = offset;
  else
    appendTo = position == buffer.size() ? &buffer : nullptr;
}

void CMemoryStream::serialBuffer(void* data, uint32_t size) {
  if (reading) {
    if (windowAt + size > buffer.size())
      throw EStreamFormatException("Trying to read past the end of a memory stream");
    if (size) std::memcpy(data, buffer.data() + windowAt, size);
    windowAt += size;
    return;
  }
  const size_t at = appendTo ? buffer.size() : position;
  const uint64_t end = uint64_t(at) + size;
  if (end > UINT32_MAX) throw std::length_error("memory stream larger than 4 GiB");
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (at == buffer.size()) {
    // The usual case: appending. The buffer grows as vectors do, from memory the allocator hands
    // out again: a buffer that takes fresh pages (an own mapping) pays a fault and a cleared page
    // every 4 KB, which costs more than the copies of growing once the bytes are handed over.
    buffer.insert(buffer.end(), bytes, bytes + size);
  } else {
    if (end > buffer.size()) buffer.resize(size_t(end));
    if (size) std::memcpy(buffer.data() + at, bytes, size);
  }
  position = uint32_t(end);
  appendTo = position == buffer.size() ? &buffer : nullptr;
}

uint32_t CMemoryStream::getPosition() const {
  return reading ? uint32_t(windowAt) : uint32_t(buffer.size());
}

uint64_t CMemoryStream::getBytesLeft() const {
  return reading && windowAt < buffer.size() ? buffer.size() - windowAt : 0;
}

}  // namespace Util
