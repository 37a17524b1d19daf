#pragma once
// One block of a BZip2 stream, decoded here: its Huffman codes by table, its move-to-front list
// and the inverse of its Burrows-Wheeler transform; then its runs undone as its bytes are handed
// out, in pieces of the caller's size, straight into the caller's memory. A block of 900 KB may
// unpack to 46 MB: nothing of that is held here, so the decoder's memory is the same whatever the
// block holds. The bytes are undone twice: once to hold them to the block's checksum (no byte
// of a block that does not match it is ever handed out), once as they are handed out. The
// inverse is a walk from row to row at random through megabytes, each step waiting on memory: it
// is cut into stretches, walked several at once so that their waits overlap. Blocks this decoder
// does not take (randomised ones, which no writer of the last twenty years makes) or finds wrong
// in any way are left to libbz2, which tells why.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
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

// A block decoder's room, mapped on its own and given back whole when it goes: never left with a
// heap of the process.
struct CUnmapBlockRoom {
  size_t size = 0;
  void operator()(uint32_t* memory) const;
};

class CBZip2BlockDecoder {
 public:
  CBZip2BlockDecoder();
  ~CBZip2BlockDecoder();
  // Decodes the block whose bits follow its mark (read already), up to the bytes it gives, and
  // holds those to the block's checksum: false where the block is not one this decoder takes or
  // is damaged. Its bytes are then handed out by give(). level is the stream's block size (1 to
  // 9, in 100,000s).
  bool decode(CBZip2Bits& bits, int level, uint32_t& checksum);
  // The block's next bytes into out, at most n: how many (fewer only once all are given).
  size_t give(uint8_t* out, size_t n) { return undo(handing, out, n); }
  // The block's bytes, and those not yet handed out.
  uint64_t size() const { return blockSize; }
  uint64_t left() const { return blockSize - handing.given; }
  // Forgets the block in hand: nothing is left to give.
  void drop() {
    blockSize = 0;
    handing = CCursor();
  }
  // The memory a decoder takes at a block size (level).
  static size_t memoryFor(int level);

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
  // Where undoing the runs has come: in the walk's pieces, and in a run being written.
  struct CCursor {
    size_t piece = 0;  // the next piece
    const uint8_t* from = nullptr;
    const uint8_t* to = nullptr;  // the rest of the piece in hand
    size_t walkLeft = 0;          // the walk's bytes not yet in hand
    int previous = -1, same = 0;
    uint32_t runLeft = 0;  // bytes of a run not yet written
    uint64_t given = 0;
  };
  void rewind(CCursor& cursor) const;
  size_t undo(CCursor& cursor, uint8_t* out, size_t n) const;

  std::unique_ptr<CTables> tables;
  // The block's bytes, then the links of its inverse; after them the bytes of the walk, before
  // their runs are undone: room for a block of vectorRoom bytes.
  std::unique_ptr<uint32_t, CUnmapBlockRoom> vector;
  std::vector<CPiece> pieces;  // the walk's, in the block's order
  size_t vectorRoom = 0;
  size_t length = 0;
  CCursor handing;
  uint64_t blockSize = 0;
  // What the checksum is taken over, a piece at a time, before anything is handed out.
  std::unique_ptr<uint8_t[]> scratch;
};

// Block decoders shared by the threads of an extraction, each some megabytes of tables: at most
// `limit` are in use at once, which a thread reserves before it takes one (see reserve), and no
// more are kept for reuse than that leaves room for. Fresh memory costs a fault for each of its
// pages, so a decoder a folder gave back serves the next folder's blocks.
class CBZip2DecoderPool {
 public:
  explicit CBZip2DecoderPool(unsigned limit) : most(limit) {}
  // Room for n decoders in use: waits until the others in use leave room, or until none is in
  // use where n exceeds the limit (such a folder decodes alone).
  void reserve(unsigned n);
  void release(unsigned n);
  // A decoder kept, or a new one; given back once its stream is decoded.
  std::unique_ptr<CBZip2BlockDecoder> take();
  void give(std::unique_ptr<CBZip2BlockDecoder> decoder);

 private:
  const unsigned most;
  std::mutex lock;
  std::condition_variable freed;
  unsigned reserved = 0;
  std::vector<std::unique_ptr<CBZip2BlockDecoder>> kept;
};

// The checksum of BZip2's blocks and streams (CRC-32 of the most significant bit first).
uint32_t bzip2Checksum(const uint8_t* data, size_t size, uint32_t checksum = 0);

}  // namespace Util
