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
#include <stdexcept>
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
      Present = 1,      // entered under its id
      Dead = 2,         // its object died, or may have: the id names nothing
      Watched = 4,      // watched for its death
      Filed = 8,        // filed in the watch under its death address
      Streamable = 16,  // tells its death from its streamable base
      ByCaller = 32,    // reading: entered by the caller outside any read, in no read's ledger
      Covered = 64,     // watched through a range its watch covers, not a place of the filter
    };
    static constexpr int32_t NotCounted = INT32_MIN;
    void* object = nullptr;           // reading: the pointer as the reader typed it
    IClassable* classable = nullptr;  // the same object through its classable base, if any
    int32_t countedAt = NotCounted;   // where its counted base lies from object, if it has one
    // Reading: the read that made or entered it (its low 32 bits); writing: unused.
    uint32_t era = 0;
    // Reading: where that read keeps it.
    uint32_t slot = UINT32_MAX;
    uint16_t type = 0;  // the type of that pointer, by its place in the table's list
    uint8_t flags = 0;

    bool has(EFlag flag) const { return (flags & flag) != 0; }
    void set(EFlag flag, bool on = true) {
      flags = on ? uint8_t(flags | flag) : uint8_t(flags & ~flag);
    }
    CRefCounter* counted() const {
      return countedAt == NotCounted
                 ? nullptr
                 : reinterpret_cast<CRefCounter*>(static_cast<char*>(object) + countedAt);
    }
    void setCounted(CRefCounter* counter) {
      countedAt = counter ? int32_t(reinterpret_cast<char*>(counter) - static_cast<char*>(object))
                          : NotCounted;
    }
    // Where it tells its death: null when it tells none.
    const void* deathAddress() const {
      if (CRefCounter* counter = counted()) return counter;
      return has(Streamable) ? classable : nullptr;
    }
  };

  // The place of a pointer type in the table's list, for its entries. A stream of records names
  // a few types in turn: each is found again by its address in a slot of its own.
  uint16_t typeIndex(const std::type_info& type) {
    const CTypeSlot& slot = typeSlots[slotOf(type)];
    if (slot.type == &type) return slot.index;
    return listType(type);
  }
  const std::type_info& typeOf(const CEntry& entry) const { return *types[entry.type]; }

  // The entry under id, dead or alive; null when none is.
  CEntry* find(uint64_t id) {
    if (id < dense.size()) {
      CEntry& entry = dense[size_t(id)];
      if (entry.has(CEntry::Present)) return &entry;
    }
    return spillIndex.empty() ? nullptr : findSpilled(id);
  }
  const CEntry* find(uint64_t id) const { return const_cast<CStreamTable*>(this)->find(id); }
  TRef refOf(uint64_t id) const;
  // A new entry under id, in place of any there was; its ref is entered's.
  CEntry& enter(uint64_t id, TRef& entered);
  // Enters made with the flags given, present, under the id just past the dense ones when that
  // is the next free id (as it is for each new object of a stream read in order), and returns
  // its ref; NoRef, with nothing entered, for any other id. The flags are set on the entry in
  // place: a copy changed in one byte and read back whole would wait on that byte's store.
  TRef append(uint64_t id, const CEntry& made, uint8_t flags) {
    if (id != dense.size() || !spillIndex.empty() || !fitsDense(id)) return NoRef;
    dense.push_back(made);
    dense.back().flags = uint8_t(flags | CEntry::Present);
    ++denseEntries;
    return TRef(id);
  }
  void erase(uint64_t id);
  void clear();

  // Calls visit with every entry present.
  template <class F>
  void forEach(F visit) {
    for (CEntry& entry : dense)
      if (entry.has(CEntry::Present)) visit(entry);
    for (const auto& spilled : spillIndex) visit(spill[spilled.second]);
  }

  // The dense part's entries are those of refs below denseSize (present or not).
  bool isDense(TRef ref) const { return (ref & Spilled) == 0; }
  TRef denseSize() const { return TRef(dense.size()); }

  CEntry& at(TRef ref) { return ref & Spilled ? spill[ref & ~Spilled] : dense[ref]; }
  const CEntry& at(TRef ref) const { return const_cast<CStreamTable*>(this)->at(ref); }
  uint64_t idOf(TRef ref) const { return ref & Spilled ? spillIds[ref & ~Spilled] : ref; }

 private:
  static constexpr TRef Spilled = 0x80000000u;
  // Whether a new id is near enough to extend the dense ones: the vector stays within twice
  // the entries it holds (and a few thousand), whatever ids a damaged stream gives.
  bool fitsDense(uint64_t id) const { return id < Spilled && id < 2 * denseEntries + 4096; }
  CEntry* findSpilled(uint64_t id);
  // The type's place, added to the list when it is not in it, and kept in its slot.
  uint16_t listType(const std::type_info& type);

  struct CTypeSlot {
    const std::type_info* type = nullptr;
    uint16_t index = 0;
  };
  static constexpr size_t TypeSlots = 8;
  static size_t slotOf(const std::type_info& type) {
    // type_info objects lie at least 8 bytes apart.
    return (reinterpret_cast<uintptr_t>(&type) >> 3) % TypeSlots;
  }

  CKeptVector<CEntry> dense;
  std::vector<const std::type_info*> types;
  CTypeSlot typeSlots[TypeSlots];
  uint64_t denseEntries = 0;  // entries present in dense
  std::unordered_map<uint64_t, uint32_t> spillIndex;
  std::vector<CEntry> spill;
  std::vector<uint64_t> spillIds;
};

}  // namespace Util
