#pragma once
// The headers of a 7z file, checked before the archive library reads them. The library
// allocates its tables from the counts in the archive header (files, folders, streams) before
// it reads their items, so a few bytes claiming a hundred million files make it ask for
// gigabytes. Every item of a count takes at least one byte (a bit, for bit vectors) of the
// header, so a count the header's bytes cannot hold is refused here. The check also learns
// what the library does not tell of each entry.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Util {

struct CSevenZipEntryInfo {
  // False when the header stores no name for the entry, or an empty one: 7-Zip writes a file
  // packed from standard input (7zz a -si) without a name.
  bool named = true;
  // The entry's folder puts its data through the x86 branch filter (BCJ) and then PPMd, which
  // the archive library cannot decode for most executables.
  bool x86FilterUnderPpmd = false;
};

struct CSevenZipHeaderCheck {
  int errorCode = 0;   // an ESevenZipError, 0 when the headers may be handed to the library
  std::string reason;  // why they were refused
  // For a checksum error: where in the archive the stored checksum lies, and the value the bytes
  // it covers give. A caller that changes archives on purpose (the fuzz target) puts the
  // checksums right with these, so that its changes reach what the checksums guard.
  uint64_t checksumOffset = 0;
  uint32_t computedChecksum = 0;
  // Every entry, folders too, in the order the library gives them; empty when the bytes are no
  // 7z archive or an empty one.
  std::vector<CSevenZipEntryInfo> entries;
};

// Reads the signature header and the archive header of the archive's bytes (a packed header is
// unpacked first: 7-Zip packs headers with LZMA). Each checksum is compared before what it covers
// is read, so that damage to any part of the headers is told as such (a checksum error, or a
// damaged archive where no checksum covers the damaged bytes), never as damaged data or an
// unsupported method read from damaged bytes. Bytes that are no 7z archive pass: the library
// names them.
CSevenZipHeaderCheck checkSevenZipHeaders(const uint8_t* bytes, size_t size);

}  // namespace Util
