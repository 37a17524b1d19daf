#pragma once
// File and directory services: status with size and modification time, attributes, directory
// creation with the system's error code, the current directory and the module path.
#include <cstdint>
#include <string>

namespace sys {

struct FileStatus {
  std::uint64_t size = 0;
  std::int64_t modifiedTime = 0;  // seconds since 1970-01-01 UTC
  bool isDirectory = false;
};

// False when the path does not exist or cannot be examined.
bool fileStatus(const std::string& path, FileStatus& status);

enum FileAttributes : std::uint32_t {
  AttributeReadOnly = 0x01,
  AttributeDirectory = 0x10,
  AttributeNormal = 0x80,
};
constexpr std::uint32_t InvalidFileAttributes = 0xFFFFFFFFu;

// Attribute bits of a file or directory; InvalidFileAttributes when it cannot be read.
std::uint32_t fileAttributes(const std::string& path);
bool fileExists(const std::string& path);

// Creates one directory level. On failure returns false and, when errorCode is given, stores the
// system's error number (errno: EEXIST, ENOENT, EACCES, ...).
bool createDirectory(const std::string& path, int* errorCode = nullptr);

// Empty when it cannot be read.
std::string currentDirectory();
bool setCurrentDirectory(const std::string& path);

// Full path of the executable. Every part of the program is linked into it, so a module name
// (the name of one of its libraries) gives the same path; empty when it cannot be read.
std::string modulePath(const char* moduleName = nullptr);

}  // namespace sys
