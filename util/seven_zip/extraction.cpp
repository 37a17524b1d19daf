#include "util/seven_zip/extraction.h"

#include <lzma.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

#include "util/base/trace.h"
#include "util/files/disk.h"
#include "util/seven_zip/buffers.h"
#include "util/seven_zip/bzip2_block.h"
#include "util/seven_zip/folder_data.h"
#include "util/seven_zip/lzma2_segments.h"
#include "util/seven_zip/names.h"
#include "util/seven_zip/structure.h"
#include "util/seven_zip/tasks.h"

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
// Nor is a file's room made whole before its data has given a ReserveShare-th of it: a damaged
// size costs at most ReserveShare times the bytes the data gave, and a true size of over a
// gigabyte is reached by the buffer's own growth first.
constexpr uint64_t ReserveShare = 1024;
// A size up to this is reserved whole at once, all the same: room not yet written costs only its
// addresses, and room made in two steps leaves the first step's memory with the thread's heap.
constexpr uint64_t ReserveAtOnce = uint64_t(64) << 20;
// What a folder's bytes are decoded into, a block at a time, before they are shared out among
// its small files: one call to the decoder serves many of them.
constexpr size_t SharedBlock = 256 * 1024;
// A file of this size or more takes its bytes straight from the decoder, a step at a time: small
// enough that the room, zeroed as it is made, is still in the cache when it is written over.
constexpr uint64_t DirectFile = 64 * 1024;
constexpr size_t DirectStep = 64 * 1024;
// A thread alone has the processor's caches to itself, where its steps may be larger: each step
// costs a read of the archive for stored data, and zlib copies up to 32 KB of each into its
// window.
constexpr size_t DirectStepAlone = 1024 * 1024;
// The pieces a large stored file is read in on several threads.
constexpr size_t PrepareStep = CRoomAhead::Piece;
// The stretches a large file's checksum is taken in by other threads.
constexpr size_t SummedStretch = size_t(8) << 20;
// Small folders are handed to threads in runs of at most this many, or this many bytes.
constexpr size_t JobsInATask = 64;
constexpr uint64_t BytesInATask = uint64_t(1) << 20;
// A folder alone in its archive is shared out among threads from this size on.
constexpr uint64_t LargeFolder = uint64_t(16) << 20;
// A stored file of this size or more is read in pieces on several threads, where there are.
constexpr uint64_t StoredInPieces = uint64_t(16) << 20;
// The decoders' working memory (windows, models) that threads may hold at once, beyond what the
// largest folder needs alone.
constexpr uint64_t WorkingMemoryBudget = uint64_t(256) << 20;
// The BZip2 block decoders in use at once across threads, 4.6 MB each at 900 KB blocks: with
// their bytes handed out in bounded pieces, they are all the memory BZip2 takes beside the files,
// whatever the blocks hold. One: beside the program and its libraries (about 5 MB) and the other
// threads' own memory, a second would take reading BZip2 past 16 MB; and two threads faulting
// fresh pages into one process at once cost more processor time than one, on virtual machines.
constexpr unsigned BlockDecoders = 1;

// Where a failure falls among the steps of reading the entries one after the other: the entry
// it is met at, then the step, in the order reading an entry takes them.
enum EStep : uint64_t {
  NameStep,            // the file's name is refused
  PreviousFolderStep,  // the folder before the entry's ends otherwise than its sizes say
  FolderStartStep,     // the entry's folder cannot be started
  DataStep,            // the entry's data
  FolderChecksumStep,  // its folder's own checksum, after its last file
  AfterStep,           // the progress object is told of it, or a line says it was skipped
};
uint64_t placeOf(uint64_t entry, EStep step) { return entry * 8 + step; }
constexpr uint64_t Nowhere = std::numeric_limits<uint64_t>::max();

// A file's data, or a link's target, in its folder.
struct CTarget {
  // The file's buffer; null for a link's target, read and checked, then dropped.
  std::vector<uint8_t>* bytes = nullptr;
  uint64_t size = 0;
  uint32_t entry = 0;        // its entry, from 1
  uint32_t filesBefore = 0;  // the files met before it: a file's own index
  uint32_t checksum = 0;
  bool checksummed = false;
};

// A folder's share of the targets, and what decoding it takes.
struct CJob {
  uint32_t folder = 0;
  size_t first = 0, end = 0;
  const CSevenZipFolderKind* kind = nullptr;
  // Where finishing the folder falls: at the next folder's first entry with data.
  uint32_t nextEntry = 0;
  // The walk stopped inside the folder or before the next one: it is not finished.
  bool cutShort = false;
  // Its bytes are the packed ones as they are (Copy), which the file is known to hold: its
  // files' sizes need no data to prove them.
  bool stored = false;
  // Its data is one LZMA2 stream, with or without a branch filter after it.
  bool lzma2 = false;
  uint64_t memory = 0;
  // The BZip2 block decoders it takes at once (see CBZip2DecoderPool).
  unsigned blockDecoders = 0;
};

struct CFailure {
  uint64_t place = Nowhere;
  int code = 0;
  std::string reason;
  bool fixed = false;
  bool cancelled = false;
  std::string hint;  // a line logged before the failure's own
};

// What a folder's decoders reserve: the windows of its LZMA streams, cut to what they unpack.
uint64_t workingMemoryOf(const CSevenZipEntries& entries, uint32_t folder) {
  const CSevenZipFolderPlan& plan = entries.folders[folder];
  uint64_t memory = 0;
  for (uint32_t i = 0; i < plan.streamCount; ++i) {
    const CSevenZipCoderStream& stream = entries.coderStreams[plan.firstStream + i];
    if (stream.method == CSevenZipCoderStream::Lzma || stream.method == CSevenZipCoderStream::Lzma2)
      memory +=
          std::min(stream.unpackSize, std::max<uint64_t>(stream.packedSize, 1) * MaxLzmaExpansion);
  }
  return memory;
}

// The BZip2 block decoders a folder takes at once: one for each of its BZip2 streams that are
// decoded together (BCJ2's); one where they are decoded one after the other (to hold a folder the
// archive library decodes to its sizes).
unsigned blockDecodersOf(const CSevenZipEntries& entries, uint32_t folder) {
  const CSevenZipFolderPlan& plan = entries.folders[folder];
  unsigned decoders = 0;
  for (uint32_t i = 0; i < plan.streamCount; ++i)
    if (entries.coderStreams[plan.firstStream + i].method == CSevenZipCoderStream::BZip2)
      ++decoders;
  return plan.decoder == CSevenZipFolderPlan::Bcj2 ? decoders : std::min(decoders, 1u);
}

// The checksum of a file's bytes taken by other threads a stretch at a time, as the decoder
// gives them, so that the decoding thread only decodes. A stretch is not written while it is
// queued; every one is taken before this is gone.
class CChecksumBeside {
 public:
  explicit CChecksumBeside(CSevenZipTasks& pool) : tasks(pool) {}
  ~CChecksumBeside() { waitForAll(); }
  CChecksumBeside(const CChecksumBeside&) = delete;
  CChecksumBeside& operator=(const CChecksumBeside&) = delete;

  void add(const uint8_t* data, size_t size) {
    CStretch& stretch = stretches.emplace_back();
    stretch.size = size;
    tasks.queueHelp([this, &stretch, data, size] {
      stretch.checksum = sevenZipChecksum(data, size);
      stretch.done.store(true);
      tasks.wake();
    });
  }
  // The checksum of what came before the stretches (before), then of the stretches in order;
  // none is left queued after.
  uint32_t after(uint32_t before) {
    waitForAll();
    for (const CStretch& stretch : stretches)
      before = sevenZipChecksumAfter(before, stretch.checksum, stretch.size);
    stretches.clear();
    return before;
  }

 private:
  struct CStretch {
    std::atomic<bool> done{false};
    uint32_t checksum = 0;
    size_t size = 0;
  };
  void waitForAll() {
    // Every file has one of these: most queue nothing, and ask nothing of the tasks' lock.
    if (stretches.empty()) return;
    tasks.helpUntil([this] {
      for (const CStretch& stretch : stretches)
        if (!stretch.done.load()) return false;
      return true;
    });
  }

  CSevenZipTasks& tasks;
  // Which keep their places as more are added; none made before the first.
  std::list<CStretch> stretches;
};

class CExtraction;

// The decoders and buffers of one thread, kept from folder to folder.
class CWorker {
 public:
  CWorker(CExtraction& owner, CSevenZipTasks& pool, CBZip2DecoderPool& decoders);
  // Decodes the job's folder into its targets; a failure is recorded, not thrown.
  void run(const CJob& job);

 private:
  void decode(const CJob& job);
  CFolderData* open(const CJob& job);
  bool fill(const CJob& job, size_t index, CFolderData& data, uint32_t& checksum);
  void fillShared(CFolderData& data);
  bool tellProgress(uint32_t until);
  bool fillStored(const CJob& job, size_t index, std::vector<uint8_t>& bytes, uint32_t& checksum);
  bool fillInParts(const CJob& job, size_t index, std::vector<uint8_t>& bytes, uint32_t& checksum);
  void makeRoomAsTaken(std::vector<uint8_t>& bytes, size_t size,
                       const std::function<void(size_t at, size_t length)>& pieceReady);
  void makeRoomAhead(std::vector<uint8_t>& bytes, size_t size);

  CExtraction& extraction;
  CSevenZipTasks& tasks;
  CStreamData stream;
  CBcj2Data bcj2;
  std::unique_ptr<uint8_t[]> shared;
  size_t sharedRoom = 0, sharedAt = 0, sharedEnd = 0;
  bool sharedFailed = false;
  uint64_t folderLeft = 0;
  size_t current = 0;  // the target being read
  // The folder's data was decoded and held to its sizes in parts, not by its decoder.
  bool decodedInParts = false;
};

class CExtraction {
 public:
  CExtraction(const CSevenZipSource& source, const CSevenZipEntries& kept, ::archive* reader,
              const std::string& path, ISevenZipProgress* listener, unsigned threadCount)
      : archive(source),
        entries(kept),
        library(reader),
        libraryData(reader),
        archivePath(path),
        unnamedName(unnamedEntryName(path)),
        progress(listener),
        threads(threadCount) {}

  int run(CSevenZipExtracted& result);

  // For the workers.
  const CSevenZipSource& archive;
  const CSevenZipEntries& entries;
  ::archive* library;
  CBZip2DecoderPool blockDecoders{BlockDecoders};
  CLibraryData libraryData;
  std::vector<CTarget> targets;
  std::vector<uint32_t> fileEntries;  // each file's entry, for the progress object
  uint32_t filesReported = 0;
  bool worthGoingOn(uint64_t place) const { return place < earliestPlace.load(); }
  void record(CFailure failure);
  void recordDataFailure(const CJob& job, size_t target, const CFolderDataFailure& failure,
                         uint64_t bytesOfTarget, EStep step);
  void recordChecksumFailure(size_t target);
  void recordFolderChecksumFailure(const CJob& job, size_t target);
  void recordOutOfMemory(size_t target);
  void recordCancel(uint32_t entry);
  void reportRead(uint32_t file, uint64_t done, uint64_t size);
  bool reportFile(uint32_t file);
  ISevenZipProgress* listener() const { return progress; }

 private:
  void walk();
  bool enterFile(const std::string& name);
  void addTarget(std::vector<uint8_t>* bytes);
  bool refuseName(const std::string& name, const std::string& key);
  void enterKey(uint32_t hash, uint32_t file);
  void placeKey(uint32_t hash, uint32_t entry);
  size_t slotOf(uint32_t hash) const { return size_t((uint64_t(hash) * slots.size()) >> 32); }
  void nameOf(const CSevenZipEntryInfo& info, std::string& name) const;
  std::string nameOfEntry(uint32_t entry) const;
  std::string firstPathOf(const std::string& key) const;
  std::string folderNamed(const CJob& job, size_t target) const;
  bool decodedByLibrary(const CJob& job) const {
    return entries.folders[job.folder].decoder == CSevenZipFolderPlan::Library;
  }
  void decodeInOrder();
  void decodeInParallel(unsigned workers);
  void finishLibrary();

  std::string archivePath;
  std::string unnamedName;
  ISevenZipProgress* progress;
  unsigned threads;

  std::map<std::string, std::vector<uint8_t>> files;
  std::map<std::string, std::vector<uint8_t>>::iterator lastFile = files.end();
  std::vector<CJob> jobs;
  uint32_t entryNumber = 0, fileCount = 0;
  bool walkStopped = false;
  std::vector<std::pair<uint64_t, std::string>> skipped;  // lines to log, and where they fall
  CSevenZipEntryInfo current;
  std::string currentName;
  // Files by the hash of their lower-cased keys: open addressing, an index into keys plus one in
  // each slot (0 for none), with the key's hash beside it; a quarter of the slots at least stays
  // free.
  std::vector<const std::string*> keys;
  std::vector<uint32_t> slots, slotHashes;
  std::string lowerKey, otherLowerKey;

  mutable std::mutex failureLock;
  CFailure earliest;
  std::atomic<uint64_t> earliestPlace{Nowhere};
};

void CExtraction::nameOf(const CSevenZipEntryInfo& info, std::string& name) const {
  if (info.named)
    extractedBytesOf(info.storedName, info.storedUnits, name);
  else
    name = unnamedName;
}

// The name of entry `entry` (from 1), found by walking the entries before it: failures alone ask.
std::string CExtraction::nameOfEntry(uint32_t entry) const {
  CSevenZipEntries::CCursor walk;
  CSevenZipEntryInfo info;
  std::string name;
  for (uint32_t number = 1; entries.next(walk, info); ++number)
    if (number == entry) {
      nameOf(info, name);
      return name;
    }
  return name;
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

// "the data of folder 3 (a.txt to c.txt), packed with LZMA2,", for a refusal: the folder's first
// file and the one the failure fell in.
std::string CExtraction::folderNamed(const CJob& job, size_t target) const {
  const std::string first = nameOfEntry(targets[job.first].entry);
  const std::string last = nameOfEntry(targets[target].entry);
  std::string named = first;
  if (last != first) named += " to " + last;
  return "the data of folder " + std::to_string(job.folder + 1) + " (" + named + "), packed with " +
         job.kind->methods + ",";
}

void CExtraction::record(CFailure failure) {
  std::lock_guard<std::mutex> hold(failureLock);
  if (failure.place >= earliest.place) return;
  earliestPlace.store(failure.place);
  earliest = std::move(failure);
}

// A failure of a folder's data, told as the file it fell in: bytesOfTarget of that file's bytes
// were given before it.
void CExtraction::recordDataFailure(const CJob& job, size_t target,
                                    const CFolderDataFailure& failure, uint64_t bytesOfTarget,
                                    EStep step) {
  const uint32_t entry = step == PreviousFolderStep ? job.nextEntry : targets[target].entry;
  CFailure found;
  found.place = placeOf(entry, step);
  if (!worthGoingOn(found.place)) return;
  found.code = failure.code;
  const auto nameOfTarget = [&] { return nameOfEntry(targets[target].entry); };
  switch (failure.kind) {
    case CFolderDataFailure::Decoding:
      found.reason = folderNamed(job, target) + failure.text;
      break;
    case CFolderDataFailure::Plain:
      found.reason = failure.text;
      break;
    case CFolderDataFailure::LibraryEnded:
      found.reason = "the archive library gives " + std::to_string(bytesOfTarget) +
                     " bytes of the " + std::to_string(targets[target].size) + " of " +
                     nameOfTarget();
      break;
    case CFolderDataFailure::LibraryOutOfOrder:
      found.reason = "the archive library gave the data of " + nameOfTarget() +
                     " out of order, at offset " + std::to_string(failure.at) +
                     " of its folder's after " + std::to_string(failure.after) + " bytes";
      break;
    case CFolderDataFailure::LibraryFailed: {
      const std::string name = nameOfTarget();
      std::string reason = failure.text.empty() ? "unpacking the data of " + name +
                                                      " failed, and the archive library gives "
                                                      "no cause"
                                                : failure.text;
      // The library names a method it lacks by its id, if at all ("Unknown codec ID: 40109",
      // "Unsupported filter 3 for 0"): the reason names the methods of the file's folder as the
      // 7-Zip tool does. The library's text for encrypted data names neither the archive nor
      // the file.
      if (failure.code != SevenZipUnsupported)
        reason = "the archive library cannot unpack the data of " + name + " (" +
                 job.kind->methods + ", folder " + std::to_string(job.folder + 1) + "): " + reason;
      else if (job.kind->methods.find("7zAES") != std::string::npos)
        reason = name + " is encrypted, and this system reads no encrypted data (" + reason + ")";
      else
        reason = name + " is packed with " + job.kind->methods +
                 ", which this system's archive library cannot unpack (" + reason + ")";
      found.reason = reason;
      // Nothing of such a file is decoded, so its content cannot tell that it is an executable.
      if (failure.code == SevenZipDataError && job.kind->x86FilterUnderPpmd)
        found.hint = name +
                     " is packed with the x86 BCJ filter under PPMd, which this system's archive "
                     "library cannot decode for most executables; pack it with LZMA2 or without "
                     "the filter (7zz -mf=off)";
      break;
    }
  }
  record(std::move(found));
}

void CExtraction::recordChecksumFailure(size_t target) {
  CFailure found;
  found.place = placeOf(targets[target].entry, DataStep);
  if (!worthGoingOn(found.place)) return;
  found.code = SevenZipCrcError;
  found.reason = std::string(targets[target].bytes ? "the data of " : "the target of the link ") +
                 nameOfEntry(targets[target].entry) + " does not match its checksum";
  record(std::move(found));
}

void CExtraction::recordFolderChecksumFailure(const CJob& job, size_t target) {
  CFailure found;
  found.place = placeOf(targets[target].entry, FolderChecksumStep);
  if (!worthGoingOn(found.place)) return;
  found.code = SevenZipCrcError;
  found.reason =
      "the data of folder " + std::to_string(job.folder + 1) + " of the archive (" +
      nameOfEntry(targets[job.first].entry) + " to " + nameOfEntry(targets[target].entry) + ", " +
      std::to_string(target + 1 - job.first) + " files) does not match the folder's checksum";
  record(std::move(found));
}

void CExtraction::recordOutOfMemory(size_t target) {
  CFailure found;
  found.place = placeOf(targets[target].entry, DataStep);
  found.code = SevenZipOutOfMemory;
  found.reason = nameOfEntry(targets[target].entry) + " does not fit in memory (" +
                 std::to_string(targets[target].size) + " bytes declared)";
  record(std::move(found));
}

void CExtraction::recordCancel(uint32_t entry) {
  CFailure found;
  found.place = placeOf(entry, AfterStep);
  found.cancelled = true;
  record(std::move(found));
}

// The share of the file's own bytes given so far.
void CExtraction::reportRead(uint32_t file, uint64_t done, uint64_t size) {
  if (!progress || done == 0) return;
  const float fraction = size ? float(double(done) / double(size)) : 1.0f;
  progress->onProgress(file, file + 1, std::clamp(fraction, 0.0f, 1.0f));
}

// A file read whole: false when the progress object stops the extraction there.
bool CExtraction::reportFile(uint32_t file) {
  filesReported = file + 1;
  if (progress->onProgress(file + 1, file + 1, 0.0f)) return true;
  recordCancel(fileEntries[file]);
  return false;
}

// The entries as the header check tells them. Folders and deletion markers give no memory file;
// files and links with data take theirs from their folder's, entry after entry in the order of
// the data; a refused name stops the walk, as it would stop reading.
void CExtraction::walk() {
  keys.reserve(entries.given.size());
  slots.assign(std::max<size_t>(64, entries.given.size() + entries.given.size() / 4 + 1), 0);
  slotHashes.assign(slots.size(), 0);
  targets.reserve(entries.given.size());
  CSevenZipEntries::CCursor cursor;
  while (entries.next(cursor, current)) {
    ++entryNumber;
    if (current.directory) continue;
    nameOf(current, currentName);
    if (current.deletionMarker) {
      skipped.emplace_back(placeOf(entryNumber, AfterStep),
                           currentName + " is a deletion marker, which names no file: skipped");
      continue;
    }
    if (current.link) {
      addTarget(nullptr);
      skipped.emplace_back(placeOf(entryNumber, AfterStep),
                           currentName + " is a symbolic link, not a file: skipped");
      continue;
    }
    if (!enterFile(currentName)) {
      walkStopped = true;
      break;
    }
  }
  if (!jobs.empty()) {
    jobs.back().nextEntry = walkStopped ? entryNumber : entryNumber + 1;
    jobs.back().cutShort = walkStopped;
  }
  std::vector<uint32_t>().swap(slots);
  std::vector<uint32_t>().swap(slotHashes);
  std::vector<const std::string*>().swap(keys);
}

// Anything but a link is a file, as the 7-Zip tool extracts it: 7-Zip keeps the mode of a file
// packed from a pipe (7zz a -si), a FIFO's; other writers store a Unix mode without its file
// type; and an empty entry whose mode marks a device the tool writes as an empty file.
bool CExtraction::enterFile(const std::string& name) {
  std::string key = extractedFileName(name);
  if (!refuseName(name, key)) return false;
  enterKey(keyHash(lowerKey), uint32_t(keys.size()));
  // Archives list their files mostly in runs of names in order: the place after the last file
  // entered is tried first, which spares a search of the map for each.
  const auto hint = lastFile == files.end() ? files.end() : std::next(lastFile);
  const auto file = files.emplace_hint(hint, std::move(key), std::vector<uint8_t>());
  lastFile = file;
  keys.push_back(&file->first);
  fileEntries.push_back(entryNumber);
  addTarget(&file->second);
  ++fileCount;
  return true;
}

// The entry's data, the next of its folder's: a folder's entries come one after the other.
void CExtraction::addTarget(std::vector<uint8_t>* bytes) {
  if (!current.hasData) return;
  if (jobs.empty() || jobs.back().folder != current.folder) {
    if (!jobs.empty()) jobs.back().nextEntry = entryNumber;
    CJob job;
    job.folder = current.folder;
    job.first = job.end = targets.size();
    job.kind = current.kind;
    job.memory = workingMemoryOf(entries, current.folder);
    job.blockDecoders = blockDecodersOf(entries, current.folder);
    const CSevenZipFolderPlan& plan = entries.folders[current.folder];
    job.stored = plan.decoder == CSevenZipFolderPlan::Stream && !plan.filter &&
                 entries.coderStreams[plan.firstStream].method == CSevenZipCoderStream::Copy;
    // A delta filter's part would start from bytes it has not seen: it is read in one piece.
    job.lzma2 = plan.decoder == CSevenZipFolderPlan::Stream && plan.filter != LZMA_FILTER_DELTA &&
                entries.coderStreams[plan.firstStream].method == CSevenZipCoderStream::Lzma2;
    jobs.push_back(job);
  }
  CTarget target;
  target.bytes = bytes;
  target.size = current.size;
  target.entry = entryNumber;
  target.filesBefore = fileCount;
  target.checksummed = current.checksummed;
  target.checksum = current.checksum;
  targets.push_back(target);
  jobs.back().end = targets.size();
}

// A file name too long for any disk, or a key another file's lower-cases to: each is refused with
// the fixed text of its kind, after a line naming the files. Memory files are keyed by
// lower-cased name, so Wall.tga and wall.TGA would collide: a file whose lower-cased key another's
// has is found by the key's hash.
bool CExtraction::refuseName(const std::string& name, const std::string& key) {
  CFailure found;
  found.place = placeOf(entryNumber, NameStep);
  found.code = SevenZipArchiveError;
  found.fixed = true;
  if (key.size() > MaxFileNameBytes) {
    found.hint = archivePath + ": the file name of " + name + " is " + std::to_string(key.size()) +
                 " bytes long, and a file name may have at most " +
                 std::to_string(MaxFileNameBytes);
    found.reason = "Filename is too long";
    record(std::move(found));
    return false;
  }
  lowerCased(key, lowerKey);
  const uint32_t hash = keyHash(lowerKey);
  for (size_t slot = slotOf(hash); slots[slot] != 0;
       slot = slot + 1 == slots.size() ? 0 : slot + 1) {
    if (slotHashes[slot] != hash) continue;
    const std::string& otherKey = *keys[slots[slot] - 1];
    lowerCased(otherKey, otherLowerKey);
    if (otherLowerKey != lowerKey) continue;
    const std::string first = firstPathOf(otherKey);
    found.hint = archivePath + ": " + getFileName(first) + " in " + folderOf(first) + " and " +
                 getFileName(name) + " in " + folderOf(name) +
                 " would be one memory file: memory files are keyed by the lower-cased file name "
                 "alone, without its folder";
    found.reason = "Filename duplicated is not supported !!";
    record(std::move(found));
    return false;
  }
  return true;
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

CWorker::CWorker(CExtraction& owner, CSevenZipTasks& pool, CBZip2DecoderPool& decoders)
    : extraction(owner), tasks(pool) {
  stream.shareBlockDecoders(&decoders);
  bcj2.shareBlockDecoders(&decoders);
}

// The folder's decoder, started on its first byte; null when it cannot start, which is recorded.
CFolderData* CWorker::open(const CJob& job) {
  const CSevenZipFolderPlan& plan = extraction.entries.folders[job.folder];
  CFolderData* data = nullptr;
  bool started = false;
  switch (plan.decoder) {
    case CSevenZipFolderPlan::Stream:
      started = stream.start(extraction.archive, extraction.entries, job.folder);
      data = &stream;
      break;
    case CSevenZipFolderPlan::Bcj2:
      started = bcj2.start(extraction.archive, extraction.entries, job.folder);
      data = &bcj2;
      break;
    case CSevenZipFolderPlan::Library:
      started = extraction.libraryData.start(extraction.archive, extraction.entries, job.folder,
                                             extraction.targets[job.first].entry);
      data = &extraction.libraryData;
      break;
  }
  if (started) return data;
  extraction.recordDataFailure(job, job.first, data->failure(), 0, FolderStartStep);
  return nullptr;
}

// Room for size bytes made in the file's buffer a piece at a time, with pieceReady told of each
// piece once it is in, by the buffer's own growth on this thread, which zeroes each piece: the
// kernel's clearing of its pages then happens in the cache, just before the zeroing and the writes
// that pieceReady starts, where clearing them ahead on other threads had them read back from
// memory twice.
void CWorker::makeRoomAsTaken(std::vector<uint8_t>& bytes, size_t size,
                              const std::function<void(size_t at, size_t length)>& pieceReady) {
  bytes.reserve(size);
  preferHugePages(bytes.data(), size);
  for (size_t at = 0; at < size; at += PrepareStep) {
    const size_t length = std::min(PrepareStep, size - at);
    bytes.resize(at + length);
    pieceReady(at, length);
  }
}

// Room for size bytes made in the file's buffer, for writes that start once all of it is made:
// its memory is made ready on every thread that is free, and the buffer grows over each piece
// as it is.
void CWorker::makeRoomAhead(std::vector<uint8_t>& bytes, size_t size) {
  bytes.reserve(size);
  CRoomAhead room(tasks);
  room.start(bytes.data(), 0, size);
  room.queueUntil(size);
  for (size_t at = 0; at < size; at += CRoomAhead::Piece) {
    const size_t end = std::min(at + CRoomAhead::Piece, size);
    room.waitFor(end);
    bytes.resize(end);
  }
}

// A large stored file, whose bytes the archive holds as they are: its pieces are read straight
// into its room and checksummed on whichever threads are free, while this one makes room for the
// next. The failure of the first piece that cannot be read is the file's, as reading it whole in
// order would find.
bool CWorker::fillStored(const CJob& job, size_t index, std::vector<uint8_t>& bytes,
                         uint32_t& checksum) {
  const size_t size = size_t(extraction.targets[index].size);
  struct CPiece {
    std::atomic<bool> read{false};
    uint32_t checksum = 0;
    std::string failure;
  };
  const size_t pieces = (size + PrepareStep - 1) / PrepareStep;
  std::unique_ptr<CPiece[]> piece(new CPiece[pieces]);
  const uint64_t from = stream.storedNext();
  makeRoomAsTaken(bytes, size, [&](size_t at, size_t length) {
    uint8_t* begin = bytes.data() + at;
    tasks.queueHelp([this, begin, length, at, from, &piece] {
      CPiece& mine = piece[at / PrepareStep];
      if (extraction.archive.read(from + at, begin, length, &mine.failure))
        mine.checksum = sevenZipChecksum(begin, length);
      mine.read = true;
      tasks.wake();
    });
  });
  tasks.helpUntil([&piece, pieces] {
    for (size_t i = 0; i < pieces; ++i)
      if (!piece[i].read.load()) return false;
    return true;
  });
  for (size_t i = 0; i < pieces; ++i) {
    const size_t at = i * PrepareStep, length = std::min(PrepareStep, size - at);
    if (!piece[i].failure.empty()) {
      bytes.resize(at);
      stream.passStored(at);
      stream.failStored(piece[i].failure);
      extraction.recordDataFailure(job, index, stream.failure(), at, DataStep);
      return false;
    }
    checksum = sevenZipChecksumAfter(checksum, piece[i].checksum, length);
  }
  stream.passStored(size);
  folderLeft -= size;
  return true;
}

// A large file alone in its folder of LZMA2, whose stream splits into parts where its dictionary
// is reset: the parts decoded at once straight into the file's room. False, with nothing given,
// where the stream does not split or a part does not check: the file is then read on this thread
// alone, which judges the stream. A filter run part by part is held to the file's checksum.
bool CWorker::fillInParts(const CJob& job, size_t index, std::vector<uint8_t>& bytes,
                          uint32_t& checksum) {
  const CTarget& target = extraction.targets[index];
  const CSevenZipFolderPlan& plan = extraction.entries.folders[job.folder];
  CLzma2Segments parts;
  if (!parts.split(extraction.archive, extraction.entries, job.folder)) return false;
  makeRoomAhead(bytes, size_t(target.size));
  if (parts.decode(tasks, bytes.data(), checksum) &&
      (!plan.filter || (target.checksummed && checksum == target.checksum))) {
    folderLeft -= target.size;
    decodedInParts = true;
    return true;
  }
  bytes.clear();
  checksum = 0;
  return false;
}

// The folder's next block of bytes, for the small files that follow.
void CWorker::fillShared(CFolderData& data) {
  const size_t want = size_t(std::min<uint64_t>(SharedBlock, folderLeft));
  // As large as the folders read so far need: a few bytes do not cost a block's pages.
  if (sharedRoom < want) {
    shared.reset(new uint8_t[want]);
    sharedRoom = want;
  }
  const size_t got = want ? data.read(shared.get(), want) : 0;
  sharedAt = 0;
  sharedEnd = got;
  folderLeft -= got;
  sharedFailed = got < want || want == 0;
}

// The target's bytes from the folder's, its checksum taken as they come. Small files take theirs
// from a block shared with the files after them; a large one straight from the decoder, into
// room made ready ahead of the writes. A failure of the data is recorded against the target.
bool CWorker::fill(const CJob& job, size_t index, CFolderData& data, uint32_t& checksum) {
  const CTarget& target = extraction.targets[index];
  std::vector<uint8_t>* bytes = target.bytes;
  uint64_t have = 0;
  // With other threads, a large file's checksum is theirs too: what is given before unsummed is
  // in checksum or queued to them.
  CChecksumBeside beside(tasks);
  bool summedBeside = false;
  size_t unsummed = 0;
  const auto settle = [&] {
    if (!summedBeside) return;
    if (have > unsummed) beside.add(bytes->data() + unsummed, size_t(have) - unsummed);
    unsummed = size_t(have);
    checksum = beside.after(checksum);
  };
  if (bytes && job.stored && tasks.threads() > 1 && target.size >= StoredInPieces &&
      sharedAt == sharedEnd && target.size <= folderLeft)
    return fillStored(job, index, *bytes, checksum);
  if (bytes && job.lzma2 && tasks.threads() > 1 && job.end - job.first == 1 &&
      target.size >= LargeFolder && target.size == folderLeft && sharedAt == sharedEnd &&
      fillInParts(job, index, *bytes, checksum))
    return true;
  if (bytes && target.size <= bytes->max_size())
    bytes->reserve(size_t(target.size <= ReserveAtOnce ? target.size
                                                       : std::min(target.size, ReserveBeforeData)));
  bool roomWhole = false;
  while (have < target.size) {
    const uint64_t left = target.size - have;
    if (sharedAt < sharedEnd) {
      const size_t take = size_t(std::min<uint64_t>(sharedEnd - sharedAt, left));
      const uint8_t* from = shared.get() + sharedAt;
      settle();
      if (bytes) bytes->insert(bytes->end(), from, from + take);
      checksum = sevenZipChecksum(from, take, checksum);
      sharedAt += take;
      have += take;
      unsummed = size_t(have);
    } else if (sharedFailed) {
      extraction.recordDataFailure(job, index, data.failure(), have, DataStep);
      return false;
    } else if (left >= DirectFile && bytes && left <= folderLeft) {
      // Room for all of it once its data shows it is no small file (stored data the archive
      // holds at once): a damaged size of terabytes costs nothing before the data is there. Its
      // pages are first touched by the decoder's own thread, a step at a time just before the
      // decoder writes them, in the cache: clearing them ahead on other threads costs the
      // machine as much again and has them read back from memory.
      const bool shown = bytes->capacity() >= target.size || job.stored ||
                         (have >= ReserveBeforeData && target.size / ReserveShare <= have);
      if (!roomWhole && shown && target.size <= bytes->max_size()) {
        bytes->reserve(size_t(target.size));
        preferHugePages(bytes->data(), bytes->capacity());
        roomWhole = true;
        summedBeside = tasks.threads() > 1 && target.size > ReserveBeforeData;
        unsummed = size_t(have);
      }
      const size_t step =
          size_t(std::min<uint64_t>(left, tasks.threads() == 1 ? DirectStepAlone : DirectStep));
      bytes->resize(size_t(have) + step);
      const size_t got = data.read(bytes->data() + have, step);
      if (!summedBeside) checksum = sevenZipChecksum(bytes->data() + have, got, checksum);
      folderLeft -= got;
      have += got;
      if (summedBeside && have - unsummed >= SummedStretch) {
        beside.add(bytes->data() + unsummed, size_t(have) - unsummed);
        unsummed = size_t(have);
      }
      if (got < step) {
        bytes->resize(size_t(have));
        extraction.recordDataFailure(job, index, data.failure(), have, DataStep);
        return false;
      }
    } else {
      fillShared(data);
      continue;
    }
    if (bytes && extraction.listener())
      extraction.reportRead(target.filesBefore, have, target.size);
  }
  settle();
  return true;
}

void CWorker::run(const CJob& job) {
  current = job.first;
  try {
    decode(job);
  } catch (const std::bad_alloc&) {
    extraction.recordOutOfMemory(current);
  } catch (const std::length_error&) {
    extraction.recordOutOfMemory(current);
  }
}

// Decodes the job's folder into its targets, in order, each held to its checksum; the folder to
// its own where it has one, and its data to its sizes once all of it was read.
void CWorker::decode(const CJob& job) {
  const bool told = extraction.listener() != nullptr;
  if (told && !tellProgress(extraction.targets[job.first].filesBefore)) return;
  CFolderData* data = open(job);
  if (!data) return;
  folderLeft = extraction.entries.folders[job.folder].unpackSize;
  sharedAt = sharedEnd = 0;
  sharedFailed = false;
  decodedInParts = false;
  const CSevenZipEntries::CFolderChecksum* folderStored =
      extraction.entries.folderChecksum(job.folder);
  uint32_t folderSoFar = 0;
  for (size_t i = job.first; i < job.end; ++i) {
    const CTarget& target = extraction.targets[i];
    current = i;
    if (!extraction.worthGoingOn(placeOf(target.entry, DataStep))) return;
    if (told && !tellProgress(target.filesBefore)) return;
    uint32_t checksum = 0;
    if (!fill(job, i, *data, checksum)) return;
    // The library checks none: every one is held to what is stored, the file's own or its
    // folder's, and a folder of several files to its own where it has one.
    if (target.checksummed && checksum != target.checksum) {
      extraction.recordChecksumFailure(i);
      return;
    }
    if (folderStored) {
      folderSoFar = sevenZipChecksumAfter(folderSoFar, checksum, target.size);
      if (i + 1 - job.first == folderStored->files && folderSoFar != folderStored->checksum) {
        extraction.recordFolderChecksumFailure(job, i);
        return;
      }
    }
    if (told && target.bytes && !extraction.reportFile(target.filesBefore)) return;
  }
  if (job.cutShort || decodedInParts) return;
  if (!data->finish())
    extraction.recordDataFailure(job, job.end - 1, data->failure(), 0, PreviousFolderStep);
}

// The progress object told of the files before `until` (their index) that hold no data.
bool CWorker::tellProgress(uint32_t until) {
  for (uint32_t file = extraction.filesReported; file < until; ++file)
    if (!extraction.reportFile(file)) return false;
  return true;
}

// What threads may hold of the decoders' working memory at once; a folder that needs more than
// all of it runs alone.
class CMemoryBudget {
 public:
  void take(uint64_t memory) {
    std::unique_lock<std::mutex> hold(lock);
    freed.wait(hold, [&] { return used == 0 || used + memory <= WorkingMemoryBudget; });
    used += memory;
  }
  void give(uint64_t memory) {
    std::lock_guard<std::mutex> hold(lock);
    used -= memory;
    freed.notify_all();
  }

 private:
  std::mutex lock;
  std::condition_variable freed;
  uint64_t used = 0;
};

// The archive library's entries come one after the other: its folders are decoded in order, on
// one thread; this system's, each on whichever thread is free, in the archive's order.
void CExtraction::decodeInParallel(unsigned workers) {
  CSevenZipTasks tasks(workers);
  CMemoryBudget budget;
  std::mutex idleLock;
  std::vector<std::unique_ptr<CWorker>> idle;
  const auto runJob = [&](const CJob& job) {
    std::unique_ptr<CWorker> worker;
    {
      std::lock_guard<std::mutex> hold(idleLock);
      if (!idle.empty()) {
        worker = std::move(idle.back());
        idle.pop_back();
      }
    }
    if (!worker) worker.reset(new CWorker(*this, tasks, blockDecoders));
    budget.take(job.memory);
    blockDecoders.reserve(job.blockDecoders);
    worker->run(job);
    blockDecoders.release(job.blockDecoders);
    budget.give(job.memory);
    std::lock_guard<std::mutex> hold(idleLock);
    idle.push_back(std::move(worker));
  };
  bool libraryQueued = false;
  for (size_t j = 0; j < jobs.size(); ++j) {
    if (!decodedByLibrary(jobs[j])) {
      // Small folders go a run at a time, so that a task is worth handing to another thread.
      size_t end = j + 1;
      for (uint64_t size = entries.folders[jobs[j].folder].unpackSize;
           end < jobs.size() && end - j < JobsInATask && size < BytesInATask &&
           !decodedByLibrary(jobs[end]);
           ++end)
        size += entries.folders[jobs[end].folder].unpackSize;
      tasks.queueJob([&runJob, this, j, end] {
        for (size_t k = j; k < end; ++k) runJob(jobs[k]);
      });
      j = end - 1;
    } else if (!libraryQueued) {
      libraryQueued = true;
      tasks.queueJob([&runJob, this, j] {
        for (size_t k = j; k < jobs.size(); ++k)
          if (decodedByLibrary(jobs[k])) runJob(jobs[k]);
      });
    }
  }
  tasks.runAll();
}

void CExtraction::decodeInOrder() {
  CSevenZipTasks tasks(1);
  CWorker worker(*this, tasks, blockDecoders);
  for (const CJob& job : jobs) worker.run(job);
  if (!progress) return;
  for (uint32_t file = filesReported; file < fileCount; ++file) {
    if (!worthGoingOn(placeOf(fileEntries[file], AfterStep))) return;
    if (!reportFile(file)) return;
  }
}

// After the last folder, the library must have none left; bytes that are no 7z archive are the
// library's alone, and this is where it names them.
void CExtraction::finishLibrary() {
  const uint64_t end = placeOf(uint64_t(entryNumber) + 1, FolderStartStep);
  if (!library || !worthGoingOn(end)) return;
  if (libraryData.finishArchive(entryNumber)) return;
  CFailure found;
  found.place = end;
  found.code = libraryData.failure().code;
  found.reason = libraryData.failure().text;
  record(std::move(found));
}

int CExtraction::run(CSevenZipExtracted& result) {
  walk();
  // One folder shares its work out among threads too where it is large (its stored pieces read,
  // its LZMA2 parts decoded, its checksum taken).
  const bool oneLarge =
      jobs.size() == 1 && entries.folders[jobs.front().folder].unpackSize >= LargeFolder;
  const unsigned workers = unsigned(oneLarge ? threads : std::min<size_t>(threads, jobs.size()));
  // The progress object is told of each file in turn, and may stop the reading after any.
  if (progress || workers <= 1)
    decodeInOrder();
  else
    decodeInParallel(workers);
  finishLibrary();
  result.entryCount = entryNumber;
  for (const auto& line : skipped)
    if (line.first < earliest.place) debugLog("Seven zip : " + line.second);
  if (earliest.place == Nowhere) {
    result.files.swap(files);
    return 0;
  }
  if (!earliest.hint.empty()) debugLog("Seven zip : " + earliest.hint);
  result.cancelled = earliest.cancelled;
  result.reason = earliest.reason;
  result.fixedReason = earliest.fixed;
  return earliest.code;
}

}  // namespace

int extractSevenZip(const CSevenZipSource& archive, const CSevenZipEntries& entries,
                    ::archive* library, const std::string& path, ISevenZipProgress* progress,
                    unsigned threads, CSevenZipExtracted& result) {
  CExtraction extraction(archive, entries, library, path, progress,
                         threads ? threads : sevenZipProcessors());
  return extraction.run(result);
}

unsigned sevenZipProcessors() {
  cpu_set_t allowed;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
    return unsigned(CPU_COUNT(&allowed));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace Util
