#pragma once
// Decodes one coder stream of a 7z folder (see CSevenZipCoderStream) with the decoder library of
// its method (liblzma, zlib, libbz2), straight into the caller's buffer, and holds it to the
// sizes the archive header gives: it must take exactly its packed bytes and give exactly its
// unpacked size. The one slack the 7-Zip tool leaves is kept: LZMA2 data whose packed size
// leaves out its last byte, the end mark, which the tool reads (a stream of another method, or
// short by more, it reports as "Data Error").
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "util/seven_zip_header.h"

namespace Util {

class CSevenZipDecoder {
 public:
  CSevenZipDecoder();
  ~CSevenZipDecoder();
  CSevenZipDecoder(const CSevenZipDecoder&) = delete;
  CSevenZipDecoder& operator=(const CSevenZipDecoder&) = delete;

  // Starts on stream, whose packed bytes are packed, with a liblzma filter after it (plan's, for
  // LZMA and LZMA2 only; none when plan is null). unpackSize is what the stream is to give
  // (the folder's, where a filter follows, which gives as much as it takes). False on failure,
  // which failure() tells.
  bool start(const CSevenZipCoderStream& stream, const CSevenZipFolderPlan* plan,
             const uint8_t* packed, uint64_t unpackSize);
  // Fills out with the next size bytes; false when the data is damaged or ends first.
  bool read(uint8_t* out, size_t size);
  // Once every byte was read: whether the data ends there, having taken all its packed bytes.
  bool finish();
  // Decodes the whole stream into nothing and finishes it: how a stream the archive library
  // decodes is held to its sizes.
  bool verify(const CSevenZipCoderStream& stream, const uint8_t* packed, uint64_t unpackSize);

  // What went wrong, as "ends after 1,234 of its 5,000 bytes".
  const std::string& failure() const { return reason; }
  // The packed bytes the data left unread when it ended.
  uint64_t unused() const;

 private:
  class CBackend;
  class CLzmaBackend;
  class CDeflateBackend;
  class CBZip2Backend;
  class CCopyBackend;

  bool fail(std::string why);

  std::unique_ptr<CLzmaBackend> lzma;  // kept from stream to stream: its tables are reused
  std::unique_ptr<CDeflateBackend> deflate;
  std::unique_ptr<CBZip2Backend> bzip2;
  std::unique_ptr<CCopyBackend> copy;
  CBackend* current = nullptr;
  uint64_t wanted = 0, given = 0, packedSize = 0;
  std::string reason;
};

}  // namespace Util
