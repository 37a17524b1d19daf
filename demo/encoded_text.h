#pragma once
// Texts the program keeps out of its plain string data (the window title, the web addresses):
// encoded when compiled, decoded when used.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Demo {

namespace EncodedTextDetail {
constexpr uint8_t keyAt(size_t i) { return static_cast<uint8_t>(0xA7u ^ (i * 29u + 11u)); }
}  // namespace EncodedTextDetail

template <size_t N>
struct CEncodedText {
  std::array<uint8_t, N - 1> bytes{};

  std::string decode() const {
    std::string text(N - 1, '\0');
    for (size_t i = 0; i + 1 < N; ++i)
      text[i] = static_cast<char>(bytes[i] ^ EncodedTextDetail::keyAt(i));
    return text;
  }
};

template <size_t N>
constexpr CEncodedText<N> encodeText(const char (&text)[N]) {
  CEncodedText<N> encoded;
  for (size_t i = 0; i + 1 < N; ++i)
    encoded.bytes[i] =
        static_cast<uint8_t>(static_cast<uint8_t>(text[i]) ^ EncodedTextDetail::keyAt(i));
  return encoded;
}

}  // namespace Demo
