#pragma once
// Decodes one coder stream of a 7z folder (see CSevenZipCoderStream) with the decoder library of
// its method (liblzma, zlib, libbz2), straight into the caller's buffer, its packed bytes read
// from the archive as they are needed, and holds it to the sizes the archive header gives: it
// must take exactly its packed bytes and give exactly its unpacked size. The one slack the 7-Zip
// tool leaves is kept: LZMA2 data whose packed size leaves out its last byte, the end mark, which
// the tool reads (a stream of another method, or short by more, it reports as "Data Error").
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "util/seven_zip/entries.h"
#include "util/seven_zip/errors.h"
#include "util/seven_zip/source.h"

namespace Util {

class CBZip2DecoderPool;

// The packed bytes of a stream, in order: from memory as they lie, or read from the archive's
// file a block at a time into a buffer kept from stream to stream.
class CPackedInput {
 public:
  void start(const CSevenZipSource& archive, uint64_t at, uint64_t size);
  // The next of its bytes, at most most of them; false when none are left, or when they cannot
  // be read (failed()).
  bool next(const uint8_t*& data, size_t& size, uint64_t most = UINT64_MAX);
  // n of its bytes from at (where they lie in the archive) into out, without passing over them;
  // false where they are not all within it or cannot be read.
  bool peek(uint64_t from, uint8_t* out, size_t n) const;
  // Up to n of its next bytes, straight into out: how many (fewer only at its end or on a
  // failure).
  size_t readInto(uint8_t* out, size_t n);
  // The bytes not yet handed out, and where the next of them lies in the archive.
  uint64_t left() const { return size - done; }
  uint64_t next() const { return at + done; }
  // Passes over n of its next bytes, which the caller read itself.
  void skip(uint64_t n) { done += std::min(n, left()); }
  // Takes back n of the bytes handed out, to be handed out again.
  void giveBack(uint64_t n) { done -= std::min(n, done); }
  // Back to its first byte, to be read again.
  void restart() {
    done = 0;
    reason.clear();
  }
  bool failed() const { return !reason.empty(); }
  const std::string& failure() const { return reason; }

 private:
  const CSevenZipSource* source = nullptr;
  uint64_t at = 0, size = 0, done = 0;
  std::unique_ptr<uint8_t[]> buffer;
  size_t room = 0;
  std::string reason;
};

class CSevenZipDecoder {
 public:
  CSevenZipDecoder();
  ~CSevenZipDecoder();
  CSevenZipDecoder(const CSevenZipDecoder&) = delete;
  CSevenZipDecoder& operator=(const CSevenZipDecoder&) = delete;

  // Starts on stream, whose packed bytes lie in archive, with a liblzma filter after it (plan's,
  // for LZMA and LZMA2 only; none when plan is null). unpackSize is what the stream is to give
  // (the folder's, where a filter follows, which gives as much as it takes). False on failure,
  // which failure() tells.
  bool start(const CSevenZipSource& archive, const CSevenZipCoderStream& stream,
             const CSevenZipFolderPlan* plan, uint64_t unpackSize);
  // Fills out with the next size bytes; false when the data is damaged, ends first or cannot be
  // read. Up to the failure, given() bytes were given.
  bool read(uint8_t* out, size_t size);
  // Once every byte was read: whether the data ends there, having taken all its packed bytes.
  bool finish();
  // Decodes the whole stream into nothing and finishes it: how a stream the archive library
  // decodes is held to its sizes. A stream BCJ2 takes in may end one byte short.
  bool verify(const CSevenZipSource& archive, const CSevenZipCoderStream& stream);

  // The last read failed on the data one byte before the size it was said to give: the one
  // failure that decoding the stream as one byte shorter may mend, as the 7-Zip tool takes a
  // stream BCJ2 takes in that gives one byte fewer than it is said to.
  bool endedOneShort() const { return code == SevenZipDataError && given_ + 1 == wanted; }

  // What went wrong, as "ends after 1234 of its 5000 bytes", and its error code
  // (SevenZipDataError, SevenZipOutOfMemory or SevenZipReadFailure).
  const std::string& failure() const { return reason; }
  int errorCode() const { return code; }
  uint64_t given() const { return given_; }
  // A stored stream (Copy) lets its caller read its next bytes from the archive itself: where
  // they lie, and how to pass over n of them once read.
  bool stored() const { return storedStream; }
  uint64_t storedNext() const { return input.next(); }
  void passStored(uint64_t n) {
    input.skip(n);
    given_ += n;
  }
  // The packed bytes the data left unread when it ended.
  uint64_t unused() const;
  // BZip2 streams take their block decoders from pool (which must outlive this), from the next
  // stream started on; without one, a decoder of this one's own is kept.
  void shareBlockDecoders(CBZip2DecoderPool* pool);

 private:
  class CBackend;
  class CLzmaBackend;
  class CDeflateBackend;
  class CBZip2Backend;
  class CCopyBackend;

  bool fail(std::string why, int errorCode);
  bool failOn(int status);
  bool decodeWhole(const CSevenZipSource& archive, const CSevenZipCoderStream& stream);

  CPackedInput input;
  std::unique_ptr<CLzmaBackend> lzma;  // kept from stream to stream: its tables are reused
  std::unique_ptr<CDeflateBackend> deflate;
  std::unique_ptr<CBZip2Backend> bzip2;
  std::unique_ptr<CCopyBackend> copy;
  CBZip2DecoderPool* blockDecoders = nullptr;
  CBackend* current = nullptr;
  uint64_t wanted = 0, given_ = 0, packedSize = 0;
  bool storedStream = false;
  std::string reason;
  int code = 0;
};

}  // namespace Util
