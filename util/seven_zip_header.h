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
  // The stored name's UTF-16 units without the terminator, as the header holds them: the archive
  // library gives names normalised (composed), where the 7-Zip tool keeps them as stored.
  // Empty for an unnamed entry.
  std::u16string storedName;
  // The entry's folder puts its data through the x86 branch filter (BCJ) and then PPMd, which
  // the archive library cannot decode for most executables.
  bool x86FilterUnderPpmd = false;
  // The entry's folder puts its data through a branch filter of another processor (PPC, IA64,
  // ARM, ARMT or SPARC) and then LZMA, which the archive library decodes wrongly for some data.
  bool otherBranchFilterUnderLzma = false;
  // Stored without data and not as an empty file: a folder, whatever its attributes say (other
  // writers store a folder's Unix mode without its file type).
  bool directory = false;
  // A deletion marker of an update archive (7zz u -u...!new.7z): it tells that a file of the
  // base archive is gone, and names no file of its own.
  bool deletionMarker = false;
  // The checksum stored for the entry's data. The archive library checks none of a link's data
  // (its target), where the 7-Zip tool checks every one.
  bool checksummed = false;
  uint32_t checksum = 0;
  // The methods of the entry's folder, as "LZMA2" or "the Delta filter under Copy"; empty for
  // an entry without data.
  std::string methods;
};

struct CSevenZipHeaderCheck {
  int errorCode = 0;   // an ESevenZipError, 0 when the headers may be handed to the library
  std::string reason;  // why they were refused
  // For a checksum error: where in the archive the stored checksum lies, and the value the bytes
  // it covers give. A caller that changes archives on purpose (the fuzz target) puts the
  // checksums right with these, so that its changes reach what the checksums guard. The offset is
  // 0 where the checksum lies in a packed header, not among the bytes as they are.
  uint64_t checksumOffset = 0;
  uint32_t computedChecksum = 0;
  // Where the archive starts in the bytes: past a self-extractor stub (a program the archive is
  // appended to), 0 for a plain archive. The check reads the archive from there as it would the
  // archive alone, and so must the library; checksumOffset counts from the first byte.
  uint64_t archiveOffset = 0;
  // The archive header lies past the end of the bytes: the file was cut short, or is the first
  // volume of an archive split into several (7zz a -v).
  bool headerPastEnd = false;
  // A plain archive header and the start header that points at it, to stand in for the archive's
  // own for the library (at libraryHeaderAt from archiveOffset); empty when the library reads the
  // archive as it is. The library misreads attributes stored for some entries only (7-Zip
  // stores none for a deletion marker): the stand-in stores them for every entry.
  std::vector<uint8_t> libraryStartHeader;
  std::vector<uint8_t> libraryHeader;
  uint64_t libraryHeaderAt = 0;
  // Every entry, folders too, in the order the library gives them; empty when the bytes are no
  // 7z archive or an empty one.
  std::vector<CSevenZipEntryInfo> entries;
};

// Reads the signature header and the archive header of the archive's bytes (a packed header is
// unpacked first: 7-Zip packs headers with LZMA). Each checksum is compared before what it covers
// is read, so that damage to any part of the headers is told as such (a checksum error, or a
// damaged archive where no checksum covers the damaged bytes), never as damaged data or an
// unsupported method read from damaged bytes. Bytes that are no 7z archive pass: the library
// names them. An archive behind a stub is found by its signature, as the 7-Zip tool finds it:
// the first whose start header matches its checksum, or else the first.
CSevenZipHeaderCheck checkSevenZipHeaders(const uint8_t* bytes, size_t size);

// False when the entry's stored checksum does not match the bytes given for its data.
bool matchesStoredChecksum(const CSevenZipEntryInfo& entry, const void* data, size_t size);

}  // namespace Util
