/*
 * Decodes one packed stream at a time through a common backend interface over liblzma, zlib,
 * libbz2 or a plain copy. start() picks and readies the backend, read() pulls exact amounts from
 * it, and finish() asks for one byte more to prove that the data ends where it should; verify()
 * runs all three. The backends only report what a call gave and how it went, and the decoder
 * judges lack of progress, early ends and surplus by comparing the input left before and after.
 * The packed bytes are borrowed, so they must stay in place until decoding is over.
 */
#include "util/seven_zip_decoder.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Util {

namespace {

// The LZMA decoder's window need be no larger than what it unpacks, whatever the stream's
// properties claim (7-Zip writes a file packed from a pipe with the whole dictionary asked for).
constexpr uint64_t MinDictionary = 4096;
// LZMA gives at most about 7,100 bytes for each byte it reads (see the header check): a size
// past this many for each packed byte is damage, and would only size the window.
constexpr uint64_t MaxLzmaExpansion = 8192;
// What a stream the archive library decodes is decoded into once, to hold it to its sizes.
constexpr size_t VerifyChunk = 64 * 1024;
// zlib and libbz2 count their input and output in unsigned ints.
constexpr size_t MaxStep = UINT_MAX;

// Whether LZMA2 data is whole chunks up to its last byte, with no end mark after them: the one
// case where the end mark, fed in, ends the data where the packed size says. Anything else short
// of its end would take the mark for data.
bool lacksOnlyItsEndMark(const uint8_t* data, uint64_t size) {
  // Hops from chunk header to chunk header without decoding, and always stays within size.
  uint64_t at = 0;
  while (at < size) {
    const uint8_t control = data[at];
    uint64_t chunk = 0;
    if (control == 0x01 || control == 0x02) {
      if (size - at < 3) return false;
      // A stored chunk: three header bytes, then as many data bytes as the 16-bit field says, plus
      // one. 01 00 04 thus spans 3 + 4 + 1 = 8 bytes.
      chunk = 3 + ((uint64_t(data[at + 1]) << 8) | data[at + 2]) + 1;
    } else if (control >= 0x80) {
      // An LZMA chunk keeps its packed size, less one, in bytes 3 and 4; from 0xc0 up a properties
      // byte follows them. With control 0x80 and a size field of 01 00 the chunk spans 5 + 256 + 1
      // = 262 bytes.
      const uint64_t header = control >= 0xc0 ? 6 : 5;
      if (size - at < header) return false;
      chunk = header + ((uint64_t(data[at + 3]) << 8) | data[at + 4]) + 1;
    } else {
      return false;  // the end mark, or no chunk at all
    }
    // Compared with what remains rather than by adding to at, so a chunk cut short is caught
    // before the walk leaves the data.
    if (chunk > size - at) return false;
    at += chunk;
  }
  // Empty data has no chunk for an end mark to follow.
  return size > 0;
}

}  // namespace

// What the decoder needs of each library. Going promises no progress: a backend short of input
// also answers Going with nothing produced, and the caller must notice that inputLeft() stayed the
// same. start() is left out of the interface because its parameters differ between backends.
class CSevenZipDecoder::CBackend {
 public:
  enum EStatus { Going, Ended, Damaged, NoMemory };
  virtual ~CBackend() = default;
  // Decodes into out, of room bytes: how many it gave, and whether the data ended.
  virtual EStatus decode(uint8_t* out, size_t room, size_t& produced) = 0;
  virtual uint64_t inputLeft() const = 0;
  // LZMA2 data whose size left out its end mark: gives it the mark, once.
  virtual bool addEndMark() { return false; }
  // What the library said of damage.
  std::string detail;
};

class CSevenZipDecoder::CLzmaBackend : public CBackend {
 public:
  ~CLzmaBackend() override { lzma_end(&stream); }

  bool start(const CSevenZipCoderStream& coder, const CSevenZipFolderPlan* plan,
             const uint8_t* packed, uint64_t unpackSize, std::string& failure) {
    // Room for an optional filter, the method and the terminator. liblzma lists a chain in
    // encoding order, so the filter stands before LZMA although it runs after it when decoding.
    lzma_filter filters[3];
    size_t count = 0;
    lzma_options_bcj branch{};
    lzma_options_delta delta{};
    if (plan && plan->filter) {
      filters[count].id = plan->filter;
      if (plan->filter == LZMA_FILTER_DELTA) {
        delta.type = LZMA_DELTA_TYPE_BYTE;
        // The distance is stored less one: a property byte of 0 means 1, and 3 means 4.
        delta.dist = uint32_t(plan->filterProperties[0]) + 1;
        filters[count++].options = &delta;
      } else {
        filters[count++].options = &branch;
      }
    }
    lzma_filter& method = filters[count++];
    method.id =
        coder.method == CSevenZipCoderStream::Lzma ? LZMA_FILTER_LZMA1EXT : LZMA_FILTER_LZMA2;
    method.options = nullptr;
    if (lzma_properties_decode(&method, nullptr, coder.properties, coder.propertySize) != LZMA_OK) {
      failure = "has LZMA properties liblzma does not take";
      return false;
    }
    auto* options = static_cast<lzma_options_lzma*>(method.options);
    // The smaller of the unpacked size and the most the packed bytes could give, but at least
    // MinDictionary. For 10 packed bytes claiming 1,000,000 the window is 10 * 8192 = 81,920; for
    // 100 unpacked bytes it is 4096. An empty stream counts as one byte.
    const uint64_t window =
        std::max(std::min(unpackSize, std::max<uint64_t>(coder.packedSize, 1) * MaxLzmaExpansion),
                 MinDictionary);
    // Only ever lowers the dictionary, so the window is below a 32-bit value here and the cast
    // loses nothing.
    if (options->dict_size > window) options->dict_size = uint32_t(window);
    if (method.id == LZMA_FILTER_LZMA1EXT) {
      // 7-Zip may end LZMA data with an end marker too.
      options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
      // Raw LZMA data does not carry its size; told it, the decoder can report the end even where
      // no marker is stored.
      lzma_set_ext_size(*options, unpackSize);
    }
    filters[count].id = LZMA_VLI_UNKNOWN;
    filters[count].options = nullptr;
    const lzma_ret started = lzma_raw_decoder(&stream, filters);
    // lzma_properties_decode allocated these options with malloc, as it was given no allocator.
    // They are freed once the decoder is set up, and before the failure return so that neither
    // path leaks them.
    std::free(method.options);
    if (started != LZMA_OK) {
      failure = started == LZMA_MEM_ERROR ? "does not fit in memory"
                                          : "has properties liblzma does not take";
      return false;
    }
    endMarkMissing = coder.method == CSevenZipCoderStream::Lzma2 &&
                     lacksOnlyItsEndMark(packed, coder.packedSize);
    endMarkAdded = ended = false;
    stream.next_in = packed;
    stream.avail_in = size_t(coder.packedSize);
    return true;
  }

  EStatus decode(uint8_t* out, size_t room, size_t& produced) override {
    produced = 0;
    if (ended) return Ended;
    stream.next_out = out;
    stream.avail_out = room;
    const lzma_ret status = lzma_code(&stream, LZMA_RUN);
    // Worked out before the status is looked at, since the call that reports the end or damage may
    // also have given bytes.
    produced = room - stream.avail_out;
    switch (status) {
      case LZMA_OK:
      // liblzma's word for repeated calls without progress. It is not fatal, and the caller tells
      // a stall by its own comparison.
      case LZMA_BUF_ERROR:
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

  uint64_t inputLeft() const override { return stream.avail_in; }

  bool addEndMark() override {
    // The mark goes in only after all real input is taken, and once: a second one would let a
    // stream that still lacks data stall without end.
    if (!endMarkMissing || endMarkAdded || stream.avail_in != 0) return false;
    // Static because the stream keeps pointing at it after this method returns.
    static const uint8_t endMark = 0;
    endMarkAdded = true;
    stream.next_in = &endMark;
    stream.avail_in = 1;
    return true;
  }

 private:
  lzma_stream stream = LZMA_STREAM_INIT;
  bool endMarkMissing = false, endMarkAdded = false, ended = false;
};

class CSevenZipDecoder::CDeflateBackend : public CBackend {
 public:
  ~CDeflateBackend() override {
    if (initialised) inflateEnd(&stream);
  }

  bool start(const CSevenZipCoderStream& coder, const uint8_t* packed, std::string& failure) {
    // Negative window bits ask zlib for raw deflate data, with no zlib header or trailer. A stream
    // already set up is reset, which keeps its memory for the next one.
    const int status = initialised ? inflateReset(&stream) : inflateInit2(&stream, -MAX_WBITS);
    if (status != Z_OK) {
      failure = "cannot be started by zlib";
      return false;
    }
    initialised = true;
    ended = false;
    next = packed;
    left = coder.packedSize;
    return true;
  }

  EStatus decode(uint8_t* out, size_t room, size_t& produced) override {
    produced = 0;
    if (ended) return Ended;
    stream.next_in = const_cast<Bytef*>(next);
    // With 5 GB left, this call is offered 4,294,967,295 bytes and later calls the rest; left
    // keeps the true count in 64 bits.
    stream.avail_in = uInt(std::min<uint64_t>(left, MaxStep));
    stream.next_out = out;
    stream.avail_out = uInt(std::min(room, MaxStep));
    const uInt offered = stream.avail_in, space = stream.avail_out;
    const int status = inflate(&stream, Z_NO_FLUSH);
    // zlib lowers avail_in by what it took: of 100 bytes offered with 30 remaining, next moves on
    // by 70 and left drops by 70.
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
        // zlib may leave msg null, and a string must not be built from that.
        detail = std::string("zlib finds its data damaged") +
                 (stream.msg ? std::string(" (") + stream.msg + ")" : std::string());
        return Damaged;
    }
  }

  uint64_t inputLeft() const override { return left; }

 private:
  z_stream stream{};
  bool initialised = false, ended = false;
  const uint8_t* next = nullptr;
  uint64_t left = 0;
};

class CSevenZipDecoder::CBZip2Backend : public CBackend {
 public:
  ~CBZip2Backend() override { stop(); }

  bool start(const CSevenZipCoderStream& coder, const uint8_t* packed, std::string& failure) {
    // libbz2 has no reset call, so the earlier stream is ended and a new one set up. stop() also
    // clears initialised, so if the set-up fails the destructor has nothing to end.
    stop();
    stream = bz_stream{};
    if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) {
      failure = "cannot be started by libbz2";
      return false;
    }
    initialised = true;
    ended = false;
    next = packed;
    left = coder.packedSize;
    return true;
  }

  EStatus decode(uint8_t* out, size_t room, size_t& produced) override {
    produced = 0;
    if (ended) return Ended;
    stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(next));
    stream.avail_in = unsigned(std::min<uint64_t>(left, MaxStep));
    stream.next_out = reinterpret_cast<char*>(out);
    stream.avail_out = unsigned(std::min(room, MaxStep));
    const unsigned offered = stream.avail_in, space = stream.avail_out;
    const int status = BZ2_bzDecompress(&stream);
    next += offered - stream.avail_in;
    left -= offered - stream.avail_in;
    produced = space - stream.avail_out;
    switch (status) {
      case BZ_OK:
        // libbz2 reports a lack of input as BZ_OK too, so a truncated stream shows up here only as
        // a call that moves nothing.
        return Going;
      case BZ_STREAM_END:
        ended = true;
        return Ended;
      case BZ_MEM_ERROR:
        return NoMemory;
      default:
        detail = "libbz2 finds its data damaged (" + std::to_string(status) + ")";
        return Damaged;
    }
  }

  uint64_t inputLeft() const override { return left; }

 private:
  void stop() {
    if (initialised) BZ2_bzDecompressEnd(&stream);
    initialised = false;
  }

  bz_stream stream{};
  bool initialised = false, ended = false;
  const uint8_t* next = nullptr;
  uint64_t left = 0;
};

// Stored bytes: the header check made sure there are as many as the stream gives.
class CSevenZipDecoder::CCopyBackend : public CBackend {
 public:
  void start(const CSevenZipCoderStream& coder, const uint8_t* packed) {
    next = packed;
    left = coder.packedSize;
  }

  EStatus decode(uint8_t* out, size_t room, size_t& produced) override {
    produced = size_t(std::min<uint64_t>(room, left));
    // An empty stream may come with a null pointer, which memcpy must not be given even for no
    // bytes.
    if (produced) std::memcpy(out, next, produced);
    next += produced;
    left -= produced;
    // The end comes with the last bytes, or at once for an empty stream; a further call gives
    // nothing and says Ended again.
    return left == 0 ? Ended : Going;
  }

  uint64_t inputLeft() const override { return left; }

 private:
  const uint8_t* next = nullptr;
  uint64_t left = 0;
};

CSevenZipDecoder::CSevenZipDecoder() = default;
// Defined here, where the backend classes are complete, as the unique_ptr members need in order to
// delete them.
CSevenZipDecoder::~CSevenZipDecoder() = default;

bool CSevenZipDecoder::start(const CSevenZipCoderStream& stream, const CSevenZipFolderPlan* plan,
                             const uint8_t* packed, uint64_t unpackSize) {
  wanted = unpackSize;
  given = 0;
  packedSize = stream.packedSize;
  reason.clear();
  // Stays null unless the backend starts, so after a failed start() both read() and finish()
  // return false and keep its reason.
  current = nullptr;
  std::string failure;
  switch (stream.method) {
    case CSevenZipCoderStream::Lzma:
    case CSevenZipCoderStream::Lzma2:
      // Backends are made when first needed and then kept, so a decoder used for many streams sets
      // up each library's state once and reuses what it can.
      if (!lzma) lzma.reset(new CLzmaBackend);
      if (!lzma->start(stream, plan, packed, unpackSize, failure)) return fail(failure);
      current = lzma.get();
      break;
    case CSevenZipCoderStream::Deflate:
      if (!deflate) deflate.reset(new CDeflateBackend);
      if (!deflate->start(stream, packed, failure)) return fail(failure);
      current = deflate.get();
      break;
    case CSevenZipCoderStream::BZip2:
      if (!bzip2) bzip2.reset(new CBZip2Backend);
      if (!bzip2->start(stream, packed, failure)) return fail(failure);
      current = bzip2.get();
      break;
    case CSevenZipCoderStream::Copy:
      if (!copy) copy.reset(new CCopyBackend);
      copy->start(stream, packed);
      current = copy.get();
      break;
  }
  return true;
}

bool CSevenZipDecoder::fail(std::string why) {
  reason = std::move(why);
  return false;
}

uint64_t CSevenZipDecoder::unused() const { return current ? current->inputLeft() : 0; }

// Calls the backend until size bytes are written, since one call may give fewer. On failure out
// may already hold some of them, and given counts those for the message.
bool CSevenZipDecoder::read(uint8_t* out, size_t size) {
  if (!current) return false;
  while (size > 0) {
    size_t produced = 0;
    const uint64_t before = current->inputLeft();
    const CBackend::EStatus status = current->decode(out, size, produced);
    out += produced;
    size -= produced;
    given += produced;
    if (status == CBackend::Damaged) return fail("is damaged: " + current->detail);
    if (status == CBackend::NoMemory) return fail("does not fit in memory");
    // Tested before the end is: data that ends exactly with the last byte wanted is a success
    // here, and finish() judges the end itself.
    if (size == 0) break;
    if (status == CBackend::Ended)
      return fail("ends after " + std::to_string(given) + " of the " + std::to_string(wanted) +
                  " bytes the archive header gives it");
    // No output and no input taken means that calling again would loop forever. The end mark is
    // tried first; if it goes in, the loop carries on with that one byte as input.
    if (produced == 0 && current->inputLeft() == before && !current->addEndMark())
      return fail("takes all " + std::to_string(packedSize) +
                  " packed bytes the archive header gives it and still lacks some: it gives " +
                  std::to_string(given) + " of its " + std::to_string(wanted) + " bytes");
  }
  return true;
}

// Meant to follow reads that add up to the unpacked size; any byte not yet read would be taken for
// surplus.
bool CSevenZipDecoder::finish() {
  if (!current) return false;
  // A byte past the size is damage; no byte, and the data must say it ends.
  for (;;) {
    // Room for a single byte: enough to expose surplus output, and it lets a decoder that has
    // given everything go on to read its end marker or final checks.
    uint8_t more = 0;
    size_t produced = 0;
    const uint64_t before = current->inputLeft();
    const CBackend::EStatus status = current->decode(&more, 1, produced);
    if (status == CBackend::Damaged) return fail("is damaged: " + current->detail);
    if (status == CBackend::NoMemory) return fail("does not fit in memory");
    if (produced != 0)
      return fail("gives more than the " + std::to_string(wanted) +
                  " bytes the archive header gives it");
    if (status == CBackend::Ended) break;
    if (current->inputLeft() == before && !current->addEndMark())
      return fail("takes all " + std::to_string(packedSize) +
                  " packed bytes the archive header gives it without coming to its end");
  }
  // The data ended by its own account but left packed bytes over, so the archive header's packed
  // size does not match it.
  if (current->inputLeft() != 0)
    return fail("ends " + std::to_string(current->inputLeft()) + " bytes before the end of the " +
                std::to_string(packedSize) + " packed bytes the archive header gives it");
  return true;
}

bool CSevenZipDecoder::verify(const CSevenZipCoderStream& stream, const uint8_t* packed,
                              uint64_t unpackSize) {
  // Without a plan no filter is run, so unpackSize must be what this coder itself gives.
  if (!start(stream, nullptr, packed, unpackSize)) return false;
  // For 200,000 bytes the buffer holds 65,536 and is filled three times, then with the last 3,392.
  // For 0 bytes it is empty and the loop is skipped, leaving finish() to check the end.
  std::vector<uint8_t> scratch(size_t(std::min<uint64_t>(unpackSize, VerifyChunk)));
  for (uint64_t left = unpackSize; left > 0;) {
    const size_t step = size_t(std::min<uint64_t>(left, scratch.size()));
    if (!read(scratch.data(), step)) return false;
    left -= step;
  }
  return finish();
}

}  // namespace Util
