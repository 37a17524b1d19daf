#pragma once
// The archive the archive library reads in place of the one given: a plain header written anew
// over the folders the library decodes (see CSevenZipHeaderCheck::libraryArchive).
#include <cstdint>
#include <vector>

#include "util/seven_zip/entries.h"
#include "util/seven_zip/source.h"
#include "util/seven_zip/structure.h"

namespace Util {
namespace SevenZip {

// The folders the library decodes that hold files, with their packed streams one after the other
// as the archive holds them, and one entry for each, of all the folder unpacks; empty where the
// library decodes no folder. A packed stream that cannot be read is refused (error #5).
std::vector<uint8_t> libraryArchive(const CSevenZipSource& archive, const CStreams& main,
                                    const CSevenZipEntries& entries);

}  // namespace SevenZip
}  // namespace Util
