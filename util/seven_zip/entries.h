#pragma once
// What the header check keeps of a 7z archive's entries and folders for the reader: each entry
// in turn (its name, kind, size, checksum and folder), and how each folder is decoded.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "util/seven_zip/buffers.h"

namespace Util {

// What the entries of a folder share: the folder's methods and who decodes them.
struct CSevenZipFolderKind {
  // The methods of the folder, as "LZMA2" or "the Delta filter under Copy".
  std::string methods;
  // The folder puts its data through the x86 branch filter (BCJ) and then PPMd, which the
  // archive library cannot decode for most executables.
  bool x86FilterUnderPpmd = false;
  // The folder is decoded by the archive library (see CSevenZipFolderPlan).
  bool libraryDecodes = false;
};

struct CSevenZipEntryInfo {
  // False when the header stores no name for the entry, or an empty one: 7-Zip writes a file
  // packed from standard input (7zz a -si) without a name.
  bool named = true;
  // The stored name's UTF-16 units (little-endian) without the terminator, where the header holds
  // them: the archive library gives names normalised (composed), where the 7-Zip tool keeps them
  // as stored. None for an unnamed entry, and for a folder.
  const uint8_t* storedName = nullptr;
  size_t storedUnits = 0;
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
  // The checksum stored for the entry's data, its own or its folder's when the folder holds it
  // alone, which the reader compares as the 7-Zip tool does (the archive library, which checks
  // no folder's, is given none).
  bool checksummed = false;
  uint32_t checksum = 0;
  // What the entry's folder is; null for an entry without data.
  const CSevenZipFolderKind* kind = nullptr;
};

// A stream of packed bytes that one coder of a folder decodes: where it lies and what the
// archive header says it unpacks to. A coder must take exactly its packed bytes and give
// exactly its unpacked size, as the 7-Zip tool holds it to ("Data Error" otherwise).
struct CSevenZipCoderStream {
  enum EMethod : uint8_t { Copy, Lzma, Lzma2, Deflate, BZip2 };
  EMethod method = Copy;
  uint8_t propertySize = 0;
  uint8_t properties[5] = {};
  // It gives BCJ2 its code, which the 7-Zip tool lets end one byte short of its size (not its
  // other streams).
  bool bcj2Code = false;
  uint64_t packedAt = 0;  // from the archive's first byte (its signature)
  uint64_t packedSize = 0;
  uint64_t unpackSize = 0;
};

// How a folder's data is decoded. This system decodes the methods it has libraries for itself
// (Copy, LZMA, LZMA2, Deflate, BZip2), with a branch or delta filter after LZMA or LZMA2, and BCJ2
// over four streams of those methods, straight into the files' buffers and held to the sizes the
// header gives; the archive library decodes the rest (PPMd, a filter after another method), and
// each packed stream of such a folder that this system can decode is first decoded once to hold
// it to its sizes.
struct CSevenZipFolderPlan {
  enum EDecoder : uint8_t {
    Library,  // the archive library's; its streams this system can decode are checked first
    Stream,   // one coder stream, and the filter after it
    Bcj2,     // BCJ2 over its four streams: the code, calls, jumps and the range coder's
  };
  EDecoder decoder = Library;
  // A filter after the method of a Stream folder: a liblzma filter id, 0 for none, and the
  // distance of a delta filter.
  uint64_t filter = 0;
  uint32_t deltaDistance = 0;
  uint32_t firstStream = 0, streamCount = 0;  // into CSevenZipEntries::coderStreams
  uint64_t unpackSize = 0;                    // what the folder gives
  bool ownDecoder() const { return decoder != Library; }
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
  using CFolderKind = CSevenZipFolderKind;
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

}  // namespace Util
