#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "util/stream/stream.h"

namespace Util {

// A stream over a disk file; for reading, a registered memory file stands in when the disk
// file cannot be opened.
class CFileStream : public IMStream {
 public:
  CFileStream() = default;
  ~CFileStream() override;

  // Surrounding double quotes are dropped from path. Throws std::runtime_error "empty
  // filename", "unable to open file for writing:..." or "unable to open file for reading:...".
  // The text flag is accepted for callers' sake; files are byte-exact either way.
  void open(const char* path, bool write, bool text);
  void open(const std::string& fileName, bool write);

  // Throws EStreamFormatException "end of file while reading!! : <path>" on a short read and
  // std::runtime_error "out of space while writing!!" on a short write.
  void serialBuffer(void* data, uint32_t size) override;
  uint32_t getPosition() const override;
  uint64_t getBytesLeft() const override;
  // Length of the file (or memory file) in bytes.
  uint64_t getSize() const;

  const std::string& getPath() const { return path; }
  bool isFromMemory() const { return memoryFile != nullptr; }

 private:
  void close();
  void openForWriting(bool text);
  void openForReading(bool text);
  void readFromMemory(void* data, uint32_t size);
  void readFromDisk(void* data, uint32_t size);
  [[noreturn]] void throwEndOfFile(uint64_t positionAfter) const;

  std::string path;
  FILE* file = nullptr;
  // Owned by the memory-file table's user; read through the stream's window.
  const std::vector<uint8_t>* memoryFile = nullptr;
  uint64_t diskPosition = 0;
  uint64_t diskSize = 0;  // taken at opening for reading
  // Disk reads come through a buffer of their own: records are read field by field, and a
  // library read a field cost more than the field's copy (a scene's meshes are millions of them).
  std::vector<uint8_t> readAhead;
  size_t readAheadPosition = 0, readAheadEnd = 0;
};

// Reads a whole file through CFileStream (so memory files work too); throws the stream's
// exceptions.
void readFile(const std::string& path, std::string& out);

}  // namespace Util
