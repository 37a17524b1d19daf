#include "util/seven_zip/decoder.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "util/seven_zip/bzip2_block.h"
#include "util/seven_zip/errors.h"
#include "util/seven_zip/lzma.h"
#include "util/seven_zip/structure.h"

namespace Util {

namespace {

using SevenZip::MaxLzmaExpansion;

// What a stream's packed bytes are read from its file in: large enough that a read costs nothing
// beside the decoding of what it brings, small enough to stay in the processor's cache.
constexpr size_t InputBlock = 256 * 1024;
// What a stream the archive library decodes is decoded into once, to hold it to its sizes.
constexpr size_t VerifyChunk = 64 * 1024;
// zlib and libbz2 count their input and output in unsigned ints.
constexpr size_t MaxStep = UINT_MAX;

// Walks LZMA2 chunk headers as the data passes, to tell whether the data is whole chunks up to
// its last byte, with no end mark after them: the one case where the end mark, fed in, ends the
// data where the packed size says. Anything else short of its end would take the mark for data.
class CLzma2Chunks {
 public:
  void reset() { *this = CLzma2Chunks(); }

  void feed(const uint8_t* data, size_t size) {
    while (size > 0 && !broken) {
      if (skip > 0) {
        const size_t step = size_t(std::min<uint64_t>(skip, size));
        skip -= step;
        data += step;
        size -= step;
        continue;
      }
      if (headerHave == 0) startChunk(*data);
      if (broken) return;
      header[headerHave++] = *data++;
      --size;
      if (headerHave == headerSize) endHeader();
    }
  }

  // Feeds data up to the next stored chunk's header, where a run of them may be read straight
  // from the archive: how many bytes that is (size where no such header comes). The first chunk,
  // where it keeps a dictionary the data never had (0x02), is liblzma's to refuse.
  size_t feedUntilStored(const uint8_t* data, size_t size) {
    size_t at = 0;
    while (at < size && !broken) {
      if (skip == 0 && headerHave == 0 && (data[at] == 0x01 || (data[at] == 0x02 && chunks > 0)))
        return at;
      const size_t step = skip > 0 ? size_t(std::min<uint64_t>(skip, size - at)) : 1;
      feed(data + at, step);
      at += step;
    }
    feed(data + at, size - at);
    return size;
  }

  bool lacksOnlyItsEndMark() const { return !broken && chunks > 0 && skip == 0 && headerHave == 0; }

 private:
  void startChunk(uint8_t control) {
    if (control == 0x01 || control == 0x02)
      headerSize = 3;
    else if (control >= 0x80)
      headerSize = control >= 0xc0 ? 6 : 5;
    else
      broken = true;  // the end mark, or no chunk at all
  }

  void endHeader() {
    // An uncompressed chunk gives its size; a packed one its packed size, after its unpacked one.
    skip = header[0] < 0x80 ? ((uint64_t(header[1]) << 8) | header[2]) + 1
                            : ((uint64_t(header[3]) << 8) | header[4]) + 1;
    headerHave = 0;
    ++chunks;
  }

  uint8_t header[6] = {};
  int headerHave = 0, headerSize = 0;
  uint64_t skip = 0, chunks = 0;
  bool broken = false;
};

}  // namespace

void CPackedInput::start(const CSevenZipSource& archive, uint64_t from, uint64_t bytes) {
  source = &archive;
  at = from;
  size = bytes;
  done = 0;
  reason.clear();
}

bool CPackedInput::next(const uint8_t*& data, size_t& count, uint64_t most) {
  if (done == size || failed() || most == 0) return false;
  if (const uint8_t* memory = source->memory(at + done)) {
    data = memory;
    count = size_t(std::min<uint64_t>(std::min(size - done, most), MaxStep));
    done += count;
    return true;
  }
  const size_t want = size_t(std::min<uint64_t>(std::min(size - done, most), InputBlock));
  if (room < want) {
    buffer.reset(new uint8_t[want]);
    room = want;
  }
  if (!source->read(at + done, buffer.get(), want, &reason)) return false;
  data = buffer.get();
  count = want;
  done += want;
  return true;
}

bool CPackedInput::peek(uint64_t from, uint8_t* out, size_t n) const {
  if (from < at || from - at > size || n > size - (from - at)) return false;
  return source->read(from, out, n);
}

size_t CPackedInput::readInto(uint8_t* out, size_t n) {
  n = size_t(std::min<uint64_t>(n, size - done));
  if (n == 0 || failed()) return 0;
  if (!source->read(at + done, out, n, &reason)) return 0;
  done += n;
  return n;
}

class CSevenZipDecoder::CBackend {
 public:
  enum EStatus { Going, Ended, Damaged, NoMemory, Unreadable };
  virtual ~CBackend() = default;
  // Decodes into out, of room bytes: how many it gave, and whether the data ended.
  virtual EStatus decode(uint8_t* out, size_t room, size_t& produced) = 0;
  // The packed bytes not yet taken, those in hand and those not yet read.
  virtual uint64_t inputLeft() const = 0;
  // LZMA2 data whose size left out its end mark: gives it the mark, once.
  virtual bool addEndMark() { return false; }
  // What the library said of damage.
  std::string detail;

 protected:
  // The next packed bytes into next and left, once those in hand are taken; false when there
  // are none (or they cannot be read, which input tells).
  static bool refill(CPackedInput& input, const uint8_t*& next, size_t& left, size_t most) {
    if (left > 0) return true;
    return input.next(next, left) && (left = std::min(left, most), true);
  }
};

class CSevenZipDecoder::CLzmaBackend : public CBackend {
 public:
  ~CLzmaBackend() override { lzma_end(&stream); }

  bool start(CPackedInput& packed, const CSevenZipCoderStream& coder,
             const CSevenZipFolderPlan* plan, uint64_t unpackSize, std::string& failure) {
    CLzmaChain chain;
    const uint64_t window =
        std::min(unpackSize, std::max<uint64_t>(coder.packedSize, 1) * MaxLzmaExpansion);
    if (!chain.build(coder.method, coder.properties, coder.propertySize, window, unpackSize,
                     plan)) {
      failure = "has LZMA properties liblzma does not take";
      return false;
    }
    const lzma_ret started = lzma_raw_decoder(&stream, chain.filters());
    if (started != LZMA_OK) {
      failure = started == LZMA_MEM_ERROR ? "does not fit in memory"
                                          : "has properties liblzma does not take";
      return false;
    }
    input = &packed;
    lzma2 = coder.method == CSevenZipCoderStream::Lzma2;
    chunks.reset();
    endMarkAdded = ended = false;
    stream.next_in = nullptr;
    stream.avail_in = 0;
    drained = true;
    // A filter after LZMA2 takes every byte from liblzma.
    runs = lzma2 && !(plan && plan->filter);
    run = CStoredRun();
    return true;
  }

  EStatus decode(uint8_t* out, size_t room, size_t& produced) override {
    produced = 0;
    if (ended) return Ended;
    if (atStoredRun()) {
      const EStatus copied = copyStored(out, room, produced);
      // Where the run ended, liblzma takes up at once.
      if (copied != Going || run.next || produced == room) return copied;
    }
    size_t more = 0;
    const EStatus status = decodeByLibrary(out + produced, room - produced, more);
    produced += more;
    return status;
  }

  uint64_t inputLeft() const override { return stream.avail_in + input->left(); }

  bool addEndMark() override {
    if (!lzma2 || endMarkAdded || inputLeft() != 0 || !chunks.lacksOnlyItsEndMark()) return false;
    static const uint8_t endMark = 0;
    endMarkAdded = true;
    stream.next_in = &endMark;
    stream.avail_in = 1;
    return true;
  }

 private:
  EStatus decodeByLibrary(uint8_t* out, size_t room, size_t& produced) {
    produced = 0;
    if (stream.avail_in == 0 && !endMarkAdded && !run.next) {
      const uint8_t* data = nullptr;
      size_t size = 0;
      if (input->next(data, size)) {
        // liblzma is given nothing of a stored run, unless what follows the run needs it.
        if (runs) {
          const size_t before = chunks.feedUntilStored(data, size);
          if (before < size) {
            input->giveBack(size - before);
            size = before;
            run.next = true;
          }
        } else if (lzma2) {
          chunks.feed(data, size);
        }
        stream.next_in = data;
        stream.avail_in = size;
      } else if (input->failed()) {
        return Unreadable;
      }
    }
    stream.next_out = out;
    stream.avail_out = room;
    const lzma_ret status = lzma_code(&stream, LZMA_RUN);
    produced = room - stream.avail_out;
    drained = stream.avail_in == 0 && stream.avail_out > 0;
    switch (status) {
      case LZMA_OK:
      case LZMA_BUF_ERROR:
        if (produced < room && atStoredRun()) {
          size_t more = 0;
          const EStatus copied = copyStored(out + produced, room - produced, more);
          produced += more;
          return copied;
        }
        return Going;
      case LZMA_STREAM_END:
        ended = true;
        return Ended;
      case LZMA_MEM_ERROR:
        return NoMemory;
      default:
        detail = status == LZMA_DATA_ERROR ? "liblzma finds its data damaged"
                                           : "liblzma fails on it (" + std::to_string(status) + ")";
        return Damaged;
    }
  }

  // A run of LZMA2's stored chunks is read straight from the archive into the caller's buffer,
  // its chunks' headers taken out of it there: through liblzma each byte would be copied twice,
  // into its dictionary and out of it. liblzma stops where the run starts and takes up again
  // where it ends. Where the chunk after it is packed and keeps the dictionary (and so may refer
  // back to the run), liblzma is first given the run after all, its bytes already given passed
  // over; a chunk that resets the dictionary, the end mark or damage it takes up at once.
  struct CStoredRun {
    bool next = false;       // the next byte of the data is a stored chunk's header that starts one
    bool active = false;     // being read
    uint64_t from = 0;       // where it starts, in the archive
    uint64_t chunkLeft = 0;  // of the stored chunk being read
  };
  // What liblzma gives of a run it is given after all, passed over a block at a time.
  static constexpr size_t ReplayBlock = 64 * 1024;

  static bool isStored(uint8_t control) { return control == 0x01 || control == 0x02; }

  bool atStoredRun() const {
    // liblzma took all it was given and gave all it holds.
    return run.next && drained && stream.avail_in == 0;
  }

  EStatus copyStored(uint8_t* out, size_t room, size_t& produced) {
    produced = 0;
    if (!run.active) {
      run.active = true;
      run.from = input->next();
      run.chunkLeft = 0;
    }
    while (produced < room && input->left() > 0) {
      if (run.chunkLeft == 0) {
        // A header where a read starts: alone (the next read starts within a chunk's bytes).
        uint8_t header[3];
        if (input->left() < 3 || !input->peek(input->next(), header, 3) || !isStored(header[0]))
          return endRun(input->left() > 0 && input->peek(input->next(), header, 1) ? header[0]
                                                                                   : 0x00);
        input->skip(3);
        chunks.feed(header, 3);
        run.chunkLeft = ((uint64_t(header[1]) << 8) | header[2]) + 1;
        continue;
      }
      // The chunks' bytes as they lie, headers and all, then each header taken out by moving
      // the bytes after it down over it: a move within the cache costs less than a read.
      const size_t want = size_t(std::min<uint64_t>(room - produced, input->left()));
      uint8_t* block = out + produced;
      if (input->readInto(block, want) != want) return Unreadable;
      size_t read = 0, kept = 0;
      bool ends = false;
      uint8_t control = 0;
      while (read < want) {
        if (run.chunkLeft > 0) {
          const size_t take = size_t(std::min<uint64_t>(run.chunkLeft, want - read));
          if (kept != read) std::memmove(block + kept, block + read, take);
          chunks.feed(block + kept, take);
          kept += take;
          read += take;
          run.chunkLeft -= take;
          continue;
        }
        if (want - read < 3) break;  // a header the block cuts, read again next
        const uint8_t header[3] = {block[read], block[read + 1], block[read + 2]};
        if (!isStored(header[0])) {
          ends = true;
          control = header[0];
          break;
        }
        chunks.feed(header, 3);
        run.chunkLeft = ((uint64_t(header[1]) << 8) | header[2]) + 1;
        read += 3;
      }
      input->giveBack(want - read);
      produced += kept;
      if (ends) return endRun(control);
    }
    return Going;
  }

  // The run ends before a chunk whose control byte is given, which liblzma takes up.
  EStatus endRun(uint8_t control) {
    run = CStoredRun{false, false, run.from, 0};
    const bool refersBack = control >= 0x80 && control < 0xe0;
    return refersBack ? replay(run.from, input->next()) : Going;
  }

  // liblzma given the archive's bytes [from, to), a run whose bytes were given already.
  EStatus replay(uint64_t from, uint64_t to) {
    if (!replayed) replayed.reset(new uint8_t[ReplayBlock]);
    input->giveBack(input->next() - from);
    for (;;) {
      if (stream.avail_in == 0 && input->next() < to) {
        const uint8_t* data = nullptr;
        size_t size = 0;
        if (!input->next(data, size, to - input->next())) return Unreadable;
        stream.next_in = data;
        stream.avail_in = size;
      }
      stream.next_out = replayed.get();
      stream.avail_out = ReplayBlock;
      const lzma_ret status = lzma_code(&stream, LZMA_RUN);
      if (status == LZMA_MEM_ERROR) return NoMemory;
      if (status != LZMA_OK && status != LZMA_BUF_ERROR) {
        detail = "liblzma finds its data damaged";
        return Damaged;
      }
      if (stream.avail_in == 0 && input->next() >= to && stream.avail_out > 0) break;
      if (status == LZMA_BUF_ERROR) {
        detail = "liblzma finds its data damaged";
        return Damaged;
      }
    }
    drained = true;
    return Going;
  }

  lzma_stream stream = LZMA_STREAM_INIT;
  CPackedInput* input = nullptr;
  CLzma2Chunks chunks;
  bool runs = false;  // stored runs are read straight from the archive
  CStoredRun run;
  std::unique_ptr<uint8_t[]> replayed;
  // liblzma took all it was given and gave all it holds.
  bool drained = true;
  bool lzma2 = false, endMarkAdded = false, ended = false;
};

class CSevenZipDecoder::CDeflateBackend : public CBackend {
 public:
  ~CDeflateBackend() override {
    if (initialised) inflateEnd(&stream);
  }

  bool start(CPackedInput& packed, std::string& failure) {
    const int status = initialised ? inflateReset(&stream) : inflateInit2(&stream, -MAX_WBITS);
    if (status != Z_OK) {
      failure = "cannot be started by zlib";
      return false;
    }
    initialised = true;
    ended = false;
    input = &packed;
    next = nullptr;
    left = 0;
    return true;
  }

  EStatus decode(uint8_t* out, size_t room, size_t& produced) override {
    produced = 0;
    if (ended) return Ended;
    if (!refill(*input, next, left, MaxStep) && input->failed()) return Unreadable;
    stream.next_in = const_cast<Bytef*>(next);
    stream.avail_in = uInt(left);
    stream.next_out = out;
    stream.avail_out = uInt(std::min(room, MaxStep));
    const uInt offered = stream.avail_in, space = stream.avail_out;
    const int status = inflate(&stream, Z_NO_FLUSH);
    next += offered - stream.avail_in;
    left -= offered - stream.avail_in;
    produced = space - stream.avail_out;
    switch (status) {
      case Z_OK:
      case Z_BUF_ERROR:
        return Going;
      case Z_STREAM_END:
        ended = true;
        return Ended;
      case Z_MEM_ERROR:
        return NoMemory;
      default:
        detail = std::string("zlib finds its data damaged") +
                 (stream.msg ? std::string(" (") + stream.msg + ")" : std::string());
        return Damaged;
    }
  }

  uint64_t inputLeft() const override { return left + input->left(); }

 private:
  z_stream stream{};
  bool initialised = false, ended = false;
  CPackedInput* input = nullptr;
  const uint8_t* next = nullptr;
  size_t left = 0;
};

// BZip2, a block at a time by this system's block decoder, each block's bytes handed out as they
// are asked for; a stream it does not take, or finds wrong anywhere, is handed to libbz2, which
// decodes it again from its start, passes over the bytes already given and tells why it fails,
// if it does. The block decoder is taken from the pool where there is one, and given back once
// the stream ends.
class CSevenZipDecoder::CBZip2Backend : public CBackend {
 public:
  explicit CBZip2Backend(CBZip2DecoderPool* shared) : pool(shared) {}
  ~CBZip2Backend() override {
    stopLibrary();
    giveBack();
  }

  bool start(CPackedInput& packed, std::string& /*failure*/) {
    stopLibrary();
    giveBack();
    input = &packed;
    bits.start([this](const uint8_t*& data, size_t& size) { return input->next(data, size); });
    given = 0;
    combined = 0;
    ended = false;
    uint32_t magic = 0;
    if (!bits.read(24, magic) || magic != 0x425a68 || !bits.read(8, magic) || magic < '1' ||
        magic > '9')
      return true;  // libbz2 will say what is wrong, once it is asked for bytes
    level = int(magic - '0');
    own = true;
    return true;
  }

  EStatus decode(uint8_t* out, size_t room, size_t& produced) override {
    produced = 0;
    if (!own) return decodeByLibrary(out, room, produced);
    if (!blocks || blocks->left() == 0) {
      if (ended) return Ended;
      if (!nextBlock()) return input->failed() ? Unreadable : handToLibrary(out, room, produced);
      if (ended) return Ended;
    }
    produced = blocks->give(out, room);
    given += produced;
    return Going;
  }

  uint64_t inputLeft() const override {
    if (!own) return left + input->left();
    return bits.unread() + uint64_t(bits.held() / 8) + input->left();
  }

 private:
  // The next block, to be handed out, or the stream's end, where its checksum over the blocks'
  // must match; false on anything the block decoder does not take.
  bool nextBlock() {
    uint32_t high = 0, low = 0;
    if (!bits.read(24, high) || !bits.read(24, low)) return false;
    const uint64_t mark = uint64_t(high) << 24 | low;
    if (mark == 0x177245385090ull) {
      uint32_t stored = 0;
      if (!bits.read(32, stored) || stored != combined) return false;
      ended = true;
      giveBack();
      return true;
    }
    if (mark != 0x314159265359ull) return false;
    if (!blocks)
      blocks = pool ? pool->take() : std::unique_ptr<CBZip2BlockDecoder>(new CBZip2BlockDecoder);
    uint32_t checksum = 0;
    if (!blocks->decode(bits, level, checksum)) return false;
    combined = (combined << 1 | combined >> 31) ^ checksum;
    return true;
  }

  EStatus handToLibrary(uint8_t* out, size_t room, size_t& produced) {
    own = false;
    giveBack();
    input->restart();
    next = nullptr;
    left = 0;
    stream = bz_stream{};
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) return NoMemory;
    initialised = true;
    libraryEnded = false;
    // What was given already is passed over.
    std::unique_ptr<uint8_t[]> scratch(new uint8_t[1 << 16]);
    for (uint64_t skip = given; skip > 0;) {
      size_t done = 0;
      const EStatus status =
          decodeByLibrary(scratch.get(), size_t(std::min<uint64_t>(skip, 1 << 16)), done);
      skip -= done;
      if (status != Going && skip > 0) return status == Ended ? Damaged : status;
      if (status == Going && done == 0 && inputLeft() == 0) return Damaged;
    }
    return decodeByLibrary(out, room, produced);
  }

  EStatus decodeByLibrary(uint8_t* out, size_t room, size_t& produced) {
    produced = 0;
    if (libraryEnded) return Ended;
    if (!refill(*input, next, left, MaxStep) && input->failed()) return Unreadable;
    stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(next));
    stream.avail_in = unsigned(left);
    stream.next_out = reinterpret_cast<char*>(out);
    stream.avail_out = unsigned(std::min(room, MaxStep));
    const unsigned offered = stream.avail_in, space = stream.avail_out;
    const int status = BZ2_bzDecompress(&stream);
    next += offered - stream.avail_in;
    left -= offered - stream.avail_in;
    produced = space - stream.avail_out;
    switch (status) {
      case BZ_OK:
        return Going;
      case BZ_STREAM_END:
        libraryEnded = true;
        return Ended;
      case BZ_MEM_ERROR:
        return NoMemory;
      default:
        detail = "libbz2 finds its data damaged (" + std::to_string(status) + ")";
        return Damaged;
    }
  }

  void stopLibrary() {
    if (initialised) BZ2_bzDecompressEnd(&stream);
    initialised = false;
    own = false;
  }
  // Without a pool, the decoder is kept for the next stream.
  void giveBack() {
    if (!blocks) return;
    if (pool)
      pool->give(std::move(blocks));
    else
      blocks->drop();
  }

  CPackedInput* input = nullptr;
  // This system's decoding.
  bool own = false;
  CBZip2Bits bits;
  CBZip2DecoderPool* pool;
  std::unique_ptr<CBZip2BlockDecoder> blocks;
  uint64_t given = 0;
  uint32_t combined = 0;
  int level = 0;
  bool ended = false;
  // libbz2's.
  bz_stream stream{};
  bool initialised = false, libraryEnded = false;
  const uint8_t* next = nullptr;
  size_t left = 0;
};

// Stored bytes, read straight into the caller's buffer: the header check made sure there are as
// many as the stream gives.
class CSevenZipDecoder::CCopyBackend : public CBackend {
 public:
  void start(CPackedInput& packed) { input = &packed; }

  EStatus decode(uint8_t* out, size_t room, size_t& produced) override {
    const size_t want = size_t(std::min<uint64_t>(room, input->left()));
    produced = input->readInto(out, want);
    if (produced < want) return Unreadable;
    return input->left() == 0 ? Ended : Going;
  }

  uint64_t inputLeft() const override { return input->left(); }

 private:
  CPackedInput* input = nullptr;
};

CSevenZipDecoder::CSevenZipDecoder() = default;
CSevenZipDecoder::~CSevenZipDecoder() = default;

void CSevenZipDecoder::shareBlockDecoders(CBZip2DecoderPool* pool) {
  blockDecoders = pool;
  bzip2.reset();
}

bool CSevenZipDecoder::start(const CSevenZipSource& archive, const CSevenZipCoderStream& stream,
                             const CSevenZipFolderPlan* plan, uint64_t unpackSize) {
  wanted = unpackSize;
  given_ = 0;
  packedSize = stream.packedSize;
  storedStream = stream.method == CSevenZipCoderStream::Copy && !(plan && plan->filter);
  reason.clear();
  code = 0;
  current = nullptr;
  input.start(archive, stream.packedAt, stream.packedSize);
  std::string failure;
  switch (stream.method) {
    case CSevenZipCoderStream::Lzma:
    case CSevenZipCoderStream::Lzma2:
      if (!lzma) lzma.reset(new CLzmaBackend);
      if (!lzma->start(input, stream, plan, unpackSize, failure))
        return fail(failure, SevenZipDataError);
      current = lzma.get();
      break;
    case CSevenZipCoderStream::Deflate:
      if (!deflate) deflate.reset(new CDeflateBackend);
      if (!deflate->start(input, failure)) return fail(failure, SevenZipDataError);
      current = deflate.get();
      break;
    case CSevenZipCoderStream::BZip2:
      if (!bzip2) bzip2.reset(new CBZip2Backend(blockDecoders));
      if (!bzip2->start(input, failure)) return fail(failure, SevenZipDataError);
      current = bzip2.get();
      break;
    case CSevenZipCoderStream::Copy:
      if (!copy) copy.reset(new CCopyBackend);
      copy->start(input);
      current = copy.get();
      break;
  }
  return true;
}

bool CSevenZipDecoder::fail(std::string why, int errorCode) {
  reason = std::move(why);
  code = errorCode;
  return false;
}

// A status that ends decoding, as a failure.
bool CSevenZipDecoder::failOn(int status) {
  if (status == CBackend::Damaged) return fail("is damaged: " + current->detail, SevenZipDataError);
  if (status == CBackend::Unreadable)
    return fail("cannot be read: " + input.failure(), SevenZipReadFailure);
  return fail("does not fit in memory", SevenZipOutOfMemory);
}

uint64_t CSevenZipDecoder::unused() const { return current ? current->inputLeft() : 0; }

bool CSevenZipDecoder::read(uint8_t* out, size_t size) {
  if (!current) return false;
  while (size > 0) {
    size_t produced = 0;
    const uint64_t before = current->inputLeft();
    const CBackend::EStatus status = current->decode(out, size, produced);
    out += produced;
    size -= produced;
    given_ += produced;
    if (status == CBackend::Damaged || status == CBackend::NoMemory ||
        status == CBackend::Unreadable)
      return failOn(status);
    if (size == 0) break;
    if (status == CBackend::Ended)
      return fail("ends after " + std::to_string(given_) + " of the " + std::to_string(wanted) +
                      " bytes the archive header gives it",
                  SevenZipDataError);
    if (produced == 0 && current->inputLeft() == before && !current->addEndMark())
      return fail("takes all " + std::to_string(packedSize) +
                      " packed bytes the archive header gives it and still lacks some: it gives " +
                      std::to_string(given_) + " of its " + std::to_string(wanted) + " bytes",
                  SevenZipDataError);
  }
  return true;
}

bool CSevenZipDecoder::finish() {
  if (!current) return false;
  // A byte past the size is damage; no byte, and the data must say it ends.
  for (;;) {
    uint8_t more = 0;
    size_t produced = 0;
    const uint64_t before = current->inputLeft();
    const CBackend::EStatus status = current->decode(&more, 1, produced);
    if (status == CBackend::Damaged || status == CBackend::NoMemory ||
        status == CBackend::Unreadable)
      return failOn(status);
    if (produced != 0)
      return fail(
          "gives more than the " + std::to_string(wanted) + " bytes the archive header gives it",
          SevenZipDataError);
    if (status == CBackend::Ended) break;
    if (current->inputLeft() == before && !current->addEndMark())
      return fail("takes all " + std::to_string(packedSize) +
                      " packed bytes the archive header gives it without coming to its end",
                  SevenZipDataError);
  }
  if (current->inputLeft() != 0)
    return fail("ends " + std::to_string(current->inputLeft()) + " bytes before the end of the " +
                    std::to_string(packedSize) + " packed bytes the archive header gives it",
                SevenZipDataError);
  return true;
}

bool CSevenZipDecoder::decodeWhole(const CSevenZipSource& archive,
                                   const CSevenZipCoderStream& stream) {
  if (!start(archive, stream, nullptr, stream.unpackSize)) return false;
  std::vector<uint8_t> scratch(size_t(std::min<uint64_t>(stream.unpackSize, VerifyChunk)));
  for (uint64_t left = stream.unpackSize; left > 0;) {
    const size_t step = size_t(std::min<uint64_t>(left, scratch.size()));
    if (!read(scratch.data(), step)) return false;
    left -= step;
  }
  return finish();
}

bool CSevenZipDecoder::verify(const CSevenZipSource& archive, const CSevenZipCoderStream& stream) {
  if (decodeWhole(archive, stream)) return true;
  if (!stream.bcj2Code || !endedOneShort()) return false;
  const std::string failure = reason;
  const int failedCode = code;
  CSevenZipCoderStream shorter = stream;
  --shorter.unpackSize;
  if (decodeWhole(archive, shorter)) return true;
  fail(failure, failedCode);
  return false;
}

}  // namespace Util
