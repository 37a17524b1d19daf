#include "util/packed_archive.h"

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

#include "util/file_util.h"
#include "util/seven_zip_decoder.h"
#include "util/seven_zip_header.h"
#include "util/seven_zip_names.h"
#include "util/string_util.h"
#include "util/trace.h"

namespace Util {

namespace {

using namespace SevenZip;

// The longest file name this system's disks take (NAME_MAX), in bytes: the 7-Zip tool cannot
// extract a file of a longer name, so a longer one is refused rather than read as a file the
// tool would not give. Folders do not count, since memory files are keyed by file name alone.
constexpr size_t MaxFileNameBytes = 255;
// A file's declared size is outside input: only this much of it is reserved before the data
// shows that the file is no small one.
constexpr uint64_t ReserveBeforeData = 1u << 20;
// What a pipe's bytes are first read into.
constexpr size_t FirstPipeBlock = 64 * 1024;
// The most one read asks for: a read of hundreds of megabytes at once was measured ten times
// slower than the same bytes in reads of this size.
constexpr size_t MaxReadBlock = 1 << 20;
// What a file's buffer grows by before the next of its bytes are decoded into it: small enough
// that the room, zeroed as it is made, is still in the cache when it is written over.
constexpr size_t DecodeStep = 64 * 1024;

// The whole archive file in memory, handed to libarchive as one block. Debian 12's libarchive
// loses its place in PPMd data where the decoder crosses from one block of the read callback
// into the next, and refuses sound archives; one block has no such crossing. The file is read,
// not mapped: a mapped file that another process cuts short kills the reader with SIGBUS
// where a read only ends early, and the copy costs no more memory than the mapping's pages.
// Pipes, named pipes and devices are read whole the same way, into a buffer that grows.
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

// Where libarchive failed: its texts ("Damaged 7-Zip archive", "Truncated 7z file data") say
// the same for damaged headers and for damaged data, so the step that failed tells them apart.
enum class EReadStep {
  Headers,  // opening the archive and reading its headers, up to the first entry
  Data,     // unpacking data, which later entries do too (a link's target is its data)
};

// The code for a libarchive failure, from the step and the cause it reports. The headers were
// checked before the library read them, packed data included, so damage found while unpacking is
// damaged data, whatever the library calls it.
int errorCodeOf(archive* reader, EReadStep step) {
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
  return step == EReadStep::Headers ? SevenZipArchiveError : SevenZipDataError;
}

// The library's own text, or what failed where it gives none.
std::string libraryReason(archive* reader, const std::string& failedStep) {
  const char* text = archive_error_string(reader);
  if (text && *text) return text;
  return failedStep + " failed, and the archive library gives no cause";
}

// Every failure logs why, then its code.
void logFailure(int code, const std::string& reason) {
  debugLog("Seven zip : " + reason);
  if (code == SevenZipOutOfMemory)
    debugLog("Seven zip : can not allocate memory");
  else
    debugLog("Seven zip : ERROR #%d\n", code);
}

// The same library takes most executables that 7-Zip packs through its x86 BCJ filter under
// PPMd for damaged data, even when handed the whole archive at once. The archive header tells
// that the file's folder uses the filter, since nothing of the file is decoded to look at.
void explainPpmdBranchFilterError(const std::string& name) {
  debugLog("Seven zip : " + name +
           " is packed with the x86 BCJ filter under PPMd, which this system's archive library "
           "cannot decode for most executables; pack it with LZMA2 or without the filter "
           "(7zz -mf=off)");
}

// A reserve that cannot be had leaves the buffer to grow with the data.
void tryReserve(std::vector<uint8_t>& bytes, uint64_t size) {
  if (size > bytes.max_size() || size <= bytes.capacity()) return;
  try {
    bytes.reserve(size_t(size));
    preferHugePages(bytes.data(), bytes.capacity());
  } catch (const std::bad_alloc&) {
  }
}

struct CArchiveCloser {
  void operator()(archive* reader) const { archive_read_free(reader); }
};

struct CFileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

class CExtraction {
 public:
  CExtraction(archive* archiveReader, const uint8_t* archiveBytes, ISevenZipProgress* listener,
              CSevenZipEntries headerEntries, const std::string& path)
      : reader(archiveReader),
        bytesOfArchive(archiveBytes),
        progress(listener),
        entries(std::move(headerEntries)),
        archivePath(path),
        unnamedName(unnamedEntryName(path)) {}

  // 0 on success, else an error code whose cause reason tells; cancelled tells a refusal by
  // progress apart.
  int run();

  // The files under their keys, each entered at the end of the map where the archive lists them
  // in key order; the keys in the order of the archive, for the hash table's slots.
  std::map<std::string, std::vector<uint8_t>> files;
  std::vector<const std::string*> keys;
  bool cancelled = false;
  std::string reason;
  // The reason is a fixed text, after a line that names the archive; other reasons do not name
  // it, and are logged after its path.
  bool fixedReason = false;
  // Every entry, folders too, from 1: the position a listing of the archive shows.
  uint32_t entryNumber = 0;

 private:
  int fail(int code, std::string why) {
    reason = std::move(why);
    fixedReason = false;
    return code;
  }
  int failFixed(int code, const char* text) {
    reason = text;
    fixedReason = true;
    return code;
  }
  int libraryFailure(EReadStep step, const std::string& failedStep) {
    return fail(errorCodeOf(reader, step), libraryReason(reader, failedStep));
  }
  int nextFromLibrary(archive_entry*& entry);
  int enterFolder(const std::string& name);
  int leaveFolder();
  int verifyLibraryStreams();
  std::string folderNamed() const;
  int readOwnData(std::vector<uint8_t>& bytes, uint64_t size, const uint32_t* index,
                  uint32_t& checksum);
  void releaseDecoded();
  int holdToFolderChecksum(const std::string& name);
  void nameOf(const CSevenZipEntryInfo& info, std::string& name) const;
  std::string firstPathOf(const std::string& key) const;
  int refuseDuplicate(const std::string& first, const std::string& name);
  int extractEntry(const std::string& name);
  int refuseName(const std::string& name, const std::string& key);
  void enterKey(uint32_t hash, uint32_t file);
  void placeKey(uint32_t hash, uint32_t entry);
  // The hash's first slot: its share of the table's size.
  size_t slotOf(uint32_t hash) const { return size_t((uint64_t(hash) * slots.size()) >> 32); }
  int readData(std::vector<uint8_t>& bytes, const uint32_t* index, const std::string& name,
               const char* whose);
  void reportRead(uint32_t index, uint64_t done, uint64_t declaredSize);
  void explainFailure(int code, const std::string& name);
  void nameRefusedMethods(int code, const std::string& name);

  archive* reader;  // null where the library decodes no folder
  const uint8_t* bytesOfArchive;
  ISevenZipProgress* progress;
  CSevenZipEntries entries;  // what the archive header told of each entry
  CSevenZipEntries::CCursor cursor;
  CSevenZipEntryInfo current;  // of the entry being read
  std::string currentName;     // its name, in a room kept from entry to entry
  std::string archivePath;
  std::string unnamedName;
  // Files by the hash of their lower-cased keys: open addressing, an index into keys plus one in
  // each slot (0 for none), with the key's hash beside it; a quarter of the slots at least stays
  // free for the files the archive header tells of.
  std::vector<uint32_t> slots;
  std::vector<uint32_t> slotHashes;
  std::string lowerKey, otherLowerKey;
  uint32_t fileIndex = 0;  // files only: folders are not counted
  bool libraryStarted = false;
  // The folder whose data the library is giving, and what of it is yet to be shared out: the
  // rest of its last block, and where the next block starts.
  bool inFolder = false;
  uint32_t folder = 0;
  const uint8_t* block = nullptr;
  size_t blockLeft = 0;
  uint64_t folderOffset = 0;
  // The folder's own checksum, where it holds several files and stores one: the checksum of its
  // data shared out so far, its files read, and the first, for a mismatch to name.
  const CSevenZipEntries::CFolderChecksum* folderStored = nullptr;
  uint32_t folderSoFar = 0;
  uint64_t folderFilesRead = 0;
  std::string folderFirst;
  // A folder this system decodes itself, and the first and last files taken from it so far.
  bool ownFolder = false;
  CSevenZipDecoder decoder;
  std::string firstInFolder, lastInFolder;
  uintptr_t releasedUpTo = 0;  // where the archive's packed bytes were given back to
};

// The entries as the header check tells them. Folders and deletion markers give no memory file;
// files and links with data take theirs, one after the other, from their folder's, which this
// system's decoder or the library gives whole, one folder after the other.
int CExtraction::run() {
  keys.reserve(entries.given.size());
  slots.assign(std::max<size_t>(64, entries.given.size() + entries.given.size() / 4 + 1), 0);
  slotHashes.assign(slots.size(), 0);
  // libarchive learns the file count only at the end; the progress sees entries so far.
  while (entries.next(cursor, current)) {
    ++entryNumber;
    if (current.directory) continue;
    nameOf(current, currentName);
    const std::string& name = currentName;
    if (current.deletionMarker) {
      debugLog("Seven zip : " + name + " is a deletion marker, which names no file: skipped");
      continue;
    }
    int code = extractEntry(name);
    if (code != 0 || cancelled) return code;
  }
  if (int code = leaveFolder()) return code;
  std::vector<uint32_t>().swap(slots);
  std::vector<uint32_t>().swap(slotHashes);
  std::vector<const std::string*>().swap(keys);
  if (!reader) return 0;
  // An archive the check told nothing of (no 7z archive) is the library's alone.
  archive_entry* entry = nullptr;
  if (int code = nextFromLibrary(entry)) return code;
  if (entry)
    return fail(SevenZipArchiveError,
                "the archive library gives more folders than the archive header's files take");
  return 0;
}

void CExtraction::nameOf(const CSevenZipEntryInfo& info, std::string& name) const {
  if (info.named)
    extractedBytesOf(info.storedName, name);
  else
    name = unnamedName;
}

// The stored path of the first file of the archive whose key is key.
std::string CExtraction::firstPathOf(const std::string& key) const {
  CSevenZipEntries::CCursor walk;
  CSevenZipEntryInfo info;
  std::string name;
  while (entries.next(walk, info)) {
    if (info.directory || info.deletionMarker || info.link) continue;
    nameOf(info, name);
    if (extractedFileName(name) == key) return name;
  }
  return key;
}

// Enters file under the hash of its lower-cased key, the table doubled when four fifths full.
void CExtraction::enterKey(uint32_t hash, uint32_t file) {
  if (5 * (keys.size() + 1) > 4 * slots.size()) {
    std::vector<uint32_t> oldSlots(std::max<size_t>(64, 2 * slots.size()), 0);
    std::vector<uint32_t> oldHashes(oldSlots.size(), 0);
    oldSlots.swap(slots);
    oldHashes.swap(slotHashes);
    for (size_t i = 0; i < oldSlots.size(); ++i)
      if (oldSlots[i]) placeKey(oldHashes[i], oldSlots[i]);
  }
  placeKey(hash, file + 1);
}

void CExtraction::placeKey(uint32_t hash, uint32_t entry) {
  size_t slot = slotOf(hash);
  while (slots[slot] != 0) slot = slot + 1 == slots.size() ? 0 : slot + 1;
  slots[slot] = entry;
  slotHashes[slot] = hash;
}

// Two files that would be one memory file, named by their stored paths.
int CExtraction::refuseDuplicate(const std::string& first, const std::string& name) {
  debugLog("Seven zip : " + archivePath + ": " + getFileName(first) + " in " + folderOf(first) +
           " and " + getFileName(name) + " in " + folderOf(name) +
           " would be one memory file: memory files are keyed by the lower-cased file name "
           "alone, without its folder");
  return failFixed(SevenZipArchiveError, "Filename duplicated is not supported !!");
}

// The library's next entry, or none at its end.
int CExtraction::nextFromLibrary(archive_entry*& entry) {
  const int status = archive_read_next_header(reader, &entry);
  const bool first = !libraryStarted;
  libraryStarted = true;
  if (status == ARCHIVE_EOF) {
    entry = nullptr;
    return 0;
  }
  if (status >= ARCHIVE_WARN) return 0;
  return first ? libraryFailure(EReadStep::Headers, "reading the archive's headers")
               : libraryFailure(EReadStep::Data, "reading entry " + std::to_string(entryNumber));
}

// The library's entry of the current entry's folder (name's): the next, where the entry starts
// another.
int CExtraction::enterFolder(const std::string& name) {
  if (inFolder && current.folder == folder) {
    lastInFolder = name;
    return 0;
  }
  if (int code = leaveFolder()) return code;
  folder = current.folder;
  firstInFolder = lastInFolder = name;
  const CSevenZipFolderPlan& plan = entries.folders[folder];
  ownFolder = plan.ownDecoder;
  if (ownFolder) {
    const CSevenZipCoderStream& stream = entries.coderStreams[plan.firstStream];
    if (!decoder.start(stream, plan.filter ? &plan : nullptr, bytesOfArchive + stream.packedAt,
                       stream.unpackSize))
      return fail(SevenZipDataError, folderNamed() + " " + decoder.failure());
  } else {
    if (int code = verifyLibraryStreams()) return code;
    archive_entry* entry = nullptr;
    if (!reader)
      return fail(SevenZipArchiveError, "the archive library was given no folder for entry " +
                                            std::to_string(entryNumber));
    if (int code = nextFromLibrary(entry)) return code;
    if (!entry)
      return fail(SevenZipArchiveError, "the archive library ends before entry " +
                                            std::to_string(entryNumber) +
                                            ", which the archive header holds");
  }
  inFolder = true;
  block = nullptr;
  blockLeft = 0;
  folderOffset = 0;
  folderStored = entries.folderChecksum(folder);
  folderSoFar = 0;
  folderFilesRead = 0;
  if (folderStored) folderFirst = name;
  return 0;
}

// The folder left once its files were read: one this system decodes must end where its sizes
// say, its packed bytes all taken.
int CExtraction::leaveFolder() {
  if (!inFolder) return 0;
  inFolder = false;
  if (ownFolder && !decoder.finish())
    return fail(SevenZipDataError, folderNamed() + " " + decoder.failure());
  return 0;
}

// The streams of a folder the library decodes that this system can decode too, each decoded
// once and held to its sizes, which the library does not check: it stops as soon as it has what
// the folder gives. A stream BCJ2 takes in may be said to give one byte more than it does, which
// the 7-Zip tool extracts.
int CExtraction::verifyLibraryStreams() {
  const CSevenZipFolderPlan& plan = entries.folders[folder];
  for (uint32_t i = 0; i < plan.streamCount; ++i) {
    const CSevenZipCoderStream& stream = entries.coderStreams[plan.firstStream + i];
    const uint8_t* packed = bytesOfArchive + stream.packedAt;
    if (decoder.verify(stream, packed, stream.unpackSize)) continue;
    const std::string failure = decoder.failure();
    if (stream.bcj2Input && stream.unpackSize > 0 &&
        decoder.verify(stream, packed, stream.unpackSize - 1))
      continue;
    return fail(SevenZipDataError, folderNamed() + ": its stream " + std::to_string(i + 1) +
                                       " of " + std::to_string(stream.packedSize) +
                                       " packed bytes " + failure);
  }
  return 0;
}

// "the data of folder 3 (a.txt to c.txt), packed with LZMA2,", for a refusal.
std::string CExtraction::folderNamed() const {
  std::string named = firstInFolder;
  if (lastInFolder != firstInFolder) named += " to " + lastInFolder;
  return "the data of folder " + std::to_string(folder + 1) + " (" + named + "), packed with " +
         current.methods + ",";
}

// After each file of a folder that has a checksum of its own: its last completes the data the
// checksum covers.
int CExtraction::holdToFolderChecksum(const std::string& name) {
  if (!folderStored || ++folderFilesRead < folderStored->files) return 0;
  if (folderSoFar == folderStored->checksum) return 0;
  return fail(SevenZipCrcError, "the data of folder " + std::to_string(folder + 1) +
                                    " of the archive (" + folderFirst + " to " + name + ", " +
                                    std::to_string(folderStored->files) +
                                    " files) does not match the folder's checksum");
}

// Anything but a link is a file, as the 7-Zip tool extracts it: 7-Zip keeps the mode of a file
// packed from a pipe (7zz a -si), a FIFO's; other writers store a Unix mode without its file
// type; and an empty entry whose mode marks a device the tool writes as an empty file.
int CExtraction::extractEntry(const std::string& name) {
  if (current.link) {
    // A link's data is its target, which the 7-Zip tool checks as any data.
    std::vector<uint8_t> target;
    if (int code = readData(target, nullptr, name, "the target of the link ")) return code;
    debugLog("Seven zip : " + name + " is a symbolic link, not a file: skipped");
    return 0;
  }
  std::string key = extractedFileName(name);
  if (int code = refuseName(name, key)) return code;
  // Read in place: a failure leaves the files to be dropped whole.
  enterKey(keyHash(lowerKey), uint32_t(keys.size()));
  const auto file = files.emplace_hint(files.end(), std::move(key), std::vector<uint8_t>());
  keys.push_back(&file->first);
  uint32_t index = fileIndex++;
  std::vector<uint8_t>& bytes = file->second;
  if (int code = readData(bytes, &index, name, "the data of ")) {
    explainFailure(code, name);
    nameRefusedMethods(code, name);
    return code;
  }
  if (progress && !progress->onProgress(index + 1, index + 1, 0.0f)) cancelled = true;
  return 0;
}

// A file name too long for any disk, or a key another file's lower-cases to: each is refused with
// the fixed text of its kind, after a line naming the files.
int CExtraction::refuseName(const std::string& name, const std::string& key) {
  if (key.size() > MaxFileNameBytes) {
    debugLog("Seven zip : " + archivePath + ": the file name of " + name + " is " +
             std::to_string(key.size()) + " bytes long, and a file name may have at most " +
             std::to_string(MaxFileNameBytes));
    return failFixed(SevenZipArchiveError, "Filename is too long");
  }
  // Memory files are keyed by lower-cased name, so Wall.tga and wall.TGA would collide: a file
  // whose lower-cased key another's has is found by the key's hash.
  lowerCased(key, lowerKey);
  const uint32_t hash = keyHash(lowerKey);
  for (size_t slot = slotOf(hash); slots[slot] != 0;
       slot = slot + 1 == slots.size() ? 0 : slot + 1) {
    if (slotHashes[slot] != hash) continue;
    const std::string& otherKey = *keys[slots[slot] - 1];
    lowerCased(otherKey, otherLowerKey);
    if (otherLowerKey == lowerKey) return refuseDuplicate(firstPathOf(otherKey), name);
  }
  return 0;
}

// The entry's data, the next bytes of its folder's, held to its stored checksum (whose, before
// the name: what a mismatch names); progress is told of a file's, whose index is given. The buffer
// is the file's size from the start and is never moved while it fills: a file costs its size once.
// Only a size past ReserveBeforeData waits for the data to reach that much before it is reserved; a
// damaged header's size of terabytes then costs nothing.
int CExtraction::readData(std::vector<uint8_t>& bytes, const uint32_t* index,
                          const std::string& name, const char* whose) {
  if (!current.hasData) return 0;
  if (int code = enterFolder(name)) return code;
  const uint64_t size = current.size;
  uint32_t checksum = 0;
  try {
    tryReserve(bytes, std::min(size, ReserveBeforeData));
    if (ownFolder) {
      if (int code = readOwnData(bytes, size, index, checksum)) return code;
    }
    while (bytes.size() < size) {
      if (blockLeft == 0) {
        const void* data = nullptr;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(reader, &data, &blockLeft, &offset);
        if (status == ARCHIVE_EOF)
          return fail(SevenZipDataError, "the archive library gives " +
                                             std::to_string(bytes.size()) + " bytes of the " +
                                             std::to_string(size) + " of " + name);
        if (status != ARCHIVE_OK) {
          const int code = libraryFailure(EReadStep::Data, "unpacking the data of " + name);
          // A method the library lacks is named by nameRefusedMethods.
          if (code != SevenZipUnsupported)
            reason = "the archive library cannot unpack the data of " + name + " (" +
                     current.methods + ", folder " + std::to_string(folder + 1) + "): " + reason;
          return code;
        }
        // 7z files are never sparse: blocks follow one another.
        if (offset != la_int64_t(folderOffset))
          return fail(SevenZipDataError, "the archive library gave the data of " + name +
                                             " out of order, at offset " + std::to_string(offset) +
                                             " of its folder's after " +
                                             std::to_string(folderOffset) + " bytes");
        block = static_cast<const uint8_t*>(data);
        folderOffset += blockLeft;
      }
      const size_t take = size_t(std::min<uint64_t>(blockLeft, size - bytes.size()));
      if (take > bytes.capacity() - bytes.size()) tryReserve(bytes, size);
      bytes.insert(bytes.end(), block, block + take);
      if (current.checksummed) checksum = sevenZipChecksum(block, take, checksum);
      if (folderStored) folderSoFar = sevenZipChecksum(block, take, folderSoFar);
      block += take;
      blockLeft -= take;
      if (index) reportRead(*index, bytes.size(), size);
    }
  } catch (const std::bad_alloc&) {
    return fail(SevenZipOutOfMemory,
                name + " does not fit in memory (" + std::to_string(size) + " bytes declared)");
  }
  // The library checks none: every one is held to what is stored, the file's own or its
  // folder's, and a folder of several files to its own where it has one.
  if (current.checksummed && checksum != current.checksum)
    return fail(SevenZipCrcError, whose + name + " does not match its checksum");
  return holdToFolderChecksum(name);
}

// The bytes of a file of a folder this system decodes, straight into its buffer, a step at a
// time as the buffer grows.
int CExtraction::readOwnData(std::vector<uint8_t>& bytes, uint64_t size, const uint32_t* index,
                             uint32_t& checksum) {
  while (bytes.size() < size) {
    const size_t at = bytes.size();
    const size_t step = size_t(std::min<uint64_t>(size - at, DecodeStep));
    if (step > bytes.capacity() - at) tryReserve(bytes, size);
    bytes.resize(at + step);
    if (!decoder.read(bytes.data() + at, step)) {
      bytes.resize(at);
      return fail(SevenZipDataError, folderNamed() + " " + decoder.failure());
    }
    if (current.checksummed) checksum = sevenZipChecksum(bytes.data() + at, step, checksum);
    if (folderStored) folderSoFar = sevenZipChecksum(bytes.data() + at, step, folderSoFar);
    folderOffset += step;
    releaseDecoded();
    if (index) reportRead(*index, bytes.size(), size);
  }
  return 0;
}

// The packed bytes of a folder this system decodes are read once, in order: the whole pages of
// them the decoder has taken are given back as it goes, so that an archive and the files taken
// from it are not both held whole at the end.
void CExtraction::releaseDecoded() {
  const CSevenZipCoderStream& stream = entries.coderStreams[entries.folders[folder].firstStream];
  const uint64_t taken = stream.packedSize - std::min(decoder.unused(), stream.packedSize);
  const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
  const uintptr_t start = uintptr_t(bytesOfArchive + stream.packedAt);
  const uintptr_t from = std::max((start + page - 1) & ~(page - 1), releasedUpTo);
  const uintptr_t to = (start + uintptr_t(taken)) & ~(page - 1);
  // A step at a time of a megabyte, so that the calls cost nothing beside the decoding.
  if (to < from + (uintptr_t(1) << 20)) return;
  ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
  releasedUpTo = to;
}

// The share of the file's own bytes given so far: the archive is read in one block, so the
// bytes read from it no longer tell how far a file has come.
void CExtraction::reportRead(uint32_t index, uint64_t done, uint64_t declaredSize) {
  if (!progress || done == 0) return;
  float fraction = declaredSize ? float(double(done) / double(declaredSize)) : 1.0f;
  progress->onProgress(index, index + 1, std::clamp(fraction, 0.0f, 1.0f));
}

// The library names a method it lacks by its id, if at all ("Unknown codec ID: 40109",
// "Unsupported filter 3 for 0"): the reason names the methods of the file's folder as the 7-Zip
// tool does. The library's text for encrypted data names neither the archive nor the file.
void CExtraction::nameRefusedMethods(int code, const std::string& name) {
  const std::string& methods = current.methods;
  if (code != SevenZipUnsupported || methods.empty()) return;
  if (methods.find("7zAES") != std::string::npos) {
    reason = name + " is encrypted, and this system reads no encrypted data (" + reason + ")";
    return;
  }
  reason = name + " is packed with " + methods +
           ", which this system's archive library cannot unpack (" + reason + ")";
}

// What the archive library is known to get wrong; a folder this system decodes is plainly damaged.
void CExtraction::explainFailure(int code, const std::string& name) {
  if (!current.libraryDecodes) return;
  // Nothing of such a file is decoded, so its content cannot tell that it is an executable.
  if (code == SevenZipDataError && current.x86FilterUnderPpmd) explainPpmdBranchFilterError(name);
}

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
  std::unique_ptr<FILE, CFileCloser> file(openDiskFile(path, "rb"));
  if (!file) {
    debugLog("Seven zip : " + path + ": the archive cannot be opened: " + std::strerror(errno));
    debugLog("can not open input file");
    return false;
  }
  // Read whole first, so that the check and the library see the same bytes, and a pipe, which
  // cannot be read twice, passes both.
  CArchiveBytes bytes;
  int loaded = bytes.load(fileno(file.get()));
  file.reset();
  if (loaded != 0) {
    logFailure(loaded, path + ": " + bytes.cause());
    return false;
  }
  CSevenZipHeaderCheck check = checkSevenZipHeaders(bytes.data(), bytes.size());
  if (check.errorCode != 0) {
    logFailure(check.errorCode,
               path + ": " + check.reason + (check.headerPastEnd ? volumeHint(path) : ""));
    return false;
  }
  for (const std::string& property : check.ignoredProperties)
    debugLog("Seven zip : " + path + ": its entries carry " + property +
             ", which this system ignores, as the 7-Zip tool does (\"Unsupported feature\")");
  const size_t start = size_t(check.archiveOffset);
  // Declared before the reader, whose text it spells, so that it outlives it.
  CUtf8ThreadLocale utf8Names;
  CProgressInLocale callerProgress(progress, utf8Names.callerLocale());
  // The library reads the check's archive of the folders it decodes, or bytes that are no 7z
  // archive, which it names; it is not started where this system decodes every folder.
  std::unique_ptr<archive, CArchiveCloser> reader;
  const bool libraryReads = !check.sevenZip || !check.libraryArchive.empty();
  int code = 0;
  std::string reason;
  if (libraryReads) {
    reader.reset(archive_read_new());
    if (!reader) {
      logFailure(SevenZipOutOfMemory, path + ": the archive library cannot start a reader");
      return false;
    }
    archive_read_support_format_7zip(reader.get());
    const bool opened = check.sevenZip
                            ? archive_read_open_memory(reader.get(), check.libraryArchive.data(),
                                                       check.libraryArchive.size()) == ARCHIVE_OK
                            : archive_read_open_memory(reader.get(), bytes.data() + start,
                                                       bytes.size() - start) == ARCHIVE_OK;
    if (!opened) {
      code = errorCodeOf(reader.get(), EReadStep::Headers);
      reason = libraryReason(reader.get(), "opening the archive");
    }
  }
  CExtraction extraction(reader.get(), bytes.data() + start, progress ? &callerProgress : nullptr,
                         std::move(check.entries), path);
  bool fixedReason = false;
  if (code == 0) {
    code = extraction.run();
    reason = extraction.reason;
    fixedReason = extraction.fixedReason;
  }
  if (code != 0) {
    // Every refusal names the archive: fixed texts follow a line that does.
    logFailure(code, fixedReason ? reason : path + ": " + reason);
    return false;
  }
  if (extraction.cancelled) {
    // A partial set of files must not pass for the whole archive.
    debugLog("Seven zip : " + path + ": extraction cancelled");
    return false;
  }
  // Folders, links and the rest give no memory file, each with its reason logged; an archive
  // that gives none at all says so once more, as a whole, and so does one of no entries.
  if (extraction.entryNumber == 0)
    debugLog("Seven zip : " + path + ": it holds no entry, so it gives no memory file");
  else if (extraction.files.empty())
    debugLog("Seven zip : " + path + ": none of its " + std::to_string(extraction.entryNumber) +
             " entries is a file, so it gives no memory file");
  files.swap(extraction.files);
  return true;
}

}  // namespace Util
