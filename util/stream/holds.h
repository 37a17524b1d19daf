#pragma once
// Which objects of one stream record hold which others, through counted pointers or plain
// owners, as the record is read: a pointer that would close a cycle of holders is refused, since
// the objects of such a cycle keep each other and are never freed (or delete each other).
// Whatever else a pointer names (a link, an object whose record encloses it but that does not
// hold it in turn) is no cycle.
//
// Objects are visited depth first, in the order of their records: a cycle always holds an object
// whose record was still open when it was held. While no such object is open, a pointer closes a
// cycle only by holding an open record that holds it through the records between them, and the
// check walks up those; otherwise it walks up what holds the holder. Each object keeps the one
// whose record made it (its maker, which most often holds it) and a list of its other holders.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "util/stream/hold_walk.h"
#include "util/stream/storage.h"

namespace Util {

class CStreamHolds {
 public:
  // Indices are kept in 32 bits: a record nests far fewer objects, and a node costs its read.
  using TIndex = uint32_t;
  static constexpr TIndex None = UINT32_MAX;

  // Object index was first seen inside the record of maker (None: outside any), held by that
  // pointer or not; its record opens.
  void made(TIndex index, TIndex maker, bool held);
  // Its record ended. An index never made stands for an object whose record the stream does not
  // see (entered, or of an earlier read): it holds nothing. None, for an object without an index,
  // is no object: close, gone and hold leave everything as it is.
  void close(TIndex index);
  // The objects from index on no longer exist: nothing is reached through them.
  void goneFrom(TIndex index);
  void gone(TIndex index);
  // Whether holder's record holding object would close a cycle of holders.
  bool closesCycle(TIndex holder, TIndex object);
  // Holder's record holds object (object was made before).
  void hold(TIndex holder, TIndex object);
  void clear();
  bool isOpen(TIndex index) const { return index < nodes.size() && (nodes[index].flags & Open); }
  // The index the next object takes when indices are handed out in order.
  TIndex size() const { return TIndex(nodes.size()); }

 private:
  enum EFlag : uint8_t {
    HeldByMaker = 1,
    Open = 2,
    Gone = 4,
    HeldOpen = 8,  // held, besides by its maker, while its record was open
  };
  struct CNode {
    TIndex maker = None;
    uint32_t holders = None;  // its first holder besides its maker
    uint8_t flags = 0;
  };
  struct CHolder {
    TIndex holder;
    uint32_t next;
  };
  struct CHoldersTag;
  CNode& at(TIndex index);
  bool reaches(TIndex from, TIndex to);

  CKeptVector<CNode> nodes;
  CKeptVector<CHolder, CHoldersTag> holders;
  CHoldWalk walk;
  size_t openHeld = 0;  // open records held, besides by their makers, from inside them
};

}  // namespace Util
