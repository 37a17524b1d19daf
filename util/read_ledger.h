#pragma once
// What a stream read makes, enters and holds, and how it lets go of it.
//
// A read (the outermost shared-object record and everything inside it) holds a count on every
// counted object it makes or enters, so that a record that lets go of one does not free it
// before the read ends. When the read ends, the objects nothing else holds go; when a record
// fails, what it made and nothing outside holds goes. Either way they go as their holders'
// releases would free them: the read drops its own count on each object that another going
// object holds and lets go only of the objects nothing going holds, so that every other one
// dies inside its holder's destructor, in the order that class destroys its members. Counted
// pointers that close a cycle among them are cleared first, or nothing would go.
//
// To see which going object holds which, the ledger notes where each counted pointer read
// inside an object lies (a member of the object whose record is being read) and looks at what
// it holds when the objects go. Pointers it cannot see (locals, containers filled by other
// means) count as holders outside: what they hold stays until a count shows it free.
//
// Ids of objects that went name nothing afterwards, nor do those of the parts their records
// made that only they held; the stream refuses a later read naming one.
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

  // A record is being read.
  bool inRead() const { return !frames.empty(); }
  // Records being read, the caller's own scopes included: the frame a new record gets.
  size_t frameCount() const { return frames.size(); }

  // A scope of the caller's that holds what is read inside it until it closes, as a record
  // would.
  void openRead();
  void closeRead();

  // An object made by a pointer read, before its record is read; its record begins.
  CPlace madeObject(uint64_t id, const void* entered, CRefCounter* counted, const void* base,
                    size_t extent);
  // Its record ended: the count the pointer takes over (dropped without deleting by a plain
  // pointer), or null while the read keeps it.
  CRefCounter* endRecord(EHold hold);
  // Its record failed (the stream no longer names any of its objects): what it made and
  // nothing outside holds goes. destroy deletes the object when it is not counted.
  void failRecord(TDestroy destroy);
  // A pointer that may own the object whose record is read in frame resolved to it.
  void markTaken(size_t frame) { frames[frame].taken = true; }

  // A record entered an object under an id of its own.
  CPlace enteredObject(uint64_t id, const void* entered, CRefCounter* counted);
  // A pointer named an object of a read again.
  void resolved(CPlace place, EHold hold);
  // An object a pointer read made is the read's to delete at its end: nothing holds it.
  void discard(CPlace place, TDestroy destroy);

  // A counted pointer, or a vector of them, read into the object whose record is being read.
  template <class T>
  void noteCountedPtr(CSmartPtr<T>& ptr) {
    noteSlot(&ptr, &listOne<T>, &clearOne<T>);
  }
  template <class TPtr>
  void noteCountedPtrs(std::vector<TPtr>& pointers) {
    noteSlot(&pointers, &listMany<TPtr>, &clearMany<TPtr>);
  }

  // The id named an object that went when a read ended.
  bool wasLetGo(uint64_t id) const { return letGoIds.count(id) != 0; }
  // The stream's table was emptied: ids start over.
  void clearLetGo() { letGoIds.clear(); }

 private:
  struct CObject {
    const void* base;             // where the object starts, as its most derived class
    size_t extent;                // its size, 0 when unknown: counted pointers inside are its own
    uint64_t id;                  // its id in the stream
    const void* entered;          // the object as its table entry holds it
    CRefCounter* counted;         // its counted base, if any
    CRefCounter* held = nullptr;  // the read's count on it, while the read keeps one
    // Only links named it so far: nothing owns it. Links do not own, so the read lets such an
    // object go only with everything that could name it.
    bool linkOnly = false;
    bool gone = false;           // let go by a failed record
    size_t spanEnd = 0;          // what was made or entered while its record was read ends here
    size_t sameAs = 0;           // the first entry of the read for the same counted object
    size_t slotStart = 0;        // the first slot noted after it was made
    size_t owner = NotRead;      // the object whose plain pointer took it over from links
    size_t parent = NotRead;     // the object in whose record it was made or entered
    TDestroy destroy = nullptr;  // discarded: the read deletes it
  };
  struct CFrame {
    size_t object;       // NotRead for a caller's scope
    uint64_t madeAfter;  // objects made by reads once it was
    bool taken = false;
  };
  struct CSlot {
    size_t holder;
    void* address;
    TListHeld listHeld;
    TClearAmong clearAmong;
  };
  // Going objects and the order they go in: counted ones that another going object holds
  // only lose the read's count; the others are let go of (or deleted) in turn.
  struct CGarbage {
    std::vector<size_t> counted;    // places, ascending
    std::vector<size_t> uncounted;  // places of deleted objects, ascending
  };
  class CPlaceIndex;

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
  void startRead();
  void endRead();
  CPlace append(const CObject& object);
  size_t innermostObject() const;
  std::vector<const CSlot*> slotsFrom(size_t first) const;
  CGarbage findGarbage(const std::vector<size_t>& candidates,
                       const std::vector<size_t>& uncountedGoing, size_t first, bool& anyStays);
  std::vector<size_t> release(const CGarbage& garbage, bool breakCycles);
  void releaseFromPasses(std::vector<bool>& dead);
  void forgetDead(std::vector<bool>& dead, const std::vector<bool>& keptByRead);
  void forgetEntry(const CObject& object);
  void keepDiscarded(size_t index);

  TForget forget;
  std::vector<CFrame> frames;
  uint64_t made = 0;
  uint64_t readsBegun = 0;
  std::vector<CObject> objects;
  size_t unfreed = 0;  // objects from here on were let go by a failed record
  // Objects of the read given to it to delete at its end (those deleted since are not counted
  // off): while none are, a pointer naming an object need not look for them.
  size_t discarded = 0;
  std::vector<CSlot> slots;
  std::map<const CRefCounter*, size_t> firstEntries;  // per counted object of the read
  std::set<uint64_t> letGoIds;  // ids of objects a read made and let go when it ended
};

template <class T>
void CReadLedger::clearIfAmong(CSmartPtr<T>& ptr, const TCounted& targets) {
  CRefCounter* counted = ptr.get();
  if (counted && std::binary_search(targets.begin(), targets.end(), counted)) ptr = nullptr;
}

}  // namespace Util
