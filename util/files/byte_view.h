#pragma once
// A read-only view of bytes held elsewhere: a file in memory, a mapped file, a buffer.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Util {

class CByteView {
 public:
  CByteView() = default;
  CByteView(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  // Views the vector's bytes as they are now: growing the vector invalidates the view.
  CByteView(const std::vector<uint8_t>& bytes) : m_data(bytes.data()), m_size(bytes.size()) {}

  const uint8_t* data() const { return m_data; }
  size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  const uint8_t& operator[](size_t i) const { return m_data[i]; }

 private:
  const uint8_t* m_data = nullptr;
  size_t m_size = 0;
};

}  // namespace Util
