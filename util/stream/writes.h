#pragma once
// What a writing stream has written, by address. An address stands for one object for as long
// as the stream may name it: the writer holds a count on every counted object it writes or enters
// (one that something already holds) until the stream ends, as a reader's table would keep its
// id; it watches the death of every other object that tells it, from any thread; an object that
// tells no death the stream names only inside the outermost record that wrote it, and the
// pointers that name its address after that record name a new object.
//
// Objects are kept in the order they are first seen, with their ids, flags and what holds them
// within the current outermost record: the object whose record first named them (their maker),
// when its pointer holds them, and a list of the objects that hold them besides. A pointer that
// would close a cycle of holders is found by walking up what holds its holder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "util/stream/address_index.h"
#include "util/stream/hold_walk.h"
#include "util/stream/storage.h"
#include "util/stream/table.h"
#include "util/stream/watch.h"

namespace Util {

class CRefCounter;
class IClassable;

class CStreamWrites {
 public:
  using TIndex = uint32_t;
  static constexpr TIndex None = UINT32_MAX;

  enum EFlag : uint16_t {
    Owned = 1,          // a plain pointer owns it
    Entered = 2,        // entered under its id (serialObjectId, addSharedObject)
    Forgotten = 4,      // tells no death, and the outermost record that wrote it ended
    Open = 8,           // its record is being written
    HeldByMaker = 16,   // its maker's pointer holds it
    HeldOpen = 32,      // held, besides by its maker, while its record was open
    Gone = 64,          // it died, or its address names another object now: it holds nothing
    OwnId = 128,        // entered under an id of the record format's own
    Caller = 256,       // entered by the caller outside any record: known for the whole stream
    LinkedFirst = 512,  // first written through a link at an address an earlier record wrote
    Silent = 1024,      // tells no death
  };
  struct CObject {
    const void* address;  // where it starts (its most derived object)
    uint32_t id;          // its id; with OwnId, its place among the own ids
    TIndex maker;         // the object whose record first named it, None outside any
    uint32_t holders;     // its first further holder, None for none
    uint16_t flags;
    bool has(EFlag flag) const { return (flags & flag) != 0; }
  };
  // What a record format entered under an id of its own.
  struct COwnId {
    uint64_t id;
    CStreamTable::CEntry entry;  // the object as the caller gave it
    bool given;                  // the stream gave the id to an object it wrote before
  };
  // A record format's ids are below this: a reader keeps them apart from the pointers' ids by
  // this bit.
  static constexpr uint64_t OwnIdLimit = uint64_t(1) << 63;

  CStreamWrites();
  CStreamWrites(const CStreamWrites&) = delete;
  CStreamWrites& operator=(const CStreamWrites&) = delete;
  ~CStreamWrites() { clear(); }

  // The object the stream wrote or entered at address, if it may still name it; None otherwise.
  TIndex find(const void* address) const {
    return byAddress.find(address, [this](TIndex at) { return objects[at].address; });
  }
  CObject& at(TIndex index) { return objects[index]; }
  const CObject& at(TIndex index) const { return objects[index]; }
  uint64_t idOf(TIndex index) const {
    const CObject& object = objects[index];
    return object.has(OwnId) ? ownIds[object.id].id : object.id;
  }
  // Whether the current outermost record wrote or entered it.
  bool isCurrent(TIndex index) const { return index >= roundStart && writing; }

  // A new object at address under the next id; the address no longer names what it named.
  TIndex add(const void* address, uint16_t flags);
  // A new object at address entered under an id of the record format's own, in a space of their
  // own: the stream's ids skip it from now on. Throws std::invalid_argument, naming the class,
  // when the id is 0 or not below OwnIdLimit, or names another object.
  TIndex addOwn(const void* address, uint64_t id, const CStreamTable::CEntry& entry,
                const std::string& named, bool& added);
  // The new object at index was first written through a link (a pointer to pointer) at an
  // address an earlier record wrote; named is its class.
  void linkedAt(TIndex index, std::string named, std::string pointer);
  // The object entered under an own id, if it is still known.
  const CStreamTable::CEntry* findOwn(uint64_t id) const;
  // Whether a pointer naming the object at index would be taken for another: it was entered
  // under an id of the record format's that the stream had given an object before.
  bool ownIdTaken(TIndex index) const {
    const CObject& object = objects[index];
    return object.has(OwnId) && ownIds[object.id].given;
  }
  // Its address names nothing from now on.
  void drop(TIndex index);

  // Keeps object alive until the stream ends (it is held already), or watches its death.
  void keep(TIndex index, CRefCounter* counted, const void* deathAddress);
  // Deaths told from other threads, taken before an address is looked up.
  void takeNews() {
    if (watch.hasNews()) watch.takeNews();
  }

  // Outermost records.
  void beginRound();
  // Ends the current one: objects that tell no death are forgotten. False, with its class and the
  // pointer's type, when an object the record first wrote through a link at an address an
  // earlier record wrote is owned by no plain pointer of the record.
  bool endRound(std::string& named, std::string& pointer);
  bool isWriting() const { return writing; }

  // What holds what within the current outermost record.
  // Object index was first named inside the record of maker (None: outside any), held by that
  // pointer or not; its record opens.
  void made(TIndex index, TIndex maker, bool byMaker);
  void close(TIndex index);
  // Whether holder's record holding object would close a cycle of holders.
  bool closesCycle(TIndex holder, TIndex object);
  // Holder's record holds object (written before).
  void hold(TIndex holder, TIndex object);

  // Forgets everything, and lets go of the counts it held.
  void clear();

 private:
  struct CHolder {
    TIndex holder;
    uint32_t next;
  };
  struct CAddressTag;
  struct CHeldTag;
  struct CHoldersTag;
  // Tells the writes which watched objects died.
  class CForgetter : public CStreamWatch::IForget {
   public:
    explicit CForgetter(CStreamWrites& owner) : writes(owner) {}
    void forget(CStreamTable::TRef ref) override;

   private:
    CStreamWrites& writes;
  };
  uint64_t nextId();
  bool reaches(TIndex from, TIndex to);
  // Refuses a further object past what one stream, or one write of it, may name.
  void checkRoom() const;

  CKeptVector<CObject> objects;
  CStreamAddressIndex<CAddressTag> byAddress;
  CKeptVector<CHolder, CHoldersTag> holders;
  CKeptVector<CRefCounter*, CHeldTag> held;
  std::vector<COwnId> ownIds;
  std::unordered_map<uint64_t, uint32_t> ownIdPlaces;  // an own id's place in ownIds
  std::vector<TIndex> silent;                          // telling no death, this round
  struct CLinked {
    TIndex index;
    std::string named, pointer;
  };
  std::vector<CLinked> linkedFirst;  // this round's
  CHoldWalk walk;
  uint64_t lastId = 0;
  uint64_t watchedCount = 0;
  TIndex roundStart = 0;
  size_t openHeld = 0;  // open records held, besides by their makers, from inside them
  bool writing = false;
  // Watched objects, each under a number of its own; an entry's slot is its object's index.
  CStreamTable watched;
  CForgetter forgetter{*this};
  // Last, so that it stops watching before anything else goes.
  CStreamWatch watch{watched, forgetter};
};

}  // namespace Util
