#pragma once
// Building byte records by hand and reading objects back from them.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fxlib/particle_system.h"
#include "tests/util/stream/stream_bytes.h"
#include "util/stream/memory_stream.h"

namespace FXLIBTest {

// Little-endian bytes of a hand-made record.
class CBytes {
 public:
  CBytes& u8(uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  CBytes& u32(uint32_t v) {
    for (int k = 0; k < 4; ++k) bytes.push_back(uint8_t(v >> (8 * k)));
    return *this;
  }
  CBytes& u64(uint64_t v) {
    for (int k = 0; k < 8; ++k) bytes.push_back(uint8_t(v >> (8 * k)));
    return *this;
  }
  CBytes& f32(float v) {
    uint32_t w;
    std::memcpy(&w, &v, 4);
    return u32(w);
  }
  CBytes& id(uint64_t v) {
    StreamBytes::appendId(bytes, v);
    return *this;
  }
  CBytes& named(const std::string& s) {
    StreamBytes::appendClassName(bytes, s);
    return *this;
  }
  CBytes& vec(float x, float y, float z) { return f32(x).f32(y).f32(z); }
  CBytes& str(const std::string& s) {
    u32(uint32_t(s.size()));
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  CBytes& append(const std::vector<uint8_t>& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return *this;
  }
  std::vector<uint8_t> bytes;
};

inline Util::CMemoryStream& readerOf(Util::CMemoryStream& stream, const std::vector<uint8_t>& b) {
  stream.reset(false);
  stream.setBuffer(b);
  return stream;
}

// A system's bytes as a shape of a version before 7 keeps them, with pointers in the wide form
// (8-byte ids, the class name at every first sight): records of older files are made from them.
inline std::vector<uint8_t> wideSystemBytes(FXLIB::CParticleSystem& system) {
  Util::CMemoryStream out(true);
  out.setPointerFormat(Util::IMStream::EPointerFormat::Wide);
  FXLIB::CParticleSystem* written = &system;
  out.serialFixedLinkPtr(written);
  return out.getBuffer();
}

// Writes the object through its serial and returns the bytes.
template <class T>
std::vector<uint8_t> writeBytes(T& object) {
  Util::CMemoryStream stream(true);
  object.serial(stream);
  return stream.getBuffer();
}

}  // namespace FXLIBTest
