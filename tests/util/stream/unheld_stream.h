#pragma once
// A stream that holds none of its bytes in memory, for tests of the reading path every field
// takes through serialBuffer.
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "util/stream/stream.h"

namespace StreamBytes {

// Made not to tell how many bytes it has left, as a pipe's stream cannot, it fails a record cut
// short only where its bytes run out.
class CUnheldStream : public Util::IMStream {
 public:
  explicit CUnheldStream(std::vector<uint8_t> data, bool tellsBytesLeft = true)
      : bytes(std::move(data)), tells(tellsBytesLeft) {
    reading = true;
  }
  void serialBuffer(void* data, uint32_t size) override {
    if (size > bytes.size() - at) throw Util::EStreamFormatException("past the end");
    std::memcpy(data, bytes.data() + at, size);
    at += size;
  }
  uint64_t getBytesLeft() const override { return tells ? bytes.size() - at : UINT64_MAX; }
  uint32_t getPosition() const override { return uint32_t(at); }

 private:
  std::vector<uint8_t> bytes;
  size_t at = 0;
  bool tells = true;
};

}  // namespace StreamBytes
