#pragma once
// Files written whole or not at all: what a save leaves is the complete new file, or the folder
// as it was (an earlier file of that name untouched) and the reason it could not be written.
#include <cstddef>
#include <string>

namespace sys {

// Writes the bytes as the content of the file at path. They go to a new file of a temporary
// name in the same folder; each write, the flush to the disk and the close are checked, and
// only a complete file is renamed to path (replacing a file of that name, whose permissions it
// takes). Returns 0, or the system's error number of the step that failed (ENOSPC for a full
// disk), the temporary file removed.
int writeWholeFile(const std::string& path, const void* bytes, std::size_t size);

// The call writeWholeFile writes each piece with (the system's write unless replaced); it
// returns the bytes written, or -1 with errno set. Tests replace it to meet failures a disk
// gives only rarely; the previous call is returned to be put back.
using FileWriteCall = long (*)(int descriptor, const void* bytes, std::size_t size);
FileWriteCall replaceFileWriteCall(FileWriteCall call);

}  // namespace sys
