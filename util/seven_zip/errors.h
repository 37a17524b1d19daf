#pragma once
// The 7z reader's kinds of failure, as its log names them.

namespace Util {

// Error codes logged as "Seven zip : ERROR #%d".
enum ESevenZipError : int {
  SevenZipDataError = 1,     // damaged compressed data
  SevenZipOutOfMemory = 2,   // logged as "Seven zip : can not allocate memory"
  SevenZipCrcError = 3,      // stored checksum does not match (of data or of the headers)
  SevenZipUnsupported = 4,   // compression method or encryption not supported
  SevenZipReadFailure = 5,   // the archive file cannot be read or sought
  SevenZipArchiveError = 6,  // not a 7z archive, damaged or cut headers, name too long, duplicate
};

}  // namespace Util
