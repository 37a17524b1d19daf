#include "util/seven_zip/bzip2_block.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "util/seven_zip/crc32_folded.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace Util {

namespace {

// Codes up to this long are decoded by one look in a table.
constexpr int FastBits = 10;
constexpr int MaxGroups = 6;
constexpr int MaxAlphabet = 258;
// libbz2 keeps this many selectors and passes over the rest, which no writer makes.
constexpr int MaxSelectors = 18002;
constexpr int MaxCodeLength = 20;
constexpr int SymbolsInAGroup = 50;
// A run of the first symbol longer than this is damage (libbz2's bound).
constexpr uint32_t MaxRunWeight = 2 * 1024 * 1024;
// The inverse transform is walked as this many stretches, so many at a time.
constexpr uint32_t Stretches = 128;
constexpr int Lanes = 12;
// Each walk writes its bytes into pieces of this size, taken as it needs them.
constexpr uint32_t PieceSize = 8192;
// On a link: a stretch starts at its row.
constexpr uint32_t StretchStart = 0x80000000u;
// A block's bytes are undone into this much at a time for its checksum: within the cache.
constexpr size_t ScratchSize = 64 * 1024;

size_t walkRoom(size_t most) {
  return most * sizeof(uint32_t) + most + size_t(Lanes + 1) * PieceSize;
}

// The checksum's tables: the first for one byte, each next for a byte with one more zero byte
// after it, so that eight bytes are taken at once.
struct CChecksumTables {
  CChecksumTables() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t value = i << 24;
      for (int bit = 0; bit < 8; ++bit)
        value = (value & 0x80000000u) ? (value << 1) ^ 0x04c11db7u : value << 1;
      table[0][i] = value;
    }
    for (int k = 1; k < 8; ++k)
      for (uint32_t i = 0; i < 256; ++i)
        table[k][i] = (table[k - 1][i] << 8) ^ table[0][table[k - 1][i] >> 24];
  }
  uint32_t table[8][256];
};

const CChecksumTables& checksumTables() {
  static const CChecksumTables tables;
  return tables;
}

uint32_t bigEndian32(const uint8_t* bytes) {
  return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

// A group's canonical Huffman code: codes of one length follow one another in the order of their
// symbols, each length's after the last of the one before, shifted.
struct CHuffman {
  uint16_t fast[1 << FastBits];  // symbol << 5 | length, or 0 for a longer code
  uint32_t first[MaxCodeLength + 1];
  uint32_t count[MaxCodeLength + 1];
  uint16_t index[MaxCodeLength + 1];
  uint16_t sorted[MaxAlphabet];
  int longest = 0;

  bool build(const uint8_t* lengths, int symbols) {
    std::fill(std::begin(count), std::end(count), 0);
    for (int s = 0; s < symbols; ++s) ++count[lengths[s]];
    longest = 0;
    uint32_t code = 0;
    uint16_t at = 0;
    for (int length = 1; length <= MaxCodeLength; ++length) {
      first[length] = code;
      index[length] = at;
      for (int s = 0; s < symbols; ++s)
        if (lengths[s] == length) sorted[at++] = uint16_t(s);
      if (count[length]) longest = length;
      code += count[length];
      // More codes than a length holds: no code this decoder could take.
      if (code > (uint32_t(1) << length)) return false;
      code <<= 1;
    }
    std::fill(std::begin(fast), std::end(fast), 0);
    for (int length = 1; length <= std::min(longest, FastBits); ++length)
      for (uint32_t i = 0; i < count[length]; ++i) {
        const uint32_t from = (first[length] + i) << (FastBits - length);
        const uint16_t entry = uint16_t(sorted[index[length] + i] << 5 | length);
        std::fill(fast + from, fast + from + (uint32_t(1) << (FastBits - length)), entry);
      }
    return true;
  }

  // The next symbol, or -1 for bits no code starts with; bits holds MaxCodeLength at least.
  int decode(CBZip2Bits& bits) const {
    const uint16_t entry = fast[bits.peek(FastBits)];
    if (entry) {
      bits.take(entry & 31);
      return entry >> 5;
    }
    for (int length = FastBits + 1; length <= longest; ++length) {
      const uint32_t code = bits.peek(length);
      if (code - first[length] < count[length]) {
        bits.take(length);
        return sorted[index[length] + code - first[length]];
      }
    }
    return -1;
  }
};

// Moves the list's first `place` bytes (fewer than 16) one on. Most places are near the front:
// the sixteen bytes there are moved at once where the processor has the instructions, else one
// at a time, which costs less than a call.
void moveToFront(uint8_t* list, int place) {
#if defined(__SSE2__)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(list));
  const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i moved = _mm_cmplt_epi8(index, _mm_set1_epi8(char(place + 1)));
  const __m128i shifted = _mm_slli_si128(bytes, 1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(list),
                   _mm_or_si128(_mm_and_si128(moved, shifted), _mm_andnot_si128(moved, bytes)));
#else
  for (int k = place; k > 0; --k) list[k] = list[k - 1];
#endif
}

// Steps each of the walk's lanes in turn, up to `steps` times, until one comes to a stretch's
// start; Count, where not 0, the number of lanes, which the compiler then lays out in full.
template <int Count>
void stepLanes(const uint32_t* links, uint32_t* row, uint8_t** into, int active, size_t steps) {
  const int lanes = Count ? Count : active;
  for (; steps > 0; --steps)
    for (int k = 0; k < lanes; ++k) {
      const uint32_t link = links[row[k]];
      if (link & StretchStart) return;
      *into[k]++ = uint8_t(link);
      row[k] = link >> 8;
    }
}

}  // namespace

struct CBZip2BlockDecoder::CTables {
  int used = 0;              // symbols of the block's alphabet that stand for bytes
  uint8_t byteOf[256] = {};  // each such symbol's byte
  int groups = 0, selectorCount = 0;
  uint8_t selectors[MaxSelectors] = {};
  CHuffman codes[MaxGroups];
  uint32_t counts[256] = {};  // of each byte in the block
};

void CUnmapBlockRoom::operator()(uint32_t* memory) const {
  if (memory) ::munmap(memory, size);
}

CBZip2BlockDecoder::CBZip2BlockDecoder() : tables(new CTables) {}
CBZip2BlockDecoder::~CBZip2BlockDecoder() = default;

namespace {

// Each byte's bits in reverse order: BZip2's checksum, which takes a byte's bits from the most
// significant, is zip's (which takes them from the least) of the bytes so reversed, itself
// reversed. Zip's is taken by carry-less multiplication where the processor has it, some times
// faster than any table.
constexpr uint8_t reversedByte(unsigned byte) {
  unsigned reversed = 0;
  for (int bit = 0; bit < 8; ++bit) reversed |= ((byte >> bit) & 1u) << (7 - bit);
  return uint8_t(reversed);
}

uint32_t reversed32(uint32_t value) {
  return uint32_t(reversedByte(value & 0xff)) << 24 |
         uint32_t(reversedByte((value >> 8) & 0xff)) << 16 |
         uint32_t(reversedByte((value >> 16) & 0xff)) << 8 | reversedByte(value >> 24);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("ssse3"))) void reverseBits(const uint8_t* from, uint8_t* to, size_t size) {
  // A nibble's bits reversed, as the high nibble and as the low one of a byte.
  const __m128i high = _mm_setr_epi8(0x00, 0x08, 0x04, 0x0c, 0x02, 0x0a, 0x06, 0x0e, 0x01, 0x09,
                                     0x05, 0x0d, 0x03, 0x0b, 0x07, 0x0f);
  const __m128i low = _mm_slli_epi16(high, 4), nibble = _mm_set1_epi8(0x0f);
  size_t at = 0;
  for (; at + 16 <= size; at += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
    const __m128i result =
        _mm_or_si128(_mm_shuffle_epi8(low, _mm_and_si128(bytes, nibble)),
                     _mm_shuffle_epi8(high, _mm_and_si128(_mm_srli_epi16(bytes, 4), nibble)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), result);
  }
  for (; at < size; ++at) to[at] = reversedByte(from[at]);
}

bool canReverse() {
  static const bool supported = __builtin_cpu_supports("ssse3") &&
                                __builtin_cpu_supports("pclmul") &&
                                __builtin_cpu_supports("sse4.1");
  return supported;
}
#else
void reverseBits(const uint8_t*, uint8_t*, size_t) {}
bool canReverse() { return false; }
#endif

// Below this, the tables cost less than reversing.
constexpr size_t ReversedFrom = 256;

}  // namespace

uint32_t bzip2Checksum(const uint8_t* data, size_t size, uint32_t checksum) {
  if (size >= ReversedFrom && canReverse()) {
    alignas(16) uint8_t reversed[4096];
    uint32_t zip = reversed32(checksum);
    for (size_t step; size > 0; data += step, size -= step) {
      step = std::min(size, sizeof reversed);
      reverseBits(data, reversed, step);
      zip = crc32Folded(zip, reversed, step);
    }
    return reversed32(zip);
  }
  const CChecksumTables& tables = checksumTables();
  const auto& t = tables.table;
  uint32_t crc = ~checksum;
  for (; size >= 8; data += 8, size -= 8) {
    const uint32_t high = crc ^ bigEndian32(data), low = bigEndian32(data + 4);
    crc = t[7][high >> 24] ^ t[6][(high >> 16) & 0xff] ^ t[5][(high >> 8) & 0xff] ^
          t[4][high & 0xff] ^ t[3][low >> 24] ^ t[2][(low >> 16) & 0xff] ^ t[1][(low >> 8) & 0xff] ^
          t[0][low & 0xff];
  }
  for (; size > 0; ++data, --size) crc = (crc << 8) ^ t[0][(crc >> 24) ^ *data];
  return ~crc;
}

// The bytes the block uses, its selectors (which code each group of 50 symbols takes) and its
// codes.
bool CBZip2BlockDecoder::readTables(CBZip2Bits& bits) {
  CTables& t = *tables;
  uint32_t ranges = 0;
  if (!bits.read(16, ranges)) return false;
  t.used = 0;
  for (int range = 0; range < 16; ++range) {
    if (!(ranges & (0x8000u >> range))) continue;
    uint32_t bytes = 0;
    if (!bits.read(16, bytes)) return false;
    for (int i = 0; i < 16; ++i)
      if (bytes & (0x8000u >> i)) t.byteOf[t.used++] = uint8_t(range * 16 + i);
  }
  if (t.used == 0) return false;
  uint32_t groups = 0, selectors = 0;
  if (!bits.read(3, groups) || !bits.read(15, selectors)) return false;
  if (groups < 2 || groups > MaxGroups || selectors < 1) return false;
  t.groups = int(groups);
  // The selectors, each the place of its code in a list where each used moves to the front.
  uint8_t order[MaxGroups];
  for (int g = 0; g < t.groups; ++g) order[g] = uint8_t(g);
  for (uint32_t i = 0; i < selectors; ++i) {
    int place = 0;
    for (uint32_t bit = 1;; ++place) {
      if (!bits.read(1, bit)) return false;
      if (!bit) break;
      if (place + 1 >= t.groups) return false;
    }
    const uint8_t chosen = order[place];
    std::memmove(order + 1, order, size_t(place));
    order[0] = chosen;
    if (i < uint32_t(MaxSelectors)) t.selectors[i] = chosen;
  }
  t.selectorCount = int(std::min<uint32_t>(selectors, MaxSelectors));
  // Each code's lengths: a start, then steps of one up or down for each symbol.
  const int symbols = t.used + 2;
  uint8_t lengths[MaxAlphabet];
  for (int g = 0; g < t.groups; ++g) {
    uint32_t codeLength = 0;
    if (!bits.read(5, codeLength)) return false;
    for (int s = 0; s < symbols; ++s) {
      for (;;) {
        if (codeLength < 1 || codeLength > uint32_t(MaxCodeLength)) return false;
        uint32_t step = 0;
        if (!bits.read(1, step)) return false;
        if (!step) break;
        if (!bits.read(1, step)) return false;
        codeLength = step ? codeLength - 1 : codeLength + 1;
      }
      lengths[s] = uint8_t(codeLength);
    }
    if (!t.codes[g].build(lengths, symbols)) return false;
  }
  return true;
}

// The block's symbols: runs of the list's first byte, then each other symbol the byte at its place
// in the list, moved to its front; each byte into the vector's low byte.
bool CBZip2BlockDecoder::readSymbols(CBZip2Bits& bits, int level) {
  CTables& t = *tables;
  const size_t most = size_t(level) * 100000;
  if (vectorRoom < most) {
    // The links and the bytes between the walk and their runs. Walked at random by the inverse
    // transform: in huge pages, its walk misses the address cache less.
    constexpr size_t Huge = size_t(2) << 20;
    const size_t bytes = walkRoom(most);
    vector.reset();
    vectorRoom = 0;
    // Mapped with a huge page's room to spare, cut to the size from the first huge page's start.
    void* mapped =
        ::mmap(nullptr, bytes + Huge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return false;
    uint8_t* const start = static_cast<uint8_t*>(mapped);
    uint8_t* const room =
        reinterpret_cast<uint8_t*>((uintptr_t(start) + Huge - 1) & ~uintptr_t(Huge - 1));
    const size_t mappedSize =
        (bytes + size_t(::sysconf(_SC_PAGESIZE)) - 1) & ~(size_t(::sysconf(_SC_PAGESIZE)) - 1);
    if (room > start) ::munmap(start, size_t(room - start));
    if (start + bytes + Huge > room + mappedSize)
      ::munmap(room + mappedSize, size_t(start + bytes + Huge - (room + mappedSize)));
    vector = std::unique_ptr<uint32_t, CUnmapBlockRoom>(reinterpret_cast<uint32_t*>(room),
                                                        CUnmapBlockRoom{mappedSize});
    adviseHugePages(room, bytes);
    vectorRoom = most;
  }
  std::fill(std::begin(t.counts), std::end(t.counts), 0);
  uint8_t list[256];
  for (int i = 0; i < 256; ++i) list[i] = uint8_t(i);
  const int endOfBlock = t.used + 1;
  size_t n = 0;
  uint32_t run = 0, weight = 1;
  int group = -1, left = 0;
  const CHuffman* code = nullptr;
  for (;;) {
    if (left == 0) {
      if (++group >= t.selectorCount) return false;
      code = &t.codes[t.selectors[group]];
      left = SymbolsInAGroup;
    }
    --left;
    if (!bits.fill(MaxCodeLength)) return false;
    const int symbol = code->decode(bits);
    if (symbol < 0) return false;
    if (symbol <= 1) {
      // RUNA and RUNB: a run's length in base two, its digits one and two.
      if (weight >= MaxRunWeight) return false;
      run += uint32_t(symbol + 1) * weight;
      weight <<= 1;
      continue;
    }
    if (run > 0) {
      const uint8_t byte = t.byteOf[list[0]];
      if (run > most - n) return false;
      t.counts[byte] += run;
      uint32_t* at = vector.get() + n;
      // Written four at a time, where the vector has room for the last four.
      if (most - n >= size_t(run) + 3)
        for (uint32_t k = 0; k < run; k += 4) at[k] = at[k + 1] = at[k + 2] = at[k + 3] = byte;
      else
        std::fill(at, at + run, uint32_t(byte));
      n += run;
      run = 0;
      weight = 1;
    }
    if (symbol == endOfBlock) break;
    const int place = symbol - 1;
    const uint8_t chosen = list[place];
    if (place < 16)
      moveToFront(list, place);
    else
      std::memmove(list + 1, list, size_t(place));
    list[0] = chosen;
    if (n == most) return false;
    const uint8_t byte = t.byteOf[chosen];
    ++t.counts[byte];
    vector.get()[n++] = byte;
  }
  length = n;
  return true;
}

// The inverse of the transform, from the row the block started at: the block's bytes before its
// runs were packed, in pieces. Each step waits on a load from anywhere in some megabytes, and
// walking several chains at once lets those loads overlap: the walk is cut at rows spread through
// the block, each the start of a stretch that ends where the next row of a stretch start comes
// up, and the stretches are walked several at a time, each into pieces of its own. Which stretch
// follows which is known once they end.
bool CBZip2BlockDecoder::walk(uint32_t origin) {
  uint32_t start[256];
  uint32_t sum = 0;
  for (int b = 0; b < 256; ++b) {
    start[b] = sum;
    sum += tables->counts[b];
  }
  // Each row's byte low; above it, the row one byte on.
  uint32_t* links = vector.get();
  const uint32_t n = uint32_t(length);
  // Four at a time, which spares three in four of the loop's own steps.
  uint32_t linked = 0;
  for (; linked + 4 <= n; linked += 4) {
    links[start[links[linked] & 0xff]++] |= linked << 8;
    links[start[links[linked + 1] & 0xff]++] |= (linked + 1) << 8;
    links[start[links[linked + 2] & 0xff]++] |= (linked + 2) << 8;
    links[start[links[linked + 3] & 0xff]++] |= (linked + 3) << 8;
  }
  for (; linked < n; ++linked) links[start[links[linked] & 0xff]++] |= linked << 8;
  // The first stretch starts at the block's first byte, the others at rows evenly apart.
  uint32_t rows[Stretches];
  const uint32_t first = links[origin] >> 8;
  const uint32_t wanted = std::min(Stretches, n);
  uint32_t count = 1;
  rows[0] = first;
  for (uint32_t i = 1; i < wanted; ++i) {
    const uint32_t row = uint32_t(uint64_t(i) * n / wanted);
    if (row != first) rows[count++] = row;
  }
  for (uint32_t s = 0; s < count; ++s) links[rows[s]] |= StretchStart;
  // The stretch starting at a row, which holds a start.
  const auto stretchAt = [&rows, count, first](uint32_t row) {
    return row == first ? 0 : uint32_t(std::lower_bound(rows + 1, rows + count, row) - rows);
  };
  uint8_t* const bytes = reinterpret_cast<uint8_t*>(links + vectorRoom);
  uint8_t* const bytesEnd = bytes + walkRoom(vectorRoom) - vectorRoom * sizeof(uint32_t);
  uint8_t* fresh = bytes;
  pieces.clear();
  uint32_t next[Stretches];
  // Each lane's row, where its bytes go and where its piece ends, in arrays of their own, which
  // the steps go through at once.
  uint32_t row[Lanes], stretch[Lanes];
  uint8_t *from[Lanes], *into[Lanes], *end[Lanes];
  uint32_t begun = 0;
  const auto close = [&](int lane) {
    if (into[lane] > from[lane])
      pieces.push_back(
          {stretch[lane], uint32_t(from[lane] - bytes), uint32_t(into[lane] - from[lane])});
    from[lane] = into[lane];
  };
  // Where a lane's piece is full, a new one.
  const auto makeRoom = [&](int lane) {
    if (into[lane] != end[lane]) return true;
    close(lane);
    if (bytesEnd - fresh < ptrdiff_t(PieceSize)) return false;
    from[lane] = into[lane] = fresh;
    end[lane] = fresh += PieceSize;
    return true;
  };
  // The next stretch onto a lane, its first byte taken; false where none is left, or where the
  // bytes have no room, which only links that are not one cycle come to.
  bool roomLeft = true;
  const auto begin = [&](int lane) {
    if (begun == count) return false;
    if (!makeRoom(lane)) return roomLeft = false;
    stretch[lane] = begun++;
    const uint32_t link = links[rows[stretch[lane]]] & ~StretchStart;
    *into[lane]++ = uint8_t(link);
    row[lane] = link >> 8;
    return true;
  };
  int active = 0;
  while (active < Lanes) {
    from[active] = into[active] = end[active] = nullptr;
    if (!begin(active)) break;
    ++active;
  }
  if (!roomLeft) return false;
  while (active > 0) {
    // As many steps as every lane's piece has room for, the lanes in turn, up to the end of a
    // stretch.
    size_t steps = PieceSize;
    for (int k = 0; k < active; ++k) steps = std::min(steps, size_t(end[k] - into[k]));
    if (active == Lanes)
      stepLanes<Lanes>(links, row, into, active, steps);
    else
      stepLanes<0>(links, row, into, active, steps);
    // Lanes at the end of their stretch take the next, or stop; full pieces are followed by new.
    for (int k = 0; k < active; ++k) {
      if (links[row[k]] & StretchStart) {
        close(k);
        next[stretch[k]] = stretchAt(row[k]);
        if (!begin(k)) {
          if (!roomLeft) return false;
          --active;
          row[k] = row[active], stretch[k] = stretch[active];
          from[k] = from[active], into[k] = into[active], end[k] = end[active];
          --k;
          continue;
        }
      }
      if (!makeRoom(k)) return false;
    }
  }
  // The stretches in the block's order, from the first round to it again. Where the block's
  // bytes repeat one string, the links make a cycle for each repeat, all alike: the walk goes
  // round the first one's as often as the block's length asks, and the other cycles' stretches are
  // let go.
  uint32_t place[Stretches];
  std::fill(place, place + count, count);
  uint32_t at = 0, cycle = 0;
  do {
    if (cycle == count) return false;
    place[at] = cycle++;
    at = next[at];
  } while (at != 0);
  pieces.erase(std::remove_if(
                   pieces.begin(), pieces.end(),
                   [&place, count](const CPiece& piece) { return place[piece.stretch] == count; }),
               pieces.end());
  std::stable_sort(pieces.begin(), pieces.end(), [&place](const CPiece& a, const CPiece& b) {
    return place[a.stretch] < place[b.stretch];
  });
  return true;
}

namespace {

// Whether a run of four equal bytes ends in the eight from `at`, the four counted from the
// `same` equal bytes ending in `previous` before them (0: none, where a run was just counted):
// the number of bytes up to the end of the first such run, else 8 and the equal bytes the eight
// end on. Bytes are compared with their neighbours a word at a time.
int bytesToRun(const uint8_t* at, int previous, int& same) {
  uint64_t word = 0;
  std::memcpy(&word, at, sizeof word);
  const uint64_t before = same ? uint64_t(uint8_t(previous)) : uint64_t(uint8_t(~at[0]));
  // A zero byte where a byte equals the one before it...
  const uint64_t differ = word ^ (word << 8 | before);
  // ...and here where it and the three before it are equal; the bytes before `at` as `same` says.
  const uint64_t history = (same < 3 ? 0x01u : 0u) | (same < 2 ? 0x0100u : 0u);
  const uint64_t apart = differ | differ << 8 | differ << 16 | history;
  const uint64_t zeros = (apart - 0x0101010101010101ull) & ~apart & 0x8080808080808080ull;
  if (zeros) {
    same = 4;
    return __builtin_ctzll(zeros) / 8 + 1;
  }
  same = differ >> 56 ? 1 : (differ >> 48) & 0xff ? 2 : 3;
  return 8;
}

}  // namespace

// Back to the block's first byte, for a pass over its bytes.
void CBZip2BlockDecoder::rewind(CCursor& cursor) const {
  cursor = CCursor();
  cursor.walkLeft = length;
}

// The block's next bytes, at most n, with their runs of four or more undone (four equal bytes,
// then how many more): the walk's pieces in turn, round again until the block's length is given.
size_t CBZip2BlockDecoder::undo(CCursor& at, uint8_t* out, size_t n) const {
  constexpr bool LittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
  const uint8_t* const bytes = reinterpret_cast<const uint8_t*>(vector.get() + vectorRoom);
  uint8_t* into = out;
  uint8_t* const end = out + n;
  const uint8_t* from = at.from;
  const uint8_t* to = at.to;
  int previous = at.previous, same = at.same;
  while (into < end) {
    if (at.runLeft > 0) {
      const size_t count = std::min<size_t>(at.runLeft, size_t(end - into));
      std::memset(into, previous, count);
      into += count;
      at.runLeft -= uint32_t(count);
      continue;
    }
    if (from == to) {
      if (at.walkLeft == 0 || pieces.empty()) break;
      const CPiece& piece = pieces[at.piece];
      at.piece = at.piece + 1 == pieces.size() ? 0 : at.piece + 1;
      const size_t size = std::min<size_t>(piece.size, at.walkLeft);
      at.walkLeft -= size;
      from = bytes + piece.at;
      to = from + size;
      continue;
    }
    if (same == 4) {
      at.runLeft = *from++;
      same = 0;
    } else if (LittleEndian && to - from >= 8 && end - into >= 8) {
      const int taken = bytesToRun(from, previous, same);
      std::memcpy(into, from, 8);
      into += taken;
      from += taken;
      previous = from[-1];
    } else {
      const uint8_t byte = *from++;
      same = byte == previous ? same + 1 : 1;
      previous = byte;
      *into++ = byte;
    }
  }
  at.from = from;
  at.to = to;
  at.previous = previous;
  at.same = same;
  at.given += uint64_t(into - out);
  return size_t(into - out);
}

size_t CBZip2BlockDecoder::memoryFor(int level) { return walkRoom(size_t(level) * 100000); }

bool CBZip2BlockDecoder::decode(CBZip2Bits& bits, int level, uint32_t& checksum) {
  drop();
  uint32_t stored = 0, randomised = 0, origin = 0;
  if (!bits.read(32, stored) || !bits.read(1, randomised) || !bits.read(24, origin)) return false;
  // A randomised block's bytes were changed on packing, which undoing takes a table libbz2 has.
  if (randomised) return false;
  if (!readTables(bits) || !readSymbols(bits, level) || origin >= length || !walk(origin))
    return false;
  // The bytes undone once into a piece that stays in the cache, for the checksum and the size.
  if (!scratch) scratch.reset(new uint8_t[ScratchSize]);
  CCursor summing;
  rewind(summing);
  uint32_t sum = 0;
  for (size_t got; (got = undo(summing, scratch.get(), ScratchSize)) > 0;)
    sum = bzip2Checksum(scratch.get(), got, sum);
  if (sum != stored) return false;
  checksum = sum;
  blockSize = summing.given;
  rewind(handing);
  return true;
}

void CBZip2DecoderPool::reserve(unsigned n) {
  std::unique_lock<std::mutex> hold(lock);
  freed.wait(hold, [&] { return reserved == 0 || reserved + n <= most; });
  reserved += n;
}

void CBZip2DecoderPool::release(unsigned n) {
  std::lock_guard<std::mutex> hold(lock);
  reserved -= std::min(n, reserved);
  freed.notify_all();
}

std::unique_ptr<CBZip2BlockDecoder> CBZip2DecoderPool::take() {
  {
    std::lock_guard<std::mutex> hold(lock);
    if (!kept.empty()) {
      std::unique_ptr<CBZip2BlockDecoder> decoder = std::move(kept.back());
      kept.pop_back();
      return decoder;
    }
  }
  return std::unique_ptr<CBZip2BlockDecoder>(new CBZip2BlockDecoder);
}

void CBZip2DecoderPool::give(std::unique_ptr<CBZip2BlockDecoder> decoder) {
  if (!decoder) return;
  decoder->drop();
  std::lock_guard<std::mutex> hold(lock);
  // Those in use may each give theirs back: what is kept stays within the limit.
  if (kept.size() + std::max(reserved, 1u) <= most) kept.push_back(std::move(decoder));
}

}  // namespace Util
