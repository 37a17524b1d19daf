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

#include "util/seven_zip/entries.h"
#include "util/seven_zip/source.h"
#include "util/seven_zip/structure.h"

namespace Util {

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
  // The bytes start as a 7z archive does (its signature): else they are the library's to name.
  bool sevenZip = false;
  // What the archive library reads in place of the archive: an archive of the folders it
  // decodes (see CSevenZipFolderPlan) that hold files, their packed streams as they are, and one
  // entry for each, of all the folder unpacks, in folder order. Empty where the library decodes
  // no folder. The reader shares each folder's data out among its files by the sizes kept in
  // entries: so a packed header is unpacked once, by the check, and the library spends nothing
  // on each entry, checks no checksum (the reader checks every one) and has no type of entry to
  // tell.
  std::vector<uint8_t> libraryArchive;
  // Every entry, in order; empty when the bytes are no 7z archive or an empty one.
  CSevenZipEntries entries;
  // Properties of the entries that 7z archives may hold and no reader needs, such as a comment:
  // the 7-Zip tool extracts such an archive with the warning "Unsupported feature". One text
  // for each kind, naming it.
  std::vector<std::string> ignoredProperties;
};

// Reads the signature header and the archive header of the archive's bytes (a packed header is
// unpacked first: 7-Zip packs headers with LZMA). Each checksum is compared before what it covers
// is read, so that damage to any part of the headers is told as such (a checksum error, or a
// damaged archive where no checksum covers the damaged bytes), never as damaged data or an
// unsupported method read from damaged bytes. Bytes that are no 7z archive pass: the library
// names them. An archive behind a stub is found by its signature, as the 7-Zip tool finds it:
// the first whose start header matches its checksum, or else the first; as the tool, the check
// takes it only behind an executable (a stub that starts as a Windows or ELF program does) and
// only when it ends where the file ends.
// A regular file is read from its first byte; only an archive in memory is searched for behind a
// stub.
CSevenZipHeaderCheck checkSevenZipHeaders(const CSevenZipSource& archive);
CSevenZipHeaderCheck checkSevenZipHeaders(const uint8_t* bytes, size_t size);
// Whether bytes start as a 7z archive does (its signature).
bool startsAsSevenZip(const uint8_t* bytes, size_t size);

}  // namespace Util
