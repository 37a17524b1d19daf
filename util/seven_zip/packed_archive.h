#pragma once
// The packed data file: a 7z archive whose files are extracted into memory at start-up and
// then registered as memory files (see memory_file.h).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "util/seven_zip/errors.h"
#include "util/seven_zip/progress.h"

namespace Util {

// Extracts every file of the archive into files, keyed by its file name without directory
// (case kept) as the 7-Zip tool extracts it, whatever the process's locale (which it leaves as it
// was): the stored name as UTF-8, not normalised, with the bytes the tool stored as escapes
// (U+EF80 to U+EFFF, for names that were not UTF-8) given back. The archive is read whole into
// memory first, so a pipe or a named pipe serves as well as a file, and an archive behind a
// self-extractor's stub (a program's, which the archive ends) is read as it would be alone.
// Folders inside the archive are walked; links, and the deletion markers of an update archive,
// are skipped with a log line naming them; any other entry is a file (one packed from a pipe,
// one whose stored mode has no file type, an empty one whose mode marks a device), as the 7-Zip
// tool extracts it. An archive that gives no file at all says so in the log. A file stored
// without a name takes the one the 7-Zip tool gives it: the archive's file name without its
// extension; one stored under a path whose last part names no file ("..", "." or nothing, as in
// "dir/") takes "_", as the tool extracts it. Folders may be as deep as the archive has them; a
// file name longer than a disk takes (255 bytes), which the tool cannot extract, is refused
// naming it. Two files whose names differ only by directory or case (of ASCII letters) are
// refused naming both, since memory files are keyed by lower-cased file name alone, and so is
// encrypted data, naming the file. Every file is held to its stored checksum, and the coders of
// every folder to the packed and unpacked sizes the header gives them, as the tool holds them
// ("Data Error" where they differ). Every refusal names the archive. On any failure
// (including a cancel from progress) logs the cause, leaves files untouched and returns false.
bool read7zArchive(const std::string& path, std::map<std::string, std::vector<uint8_t>>& files,
                   ISevenZipProgress* progress = nullptr);
// The same on at most `threads` threads (0: as many as the processors this process may run on).
// Folders are decoded on as many at once (BZip2 folders one at a time); with a progress
// object, on the caller's thread alone, which the object is called on.
bool read7zArchive(const std::string& path, std::map<std::string, std::vector<uint8_t>>& files,
                   ISevenZipProgress* progress, unsigned threads);

}  // namespace Util
