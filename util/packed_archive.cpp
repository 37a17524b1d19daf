#include "util/packed_archive.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <locale.h>
#include <memory>
#include <set>
#include <sys/mman.h>
#include <sys/stat.h>

#include "util/file_util.h"
#include "util/seven_zip_header.h"
#include "util/string_util.h"
#include "util/trace.h"

namespace Util {

namespace {

constexpr size_t MaxStoredNameLength = 256;
// A declared size is outside input: reserve no more than this up front.
constexpr uint64_t MaxReserve = 256u << 20;
constexpr size_t CopyBlockSize = 64 * 1024;

// The whole archive file in memory, handed to libarchive as one block. Debian 12's libarchive
// loses its place in PPMd data where the decoder crosses from one block of the read callback
// into the next, and refuses sound archives; one block has no such crossing. Mapping the file
// also spares a copy and a callback per block.
class CArchiveBytes {
 public:
  CArchiveBytes() = default;
  CArchiveBytes(const CArchiveBytes&) = delete;
  CArchiveBytes& operator=(const CArchiveBytes&) = delete;
  ~CArchiveBytes() {
    if (mapped) ::munmap(mapped, mappedSize);
  }

  // 0, or the error code of the failure.
  int load(FILE* file) {
    struct stat status;
    if (::fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
      void* view = ::mmap(nullptr, size_t(status.st_size), PROT_READ, MAP_PRIVATE, fileno(file), 0);
      if (view != MAP_FAILED) {
        mapped = view;
        mappedSize = size_t(status.st_size);
        return 0;
      }
    }
    return copy(file);
  }

  const void* data() const { return mapped ? mapped : copied.data(); }
  size_t size() const { return mapped ? mappedSize : copied.size(); }

 private:
  // What cannot be mapped (an empty file, a pipe, a device) is read whole instead.
  int copy(FILE* file) {
    std::rewind(file);
    try {
      uint8_t block[CopyBlockSize];
      size_t count = 0;
      while ((count = std::fread(block, 1, sizeof block, file)) > 0)
        copied.insert(copied.end(), block, block + count);
    } catch (const std::bad_alloc&) {
      return SevenZipOutOfMemory;
    }
    return std::ferror(file) ? int(SevenZipReadFailure) : 0;
  }

  void* mapped = nullptr;
  size_t mappedSize = 0;
  std::vector<uint8_t> copied;
};

// libarchive converts the UTF-16 names of 7z files to the thread's locale, and gives no name at
// all where that locale cannot spell one: the C locale of a program that never calls setlocale
// spells ASCII only. The names are read in a UTF-8 locale set for this thread alone, so that
// they come out as UTF-8 and no other thread sees a change.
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

// The code for a libarchive failure, from the cause it reports.
int errorCodeOf(archive* reader) {
  if (archive_errno(reader) == ENOMEM) return SevenZipOutOfMemory;
  std::string message = archive_error_string(reader) ? archive_error_string(reader) : "";
  std::string lower = toLower(message);
  if (lower.find("crc") != std::string::npos) return SevenZipCrcError;
  // Filters the library does not know (ARM64, for one) come as an unexpected codec.
  if (lower.find("unsupported") != std::string::npos || lower.find("codec") != std::string::npos ||
      lower.find("encrypt") != std::string::npos || lower.find("passphrase") != std::string::npos)
    return SevenZipUnsupported;
  // libarchive gives no text when the headers end early.
  if (lower.empty() || lower.find("truncated") != std::string::npos ||
      lower.find("malformed") != std::string::npos || lower.find("invalid") != std::string::npos ||
      lower.find("unrecognized") != std::string::npos)
    return SevenZipArchiveError;
  return SevenZipDataError;
}

void logArchiveError(int code, archive* reader) {
  if (reader && archive_error_string(reader))
    debugLog(std::string("Seven zip : ") + archive_error_string(reader));
  if (code == SevenZipOutOfMemory)
    debugLog("Seven zip : can not allocate memory");
  else
    debugLog("Seven zip : ERROR #%d\n", code);
}

// Executables are what 7-Zip packs through its x86 branch filter (BCJ).
bool looksLikeExecutable(const std::vector<uint8_t>& bytes) {
  static const uint8_t pe[] = {'M', 'Z'};
  static const uint8_t elf[] = {0x7f, 'E', 'L', 'F'};
  auto startsWith = [&bytes](const uint8_t* magic, size_t size) {
    return bytes.size() >= size && std::memcmp(bytes.data(), magic, size) == 0;
  };
  return startsWith(pe, sizeof pe) || startsWith(elf, sizeof elf);
}

// The archive library of Debian 12 decodes some executables packed with the x86 BCJ filter
// under LZMA (not LZMA2) wrongly and then reports a checksum error for a sound archive; it
// offers no way around its own filter. The log says so, rather than leave a damaged archive
// as the only explanation.
void explainExecutableCrcError(const std::string& name) {
  debugLog("Seven zip : " + name +
           " is an executable: if it was packed with the x86 BCJ filter under LZMA, this "
           "system's archive library may fail its checksum; pack it with LZMA2 or without the "
           "filter (7zz -mf=off)");
}

// The same library takes most executables that 7-Zip packs through its x86 BCJ filter under
// PPMd for damaged data, even when handed the whole archive at once. The archive header tells
// that the filter is used, since nothing of the file is decoded to look at.
void explainPpmdBranchFilterError(const std::string& name) {
  debugLog("Seven zip : " + name +
           ": this archive packs files with the x86 BCJ filter under PPMd, which this system's "
           "archive library cannot decode for most executables; pack them with LZMA2 or without "
           "the filter (7zz -mf=off)");
}

struct CArchiveCloser {
  void operator()(archive* reader) const { archive_read_free(reader); }
};

struct CFileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

class CExtraction {
 public:
  CExtraction(archive* archiveReader, ISevenZipProgress* listener, bool ppmdBranchFilter)
      : reader(archiveReader), progress(listener), x86FilterUnderPpmd(ppmdBranchFilter) {}

  // 0 on success, else an error code; cancelled tells a refusal by progress apart.
  int run();

  std::map<std::string, std::vector<uint8_t>> files;
  bool cancelled = false;

 private:
  int extractEntry(archive_entry* entry);
  int readData(std::vector<uint8_t>& bytes, uint64_t declaredSize, uint32_t index);
  void reportRead(uint32_t index, uint64_t done, uint64_t declaredSize);
  void explainFailure(int code, const std::string& name, const std::vector<uint8_t>& bytes);

  archive* reader;
  ISevenZipProgress* progress;
  bool x86FilterUnderPpmd;
  std::set<std::string> lowerNames;
  // Every entry, folders too, from 1: the position a listing of the archive shows.
  uint32_t entryNumber = 0;
  uint32_t fileIndex = 0;  // files only: folders are not counted
};

int CExtraction::run() {
  // libarchive learns the file count only at the end; the progress sees entries so far.
  archive_entry* entry = nullptr;
  for (;;) {
    int status = archive_read_next_header(reader, &entry);
    if (status == ARCHIVE_EOF) return 0;
    if (status < ARCHIVE_WARN) return errorCodeOf(reader);
    ++entryNumber;
    int code = extractEntry(entry);
    if (code != 0 || cancelled) return code;
  }
}

int CExtraction::extractEntry(archive_entry* entry) {
  // Folders and links are not files: they give no memory file.
  if (archive_entry_filetype(entry) != AE_IFREG) return 0;
  // Null when the stored UTF-16 is no text at all (a lone surrogate): the library only warns.
  const char* stored = archive_entry_pathname_utf8(entry);
  if (!stored) {
    debugLog("Seven zip : the name of entry %u cannot be converted to UTF-8", entryNumber);
    return SevenZipArchiveError;
  }
  std::string name = stored;
  if (name.size() > MaxStoredNameLength) {
    debugLog("Seven zip : Filename is too long");
    return SevenZipArchiveError;
  }
  std::string key = getFileName(name);
  // Memory files are keyed by lower-cased name, so Wall.tga and wall.TGA would collide.
  if (!lowerNames.insert(toLower(key)).second) {
    debugLog("Seven zip : Filename duplicated is not supported !!");
    return SevenZipArchiveError;
  }
  uint64_t declared = archive_entry_size_is_set(entry) ? uint64_t(archive_entry_size(entry)) : 0;
  uint32_t index = fileIndex++;
  std::vector<uint8_t> bytes;
  if (int code = readData(bytes, declared, index)) {
    explainFailure(code, name, bytes);
    return code;
  }
  files[key].swap(bytes);
  if (progress && !progress->onProgress(index + 1, index + 1, 0.0f)) cancelled = true;
  return 0;
}

int CExtraction::readData(std::vector<uint8_t>& bytes, uint64_t declaredSize, uint32_t index) {
  try {
    bytes.reserve(size_t(std::min(declaredSize, MaxReserve)));
    for (;;) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      int status = archive_read_data_block(reader, &block, &size, &offset);
      if (status == ARCHIVE_EOF) return 0;
      if (status < ARCHIVE_WARN) return errorCodeOf(reader);
      // 7z files are never sparse: blocks follow one another.
      if (offset != la_int64_t(bytes.size())) return SevenZipDataError;
      const auto* data = static_cast<const uint8_t*>(block);
      if (size) bytes.insert(bytes.end(), data, data + size);
      // A checksum mismatch comes as a warning with the last block, which is kept so that the
      // failure can say what the file looks like: it fails the file all the same.
      if (status != ARCHIVE_OK) return errorCodeOf(reader);
      reportRead(index, bytes.size(), declaredSize);
    }
  } catch (const std::bad_alloc&) {
    return SevenZipOutOfMemory;
  }
}

// The share of the file's own bytes given so far: the archive is read in one block, so the
// bytes read from it no longer tell how far a file has come.
void CExtraction::reportRead(uint32_t index, uint64_t done, uint64_t declaredSize) {
  if (!progress || done == 0) return;
  float fraction = declaredSize ? float(double(done) / double(declaredSize)) : 1.0f;
  progress->onProgress(index, index + 1, std::clamp(fraction, 0.0f, 1.0f));
}

void CExtraction::explainFailure(int code, const std::string& name,
                                 const std::vector<uint8_t>& bytes) {
  if (code == SevenZipCrcError && looksLikeExecutable(bytes)) explainExecutableCrcError(name);
  // Nothing of such a file is decoded, so its content cannot tell that it is an executable.
  if (code == SevenZipDataError && x86FilterUnderPpmd) explainPpmdBranchFilterError(name);
}

}  // namespace

bool read7zArchive(const std::string& path, std::map<std::string, std::vector<uint8_t>>& files,
                   ISevenZipProgress* progress) {
  std::unique_ptr<FILE, CFileCloser> file(openDiskFile(path, "rb"));
  if (!file) {
    debugLog("can not open input file");
    return false;
  }
  const CSevenZipHeaderCheck check = checkSevenZipHeaders(file.get());
  if (check.errorCode != 0) {
    debugLog("Seven zip : " + path + ": " + check.reason);
    logArchiveError(check.errorCode, nullptr);
    return false;
  }
  CArchiveBytes bytes;
  if (int code = bytes.load(file.get())) {
    logArchiveError(code, nullptr);
    return false;
  }
  // Declared before the reader, whose names it spells, so that it outlives it.
  CUtf8ThreadLocale utf8Names;
  CProgressInLocale callerProgress(progress, utf8Names.callerLocale());
  std::unique_ptr<archive, CArchiveCloser> reader(archive_read_new());
  if (!reader) {
    logArchiveError(SevenZipOutOfMemory, nullptr);
    return false;
  }
  archive_read_support_format_7zip(reader.get());
  int code = 0;
  CExtraction extraction(reader.get(), progress ? &callerProgress : nullptr,
                         check.x86FilterUnderPpmd);
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    code = errorCodeOf(reader.get());
  else
    code = extraction.run();
  if (code != 0) {
    logArchiveError(code, reader.get());
    return false;
  }
  if (extraction.cancelled) {
    // A partial set of files must not pass for the whole archive.
    debugLog("Seven zip : extraction cancelled");
    return false;
  }
  files.swap(extraction.files);
  return true;
}

}  // namespace Util
