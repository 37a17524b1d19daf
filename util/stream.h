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
#include <unordered_map>
#include <vector>

#include "util/class_registry.h"
#include "util/read_ledger.h"
#include "util/smart_ptr.h"
#include "util/stream_holds.h"
#include "util/stream_watch.h"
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
  // carries its record. The pointer forms that store the class name before the record create
  // the object by name when reading; the fixed forms store no name and create a T.
  //
  // Each object has one kind of holder, fixed by its class:
  // - a counted class (one deriving from CRefCounter) is held by counted pointers (CSmartPtr)
  //   and named by links; a plain pointer that owns one does not compile, and a stream that
  //   gives one to such a pointer through a base of another kind is refused;
  // - an uncounted object has one plain owner, the plain pointer that makes it or takes it over
  //   from links; a second one is refused, as is a plain pointer that would own an object
  //   entered under an id, one of an earlier read, or an object that owns it;
  // - a pointer back at an owner is a link: a counted pointer or plain owner that would hold an
  //   object holding its own record (a cycle of holders) is refused; one naming an object whose
  //   record encloses it, which holds it through no chain of holders, is not.
  // A read holds what it makes until its outermost record ends, so a retired field read into
  // a local CSmartPtr, or with discardPtr, frees nothing a later pointer of the read names.
  // When a record fails, what it made goes before the exception leaves the stream, whatever
  // named it; what something outside the read holds stays with that holder. An id names
  // nothing once its object died (counted and streamable objects tell it), and the id of an
  // object that tells no death names nothing after the outermost record that made or entered
  // it (one the caller entered outside any record lives for the stream): a pointer naming such
  // an id is refused. A destructor run as the read lets go may not read the same stream.
  //
  // Writing forgets the address of a counted or streamable object when it dies, and that of an
  // object that tells no death when the outermost record that wrote it ends (one the caller
  // entered, with the stream), so a new object at that address is written whole. Writing
  // refuses, naming the class, before it writes past it, what the reader would refuse: nesting
  // past MaxPointerDepth, a class no factory is registered under, a cycle of holders, a plain
  // owner of a counted object, a second plain owner, a plain owner of an entered object or of
  // one an earlier record wrote, a link to a part's owner outside the owner's record.

  // Counted pointers.
  template <class T>
  void serialPtr(CSmartPtr<T>& ptr) {
    serialPointer<true>(ptr, ELink::Counts);
  }
  template <class T>
  void serialFixedPtr(CSmartPtr<T>& ptr) {
    serialPointer<false>(ptr, ELink::Counts);
  }
  template <class T>
  void serialPolyPtr(CSmartPtr<T>& ptr) {
    serialPtr(ptr);
  }
  // Counted pointers of structures that are walked as trees (an expression's operands): as
  // every counted pointer, one that would close a cycle of holders is refused.
  template <class T>
  void serialAcyclicPtr(CSmartPtr<T>& ptr) {
    serialPtr(ptr);
  }
  template <class T>
  void serialAcyclicFixedPtr(CSmartPtr<T>& ptr) {
    serialFixedPtr(ptr);
  }

  // Plain pointers that own what they name, and delete it: of uncounted classes only.
  template <class T>
  void serialPtr(T*& ptr) {
    refuseCounted<T>();
    serialPointer<true>(ptr, ELink::Owns);
  }
  template <class T>
  void serialFixedPtr(T*& ptr) {
    refuseCounted<T>();
    serialPointer<false>(ptr, ELink::Owns);
  }
  template <class T>
  void serialPolyPtr(T*& ptr) {
    serialPtr(ptr);
  }
  // A plain pointer that owns a part no other pointer names: reading refuses any object read
  // before.
  template <class T>
  void serialOwnedPtr(T*& ptr) {
    refuseCounted<T>();
    serialPointer<true>(ptr, ELink::OwnsAlone);
  }

  // Links: plain pointers that never own what they name, of any class.
  template <class T>
  void serialLinkPtr(T*& ptr) {
    serialPointer<true>(ptr, ELink::Links);
  }
  template <class T>
  void serialFixedLinkPtr(T*& ptr) {
    serialPointer<false>(ptr, ELink::Links);
  }
  // A link back at the object that owns this one (a part's owner), stored without a class name.
  template <class T>
  void serialOwnerPtr(T*& ptr) {
    serialFixedLinkPtr(ptr);
  }
  // serialOwnerPtr for parts always stored inside their owner's record: reading refuses any
  // object but one whose record encloses this one, before making anything.
  template <class T>
  void serialEnclosingOwnerPtr(T*& ptr) {
    serialPointer<false>(ptr, ELink::EnclosingOwner);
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

  // 32-bit count, then each element through serialPtr (counted or plain owning pointers);
  // reading replaces the content with the pointers read, appended one by one: a read that
  // fails part way leaves the vector holding only the pointers read whole.
  template <class TPtr>
  void serialPtrVector(std::vector<TPtr>& pointers);

  // Reading: reads a pointer of an older version's record that the object no longer keeps.
  // What it made goes when the outermost record ends, unless a plain pointer takes it over.
  template <class T>
  void discardPtr() {
    discardPointer<true, T>();
  }
  template <class T>
  void discardFixedPtr() {
    discardPointer<false, T>();
  }

  // Shared objects nested deeper than this inside one another while reading are refused,
  // so that a crafted stream cannot exhaust the call stack.
  static constexpr uint32_t MaxPointerDepth = 1024;
  // Reading: how many shared-object records enclose this point (1 inside the outermost).
  uint32_t getPointerDepth() const { return pointerDepth; }

  // Record formats that carry ids of their own share this table: the object entered under
  // id (null when none is), and entering one. An entered object is its maker's: links and
  // counted pointers name it, a plain pointer may not own it.
  template <class T>
  T* findSharedObject(uint64_t id) const {
    auto known = pointerTable.find(id);
    return known == pointerTable.end() || known->second.dead ? nullptr : entryAs<T>(known->second);
  }
  template <class T>
  void addSharedObject(uint64_t id, T* object) {
    enterObject(id, makeEntry(object));
  }
  // An object that exists before the stream names it (made by other means than a pointer
  // record): writing writes its id and enters it; reading reads an id and enters the object
  // under it. Later pointers to the object in the same stream then travel as that id alone.
  template <class T>
  void serialObjectId(T* object);
  // Writing: whether a pointer to object travels as its id alone: the stream wrote or entered
  // it and has not forgotten it since.
  template <class T>
  bool isWritten(T* object) const {
    return object && writtenIds.find(objectAddress(object)) != writtenIds.end();
  }

  // Holds one count on a shared object for as long as the stream lives, so that its table
  // entry never outlives it.
  void keepAlive(CRefCounter* object) { keptObjects.emplace_back(object); }

  // Reading: throws EStreamFormatException unless count elements of at least elementSize
  // bytes each are left. Call it before sizing anything from a stored count.
  void checkCount(uint64_t count, uint64_t elementSize) const;

 protected:
  void setReading(bool isReading) { reading = isReading; }
  void clearPointerTable();

  // True when the stream reads (set by the concrete stream when opened or reset).
  bool reading = false;

 private:
  struct CPointerEntry {
    void* object;                 // the pointer as the reader or writer typed it
    const std::type_info* type;   // that type
    IClassable* classable;        // the same object through its classable base, if any
    CRefCounter* counted;         // the same object through its counted base, if any
    const void* deathAddress;     // where it tells its death: null when it tells none
    CReadLedger::CPlace place{};  // reading: where the read that made or entered it keeps it
    bool dead = false;            // its object died, or may have: the id names nothing
  };
  // Writing: what an address names.
  // Kept small: there is one per object written, and its size is much of a large write's time.
  struct CWritten {
    static constexpr uint32_t NoNode = UINT32_MAX;
    uint64_t id;
    uint64_t round = 0;      // the outermost record that wrote it; 0 for the caller's
    uint32_t node = NoNode;  // where that record's holds keep it (indices fit in 32 bits there)
    bool counted = false;    // it is of a counted class
    bool owned = false;      // a plain pointer owns it
    bool entered = false;    // entered under its id
    size_t holdsNode() const { return node == NoNode ? CStreamHolds::None : node; }
  };
  // How a pointer holds what it names.
  enum class ELink : uint8_t {
    Counts,          // a counted pointer
    Owns,            // a plain pointer that owns what it makes or takes over from links
    OwnsAlone,       // a plain pointer that owns only what it makes
    Links,           // a link
    EnclosingOwner,  // a link to an object whose record encloses this one
    Discards,        // a retired field
  };
  static CReadLedger::ESight sightOf(ELink link);
  static bool ownsPlainly(ELink link) { return link == ELink::Owns || link == ELink::OwnsAlone; }
  static bool counts(ELink link) { return link == ELink::Counts; }
  template <class T>
  static void refuseCounted() {
    static_assert(!isCounted<T>,
                  "a counted class is held by CSmartPtr and named by links (serialLinkPtr), "
                  "never owned by a plain pointer");
  }

  template <bool byClassName, class T>
  void serialPointer(T*& ptr, ELink link);
  template <bool byClassName, class T>
  void serialPointer(CSmartPtr<T>& ptr, ELink link);
  template <class T, bool byClassName>
  T* readPointer(ELink link, CRefCounter*& handed);
  template <class T>
  T* namedAgain(uint64_t id, CPointerEntry& entry, ELink link);
  template <bool byClassName, class T>
  void discardPointer();
  template <class T, bool byClassName>
  void writePointer(T* ptr, ELink link);
  template <class T>
  T* createByClassName(std::string& className);
  template <class T>
  T* entryAs(const CPointerEntry& entry) const;
  template <class T>
  static CPointerEntry makeEntry(T* object);
  template <class T>
  static CRefCounter* countedPart(T* object);
  template <class T>
  static const void* objectAddress(T* ptr);
  template <class T>
  static void destroyAs(const void* object) {
    delete static_cast<const T*>(object);
  }
  static CReadLedger::CObjectInfo infoOf(uint64_t id, const CPointerEntry& entry,
                                         CReadLedger::TDestroy destroy = nullptr) {
    return {id, entry.object, entry.counted, entry.deathAddress != nullptr, destroy};
  }

  void enterObject(uint64_t id, const CPointerEntry& entry);
  // Reading: throws when a destructor run by the read's let-go reads the same stream, or when a
  // record failed that the records around it may not skip.
  void refuseToRead() const {
    if (ledger.lettingGo()) throwReadWhileLettingGo();
    if (ledger.mustFail()) throwMustFail();
  }
  [[noreturn]] static void throwReadWhileLettingGo();
  [[noreturn]] static void throwMustFail();
  [[noreturn]] void throwRefused(CReadLedger::ERefusal refusal, uint64_t id,
                                 const CPointerEntry& entry, const std::type_info& pointer) const;
  [[noreturn]] static void throwOwnsCounted(const std::string& named,
                                            const std::type_info& pointer);
  [[noreturn]] static void throwDead(uint64_t id, const CPointerEntry& entry);
  static std::string nameOf(const CPointerEntry& entry);
  // An id whose object died, or that names nothing any more for another reason.
  void forgetId(uint64_t id, const void* entered);

  // Writing: the id of the object at address. Ids count objects in order of first sight, so
  // that equal content writes equal bytes; isNew tells whether this is the first sight.
  CWritten& writtenId(const void* address, bool& isNew);
  // Writing: throws what a reader would refuse of a pointer naming an object written before,
  // and notes what it holds.
  void writtenAgain(CWritten& written, const std::type_info& type, const std::type_info& pointer,
                    ELink link);
  // Writing: throws when a plain owning pointer names an object of a counted class.
  [[noreturn]] static void throwWritesCounted(const std::string& named,
                                              const std::type_info& pointer);
  // Writing: a new object's record begins (the caller's entries have no record).
  void beginWritten(CWritten& written, const CPointerEntry& entry, ELink link);
  // Writing: the outermost record written ended.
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

  // Told by the watch which objects died.
  class CForgetter : public CStreamWatch::IForget {
   public:
    explicit CForgetter(IMStream& owner) : stream(owner) {}
    void forget(uint64_t key, const void* object) override;

   private:
    IMStream& stream;
  };

  std::map<uint64_t, CPointerEntry> pointerTable;
  std::unordered_map<const void*, CWritten> writtenIds;  // writing: object address -> what it names
  // Writing: objects telling no death that this outermost record wrote, by address and id.
  std::vector<std::pair<const void*, uint64_t>> plainWritten;
  uint64_t lastWrittenId = 0;
  uint64_t writeRound = 1;                  // writing: the outermost record, counted from 1
  size_t writingNode = CStreamHolds::None;  // writing: the innermost record being written
  CStreamHolds writeHolds;                  // writing: what the records of this round hold
  std::vector<CSmartPtr<CRefCounter>> keptObjects;
  uint32_t pointerDepth = 0;  // shared-object records being read inside one another
  uint32_t writeDepth = 0;    // shared-object records being written inside one another
  CReadLedger ledger{[this](uint64_t id, const void* entered) { forgetId(id, entered); }};
  CForgetter forgetter{*this};
  // Last, so that it stops watching before anything else of the stream goes.
  CStreamWatch watch{forgetter};
};

// ---- pointer operations ----

template <bool byClassName, class T>
void IMStream::serialPointer(T*& ptr, ELink link) {
  if (!reading) {
    writePointer<T, byClassName>(ptr, link);
    return;
  }
  CRefCounter* handed = nullptr;
  ptr = readPointer<T, byClassName>(link, handed);
}

template <bool byClassName, class T>
void IMStream::serialPointer(CSmartPtr<T>& ptr, ELink link) {
  if (!reading) {
    writePointer<T, byClassName>(ptr.get(), link);
    return;
  }
  CRefCounter* handed = nullptr;
  ptr = readPointer<T, byClassName>(link, handed);
  if (handed) handed->release();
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
    const void* address = objectAddress(object);
    CWritten& written = writtenId(address, isNew);
    // A reader would already hold another object under this id.
    if (!isNew) throw std::logic_error("IMStream::serialObjectId: the object was written before");
    uint64_t id = written.id;
    serial(id);
    const CPointerEntry& entry = pointerTable[id] = makeEntry(object);
    written.entered = true;
    written.counted = entry.counted != nullptr;
    // What the caller enters is the caller's, for the whole stream; what a record enters, that
    // record's round.
    if (writeDepth > 0) written.round = writeRound;
    if (entry.deathAddress)
      watch.watch(entry.deathAddress, id, address);
    else if (writeDepth > 0)
      plainWritten.emplace_back(address, id);
    return;
  }
  uint64_t id = 0;
  serial(id);
  if (id == 0) throw EStreamFormatException("corrupt stream: an object entered under id 0");
  const CPointerEntry entry = makeEntry(object);
  auto known = pointerTable.find(id);
  if (known != pointerTable.end() && !known->second.dead) {
    const CPointerEntry& held = known->second;
    const bool same = held.classable ? held.classable == entry.classable : held.object == object;
    if (!same)
      throw EStreamFormatException("corrupt stream: id " + std::to_string(id) +
                                   " names two objects");
  }
  enterObject(id, entry);
}

template <class T>
IMStream::CPointerEntry IMStream::makeEntry(T* object) {
  IClassable* classable = nullptr;
  if constexpr (std::is_base_of_v<IClassable, T>)
    classable = object;
  else if constexpr (std::is_polymorphic_v<T>)
    classable = dynamic_cast<IClassable*>(object);
  const IStreamable* streamable = nullptr;
  if constexpr (std::is_base_of_v<IStreamable, T>)
    streamable = object;
  else if constexpr (std::is_polymorphic_v<T>)
    streamable = dynamic_cast<const IStreamable*>(object);
  CRefCounter* counted = countedPart(object);
  const void* deathAddress =
      counted      ? static_cast<const void*>(counted)
      : streamable ? static_cast<const void*>(static_cast<const IClassable*>(streamable))
                   : nullptr;
  return CPointerEntry{object, &typeid(T), classable, counted, deathAddress};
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
T* IMStream::createByClassName(std::string& className) {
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

template <class T>
T* IMStream::namedAgain(uint64_t id, CPointerEntry& entry, ELink link) {
  if (entry.dead) throwDead(id, entry);
  T* object = entryAs<T>(entry);
  switch (link) {
    case ELink::EnclosingOwner:
      if (!ledger.beingRead(entry.place))
        throw EStreamFormatException("corrupt stream: a part stored outside its owner's record");
      break;
    case ELink::OwnsAlone:
      throw EStreamFormatException("corrupt stream: id " + std::to_string(id) + " names a " +
                                   nameOf(entry) + " read before, which a pointer to " +
                                   readableTypeName(typeid(T)) + " must make alone");
    default:
      break;
  }
  if (ownsPlainly(link) && entry.counted) throwOwnsCounted(nameOf(entry), typeid(T));
  const CReadLedger::ERefusal refusal = ledger.named(entry.place, infoOf(id, entry), sightOf(link));
  if (refusal != CReadLedger::ERefusal::Accepted) throwRefused(refusal, id, entry, typeid(T));
  return object;
}

template <class T, bool byClassName>
T* IMStream::readPointer(ELink link, CRefCounter*& handed) {
  refuseToRead();
  uint64_t id = 0;
  serial(id);
  if (id == 0) return nullptr;
  auto known = pointerTable.find(id);
  if (known != pointerTable.end()) return namedAgain<T>(id, known->second, link);
  if (link == ELink::EnclosingOwner)
    throw EStreamFormatException("corrupt stream: a part stored outside its owner's record");
  if (pointerDepth >= MaxPointerDepth)
    throw EStreamFormatException("corrupt stream: shared objects nested more than " +
                                 std::to_string(MaxPointerDepth) + " deep");
  T* object = nullptr;
  std::string className;
  if constexpr (byClassName)
    object = createByClassName<T>(className);
  else
    object = new T;
  CPointerEntry made = makeEntry(object);
  if (ownsPlainly(link) && made.counted) {
    destroyAs<T>(object);
    throwOwnsCounted(escapeUnprintable(className), typeid(T));
  }
  // Entered before the record is read, so that the record may refer back to the object.
  CPointerEntry& entry = pointerTable[id] = made;
  entry.place = ledger.made(infoOf(id, entry, &destroyAs<T>), sightOf(link));
  watch.watch(entry.deathAddress, id, entry.object);
  ++pointerDepth;
  try {
    object->serial(*this);
    // A record inside it failed that may not be skipped.
    if (ledger.mustFail()) throwMustFail();
  } catch (...) {
    // The object itself may be gone: its record may have let go of it.
    const std::string failedClass =
        byClassName ? escapeUnprintable(className) : readableTypeName(typeid(T));
    --pointerDepth;
    ledger.failRecord();
    rethrowNamingRecord(failedClass);
  }
  --pointerDepth;
  handed = ledger.endRecord(sightOf(link));
  return object;
}

// The read holds what it reads here until its outermost record ends: a counted object as a
// retired counted field read into a local would be, an uncounted one as the read's to delete.
template <bool byClassName, class T>
void IMStream::discardPointer() {
  if (!reading) throw std::logic_error("IMStream::discardPtr: only a read has a field to discard");
  refuseToRead();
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
  CRefCounter* handed = nullptr;
  readPointer<T, byClassName>(ELink::Discards, handed);
}

template <class T, bool byClassName>
void IMStream::writePointer(T* ptr, ELink link) {
  if (!ptr) {
    uint64_t none = 0;
    serial(none);
    return;
  }
  const void* address = objectAddress(ptr);
  if (const auto written = writtenIds.find(address); written != writtenIds.end()) {
    writtenAgain(written->second, typeid(*ptr), typeid(T), link);
    uint64_t id = written->second.id;
    serial(id);
    return;
  }
  // What the reader would refuse is not written: the stream could never be read back.
  if (link == ELink::EnclosingOwner)
    throw std::invalid_argument("a link to a part's owner names an object of type " +
                                readableTypeName(typeid(*ptr)) +
                                " whose record does not enclose the part, which no reader takes");
  if (writeDepth >= MaxPointerDepth)
    throw std::length_error("shared objects nested more than " + std::to_string(MaxPointerDepth) +
                            " deep cannot be read back");
  std::string className;
  if constexpr (byClassName) {
    // A reader creates the object by this name: one no factory has could never be read back.
    ptr->getClassName(className);
    if (!isClassRegistered(className))
      throw std::invalid_argument("an object of type " + readableTypeName(typeid(*ptr)) +
                                  " has no registered class name (\"" +
                                  escapeUnprintable(className) + "\") and cannot be written");
  }
  const CPointerEntry made = makeEntry(ptr);
  if (ownsPlainly(link) && made.counted)
    throwWritesCounted(className.empty() ? readableTypeName(typeid(*ptr)) : className, typeid(T));
  bool isNew = false;
  CWritten& written = writtenId(address, isNew);
  uint64_t id = written.id;
  serial(id);
  if constexpr (byClassName) serial(className);
  // Ids grow as objects are written: the new one goes at the end of the table.
  const CPointerEntry& entry = pointerTable.insert_or_assign(pointerTable.end(), id, made)->second;
  if (entry.deathAddress)
    watch.watch(entry.deathAddress, id, address);
  else
    plainWritten.emplace_back(address, id);
  beginWritten(written, entry, link);
  const size_t node = written.holdsNode(), outer = writingNode;
  writingNode = node;
  ++writeDepth;
  try {
    ptr->serial(*this);
  } catch (...) {
    writingNode = outer;
    writeHolds.close(node);
    if (--writeDepth == 0) endWrite();
    throw;
  }
  writingNode = outer;
  writeHolds.close(node);
  if (--writeDepth == 0) endWrite();
}

}  // namespace Util
