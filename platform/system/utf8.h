#pragma once
// Reading UTF-8 one sequence at a time, for text from SDL's text input and from the GUI's callers.
#include <cstddef>
#include <cstdint>

namespace sys {

// Decodes the sequence at the start of text (size bytes). On success stores the code point and
// the sequence's length. A malformed sequence gives false and, in length, the bytes that belong
// to it: 1 for a byte that cannot lead a sequence or a sequence cut off by the end, otherwise the
// bytes before the first one that does not continue it. Code points are not range-checked.
bool decodeUtf8(const char* text, std::size_t size, std::uint32_t& codePoint, std::size_t& length);

}  // namespace sys
