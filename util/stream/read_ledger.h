#pragma once
// What a stream read makes, enters and names, and how it lets go of it.
//
// A read is the outermost shared-object record and everything read inside it. Each object has
// one kind of holder, fixed by its class: a counted object is held by counted pointers, an
// uncounted one by the one plain pointer that made it or took it over from links; links hold
// nothing. The read itself holds a count on every counted object it makes or names until it
// ends, so that a record that lets go of one (a retired field read into a local) frees nothing
// a later pointer of the read may name; it deletes, at its end, what it made for a retired
// field and no plain pointer took.
//
// Letting go, newest first: the read's counts go and the uncounted objects it made that no
// plain pointer owns are deleted; an object a link named goes only after every other, and after
// the objects whose links name it, and so does whatever plain owner would delete it. A failed
// record lets go of what it made that way, whatever named it; a read that ends leaves what only
// links of objects that stay name, owned by nothing. A failed record whose plain pointer took
// over an object that a link from before it names, or whose record encloses it, cannot free it
// while that link or record remains: the records around it fail too, and it goes with the one
// that made the object.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "util/base/smart_ptr.h"
#include "util/stream/holds.h"
#include "util/stream/storage.h"

namespace Util {

class CReadLedger {
 public:
  // Indices of objects and records of one read; None for no object (the caller, outside any).
  using TIndex = uint32_t;
  static constexpr TIndex None = UINT32_MAX;
  // How a pointer names an object.
  enum class ESight : uint8_t {
    Counts,    // a counted pointer
    Owns,      // a plain pointer: it owns what it makes or takes over
    Links,     // a pointer that never owns
    Discards,  // a retired field: the read holds what it makes until it ends
  };
  // Why a pointer may not name an object it names.
  enum class ERefusal : uint8_t {
    Accepted,
    HoldsItsHolder,  // the object holds, or owns, the one whose record names it: a cycle
    SecondOwner,     // a plain pointer owns the object already
    OwnsEntered,     // an object entered under an id is its maker's
    OwnsEarlier,     // an object of an earlier read
  };
  // Where an object stands among the reads of one stream.
  struct CPlace {
    uint32_t read = 0;
    TIndex index = None;
  };
  using TDestroy = void (*)(const void*);
  // An object as the stream's table keeps it.
  struct CObjectInfo {
    uint32_t ref;          // its entry in the stream's table
    const void* entered;   // the object as the table entry holds it
    CRefCounter* counted;  // its counted base, if any
    bool tells;            // counted or streamable: it tells its death
    TDestroy destroy;      // deletes it, when it is uncounted and the read makes it
  };
  // Told each entry whose object may be gone: a later pointer naming it is refused.
  using TForget = std::function<void(uint32_t ref, const void* entered)>;

  explicit CReadLedger(TForget forgetId) : forget(std::move(forgetId)) {}
  CReadLedger(const CReadLedger&) = delete;
  CReadLedger& operator=(const CReadLedger&) = delete;

  bool inRead() const { return !frames.empty(); }
  // The read is letting go of its objects: a destructor it runs may not read the same stream.
  bool lettingGo() const { return lettingGoNow; }
  // A record failed that the records enclosing it may not skip: every one fails in turn.
  bool mustFail() const { return failing; }

  // A scope of the caller's that holds what is read inside it until it closes, as a record
  // would.
  void openRead();
  void closeRead();

  // An object made by a pointer read; its record begins.
  CPlace made(const CObjectInfo& object, ESight sight);
  // Its record ended: the count the outermost counted pointer takes over, or null.
  CRefCounter* endRecord(ESight sight);
  // Its record failed: what it made goes.
  void failRecord();
  // An object entered under an id by a record of the read. One the caller enters outside any
  // read belongs to no read: it is never entered here, and its id lives on.
  CPlace entered(const CObjectInfo& object);
  // A pointer named the object at place again (place may move to where this read keeps it).
  ERefusal named(CPlace& place, const CObjectInfo& object, ESight sight);
  // Its record is being read.
  bool beingRead(CPlace place) const { return isCurrent(place) && objects[place.index].beingRead; }
  // The object at place died.
  void died(CPlace place) {
    if (isCurrent(place)) objects[place.index].died = true;
  }
  // The stream forgot every id: nothing of an earlier read is named any more.
  void clear();

 private:
  enum class EKind : uint8_t {
    Made,     // made by a pointer read
    Entered,  // made by its record, entered under an id
    Kept,     // from before the read, held for a pointer of the read
    Taken,    // where a plain pointer took over an object made before it
  };
  static constexpr TIndex NotNamed = UINT32_MAX;
  // An object's indices keep 28 bits, so that its flags share their words and a large read
  // walks 32 bytes an object: a read names fewer objects than MaxObjects.
  static constexpr uint32_t IndexBits = 28;
  static constexpr uint32_t NoIndex = (uint32_t(1) << IndexBits) - 1;
  static constexpr TIndex MaxObjects = NoIndex - 2;
  static_assert(MaxObjects == StreamStorage::MaxRoundObjects, "a write writes what a read can");
  static uint32_t packed(TIndex index) { return index == None ? NoIndex : index; }
  static TIndex unpacked(uint32_t bits) { return bits == NoIndex ? None : bits; }
  // One a read makes, enters or names: kept small, as a large read has one for each object.
  struct CObject {
    // A counted object by its counted base, any other as the table entry holds it.
    const void* address;
    uint32_t ref;
    // The object whose record holds or owns it (its maker's or owner's), for the cycle check.
    uint32_t holderBits : IndexBits;
    uint32_t kind : 2;
    uint32_t tells : 1;
    uint32_t isCounted : 1;
    // The outermost record whose link named it, plus one (0 for the caller); NotNamed.
    uint32_t namedFromBits : IndexBits;
    uint32_t held : 1;       // the read holds a count on it
    uint32_t owned : 1;      // uncounted: a plain pointer owns it
    uint32_t byOwner : 1;    // made by a plain pointer, which owns it once its record ends
    uint32_t beingRead : 1;  // its record is being read
    // The records whose pointers hold or own it, as the least and greatest of them, plus one
    // (0 for the caller); none while the least is NotNamed. An uncounted object has one holder
    // at most, its plain owner: it keeps the place in its list of destroyers there instead.
    uint32_t firstHolderBits : IndexBits;
    uint32_t discarded : 1;  // made for a retired field
    uint32_t died : 1;       // its destructor ran, or the read deleted it
    uint32_t gone : 1;       // a failed record let go of it
    uint32_t : 1;
    uint32_t lastHolderBits : IndexBits;
    uint32_t late : 1;   // while letting go: goes after the others
    uint32_t stays : 1;  // while letting go: a link of an object that stays names it
    uint32_t : 2;
    // What was made or entered while its record was read ends here; Taken: the object taken
    // over.
    uint32_t spanEndBits : IndexBits;
    uint32_t : 4;

    CObject(const CObjectInfo& info, EKind objectKind, uint32_t destroyer)
        : address(info.counted ? static_cast<const void*>(info.counted) : info.entered),
          ref(info.ref),
          holderBits(NoIndex),
          kind(uint32_t(objectKind)),
          tells(info.tells),
          isCounted(info.counted != nullptr),
          namedFromBits(NoIndex),
          held(false),
          owned(false),
          byOwner(false),
          beingRead(false),
          firstHolderBits(NoIndex),
          discarded(false),
          died(false),
          gone(false),
          lastHolderBits(info.counted ? 0 : destroyer),
          late(false),
          stays(false),
          spanEndBits(0) {}
    EKind kindOf() const { return EKind(kind); }
    CRefCounter* counted() const {
      return isCounted ? static_cast<CRefCounter*>(const_cast<void*>(address)) : nullptr;
    }
    // An uncounted object as the table entry holds it.
    const void* entered() const { return address; }
    TIndex holder() const { return unpacked(holderBits); }
    void setHolder(TIndex index) { holderBits = packed(index); }
    TIndex namedFrom() const { return unpacked(namedFromBits); }
    TIndex firstHolder() const { return unpacked(firstHolderBits); }
    TIndex lastHolder() const {
      if (isCounted) return lastHolderBits;
      return firstHolderBits == NoIndex ? 0 : firstHolderBits;
    }
    void heldFrom(TIndex encoded) {
      if (firstHolderBits == NoIndex || encoded < firstHolderBits) firstHolderBits = encoded;
      if (isCounted && encoded > lastHolderBits) lastHolderBits = encoded;
    }
    // Its place in the read's list of destroyers, plus one; 0 for none.
    uint32_t destroy() const { return isCounted ? 0 : lastHolderBits; }
    TIndex spanEnd() const { return spanEndBits; }
    void setSpanEnd(TIndex index) { spanEndBits = index; }
    TIndex taken() const { return spanEndBits; }
  };
  static_assert(sizeof(void*) != 8 || sizeof(CObject) == 32, "a ledger entry is 32 bytes");
  // A record being read, and how many namings the read kept when it began: those naming what
  // the record makes come after, so a failed record looks at its own alone.
  struct CFrame {
    TIndex index;  // None for a caller's scope
    TIndex namingsAt;
  };

  // A link read inside the record of namer (None for the caller) named target.
  struct CNaming {
    TIndex namer;
    TIndex target;
  };

  bool isCurrent(CPlace place) const { return place.read == read && place.index < objects.size(); }
  // The record being read, None for the caller.
  TIndex innermost() const {
    for (size_t i = frames.size(); i-- > 0;)
      if (frames[i].index != None) return frames[i].index;
    return None;
  }
  TIndex size() const { return TIndex(objects.size()); }
  static TIndex encode(TIndex namer) { return namer == None ? 0 : namer + 1; }
  // Before anything of the read changes: past this its indices would not fit their fields.
  void makeRoom() const {
    if (size() + 1 >= MaxObjects) throwTooMany();
  }
  [[noreturn]] static void throwTooMany();
  bool keeps(TIndex namer, TIndex target) const;
  bool linksWithinGoing(const CObject& object, TIndex target) const;
  void hold(CObject& object);
  void appendHeld(CPlace& place, const CObjectInfo& object, EKind kind);
  void nameFrom(TIndex namer, TIndex target);
  // The object at index was named by a link of the record encoded (encode's value).
  void setNamedFrom(TIndex index, TIndex encoded) {
    objects[index].namedFromBits = packed(encoded);
    if (index < namedFromLowest) namedFromLowest = index;
  }
  bool markLate(TIndex first);
  void markStaying();
  // The place in the list of destroyers of destroy, plus one; 0 for none.
  uint32_t destroyerOf(TDestroy destroy);
  std::vector<TIndex> lateOrder(TIndex first, TIndex namingsAt, bool stays) const;
  void letGo(TIndex first, TIndex namingsAt, bool failed);
  void release(CObject& object, bool keep);
  void forgetUncounted(TIndex first);
  void forgetOwned(TIndex owner);
  void endRead();
  void append(const CObject& object) {
    if (!object.tells) ++untold;
    objects.push_back(object);
  }

  TForget forget;
  CKeptVector<CObject> objects;
  // Records being read, innermost last.
  std::vector<CFrame> frames;
  std::vector<TDestroy> destroyers;
  std::vector<CNaming> namings;
  CStreamHolds holds;  // by the objects' indices
  // The lowest index whose late or stays mark an earlier letting go may have left set (None for
  // none): a read that failed no record has none, and its end need not clear them.
  TIndex marksFrom = None;
  // The lowest index a link named (None for none): marking what goes late starts there, and a
  // read whose links named nothing marks nothing.
  TIndex namedFromLowest = None;
  // Objects of the read that tell no death: their ids are forgotten at its end, and a read
  // without any need not look for them.
  size_t untold = 0;
  uint32_t read = 1;  // the read objects belong to, counted from 1
  bool lettingGoNow = false;
  bool failing = false;
};

}  // namespace Util
