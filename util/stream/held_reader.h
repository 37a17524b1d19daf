#pragma once
// A record of a common shape read straight from the bytes a stream holds in memory: its fields
// are taken one after another from a cursor over those bytes, in the stream's own forms, and the
// stream moves past them only when the caller commits. A record the cursor cannot take (its bytes
// not held, fewer left than it needs, or a shape the caller leaves to its general read) leaves
// the stream where it was, for the general read to take it, or to refuse it with its message.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "util/math/aabbox.h"
#include "util/math/matrix34.h"
#include "util/stream/stream.h"

namespace Util {

// A matrix as a stream stores it: the rotation's nine values by rows, then the translation.
constexpr uint64_t StoredMatrixBytes = 12 * sizeof(float);
inline void storedMatrix(const uint8_t* bytes, CMatrix34& matrix) {
  float values[12];
  std::memcpy(values, bytes, sizeof values);
  std::memcpy(matrix.m.m, values, sizeof matrix.m.m);
  matrix.t.set(values[9], values[10], values[11]);
}
// A box as a stream stores it: its minimum corner, then its maximum.
constexpr uint64_t StoredBoxBytes = 6 * sizeof(float);
inline void storedBox(const uint8_t* bytes, CAABBox& box) {
  float values[6];
  std::memcpy(values, bytes, sizeof values);
  box.min.set(values[0], values[1], values[2]);
  box.max.set(values[3], values[4], values[5]);
}
// Whether the stored matrix is the identity, bit for bit, as storedMatrix would make it. Asked
// of the bytes themselves: a matrix just made from them and read back whole would wait on the
// stores that made it.
inline bool isStoredIdentity(const uint8_t* bytes) {
  static_assert(
      sizeof(CMatrix34) == StoredMatrixBytes && offsetof(CMatrix34, t) == sizeof(CMatrix3),
      "a matrix lies in memory as it is stored");
  return std::memcmp(bytes, &CMatrix34::Identity, StoredMatrixBytes) == 0;
}

class CHeldReader {
 public:
  explicit CHeldReader(const IMStream& stream) : begin(stream.peekHeldBytes(left)), at(begin) {}

  // Each read is false, with nothing taken and the value as it was, when too few bytes are left.
  template <class T>
  bool read(T& value) {
    // A flag is stored as a byte that may hold any value: the stream's own read takes it.
    static_assert(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>,
                  "numbers only: other values have forms of their own");
    if (left < sizeof(T)) return false;
    std::memcpy(&value, at, sizeof(T));
    step(sizeof(T));
    return true;
  }
  bool read(CMatrix34& matrix) {
    if (left < StoredMatrixBytes) return false;
    storedMatrix(at, matrix);
    step(StoredMatrixBytes);
    return true;
  }
  // A box: its minimum corner, then its maximum corner.
  bool read(CAABBox& box) {
    if (left < StoredBoxBytes) return false;
    storedBox(at, box);
    step(StoredBoxBytes);
    return true;
  }
  // Whether size bytes are left to read.
  bool holds(uint64_t size) const { return left >= size; }
  // The next Size bytes, seen where they are held.
  template <uint64_t Size>
  bool view(const uint8_t*& bytes) {
    if (left < Size) return false;
    bytes = at;
    step(Size);
    return true;
  }
  // A text: its length, then its bytes, seen where they are held.
  bool readText(std::string_view& text) {
    uint32_t length = 0;
    if (left < sizeof length) return false;
    std::memcpy(&length, at, sizeof length);
    if (left - sizeof length < length) return false;
    text = std::string_view(reinterpret_cast<const char*>(at + sizeof length), length);
    step(sizeof length + length);
    return true;
  }
  // The next Size bytes, when each is zero.
  template <uint64_t Size>
  bool readZeros() {
    return readZeros(Size);
  }
  bool readZeros(uint64_t size) {
    if (left < size || !IMStream::allZero(at, size)) return false;
    step(size);
    return true;
  }

  // Moves the stream past everything taken.
  void commit(IMStream& stream) const { stream.takeHeldBytes(uint64_t(at - begin)); }

 private:
  void step(uint64_t size) {
    at += size;
    left -= size;
  }

  uint64_t left = 0;  // declared before begin, whose peek sets it
  const uint8_t* const begin;
  const uint8_t* at;
};

}  // namespace Util
