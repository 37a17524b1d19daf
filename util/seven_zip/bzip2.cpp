#include "util/seven_zip/bzip2.h"

#include <bzlib.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "util/seven_zip/bzip2_block.h"

namespace Util {

namespace {

constexpr uint64_t BlockMark = 0x314159265359ull;
constexpr uint64_t EndMark = 0x177245385090ull;
constexpr uint64_t MarkMask = (uint64_t(1) << 48) - 1;
// Packed bytes are read this much at a time.
constexpr size_t PackedChunk = size_t(1) << 20;
// What libbz2 decodes of a block ahead of its turn: a block of runs may unpack to some 45 MB, the
// rest of which the reader has libbz2 decode straight into its memory when it comes to it.
constexpr size_t LibraryAhead = size_t(1) << 20;
// Streams smaller than this are decoded on one thread: a block packs 100 to 900 KB.
constexpr uint64_t SplitFrom = uint64_t(2) << 20;

uint64_t bigEndian64(const uint8_t* bytes) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | bytes[i];
  return value;
}

// For the two bytes after a mark's first: which of the eight bit offsets of a block mark (low
// byte) or an end mark (high byte) they fit. Only the rare places they fit are looked at whole.
class CMarkTable {
 public:
  CMarkTable() {
    for (int shift = 0; shift < 8; ++shift) {
      entries[(BlockMark >> (24 + shift)) & 0xffff] |= uint16_t(1u << shift);
      entries[(EndMark >> (24 + shift)) & 0xffff] |= uint16_t(0x100u << shift);
    }
  }
  uint16_t entries[65536] = {};
};

const CMarkTable& markTable() {
  static const CMarkTable table;
  return table;
}

// Appends bits [from, from + count) of bytes (most significant first) to out, which ends on a
// whole byte.
void appendBits(std::vector<uint8_t>& out, const uint8_t* bytes, uint64_t from, uint64_t count) {
  const uint8_t* at = bytes + from / 8;
  const unsigned shift = unsigned(from % 8);
  const size_t whole = size_t(count / 8);
  const size_t start = out.size();
  out.resize(start + whole + (count % 8 ? 1 : 0));
  uint8_t* into = out.data() + start;
  if (shift == 0) {
    std::memcpy(into, at, whole);
  } else {
    for (size_t i = 0; i < whole; ++i) into[i] = uint8_t(at[i] << shift | at[i + 1] >> (8 - shift));
  }
  if (count % 8) {
    const unsigned rest = unsigned(count % 8);
    const unsigned last = unsigned(at[whole]) << 8 | (shift + rest > 8 ? at[whole + 1] : 0);
    into[whole] = uint8_t((last << shift >> 8) & (0xff00u >> rest));
  }
}

// Writes bits after those out holds, the last byte of which has `used` bits (0: none).
void appendValue(std::vector<uint8_t>& out, unsigned& used, uint64_t value, int bits) {
  for (int bit = bits - 1; bit >= 0; --bit) {
    if (used == 0) out.push_back(0);
    if ((value >> bit) & 1) out.back() |= uint8_t(0x80u >> used);
    used = (used + 1) % 8;
  }
}

}  // namespace

// Memory libbz2 gives back, for the next block it decodes: its tables are megabytes, asked for
// again for every block, and fresh memory costs a fault for each of its pages. libbz2 decodes
// only the rare block this system's decoder does not take.
class CBZip2BlockData::CRecycler {
 public:
  ~CRecycler() {
    for (const auto& kept : free) std::free(kept.second);
  }
  void* take(size_t size) {
    {
      std::lock_guard<std::mutex> hold(lock);
      for (size_t i = 0; i < free.size(); ++i) {
        if (free[i].first != size) continue;
        void* memory = free[i].second;
        free[i] = free.back();
        free.pop_back();
        keptBytes -= size;
        return memory;
      }
    }
    return std::malloc(size);
  }
  void give(void* memory, size_t size) {
    if (!memory) return;
    {
      std::lock_guard<std::mutex> hold(lock);
      if (keptBytes + size <= MaxKept) {
        free.emplace_back(size, memory);
        keptBytes += size;
        return;
      }
    }
    std::free(memory);
  }
  // libbz2's allocator, which says no size when it frees: the size is kept before the memory.
  static void* allocate(void* recycler, int count, int size) {
    const size_t bytes = size_t(count) * size_t(size) + Header;
    auto* memory = static_cast<uint8_t*>(static_cast<CRecycler*>(recycler)->take(bytes));
    if (!memory) return nullptr;
    std::memcpy(memory, &bytes, sizeof bytes);
    return memory + Header;
  }
  static void release(void* recycler, void* memory) {
    if (!memory) return;
    uint8_t* start = static_cast<uint8_t*>(memory) - Header;
    size_t bytes = 0;
    std::memcpy(&bytes, start, sizeof bytes);
    static_cast<CRecycler*>(recycler)->give(start, bytes);
  }

 private:
  static constexpr size_t Header = 16;
  // One libbz2 stream's tables and a block's output.
  static constexpr size_t MaxKept = size_t(5) << 20;
  std::mutex lock;
  std::vector<std::pair<size_t, void*>> free;
  size_t keptBytes = 0;
};

// A block, copied out as a stream of its own. Decoded ahead by a helper (holding a reservation
// of the pool's, given back with its decoder once the block's bytes are all handed out), or by the
// reader when it comes to it: by this system's decoder, whose bytes are handed out straight into
// the reader's memory, or by libbz2, a bounded piece ahead and the rest as the reader asks.
struct CBZip2BlockData::CBlock {
  enum EState { Queued, Done, Partial, Failed };
  CBlock(CRecycler& memory, CBZip2DecoderPool& shared, bool holdsReservation)
      : recycler(memory), pool(shared), reserved(holdsReservation) {}
  ~CBlock() {
    close();
    recycler.give(output, room);
    pool.give(std::move(decoder));
    if (reserved) pool.release(1);
  }
  void decode() {
    if (decodeHere()) {
      state = Done;
      return;
    }
    stream = bz_stream{};
    stream.bzalloc = &CRecycler::allocate;
    stream.bzfree = &CRecycler::release;
    stream.opaque = &recycler;
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) {
      state = Failed;
      return;
    }
    open = true;
    stream.next_in = reinterpret_cast<char*>(input.data());
    stream.avail_in = unsigned(input.size());
    room = LibraryAhead;
    output = static_cast<uint8_t*>(recycler.take(room));
    if (!output) {
      room = 0;
      close();
      state = Failed;
      return;
    }
    stream.next_out = reinterpret_cast<char*>(output);
    stream.avail_out = unsigned(room);
    const int status = BZ2_bzDecompress(&stream);
    produced = room - stream.avail_out;
    if (status == BZ_STREAM_END) {
      close();
      state = stream.avail_in == 0 ? Done : Failed;
    } else if (status != BZ_OK || (stream.avail_out > 0 && stream.avail_in == 0)) {
      close();
      state = Failed;
    } else {
      state = stream.avail_out > 0 ? Failed : Partial;
    }
  }
  void close() {
    if (open) BZ2_bzDecompressEnd(&stream);
    open = false;
  }
  // The block alone in its stream: its start, its mark, the block, the end mark, the block's
  // checksum as the stream's, and nothing after.
  bool decodeHere() {
    bool handed = false;
    CBZip2Bits bits;
    bits.start([this, &handed](const uint8_t*& data, size_t& size) {
      if (handed) return false;
      handed = true;
      data = input.data();
      size = input.size();
      return true;
    });
    uint32_t start = 0, high = 0, low = 0, stored = 0, found = 0;
    if (!bits.read(32, start) || !bits.read(24, high) || !bits.read(24, low) ||
        (uint64_t(high) << 24 | low) != BlockMark)
      return false;
    decoder = pool.take();
    const bool sound = decoder->decode(bits, int(start & 0xff) - '0', found) &&
                       bits.read(24, high) && bits.read(24, low) &&
                       (uint64_t(high) << 24 | low) == EndMark && bits.read(32, stored) &&
                       stored == found && bits.unread() == 0 && bits.held() < 8;
    if (!sound) pool.give(std::move(decoder));
    return sound;
  }
  // The next of the block's bytes into out, at most n, as far as they are decoded; fewer only at
  // the block's end or where libbz2 fails on it.
  size_t give(uint8_t* out, size_t n) {
    if (decoder) return decoder->give(out, n);
    size_t done = 0;
    if (delivered < produced) {
      done = std::min(produced - delivered, n);
      std::memcpy(out, output + delivered, done);
      delivered += done;
    }
    if (done < n && state == Partial) done += continueLibrary(out + done, n - done);
    return done;
  }
  bool given() const {
    return state == Done && (decoder ? decoder->left() == 0 : delivered == produced);
  }
  size_t continueLibrary(uint8_t* out, size_t n) {
    stream.next_out = reinterpret_cast<char*>(out);
    stream.avail_out = unsigned(std::min<size_t>(n, UINT32_MAX));
    const unsigned space = stream.avail_out;
    const int status = BZ2_bzDecompress(&stream);
    const size_t got = space - stream.avail_out;
    if (status == BZ_STREAM_END) {
      state = stream.avail_in == 0 ? Done : Failed;
      close();
    } else if (status != BZ_OK || (got == 0 && stream.avail_in == 0)) {
      state = Failed;
      close();
    }
    return got;
  }

  CRecycler& recycler;
  CBZip2DecoderPool& pool;
  const bool reserved;
  std::unique_ptr<CBZip2BlockDecoder> decoder;  // this system's, which decoded the block
  std::vector<uint8_t> input;
  uint32_t checksum = 0;
  // libbz2's decoding, where this system's decoder did not take the block.
  bz_stream stream{};
  bool open = false;
  uint8_t* output = nullptr;
  size_t room = 0, produced = 0, delivered = 0;
  std::atomic<int> state{Queued};
};

CBZip2BlockData::CBZip2BlockData() : recycler(new CRecycler) {}

CBZip2BlockData::~CBZip2BlockData() {
  if (tasks) tasks->helpUntil([this] { return helpersDone(); });
}

bool CBZip2BlockData::suits(const CSevenZipEntries& entries, uint32_t folder,
                            const CSevenZipTasks& tasks) {
  const CSevenZipFolderPlan& plan = entries.folders[folder];
  if (tasks.threads() < 2 || plan.decoder != CSevenZipFolderPlan::Stream || plan.filter)
    return false;
  const CSevenZipCoderStream& stream = entries.coderStreams[plan.firstStream];
  return stream.method == CSevenZipCoderStream::BZip2 && stream.packedSize >= SplitFrom;
}

bool CBZip2BlockData::start(const CSevenZipSource& source, const CSevenZipEntries& kept,
                            uint32_t of, CSevenZipTasks& pool, CBZip2DecoderPool& shared) {
  if (tasks) tasks->helpUntil([this] { return helpersDone(); });
  failed = CFolderDataFailure();
  archive = &source;
  entries = &kept;
  folder = of;
  tasks = &pool;
  if (decoders != &shared) whole.shareBlockDecoders(&shared);
  decoders = &shared;
  stream = &kept.coderStreams[kept.folders[of].firstStream];
  packed.clear();
  packedBase = packedRead = 0;
  level = 0;
  marks.clear();
  searchedUpTo = 0;
  endMark = 0;
  endFound = false;
  blocks.clear();
  formed = 0;
  combined = 0;
  given = 0;
  unsplit = false;
  // The stream's own start: "BZh" and its block size.
  if (!readPacked() || packed.size() < 4 || std::memcmp(packed.data(), "BZh", 3) != 0 ||
      packed[3] < '1' || packed[3] > '9') {
    fallBack();
    return failed.code == 0;
  }
  level = char(packed[3]);
  searchedUpTo = 4;
  return true;
}

// The next packed bytes, after those held; false when none are left or they cannot be read.
bool CBZip2BlockData::readPacked() {
  const uint64_t left = stream->packedSize - packedRead;
  if (left == 0) return false;
  const size_t chunk = size_t(std::min<uint64_t>(left, PackedChunk));
  const size_t held = packed.size();
  packed.resize(held + chunk);
  if (!archive->read(stream->packedAt + packedRead, packed.data() + held, chunk)) {
    packed.resize(held);
    return false;
  }
  packedRead += chunk;
  return true;
}

// Finds the marks in the packed bytes read since the last search, up to the end mark.
void CBZip2BlockData::scan() {
  const CMarkTable& table = markTable();
  const bool all = packedRead == stream->packedSize;
  // A mark is looked at whole in the eight bytes from its first: those must be held, and past the
  // end of the stream they read as zeros, which no mark has.
  const size_t held = packed.size();
  packed.resize(held + 8, 0);
  const uint64_t last = packedBase + held - (all ? 0 : std::min<size_t>(held, 8));
  for (uint64_t byte = searchedUpTo; byte < last && !endFound; ++byte) {
    const uint8_t* at = packed.data() + (byte - packedBase);
    const uint16_t fits = table.entries[uint16_t(at[1] << 8 | at[2])];
    if (!fits) continue;
    const uint64_t window = bigEndian64(at);
    for (unsigned shift = 0; shift < 8; ++shift) {
      const uint64_t candidate = (window >> (16 - shift)) & MarkMask;
      if ((fits >> shift & 1) && candidate == BlockMark) {
        marks.push_back(byte * 8 + shift);
      } else if ((fits >> (8 + shift) & 1) && candidate == EndMark) {
        endFound = true;
        endMark = byte * 8 + shift;
        break;
      }
    }
    searchedUpTo = byte + 1;
  }
  if (!endFound) searchedUpTo = std::max(searchedUpTo, last);
  packed.resize(held);
}

// Copies out the blocks whose ends are known: the reader's next, where it has none, and as many
// more, up to a few ahead, as the pool has room for, each decoded by whichever thread is free.
bool CBZip2BlockData::scheduleBlocks() {
  // Deep enough that the threads find blocks to decode while this one decodes one itself.
  const size_t ahead = 3 * size_t(tasks->threads());
  while (blocks.size() < ahead) {
    if (marks.empty() || (marks.size() < 2 && !endFound)) {
      if (endFound || !readPacked()) break;
      scan();
      continue;
    }
    const uint64_t begin = marks.front();
    // The first block follows the stream's start at once; each runs up to the next's mark.
    if (begin / 8 < packedBase || (formed == 0 && begin != 32)) return false;
    // The reader's own block takes the reservation its folder holds; the others one each.
    const bool helped = !blocks.empty();
    if (helped && !decoders->tryReserve()) break;
    marks.pop_front();
    const uint64_t end = marks.empty() ? endMark : marks.front();
    std::unique_ptr<CBlock> block(new CBlock(*recycler, *decoders, helped));
    ++formed;
    const uint8_t* bytes = packed.data() + (begin / 8 - packedBase);
    block->input = {'B', 'Z', 'h', uint8_t(level)};
    appendBits(block->input, bytes, begin % 8, end - begin);
    unsigned used = unsigned((end - begin) % 8);
    {
      // The block's checksum follows its mark; alone in its stream, the block's is the stream's.
      const uint64_t bit = begin % 8 + 48;
      uint64_t value = 0;
      for (int i = 0; i < 32; ++i) {
        const uint64_t at = bit + uint64_t(i);
        value = value << 1 | ((bytes[at / 8] >> (7 - at % 8)) & 1);
      }
      block->checksum = uint32_t(value);
    }
    appendValue(block->input, used, EndMark, 48);
    appendValue(block->input, used, block->checksum, 32);
    CBlock* decoding = block.get();
    blocks.push_back(std::move(block));
    if (helped)
      tasks->queueHelp([this, decoding] {
        decoding->decode();
        tasks->wake();
      });
    // What no block to come needs is let go.
    const uint64_t keepFrom = (marks.empty() ? endMark
                               : endFound    ? std::min(marks.front(), endMark)
                                             : marks.front()) /
                              8;
    if (keepFrom > packedBase && keepFrom - packedBase > packed.size() / 2) {
      packed.erase(packed.begin(), packed.begin() + ptrdiff_t(keepFrom - packedBase));
      packedBase = keepFrom;
    }
  }
  return true;
}

// Whether every block queued to the helpers was taken: none may be decoding once this is gone.
bool CBZip2BlockData::helpersDone() const {
  return std::all_of(blocks.begin(), blocks.end(), [](const std::unique_ptr<CBlock>& block) {
    return !block->reserved || block->state != CBlock::Queued;
  });
}

CBZip2BlockData::CBlock* CBZip2BlockData::currentBlock() {
  if (!scheduleBlocks() || blocks.empty()) return nullptr;
  CBlock* block = blocks.front().get();
  if (block->reserved)
    tasks->helpUntil([block] { return block->state != CBlock::Queued; });
  else if (block->state == CBlock::Queued)
    block->decode();
  return block;
}

size_t CBZip2BlockData::read(uint8_t* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    if (unsplit) {
      const size_t got = whole.read(out + done, n - done);
      done += got;
      given += got;
      if (done < n) failed = whole.failure();
      return done;
    }
    CBlock* block = currentBlock();
    if (!block || block->state == CBlock::Failed) {
      fallBack();
      continue;
    }
    const size_t got = block->give(out + done, n - done);
    done += got;
    given += got;
    if (got > 0 || block->state == CBlock::Failed) continue;
    if (!block->given()) {
      block->state = CBlock::Failed;
      continue;
    }
    combined = (combined << 1 | combined >> 31) ^ block->checksum;
    blocks.pop_front();
  }
  return done;
}

// The stream's end, where its blocks' bytes were all given: its checksum over the blocks', and
// its last byte the last of its packed bytes.
bool CBZip2BlockData::endChecks() {
  while (!blocks.empty() && blocks.front()->given()) {
    combined = (combined << 1 | combined >> 31) ^ blocks.front()->checksum;
    blocks.pop_front();
  }
  if (!scheduleBlocks() || !blocks.empty() || !endFound) return false;
  const uint64_t crcAt = endMark + 48, end = (endMark + 80 + 7) / 8;
  if (end != stream->packedSize || crcAt / 8 < packedBase) return false;
  uint64_t value = 0;
  for (int i = 0; i < 32; ++i) {
    const uint64_t at = crcAt + uint64_t(i) - packedBase * 8;
    value = value << 1 | ((packed[at / 8] >> (7 - at % 8)) & 1);
  }
  return uint32_t(value) == combined;
}

bool CBZip2BlockData::finish() {
  if (!unsplit && endChecks()) return true;
  if (!unsplit) fallBack();
  if (failed.code != 0) return false;
  if (whole.finish()) return true;
  failed = whole.failure();
  return false;
}

// The stream handed to the one-thread decoder, which decodes it again from its start and passes
// over what the blocks gave.
void CBZip2BlockData::fallBack() {
  tasks->helpUntil([this] { return helpersDone(); });
  blocks.clear();
  unsplit = true;
  if (!whole.start(*archive, *entries, folder)) {
    failed = whole.failure();
    return;
  }
  std::unique_ptr<uint8_t[]> scratch(new uint8_t[1 << 16]);
  for (uint64_t left = given; left > 0;) {
    const size_t step = size_t(std::min<uint64_t>(left, 1 << 16));
    if (whole.read(scratch.get(), step) < step) {
      failed = whole.failure();
      return;
    }
    left -= step;
  }
}

}  // namespace Util
