#pragma once
// Two-way streams: a persistent class has one serial operation that passes each field by
// reference; the stream stores the field when it writes and overwrites it when it reads.
// Values are stored little-endian, unpadded, exactly in the order of the serial calls.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "util/base/class_registry.h"
#include "util/stream/read_ledger.h"
#include "util/base/smart_ptr.h"
#include "util/stream/address_index.h"
#include "util/stream/holds.h"
#include "util/stream/table.h"
#include "util/stream/watch.h"
#include "util/stream/writes.h"
#include "util/base/string_util.h"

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
  // bytes copy them over in one pass, without clearing the block first. A count past what the
  // stream holds is refused before memory is taken for it, and a read that fails leaves the
  // block empty.
  virtual void readBytes(std::vector<uint8_t>& bytes, uint32_t count);
  virtual uint32_t getPosition() const { return 0; }
  // Reading: whether the stream holds the next size bytes in memory.
  bool holdsNext(uint64_t size) const {
    return reading && windowAt <= windowSize && size <= windowSize - windowAt;
  }
  // Reading: the next size bytes where the stream holds them in memory at an address that is a
  // multiple of alignment, the read position moved past them. nullptr, with nothing read, when
  // it does not hold them so or fewer are left: the caller then reads them with serialBuffer,
  // which refuses what is past the end.
  const uint8_t* takeHeldBytes(uint64_t size, size_t alignment = 1) {
    if (!holdsNext(size)) return nullptr;
    const uint8_t* bytes = windowBytes + windowAt;
    if (reinterpret_cast<uintptr_t>(bytes) % alignment != 0) return nullptr;
    windowAt += size;
    return bytes;
  }
  // Reading: the bytes the stream holds in memory from the read position on, and how many (none
  // where it holds none there). Nothing is read: takeHeldBytes moves past what the caller used.
  const uint8_t* peekHeldBytes(uint64_t& count) const {
    count = reading && windowAt < windowSize ? windowSize - windowAt : 0;
    return count ? windowBytes + windowAt : nullptr;
  }
  // Reading: steps over the next size bytes when the stream holds them in memory and each of
  // them is zero; false, with nothing read, otherwise.
  bool skipHeldZeros(uint64_t size) {
    if (!holdsNext(size)) return false;
    if (!allZero(windowBytes + windowAt, size)) return false;
    windowAt += size;
    return true;
  }
  // Reading: steps over the next size bytes when the stream holds them in memory and they are
  // the bytes given; false, with nothing read, otherwise.
  bool skipHeldBytes(const void* bytes, uint64_t size) {
    if (!holdsNext(size) ||
        !sameBytes(windowBytes + windowAt, static_cast<const char*>(bytes), size))
      return false;
    windowAt += size;
    return true;
  }
  // Reading: how many of the bytes the stream holds from the read position on are zero before
  // the first that is not, counting at most limit. Nothing is read: a caller that steps over
  // records of zeros counts them once for a run of records, then takes the bytes it used.
  uint64_t countHeldZeros(uint64_t limit) const {
    if (!reading || windowAt >= windowSize) return 0;
    return leadingZeros(windowBytes + windowAt, std::min(limit, windowSize - windowAt));
  }
  static uint64_t leadingZeros(const uint8_t* bytes, uint64_t size) {
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the first byte is the lowest");
    uint64_t at = 0, word = 0;
    for (; at + sizeof word <= size; at += sizeof word) {
      std::memcpy(&word, bytes + at, sizeof word);
      if (word != 0) return at + uint64_t(__builtin_ctzll(word)) / 8;
    }
    while (at < size && bytes[at] == 0) ++at;
    return at;
  }
  // Whether each of the size bytes is zero: a word at a time, the last word of a run that does
  // not fill its words read again from its end.
  static bool allZero(const uint8_t* bytes, uint64_t size) {
    uint64_t any = 0, word = 0;
    uint64_t at = 0;
    for (; at + sizeof word <= size; at += sizeof word) {
      std::memcpy(&word, bytes + at, sizeof word);
      any |= word;
    }
    if (at < size && size >= sizeof word) {
      std::memcpy(&word, bytes + size - sizeof word, sizeof word);
      any |= word;
    } else {
      for (; at < size; ++at) any |= bytes[at];
    }
    return any == 0;
  }
  // Bytes that can still be read; the largest value when the stream cannot tell.
  virtual uint64_t getBytesLeft() const { return UINT64_MAX; }

  bool isReading() const { return reading; }

  void serial(uint32_t& value) { transfer<4>(&value); }
  void serial(int32_t& value) { transfer<4>(&value); }
  void serial(float& value) { transfer<4>(&value); }
  void serial(uint8_t& value) { transfer<1>(&value); }
  void serial(char& value) { transfer<1>(&value); }
  void serial(bool& value);
  void serial(uint16_t& value) { transfer<2>(&value); }
  void serial(uint64_t& value) { transfer<8>(&value); }
  void serial(std::string& text);
  // Reading: the next string into text, whether it differs from what text held. Held bytes
  // equal to the text are not copied: a caller that reads the same string in runs (names of
  // records) can keep what it found for it.
  bool readChangedText(std::string& text) { return !skipHeldText(text) && readOtherText(text); }
  // Reading: steps over the next string where the stream holds it and it is the text; false,
  // with nothing read, otherwise. A run of one string is told from its held bytes alone.
  bool skipHeldText(const std::string& text) {
    const uint64_t size = sizeof(uint32_t) + text.size();
    if (!holdsNext(size)) return false;
    const uint8_t* held = windowBytes + windowAt;
    uint32_t length = 0;
    std::memcpy(&length, held, sizeof length);
    if (length != text.size() || !sameBytes(held + sizeof length, text.data(), length))
      return false;
    windowAt += size;
    return true;
  }
  // Whether the size bytes at a and at b are the same. Names are short: a run of 4 to 16 bytes
  // is compared as two words (or halves) from its ends, which overlap where it does not fill them.
  static bool sameBytes(const uint8_t* a, const char* b, uint64_t size) {
    const auto same = [&](auto word, uint64_t at) {
      decltype(word) x = 0, y = 0;
      std::memcpy(&x, a + at, sizeof x);
      std::memcpy(&y, b + at, sizeof y);
      return x == y;
    };
    if (size >= 8 && size <= 16) return same(uint64_t(), 0) && same(uint64_t(), size - 8);
    if (size >= 4 && size < 8) return same(uint32_t(), 0) && same(uint32_t(), size - 4);
    return std::memcmp(a, b, size) == 0;
  }

  // How the stream stores its pointers. Compact: an id is a number of 7-bit groups, low group
  // first, each byte's top bit set when another follows; a class name goes once per stream,
  // with a number that later objects of the class carry in its place. Wide (the form of streams
  // written before): an id is 8 bytes and every object's first sight carries its class name.
  // Streams write and read the compact form unless told otherwise; a record whose version tells
  // that it was written in the wide form switches the stream to it before its pointers.
  enum class EPointerFormat : uint8_t { Wide, Compact };
  void setPointerFormat(EPointerFormat format) { pointerFormat = format; }
  EPointerFormat getPointerFormat() const { return pointerFormat; }
  // The fewest bytes a pointer takes in the stream's form, for checking a stored count of
  // pointers against the bytes left.
  uint32_t getSmallestPointerSize() const { return pointerFormat == EPointerFormat::Wide ? 8 : 1; }

  // Reading: steps over a null pointer where the stream holds it and nothing bars the read, as
  // a pointer's read would; false, with nothing read, otherwise (the caller then reads it).
  bool skipHeldNullPointer() {
    return readsHeldNullPointer() && skipHeldZeros(getSmallestPointerSize());
  }
  // Whether a null pointer the stream holds may be stepped over, as above, rather than read.
  bool readsHeldNullPointer() const { return !ledger.lettingGo() && !ledger.mustFail(); }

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
  // Writing: an address stands for one object for as long as the stream may name it. The writer
  // holds a count on each counted object it writes or enters (one that something holds already)
  // until the stream ends or is reset; it forgets the address of any other object that tells
  // its death when it dies, on whatever thread, and that of an object that tells no death when
  // the outermost record that wrote it ends (one the caller entered, with the stream): a pointer
  // that names the address after that names a new object, written whole. Writing refuses,
  // naming the class, before it writes past it, what the reader would refuse: nesting past
  // MaxPointerDepth, a class no factory is registered under, a cycle of holders, a plain owner
  // of a counted object, a second plain owner, a plain owner of an entered object or of one an
  // earlier record wrote, a link to a part's owner outside the owner's record. Where it cannot
  // tell a new object that tells no death from one it wrote before at the same address, it
  // refuses, naming the class and both: a plain owner of what a plain pointer of the record owns
  // already (a second owner, or a new object where one was freed within the record), and, at
  // the end of the outermost record, an object first written through a link at an address an
  // earlier record wrote that no plain pointer of the record owns (that record's object, which
  // a reader would copy, or a new one that nothing owns).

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
      serialCount(pointers.size(), getSmallestPointerSize());
      for (T*& ptr : pointers) serialLinkPtr(ptr);
      return;
    }
    // Filled as pointers are read, so that one cut short leaves only the links read whole.
    const uint32_t count = serialCount(pointers.size(), getSmallestPointerSize());
    pointers.clear();
    pointers.reserve(pointersToReserve<T*>(count));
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

  // Reading a vector of pointers reserves room for up to this many before they are read, or for
  // as many as the bytes still held in memory would fill at a pointer's size.
  static constexpr uint32_t MaxPointersReserved = 1u << 16;
  // Shared objects nested deeper than this inside one another while reading are refused,
  // so that a crafted stream cannot exhaust the call stack.
  static constexpr uint32_t MaxPointerDepth = 1024;
  // Reading: how many shared-object records enclose this point (1 inside the outermost).
  uint32_t getPointerDepth() const { return pointerDepth; }

  // Record formats that carry ids of their own (from 1, below 2^63): the object entered under id
  // (null when none is, or it died; reading, an object a pointer of the stream named under the
  // id when no object is entered under it), and entering one. A record format's ids are a space
  // of their own: the stream's ids skip those entered. An entered object is its maker's: links
  // and counted pointers name it, and travel as its id; a plain pointer may not own it. The writer
  // refuses, naming the class, an id entered for another object, and a pointer naming an object
  // entered under an id it gave another object before (a reader would take it for that one).
  template <class T>
  T* findSharedObject(uint64_t id) {
    if (!reading) {
      const CEntry* own = writes.findOwn(id);
      return own ? entryAs<T>(*own) : nullptr;
    }
    takeNews();
    // The record format's own first; then what a pointer of the stream named under the id.
    for (const uint64_t key : {ownKey(id), id}) {
      const CEntry* known = key ? table.find(key) : nullptr;
      if (known && !known->has(CEntry::Dead)) return entryAs<T>(*known);
    }
    return nullptr;
  }
  template <class T>
  void addSharedObject(uint64_t id, T* object);
  // An id in the stream's form of pointer ids, for record formats that store ids of their own.
  void serialId(uint64_t& id) {
    if (reading)
      id = readId();
    else
      writeId(id);
  }
  // Reading: objects the stream enters from now on that lie in the bytes from begin on are
  // watched through the block as a whole, at no cost for each: for a caller that makes many
  // objects in one block (a scene's instances as it loads). Deaths anywhere in the block are
  // then told to the stream until it ends or its pointer table is cleared, as deaths of the
  // objects it names are. False when the stream cannot (a writing stream, or too many blocks
  // watched at once): its objects are then watched one by one.
  bool watchBlock(const void* begin, size_t bytes);
  // An object that exists before the stream names it (made by other means than a pointer
  // record): writing writes its id and enters it; reading reads an id and enters the object
  // under it. Later pointers to the object in the same stream then travel as that id alone.
  template <class T>
  void serialObjectId(T* object) {
    serialObjectId(object, countedPart(object));
  }
  // The same, for an object whose counted part the caller knows (null when it has none): its
  // bases are not searched for one, which is the cost of the form above for a class that is
  // not counted itself.
  template <class T>
  void serialObjectId(T* object, CRefCounter* counted);
  // Reading: serialObjectId(object, nullptr) for many streamable objects of one type in a row,
  // none of them counted (a scene's instances as it loads): the pointer type's place in the
  // table is found once for the run, and each object is entered without a call.
  template <class T>
  class CObjectIdRun {
    static_assert(std::is_base_of_v<IStreamable, T> && !std::is_base_of_v<CRefCounter, T>,
                  "a run enters streamable objects that are not counted");

   public:
    explicit CObjectIdRun(IMStream& reader);
    void enter(T* object);

   private:
    IMStream& stream;
    const uint16_t type;
  };
  // Writing: whether a pointer to object travels as its id alone: the stream wrote or entered
  // it and has not forgotten it since.
  template <class T>
  bool isWritten(T* object) {
    if (!object) return false;
    writes.takeNews();
    const TIndex known = writes.find(objectAddress(object));
    return known != CStreamWrites::None && !writes.at(known).has(CStreamWrites::Forgotten);
  }

  // Holds one count on a shared object for as long as the stream lives, so that its table
  // entry never outlives it.
  void keepAlive(CRefCounter* object) { keptObjects.emplace_back(object); }

  // Reading: throws EStreamFormatException unless count elements of at least elementSize
  // bytes each are left. Call it before sizing anything from a stored count.
  void checkCount(uint64_t count, uint64_t elementSize) const {
    // Within what the window still holds (count < 2^32 and elementSize is small, so the
    // product cannot overflow), the stream holds enough; past it, the stream is asked.
    if (reading && (windowAt > windowSize || count * elementSize > windowSize - windowAt))
      checkCountLeft(count, elementSize);
  }

 protected:
  void setReading(bool isReading) { reading = isReading; }
  // checkCount beyond the window: against the bytes the stream says are left.
  void checkCountLeft(uint64_t count, uint64_t elementSize) const;
  void clearPointerTable();

  // True when the stream reads (set by the concrete stream when opened or reset).
  bool reading = false;
  // Reading a stream whose bytes lie in memory: the bytes and the read offset. Values are taken
  // from them without a virtual call while they last; the stream's serialBuffer reads the rest
  // (and refuses what is past the end). Streams without one leave windowSize at 0.
  const uint8_t* windowBytes = nullptr;
  uint64_t windowSize = 0;
  uint64_t windowAt = 0;
  // Writing a stream whose bytes lie in memory, at their end: the bytes, which values are
  // appended to without a virtual call while their room lasts (serialBuffer makes more). Null
  // when the stream writes elsewhere.
  std::vector<uint8_t>* appendTo = nullptr;

 private:
  using CEntry = CStreamTable::CEntry;
  using TRef = CStreamTable::TRef;
  using TIndex = CStreamWrites::TIndex;
  // How a pointer holds what it names.
  enum class ELink : uint8_t {
    Counts,          // a counted pointer
    Owns,            // a plain pointer that owns what it makes or takes over from links
    OwnsAlone,       // a plain pointer that owns only what it makes
    Links,           // a link
    EnclosingOwner,  // a link to an object whose record encloses this one
    Discards,        // a retired field
  };
  static CReadLedger::ESight sightOf(ELink link) {
    switch (link) {
      case ELink::Counts:
        return CReadLedger::ESight::Counts;
      case ELink::Owns:
      case ELink::OwnsAlone:
        return CReadLedger::ESight::Owns;
      case ELink::Discards:
        return CReadLedger::ESight::Discards;
      default:
        return CReadLedger::ESight::Links;
    }
  }
  // Reading: where the table keeps what a record format entered under id, apart from what the
  // pointers name; 0 for an id no record format gives.
  static uint64_t ownKey(uint64_t id) {
    return id && id < CStreamWrites::OwnIdLimit ? id | CStreamWrites::OwnIdLimit : 0;
  }
  static bool ownsPlainly(ELink link) { return link == ELink::Owns || link == ELink::OwnsAlone; }
  static bool counts(ELink link) { return link == ELink::Counts; }
  template <class T>
  static void refuseCounted() {
    static_assert(!isCounted<T>,
                  "a counted class is held by CSmartPtr and named by links (serialLinkPtr), "
                  "never owned by a plain pointer");
  }

  // Reading: a class named by the stream, and its factory once found.
  struct CReadClass {
    std::string name;
    const TClassFactory* factory;
    // The last cast of an object it made: from the class made, its factory's pointer lying
    // castFromAt into it, to the type asked for, the pointer moves by castOffset. The same
    // class, place and type always give the same move.
    const std::type_info* castFrom = nullptr;
    std::ptrdiff_t castFromAt = 0;
    const std::type_info* castTo = nullptr;
    std::ptrdiff_t castOffset = 0;
  };

  template <size_t size>
  void transfer(void* data) {
    if (windowAt + size <= windowSize) {
      std::memcpy(data, windowBytes + windowAt, size);
      windowAt += size;
      return;
    }
    if (appendTo && appendTo->capacity() - appendTo->size() >= size) {
      append(data, size);
      return;
    }
    serialBuffer(data, size);
  }
  void append(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Ids, class numbers and fields are a few bytes: put one at a time into the room checked,
    // they cost about half of what the vector's general insert and its call to copy them cost.
    if (size <= SmallAppend) {
      for (size_t i = 0; i < size; ++i) appendTo->push_back(bytes[i]);
      return;
    }
    appendTo->insert(appendTo->end(), bytes, bytes + size);
  }
  static constexpr size_t SmallAppend = 8;
  // Writing: size bytes, appended without a virtual call while the room lasts.
  void writeBytes(const void* data, uint32_t size) {
    if (appendTo && appendTo->capacity() - appendTo->size() >= size) {
      append(data, size);
      return;
    }
    serialBuffer(const_cast<void*>(data), size);
  }
  // A pointer id, or a class number, in the stream's form; inline, as every object read or
  // entered reads one.
  uint64_t readId() {
    return pointerFormat == EPointerFormat::Compact ? readCompact() : readWideId();
  }
  uint64_t readWideId();
  void writeId(uint64_t id);
  // A number takes at most ten bytes: where the window holds that many, they are decoded in
  // place, with no check of the window a byte. The rest, and what is refused, byte by byte.
  uint64_t readCompact() {
    constexpr unsigned MostBytes = 10;
    if (windowAt < windowSize && windowSize - windowAt >= MostBytes) {
      const uint8_t* const first = windowBytes + windowAt;
      // Most numbers take a byte or a few: the first three are taken one after another.
      uint64_t value = first[0];
      if (value < 0x80) {
        windowAt += 1;
        return value;
      }
      value &= 0x7F;
      for (unsigned k = 1; k < 3; ++k) {
        const uint8_t byte = first[k];
        value |= uint64_t(byte & 0x7F) << (7 * k);
        if (byte < 0x80) {
          windowAt += k + 1;
          return value;
        }
      }
      for (unsigned k = 3; k < MostBytes; ++k) {
        const uint8_t byte = first[k];
        value |= uint64_t(byte & 0x7F) << (7 * k);
        if (byte < 0x80 && (k < MostBytes - 1 || byte <= 1)) {
          windowAt += k + 1;
          return value;
        }
      }
    }
    return readCompactPiecewise();
  }
  uint64_t readCompactPiecewise();
  void writeCompact(uint64_t value);

  template <bool byClassName, class T>
  void serialPointer(T*& ptr, ELink link);
  template <bool byClassName, class T>
  void serialPointer(CSmartPtr<T>& ptr, ELink link);
  template <class T, bool byClassName>
  T* readPointer(ELink link, CRefCounter*& handed);
  // Reading: a pointer with id names again the object of the entry kept under key.
  template <class T>
  T* namedAgain(uint64_t id, uint64_t key, CEntry& entry, ELink link);
  template <bool byClassName, class T>
  void discardPointer();
  template <class T, bool byClassName>
  void writePointer(T* ptr, ELink link);
  template <class T>
  void writeRecord(T* ptr, TIndex index);
  // Reading: the class of a new object's record, by its number or name; its factory made.
  CReadClass& readClass();
  template <class T>
  T* createByClassName(uint32_t& classNumber);
  // Writing: the number the class of object, of type type, has in this stream, 0 when it has
  // none yet (its name is then in className); throws when no factory is registered under the
  // name (a reader could never make the object). A class is asked its name once a stream.
  uint32_t writtenClassNumber(const std::type_info& type, const IClassable& object);
  // Writing: the class of a new object's record, className numbered when number is 0.
  void writeClass(uint32_t number, const std::type_info& type);
  // Writing: the class name a reader would give the object, or its type's.
  template <class T>
  static std::string writtenName(T* object);
  template <class T>
  T* entryAs(const CEntry& entry) const;
  template <class T>
  CEntry makeEntry(T* object) {
    return makeEntry(object, countedPart(object));
  }
  template <class T>
  CEntry makeEntry(T* object, CRefCounter* counted);
  template <class T>
  static CRefCounter* countedPart(T* object);
  template <class T>
  static const void* objectAddress(T* ptr);
  template <class T>
  static void destroyAs(const void* object) {
    delete static_cast<const T*>(object);
  }
  static CReadLedger::CObjectInfo infoOf(TRef ref, const CEntry& entry,
                                         CReadLedger::TDestroy destroy = nullptr) {
    return {ref, entry.object, entry.counted(), entry.deathAddress() != nullptr, destroy};
  }
  static CReadLedger::CPlace placeOf(const CEntry& entry) { return {entry.era, entry.slot}; }
  static void setPlace(CEntry& entry, CReadLedger::CPlace place) {
    entry.era = place.read;
    entry.slot = place.index;
  }

  // Puts made under id in place of what was there, with the flags given besides its own, and
  // watches it; returns its ref.
  TRef fileEntry(uint64_t id, const CEntry& made, uint8_t flags = 0);
  // The same where id is the next of a stream read in order (nothing is under it yet), as it is
  // for each new object of such a stream; NoRef, with nothing entered, for any other id. The
  // caller has taken the deaths told before. Inlined in the readers of every object: the
  // compiler would keep it apart.
  __attribute__((always_inline)) TRef appendEntry(uint64_t id, const CEntry& made, uint8_t flags) {
    const TRef ref = table.append(id, made, uint8_t(flags | (made.flags & CEntry::Streamable)));
    if (ref != CStreamTable::NoRef) watch.watchAppended(ref);
    return ref;
  }
  // Reading: what the caller enters outside any read is no read's: a read that names it later
  // takes it as one from before the read, and a plain pointer of any read is refused it.
  uint8_t enteringFlags() const { return ledger.inRead() ? uint8_t(0) : uint8_t(CEntry::ByCaller); }
  // Reading: what a read enters is that read's, kept in its ledger.
  void noteEntered(TRef ref, const CEntry& entry, uint8_t flags) {
    if (!(flags & CEntry::ByCaller)) setPlace(table.at(ref), ledger.entered(infoOf(ref, entry)));
  }
  // Reading: the id an object is entered under.
  uint64_t readEnteredId() {
    const uint64_t id = readId();
    if (id == 0) throw EStreamFormatException("corrupt stream: an object entered under id 0");
    return id;
  }
  // Reading: serialObjectId's entering where id is not the next of a stream read in order.
  void enterOutOfOrder(uint64_t id, const CEntry& entry, uint8_t flags);
  void enterObject(uint64_t id, const CEntry& entry) {
    const uint8_t flags = enteringFlags();
    noteEntered(fileEntry(id, entry, flags), entry, flags);
  }
  // Reading: throws when a destructor run by the read's let-go reads the same stream, or when a
  // record failed that the records around it may not skip.
  void refuseToRead() const {
    if (ledger.lettingGo()) throwReadWhileLettingGo();
    if (ledger.mustFail()) throwMustFail();
  }
  [[noreturn]] static void throwReadWhileLettingGo();
  [[noreturn]] static void throwMustFail();
  [[noreturn]] void throwRefused(CReadLedger::ERefusal refusal, uint64_t id, const CEntry& entry,
                                 const std::type_info& pointer) const;
  [[noreturn]] static void throwOwnsCounted(const std::string& named,
                                            const std::type_info& pointer);
  [[noreturn]] void throwDead(uint64_t id, const CEntry& entry) const;
  std::string nameOf(const CEntry& entry) const;
  // The entry at ref names nothing any more: its object died, or may have.
  void forgetId(TRef ref, const void* entered);

  // Reading and writing: takes the deaths other threads told since the last time.
  void takeNews() {
    if (watch.hasNews()) watch.takeNews();
    writes.takeNews();
  }
  // Writing: throws what a reader would refuse of a pointer naming an object written before,
  // and notes what it holds. named gives the class of the object.
  template <class T>
  void writtenAgain(TIndex index, T* ptr, ELink link);
  void refuseAgain(TIndex index, const std::string& named, const std::type_info& pointer,
                   bool counted, ELink link);
  // Writing: throws when a plain owning pointer names an object of a counted class.
  [[noreturn]] static void throwWritesCounted(const std::string& named,
                                              const std::type_info& pointer);
  // Writing: an outermost record begins, or ends; a record that failed refuses nothing more.
  void beginWrite();
  void endWrite(bool failed);
  // Writing: a link named an object that tells no death at an address an earlier record wrote,
  // and no plain pointer of its record owns it.
  [[noreturn]] static void throwLinkedAtForgotten(const std::string& named,
                                                  const std::string& pointer);

  // Writes size as the 32-bit count, or reads the count and checks it against the bytes left.
  uint32_t serialCount(size_t size, uint64_t elementSize);
  // Reading: room for how many of a stored count of pointers to take before they are read. A
  // pointer may take one byte and its room more: the room goes only as far as the bytes held in
  // memory still to read would take, so that a damaged count takes no more memory than they.
  template <class TPtr>
  uint32_t pointersToReserve(uint32_t count) const {
    const uint64_t held = windowAt < windowSize ? windowSize - windowAt : 0;
    const uint64_t room = std::max<uint64_t>(MaxPointersReserved, held / sizeof(TPtr));
    return uint32_t(std::min<uint64_t>(count, room));
  }
  // Reading: text becomes the next length bytes, which the stream does not hold in memory.
  void readUnheldText(uint32_t length, std::string& text);
  // readChangedText past its first look: the next string, not held or not the text.
  bool readOtherText(std::string& text);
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
    void forget(TRef ref) override;

   private:
    IMStream& stream;
  };

  EPointerFormat pointerFormat = EPointerFormat::Compact;
  CStreamTable table;                        // reading: the objects met, by id
  CStreamWrites writes;                      // writing: the objects written, by address
  TIndex writingNode = CStreamWrites::None;  // writing: the innermost record being written
  std::vector<CSmartPtr<CRefCounter>> keptObjects;
  uint32_t pointerDepth = 0;  // shared-object records being read inside one another
  uint32_t writeDepth = 0;    // shared-object records being written inside one another
  // Class names met by this stream, by their numbers (from 1): read ones with their factories,
  // written ones with where to find them by name.
  std::vector<CReadClass> readClasses;
  std::unordered_map<std::string, uint32_t> classNumbers;
  std::vector<std::string> writtenClasses;
  std::vector<std::pair<const std::type_info*, uint32_t>> writtenTypes;
  const std::type_info* lastClassType = nullptr;  // writing: the class written last, and its number
  uint32_t lastClassNumber = 0;
  std::string className;  // the name of the class being read or written
  CReadLedger ledger{[this](TRef ref, const void* entered) { forgetId(ref, entered); }};
  CForgetter forgetter{*this};
  // Last, so that it stops watching before anything else of the stream goes.
  CStreamWatch watch{table, forgetter};
};

// ---- pointer operations ----

template <bool byClassName, class T>
void IMStream::serialPointer(T*& ptr, ELink link) {
  takeNews();
  if (!reading) {
    writePointer<T, byClassName>(ptr, link);
    return;
  }
  CRefCounter* handed = nullptr;
  ptr = readPointer<T, byClassName>(link, handed);
}

template <bool byClassName, class T>
void IMStream::serialPointer(CSmartPtr<T>& ptr, ELink link) {
  takeNews();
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
    serialCount(pointers.size(), getSmallestPointerSize());
    for (TPtr& ptr : pointers) serialPtr(ptr);
    return;
  }
  const uint32_t count = serialCount(pointers.size(), getSmallestPointerSize());
  pointers.clear();
  pointers.reserve(pointersToReserve<TPtr>(count));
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
void IMStream::serialObjectId(T* object, CRefCounter* counted) {
  if (!object) throw std::invalid_argument("IMStream::serialObjectId: no object");
  takeNews();
  if (!reading) {
    const void* address = objectAddress(object);
    const TIndex known = writes.find(address);
    // A reader would already hold another object under this id.
    if (known != CStreamWrites::None && !writes.at(known).has(CStreamWrites::Forgotten))
      throw std::logic_error("IMStream::serialObjectId: the object was written before");
    const CEntry made = makeEntry(object, counted);
    // What the caller enters is the caller's, for the whole stream; what a record enters, that
    // record's.
    uint16_t flags = CStreamWrites::Entered;
    if (!writes.isWriting()) flags |= CStreamWrites::Caller;
    if (!made.deathAddress()) flags |= CStreamWrites::Silent;
    const TIndex index = writes.add(address, flags);
    writeId(writes.idOf(index));
    writes.keep(index, made.counted(), made.deathAddress());
    return;
  }
  const uint64_t id = readEnteredId();
  const CEntry entry = makeEntry(object, counted);
  const uint8_t flags = enteringFlags();
  // The usual case, without a call: the next id of a stream read in order, which names nothing
  // yet. The deaths told before were taken above.
  const TRef next = appendEntry(id, entry, flags);
  if (next != CStreamTable::NoRef) {
    noteEntered(next, entry, flags);
    return;
  }
  enterOutOfOrder(id, entry, flags);
}

template <class T>
IMStream::CObjectIdRun<T>::CObjectIdRun(IMStream& reader)
    : stream(reader), type(reader.table.typeIndex(typeid(T))) {
  if (!reader.reading) throw std::logic_error("IMStream::CObjectIdRun: the stream writes");
}

template <class T>
__attribute__((always_inline)) inline void IMStream::CObjectIdRun<T>::enter(T* object) {
  if (!object) throw std::invalid_argument("IMStream::serialObjectId: no object");
  stream.takeNews();
  const uint64_t id = stream.readEnteredId();
  CEntry entry;
  entry.object = object;
  entry.classable = const_cast<IClassable*>(static_cast<const IClassable*>(object));
  entry.type = type;
  entry.flags = CEntry::Streamable;
  const uint8_t flags = uint8_t(stream.enteringFlags() | CEntry::Streamable);
  const TRef next = stream.table.append(id, entry, flags);
  if (next == CStreamTable::NoRef) {
    stream.enterOutOfOrder(id, entry, flags);
    return;
  }
  stream.watch.watchAppendedUncounted(next);
  stream.noteEntered(next, entry, flags);
}

template <class T>
void IMStream::addSharedObject(uint64_t id, T* object) {
  if (!object) throw std::invalid_argument("IMStream::addSharedObject: no object");
  takeNews();
  CEntry made = makeEntry(object);
  if (!reading) {
    const void* address = objectAddress(object);
    bool added = false;
    const TIndex index = writes.addOwn(address, id, made, writtenName(object), added);
    (void)address;
    if (added) writes.keep(index, made.counted(), made.deathAddress());
    return;
  }
  const uint64_t key = ownKey(id);
  if (!key)
    throw EStreamFormatException("corrupt stream: an object entered under id " +
                                 std::to_string(id));
  const CEntry* known = table.find(key);
  if (known && !known->has(CEntry::Dead)) {
    const bool same =
        known->classable ? known->classable == made.classable : known->object == object;
    if (same) return;
    throw EStreamFormatException("corrupt stream: id " + std::to_string(id) + " names two objects");
  }
  enterObject(key, made);
}

template <class T>
IMStream::CEntry IMStream::makeEntry(T* object, CRefCounter* counted) {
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
  // One classable base an object: its streamable one's where it has one, where it tells its death.
  if (streamable) classable = const_cast<IClassable*>(static_cast<const IClassable*>(streamable));
  CEntry entry;
  entry.object = const_cast<std::remove_cv_t<T>*>(object);
  entry.type = table.typeIndex(typeid(T));
  entry.classable = classable;
  entry.setCounted(counted);
  if (streamable) entry.set(CEntry::Streamable);
  return entry;
}

template <class T>
T* IMStream::entryAs(const CEntry& entry) const {
  if (table.typeOf(entry) == typeid(T)) return static_cast<T*>(entry.object);
  if constexpr (std::is_polymorphic_v<T>) {
    if (entry.classable)
      if (T* object = dynamic_cast<T*>(entry.classable)) return object;
  }
  throwWrongType("pointer id names an object that is not a " + readableTypeName(typeid(T)));
}

template <class T>
T* IMStream::createByClassName(uint32_t& classNumber) {
  static_assert(std::is_polymorphic_v<T>, "objects created by class name are polymorphic");
  CReadClass& named = readClass();
  classNumber = uint32_t(&named - readClasses.data());
  IClassable* created = (*named.factory)();
  if (!created) throw std::bad_alloc();
  // A stream makes many objects of one class: the cast is looked up once for them.
  const std::type_info& made = typeid(*created);
  const std::ptrdiff_t madeAt =
      reinterpret_cast<char*>(created) - static_cast<char*>(dynamic_cast<void*>(created));
  if (named.castFrom == &made && named.castFromAt == madeAt && named.castTo == &typeid(T))
    return reinterpret_cast<T*>(reinterpret_cast<char*>(created) + named.castOffset);
  T* object = dynamic_cast<T*>(created);
  if (!object) {
    delete created;
    throwWrongType("class " + escapeUnprintable(readClasses[classNumber].name) + " is not a " +
                   readableTypeName(typeid(T)));
  }
  named.castFrom = &made;
  named.castFromAt = madeAt;
  named.castTo = &typeid(T);
  named.castOffset = reinterpret_cast<char*>(object) - reinterpret_cast<char*>(created);
  return object;
}

template <class T>
CRefCounter* IMStream::countedPart(T* object) {
  if constexpr (std::is_base_of_v<CRefCounter, T>)
    return const_cast<CRefCounter*>(static_cast<const CRefCounter*>(object));
  else if constexpr (std::is_polymorphic_v<T>)
    return dynamic_cast<CRefCounter*>(const_cast<std::remove_cv_t<T>*>(object));
  else
    return nullptr;
}

template <class T>
T* IMStream::namedAgain(uint64_t id, uint64_t key, CEntry& entry, ELink link) {
  if (entry.has(CEntry::Dead)) throwDead(id, entry);
  T* object = entryAs<T>(entry);
  switch (link) {
    case ELink::EnclosingOwner:
      if (!ledger.beingRead(placeOf(entry)))
        throw EStreamFormatException("corrupt stream: a part stored outside its owner's record");
      break;
    case ELink::OwnsAlone:
      throw EStreamFormatException("corrupt stream: id " + std::to_string(id) + " names a " +
                                   nameOf(entry) + " read before, which a pointer to " +
                                   readableTypeName(typeid(T)) + " must make alone");
    default:
      break;
  }
  if (ownsPlainly(link) && entry.countedAt != CEntry::NotCounted)
    throwOwnsCounted(nameOf(entry), typeid(T));
  CReadLedger::CPlace place = placeOf(entry);
  const CReadLedger::ERefusal refusal =
      ledger.named(place, infoOf(table.refOf(key), entry), sightOf(link));
  setPlace(entry, place);
  if (refusal != CReadLedger::ERefusal::Accepted) throwRefused(refusal, id, entry, typeid(T));
  return object;
}

template <class T, bool byClassName>
T* IMStream::readPointer(ELink link, CRefCounter*& handed) {
  refuseToRead();
  const uint64_t id = readId();
  if (id == 0) return nullptr;
  if (CEntry* known = table.find(id)) return namedAgain<T>(id, id, *known, link);
  // An object a record format entered under an id of its own, which no pointer names.
  if (const uint64_t key = ownKey(id))
    if (CEntry* entered = table.find(key)) return namedAgain<T>(id, key, *entered, link);
  if (link == ELink::EnclosingOwner)
    throw EStreamFormatException("corrupt stream: a part stored outside its owner's record");
  if (pointerDepth >= MaxPointerDepth)
    throw EStreamFormatException("corrupt stream: shared objects nested more than " +
                                 std::to_string(MaxPointerDepth) + " deep");
  T* object = nullptr;
  uint32_t classNumber = 0;
  if constexpr (byClassName)
    object = createByClassName<T>(classNumber);
  else
    object = new T;
  const CEntry made = makeEntry(object);
  if (ownsPlainly(link) && made.countedAt != CEntry::NotCounted) {
    destroyAs<T>(object);
    throwOwnsCounted(escapeUnprintable(readClasses[classNumber].name), typeid(T));
  }
  // Entered before the record is read, so that the record may refer back to the object.
  const TRef ref = fileEntry(id, made);
  setPlace(table.at(ref), ledger.made(infoOf(ref, made, &destroyAs<T>), sightOf(link)));
  ++pointerDepth;
  try {
    object->serial(*this);
    // A record inside it failed that may not be skipped.
    if (ledger.mustFail()) throwMustFail();
  } catch (...) {
    // The object itself may be gone: its record may have let go of it.
    const std::string failedClass = byClassName ? escapeUnprintable(readClasses[classNumber].name)
                                                : readableTypeName(typeid(T));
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

template <class T>
std::string IMStream::writtenName(T* object) {
  std::string named;
  if constexpr (std::is_base_of_v<IClassable, T>) {
    object->getClassName(named);
  } else if constexpr (std::is_polymorphic_v<T>) {
    if (const auto* classable = dynamic_cast<const IClassable*>(object))
      classable->getClassName(named);
  }
  if (!named.empty()) return escapeUnprintable(named);
  if constexpr (std::is_polymorphic_v<T>)
    return readableTypeName(typeid(*object));
  else
    return readableTypeName(typeid(T));
}

template <class T>
void IMStream::writtenAgain(TIndex index, T* ptr, ELink link) {
  if (!ownsPlainly(link) && link != ELink::EnclosingOwner) {
    // Nothing to refuse, and nothing held: the common case.
    if (!writes.isCurrent(index) || !counts(link)) return;
    // A count that closes no cycle is held; the class's name is built only for a refusal.
    if (!writes.closesCycle(writingNode, index)) {
      writes.hold(writingNode, index);
      return;
    }
  }
  refuseAgain(index, writtenName(ptr), typeid(T), countedPart(ptr) != nullptr, link);
}

template <class T, bool byClassName>
void IMStream::writePointer(T* ptr, ELink link) {
  if (!ptr) {
    writeId(0);
    return;
  }
  const void* address = objectAddress(ptr);
  const TIndex known = writes.find(address);
  if (known != CStreamWrites::None && !writes.at(known).has(CStreamWrites::Forgotten)) {
    if (writes.ownIdTaken(known))
      throw std::invalid_argument(
          "a pointer to " + readableTypeName(typeid(T)) + " names an object of type " +
          writtenName(ptr) + " entered under id " + std::to_string(writes.idOf(known)) +
          ", an id the stream gave an object it wrote before: a reader would take the pointer for "
          "that one (enter it under an id the stream has not reached, or one beyond its objects)");
    writtenAgain(known, ptr, link);
    writeId(writes.idOf(known));
    return;
  }
  // What the reader would refuse is not written: the stream could never be read back.
  if (link == ELink::EnclosingOwner)
    throw std::invalid_argument("a link to a part's owner names an object of type " +
                                writtenName(ptr) +
                                " whose record does not enclose the part, which no reader takes");
  if (writeDepth >= MaxPointerDepth)
    throw std::length_error("shared objects nested more than " + std::to_string(MaxPointerDepth) +
                            " deep cannot be read back");
  const CEntry made = makeEntry(ptr);
  if (ownsPlainly(link) && made.countedAt != CEntry::NotCounted)
    throwWritesCounted(writtenName(ptr), typeid(T));
  // Checked before anything of the object is written: a refused class leaves no id behind.
  uint32_t classNumber = 0;
  if constexpr (byClassName) classNumber = writtenClassNumber(typeid(*ptr), *ptr);
  // An object that tells no death, where an earlier record wrote one: the stream names that one
  // no more, so this is written whole; only an owner in the record tells it is a new one, and an
  // outermost record has none for itself.
  const bool linkedAtForgotten =
      known != CStreamWrites::None && !made.deathAddress() && !ownsPlainly(link);
  if (linkedAtForgotten && writeDepth == 0)
    throwLinkedAtForgotten(writtenName(ptr), readableTypeName(typeid(T)));
  uint16_t flags = 0;
  if (!made.deathAddress()) flags |= CStreamWrites::Silent;
  if (ownsPlainly(link)) flags |= CStreamWrites::Owned;
  const bool outermost = writeDepth == 0;
  if (outermost) beginWrite();
  TIndex index = CStreamWrites::None;
  try {
    index = writes.add(address, flags);
    if (linkedAtForgotten) writes.linkedAt(index, writtenName(ptr), readableTypeName(typeid(T)));
    writeId(writes.idOf(index));
    if constexpr (byClassName) writeClass(classNumber, typeid(*ptr));
    writes.keep(index, made.counted(), made.deathAddress());
    writes.made(index, writingNode, counts(link) || ownsPlainly(link));
  } catch (...) {
    if (outermost) endWrite(true);
    throw;
  }
  writeRecord(ptr, index);
}

template <class T>
void IMStream::writeRecord(T* ptr, TIndex index) {
  const TIndex outer = writingNode;
  writingNode = index;
  ++writeDepth;
  try {
    ptr->serial(*this);
  } catch (...) {
    writingNode = outer;
    writes.close(index);
    if (--writeDepth == 0) endWrite(true);
    throw;
  }
  writingNode = outer;
  writes.close(index);
  if (--writeDepth == 0) endWrite(false);
}

}  // namespace Util
