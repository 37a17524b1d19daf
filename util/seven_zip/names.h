#pragma once
// The names of a 7z archive's entries: the bytes the 7-Zip tool extracts a stored name under, the
// file name a stored path gives, and the memory-file key it becomes.
#include <cstdint>
#include <string>
#include <vector>

namespace Util {
namespace SevenZip {

// The bytes the 7-Zip tool extracts a stored name under: its UTF-16 as UTF-8, as stored (a name
// stored decomposed stays so), except that the tool stores each byte of a name that is not UTF-8
// as the unit U+EF00 plus that byte (U+EF80 to U+EFFF), and gives the byte back; a surrogate
// without its pair is written as the three bytes of its own code, as the tool writes it. Into
// bytes, whose room is kept from name to name. The name is `units` little-endian UTF-16 units.
void extractedBytesOf(const uint8_t* name, size_t units, std::string& bytes);
// UTF-8 of a stored name for a message: unpaired surrogates become U+FFFD.
std::string utf8Of(const std::vector<uint32_t>& units);

// The name 7-Zip lists and extracts an unnamed entry under: the archive's file name without its
// last extension, or with "~" after it when it has none.
std::string unnamedEntryName(const std::string& archivePath);
// The file name (without directory) that 7-Zip extracts a stored path under. It drops "." and
// ".." from inside a path and gives a last part that names no file ("..", "." or nothing, as in
// a file stored as "dir/") the name "_". Folders are split at '/' and '\\' after a drive letter,
// as every path the system takes (see getFileName).
std::string extractedFileName(const std::string& storedPath);
// The folder part of a stored path, as a log line names it.
std::string folderOf(const std::string& storedPath);

// The key of a memory file, lower-cased into key (ASCII letters only, as the memory files do).
void lowerCased(const std::string& name, std::string& key);
// FNV-1a, of a lower-cased key.
uint32_t keyHash(const std::string& key);

}  // namespace SevenZip
}  // namespace Util
