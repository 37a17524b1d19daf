#pragma once
// Lists whose elements lie in memory exactly as a stream stores them (little-endian, unpadded):
// read and written in pieces rather than element by element.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "util/stream.h"

namespace Engine {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "packed lists move the little-endian bytes the stream stores");

// Reads count elements after a count already checked against the bytes left, in one piece.
template <class T>
void readPackedList(Util::IMStream& stream, uint32_t count, std::vector<T>& list) {
  static_assert(std::is_trivially_copyable_v<T>);
  list.resize(count);
  if (count) stream.serialBuffer(list.data(), uint32_t(count * sizeof(T)));
}

template <class T>
void writePackedList(Util::IMStream& stream, const std::vector<T>& list) {
  static_assert(std::is_trivially_copyable_v<T>);
  if (!list.empty())
    stream.serialBuffer(const_cast<T*>(list.data()), uint32_t(list.size() * sizeof(T)));
}

// The highest value at each position of a run of Stride-value records (a triangle's corners,
// say): out[j] is the highest of values[j], values[j + Stride], ... The lanes of running
// maxima become vector instructions: the lists are millions long. The lanes are signed (the
// instruction sets every x86-64 has compare signed 16-bit values), the values offset to fit.
template <size_t Stride>
void highestByPosition(const uint16_t* values, size_t records, uint16_t (&out)[Stride]) {
  constexpr size_t Lanes = Stride * 16;
  constexpr int Offset = 0x8000;
  int16_t lanes[Lanes];
  for (int16_t& lane : lanes) lane = INT16_MIN;
  const size_t count = records * Stride;
  const size_t whole = count / Lanes * Lanes;
  for (size_t i = 0; i < whole; i += Lanes)
    for (size_t k = 0; k < Lanes; ++k)
      lanes[k] = std::max(lanes[k], static_cast<int16_t>(values[i + k] - Offset));
  int highest[Stride];
  for (size_t j = 0; j < Stride; ++j) highest[j] = INT16_MIN + Offset;
  for (size_t k = 0; k < Lanes; ++k)
    highest[k % Stride] = std::max(highest[k % Stride], int(lanes[k]) + Offset);
  for (size_t i = whole; i < count; ++i)
    highest[i % Stride] = std::max(highest[i % Stride], int(values[i]));
  for (size_t j = 0; j < Stride; ++j) out[j] = static_cast<uint16_t>(highest[j]);
}

}  // namespace Engine
