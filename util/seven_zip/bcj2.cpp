#include "util/seven_zip/bcj2.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Util {

namespace {

// How much of each stream is pulled from its decoder at a time: the code is most of the data.
constexpr size_t CodeBuffer = 64 * 1024;
constexpr size_t OtherBuffer = 16 * 1024;

const char* const StreamNames[] = {"code", "call", "jump", "range coder"};

// The range coder's probabilities: 11 bits, moved by a 32nd of what is left.
constexpr uint32_t ProbabilityBits = 11;
constexpr uint16_t EvenOdds = 1 << (ProbabilityBits - 1);
constexpr int MoveBits = 5;
constexpr uint32_t TopValue = 1u << 24;

// An x86 call (E8) or jump (E9), or a conditional jump (0F 80 to 0F 8F): the opcodes whose
// targets BCJ2 may have taken out.
bool isBranch(uint8_t before, uint8_t opcode) {
  return (opcode & 0xfe) == 0xe8 || (before == 0x0f && (opcode & 0xf0) == 0x80);
}

// How many of the first bytes, in steps of sixteen, hold no branch opcode and no 0F, which starts
// a conditional jump's: those the code gives as they are.
size_t plainBytes(const uint8_t* from, size_t size) {
  size_t at = 0;
#if defined(__SSE2__)
  const __m128i callOrJump = _mm_set1_epi8(char(0xe8)), low = _mm_set1_epi8(char(0xfe));
  const __m128i escape = _mm_set1_epi8(0x0f);
  for (; at + 16 <= size; at += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
    const __m128i found = _mm_or_si128(_mm_cmpeq_epi8(_mm_and_si128(bytes, low), callOrJump),
                                       _mm_cmpeq_epi8(bytes, escape));
    if (_mm_movemask_epi8(found)) break;
  }
#else
  (void)from;
  (void)size;
#endif
  return at;
}

}  // namespace

bool CBcj2Decoder::fail(std::string why, int errorCode) {
  if (reason.empty()) {
    reason = std::move(why);
    code = errorCode;
  }
  return false;
}

bool CBcj2Decoder::start(const CSevenZipSource& archive, const CSevenZipCoderStream* streams) {
  source = &archive;
  written = 0;
  previous = 0;
  pendingCount = pendingAt = 0;
  reason.clear();
  code = 0;
  std::fill(std::begin(probabilities), std::end(probabilities), EvenOdds);
  for (int which = Code; which <= RangeCoder; ++which) {
    CInput& input = inputs[which];
    input.stream = streams[which];
    input.at = input.end = 0;
    input.pulled = 0;
    input.shortByOne = false;
    const size_t room = which == Code ? CodeBuffer : OtherBuffer;
    input.buffer.resize(
        size_t(std::min<uint64_t>(room, std::max<uint64_t>(input.stream.unpackSize, 1))));
    if (!input.decoder.start(archive, input.stream, nullptr, input.stream.unpackSize))
      return fail(
          std::string("has a ") + StreamNames[which] + " stream that " + input.decoder.failure(),
          input.decoder.errorCode());
  }
  return startRangeCoder();
}

// The next bytes of a stream into its buffer, once it is used up. A stream that ends one byte
// before its size keeps what it gave: BCJ2 may not need its last byte.
bool CBcj2Decoder::fill(CInput& input, EStream which) {
  const uint64_t left = input.stream.unpackSize - input.pulled;
  if (left == 0 || input.shortByOne)
    return fail(std::string("has a ") + StreamNames[which] +
                " stream that ends before the data does");
  const size_t want = size_t(std::min<uint64_t>(left, input.buffer.size()));
  const bool whole = input.decoder.read(input.buffer.data(), want);
  const size_t got = size_t(input.decoder.given() - input.pulled);
  if (!whole) {
    if (!input.stream.bcj2Code || !input.decoder.endedOneShort() || got == 0)
      return fail(
          std::string("has a ") + StreamNames[which] + " stream that " + input.decoder.failure(),
          input.decoder.errorCode());
    input.shortByOne = true;
  }
  input.at = 0;
  input.end = got;
  input.pulled += got;
  return true;
}

bool CBcj2Decoder::take(EStream which, uint8_t& byte) {
  CInput& input = inputs[which];
  if (input.at == input.end && !fill(input, which)) return false;
  byte = input.buffer[input.at++];
  return true;
}

// The range coder's first five bytes: a zero its coder always writes first, then the value.
bool CBcj2Decoder::startRangeCoder() {
  uint8_t first = 0;
  if (!take(RangeCoder, first)) return false;
  if (first != 0)
    return fail("has a range coder stream that does not start with a zero byte (its first is " +
                std::to_string(first) + ")");
  value = 0;
  for (int i = 0; i < 4; ++i) {
    uint8_t byte = 0;
    if (!take(RangeCoder, byte)) return false;
    value = (value << 8) | byte;
  }
  if (value == 0xffffffffu)
    return fail("has a range coder stream whose first value no range coder writes");
  range = 0xffffffffu;
  return true;
}

bool CBcj2Decoder::decodeBit(uint16_t& probability, bool& bit) {
  const uint32_t bound = (range >> ProbabilityBits) * probability;
  bit = value >= bound;
  if (!bit) {
    range = bound;
    probability = uint16_t(probability + (((1u << ProbabilityBits) - probability) >> MoveBits));
  } else {
    range -= bound;
    value -= bound;
    probability = uint16_t(probability - (probability >> MoveBits));
  }
  if (range >= TopValue) return true;
  uint8_t byte = 0;
  if (!take(RangeCoder, byte)) return false;
  range <<= 8;
  value = (value << 8) | byte;
  return true;
}

// After a branch opcode: whether its target was taken out, and if so the target, made relative
// to the end of the instruction again.
bool CBcj2Decoder::convert(uint8_t opcode) {
  uint16_t& probability = opcode == 0xe8   ? probabilities[previous]
                          : opcode == 0xe9 ? probabilities[256]
                                           : probabilities[257];
  bool takenOut = false;
  if (!decodeBit(probability, takenOut)) return false;
  if (!takenOut) {
    previous = opcode;
    return true;
  }
  const EStream targets = opcode == 0xe8 ? Calls : Jumps;
  uint32_t target = 0;
  for (int i = 0; i < 4; ++i) {
    uint8_t byte = 0;
    if (!take(targets, byte)) return false;
    target = (target << 8) | byte;
  }
  const uint32_t relative = target - uint32_t(written + 4);
  for (int i = 0; i < 4; ++i) pending[i] = uint8_t(relative >> (8 * i));
  pendingCount = 4;
  pendingAt = 0;
  previous = pending[3];
  return true;
}

bool CBcj2Decoder::read(uint8_t* out, size_t n) {
  while (n > 0) {
    if (pendingCount > 0) {
      *out++ = pending[pendingAt++];
      --pendingCount;
      ++written;
      --n;
      continue;
    }
    CInput& main = inputs[Code];
    if (main.at == main.end && !fill(main, Code)) return false;
    // The code as it is, up to and with the next branch opcode: sixteen bytes at once where none
    // of them may start or be one.
    const uint8_t* from = main.buffer.data() + main.at;
    const size_t most = std::min(n, main.end - main.at);
    uint8_t before = previous;
    size_t copied = 0;
    bool branch = false;
    while (copied < most && !branch) {
      if (before != 0x0f) {
        const size_t plain = plainBytes(from + copied, most - copied);
        std::memcpy(out + copied, from + copied, plain);
        copied += plain;
        if (plain > 0) before = from[copied - 1];
      }
      // Past what may start a branch, a byte at a time, as far as the sixteen the scan stopped at.
      for (const size_t stop = std::min(most, copied + 16); copied < stop;) {
        const uint8_t byte = from[copied];
        out[copied++] = byte;
        if (isBranch(before, byte)) {
          branch = true;
          break;
        }
        before = byte;
      }
    }
    main.at += copied;
    out += copied;
    n -= copied;
    written += copied;
    previous = before;
    // An opcode that ends the data has its bit too: 7-Zip's coders write one for each, however
    // few bytes follow it.
    if (branch && !convert(out[-1])) return false;
  }
  return true;
}

// A stream BCJ2 took all of must end there as its method ends it; one that ended a byte short of
// its size is read again as that much shorter, as the 7-Zip tool reads it.
bool CBcj2Decoder::finishStream(EStream which) {
  CInput& input = inputs[which];
  const uint64_t unused = (input.end - input.at) + (input.stream.unpackSize - input.pulled);
  if (unused > 0 && !input.shortByOne)
    return fail(std::string("has a ") + StreamNames[which] + " stream of which " +
                std::to_string(unused) + " bytes are left when the data ends");
  if (input.at != input.end)
    return fail(std::string("has a ") + StreamNames[which] + " stream of which " +
                std::to_string(input.end - input.at) + " bytes are left when the data ends");
  const bool ends =
      input.shortByOne ? input.decoder.verify(*source, input.stream) : input.decoder.finish();
  if (!ends)
    return fail(
        std::string("has a ") + StreamNames[which] + " stream that " + input.decoder.failure(),
        input.decoder.errorCode());
  return true;
}

bool CBcj2Decoder::finish() {
  if (!reason.empty()) return false;
  // A target is taken out only where its four bytes follow the opcode.
  if (pendingCount > 0)
    return fail("has a branch target taken out of its last " + std::to_string(pendingCount) +
                " bytes, which no target fits in");
  for (int which = Code; which <= RangeCoder; ++which)
    if (!finishStream(EStream(which))) return false;
  // The coder's last bytes bring the value to zero, as a range coder's end does.
  if (value != 0) return fail("has a range coder stream that does not end where its coder ends it");
  return true;
}

}  // namespace Util
