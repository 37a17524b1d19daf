#pragma once
// The headers of a 7z file, checked before the archive library reads them. The library
// allocates its tables from the counts in the archive header (files, folders, streams) before
// it reads their items, so a few bytes claiming a hundred million files make it ask for
// gigabytes. Every item of a count takes at least one byte (a bit, for bit vectors) of the
// header, so a count the header's bytes cannot hold is refused here.
#include <cstdio>
#include <string>

namespace Util {

struct CSevenZipHeaderCheck {
  int errorCode = 0;   // an ESevenZipError, 0 when the headers may be handed to the library
  std::string reason;  // why they were refused
  // Some folder puts its data through the x86 branch filter (BCJ) and then PPMd, which the
  // archive library cannot decode for most executables.
  bool x86FilterUnderPpmd = false;
};

// Reads the signature header and the archive header of file (a packed header is unpacked
// first: 7-Zip packs headers with LZMA). Files that are no 7z archive pass: the library names
// them. Leaves the file at its start.
CSevenZipHeaderCheck checkSevenZipHeaders(FILE* file);

}  // namespace Util
