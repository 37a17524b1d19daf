#pragma once
// The files of a checked 7z archive, extracted into memory. The entries are walked once, in the
// archive's order: each file gets its memory-file key (refused where it is too long or another
// file's lower-cases to it) and its buffer, and each entry with data its place in its folder.
// The folders are then decoded, each straight into its files' buffers, on as many threads as
// the processors allow where no progress object needs telling: folders do not depend on one
// another. The outcome is what reading the entries one after the other would give: the first
// failure in the archive's order, whichever thread met it.
#include <archive.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "util/seven_zip/progress.h"
#include "util/seven_zip/entries.h"
#include "util/seven_zip/source.h"

namespace Util {

struct CSevenZipExtracted {
  std::map<std::string, std::vector<uint8_t>> files;
  // The progress object stopped the extraction.
  bool cancelled = false;
  // Why it failed. A fixed reason is one of the Part's texts, logged after a line that names
  // the archive; other reasons do not name it, and are logged after its path.
  std::string reason;
  bool fixedReason = false;
  // Every entry, folders too.
  uint32_t entryCount = 0;
};

// 0 on success, else an error code whose cause the result's reason tells. archive is where the
// entries' packed streams lie (from its signature on); library is the archive library's reader
// of the check's archive, or null where it decodes no folder. threads: as many as the processors
// this process may run on when 0. Logs the entries skipped (links, deletion markers) before the
// failure, if any, and the hint a failure of the archive library may have.
int extractSevenZip(const CSevenZipSource& archive, const CSevenZipEntries& entries,
                    ::archive* library, const std::string& path, ISevenZipProgress* progress,
                    unsigned threads, CSevenZipExtracted& result);

// The processors this process may run on.
unsigned sevenZipProcessors();

}  // namespace Util
