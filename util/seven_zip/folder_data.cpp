#include "util/seven_zip/folder_data.h"

#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "util/base/string_util.h"
#include "util/seven_zip/errors.h"

namespace Util {

bool CFolderData::fail(CFolderDataFailure::EKind kind, int code, std::string text) {
  failed.kind = kind;
  failed.code = code;
  failed.text = std::move(text);
  return false;
}

bool CStreamData::start(const CSevenZipSource& archive, const CSevenZipEntries& entries,
                        uint32_t folder) {
  failed = CFolderDataFailure();
  const CSevenZipFolderPlan& plan = entries.folders[folder];
  const CSevenZipCoderStream& stream = entries.coderStreams[plan.firstStream];
  if (!decoder.start(archive, stream, plan.filter ? &plan : nullptr, stream.unpackSize))
    return fail(CFolderDataFailure::Decoding, decoder.errorCode(), " " + decoder.failure());
  return true;
}

size_t CStreamData::read(uint8_t* out, size_t n) {
  const uint64_t before = decoder.given();
  if (!decoder.read(out, n))
    fail(CFolderDataFailure::Decoding, decoder.errorCode(), " " + decoder.failure());
  return size_t(decoder.given() - before);
}

void CStreamData::failStored(const std::string& readFailure) {
  fail(CFolderDataFailure::Decoding, SevenZipReadFailure, " cannot be read: " + readFailure);
}

bool CStreamData::finish() {
  if (decoder.finish()) return true;
  return fail(CFolderDataFailure::Decoding, decoder.errorCode(), " " + decoder.failure());
}

bool CBcj2Data::start(const CSevenZipSource& archive, const CSevenZipEntries& entries,
                      uint32_t folder) {
  failed = CFolderDataFailure();
  const CSevenZipFolderPlan& plan = entries.folders[folder];
  if (!decoder.start(archive, &entries.coderStreams[plan.firstStream]))
    return fail(CFolderDataFailure::Decoding, decoder.errorCode(), " " + decoder.failure());
  return true;
}

size_t CBcj2Data::read(uint8_t* out, size_t n) {
  // BCJ2 gives what it can before it fails: the bytes up to a failure are the data's own.
  if (decoder.read(out, n)) return n;
  fail(CFolderDataFailure::Decoding, decoder.errorCode(), " " + decoder.failure());
  return 0;
}

bool CBcj2Data::finish() {
  if (decoder.finish()) return true;
  return fail(CFolderDataFailure::Decoding, decoder.errorCode(), " " + decoder.failure());
}

// libarchive's texts ("Damaged 7-Zip archive", "Truncated 7z file data") say the same for
// damaged headers and for damaged data, so the step that failed tells them apart. The headers
// were checked before the library read them, packed data included, so damage found while
// unpacking is damaged data, whatever the library calls it.
int libraryErrorCode(archive* reader, bool readingHeaders) {
  if (archive_errno(reader) == ENOMEM) return SevenZipOutOfMemory;
  std::string message = archive_error_string(reader) ? archive_error_string(reader) : "";
  std::string lower = toLower(message);
  auto says = [&lower](const char* word) { return lower.find(word) != std::string::npos; };
  if (says("crc")) return SevenZipCrcError;
  // Filters the library does not know (ARM64, for one) come as an unexpected codec; encrypted
  // files as "The file content is encrypted, but currently not supported"; LZMA properties
  // liblzma does not take as "Invalid options" (the header check refuses those it knows first).
  if (says("unsupported") || says("not supported") || says("codec") || says("encrypt") ||
      says("passphrase") || says("invalid options"))
    return SevenZipUnsupported;
  // libarchive gives no text when the headers end early.
  return readingHeaders ? SevenZipArchiveError : SevenZipDataError;
}

std::string libraryReason(archive* reader, const std::string& failedStep) {
  const char* text = archive_error_string(reader);
  if (text && *text) return text;
  return failedStep + " failed, and the archive library gives no cause";
}

// The library's next entry, or none at its end.
bool CLibraryData::next(archive_entry*& entry, uint32_t entryNumber) {
  const int status = archive_read_next_header(library, &entry);
  const bool first = !started;
  started = true;
  if (status == ARCHIVE_EOF) {
    entry = nullptr;
    return true;
  }
  if (status >= ARCHIVE_WARN) return true;
  const std::string step =
      first ? "reading the archive's headers" : "reading entry " + std::to_string(entryNumber);
  return fail(CFolderDataFailure::Plain, libraryErrorCode(library, first),
              libraryReason(library, step));
}

// The streams of a folder the library decodes that this system can decode too are each decoded
// once and held to their sizes, which the library does not check: it stops as soon as it has
// what the folder gives. A stream BCJ2 takes in may be said to give one byte more than it does,
// which the 7-Zip tool extracts.
bool CLibraryData::start(const CSevenZipSource& archive, const CSevenZipEntries& entries,
                         uint32_t folder, uint32_t entryNumber) {
  failed = CFolderDataFailure();
  const CSevenZipFolderPlan& plan = entries.folders[folder];
  for (uint32_t i = 0; i < plan.streamCount; ++i) {
    const CSevenZipCoderStream& stream = entries.coderStreams[plan.firstStream + i];
    if (verifier.verify(archive, stream)) continue;
    return fail(CFolderDataFailure::Decoding, SevenZipDataError,
                ": its stream " + std::to_string(i + 1) + " of " +
                    std::to_string(stream.packedSize) + " packed bytes " + verifier.failure());
  }
  if (!library)
    return fail(CFolderDataFailure::Plain, SevenZipArchiveError,
                "the archive library was given no folder for entry " + std::to_string(entryNumber));
  archive_entry* entry = nullptr;
  if (!next(entry, entryNumber)) return false;
  if (!entry)
    return fail(CFolderDataFailure::Plain, SevenZipArchiveError,
                "the archive library ends before entry " + std::to_string(entryNumber) +
                    ", which the archive header holds");
  block = nullptr;
  blockLeft = 0;
  folderOffset = 0;
  return true;
}

size_t CLibraryData::read(uint8_t* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    if (blockLeft == 0) {
      const void* data = nullptr;
      la_int64_t offset = 0;
      const int status = archive_read_data_block(library, &data, &blockLeft, &offset);
      if (status == ARCHIVE_EOF) {
        blockLeft = 0;
        fail(CFolderDataFailure::LibraryEnded, SevenZipDataError, "");
        return done;
      }
      if (status != ARCHIVE_OK) {
        blockLeft = 0;
        const char* text = archive_error_string(library);
        fail(CFolderDataFailure::LibraryFailed, libraryErrorCode(library, false),
             text && *text ? text : "");
        return done;
      }
      // 7z files are never sparse: blocks follow one another.
      if (offset != la_int64_t(folderOffset)) {
        blockLeft = 0;
        fail(CFolderDataFailure::LibraryOutOfOrder, SevenZipDataError, "");
        failed.at = uint64_t(offset);
        failed.after = folderOffset;
        return done;
      }
      block = static_cast<const uint8_t*>(data);
      folderOffset += blockLeft;
    }
    const size_t take = std::min(blockLeft, n - done);
    std::memcpy(out + done, block, take);
    block += take;
    blockLeft -= take;
    done += take;
  }
  return done;
}

bool CLibraryData::finishArchive(uint32_t entryCount) {
  archive_entry* entry = nullptr;
  if (!next(entry, entryCount)) return false;
  if (entry)
    return fail(CFolderDataFailure::Plain, SevenZipArchiveError,
                "the archive library gives more folders than the archive header's files take");
  return true;
}

}  // namespace Util
