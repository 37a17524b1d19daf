#pragma once
// Path and file functions. Paths are split into drive ("C:"), directory (up to and with the
// last separator), file name and extension; both '\' and '/' separate, since stored data
// holds paths written on Windows.
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace Util {

// File name plus extension, without drive or directory.
std::string getFileName(const char* path);
std::string getFileName(const std::string& path);
// File name without extension and directory.
std::string getFileBaseName(const std::string& path);
// Drive plus directory, with its trailing separator.
std::string getDirectory(const char* path);
std::string getDirectory(const std::string& path);

// The last '.' of the whole string (the extension with its dot), or null when there is none.
const char* findExtension(const char* path);
const char* findExtension(const std::string& path);
// Cuts path at its last '.' (if any) and appends "." + extension.
void setExtension(std::string& path, const std::string& extension);
// A copy without the trailing '/' and '\' characters.
std::string removeTrailingSlashes(const std::string& path);

// The path as the disk takes it: '\' becomes '/' and, when no file has that exact name, the
// directories and file that match it but for case are taken (data written on Windows names
// files with any case).
std::string toDiskPath(const std::string& path);
// fopen of toDiskPath(path); null for a directory.
FILE* openDiskFile(const std::string& path, const char* mode);

bool fileExists(const std::string& path);
bool isDirectory(const std::string& path);
// True when path names something on disk that is neither a regular file nor a directory (a
// pipe, a device, a socket): opening or reading it may wait forever for a writer.
bool isSpecialFile(const std::string& path);
// Creates one directory level; logs "Couldn't create directory : error %d" on failure.
bool createDirectory(const std::string& path);
// Size in bytes, or -1 when the file cannot be opened or queried.
int64_t getFileSize(const std::string& path);
// Last modification time in seconds, or 0 when the file's status cannot be read.
int64_t getFileTime(const std::string& path);

// A file that could not be written: what() names it and the cause, which getCause() gives
// alone, in the system's words ("No space left on device").
class EFileWriteError : public std::runtime_error {
 public:
  EFileWriteError(const std::string& message, std::string cause)
      : std::runtime_error(message), m_cause(std::move(cause)) {}
  const std::string& getCause() const { return m_cause; }

 private:
  std::string m_cause;
};

// The bytes as the whole content of the disk file, or the folder left as it was
// (sys::writeWholeFile). Throws EFileWriteError with failureText, the path and the cause in
// parentheses.
void writeWholeFile(const std::string& path, const void* bytes, size_t size,
                    const std::string& failureText);

// Reads a whole disk file; false when it is missing, empty or cannot be read.
bool loadFile(const std::string& path, std::vector<uint8_t>& out);

std::string getCurrentDirectory();
bool setCurrentDirectory(const char* path);
bool setCurrentDirectory(const std::string& path);
// Full path of the named loaded module (matched by file name), or of the executable for null;
// empty when no such module is loaded.
std::string getModulePath(const char* moduleName = nullptr);

}  // namespace Util
