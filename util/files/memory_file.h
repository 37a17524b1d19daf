#pragma once
// Memory files: byte buffers registered under a file name (the files of the packed archive),
// which CFileStream reads when the disk file cannot be opened. Also the set of files opened
// from disk, which the viewer writes out as the list of accessed files.
//
// Both tables are keyed by the lower-cased file name with its extension, without drive or
// directory: "Data\Textures\Wall.TGA" and "wall.tga" share the key "wall.tga".
#include <cstdint>
#include <string>
#include <vector>

namespace Util {

// The table key of a path.
std::string getMemoryFileKey(const std::string& path);

// Enters bytes under the path's key, replacing an earlier entry. The buffer stays owned by
// the caller and must outlive every use of the table; null removes the entry.
void registerMemoryFile(const std::string& path, const std::vector<uint8_t>* bytes);
// The buffer registered under the path's key, or null.
const std::vector<uint8_t>* findMemoryFile(const std::string& path);
// Appends every key, in key order.
void getMemoryFileNames(std::vector<std::string>& names);

void recordAccessedFile(const std::string& path);
// Appends every recorded key, in key order.
void getAccessedFiles(std::vector<std::string>& names);

}  // namespace Util
