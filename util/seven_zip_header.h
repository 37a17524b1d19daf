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
  // Empty for an unnamed entry, and for a folder.
  std::u16string storedName;
  // Stored without data and not as an empty file: a folder, whatever its attributes say (other
  // writers store a folder's Unix mode without its file type).
  bool directory = false;
  // A deletion marker of an update archive (7zz u -u...!new.7z): it tells that a file of the
  // base archive is gone, and names no file of its own.
  bool deletionMarker = false;
  // Its attributes mark a symbolic link, whose data is its target.
  bool link = false;
  // An entry with data: its size, and the folder whose data holds it, after the files before it
  // in that folder (numbered as the header lists them).
  bool hasData = false;
  uint64_t size = 0;
  uint32_t folder = 0;
  // The entry's folder puts its data through the x86 branch filter (BCJ) and then PPMd, which
  // the archive library cannot decode for most executables.
  bool x86FilterUnderPpmd = false;
  // The entry's folder puts its data through a branch filter of another processor (PPC, IA64,
  // ARM, ARMT or SPARC) and then LZMA, which the archive library decodes wrongly for some data.
  bool otherBranchFilterUnderLzma = false;
  // The checksum stored for the entry's data, its own or its folder's when the folder holds it
  // alone, which the reader compares as the 7-Zip tool does (the archive library, which checks
  // no folder's, is given none).
  bool checksummed = false;
  uint32_t checksum = 0;
  // The methods of the entry's folder, as "LZMA2" or "the Delta filter under Copy"; empty for
  // an entry without data.
  std::string methods;
};

// What the check keeps of an archive's entries while the archive library reads the archive, and
// gives back entry by entry, in order. An archive may hold millions of entries that give no
// memory file: a folder or a deletion marker costs one byte here, and the library is told of no
// entry at all (see CSevenZipHeaderCheck::libraryHeader).
class CSevenZipEntries {
 public:
  // Every entry, folders too.
  size_t size() const { return kinds.size(); }
  // Where a walk over the entries stands.
  struct CCursor {
    size_t entry = 0, given = 0;
    uint64_t nameAt = 0;
  };
  // The entry at cursor, which then moves to the next, in the order of the archive; false after
  // the last. Entries with data come in the order of the data, folder by folder.
  bool next(CCursor& cursor, CSevenZipEntryInfo& info) const;

  // A checksum stored for all that a folder of several files unpacks to (7-Zip writes none; the
  // format allows it beside or in place of the files' own). The 7-Zip tool compares none, but it
  // is all that tells damaged data from sound where the files have none of their own.
  struct CFolderChecksum {
    uint32_t folder = 0;
    uint32_t checksum = 0;
    uint64_t files = 0;  // entries whose data the folder holds
  };
  // The folder's, or null where it has none or holds at most one file (whose checksum that is).
  const CFolderChecksum* folderChecksum(uint32_t folder) const;

  // Filled by the check.
  enum EKind : uint8_t { Folder, DeletionMarker, Given };
  struct CGiven {
    uint64_t size = 0;    // of its data
    uint32_t folder = 0;  // whose data holds its own
    uint32_t checksum = 0;
    uint32_t folderKind = 0;  // into folderKinds, for an entry with data
    bool hasData = false;
    bool checksummed = false;
    bool link = false;
  };
  struct CFolderKind {
    std::string methods;
    bool x86FilterUnderPpmd = false;
    bool otherBranchFilterUnderLzma = false;
  };
  std::vector<uint8_t> kinds;  // an EKind per entry
  std::vector<CGiven> given;   // per entry given to the library, in order
  std::vector<CFolderKind> folderKinds;
  std::vector<CFolderChecksum> folderChecksums;  // in folder order
  // The (unpacked) archive header: the entries' names are read from it as the walk reaches them,
  // one after the other from namesAt, rather than kept name by name.
  std::vector<uint8_t> header;
  bool hasNames = false;
  uint64_t namesAt = 0;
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
  // The header the library reads in place of the archive's own (at libraryHeaderAt from
  // archiveOffset, and ending the archive there), with the start header that points at it; both
  // empty when the archive has no header to stand in for (an empty archive, or bytes that are
  // no 7z archive). It is plain and holds what the check found sound, in a form the library
  // reads as the 7-Zip tool does: the archive's packed streams and folders as they are, and one
  // entry for each folder that holds a file, of all the folder unpacks, in folder order; where
  // no folder holds one, the header is empty (the start header that of an empty archive). The
  // reader shares each folder's data out among its files by the sizes kept in entries. So a
  // packed header is unpacked once, by the check, and the library spends nothing on each entry.
  std::vector<uint8_t> libraryStartHeader;
  std::vector<uint8_t> libraryHeader;
  uint64_t libraryHeaderAt = 0;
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
CSevenZipHeaderCheck checkSevenZipHeaders(const uint8_t* bytes, size_t size);

// The checksum 7z archives store (CRC-32), of bytes that follow those that gave checksum.
uint32_t sevenZipChecksum(const void* data, size_t size, uint32_t checksum = 0);

}  // namespace Util
