/*
 * Moves numbers, texts, floats, class names and pointer records between memory and a binary
 * stream; most calls serve both directions, and the reading flag tells which one is under way.
 * Stored counts pass checkCount before containers are sized by them, and the bytes are then copied
 * from what the stream already holds or fetched through serialBuffer. Classes are numbered from 1
 * in the order they first appear, so the order of records is part of the format. On writing,
 * writes records who holds what; on reading, table, watch and ledger are kept in step as objects
 * are entered and die.
 */
#include "util/stream/stream.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

namespace Util {

namespace {

// serialBuffer takes 32-bit sizes; a block of 4 GiB or more goes in pieces.
void transferLarge(IMStream& stream, void* data, uint64_t size) {
  auto* bytes = static_cast<uint8_t*>(data);
  while (size > 0) {
    // A piece is at most 1 GiB, so the narrowing cast loses nothing: 2.5 GiB goes as 1 GiB, 1 GiB
    // and 0.5 GiB.
    uint32_t piece = uint32_t(std::min<uint64_t>(size, 0x40000000u));
    stream.serialBuffer(bytes, piece);
    bytes += piece;
    size -= piece;
  }
}

}  // namespace

void IMStream::readBytes(std::vector<uint8_t>& bytes, uint32_t count) {
  // A writing stream would write whatever the block held.
  if (!reading) throw std::logic_error("IMStream::readBytes on a writing stream");
  // Emptied before the check, so that a count that is refused does not leave the old bytes behind.
  bytes.clear();
  checkCount(count, 1);
  if (const uint8_t* held = takeHeldBytes(count)) {
    bytes.assign(held, held + count);
    return;
  }
  // serialBuffer writes into elements that exist, so the vector gets its full size first.
  bytes.assign(count, 0);
  try {
    if (count) serialBuffer(bytes.data(), count);
  } catch (...) {
    // What the read did not reach was never the stream's.
    bytes.clear();
    throw;
  }
}

void IMStream::serial(bool& value) {
  // Written as 0 or 1, but any nonzero byte reads as true: a stored 7 would be written back as 1.
  uint8_t byte = value ? 1 : 0;
  serial(byte);
  if (reading) value = byte != 0;
}

void IMStream::serialTag(uint32_t tag) { serial(tag); }

// The version takes one byte, so current must not exceed 255. A reader accepts its own version and
// older ones and returns the stored one for the caller to branch on: with current at 3, a stored 2
// is returned and a stored 4 throws.
uint32_t IMStream::serialVersion(uint32_t current) {
  uint8_t stored = uint8_t(current);
  serial(stored);
  if (!reading) return current;
  if (stored > current) throw EVersionException();
  return stored;
}

// elementSize is the fewest bytes one element can take in the stream. A count that uses up exactly
// what is left passes: 1000 elements of 4 bytes need 4000 bytes, and 3999 left is refused.
void IMStream::checkCountLeft(uint64_t count, uint64_t elementSize) const {
  uint64_t left = getBytesLeft();
  // count < 2^32 and elementSize is small, so the product cannot overflow.
  if (count * elementSize > left)
    throw EStreamFormatException("corrupt stream: a stored count of " + std::to_string(count) +
                                 " needs more than the " + std::to_string(left) + " bytes left");
}

// size matters only when writing. On reading, the stored number replaces it, and the caller must
// size its container by the result.
uint32_t IMStream::serialCount(size_t size, uint64_t elementSize) {
  if (!reading && size > UINT32_MAX)
    throw std::length_error("too many elements for a 32-bit count");
  uint32_t count = uint32_t(size);
  serial(count);
  checkCount(count, elementSize);
  return count;
}

// The length comes first and no terminator follows, so a text may hold zero bytes.
void IMStream::serial(std::string& text) {
  uint32_t length = serialCount(text.size(), 1);
  if (reading) {
    // Held bytes are copied over in one pass, without clearing the text first.
    if (const uint8_t* held = takeHeldBytes(length)) {
      text.assign(reinterpret_cast<const char*>(held), length);
      return;
    }
    readUnheldText(length, text);
    return;
  }
  if (length) transferLarge(*this, &text[0], length);
}

// For reading streams only, as it never asks for the direction. False means that the text was
// already equal; true means only that it may have changed, because bytes the stream does not hold
// are read over the text without a comparison.
bool IMStream::readOtherText(std::string& text) {
  uint32_t length = 0;
  serial(length);
  checkCount(length, 1);
  if (const uint8_t* held = takeHeldBytes(length)) {
    // The view compares the stream's bytes where they lie, so an equal text costs no copy.
    const std::string_view stored(reinterpret_cast<const char*>(held), length);
    if (stored == text) return false;
    text.assign(stored);
    return true;
  }
  readUnheldText(length, text);
  return true;
}

// The caller must have checked length, since the text is sized by it before a byte arrives.
void IMStream::readUnheldText(uint32_t length, std::string& text) {
  text.resize(length);
  if (length) transferLarge(*this, &text[0], length);
}

// Stored just as two single calls would store them, in argument order; swapping the calls would
// change the format.
void IMStream::serial(uint32_t& word, bool& flag) {
  serial(word);
  serial(flag);
}

void IMStream::serial(uint32_t& a, uint32_t& b) {
  serial(a);
  serial(b);
}

namespace {

// Floats stored as their own bytes, at any alignment: each is copied out as it is read.
class CStoredFloats {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = float;
  using difference_type = std::ptrdiff_t;
  using pointer = const float*;
  using reference = float;

  explicit CStoredFloats(const uint8_t* first) : at(first) {}
  float operator*() const {
    float value;
    // Reading through a float pointer would need an aligned address; memcpy does not.
    std::memcpy(&value, at, sizeof value);
    return value;
  }
  float operator[](difference_type n) const { return *(*this + n); }
  CStoredFloats& operator++() {
    at += sizeof(float);
    return *this;
  }
  CStoredFloats operator++(int) {
    CStoredFloats before = *this;
    ++*this;
    return before;
  }
  CStoredFloats& operator--() {
    at -= sizeof(float);
    return *this;
  }
  CStoredFloats& operator+=(difference_type n) {
    // n counts floats, not bytes: 3 moves by 12. The cast keeps the product signed, so that a
    // negative n steps back.
    at += n * difference_type(sizeof(float));
    return *this;
  }
  CStoredFloats operator+(difference_type n) const { return CStoredFloats(*this) += n; }
  CStoredFloats operator-(difference_type n) const { return CStoredFloats(*this) += -n; }
  // The distance in floats, which lets a vector's assign allocate once for the whole range.
  difference_type operator-(const CStoredFloats& other) const {
    return (at - other.at) / difference_type(sizeof(float));
  }
  bool operator==(const CStoredFloats& other) const { return at == other.at; }
  bool operator!=(const CStoredFloats& other) const { return at != other.at; }
  bool operator<(const CStoredFloats& other) const { return at < other.at; }

 private:
  const uint8_t* at;
};

}  // namespace

void IMStream::serialElements(std::vector<float>& values) {
  const uint32_t count = serialCount(values.size(), 4);
  // Widened before multiplying: a count of 2^30 already makes 2^32 bytes, which 32 bits cannot
  // hold.
  const uint64_t size = uint64_t(count) * 4;
  // Floats are stored as their own little-endian bytes, so the block goes in one transfer.
  if (!reading) {
    if (count) transferLarge(*this, values.data(), size);
    return;
  }
  // Reading: copied over from where the stream holds them, or appended piece by piece; the
  // vector is never cleared first.
  if (const uint8_t* held = takeHeldBytes(size)) {
    values.assign(CStoredFloats(held), CStoredFloats(held + size));
    return;
  }
  values.clear();
  // The reservation is capped, so a large stored count claims no more than this ahead of its data;
  // beyond it the vector grows as pieces arrive.
  values.reserve(std::min(count, MaxPointersReserved));
  float piece[1024];
  for (uint32_t left = count; left > 0;) {
    // 2500 floats go as 1024, 1024 and 452.
    const uint32_t taken = std::min<uint32_t>(left, 1024);
    serialBuffer(piece, taken * 4);
    values.insert(values.end(), piece, piece + taken);
    left -= taken;
  }
}

// No count is stored, so both sides must know it beforehand.
void IMStream::serialByteRun(uint8_t* bytes, uint32_t count) {
  if (count) transferLarge(*this, bytes, count);
}

void IMStream::serialElements(std::vector<std::string>& texts) {
  // Each text stores at least its 32-bit length, hence 4 bytes as the smallest element.
  uint32_t count = serialCount(texts.size(), 4);
  if (reading) texts.assign(count, std::string());
  for (std::string& text : texts) serial(text);
}

// ---- pointer ids and class names ----

uint64_t IMStream::readWideId() {
  uint64_t id = 0;
  serial(id);
  return id;
}

// Compact spends one byte on an id below 128 and more on larger ones; reader and writer must agree
// on the format.
void IMStream::writeId(uint64_t id) {
  if (pointerFormat == EPointerFormat::Compact)
    writeCompact(id);
  else
    serial(id);
}

// Seven bits to a byte, lowest first, the high bit set while more follow: 0xAC 0x02 gives 44 + (2
// << 7) = 300.
uint64_t IMStream::readCompactPiecewise() {
  uint64_t value = 0;
  for (unsigned shift = 0;; shift += 7) {
    uint8_t byte = 0;
    // Looked at anew for each byte, because a number may begin in the window and end past it.
    if (windowAt < windowSize)
      byte = windowBytes[windowAt++];
    else
      serialBuffer(&byte, 1);
    // The tenth group holds the 64th bit alone.
    if (shift == 63 && byte > 1)
      throw EStreamFormatException("corrupt stream: a stored number past 64 bits");
    // At shift 63 the byte is 0 or 1, so its high bit is clear and the loop ends here; the shift
    // never goes beyond 63.
    value |= uint64_t(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return value;
  }
}

void IMStream::writeCompact(uint64_t value) {
  // 64 bits in groups of seven make at most ten bytes.
  uint8_t bytes[10];
  uint32_t size = 0;
  // The body runs once even for 0, which is stored as a single zero byte.
  do {
    bytes[size] = uint8_t(value & 0x7F);
    value >>= 7;
    if (value) bytes[size] |= 0x80;
    ++size;
  } while (value);
  writeBytes(bytes, size);
}

IMStream::CReadClass& IMStream::readClass() {
  size_t number = 0;
  if (pointerFormat == EPointerFormat::Compact) {
    const uint64_t stored = readCompact();
    // With three classes named so far, 0 announces a new name, 1 to 3 repeat one, and 4 is
    // refused.
    if (stored > readClasses.size())
      throw EStreamFormatException("corrupt stream: class number " + std::to_string(stored) +
                                   " names no class the stream named before");
    if (stored == 0) {
      const uint64_t length = readCompact();
      checkCount(length, 1);
      className.resize(size_t(length));
      if (length) transferLarge(*this, &className[0], length);
      readClasses.push_back({className, nullptr});
      number = readClasses.size();
    } else {
      number = size_t(stored);
    }
  } else {
    serial(className);
    // The wide format stores the name every time, so the map finds the entry made at its first
    // appearance.
    const auto known = classNumbers.find(className);
    if (known == classNumbers.end()) {
      readClasses.push_back({className, nullptr});
      number = readClasses.size();
      classNumbers.emplace(className, uint32_t(number));
    } else {
      number = known->second;
    }
  }
  // Numbers start at 1, as 0 stands for a new name in the compact format.
  CReadClass& named = readClasses[number - 1];
  // Found once, when the class is first made: the registry keeps its factories in place.
  if (!named.factory || !*named.factory) named.factory = findClassFactory(named.name);
  if (!named.factory) throwUnknownClass(named.name);
  return named;
}

// Returns 0 for a class this stream has not written yet. className then holds its name, and
// writeClass relies on finding it there, so nothing may change it between the two calls.
uint32_t IMStream::writtenClassNumber(const std::type_info& type, const IClassable& object) {
  // The addresses are compared first because that is cheap; the full comparison is still needed,
  // as one type can have several type_info objects across shared libraries.
  if (lastClassType && (lastClassType == &type || *lastClassType == type)) return lastClassNumber;
  for (const auto& [written, number] : writtenTypes)
    if (written == &type || *written == type) {
      lastClassType = written;
      lastClassNumber = number;
      return number;
    }
  // A class that gives no name leaves the text as it finds it, which is not the last class's.
  className.clear();
  object.getClassName(className);
  const auto known = classNumbers.find(className);
  if (known != classNumbers.end()) {
    // Two types may give the same name and then share its number. Noting the type spares asking
    // its next object for the name.
    writtenTypes.emplace_back(&type, known->second);
    return known->second;
  }
  // A reader creates the object by this name: one no factory has could never be read back.
  if (!isClassRegistered(className))
    throw std::invalid_argument("an object of type " + readableTypeName(type) +
                                " has no registered class name (\"" + escapeUnprintable(className) +
                                "\") and cannot be written");
  return 0;
}

// number is what writtenClassNumber returned. A new class is entered in all three tables before
// its name goes out, so the next object of the class finds its number.
void IMStream::writeClass(uint32_t number, const std::type_info& type) {
  const bool named = number == 0;
  if (named) {
    writtenClasses.push_back(className);
    number = uint32_t(writtenClasses.size());
    classNumbers.emplace(className, number);
    writtenTypes.emplace_back(&type, number);
  }
  lastClassType = &type;
  lastClassNumber = number;
  const std::string& name = writtenClasses[number - 1];
  if (pointerFormat == EPointerFormat::Wide) {
    uint32_t length = uint32_t(name.size());
    serial(length);
    // transferLarge serves both directions and so takes a mutable pointer.
    if (length) transferLarge(*this, const_cast<char*>(name.data()), length);
    return;
  }
  if (!named) {
    writeCompact(number);
    return;
  }
  // Zero, length, name: the order in which readClass takes them.
  writeCompact(0);
  writeCompact(name.size());
  if (!name.empty()) transferLarge(*this, const_cast<char*>(name.data()), name.size());
}

// ---- writing ----

void IMStream::refuseAgain(TIndex index, const std::string& named, const std::type_info& pointer,
                           bool counted, ELink link) {
  const CStreamWrites::CObject& written = writes.at(index);
  const bool current = writes.isCurrent(index);
  if (ownsPlainly(link)) {
    if (counted) throwWritesCounted(named, pointer);
    // The first reason that fits is given, so Owned with Silent must be tested before Owned alone.
    // Null means that the pointer may own the object.
    const char* refusal =
        link == ELink::OwnsAlone ? "was written before, and the pointer owning it must make it "
                                   "alone"
        : written.has(CStreamWrites::Entered) ? "was entered under its id: no plain pointer owns it"
        : !current ? "was written by an earlier record: no plain pointer owns it"
        : written.has(CStreamWrites::Owned) && written.has(CStreamWrites::Silent)
            ? "has a plain pointer of this record owning it already: either the same object "
              "with a second owner, or a new one made where the record's own was freed, which a "
              "stream cannot tell apart for a class that tells no death (derive it from "
              "IStreamable or CRefCounter, and a new object at a freed address is written whole)"
        : written.has(CStreamWrites::Owned) ? "has a plain pointer owning it already"
                                            : nullptr;
    if (refusal)
      throw std::invalid_argument("a plain pointer to " + readableTypeName(pointer) +
                                  " names an object of type " + named + " that " + refusal +
                                  ", which no reader takes");
  }
  // Such a link is accepted only while the object's own record is still open in this round.
  if (link == ELink::EnclosingOwner && !(current && written.has(CStreamWrites::Open)))
    throw std::invalid_argument("a link to a part's owner names an object of type " + named +
                                " whose record does not enclose the part, which no reader takes");
  // Links that do not hold, and objects of earlier records, add nothing to the graph of holders.
  if (!current || !(counts(link) || ownsPlainly(link))) return;
  // Tested before the hold is entered: if A holds B and B's record names A through a holding
  // pointer, that hold would close the ring.
  if (writes.closesCycle(writingNode, index))
    throw std::invalid_argument("a pointer holding an object of type " + named +
                                " closes a cycle of holders, which no reader takes: the object "
                                "holds the one whose record names it (a pointer back at an owner "
                                "is a link)");
  writes.hold(writingNode, index);
  // This flag is what refuses the next plain pointer that claims the object.
  if (ownsPlainly(link)) writes.at(index).flags |= CStreamWrites::Owned;
}

void IMStream::throwWritesCounted(const std::string& named, const std::type_info& pointer) {
  throw std::invalid_argument("a plain pointer to " + readableTypeName(pointer) + " names a " +
                              named +
                              ", a counted class: counted pointers hold it, links name it; no "
                              "reader takes it");
}

// Resets the writing node as well, so that no hold is put down to a node of the last round.
void IMStream::beginWrite() {
  writes.beginRound();
  writingNode = CStreamWrites::None;
}

// An object that tells no death is known for the outermost record that wrote it, as a reader
// forgets its id there too: a later record takes whatever lies at its address for a new object.
void IMStream::endWrite(bool failed) {
  std::string named, pointer;
  // The round is closed after a failure too; only the complaint is withheld, so that it does not
  // take the place of the first error.
  const bool owned = writes.endRound(named, pointer);
  if (!owned && !failed) throwLinkedAtForgotten(named, pointer);
}

void IMStream::throwLinkedAtForgotten(const std::string& named, const std::string& pointer) {
  throw std::invalid_argument(
      "a link (a pointer to " + pointer + ") names an object of type " + named +
      " at an address an earlier record wrote, and no plain pointer of its record owns it: either "
      "the object that record wrote, which a reader knows only inside it and would read as a "
      "copy that nothing owns, or a new one made at its address, which nothing owns; a stream "
      "cannot tell them apart for a class that tells no death. Link it within the record that "
      "writes it, own it within the record that links it, or let its class tell its death "
      "(derive it from IStreamable or CRefCounter)");
}

// Ids and class numbers start over, so writer and reader must clear at the same point of the
// stream. watch knows entries by their ref and is emptied before the table.
void IMStream::clearPointerTable() {
  watch.clear();
  table.clear();
  writes.clear();
  writingNode = CStreamWrites::None;
  ledger.clear();
  readClasses.clear();
  classNumbers.clear();
  writtenClasses.clear();
  writtenTypes.clear();
  // Left set, it would make writtenClassNumber return a number that writtenClasses no longer has.
  lastClassType = nullptr;
  lastClassNumber = 0;
}

void IMStream::enterOutOfOrder(uint64_t id, const CEntry& entry, uint8_t flags) {
  // An id may be entered again for the same object, or for a new one once its object is dead. The
  // check comes before any change.
  const CEntry* known = table.find(id);
  if (known && !known->has(CEntry::Dead)) {
    const bool same =
        known->classable ? known->classable == entry.classable : known->object == entry.object;
    if (!same)
      throw EStreamFormatException("corrupt stream: id " + std::to_string(id) +
                                   " names two objects");
  }
  noteEntered(fileEntry(id, entry, flags), entry, flags);
}

IMStream::TRef IMStream::fileEntry(uint64_t id, const CEntry& made, uint8_t flags) {
  // A death told from another thread before the object was made may be at its address: it is
  // taken before the object is watched.
  takeNews();
  // NoRef means the entry could not simply be appended; the steps below then enter it under its
  // id, replacing what was there.
  TRef ref = appendEntry(id, made, flags);
  if (ref != CStreamTable::NoRef) return ref;
  flags = uint8_t(flags | (made.flags & CEntry::Streamable));
  // What was under the id is no longer watched: its entry goes.
  const TRef before = table.refOf(id);
  if (before != CStreamTable::NoRef) watch.unwatch(before);
  CEntry& entry = table.enter(id, ref);
  // The assignment overwrites the flags that enter set, so they are saved and put back. Of made's
  // own flags only Streamable is carried over.
  const uint8_t present = entry.flags;
  entry = made;
  entry.flags = uint8_t(present | flags);
  // Watched only once the entry is complete.
  watch.watch(ref);
  return ref;
}

bool IMStream::watchBlock(const void* begin, size_t bytes) {
  const void* end = static_cast<const char*>(begin) + bytes;
  return reading && watch.coverRange(begin, end);
}

void IMStream::forgetId(TRef ref, const void* entered) {
  CEntry& entry = table.at(ref);
  // The address guards against an entry that now describes another object, and the Dead test makes
  // a second call do nothing.
  if (!entry.has(CEntry::Present) || entry.has(CEntry::Dead) || entry.object != entered) return;
  // The entry stays, marked, and its id can then be given to a new object.
  entry.set(CEntry::Dead);
  // An object that tells its death may still die: the entry no longer waits for it.
  watch.unwatch(ref);
  ledger.died(placeOf(entry));
}

// Passes the entry's own object, so the address test in forgetId cannot fail here.
void IMStream::CForgetter::forget(TRef ref) { stream.forgetId(ref, stream.table.at(ref).object); }

// The derived parts are already destroyed at this point, so the pointer can only identify the
// object; its class name can no longer be asked for.
IStreamable::~IStreamable() { CDeathWatch::streamableDied(static_cast<const IClassable*>(this)); }

// Calls into the object when there is a classable, so the entry's object must be alive; throwDead
// goes by the table's type instead.
std::string IMStream::nameOf(const CEntry& entry) const {
  std::string name;
  if (entry.classable) {
    entry.classable->getClassName(name);
    if (name.empty()) name = readableTypeName(typeid(*entry.classable));
    return escapeUnprintable(name);
  }
  return readableTypeName(table.typeOf(entry));
}

void IMStream::throwReadWhileLettingGo() {
  throw EStreamFormatException(
      "stream read again while it lets go of a read: a destructor the read ran reads the same "
      "stream");
}

void IMStream::throwMustFail() {
  throw EStreamFormatException(
      "corrupt stream: a failed record had taken over an object that a link from outside it "
      "names; the read cannot go on without it");
}

void IMStream::throwDead(uint64_t id, const CEntry& entry) const {
  throw EStreamFormatException("corrupt stream: id " + std::to_string(id) + " names a " +
                               readableTypeName(table.typeOf(entry)) + " that no longer exists");
}

void IMStream::throwOwnsCounted(const std::string& named, const std::type_info& pointer) {
  throw EStreamFormatException("corrupt stream: a plain pointer to " + readableTypeName(pointer) +
                               " names a " + named +
                               ", a counted class: counted pointers hold it, links name it");
}

void IMStream::throwRefused(CReadLedger::ERefusal refusal, uint64_t id, const CEntry& entry,
                            const std::type_info& pointer) const {
  using ERefusal = CReadLedger::ERefusal;
  const std::string named =
      "corrupt stream: id " + std::to_string(id) + " names a " + nameOf(entry) + " that ";
  const std::string by = " (a pointer to " + readableTypeName(pointer) + ")";
  // The caller's objects are from before any read, but not a read's to give.
  if (refusal == ERefusal::OwnsEarlier && entry.has(CEntry::ByCaller))
    refusal = ERefusal::OwnsEntered;
  switch (refusal) {
    case ERefusal::HoldsItsHolder:
      throw EStreamFormatException(named +
                                   "holds the object naming it: a cycle of holders (a pointer "
                                   "back at an owner is a link)" +
                                   by);
    case ERefusal::SecondOwner:
      throw EStreamFormatException(named + "another plain pointer owns" + by);
    case ERefusal::OwnsEntered:
      throw EStreamFormatException(named + "was entered under its id: no plain pointer owns it" +
                                   by);
    case ERefusal::OwnsEarlier:
      throw EStreamFormatException(named + "an earlier read made: no plain pointer owns it" + by);
    case ERefusal::Accepted:
      break;
  }
  // Reached with Accepted, which is no refusal: a mistake of the calling code and not of the
  // stream, hence another exception type.
  throw std::logic_error("IMStream: a refusal without a reason");
}

void IMStream::throwWrongType(const std::string& what) {
  throw EStreamFormatException("corrupt stream: " + what);
}

// The registry's own message, with the name's bytes escaped: they come from the stream.
void IMStream::throwUnknownClass(const std::string& className) {
  throw EStreamFormatException("Unknow class :" + escapeUnprintable(className));
}

void IMStream::rethrowNamingRecord(const std::string& className) {
  try {
    // Works only inside a catch block: with no exception in flight, a bare throw ends the program.
    // Exceptions of other types pass through unchanged.
    throw;
  } catch (EStreamFormatException& failure) {
    failure.nameRecord(className);
    throw;
  }
}

void EStreamFormatException::nameRecord(const std::string& className) {
  // The first call wins. As an exception leaves nested records from the inside out, the innermost
  // record that names itself is the one reported.
  if (recordNamed) return;
  recordNamed = true;
  message =
      std::runtime_error(std::string(message.what()) + " (in a record of class " + className + ")");
}

void EStreamFormatException::nameFile(const std::string& path) {
  if (fileNamed) return;
  fileNamed = true;
  // Copied, because what() points into the message that is replaced below.
  const std::string text = message.what();
  // A text that already mentions the path is left as it is; otherwise the path is put in front, as
  // in "a.bin: corrupt stream".
  if (text.find(path) != std::string::npos) return;
  message = std::runtime_error(path + ": " + text);
}

}  // namespace Util
