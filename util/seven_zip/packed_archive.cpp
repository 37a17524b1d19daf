#include "util/seven_zip/packed_archive.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/base/trace.h"
#include "util/files/disk.h"
#include "util/seven_zip/extraction.h"
#include "util/seven_zip/folder_data.h"
#include "util/seven_zip/header.h"

namespace Util {

namespace {

// What a pipe's bytes are first read into.
constexpr size_t FirstPipeBlock = 64 * 1024;
// The most one read asks for: a read of hundreds of megabytes at once was measured ten times
// slower than the same bytes in reads of this size.
constexpr size_t MaxReadBlock = 1 << 20;

// A whole archive in memory, for what cannot be read where it lies (a pipe, a named pipe, a
// device) and for bytes that do not start as a 7z archive (behind a stub, or none at all). A
// file is read, never mapped: a mapped file that another process cuts short kills the reader
// with SIGBUS where a read only ends early.
class CArchiveBytes {
 public:
  // 0, or the error code of the failure, whose cause cause() tells.
  int load(int descriptor) {
    struct stat status;
    size_t expected = FirstPipeBlock;
    if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode))
      expected = size_t(status.st_size);
    if (!resize(std::max<size_t>(expected, 1))) {
      failure =
          "the archive, of " + std::to_string(expected) + " bytes or more, does not fit in memory";
      return SevenZipOutOfMemory;
    }
    return readAll(descriptor);
  }

  const uint8_t* data() const { return buffer.get(); }
  size_t size() const { return filled; }

  const std::string& cause() const { return failure; }

 private:
  int readAll(int descriptor) {
    for (;;) {
      if (filled == capacity) {
        // A regular file ends where its status said: one more read of a few bytes tells so,
        // without moving the whole file into a larger buffer.
        uint8_t probe[4096];
        const ssize_t count = readSome(descriptor, probe, sizeof probe);
        if (count <= 0) return count < 0 ? readFailure() : 0;
        if (!resize(std::max(capacity * 2, filled + size_t(count)))) {
          failure = "the archive, of " + std::to_string(filled + size_t(count)) +
                    " bytes or more, does not fit in memory";
          return SevenZipOutOfMemory;
        }
        std::memcpy(buffer.get() + filled, probe, size_t(count));
        filled += size_t(count);
        continue;
      }
      const ssize_t count =
          readSome(descriptor, buffer.get() + filled, std::min(capacity - filled, MaxReadBlock));
      if (count <= 0) return count < 0 ? readFailure() : 0;
      filled += size_t(count);
    }
  }

  int readFailure() {
    failure = "the archive cannot be read past byte " + std::to_string(filled) + ": " +
              std::strerror(errno);
    return SevenZipReadFailure;
  }

  static ssize_t readSome(int descriptor, uint8_t* into, size_t count) {
    for (;;) {
      const ssize_t done = ::read(descriptor, into, count);
      if (done >= 0 || errno != EINTR) return done;
    }
  }

  // Grown in place where it can be: a large block is remapped, not copied.
  bool resize(size_t size) {
    void* moved = std::realloc(buffer.get(), size);
    if (!moved) return false;
    buffer.release();
    buffer.reset(static_cast<uint8_t*>(moved));
    capacity = size;
    preferHugePages(moved, size);
    return true;
  }

  struct CFree {
    void operator()(uint8_t* bytes) const { std::free(bytes); }
  };
  // Not a vector: its bytes would be zeroed before the file overwrites them.
  std::unique_ptr<uint8_t, CFree> buffer;
  size_t capacity = 0;
  size_t filled = 0;
  std::string failure;
};

// libarchive converts the text of 7z entries (names, link targets) to the thread's locale, and
// gives none where that locale cannot spell it: the C locale of a program that never calls
// setlocale spells ASCII only. The archive is read in a UTF-8 locale set for this thread alone,
// so that text comes out as UTF-8 and no other thread sees a change. (Names are the header
// check's; the library is given none.)
class CUtf8ThreadLocale {
 public:
  CUtf8ThreadLocale() : utf8(::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0))) {
    if (utf8) caller = ::uselocale(utf8);
  }
  CUtf8ThreadLocale(const CUtf8ThreadLocale&) = delete;
  CUtf8ThreadLocale& operator=(const CUtf8ThreadLocale&) = delete;
  ~CUtf8ThreadLocale() {
    if (!utf8) return;
    ::uselocale(caller);
    ::freelocale(utf8);
  }

  locale_t callerLocale() const { return caller; }

 private:
  locale_t utf8;
  locale_t caller = LC_GLOBAL_LOCALE;
};

// The caller's progress object, called in the caller's own locale.
class CProgressInLocale : public ISevenZipProgress {
 public:
  CProgressInLocale(ISevenZipProgress* target, locale_t callerLocale)
      : progress(target), locale(callerLocale) {}

  bool onProgress(uint32_t fileIndex, uint32_t fileCount, float fraction) override {
    const locale_t reading = ::uselocale(locale);
    const bool goOn = progress->onProgress(fileIndex, fileCount, fraction);
    ::uselocale(reading);
    return goOn;
  }

 private:
  ISevenZipProgress* progress;
  locale_t locale;
};

// Every failure logs why, then its code.
void logFailure(int code, const std::string& reason) {
  debugLog("Seven zip : " + reason);
  if (code == SevenZipOutOfMemory)
    debugLog("Seven zip : can not allocate memory");
  else
    debugLog("Seven zip : ERROR #%d\n", code);
}

struct CArchiveCloser {
  void operator()(archive* reader) const { archive_read_free(reader); }
};

struct CFileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

// 7-Zip names the volumes of an archive split into several (7zz a -v) name.7z.001, .002 and on:
// the first holds the start of the archive, whose header lies in the last.
std::string volumeHint(const std::string& path) {
  const std::string name = getFileName(path);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || name.substr(dot) != ".001") return "";
  const std::string joined = name.substr(0, dot);
  return "; " + name +
         " is the first of several volumes, and the archive reads once they are "
         "joined into one file (cat " +
         joined + ".0* > " + joined + ")";
}

}  // namespace

bool read7zArchive(const std::string& path, std::map<std::string, std::vector<uint8_t>>& files,
                   ISevenZipProgress* progress) {
  return read7zArchive(path, files, progress, 0);
}

bool read7zArchive(const std::string& path, std::map<std::string, std::vector<uint8_t>>& files,
                   ISevenZipProgress* progress, unsigned threads) {
  std::unique_ptr<FILE, CFileCloser> file(openDiskFile(path, "rb"));
  if (!file) {
    debugLog("Seven zip : " + path + ": the archive cannot be opened: " + std::strerror(errno));
    debugLog("can not open input file");
    return false;
  }
  // A regular file that starts as a 7z archive is read where its headers and folders lie, and
  // stays open for it. Anything else is read whole first, so that the check and the library see
  // the same bytes: a pipe, which cannot be read twice, passes both, and an archive behind a stub
  // is found in it.
  const int descriptor = fileno(file.get());
  CArchiveBytes bytes;
  struct stat status;
  uint8_t first[6];
  const bool regular = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
  const bool readInPlace = regular && ::pread(descriptor, first, sizeof first, 0) == sizeof first &&
                           startsAsSevenZip(first, sizeof first);
  if (!readInPlace) {
    const int loaded = bytes.load(descriptor);
    if (loaded != 0) {
      logFailure(loaded, path + ": " + bytes.cause());
      return false;
    }
  }
  const CSevenZipSource source = readInPlace ? CSevenZipSource(descriptor, uint64_t(status.st_size))
                                             : CSevenZipSource(bytes.data(), bytes.size());
  CSevenZipHeaderCheck check = checkSevenZipHeaders(source);
  if (check.errorCode != 0) {
    logFailure(check.errorCode,
               path + ": " + check.reason + (check.headerPastEnd ? volumeHint(path) : ""));
    return false;
  }
  for (const std::string& property : check.ignoredProperties)
    debugLog("Seven zip : " + path + ": its entries carry " + property +
             ", which this system ignores, as the 7-Zip tool does (\"Unsupported feature\")");
  // Declared before the reader, whose text it spells, so that it outlives it.
  CUtf8ThreadLocale utf8Names;
  CProgressInLocale callerProgress(progress, utf8Names.callerLocale());
  // The library reads the check's archive of the folders it decodes, or bytes that are no 7z
  // archive, which it names; it is not started where this system decodes every folder.
  std::unique_ptr<archive, CArchiveCloser> reader;
  const bool libraryReads = !check.sevenZip || !check.libraryArchive.empty();
  if (!check.sevenZip && readInPlace) {
    // A header of a kind the format does not have: the library names it, from the whole file.
    const int loaded = bytes.load(descriptor);
    if (loaded != 0) {
      logFailure(loaded, path + ": " + bytes.cause());
      return false;
    }
  }
  if (libraryReads) {
    reader.reset(archive_read_new());
    if (!reader) {
      logFailure(SevenZipOutOfMemory, path + ": the archive library cannot start a reader");
      return false;
    }
    archive_read_support_format_7zip(reader.get());
    const bool opened =
        check.sevenZip
            ? archive_read_open_memory(reader.get(), check.libraryArchive.data(),
                                       check.libraryArchive.size()) == ARCHIVE_OK
            : archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) == ARCHIVE_OK;
    if (!opened) {
      logFailure(libraryErrorCode(reader.get(), true),
                 path + ": " + libraryReason(reader.get(), "opening the archive"));
      return false;
    }
  }
  CSevenZipExtracted extracted;
  const int code = extractSevenZip(source.from(check.archiveOffset), check.entries, reader.get(),
                                   path, progress ? &callerProgress : nullptr, threads, extracted);
  if (code != 0) {
    // Every refusal names the archive: fixed texts follow a line that does.
    logFailure(code, extracted.fixedReason ? extracted.reason : path + ": " + extracted.reason);
    return false;
  }
  if (extracted.cancelled) {
    // A partial set of files must not pass for the whole archive.
    debugLog("Seven zip : " + path + ": extraction cancelled");
    return false;
  }
  // Folders, links and the rest give no memory file, each with its reason logged; an archive
  // that gives none at all says so once more, as a whole, and so does one of no entries.
  if (extracted.entryCount == 0)
    debugLog("Seven zip : " + path + ": it holds no entry, so it gives no memory file");
  else if (extracted.files.empty())
    debugLog("Seven zip : " + path + ": none of its " + std::to_string(extracted.entryCount) +
             " entries is a file, so it gives no memory file");
  files.swap(extracted.files);
  return true;
}

}  // namespace Util
