#include "platform/system/utf8.h"

namespace sys {
namespace {

// Length of the sequence a lead byte starts, or 0 for a byte that cannot lead one.
std::size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

}  // namespace

bool decodeUtf8(const char* text, std::size_t size, std::uint32_t& codePoint, std::size_t& length) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  const std::size_t n = size > 0 ? sequenceLength(bytes[0]) : 0;
  if (n == 0 || n > size) {
    length = 1;
    return false;
  }
  std::uint32_t value = n == 1 ? bytes[0] : bytes[0] & (0x7Fu >> n);
  for (std::size_t k = 1; k < n; ++k) {
    if ((bytes[k] & 0xC0) != 0x80) {
      length = k;
      return false;
    }
    value = (value << 6) | (bytes[k] & 0x3F);
  }
  codePoint = value;
  length = n;
  return true;
}

}  // namespace sys
