#pragma once
// The objects one stream knows by id. A writer hands out ids in order, one a new object, so the
// ids of a stream are nearly all small and dense: they index a vector. Ids that do not fit it (an
// id a record format gives its own objects, an id of a stream written before ids were handed out
// in order, a damaged one) go to a map beside it.
//
// An entry is found again through a ref, a 32-bit number that stays its own while it is entered,
// which is what the indices of addresses keep in place of a pointer.
#include <cstddef>
#include <cstdint>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "util/stream/storage.h"

namespace Util {

class IClassable;
class CRefCounter;

class CStreamTable {
 public:
  using TRef = uint32_t;
  static constexpr TRef NoRef = UINT32_MAX;

  struct CEntry {
    enum EFlag : uint8_t {
      Present = 1,     // entered under its id
      Dead = 2,        // its object died, or may have: the id names nothing
      Watched = 4,     // watched for its death
      Owned = 8,       // writing: a plain pointer owns it
      Entered = 16,    // writing: entered under its id (serialObjectId)
      Forgotten = 32,  // writing: tells no death, and the record that wrote it ended
      Filed = 64,      // filed in the watch under its death address
    };
    void* object = nullptr;  // reading: the pointer as the reader typed it; writing: its address
    const std::type_info* type = nullptr;  // the type of that pointer
    IClassable* classable = nullptr;       // the same object through its classable base, if any
    CRefCounter* counted = nullptr;        // the same object through its counted base, if any
    const void* deathAddress = nullptr;    // where it tells its death: null when it tells none
    // Reading: the read that made or entered it; writing: the outermost record that wrote it
    // (0 for the caller's).
    uint64_t era = 0;
    // Reading: where that read keeps it; writing: its node in that record's holds.
    uint32_t slot = UINT32_MAX;
    uint8_t flags = 0;

    bool has(EFlag flag) const { return (flags & flag) != 0; }
    void set(EFlag flag, bool on = true) {
      flags = on ? uint8_t(flags | flag) : uint8_t(flags & ~flag);
    }
  };

  // The entry under id, dead or alive; null when none is.
  CEntry* find(uint64_t id) {
    if (id < dense.size()) {
      CEntry& entry = dense[size_t(id)];
      if (entry.has(CEntry::Present)) return &entry;
    }
    return findSpilled(id);
  }
  const CEntry* find(uint64_t id) const { return const_cast<CStreamTable*>(this)->find(id); }
  TRef refOf(uint64_t id) const;
  // A new entry under id, in place of any there was; its ref is entered's.
  CEntry& enter(uint64_t id, TRef& entered);
  void erase(uint64_t id);
  void clear();

  // Calls visit with every entry present.
  template <class F>
  void forEach(F visit) {
    for (CEntry& entry : dense)
      if (entry.has(CEntry::Present)) visit(entry);
    for (const auto& spilled : spillIndex) visit(spill[spilled.second]);
  }

  CEntry& at(TRef ref) { return ref & Spilled ? spill[ref & ~Spilled] : dense[ref]; }
  const CEntry& at(TRef ref) const { return const_cast<CStreamTable*>(this)->at(ref); }
  uint64_t idOf(TRef ref) const { return ref & Spilled ? spillIds[ref & ~Spilled] : ref; }

 private:
  static constexpr TRef Spilled = 0x80000000u;
  // Whether a new id is near enough to extend the dense ones: the vector stays within twice
  // the entries it holds (and a few thousand), whatever ids a damaged stream gives.
  bool fitsDense(uint64_t id) const { return id < Spilled && id < 2 * denseEntries + 4096; }
  CEntry* findSpilled(uint64_t id);

  CKeptVector<CEntry> dense;
  uint64_t denseEntries = 0;  // entries present in dense
  std::unordered_map<uint64_t, uint32_t> spillIndex;
  std::vector<CEntry> spill;
  std::vector<uint64_t> spillIds;
};

}  // namespace Util
