#include "util/packed_archive.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

#include "util/file_util.h"
#include "util/seven_zip_header.h"
#include "util/string_util.h"
#include "util/trace.h"

namespace Util {

namespace {

constexpr size_t ReadChunkSize = 4096;
// The file is read ahead in blocks this large, so the small chunks cost no system call each.
constexpr size_t FileBufferSize = 1u << 20;
constexpr size_t MaxStoredNameLength = 256;
// A declared size is outside input: reserve no more than this up front.
constexpr uint64_t MaxReserve = 256u << 20;

// The archive file as libarchive's input, read in chunks of 4,096 bytes.
class CArchiveInput {
 public:
  CArchiveInput(FILE* source, ISevenZipProgress* listener) : file(source), progress(listener) {}

  static la_ssize_t read(archive*, void* data, const void** buffer) {
    return static_cast<CArchiveInput*>(data)->readChunk(buffer);
  }

  static la_int64_t seek(archive*, void* data, la_int64_t offset, int whence) {
    return static_cast<CArchiveInput*>(data)->seekTo(offset, whence);
  }

  void startFile(uint32_t index, uint32_t count, uint64_t size) {
    fileIndex = index;
    fileCount = count;
    fileSize = size;
    bytesForFile = 0;
  }

  bool seekFailed = false;
  bool readFailed = false;

 private:
  la_ssize_t readChunk(const void** out) {
    size_t count = std::fread(chunk, 1, ReadChunkSize, file);
    if (count == 0 && std::ferror(file)) {
      readFailed = true;
      return -1;
    }
    *out = chunk;
    reportProgress(count);
    return la_ssize_t(count);
  }

  la_int64_t seekTo(la_int64_t offset, int whence) {
    if (fseeko(file, off_t(offset), whence) != 0) {
      seekFailed = true;
      return ARCHIVE_FATAL;
    }
    return la_int64_t(ftello(file));
  }

  void reportProgress(size_t count) {
    if (!progress) return;
    bytesForFile += count;
    float fraction = fileSize ? float(double(bytesForFile) / double(fileSize)) : 1.0f;
    progress->onProgress(fileIndex, fileCount, std::clamp(fraction, 0.0f, 1.0f));
  }

  FILE* file;
  ISevenZipProgress* progress;
  uint8_t chunk[ReadChunkSize];
  uint32_t fileIndex = 0;
  uint32_t fileCount = 0;
  uint64_t fileSize = 0;
  uint64_t bytesForFile = 0;
};

// The code for a libarchive failure, from the cause it reports.
int errorCodeOf(archive* reader, const CArchiveInput& input) {
  if (input.seekFailed || input.readFailed) return SevenZipReadFailure;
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

struct CArchiveCloser {
  void operator()(archive* reader) const { archive_read_free(reader); }
};

struct CFileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

class CExtraction {
 public:
  CExtraction(archive* archiveReader, CArchiveInput& archiveInput, ISevenZipProgress* listener)
      : reader(archiveReader), input(archiveInput), progress(listener) {}

  // 0 on success, else an error code; cancelled tells a refusal by progress apart.
  int run();

  std::map<std::string, std::vector<uint8_t>> files;
  bool cancelled = false;

 private:
  int extractEntry(archive_entry* entry);
  int readData(std::vector<uint8_t>& bytes, uint64_t declaredSize);

  archive* reader;
  CArchiveInput& input;
  ISevenZipProgress* progress;
  std::set<std::string> lowerNames;
  uint32_t fileIndex = 0;  // files only: folders are not counted
};

int CExtraction::run() {
  // libarchive learns the file count only at the end; the progress sees entries so far.
  archive_entry* entry = nullptr;
  for (;;) {
    int status = archive_read_next_header(reader, &entry);
    if (status == ARCHIVE_EOF) return 0;
    if (status < ARCHIVE_WARN) return errorCodeOf(reader, input);
    int code = extractEntry(entry);
    if (code != 0 || cancelled) return code;
  }
}

int CExtraction::extractEntry(archive_entry* entry) {
  // Folders and links are not files: they give no memory file.
  if (archive_entry_filetype(entry) != AE_IFREG) return 0;
  const char* stored = archive_entry_pathname_utf8(entry);
  if (!stored) stored = archive_entry_pathname(entry);
  std::string name = stored ? stored : "";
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
  input.startFile(index, index + 1, declared);
  std::vector<uint8_t> bytes;
  if (int code = readData(bytes, declared)) {
    if (code == SevenZipCrcError && looksLikeExecutable(bytes)) explainExecutableCrcError(name);
    return code;
  }
  files[key].swap(bytes);
  if (progress && !progress->onProgress(index + 1, index + 1, 0.0f)) cancelled = true;
  return 0;
}

int CExtraction::readData(std::vector<uint8_t>& bytes, uint64_t declaredSize) {
  try {
    bytes.reserve(size_t(std::min(declaredSize, MaxReserve)));
    for (;;) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      int status = archive_read_data_block(reader, &block, &size, &offset);
      if (status == ARCHIVE_EOF) return 0;
      // A checksum mismatch comes as a warning: it fails the file all the same.
      if (status != ARCHIVE_OK) return errorCodeOf(reader, input);
      // 7z files are never sparse: blocks follow one another.
      if (offset != la_int64_t(bytes.size())) return SevenZipDataError;
      const auto* data = static_cast<const uint8_t*>(block);
      bytes.insert(bytes.end(), data, data + size);
    }
  } catch (const std::bad_alloc&) {
    return SevenZipOutOfMemory;
  }
}

}  // namespace

bool read7zArchive(const std::string& path, std::map<std::string, std::vector<uint8_t>>& files,
                   ISevenZipProgress* progress) {
  // Declared before the file: the buffer must outlive it.
  std::unique_ptr<char[]> fileBuffer(new char[FileBufferSize]);
  std::unique_ptr<FILE, CFileCloser> file(openDiskFile(path, "rb"));
  if (!file) {
    debugLog("can not open input file");
    return false;
  }
  std::setvbuf(file.get(), fileBuffer.get(), _IOFBF, FileBufferSize);
  const CSevenZipHeaderCheck check = checkSevenZipHeaders(file.get());
  if (check.errorCode != 0) {
    debugLog("Seven zip : " + path + ": " + check.reason);
    logArchiveError(check.errorCode, nullptr);
    return false;
  }
  std::unique_ptr<archive, CArchiveCloser> reader(archive_read_new());
  if (!reader) {
    logArchiveError(SevenZipOutOfMemory, nullptr);
    return false;
  }
  CArchiveInput input(file.get(), progress);
  archive_read_support_format_7zip(reader.get());
  archive_read_set_read_callback(reader.get(), &CArchiveInput::read);
  archive_read_set_seek_callback(reader.get(), &CArchiveInput::seek);
  archive_read_set_callback_data(reader.get(), &input);
  int code = 0;
  CExtraction extraction(reader.get(), input, progress);
  if (archive_read_open1(reader.get()) != ARCHIVE_OK)
    code = errorCodeOf(reader.get(), input);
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
