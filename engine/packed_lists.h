#pragma once
// Lists whose records lie in memory exactly as a stream stores them (little-endian, unpadded):
// read and written in pieces rather than record by record.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "util/stream/stream.h"

namespace Engine {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "packed lists move the little-endian bytes the stream stores");

// Small enough to stay in the first-level cache from its read to the last look at it.
constexpr size_t PackedPieceBytes = 8192;

// Records of a piece: whole blocks of 16 where the piece holds them, for the running maxima
// below.
template <class T>
constexpr uint32_t packedPieceRecords() {
  constexpr size_t records = PackedPieceBytes / sizeof(T);
  return uint32_t(records >= 16 ? records / 16 * 16 : std::max<size_t>(records, 1));
}

// The records of the list as they are, read straight into the list a piece at a time, so that
// look(first, n) sees each piece while it is still in the cache. Records the stream holds in
// memory are appended from there as they are where they are aligned as a T; trivial records
// that are not go through a piece on the stack (block copies in the cache, nothing cleared
// first). Others are read over a cleared piece, which is still in the cache when the read
// overwrites it.
template <class T, class TLook>
void readPackedList(Util::IMStream& stream, uint32_t count, std::vector<T>& list, TLook&& look) {
  static_assert(std::is_trivially_copyable_v<T>);
  constexpr uint32_t PieceRecords = packedPieceRecords<T>();
  list.clear();
  list.reserve(count);
  const uint64_t size = uint64_t(count) * sizeof(T);
  const uint8_t* held = stream.takeHeldBytes(size, std::is_trivial_v<T> ? 1 : alignof(T));
  if (held) {
    const bool aligned = reinterpret_cast<uintptr_t>(held) % alignof(T) == 0;
    alignas(T) uint8_t piece[PieceRecords * sizeof(T)];
    for (uint32_t done = 0; done < count;) {
      const uint32_t n = std::min(PieceRecords, count - done);
      const uint8_t* from = held + size_t(done) * sizeof(T);
      if (!aligned) from = static_cast<const uint8_t*>(std::memcpy(piece, from, n * sizeof(T)));
      const T* records = reinterpret_cast<const T*>(from);
      list.insert(list.end(), records, records + n);
      look(static_cast<const T*>(list.data() + done), size_t(n));
      done += n;
    }
    return;
  }
  for (uint32_t done = 0; done < count;) {
    const uint32_t n = std::min(PieceRecords, count - done);
    list.resize(done + n);
    T* piece = list.data() + done;
    stream.serialBuffer(piece, uint32_t(n * sizeof(T)));
    look(static_cast<const T*>(piece), size_t(n));
    done += n;
  }
}

template <class T>
void readPackedList(Util::IMStream& stream, uint32_t count, std::vector<T>& list) {
  readPackedList(stream, count, list, [](const T*, size_t) {});
}

template <class T>
void writePackedList(Util::IMStream& stream, const std::vector<T>& list) {
  static_assert(std::is_trivially_copyable_v<T>);
  if (!list.empty())
    stream.serialBuffer(const_cast<T*>(list.data()), uint32_t(list.size() * sizeof(T)));
}

// Running maxima keep 16-bit values in signed lanes (the instruction sets every x86-64 has
// compare signed 16-bit values), each value less this offset.
constexpr int LaneOffset = 0x8000;

// The running maxima of 16 lanes over whole blocks of 16 values (count a multiple of 16): built
// for the processor's widest vector instructions where it has them.
void raiseSixteenLanes(int16_t* lanes, const uint16_t* values, size_t count);

// The highest value at each position j of runs of Stride-value records (a triangle's corners,
// say): values[j], values[j + Stride], ..., over every run added. Blocks of 16 single values,
// or of 8 records of several, go through lanes of running maxima in vector registers (see
// LaneOffset).
template <size_t Stride>
class CHighestByPosition {
 public:
  CHighestByPosition() {
    for (int16_t& lane : lanes) lane = INT16_MIN;
  }

  void add(const uint16_t* values, size_t records) {
    const size_t count = records * Stride;
    size_t whole = 0;
    if constexpr (Lanes == 16) {
      whole = count / Lanes * Lanes;
      raiseSixteenLanes(lanes, values, whole);
    } else {
      whole = raiseBlocks(values, count);
    }
    for (size_t i = whole; i < count; ++i) rest[i % Stride] = std::max(rest[i % Stride], values[i]);
  }

  // 0 where nothing was added.
  uint16_t at(size_t j) const {
    int found = rest[j];
    for (size_t k = j; k < Lanes; k += Stride) found = std::max(found, int(lanes[k]) + Offset);
    return static_cast<uint16_t>(found);
  }

 private:
  static constexpr size_t Lanes = Stride * 16;
  static constexpr int Offset = LaneOffset;

  // Blocks of Stride * 8 values through Stride vectors of eight lanes kept in registers: lane k
  // holds position k % Stride in every block. Returns the values taken.
  size_t raiseBlocks(const uint16_t* values, size_t count) {
#ifdef __SSE2__
    constexpr size_t Block = Stride * 8;
    const size_t whole = count / Block * Block;
    const __m128i offset = _mm_set1_epi16(int16_t(Offset));
    __m128i running[Stride];
    for (size_t v = 0; v < Stride; ++v)
      running[v] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes + 8 * v));
    for (size_t i = 0; i < whole; i += Block)
#pragma GCC unroll 16
      for (size_t v = 0; v < Stride; ++v) {
        const __m128i loaded =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i + 8 * v));
        running[v] = _mm_max_epi16(running[v], _mm_xor_si128(loaded, offset));
      }
    for (size_t v = 0; v < Stride; ++v)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes + 8 * v), running[v]);
    return whole;
#else
    // Local lanes: the values could alias the members, which would keep them out of registers.
    const size_t whole = count / Lanes * Lanes;
    int16_t running[Lanes];
    std::copy(lanes, lanes + Lanes, running);
    for (size_t i = 0; i < whole; i += Lanes)
      for (size_t k = 0; k < Lanes; ++k)
        running[k] = std::max(running[k], static_cast<int16_t>(values[i + k] - Offset));
    std::copy(running, running + Lanes, lanes);
    return whole;
#endif
  }

  int16_t lanes[Lanes];
  uint16_t rest[Stride] = {};
};

}  // namespace Engine
