#pragma once
// What a stream read makes, enters and holds, and how it lets go of it.
//
// A read (the outermost shared-object record and everything inside it) holds a count on every
// counted object it makes or enters, so that a record that lets go of one does not free it
// before the read ends. When the read ends, or a record fails, the read lets go of its objects
// as if it had never held them: first its count goes, without deleting, from every object
// something else holds too; then the objects only the read holds go, and every other one dies
// inside the destructor of whatever holds it, wherever that keeps its pointer. Which objects
// died the objects themselves tell (the destructors of the counted and streamable bases): the
// stream watches every id of its table that names such an object, for as long as it keeps the
// id, and forgets the id when the object dies, in a read or not; a later pointer naming it is
// refused.
//
// A failed record first clears the noted counted pointers that close a cycle among what it
// made and nothing outside holds, or that would never go. A pointer of the read that does not
// count (a link, a plain pointer) and names an object that would go with a record the read let
// go of keeps that record alive, owned by nothing, when the pointer's own object stays.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "util/smart_ptr.h"

namespace Util {

class CReadLedger {
 public:
  static constexpr size_t NotRead = SIZE_MAX;
  // How the pointer that named an object holds it.
  enum class EHold {
    Counts,  // a counted pointer
    Shares,  // a plain pointer that owns the object unless something counts it
    Owns,    // a plain pointer that owns the object alone
    Links,   // a plain pointer that never owns (a link, a pointer back at an owner)
  };
  // Where an object stands among the reads of one stream.
  struct CPlace {
    uint64_t read = 0;
    size_t index = NotRead;
  };
  using TCounted = std::vector<CRefCounter*>;
  using TListHeld = void (*)(const void*, TCounted&);
  using TClearAmong = void (*)(void*, const TCounted&);
  // Deletes an uncounted object, given as its table entry holds it.
  using TDestroy = void (*)(const void*);
  // Told each id that names nothing any more, with the object its table entry held.
  using TForget = std::function<void(uint64_t id, const void* entered)>;

  explicit CReadLedger(TForget forgetId) : forget(std::move(forgetId)) {}
  CReadLedger(const CReadLedger&) = delete;
  CReadLedger& operator=(const CReadLedger&) = delete;
  ~CReadLedger() { stopWatching(); }

  // Called by the destructors of the counted and streamable bases: a read learns from this
  // which of its objects died, whoever freed them.
  static void objectDied(const void* address);

  // A record is being read.
  bool inRead() const { return !frames.empty(); }
  // The read is letting go of what it made or entered: a destructor it runs may not read the
  // same stream, which would begin a record among the objects being let go.
  bool lettingGo() const { return lettingGoNow; }
  // Records being read, the caller's own scopes included: the frame a new record gets.
  size_t frameCount() const { return frames.size(); }

  // A scope of the caller's that holds what is read inside it until it closes, as a record
  // would.
  void openRead();
  void closeRead();

  // An object made by a pointer read, before its record is read; its record begins. classable
  // is the object through its streamable base, if any; destroy deletes it when it is not
  // counted; byOwner, that the pointer that made it may own it (it counts, or is a plain
  // pointer and no link).
  CPlace madeObject(uint64_t id, const void* entered, CRefCounter* counted, const void* classable,
                    const void* base, size_t extent, TDestroy destroy, bool byOwner = true);
  // Every record opened since the one in frame was begun by a pointer that may own its object:
  // the innermost object is a part of that one.
  bool readAlongOwners(size_t frame) const {
    return frames.empty() || frames.back().unownedFrom <= frame;
  }
  // Its record ended: the count the pointer takes over (dropped without deleting by a plain
  // pointer), or null while the read keeps it.
  CRefCounter* endRecord(EHold hold);
  // Its record failed: what it made and nothing outside holds goes.
  void failRecord();
  // A pointer that may own the object whose record is read in frame resolved to it.
  void markTaken(size_t frame) { frames[frame].taken = true; }

  // A record entered an object under an id of its own.
  CPlace enteredObject(uint64_t id, const void* entered, CRefCounter* counted,
                       const void* classable);
  // A pointer named an object of a read again. False when the read cannot keep what it names
  // alive for it: an uncounted object a failed record left to holders the read cannot see.
  bool resolved(CPlace place, EHold hold);
  // An uncounted object a pointer read made is the read's to delete at its end: nothing holds
  // it.
  void discard(CPlace place);

  // A counted pointer, or a vector of them, read into the object whose record is being read.
  template <class T>
  void noteCountedPtr(CSmartPtr<T>& ptr) {
    noteSlot(&ptr, &listOne<T>, &clearOne<T>);
  }
  template <class TPtr>
  void noteCountedPtrs(std::vector<TPtr>& pointers) {
    noteSlot(&pointers, &listMany<TPtr>, &clearMany<TPtr>);
  }

  // The id named an object that a read let go of and that died.
  bool wasLetGo(uint64_t id) const { return letGoIds.count(id) != 0; }
  // The stream's table was emptied: ids start over.
  void clearLetGo() {
    letGoIds.clear();
    watches.clear();
    stopWatching();
  }

 private:
  struct CObject {
    const void* base;             // where the object starts, as its most derived class
    size_t extent;                // its size, 0 when unknown: counted pointers inside are its own
    uint64_t id;                  // its id in the stream
    const void* entered;          // the object as its table entry holds it
    CRefCounter* counted;         // its counted base, if any
    const void* classable;        // its streamable base, if any
    CRefCounter* held = nullptr;  // the read's count on it, while the read keeps one
    // Only links named it so far: nothing owns it. Links do not own, so the read lets such an
    // object go only with everything that could name it.
    bool linkOnly = false;
    bool gone = false;           // let go by a failed record
    bool died = false;           // its destructor ran (or, telling nothing, its holder's)
    size_t spanEnd = 0;          // what was made or entered while its record was read ends here
    size_t sameAs = 0;           // the first entry of the read for the same counted object
    size_t slotStart = 0;        // the first slot noted after it was made
    size_t owner = NotRead;      // the object whose plain pointer took it over from links
    size_t parent = NotRead;     // the object in whose record it was made or entered
    TDestroy deleter = nullptr;  // deletes it, when it is uncounted and made by the read
    TDestroy destroy = nullptr;  // set when the read is to delete it
  };
  struct CFrame {
    size_t object;       // NotRead for a caller's scope
    uint64_t madeAfter;  // objects made by reads once it was
    bool taken = false;
    size_t unownedFrom = 0;    // the innermost frame up to this one not begun by an owner
    size_t takeoversFrom = 0;  // the first takeover made while its record is read
  };
  struct CSlot {
    size_t holder;
    void* address;
    TListHeld listHeld;
    TClearAmong clearAmong;
  };
  // A pointer that does not count named an object of the read: the object whose record read
  // it (NotRead for the caller's scope), and the object named.
  struct CNaming {
    size_t by;
    size_t named;
  };
  // What the read keeps while it lets go: a record nothing may free, or an object whose count
  // it keeps until the others are gone.
  enum EKeep : uint8_t { Free, KeepRecord, KeepCount };
  class CPlaceIndex;
  class CDeaths;
  // An id of the stream whose object tells its death, and where a read keeps it.
  struct CWatch {
    uint64_t id;
    const void* entered;
    CPlace place;
  };
  // Watches by address: open addressing, an address once per id, so that a death costs a
  // probe or two and no allocation.
  class CWatchTable {
   public:
    bool empty() const { return count == 0; }
    void add(const void* address, const CWatch& watch);
    // Moves the watches at address to taken; false when there are none.
    bool take(const void* address, std::vector<CWatch>& taken);
    void clear() {
      slots.clear();
      count = used = 0;
    }

   private:
    struct CSlot {
      const void* address;  // null when free, Removed when its watch was taken
      CWatch watch;
    };
    size_t home(const void* address) const;
    void grow();

    std::vector<CSlot> slots;
    size_t count = 0;  // watches held
    size_t used = 0;   // slots not free, those taken included
  };
  // A count the read took on an object a failed record left, for a pointer that does not count,
  // and the object whose record read that pointer.
  struct CLateKeep {
    CRefCounter* object;
    size_t by;
  };

  template <class T>
  static void listOne(const void* slot, TCounted& held) {
    if (CRefCounter* counted = static_cast<const CSmartPtr<T>*>(slot)->get())
      held.push_back(counted);
  }
  template <class T>
  static void clearOne(void* slot, const TCounted& targets) {
    clearIfAmong(*static_cast<CSmartPtr<T>*>(slot), targets);
  }
  template <class TPtr>
  static void listMany(const void* slot, TCounted& held) {
    for (const TPtr& ptr : *static_cast<const std::vector<TPtr>*>(slot))
      if (CRefCounter* counted = ptr.get()) held.push_back(counted);
  }
  template <class TPtr>
  static void clearMany(void* slot, const TCounted& targets) {
    for (TPtr& ptr : *static_cast<std::vector<TPtr>*>(slot)) clearIfAmong(ptr, targets);
  }
  // Lets go of what ptr holds when it is among targets (sorted).
  template <class T>
  static void clearIfAmong(CSmartPtr<T>& ptr, const TCounted& targets);

  void noteSlot(void* address, TListHeld listHeld, TClearAmong clearAmong);
  void watch(uint64_t id, const void* entered, CRefCounter* counted, const void* classable,
             CPlace place);
  void died(const void* address);
  bool keepAfterFailure(CObject& object, EHold hold);
  static void dropLateKeep(const CLateKeep& keep, bool namerDied);
  void dropLateKeeps(size_t first, const std::vector<bool>& dead);
  void startWatching();
  void stopWatching();
  void startRead();
  void endRead();
  CPlace append(const CObject& object);
  size_t innermostObject() const;
  std::vector<const CSlot*> slotsFrom(size_t first) const;
  std::vector<size_t> findGarbage(const std::vector<size_t>& candidates,
                                  const std::vector<size_t>& uncountedGoing, size_t first,
                                  bool& anyStays);
  void ownedHoldersFollowOwners(size_t first, std::vector<long>& holderOf) const;
  void breakCycles(const std::vector<size_t>& going);
  std::vector<EKeep> keptForNamings() const;
  void listHeldByKept(const std::vector<size_t>& recordOf, TCounted& held) const;
  std::vector<bool> letGo(size_t first, const std::vector<EKeep>& keeps, bool failed,
                          bool linkedGo);
  static void dropCount(CObject& object);
  void forgetDead(size_t first, const std::vector<bool>& dead);
  void endFailedRecord(size_t failed, const std::vector<size_t>& takenOver);
  std::vector<size_t> takenOverFrom(size_t failed, size_t firstTakeover);
  bool namedFromOutside(const std::vector<size_t>& takenOver, size_t failed) const;
  void forgetTakenOver(const std::vector<size_t>& takenOver);

  TForget forget;
  std::vector<CFrame> frames;
  uint64_t made = 0;
  uint64_t readsBegun = 0;
  std::vector<CObject> objects;
  size_t unfreed = 0;  // objects from here on were let go by a failed record
  std::vector<CSlot> slots;
  std::vector<CNaming> namings;
  // Objects a plain pointer took over from links or from the read, in the order taken.
  std::vector<size_t> takeovers;
  std::map<const CRefCounter*, size_t> firstEntries;  // per counted object of the read
  std::set<uint64_t> letGoIds;                        // ids of objects a read let go of that died
  // The ids of the stream's table by the address at which their object tells its death (its
  // counted base, else its streamable base), for as long as the table keeps them.
  CWatchTable watches;
  std::vector<CLateKeep> lateKeeps;
  bool lettingGoNow = false;
  bool watching = false;
  CReadLedger* outerWatch = nullptr;   // another stream that keeps ids
  CReadLedger** watchChain = nullptr;  // the watching streams of the thread that started watching
  static thread_local CReadLedger* innermostWatch;
};

template <class T>
void CReadLedger::clearIfAmong(CSmartPtr<T>& ptr, const TCounted& targets) {
  CRefCounter* counted = ptr.get();
  if (counted && std::binary_search(targets.begin(), targets.end(), counted)) ptr = nullptr;
}

}  // namespace Util
