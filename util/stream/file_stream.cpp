/*
 * Reads and writes a stream's bytes through a C file, or reads them in place from a registered
 * memory file when the disk file cannot be opened. Opening closes whatever was open before, then
 * sets either file or memoryFile, and the later calls test these to choose their path. Disk reads
 * go through a 64 KiB buffer, so diskPosition counts the bytes handed out, not those fetched;
 * memory reads advance windowAt. A short read or write ends in an exception.
 */
#include "util/stream/file_stream.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>

#include "util/base/trace.h"
#include "util/files/disk.h"
#include "util/files/memory_file.h"

namespace Util {

namespace {

// Each end is tested by itself, so a quote at one end only is dropped too. Null becomes the empty
// name, which open refuses.
std::string unquote(const char* text) {
  std::string path = text ? text : "";
  if (!path.empty() && path.front() == '"') path.erase(0, 1);
  if (!path.empty() && path.back() == '"') path.pop_back();
  return path;
}

}  // namespace

CFileStream::~CFileStream() { close(); }

void CFileStream::close() {
  if (file) std::fclose(file);
  file = nullptr;
  memoryFile = nullptr;
  windowBytes = nullptr;
  windowSize = windowAt = 0;
  diskPosition = 0;
  diskSize = 0;
  readAhead.clear();
  readAheadPosition = readAheadEnd = 0;
}

void CFileStream::open(const std::string& fileName, bool write) {
  open(fileName.c_str(), write, false);
}

void CFileStream::open(const char* pathText, bool write, bool text) {
  // Copied before path is assigned, since pathText may point into this stream's own path. An empty
  // name throws before close, leaving the open file as it was.
  std::string unquoted = unquote(pathText);
  if (unquoted.empty()) throw std::runtime_error("empty filename");
  close();
  path = unquoted;
  if (write)
    openForWriting(text);
  else
    openForReading(text);
}

void CFileStream::openForWriting(bool text) {
  setReading(false);
  file = openDiskFile(path, text ? "w" : "wb");
  if (!file)
    throw std::runtime_error("unable to open file for writing:" + path +
                             "; current path is : " + getCurrentDirectory());
}

void CFileStream::openForReading(bool text) {
  setReading(true);
  // The disk always comes first; the packed data only stands in for missing files.
  file = openDiskFile(path, text ? "r" : "rb");
  if (file) {
    struct stat status;
    // Zero when fstat fails: getBytesLeft then reports nothing left, though readFromDisk still
    // reads, as it never consults diskSize.
    diskSize = ::fstat(fileno(file), &status) == 0 ? uint64_t(status.st_size) : 0;
    debugLog("Opening file : %s", path.c_str());
    recordAccessedFile(path);
    return;
  }
  memoryFile = findMemoryFile(path);
  if (!memoryFile)
    throw std::runtime_error("unable to open file for reading:" + path +
                             "; current path is : " + getCurrentDirectory());
  // Read in place, through the window.
  windowBytes = memoryFile->data();
  // The window points into the vector's own storage, which must stay in place while the stream is
  // open.
  windowSize = memoryFile->size();
  windowAt = 0;
  debugLog("Opening file from memory : %s", path.c_str());
}

void CFileStream::serialBuffer(void* data, uint32_t size) {
  if (!reading) {
    if (!file) throw std::runtime_error("out of space while writing!!");
    if (std::fwrite(data, 1, size, file) != size)
      throw std::runtime_error("out of space while writing!!");
    diskPosition += size;
    return;
  }
  if (memoryFile)
    readFromMemory(data, size);
  else
    readFromDisk(data, size);
}

void CFileStream::readFromMemory(void* data, uint32_t size) {
  // Checked before anything is copied: at 8 of 10 bytes, a read of 4 gives 12 and throws with
  // windowAt still 8.
  const uint64_t after = windowAt + size;
  if (after > memoryFile->size()) throwEndOfFile(after);
  if (size) std::memcpy(data, memoryFile->data() + windowAt, size);
  windowAt = after;
}

// Drains the buffer first, then chooses by what is left. With 100 bytes buffered, a read of 70000
// takes those and fetches 69900 directly; a read of 65600 leaves 65500, under the limit, so the
// buffer is refilled.
void CFileStream::readFromDisk(void* data, uint32_t size) {
  constexpr size_t ReadAheadBytes = 64 * 1024;
  auto* out = static_cast<uint8_t*>(data);
  size_t left = size;
  while (left > 0 && file) {
    if (readAheadPosition == readAheadEnd) {
      // Large reads go straight to their place.
      if (left >= ReadAheadBytes) {
        const size_t count = std::fread(out, 1, left, file);
        out += count;
        left -= count;
        break;
      }
      readAhead.resize(ReadAheadBytes);
      readAheadEnd = std::fread(readAhead.data(), 1, ReadAheadBytes, file);
      readAheadPosition = 0;
      if (readAheadEnd == 0) break;
    }
    const size_t count = std::min(left, readAheadEnd - readAheadPosition);
    std::memcpy(out, readAhead.data() + readAheadPosition, count);
    readAheadPosition += count;
    out += count;
    left -= count;
  }
  // Counts what was delivered even when the read falls short, so the position logged is where the
  // data ended.
  diskPosition += size - left;
  if (left != 0) throwEndOfFile(diskPosition);
}

void CFileStream::throwEndOfFile(uint64_t positionAfter) const {
  debugLog("End of file reached : pos after = " + std::to_string(positionAfter));
  throw EStreamFormatException("end of file while reading!! : " + path);
}

uint32_t CFileStream::getPosition() const {
  return file ? uint32_t(diskPosition) : uint32_t(windowAt);
}

uint64_t CFileStream::getBytesLeft() const {
  if (!reading) return 0;
  if (memoryFile) return memoryFile->size() - windowAt;
  // The file may have grown since diskSize was taken; without the test the unsigned difference
  // would wrap.
  return diskSize > diskPosition ? diskSize - diskPosition : 0;
}

uint64_t CFileStream::getSize() const {
  if (memoryFile) return memoryFile->size();
  if (!file) return 0;
  if (reading) return diskSize;
  // Bytes still in the C library's buffer are not in the size fstat gives.
  std::fflush(file);
  struct stat status;
  return ::fstat(fileno(file), &status) == 0 ? uint64_t(status.st_size) : 0;
}

void readFile(const std::string& path, std::string& out) {
  CFileStream stream;
  stream.open(path, false);
  uint64_t size = stream.getSize();
  // serialBuffer takes a 32-bit length.
  if (size > UINT32_MAX) throw std::runtime_error("file too large to read into memory : " + path);
  std::string text(size_t(size), '\0');
  if (size) stream.serialBuffer(&text[0], uint32_t(size));
  // Swapped in last, so out keeps its old text when anything above throws.
  out.swap(text);
}

}  // namespace Util
