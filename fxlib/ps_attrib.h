#pragma once
// Per-element storage of the particle library: a dense array whose maximum size the owning
// located controls. Removal moves the last element into the freed index, so indices stay
// dense and every array of a located stays aligned with the others.
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "util/math/vector.h"
#include "util/stream/stream.h"

namespace FXLIB {

// The smallest power of two not below n (1 for n <= 1).
uint32_t nextPowerOfTwo(uint32_t n);

// How one element travels in a stream, and the fewest bytes it takes there (used to check a
// stored count against the bytes left before anything is sized from it).
template <class T>
struct CPSAttribElementIO {
  static constexpr uint64_t MinStreamSize = 1;
  static void serial(Util::IMStream& stream, T& value) { value.serial(stream); }
};

template <class T>
struct CPSAttribScalarIO {
  static constexpr uint64_t MinStreamSize = sizeof(T);
  static void serial(Util::IMStream& stream, T& value) { stream.serial(value); }
};
template <>
struct CPSAttribElementIO<float> : CPSAttribScalarIO<float> {};
template <>
struct CPSAttribElementIO<int32_t> : CPSAttribScalarIO<int32_t> {};
template <>
struct CPSAttribElementIO<uint32_t> : CPSAttribScalarIO<uint32_t> {};
template <>
struct CPSAttribElementIO<Util::CVector> {
  static constexpr uint64_t MinStreamSize = 12;
  static void serial(Util::IMStream& stream, Util::CVector& value) { stream.serial(value); }
};

template <class T>
class CPSAttrib {
 public:
  using TContainer = std::vector<T>;
  using iterator = typename TContainer::iterator;
  using const_iterator = typename TContainer::const_iterator;

  // Version written by serial.
  static constexpr uint32_t StreamVersion = 5;
  // A stored maximum size is kept as it is, but storage reserved while reading stops here:
  // a file cannot make the reader allocate more than its elements need beyond this.
  static constexpr uint32_t MaxReserveOnRead = 65536;

  uint32_t getSize() const { return uint32_t(elements.size()); }
  uint32_t getMaxSize() const { return maxSize; }
  uint32_t getCapacity() const { return uint32_t(elements.capacity()); }
  bool empty() const { return elements.empty(); }

  T& operator[](uint32_t index) { return elements[index]; }
  const T& operator[](uint32_t index) const { return elements[index]; }
  iterator begin() { return elements.begin(); }
  iterator end() { return elements.end(); }
  const_iterator begin() const { return elements.begin(); }
  const_iterator end() const { return elements.end(); }
  T* data() { return elements.data(); }
  const T* data() const { return elements.data(); }

  // Appends value and returns its index; -1 (nothing stored) when the array already holds
  // maxSize elements and more than one.
  int32_t insert(const T& value) {
    if (elements.size() == maxSize && elements.size() > 1) return -1;
    elements.push_back(value);
    return int32_t(elements.size() - 1);
  }

  // The last element takes the removed one's place; order is not kept.
  void remove(uint32_t index) {
    if (index + 1 != elements.size()) elements[index] = elements.back();
    elements.pop_back();
  }

  // Reserves room for n (never shrinks) and makes n the maximum size; elements beyond n stay.
  void resize(uint32_t n) {
    reserve(n);
    maxSize = n;
  }
  void setMaxSize(uint32_t n) { resize(n); }

  // Moves the elements into storage of exactly n when the capacity is below n.
  void reserve(uint32_t n) {
    if (elements.capacity() >= n) return;
    if (n > elements.max_size()) throw std::length_error("CPSAttrib::reserve");
    TContainer larger;
    larger.reserve(n);
    larger.assign(elements.begin(), elements.end());
    elements.swap(larger);
  }

  void clear() { elements.clear(); }

  void swap(CPSAttrib& other) {
    elements.swap(other.elements);
    std::swap(maxSize, other.maxSize);
  }

  void serial(Util::IMStream& stream) {
    uint32_t version = stream.serialVersion(StreamVersion);
    if (!stream.isReading()) {
      writeRecord(stream);
      return;
    }
    switch (version) {
      case 1:
        readVersion1(stream);
        break;
      case 2:
        break;
      default:
        readElements(stream, version);
        break;
    }
  }

 private:
  using TIO = CPSAttribElementIO<T>;

  void writeRecord(Util::IMStream& stream) {
    uint32_t count = getSize();
    stream.serial(maxSize);
    stream.serial(count);
    for (T& value : elements) TIO::serial(stream, value);
  }

  void reserveForRead(Util::IMStream& stream, uint32_t n, uint32_t count) {
    // The stored size may be huge in a damaged file: room beyond the elements actually
    // present is reserved only up to a bound.
    stream.checkCount(count, TIO::MinStreamSize);
    reserve(std::min<uint32_t>(n, std::max<uint32_t>(MaxReserveOnRead, getSize() + count)));
  }

  void readVersion1(Util::IMStream& stream) {
    uint32_t ignored = 0, storedMax = 0, count = 0;
    stream.serial(ignored);
    stream.serial(storedMax);
    stream.serial(count);
    reserveForRead(stream, storedMax, count);
    maxSize = storedMax;
    for (uint32_t i = 0; i < count; ++i) {
      T value{};
      TIO::serial(stream, value);
      elements.push_back(value);
    }
  }

  void readElements(Util::IMStream& stream, uint32_t version) {
    uint32_t storedMax = 0, count = 0, capacity = 0;
    stream.serial(storedMax);
    elements.clear();
    stream.serial(count);
    if (version == 3) stream.serial(capacity);
    reserveForRead(stream, storedMax, count);
    maxSize = storedMax;
    uint32_t kept = count;
    if (version == 3) kept = std::min(count, capacity);
    if (version == 4) kept = std::min(count, storedMax);
    elements.assign(kept, T{});
    for (T& value : elements) TIO::serial(stream, value);
    for (uint32_t i = kept; i < count; ++i) {
      T dropped{};
      TIO::serial(stream, dropped);
    }
  }

  TContainer elements;
  uint32_t maxSize = 1;
};

}  // namespace FXLIB
