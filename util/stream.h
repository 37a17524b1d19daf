#pragma once
// Two-way streams: a persistent class has one serial operation that passes each field by
// reference; the stream stores the field when it writes and overwrites it when it reads.
// Values are stored little-endian, unpadded, exactly in the order of the serial calls.
#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "util/class_registry.h"
#include "util/smart_ptr.h"

namespace Util {

class CVector;
class CVector2f;
class CRGBA;
class CMatrix3;
class CMatrix34;
class CAABBox;
template <class T>
class CSmartPtr;

// A chunk tag as the 32-bit multi-character constant 'scne' would be (first letter in the
// most significant byte), so files hold the letters reversed: makeTag("scne") is stored "encs".
constexpr uint32_t makeTag(const char (&letters)[5]) {
  return (uint32_t(uint8_t(letters[0])) << 24) | (uint32_t(uint8_t(letters[1])) << 16) |
         (uint32_t(uint8_t(letters[2])) << 8) | uint32_t(uint8_t(letters[3]));
}

class EVersionException : public std::exception {
 public:
  const char* what() const noexcept override {
    return "Version in file greater than max supported version";
  }
};

// Stored data that cannot be right: a count larger than the bytes left, a class name that
// names an object of another kind, a pointer id reused for another type.
class EStreamFormatException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class IMStream {
 public:
  IMStream() = default;
  IMStream(const IMStream&) = delete;
  IMStream& operator=(const IMStream&) = delete;
  virtual ~IMStream() = default;

  // Transfers size bytes: from the stream into data when reading, the other way when writing.
  virtual void serialBuffer(void* data, uint32_t size) = 0;
  // Reading: replaces bytes with the next count bytes of the stream. Streams that hold their
  // bytes copy them over in one pass, without clearing the block first.
  virtual void readBytes(std::vector<uint8_t>& bytes, uint32_t count);
  virtual uint32_t getPosition() const { return 0; }
  // Bytes that can still be read; the largest value when the stream cannot tell.
  virtual uint64_t getBytesLeft() const { return UINT64_MAX; }

  bool isReading() const { return reading; }

  void serial(uint32_t& value) { serialBuffer(&value, 4); }
  void serial(int32_t& value) { serialBuffer(&value, 4); }
  void serial(float& value) { serialBuffer(&value, 4); }
  void serial(uint8_t& value) { serialBuffer(&value, 1); }
  void serial(char& value) { serialBuffer(&value, 1); }
  void serial(bool& value);
  void serial(uint16_t& value) { serialBuffer(&value, 2); }
  void serial(uint64_t& value) { serialBuffer(&value, 8); }
  void serial(std::string& text);

  // A 32-bit enumeration or flag word.
  template <class E>
  void serialEnum(E& value) {
    static_assert(sizeof(E) <= 4, "enumerations are stored in 32 bits");
    uint32_t word = uint32_t(value);
    serial(word);
    if (reading) value = E(word);
  }

  // Writes the tag; reading consumes four bytes without comparing them.
  void serialTag(uint32_t tag);
  // Writes current and returns it; reading returns the stored version and throws
  // EVersionException when it is above current.
  uint32_t serialVersion(uint32_t current);

  void serial(CVector& v);
  void serial(CVector& a, CVector& b);
  void serial(CVector& v, uint32_t& word);
  void serial(uint32_t& word, bool& flag);
  void serial(uint32_t& a, uint32_t& b);
  void serial(CRGBA& colour);
  // Nine floats, row by row.
  void serial(CMatrix3& m);
  void serial(CMatrix34& m);

  // A record of two values (first, second): two vectors, two words.
  template <class TPair>
  void serialPair(TPair& pair) {
    serial(pair.first);
    serial(pair.second);
  }
  // Texture coordinates: u (x), then v (y).
  void serialPair(CVector2f& uv);
  template <class TPair>
  void serialVectorPair(TPair& pair) {
    serialPair(pair);
  }
  // A box: its minimum corner, then its maximum corner.
  void serialVectorPair(CAABBox& box);

  // 32-bit count, then the elements; reading resizes first. Elements are floats, bytes,
  // vectors or strings.
  template <class T, class A>
  void serialVector(std::vector<T, A>& values) {
    static_assert(std::is_same_v<T, float> || std::is_same_v<T, uint8_t> ||
                      std::is_same_v<T, CVector> || std::is_same_v<T, std::string>,
                  "vectors of floats, bytes, CVector or std::string");
    serialElements(values);
  }

  // An object held by value that has its own serial operation.
  template <class T>
  void serialObject(T& object) {
    object.serial(*this);
  }

  // Shared objects travel as 64-bit ids (0 for null); the first sight of an object also
  // carries its record. serialPtr writes the class name before the record and creates the
  // object by name when reading; serialFixedPtr stores no name and creates a T.
  //
  // Reading holds every counted object it makes or enters until the outermost record ends, so
  // a record that lets go of one does not free it before then; at the end, those nothing else
  // holds go, and their ids name nothing afterwards. When a record fails, what was made inside
  // it and nothing outside holds goes before the exception leaves the stream, the way releases
  // would: an object goes while what it holds is alive and still held by its pointers, and
  // pointers between objects are left as they are, except that a counted pointer closing a
  // cycle among them (back at an object the record reached it through) is cleared first. So
  // the destructor of a class whose counted pointers may form a cycle can meet one of them
  // null; nothing else changes under a destructor.
  //
  // For this, a serial operation keeps to the following while reading:
  // - a counted pointer (or vector of them) it reads into its object stays there, alive, until
  //   the record ends: not in an std::optional or a union the record resets, not in storage it
  //   moves. The stream notes where each one lies and looks at it again if the record fails;
  // - an object is made by new, through its registered factory or as a T. Its size, which
  //   tells which pointers are its own, comes from its class: registerClass with a factory
  //   that returns the class itself (a lambda, createInstanceOf), or the T of a typed pointer.
  //   Any allocator may stand behind new. A class registered through a plain TClassFactory has
  //   none of its pointers noted, so a failed read keeps what it holds rather than guess;
  // - an object it reads through a plain pointer that may own it (serialPtr, serialOwnedPtr
  //   into a T*) is that pointer's to delete, at any time; one it reads through a counted
  //   pointer or a link is never deleted by hand.
  template <class T>
  void serialPtr(T*& ptr);
  template <class T>
  void serialPtr(CSmartPtr<T>& ptr);
  template <class T>
  void serialFixedPtr(T*& ptr);
  template <class T>
  void serialFixedPtr(CSmartPtr<T>& ptr);
  // The same as serialPtr: a pointer whose class name travels with the object.
  template <class T>
  void serialPolyPtr(T*& ptr) {
    serialPtr(ptr);
  }
  template <class T>
  void serialPolyPtr(CSmartPtr<T>& ptr) {
    serialPtr(ptr);
  }
  // serialPtr and serialFixedPtr for structures whose counted pointers never form a cycle (an
  // expression's operands): reading refuses a pointer to an object whose own record is still
  // being read, which would keep itself alive and loop whoever walks the structure.
  template <class T>
  void serialAcyclicPtr(CSmartPtr<T>& ptr) {
    serialPointer<true>(ptr, ELink::Acyclic);
  }
  template <class T>
  void serialAcyclicFixedPtr(CSmartPtr<T>& ptr) {
    serialPointer<false>(ptr, ELink::Acyclic);
  }
  // serialFixedPtr for a pointer back at the object that owns this one (a part's owner): it
  // never owns what it points at, so reading it inside the owner's record cannot make the
  // part take its owner over (see readPointer).
  template <class T>
  void serialOwnerPtr(T*& ptr) {
    serialPointer<false>(ptr, ELink::Owner);
  }
  // serialOwnerPtr for parts always stored inside their owner's record: reading refuses any
  // object but one whose record encloses this one, before making anything. A part stored on
  // its own with its owner would come back owned by an object nothing else holds.
  template <class T>
  void serialEnclosingOwnerPtr(T*& ptr) {
    serialPointer<false>(ptr, ELink::EnclosingOwner);
  }
  // serialPtr and serialPtrVector for links that never own what they point at (the objects a
  // part acts on): like an owner pointer, reading one inside the record of the object it names
  // does not count as taking that object over, so a failed read of it still frees it.
  // serialPtr for a pointer that owns what it names alone (a part held by one owner): reading
  // refuses an object read before or still being read, which would end up with two owners or
  // own itself.
  template <class T>
  void serialOwnedPtr(T*& ptr) {
    serialPointer<true>(ptr, ELink::Owned);
  }
  template <class T>
  void serialLinkPtr(T*& ptr) {
    serialPointer<true>(ptr, ELink::Link);
  }
  template <class T>
  void serialLinkPtrVector(std::vector<T*>& pointers) {
    if (!reading) {
      serialCount(pointers.size(), 8);
      for (T*& ptr : pointers) serialLinkPtr(ptr);
      return;
    }
    // Filled as pointers are read, so that one cut short leaves only the links read whole.
    const uint32_t count = serialCount(pointers.size(), 8);
    pointers.clear();
    pointers.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      T* ptr = nullptr;
      serialLinkPtr(ptr);
      pointers.push_back(ptr);
    }
  }
  // 32-bit count, then each element through serialPtr; reading replaces the content with
  // the pointers read, appended one by one: a read that fails part way leaves the vector
  // holding only the pointers read whole.
  template <class TPtr>
  void serialPtrVector(std::vector<TPtr>& pointers);

  // Shared objects nested deeper than this inside one another while reading are refused,
  // so that a crafted stream cannot exhaust the call stack.
  static constexpr uint32_t MaxPointerDepth = 1024;
  // Reading: how many shared-object records enclose this point (1 inside the outermost).
  uint32_t getPointerDepth() const { return pointerDepth; }

  // Record formats that carry ids of their own share this table: the object entered under
  // id (null when none is), and entering one.
  template <class T>
  T* findSharedObject(uint64_t id) const {
    auto known = pointerTable.find(id);
    return known == pointerTable.end() ? nullptr : entryAs<T>(known->second);
  }
  template <class T>
  void addSharedObject(uint64_t id, T* object) {
    noteEntered(pointerTable[id] = makeEntry(object), id);
  }
  // An object that exists before the stream names it (made by other means than a pointer
  // record): writing writes its id and enters it; reading reads an id and enters the object
  // under it. Later pointers to the object in the same stream then travel as that id alone.
  template <class T>
  void serialObjectId(T* object);

  // Holds one count on a shared object for as long as the stream lives, so that its table
  // entry never outlives it.
  void keepAlive(CRefCounter* object) { keptObjects.emplace_back(object); }

  // Reading: throws EStreamFormatException unless count elements of at least elementSize
  // bytes each are left. Call it before sizing anything from a stored count.
  void checkCount(uint64_t count, uint64_t elementSize) const;

 protected:
  void setReading(bool isReading) { reading = isReading; }
  void clearPointerTable() {
    pointerTable.clear();
    writtenIds.clear();
    letGoIds.clear();
  }

  // True when the stream reads (set by the concrete stream when opened or reset).
  bool reading = false;

 private:
  static constexpr size_t NotRead = SIZE_MAX;
  struct CPointerEntry {
    void* object;                // the pointer as the reader or writer typed it
    const std::type_info* type;  // that type
    IClassable* classable;       // the same object through its classable base, if any
    CRefCounter* counted;        // the same object through its counted base, if any
    bool beingRead = false;      // its record is still being read
    uint32_t readDepth = 0;      // while it is: the depth of its record in recordsRead
    uint64_t read = 0;           // the read that made or entered it (see readsBegun)
    size_t readIndex = NotRead;  // and its place in that read's readObjects
  };
  // Per record being read, from the outermost: its object's place in readObjects, and whether
  // a pointer that may own the object was read meanwhile. Kept apart from the table, which a
  // failed read inside the record clears.
  struct CRecordRead {
    size_t object;
    bool taken = false;
  };
  // Per object made or entered by the read in progress (from its outermost record on), in
  // order: what the end of the read and a failed record need to let go of what it made.
  struct CReadObject {
    const void* base;             // where the object starts, as its most derived class
    size_t extent;                // its size, 0 when unknown: counted pointers inside are its own
    uint64_t id;                  // its id in the stream
    const void* entered;          // the object as its table entry holds it
    CRefCounter* counted;         // its counted base, if any
    CRefCounter* held = nullptr;  // the read's count on it, while the read keeps one
    // Held although nothing counted it: only links named it so far. Links do not own, so the
    // read lets such an object go only with everything that could name it.
    bool linkOnly = false;
    bool gone = false;   // let go by a failed record
    size_t spanEnd = 0;  // what was made or entered while its record was read ends here
    size_t sameAs = 0;   // the first entry of the read for the same counted object
  };
  // A counted pointer, or a vector of them, that lies inside an object made by the read and
  // was read in that object's record: seen from the failed record, a count that object holds.
  // Only the pointer's place is noted; what it holds is looked at when a record fails.
  struct CHeldSlot {
    using TCounted = std::vector<CRefCounter*>;
    template <class TPtr>
    struct CIsCounting : std::false_type {};
    template <class T>
    struct CIsCounting<CSmartPtr<T>> : std::true_type {};

    // Appends what the slot holds.
    template <class T>
    static void list(const void* slot, TCounted& held) {
      if (CRefCounter* counted = static_cast<const CSmartPtr<T>*>(slot)->get())
        held.push_back(counted);
    }
    template <class T>
    static void clear(void* slot, const TCounted& targets) {
      clearIfAmong(*static_cast<CSmartPtr<T>*>(slot), targets);
    }
    template <class TPtr>
    static void listVector(const void* slot, TCounted& held) {
      for (const TPtr& ptr : *static_cast<const std::vector<TPtr>*>(slot))
        if (CRefCounter* counted = ptr.get()) held.push_back(counted);
    }
    template <class TPtr>
    static void clearVector(void* slot, const TCounted& targets) {
      for (TPtr& ptr : *static_cast<std::vector<TPtr>*>(slot)) clearIfAmong(ptr, targets);
    }
    // Lets go of what ptr holds when it is among targets (sorted).
    template <class T>
    static void clearIfAmong(CSmartPtr<T>& ptr, const TCounted& targets) {
      CRefCounter* counted = ptr.get();
      if (counted && std::binary_search(targets.begin(), targets.end(), counted)) ptr = nullptr;
    }

    size_t holder;  // its object's place in readObjects
    void* address;
    void (*listHeld)(const void*, TCounted&);
    void (*clearAmong)(void*, const TCounted&);
  };
  // What a pointer read may point at: anything, no object whose record is still being read,
  // its owner, its owner whose record encloses this one, anything without owning it, or only
  // an object it makes.
  enum class ELink { Shared, Acyclic, Owner, EnclosingOwner, Link, Owned };

  // serialPtr and serialFixedPtr, told apart by whether the class name travels.
  template <bool byClassName, class T>
  void serialPointer(T*& ptr, ELink link = ELink::Shared);
  template <bool byClassName, class T>
  void serialPointer(CSmartPtr<T>& ptr, ELink link = ELink::Shared);
  template <class T, bool byClassName>
  T* readPointer(CRefCounter*& held, ELink link, bool pointerCounts);
  template <class T>
  static CRefCounter* countedPart(T* object);
  template <class T, bool byClassName>
  void writePointer(T* ptr);
  template <class T>
  T* createByClassName(size_t& extent);
  template <class T>
  T* entryAs(const CPointerEntry& entry) const;
  template <class T>
  static CPointerEntry makeEntry(T* object);
  template <class T>
  static const void* objectAddress(T* ptr);
  // Writing: the id of the object at address. Ids count objects in order of first sight, so
  // that equal content writes equal bytes; isNew tells whether this is the first sight.
  uint64_t writtenId(const void* address, bool& isNew);

  // Reading: bookkeeping of readObjects as objects are made or entered and the counted
  // pointers inside them read, and of the read's counts on them; the end of a record and of
  // the outermost one; a failed record.
  size_t noteMade(CPointerEntry& entry, uint64_t id, const void* base, size_t extent);
  void noteEntered(CPointerEntry& entry, uint64_t id);
  void noteResolved(const CPointerEntry& entry, ELink link, bool pointerCounts);
  void noteSlot(void* address, void (*listHeld)(const void*, CHeldSlot::TCounted&),
                void (*clearAmong)(void*, const CHeldSlot::TCounted&));
  CRefCounter* endRecord(size_t index, ELink link, bool pointerCounts);
  void endRead();
  void forgetWithParts(size_t index);
  void forgetId(const CReadObject& read);
  std::vector<size_t> planRelease(size_t failed, bool failedGoes, bool uncountedGoes);
  void releaseMadeInside(size_t failed, const std::vector<size_t>& order);
  std::vector<size_t> findGarbage(size_t failed, bool failedGoes, bool uncountedGoes);
  std::vector<size_t> breakCyclesAndOrder(const std::vector<size_t>& garbage);
  std::vector<const CHeldSlot*> slotsFrom(size_t first) const;
  class CPlaceIndex;
  CPlaceIndex heldPlaces(const std::vector<size_t>& places) const;
  void appendReadObject(CPointerEntry& entry, const CReadObject& read);

  // Writes size as the 32-bit count, or reads the count and checks it against the bytes left.
  uint32_t serialCount(size_t size, uint64_t elementSize);
  void serialElements(std::vector<float>& values);
  // Bytes in any storage: reading sizes it as the storage sizes, then reads over it.
  template <class A>
  void serialElements(std::vector<uint8_t, A>& bytes) {
    const uint32_t count = serialCount(bytes.size(), 1);
    if (reading) bytes.resize(count);
    serialByteRun(bytes.data(), count);
  }
  void serialByteRun(uint8_t* bytes, uint32_t count);
  void serialElements(std::vector<CVector>& vectors);
  void serialElements(std::vector<std::string>& texts);
  [[noreturn]] static void throwWrongType(const std::string& what);

  std::map<uint64_t, CPointerEntry> pointerTable;
  std::map<const void*, uint64_t> writtenIds;  // writing: object address -> id
  std::vector<CSmartPtr<CRefCounter>> keptObjects;
  uint32_t pointerDepth = 0;  // shared-object records being read inside one another
  std::vector<CRecordRead> recordsRead;
  uint64_t objectsMade = 0;  // objects made by reads so far
  std::vector<CReadObject> readObjects;
  size_t readUnfreed = 0;  // readObjects from here on were let go by a failed record
  std::vector<CHeldSlot> heldSlots;
  std::set<uint64_t> letGoIds;  // ids of objects a read made and let go when it ended
  uint64_t readsBegun = 0;      // outermost reads so far
  std::map<const CRefCounter*, size_t> firstEntries;  // per counted object of the read
};

// ---- pointer operations ----

template <class T>
void IMStream::serialPtr(T*& ptr) {
  serialPointer<true>(ptr);
}

template <class T>
void IMStream::serialPtr(CSmartPtr<T>& ptr) {
  serialPointer<true>(ptr);
}

template <class T>
void IMStream::serialFixedPtr(T*& ptr) {
  serialPointer<false>(ptr);
}

template <class T>
void IMStream::serialFixedPtr(CSmartPtr<T>& ptr) {
  serialPointer<false>(ptr);
}

template <bool byClassName, class T>
void IMStream::serialPointer(T*& ptr, ELink link) {
  if (!reading) {
    writePointer<T, byClassName>(ptr);
    return;
  }
  CRefCounter* held = nullptr;
  ptr = readPointer<T, byClassName>(held, link, false);
  if (held) held->releaseWithoutDelete();
}

template <bool byClassName, class T>
void IMStream::serialPointer(CSmartPtr<T>& ptr, ELink link) {
  if (!reading) {
    writePointer<T, byClassName>(ptr);
    return;
  }
  CRefCounter* held = nullptr;
  ptr = readPointer<T, byClassName>(held, link, true);
  if (held) held->release();
  noteSlot(&ptr, &CHeldSlot::list<T>, &CHeldSlot::clear<T>);
}

template <class TPtr>
void IMStream::serialPtrVector(std::vector<TPtr>& pointers) {
  if (!reading) {
    serialCount(pointers.size(), 8);
    for (TPtr& ptr : pointers) serialPtr(ptr);
    return;
  }
  const uint32_t count = serialCount(pointers.size(), 8);
  pointers.clear();
  pointers.reserve(count);
  if constexpr (CHeldSlot::CIsCounting<TPtr>::value)
    noteSlot(&pointers, &CHeldSlot::listVector<TPtr>, &CHeldSlot::clearVector<TPtr>);
  for (uint32_t i = 0; i < count; ++i) {
    TPtr ptr{};
    serialPtr(ptr);
    pointers.push_back(std::move(ptr));
  }
}

template <class T>
const void* IMStream::objectAddress(T* ptr) {
  // One id per object, whichever base the caller writes it through.
  const void* address = ptr;
  if constexpr (std::is_polymorphic_v<T>) address = dynamic_cast<const void*>(ptr);
  return address;
}

template <class T>
void IMStream::serialObjectId(T* object) {
  if (!object) throw std::invalid_argument("IMStream::serialObjectId: no object");
  if (!reading) {
    bool isNew = false;
    uint64_t id = writtenId(objectAddress(object), isNew);
    // A reader would already hold another object under this id.
    if (!isNew) throw std::logic_error("IMStream::serialObjectId: the object was written before");
    serial(id);
    pointerTable[id] = makeEntry(object);
    return;
  }
  uint64_t id = 0;
  serial(id);
  if (id == 0) throw EStreamFormatException("corrupt stream: an object entered under id 0");
  const CPointerEntry entry = makeEntry(object);
  auto known = pointerTable.find(id);
  if (known != pointerTable.end()) {
    const CPointerEntry& held = known->second;
    const bool same = held.classable ? held.classable == entry.classable : held.object == object;
    if (!same)
      throw EStreamFormatException("corrupt stream: id " + std::to_string(id) +
                                   " names two objects");
  }
  noteEntered(pointerTable[id] = entry, id);
}

template <class T>
IMStream::CPointerEntry IMStream::makeEntry(T* object) {
  IClassable* classable = nullptr;
  if constexpr (std::is_base_of_v<IClassable, T>)
    classable = object;
  else if constexpr (std::is_polymorphic_v<T>)
    classable = dynamic_cast<IClassable*>(object);
  return CPointerEntry{object, &typeid(T), classable, countedPart(object)};
}

template <class T>
T* IMStream::entryAs(const CPointerEntry& entry) const {
  if (*entry.type == typeid(T)) return static_cast<T*>(entry.object);
  if constexpr (std::is_polymorphic_v<T>) {
    if (entry.classable)
      if (T* object = dynamic_cast<T*>(entry.classable)) return object;
  }
  throwWrongType(std::string("pointer id names an object that is not a ") + typeid(T).name());
}

template <class T>
T* IMStream::createByClassName(size_t& extent) {
  static_assert(std::is_polymorphic_v<T>, "objects created by class name are polymorphic");
  std::string className;
  serial(className);
  IClassable* created = createClassInstance(className);
  if (!created) throw std::bad_alloc();
  T* object = dynamic_cast<T*>(created);
  if (!object) {
    delete created;
    throwWrongType("class " + className + " is not a " + typeid(T).name());
  }
  extent = registeredObjectSize(*created);
  return object;
}

template <class T>
CRefCounter* IMStream::countedPart(T* object) {
  if constexpr (std::is_base_of_v<CRefCounter, T>)
    return object;
  else if constexpr (std::is_polymorphic_v<T>)
    return dynamic_cast<CRefCounter*>(object);
  else
    return nullptr;
}

template <class T, bool byClassName>
T* IMStream::readPointer(CRefCounter*& held, ELink link, bool pointerCounts) {
  uint64_t id = 0;
  serial(id);
  if (id == 0) return nullptr;
  auto known = pointerTable.find(id);
  if (link == ELink::EnclosingOwner && (known == pointerTable.end() || !known->second.beingRead))
    throw EStreamFormatException("corrupt stream: a part stored outside its owner's record");
  if (known != pointerTable.end()) {
    if (link == ELink::Owned)
      throw EStreamFormatException("corrupt stream: an object owned by two pointers");
    if (known->second.beingRead && link == ELink::Acyclic)
      throw EStreamFormatException("corrupt stream: an object refers to itself through its parts");
    T* object = entryAs<T>(known->second);
    // Only a pointer that resolved can have taken the object over.
    if (known->second.beingRead && link == ELink::Shared)
      recordsRead[known->second.readDepth].taken = true;
    noteResolved(known->second, link, pointerCounts);
    return object;
  }

  if (pointerDepth >= MaxPointerDepth)
    throw EStreamFormatException("corrupt stream: shared objects nested more than " +
                                 std::to_string(MaxPointerDepth) + " deep");
  // Its record was read before; what it made is gone, and the record is not here again.
  if (letGoIds.count(id))
    throw EStreamFormatException("corrupt stream: id " + std::to_string(id) +
                                 " names an object that no record kept");
  T* object = nullptr;
  size_t extent = 0;
  if constexpr (byClassName) {
    object = createByClassName<T>(extent);
  } else {
    object = new T;
    extent = sizeof(T);
  }
  // Entered before the record is read, so that the record may refer back to the object.
  CPointerEntry& entry = pointerTable[id] = makeEntry(object);
  entry.beingRead = true;
  entry.readDepth = pointerDepth;
  const uint64_t made = ++objectsMade;
  // A counted object is held by the read from here on: a record that takes a count on its
  // object and lets it go again must not delete it.
  const size_t index = noteMade(entry, id, objectAddress(object), extent);
  CRefCounter* counted = entry.counted;
  ++pointerDepth;
  recordsRead.push_back({index});
  try {
    object->serial(*this);
  } catch (...) {
    --pointerDepth;
    // An uncounted object may have been taken over by an object made inside its record, which
    // then frees it (a system that lists the process being read): that object needs a pointer
    // to it, read while the record was. Without one (pointers back at an owner and links do
    // not count), nothing but this read holds the object. Once the table is cleared no
    // pointer can reach the object any more, so what was noted before decides.
    const bool untaken = objectsMade == made || !recordsRead.back().taken;
    recordsRead.pop_back();
    // Objects of the failed read may be gone; no later read may resolve to them.
    pointerTable.clear();
    // A counted object kept by a manager stays the manager's to free. An uncounted one that
    // goes goes first, while what it holds is alive; the counted ones go in the order a
    // release would take.
    const bool uncountedGoes = !counted && untaken;
    const std::vector<size_t> order =
        planRelease(index, counted && !counted->getCreator(), uncountedGoes);
    if (uncountedGoes) delete object;
    releaseMadeInside(index, order);
    if (recordsRead.empty()) endRead();
    throw;
  }
  // Looked up again: a failed read inside the record, caught there, clears the table.
  const auto entered = pointerTable.find(id);
  if (entered != pointerTable.end()) entered->second.beingRead = false;
  --pointerDepth;
  recordsRead.pop_back();
  held = endRecord(index, link, pointerCounts);
  if (recordsRead.empty()) endRead();
  return object;
}

template <class T, bool byClassName>
void IMStream::writePointer(T* ptr) {
  bool isNew = false;
  uint64_t id = ptr ? writtenId(objectAddress(ptr), isNew) : 0;
  serial(id);
  if (id == 0 || !isNew) return;
  if constexpr (byClassName) {
    std::string className;
    ptr->getClassName(className);
    serial(className);
  }
  pointerTable[id] = makeEntry(ptr);
  ptr->serial(*this);
}

}  // namespace Util
