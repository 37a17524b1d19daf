#pragma once
// Pointer ids and class names as streams store them, for tests that write stream bytes by hand.
#include <cstdint>
#include <string>
#include <vector>

namespace StreamBytes {

// 7 bits a byte, low bits first: ids up to 127 take one byte, a null pointer is one 0.
inline void appendId(std::vector<uint8_t>& bytes, uint64_t id) {
  do {
    bytes.push_back(uint8_t((id & 0x7F) | (id > 0x7F ? 0x80 : 0)));
    id >>= 7;
  } while (id);
}

// A class named the first time in a stream: 0, the name's length, the name. Later objects of it
// give its number (from 1, in order of first naming) in its place.
inline void appendClassName(std::vector<uint8_t>& bytes, const std::string& name) {
  appendId(bytes, 0);
  appendId(bytes, name.size());
  bytes.insert(bytes.end(), name.begin(), name.end());
}

}  // namespace StreamBytes
