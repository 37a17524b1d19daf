#pragma once
// One folder's unpacked bytes, in order: from this system's decoders (one coder stream, or BCJ2
// over four), or from the archive library, which reads the archive the header check wrote for it
// (see CSevenZipHeaderCheck::libraryArchive) one folder after the other.
#include <archive.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "util/seven_zip/bcj2.h"
#include "util/seven_zip/decoder.h"
#include "util/seven_zip/entries.h"
#include "util/seven_zip/source.h"

namespace Util {

// Why a folder's data failed, in parts: the refusal that names the archive's files is put
// together by the caller, which knows which file the failure fell in.
struct CFolderDataFailure {
  enum EKind {
    Decoding,          // text says what is wrong with the folder's data, after its name
    Plain,             // text is the whole reason
    LibraryEnded,      // the library gave fewer bytes than the folder holds
    LibraryFailed,     // the library refused the data; text is its own reason, if it gave one
    LibraryOutOfOrder  // the library gave a block at offset `at` of the folder, after `after`
  };
  EKind kind = Decoding;
  int code = 0;
  std::string text;
  uint64_t at = 0, after = 0;
};

class CFolderData {
 public:
  virtual ~CFolderData() = default;
  // The next n bytes into out: how many were given, fewer only on a failure.
  virtual size_t read(uint8_t* out, size_t n) = 0;
  // Once the folder's bytes were all read: whether its data ends there.
  virtual bool finish() = 0;
  const CFolderDataFailure& failure() const { return failed; }

 protected:
  bool fail(CFolderDataFailure::EKind kind, int code, std::string text);
  CFolderDataFailure failed;
};

// One coder stream of this system's decoders, and the filter after it.
class CStreamData : public CFolderData {
 public:
  bool start(const CSevenZipSource& archive, const CSevenZipEntries& entries, uint32_t folder);
  size_t read(uint8_t* out, size_t n) override;
  bool finish() override;
  // Stored data (Copy) may be read by the caller straight from the archive, in pieces on several
  // threads: where its next byte lies, and the way past what the caller read. A piece that could
  // not be read fails the data as the decoder's own read would.
  bool stored() const { return decoder.stored(); }
  uint64_t storedNext() const { return decoder.storedNext(); }
  void passStored(uint64_t n) { decoder.passStored(n); }
  void failStored(const std::string& readFailure);
  void shareBlockDecoders(CBZip2DecoderPool* pool) { decoder.shareBlockDecoders(pool); }

 private:
  CSevenZipDecoder decoder;
};

// BCJ2 over its four streams.
class CBcj2Data : public CFolderData {
 public:
  bool start(const CSevenZipSource& archive, const CSevenZipEntries& entries, uint32_t folder);
  size_t read(uint8_t* out, size_t n) override;
  bool finish() override;
  void shareBlockDecoders(CBZip2DecoderPool* pool) { decoder.shareBlockDecoders(pool); }

 private:
  CBcj2Decoder decoder;
};

// The archive library's reading of its archive: one entry for each folder it decodes, in order.
class CLibraryData : public CFolderData {
 public:
  explicit CLibraryData(archive* reader) : library(reader) {}
  // The library's entry of the folder, whose first file is the archive's entry entryNumber: the
  // next, once the folder's streams this system can decode were held to their sizes.
  bool start(const CSevenZipSource& archive, const CSevenZipEntries& entries, uint32_t folder,
             uint32_t entryNumber);
  size_t read(uint8_t* out, size_t n) override;
  bool finish() override { return true; }
  // After the last folder (entryCount entries in all): the library must have no entry left.
  bool finishArchive(uint32_t entryCount);

 private:
  bool next(archive_entry*& entry, uint32_t entryNumber);

  archive* library;
  bool started = false;
  CSevenZipDecoder verifier;
  const uint8_t* block = nullptr;
  size_t blockLeft = 0;
  uint64_t folderOffset = 0;
};

// The code and reason of a failure of the archive library, while it read its headers or data.
int libraryErrorCode(archive* reader, bool readingHeaders);
std::string libraryReason(archive* reader, const std::string& failedStep);

}  // namespace Util
