/*
 * Builds two kinds of input for the tests: byte sequences to compare with or feed to a stream, and
 * small linear tracks from lists of keys. CBytes appends to one vector and returns itself, so a
 * layout reads as a chain of fields whose order is the order in the stream.
 */
#pragma once
// Builders shared by the animation tests.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "anim/track_bezier.h"
#include "anim/track_const.h"
#include "anim/track_linear.h"
#include "anim/track_sampled.h"
#include "tests/util/stream/stream_bytes.h"

namespace AnimTest {

// Little-endian bytes as a stream stores them.
class CBytes {
 public:
  CBytes& u32(uint32_t v) {
    // Low byte first: 0x1234 becomes 34 12 00 00.
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
    return *this;
  }
  CBytes& f32(float f) {
    uint32_t v;
    // Copies the bit pattern; a cast would convert the number instead.
    std::memcpy(&v, &f, 4);
    return u32(v);
  }
  CBytes& u8(uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  CBytes& u64(uint64_t v) {
    u32(uint32_t(v));
    return u32(uint32_t(v >> 32));
  }
  CBytes& text(const std::string& s) {
    // A 32-bit length goes first and no terminator follows, whereas raw() adds the bare letters.
    u32(uint32_t(s.size()));
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  CBytes& id(uint64_t v) {
    StreamBytes::appendId(bytes, v);
    return *this;
  }
  CBytes& named(const std::string& s) {
    StreamBytes::appendClassName(bytes, s);
    return *this;
  }
  CBytes& raw(const char* letters) {
    bytes.insert(bytes.end(), letters, letters + std::strlen(letters));
    return *this;
  }
  std::vector<uint8_t> bytes;
};

template <class T>
std::unique_ptr<Anim::CTrackLinear<T>> linearTrack(std::vector<std::pair<float, T>> keys) {
  auto track = std::make_unique<Anim::CTrackLinear<T>>();
  // Keys keep the order given and are not sorted or merged, so two at the same time are possible.
  for (const auto& [time, value] : keys) {
    typename Anim::CTrackLinear<T>::CKey key;
    key.Time = time;
    key.Value = value;
    track->Keys.push_back(key);
  }
  return track;
}

inline std::unique_ptr<Anim::CTrackLinear<float>> floatRamp(float t0, float v0, float t1,
                                                            float v1) {
  return linearTrack<float>({{t0, v0}, {t1, v1}});
}

inline std::unique_ptr<Anim::CTrackLinear<Util::CVector>> vectorRamp(float t0,
                                                                     const Util::CVector& v0,
                                                                     float t1,
                                                                     const Util::CVector& v1) {
  return linearTrack<Util::CVector>({{t0, v0}, {t1, v1}});
}

}  // namespace AnimTest
