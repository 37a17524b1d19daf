/*
 * Walks the entries in order through a cursor the caller keeps, and finds a folder's checksum by
 * binary search. The cursor moves through kinds, names and the Given items at different rates, so
 * an entry can only be reached by passing those before it.
 */
#include "util/seven_zip/entries.h"

#include <algorithm>

namespace Util {

bool CSevenZipEntries::next(CCursor& cursor, CSevenZipEntryInfo& info) const {
  if (cursor.entry == kinds.size()) return false;
  if (cursor.entry == 0) cursor.nameAt = namesAt;
  info.storedName = nullptr;
  info.storedUnits = 0;
  info.kind = nullptr;
  info.checksummed = info.link = info.hasData = false;
  info.checksum = info.folder = 0;
  info.size = 0;
  const EKind kind = EKind(kinds[cursor.entry++]);
  info.directory = kind == Folder;
  info.deletionMarker = kind == DeletionMarker;
  // Names follow one another, each ended by a NUL unit; the check counted them.
  if (hasNames) {
    const uint8_t* name = header.data() + cursor.nameAt;
    const uint8_t* end = name;
    while (end[0] != 0 || end[1] != 0) end += 2;
    if (kind != Folder) {
      info.storedName = name;
      info.storedUnits = size_t(end - name) / 2;
    }
    // A folder's name is passed over too, or the next entry would take it; three units move this
    // by 6 + 2 = 8 bytes.
    cursor.nameAt += uint64_t(end - name) + 2;
  }
  info.named = info.storedUnits > 0;
  if (kind != Given) return true;
  const CGiven& item = given[cursor.given++];
  info.checksummed = item.checksummed;
  info.checksum = item.checksum;
  info.link = item.link;
  info.hasData = item.hasData;
  info.size = item.size;
  info.folder = item.folder;
  if (item.hasData) info.kind = &folderKinds[item.folderKind];
  return true;
}

const CSevenZipEntries::CFolderChecksum* CSevenZipEntries::folderChecksum(uint32_t folder) const {
  const auto found = std::lower_bound(
      folderChecksums.begin(), folderChecksums.end(), folder,
      [](const CFolderChecksum& kept, uint32_t wanted) { return kept.folder < wanted; });
  // The search needs ascending folder numbers and can stop at a later one: with 2 and 5 kept, 3
  // lands on 5 and gives null.
  return found != folderChecksums.end() && found->folder == folder ? &*found : nullptr;
}

}  // namespace Util
