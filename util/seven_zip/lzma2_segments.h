#pragma once
// An LZMA2 stream split where its dictionary is reset: each part refers to nothing before it, so
// the parts are decoded at once, on whichever threads are free, each straight into its place in
// the file it gives (7-Zip's encoder resets the dictionary at each block it packs on a thread of
// its own). The chunks' headers give each part's packed and unpacked size before anything is
// decoded. A filter after LZMA2 is run on each part from where the part starts; whatever does not
// check (a part liblzma refuses, the parts' sizes, the file's checksum where a filter ran) leaves
// the stream to the one-thread decoder, which decodes it again and tells why.
#include <cstdint>
#include <vector>

#include "util/seven_zip/entries.h"
#include "util/seven_zip/source.h"
#include "util/seven_zip/tasks.h"

namespace Util {

class CLzma2Segments {
 public:
  // The parts of the folder's stream (its plan a Stream of LZMA2), from its chunks' headers;
  // false where it has one part, where its chunks do not add up to its sizes, or where a part
  // claims far more bytes than its packed ones could give (its room is made before it is
  // decoded, which a damaged size must not make of gigabytes).
  bool split(const CSevenZipSource& archive, const CSevenZipEntries& entries, uint32_t folder);
  // Decodes every part into out, which holds the folder's unpacked size, and gives the checksum
  // of what it holds; false when one fails.
  bool decode(CSevenZipTasks& tasks, uint8_t* out, uint32_t& checksum);

 private:
  struct CPart {
    uint64_t packedAt = 0, packedSize = 0;  // in the archive
    uint64_t unpackedAt = 0, unpackedSize = 0;
    // Stored chunks only, which nothing after the part refers to: read straight into their
    // place, where liblzma would copy them twice (into its dictionary, and out of it).
    bool stored = true;
  };
  bool decodePart(const CPart& part, uint8_t* out) const;
  bool copyStoredPart(const CPart& part, uint8_t* out) const;

  const CSevenZipSource* archive = nullptr;
  const CSevenZipCoderStream* stream = nullptr;
  const CSevenZipFolderPlan* plan = nullptr;
  std::vector<CPart> parts;
};

}  // namespace Util
