#pragma once
// One block of a BZip2 stream, decoded here: its Huffman codes by table, its move-to-front list,
// the inverse of its Burrows-Wheeler transform and its runs, into a buffer that is then held to
// the block's checksum. The inverse is a walk from row to row at random through megabytes, each
// step waiting on memory: it is cut into stretches, walked several at once so that their waits
// overlap. Blocks this decoder does not take (randomised ones, which no writer of the last twenty
// years makes) or finds wrong in any way are left to libbz2, which tells why.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "util/seven_zip/buffers.h"

namespace Util {

// The bits of a BZip2 stream, most significant first, from bytes handed in pieces.
class CBZip2Bits {
 public:
  // Gives the next piece of bytes; false when there are none.
  using CMore = std::function<bool(const uint8_t*& data, size_t& size)>;
  void start(CMore source) {
    more = std::move(source);
    buffer = 0;
    count = 0;
    next = nullptr;
    left = 0;
    consumed = 0;
  }
  // n bits (at most 32); false where the bytes end first.
  bool read(int n, uint32_t& value) {
    if (!fill(n)) return false;
    value = uint32_t(buffer >> (64 - n));
    take(n);
    return true;
  }
  // At least n bits (at most 57) in hand, and as many more as the buffer takes; false where the
  // bytes end first.
  bool fill(int n) {
    if (count >= n) return true;
    if (left >= 8) {
      // Eight bytes at once, as many whole ones taken as fit. The bits of the next below them are
      // those it sets when it is taken.
      uint64_t word = 0;
      std::memcpy(&word, next, sizeof word);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
      word = __builtin_bswap64(word);
#endif
      buffer |= word >> count;
      const int bytes = (64 - count) >> 3;
      next += bytes;
      left -= size_t(bytes);
      consumed += uint64_t(bytes);
      count += bytes * 8;
      return true;
    }
    while (count <= 56) {
      if (left == 0 && !(more && more(next, left))) break;
      buffer |= uint64_t(*next++) << (56 - count);
      count += 8;
      --left;
      ++consumed;
    }
    return count >= n;
  }
  uint32_t peek(int n) const { return uint32_t(buffer >> (64 - n)); }
  void take(int n) {
    buffer <<= n;
    count -= n;
  }
  // Bytes of the piece in hand not yet read into the bit buffer.
  size_t unread() const { return left; }
  // Whole bytes taken from the pieces, those whose bits wait in the buffer too.
  uint64_t bytesTaken() const { return consumed; }
  // Bits waiting in the buffer.
  int held() const { return count; }

 private:
  CMore more;
  uint64_t buffer = 0;
  int count = 0;
  const uint8_t* next = nullptr;
  size_t left = 0;
  uint64_t consumed = 0;
};

class CBZip2BlockDecoder {
 public:
  CBZip2BlockDecoder();
  ~CBZip2BlockDecoder();
  // Decodes the block whose bits follow its mark (read already) into out, appended to what it
  // holds, at most `most` bytes; false where the block is not one this decoder takes, is damaged,
  // or would give more than `most`. level is the stream's block size (1 to 9, in 100,000s).
  bool decode(CBZip2Bits& bits, int level, CHeaderBytes& out, size_t most, uint32_t& checksum);

 private:
  struct CTables;
  bool readTables(CBZip2Bits& bits);
  bool readSymbols(CBZip2Bits& bits, int level);
  // Bytes of one stretch of the block, walked in one go.
  struct CPiece {
    uint32_t stretch;
    uint32_t at;  // in the walk's bytes
    uint32_t size;
  };
  bool walk(uint32_t origin);
  bool unsort(uint32_t origin, CHeaderBytes& out, size_t most);

  std::unique_ptr<CTables> tables;
  struct CFree {
    void operator()(uint32_t* memory) const { ::free(memory); }
  };
  // The block's bytes, then the links of its inverse; after them the bytes of the walk, before
  // their runs are undone: room for a block of vectorRoom bytes.
  std::unique_ptr<uint32_t, CFree> vector;
  std::vector<CPiece> pieces;  // the walk's, in the block's order
  size_t vectorRoom = 0;
  size_t length = 0;
};

// The checksum of BZip2's blocks and streams (CRC-32 of the most significant bit first).
uint32_t bzip2Checksum(const uint8_t* data, size_t size, uint32_t checksum = 0);

}  // namespace Util
