#pragma once
// Two-way streams: a persistent class has one serial operation that passes each field by
// reference; the stream stores the field when it writes and overwrites it when it reads.
// Values are stored little-endian, unpadded, exactly in the order of the serial calls.
#include <algorithm>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "util/class_registry.h"
#include "util/read_ledger.h"
#include "util/smart_ptr.h"
#include "util/string_util.h"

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

// Stored data that cannot be right: a read past the end, a count larger than the bytes left,
// an unknown class name or one that names an object of another kind, a pointer id reused for
// another type. Every failure of a read of damaged data is one, or derives from it.
class EStreamFormatException : public std::runtime_error {
 public:
  explicit EStreamFormatException(const std::string& text)
      : std::runtime_error(text), message(text) {}
  explicit EStreamFormatException(const char* text) : std::runtime_error(text), message(text) {}
  const char* what() const noexcept override { return message.what(); }
  // Adds the class of the shared-object record the failure happened in to the message: the
  // innermost one, which the stream names first; later calls change nothing.
  void nameRecord(const std::string& className);
  // Puts the file the damaged data came from in front of the message, unless it names the
  // file already; later calls change nothing.
  void nameFile(const std::string& path);

 private:
  std::runtime_error message;  // copied without throwing, as an exception must be
  bool recordNamed = false;
  bool fileNamed = false;
};

// A record newer than the reader knows: damaged data as far as the reader can tell.
class EVersionException : public EStreamFormatException {
 public:
  EVersionException()
      : EStreamFormatException("Version in file greater than max supported version") {}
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
  // a record that lets go of one does not free it before then. At the end the read lets go of
  // them as if it had never held them: each dies inside its holder's destructor, wherever that
  // keeps its pointer. The id of a counted or streamable object names nothing once it died,
  // whenever that was (in the read, between reads of the stream, in another stream's read): a
  // pointer naming it is refused. When a record
  // fails, what was made inside it and nothing outside holds goes the same way before the
  // exception leaves the stream, except that a noted counted pointer closing a cycle among them
  // is cleared first: the destructor of a class whose counted pointers may form a cycle can meet
  // one of them null. A pointer of the read that does not count (a link, a plain pointer) never
  // names a freed object: what it names, with the record let go of that would free it, stays,
  // owned by nothing. What a failed record made and something outside holds stays; such a
  // pointer naming it later makes the read keep a count on it until the end, or is refused when
  // it is uncounted, as it is when it is an uncounted object from before the record that one of
  // the record's objects took over through a plain pointer (one that tells no death names
  // nothing afterwards). A destructor run as the read lets go may not read the same stream: that
  // read is refused.
  //
  // For this, a serial operation keeps to the following while reading:
  // - a counted pointer (or vector of them) it reads into its object stays there, alive, until
  //   the record ends: not in an std::optional or a union the record resets, not in storage it
  //   moves. The stream notes where each one lies, to clear cycles if the record fails;
  // - an object is made by new, through its registered factory or as a T. Its size, which
  //   tells which pointers are its own, comes from its class: registerClass with a factory
  //   that returns the class itself (a lambda, createInstanceOf), or the T of a typed pointer.
  //   Any allocator may stand behind new. A class registered through a plain TClassFactory has
  //   none of its pointers noted, so a failed read keeps what it holds rather than guess;
  // - an object it reads through a plain pointer that may own it (serialPtr, serialOwnedPtr
  //   into a T*) is that pointer's to delete, but not before the outermost record ends: until
  //   then the stream may still name it. A field a newer version no longer keeps is read with
  //   discardPtr, not read and deleted; what it made that a plain pointer that may own it then
  //   names is that pointer's. An object read through a counted pointer or a link is never
  //   deleted by hand. So a plain pointer that does not own what it names is read as a link
  //   (serialLinkPtr): a stream in which a second plain pointer that may own it names an
  //   uncounted object is refused as damaged, since both would delete it. One that names an
  //   object whose record is still being read takes nothing (a pointer back at an owner) only
  //   from the parts read along owning pointers from it; from anything else it takes the object
  //   over, and is refused as a second owner if the pointer that made it may own it.
  //
  // Writing holds a count on each counted object it writes until the outermost record written
  // ends, so that an object a record makes for the write and lets go of cannot leave its
  // address to the next one: within that write an address means one object. Then those nothing
  // else holds go, and their addresses with them. Any other object written (uncounted, or held
  // elsewhere when the write ends) keeps its id for as long as the stream writes, and must live
  // as long: a later object at its address would be written as a reference to it.
  //
  // Writing refuses, before it writes past it, nesting the reader would refuse.
  template <class T>
  void serialPtr(T*& ptr);
  template <class T>
  void serialPtr(CSmartPtr<T>& ptr);
  template <class T>
  void serialFixedPtr(T*& ptr);
  template <class T>
  void serialFixedPtr(CSmartPtr<T>& ptr);
  // Reading: reads a pointer of an older version's record that the object no longer keeps.
  // What it made goes when the outermost record ends, as a retired counted field read into a
  // local would (see above).
  template <class T>
  void discardPtr() {
    discardPointer<true, T>();
  }
  template <class T>
  void discardFixedPtr() {
    discardPointer<false, T>();
  }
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
    CPointerEntry& entry = pointerTable[id] = makeEntry(object);
    if (reading)
      entry.place = ledger.enteredObject(id, entry.object, entry.counted, entry.classable);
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
    lastWrittenId = 0;
    ledger.clearLetGo();
  }

  // True when the stream reads (set by the concrete stream when opened or reset).
  bool reading = false;

 private:
  struct CPointerEntry {
    void* object;                 // the pointer as the reader or writer typed it
    const std::type_info* type;   // that type
    IClassable* classable;        // the same object through its classable base, if any
    CRefCounter* counted;         // the same object through its counted base, if any
    bool beingRead = false;       // its record is still being read
    size_t readFrame = 0;         // while it is: the read's frame for its record
    CReadLedger::CPlace place{};  // where the read that made or entered it keeps it

    // Made by a pointer read, not entered under an id.
    bool made = false;
    // Uncounted and made by the read: a plain pointer that may own it has taken it (its read
    // ended), and it deletes it once, so no second one may.
    bool ownedByPlain = false;
    // The pointer that made it may own it plainly: it takes it when its record ends.
    bool madeByPlainOwner = false;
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
  T* readPointer(CRefCounter*& held, ELink link, bool pointerCounts,
                 CReadLedger::CPlace* madePlace = nullptr);
  template <bool byClassName, class T>
  void discardPointer();
  static CReadLedger::EHold holdOf(ELink link, bool pointerCounts);
  // A plain pointer that may own what it names (serialPtr into a T*).
  static bool ownsPlainly(ELink link, bool pointerCounts) {
    return !pointerCounts && (link == ELink::Shared || link == ELink::Owned);
  }
  void forgetId(uint64_t id, const void* entered);
  // Reading: throws when a destructor run by the read's let-go reads the same stream.
  void refuseWhileLettingGo() const {
    if (ledger.lettingGo()) throwReadWhileLettingGo();
  }
  [[noreturn]] static void throwReadWhileLettingGo();
  template <class TPtr>
  struct CIsCounting : std::false_type {};
  template <class T>
  struct CIsCounting<CSmartPtr<T>> : std::true_type {};
  template <class T>
  static CRefCounter* countedPart(T* object);
  template <class T, bool byClassName>
  void writePointer(T* ptr);
  template <class T>
  T* createByClassName(std::string& className, size_t& extent);
  template <class T>
  T* entryAs(const CPointerEntry& entry) const;
  template <class T>
  static CPointerEntry makeEntry(T* object);
  template <class T>
  static const void* objectAddress(T* ptr);
  template <class T>
  static void destroyAs(const void* object) {
    delete static_cast<const T*>(object);
  }
  // Writing: the id of the object at address. Ids count objects in order of first sight, so
  // that equal content writes equal bytes; isNew tells whether this is the first sight.
  uint64_t writtenId(const void* address, bool& isNew);
  // Writing: the outermost record written ended; lets go of the objects the write held.
  void endWrite();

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
  [[noreturn]] static void throwUnknownClass(const std::string& className);
  // Inside a handler: rethrows the exception being handled, naming className as the class of
  // the record that failed when it is a format error.
  [[noreturn]] static void rethrowNamingRecord(const std::string& className);

  std::map<uint64_t, CPointerEntry> pointerTable;
  std::map<const void*, uint64_t> writtenIds;  // writing: object address -> id
  uint64_t lastWrittenId = 0;
  // Writing: counted objects held until the outermost record written ends, in order written.
  struct CWriteHold {
    CRefCounter* object;
    const void* address;
  };
  std::vector<CWriteHold> writeHolds;
  std::vector<CSmartPtr<CRefCounter>> keptObjects;
  uint32_t pointerDepth = 0;  // shared-object records being read inside one another
  uint32_t writeDepth = 0;    // shared-object records being written inside one another
  CReadLedger ledger{[this](uint64_t id, const void* entered) { forgetId(id, entered); }};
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
  ledger.noteCountedPtr(ptr);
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
  if constexpr (CIsCounting<TPtr>::value) ledger.noteCountedPtrs(pointers);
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
  CPointerEntry& entered = pointerTable[id] = entry;
  entered.place = ledger.enteredObject(id, entered.object, entered.counted, entered.classable);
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
  throwWrongType("pointer id names an object that is not a " + readableTypeName(typeid(T)));
}

template <class T>
T* IMStream::createByClassName(std::string& className, size_t& extent) {
  static_assert(std::is_polymorphic_v<T>, "objects created by class name are polymorphic");
  serial(className);
  if (!isClassRegistered(className)) throwUnknownClass(className);
  IClassable* created = createClassInstance(className);
  if (!created) throw std::bad_alloc();
  T* object = dynamic_cast<T*>(created);
  if (!object) {
    delete created;
    throwWrongType("class " + escapeUnprintable(className) + " is not a " +
                   readableTypeName(typeid(T)));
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
T* IMStream::readPointer(CRefCounter*& held, ELink link, bool pointerCounts,
                         CReadLedger::CPlace* madePlace) {
  refuseWhileLettingGo();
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
    // A pointer back into a record still being read, from one of its parts (read along owning
    // pointers), closes a cycle; it takes nothing yet. Any other plain owner takes the object.
    CPointerEntry& named = known->second;
    if (ownsPlainly(link, pointerCounts) && named.made && !named.counted &&
        (!named.beingRead || !ledger.readAlongOwners(named.readFrame))) {
      if (named.ownedByPlain || (named.beingRead && named.madeByPlainOwner))
        throw EStreamFormatException("corrupt stream: id " + std::to_string(id) +
                                     " names an object another plain pointer owns");
      named.ownedByPlain = true;
    }
    // Only a pointer that resolved can have taken the object over.
    if (known->second.beingRead && link == ELink::Shared) ledger.markTaken(known->second.readFrame);
    if (!ledger.resolved(known->second.place, holdOf(link, pointerCounts)))
      throw EStreamFormatException("corrupt stream: id " + std::to_string(id) +
                                   " names an uncounted object a failed record left");
    return object;
  }

  if (pointerDepth >= MaxPointerDepth)
    throw EStreamFormatException("corrupt stream: shared objects nested more than " +
                                 std::to_string(MaxPointerDepth) + " deep");
  // Its record was read before; what it made is gone, and the record is not here again.
  if (ledger.wasLetGo(id))
    throw EStreamFormatException("corrupt stream: id " + std::to_string(id) +
                                 " names an object that no record kept");
  T* object = nullptr;
  size_t extent = 0;
  std::string className;
  if constexpr (byClassName) {
    object = createByClassName<T>(className, extent);
  } else {
    object = new T;
    extent = sizeof(T);
  }
  // Entered before the record is read, so that the record may refer back to the object.
  CPointerEntry& entry = pointerTable[id] = makeEntry(object);
  entry.beingRead = true;
  entry.made = true;
  entry.madeByPlainOwner = ownsPlainly(link, pointerCounts);
  entry.readFrame = ledger.frameCount();
  entry.place = ledger.madeObject(id, entry.object, entry.counted, entry.classable,
                                  objectAddress(object), extent, &destroyAs<T>,
                                  holdOf(link, pointerCounts) != CReadLedger::EHold::Links);
  if (madePlace) *madePlace = entry.place;
  ++pointerDepth;
  try {
    object->serial(*this);
  } catch (...) {
    // The object itself may be gone: its record may have let go of it.
    const std::string failedClass =
        byClassName ? escapeUnprintable(className) : readableTypeName(typeid(T));
    --pointerDepth;
    // What went forgets its ids; what stays may be named again, its record no longer read.
    if (const auto failed = pointerTable.find(id); failed != pointerTable.end())
      failed->second.beingRead = false;
    ledger.failRecord();
    rethrowNamingRecord(failedClass);
  }
  // Looked up again: a failed read inside the record, caught there, may have forgotten it.
  const auto entered = pointerTable.find(id);
  if (entered != pointerTable.end()) {
    entered->second.beingRead = false;
    entered->second.ownedByPlain |= ownsPlainly(link, pointerCounts);
  }
  --pointerDepth;
  held = ledger.endRecord(holdOf(link, pointerCounts));
  return object;
}

// The read holds what it reads here, as a retired counted field read into a local and let go;
// an uncounted object it made is the read's to delete when it ends.
template <bool byClassName, class T>
void IMStream::discardPointer() {
  if (!reading) throw std::logic_error("IMStream::discardPtr: only a read has a field to discard");
  refuseWhileLettingGo();
  struct CScope {
    CReadLedger& ledger;
    const bool opened = !ledger.inRead();
    explicit CScope(CReadLedger& reads) : ledger(reads) {
      if (opened) ledger.openRead();
    }
    ~CScope() {
      if (opened) ledger.closeRead();
    }
  } scope(ledger);
  CRefCounter* held = nullptr;
  CReadLedger::CPlace made;
  readPointer<T, byClassName>(held, ELink::Link, true, &made);
  if (held) held->release();
  ledger.discard(made);
}

template <class T, bool byClassName>
void IMStream::writePointer(T* ptr) {
  const void* address = ptr ? objectAddress(ptr) : nullptr;
  // What the reader would refuse is not written: the stream could never be read back.
  if (ptr && writeDepth >= MaxPointerDepth && !writtenIds.count(address))
    throw std::length_error("shared objects nested more than " + std::to_string(MaxPointerDepth) +
                            " deep cannot be read back");
  std::string className;
  if constexpr (byClassName) {
    // A reader creates the object by this name: one no factory has could never be read back.
    if (ptr && !writtenIds.count(address)) {
      ptr->getClassName(className);
      if (!isClassRegistered(className))
        throw std::invalid_argument("an object of type " + readableTypeName(typeid(*ptr)) +
                                    " has no registered class name (\"" +
                                    escapeUnprintable(className) + "\") and cannot be written");
    }
  }
  bool isNew = false;
  uint64_t id = ptr ? writtenId(address, isNew) : 0;
  serial(id);
  if (!ptr || !isNew) return;
  if constexpr (byClassName) serial(className);
  pointerTable[id] = makeEntry(ptr);
  // An object no count holds yet belongs to a plain pointer: a count would free it.
  if (CRefCounter* counted = countedPart(ptr); counted && counted->getRefCount() > 0) {
    counted->addRef();
    writeHolds.push_back({counted, address});
  }
  ++writeDepth;
  try {
    ptr->serial(*this);
  } catch (...) {
    if (--writeDepth == 0) endWrite();
    throw;
  }
  if (--writeDepth == 0) endWrite();
}

}  // namespace Util
