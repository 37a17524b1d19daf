#pragma once
// The headers of a 7z file, checked before the archive library reads them. The library
// allocates its tables from the counts in the archive header (files, folders, streams) before
// it reads their items, so a few bytes claiming a hundred million files make it ask for
// gigabytes. Every item of a count takes at least one byte (a bit, for bit vectors) of the
// header, so a count the header's bytes cannot hold is refused here. The check also learns
// what the library does not tell of each entry.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Util {

// Bytes whose room is not zeroed before they are written over: a header of tens of megabytes is
// unpacked straight into it.
template <typename T>
struct CUnzeroedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = CUnzeroedAllocator<U>;
  };
  CUnzeroedAllocator() = default;
  template <typename U>
  CUnzeroedAllocator(const CUnzeroedAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
  template <typename U, typename... A>
  void construct(U* at, A&&... values) {
    ::new (static_cast<void*>(at)) U(std::forward<A>(values)...);
  }
};
using CHeaderBytes = std::vector<uint8_t, CUnzeroedAllocator<uint8_t>>;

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
  // The entry's folder is decoded by the archive library (see CSevenZipFolderPlan).
  bool libraryDecodes = false;
  // The checksum stored for the entry's data, its own or its folder's when the folder holds it
  // alone, which the reader compares as the 7-Zip tool does (the archive library, which checks
  // no folder's, is given none).
  bool checksummed = false;
  uint32_t checksum = 0;
  // The methods of the entry's folder, as "LZMA2" or "the Delta filter under Copy"; empty for
  // an entry without data.
  std::string methods;
};

// A stream of packed bytes that one coder of a folder decodes: where it lies and what the
// archive header says it unpacks to. A coder must take exactly its packed bytes and give
// exactly its unpacked size, as the 7-Zip tool holds it to ("Data Error" otherwise).
struct CSevenZipCoderStream {
  enum EMethod : uint8_t { Copy, Lzma, Lzma2, Deflate, BZip2 };
  EMethod method = Copy;
  uint8_t propertySize = 0;
  uint8_t properties[5] = {};
  // It feeds BCJ2, which the 7-Zip tool lets end one byte short of its size.
  bool bcj2Input = false;
  uint64_t packedAt = 0;  // from the archive's first byte (its signature)
  uint64_t packedSize = 0;
  uint64_t unpackSize = 0;
};

// How a folder's data is decoded. This system decodes the methods it has libraries for itself,
// with a branch or delta filter after LZMA or LZMA2, straight into the files' buffers and held
// to the sizes the header gives; the archive library decodes the rest (PPMd, BCJ2, a filter
// after another method), and each packed stream of such a folder that this system can decode
// is first decoded once to hold it to its sizes.
struct CSevenZipFolderPlan {
  bool ownDecoder = false;
  // A filter after the method, for one decoded here: a liblzma filter id, 0 for none.
  uint64_t filter = 0;
  uint8_t filterPropertySize = 0;
  uint8_t filterProperties[4] = {};
  uint32_t firstStream = 0, streamCount = 0;  // into CSevenZipEntries::coderStreams
  uint64_t unpackSize = 0;                    // what the folder gives
};

// What the check keeps of an archive's entries while the archive library reads the archive, and
// gives back entry by entry, in order. An archive may hold millions of entries that give no
// memory file: a folder or a deletion marker costs one byte here, and the library is told of no
// entry at all (see CSevenZipHeaderCheck::libraryArchive).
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
    bool libraryDecodes = false;
  };
  std::vector<uint8_t> kinds;  // an EKind per entry
  std::vector<CGiven> given;   // per entry given to the library, in order
  std::vector<CFolderKind> folderKinds;
  std::vector<CFolderChecksum> folderChecksums;  // in folder order
  // Every folder of the archive, in order, and the coder streams they name.
  std::vector<CSevenZipFolderPlan> folders;
  std::vector<CSevenZipCoderStream> coderStreams;
  // The (unpacked) archive header: the entries' names are read from it as the walk reaches them,
  // one after the other from namesAt, rather than kept name by name.
  CHeaderBytes header;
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
CSevenZipHeaderCheck checkSevenZipHeaders(const uint8_t* bytes, size_t size);

// Buffers of tens or hundreds of megabytes (an archive, a large file, an unpacked header) are
// written once, from their first byte to their last: their memory is asked for in huge pages
// where the system offers them on request, so that the first write costs one fault for each
// 2 MB and not one for each 4 KB.
void preferHugePages(void* data, size_t size);

// The checksum 7z archives store (CRC-32), of bytes that follow those that gave checksum.
uint32_t sevenZipChecksum(const void* data, size_t size, uint32_t checksum = 0);

}  // namespace Util
