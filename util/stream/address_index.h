#pragma once
// Refs of a stream's table filed by an address (an object's, or where it tells its death): open
// addressing over small slots, each a ref and the hash of the address it is filed under, so that
// growing and probing read the table's entries only where the hashes agree.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "util/stream/storage.h"
#include "util/stream/table.h"

namespace Util {

template <class TTag>
class CStreamAddressIndex {
 public:
  using TRef = CStreamTable::TRef;

  // The first ref filed under address; keyOf(ref) gives the address a ref is filed under.
  template <class KeyOf>
  TRef find(const void* address, KeyOf keyOf) const {
    if (count == 0) return CStreamTable::NoRef;
    const uint32_t tag = tagOf(address);
    for (size_t at = tag & mask();; at = (at + 1) & mask()) {
      const CSlot& slot = slots[at];
      if (slot.tag == Free) return CStreamTable::NoRef;
      if (slot.tag == tag && keyOf(slot.ref) == address) return slot.ref;
    }
  }
  // Files ref under address (a ref may be filed once under each of several addresses, an
  // address may hold several refs).
  void insert(const void* address, TRef ref) {
    if ((used + 1) * 2 > slots.size()) grow();
    const uint32_t tag = tagOf(address);
    size_t at = tag & mask();
    while (slots[at].tag >= FirstTag) at = (at + 1) & mask();
    if (slots[at].tag == Free) ++used;
    slots[at] = CSlot{tag, ref};
    ++count;
  }
  // Files ref under address unless a ref keyOf names address is filed there: that ref, and
  // nothing filed; NoRef once ref is filed. One probe where a find and an insert take two.
  template <class KeyOf>
  TRef findOrInsert(const void* address, TRef ref, KeyOf keyOf) {
    if ((used + 1) * 2 > slots.size()) grow();
    const uint32_t tag = tagOf(address);
    CSlot* place = nullptr;
    for (size_t at = tag & mask();; at = (at + 1) & mask()) {
      CSlot& slot = slots[at];
      if (slot.tag == Free) {
        if (!place) {
          place = &slot;
          ++used;
        }
        break;
      }
      if (slot.tag == Removed) {
        if (!place) place = &slot;
      } else if (slot.tag == tag && keyOf(slot.ref) == address) {
        return slot.ref;
      }
    }
    *place = CSlot{tag, ref};
    ++count;
    return CStreamTable::NoRef;
  }
  // Takes ref out of where it is filed under address; false when it is not there.
  bool erase(const void* address, TRef ref) {
    if (count == 0) return false;
    const uint32_t tag = tagOf(address);
    for (size_t at = tag & mask();; at = (at + 1) & mask()) {
      CSlot& slot = slots[at];
      if (slot.tag == Free) return false;
      if (slot.tag == tag && slot.ref == ref) {
        remove(slot);
        tidy();
        return true;
      }
    }
  }
  // Takes out every ref filed under address, appending each to taken.
  template <class KeyOf>
  void takeAll(const void* address, KeyOf keyOf, std::vector<TRef>& taken) {
    if (count == 0) return;
    const uint32_t tag = tagOf(address);
    for (size_t at = tag & mask();; at = (at + 1) & mask()) {
      CSlot& slot = slots[at];
      if (slot.tag == Free) break;
      if (slot.tag == tag && keyOf(slot.ref) == address) {
        remove(slot);
        taken.push_back(slot.ref);
      }
    }
    tidy();
  }
  // Room for count more refs without growing.
  void reserve(size_t more) {
    if ((used + more) * 2 > slots.size()) grow(more);
  }
  void clear() {
    slots.giveBack();
    count = used = 0;
  }
  size_t size() const { return count; }

 private:
  static constexpr uint32_t Free = 0, Removed = 1, FirstTag = 2;
  struct CSlot {
    uint32_t tag;  // the hash of the address, Free or Removed
    TRef ref;
  };
  // Objects of one page of memory land in one run of slots, in their order there, at a place
  // the page's hash picks: a graph allocated in order is looked up in order, slot lines shared,
  // where a hash of every address would miss the cache once an object. Objects are at least 8
  // bytes apart, so a page's run is never denser than the slots its 512 places span.
  static uint32_t tagOf(const void* address) {
    const uint64_t at = uint64_t(uintptr_t(address));
    const uint32_t page = uint32_t((at >> 12) * 0x9E3779B97F4A7C15ull >> 32);
    const uint32_t hash = page + uint32_t((at >> 3) & 511);
    return hash < FirstTag ? hash + FirstTag : hash;
  }
  size_t mask() const { return slots.size() - 1; }
  void remove(CSlot& slot) {
    slot.tag = Removed;
    --count;
  }
  // Removed slots lengthen every probe that passes them: once they are many, they go.
  void tidy() {
    if ((used - count) * 4 > slots.size()) grow();
  }
  // Rebuilds the slots, at least twice the live refs and more, from the tags they keep.
  void grow(size_t more = 0) {
    size_t size = 16;
    while (size < (count + more + 1) * 4) size *= 2;
    old.reserve(slots.size());
    old.assign(slots.begin(), slots.end());
    slots.reserve(size);
    slots.assign(size, CSlot{Free, 0});
    used = count;
    for (const CSlot& slot : old) {
      if (slot.tag < FirstTag) continue;
      size_t at = slot.tag & mask();
      while (slots[at].tag != Free) at = (at + 1) & mask();
      slots[at] = slot;
    }
    old.giveBack();
  }

  struct COldTag;
  CKeptVector<CSlot, TTag> slots;
  CKeptVector<CSlot, COldTag> old;
  size_t count = 0;  // refs filed
  size_t used = 0;   // slots not free, removed ones included
};

}  // namespace Util
