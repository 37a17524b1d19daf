/*
 * Moves values, strings and arrays through a stream in either direction, and keeps the books on
 * objects written or read through pointers. The same serial calls serve both ways, with the
 * reading flag deciding whether a value is stored or replaced. When writing, an object gets an id
 * by its address, and a record of who holds whom refuses what a reader would not take. When
 * reading, a ledger and a watch follow the entered objects, so that an id whose object has died is
 * not used again. The throw helpers word the failures, to which record and file names are added on
 * the way out.
 */
#include "util/stream.h"

#include <algorithm>
#include <utility>

namespace Util {

namespace {

// serialBuffer takes 32-bit sizes; a block of 4 GiB or more goes in pieces.
void transferLarge(IMStream& stream, void* data, uint64_t size) {
  // Pieces are at most 1 GiB, which fits the 32-bit size: 2.5 GiB goes as 1, 1 and 0.5 GiB.
  auto* bytes = static_cast<uint8_t*>(data);
  while (size > 0) {
    uint32_t piece = uint32_t(std::min<uint64_t>(size, 0x40000000u));
    stream.serialBuffer(bytes, piece);
    bytes += piece;
    size -= piece;
  }
}

}  // namespace

// Replaces whatever bytes held with exactly count bytes; a count of zero touches the stream not at
// all.
void IMStream::readBytes(std::vector<uint8_t>& bytes, uint32_t count) {
  bytes.assign(count, 0);
  if (count) serialBuffer(bytes.data(), count);
}

// Takes one byte in the stream. Any byte but 0 reads as true, and value is left alone when
// writing.
void IMStream::serial(bool& value) {
  uint8_t byte = value ? 1 : 0;
  serial(byte);
  if (reading) value = byte != 0;
}

void IMStream::serialTag(uint32_t tag) { serial(tag); }

// The version is stored in one byte, so current must not exceed 255. A reader gets the stored
// version back and can follow an older layout; a newer one than it knows is refused.
uint32_t IMStream::serialVersion(uint32_t current) {
  uint8_t stored = uint8_t(current);
  serial(stored);
  if (!reading) return current;
  if (stored > current) throw EVersionException();
  return stored;
}

// elementSize is the least an element can take in the stream. With 39 bytes left, 10 elements of 4
// bytes are refused; with 40 they pass.
void IMStream::checkCount(uint64_t count, uint64_t elementSize) const {
  if (!reading) return;
  uint64_t left = getBytesLeft();
  // count < 2^32 and elementSize is small, so the product cannot overflow.
  if (count * elementSize > left)
    throw EStreamFormatException("corrupt stream: a stored count of " + std::to_string(count) +
                                 " needs more than the " + std::to_string(left) + " bytes left");
}

// When reading, size is ignored and the stored count returned. The check comes before the return,
// so callers may allocate by the count.
uint32_t IMStream::serialCount(size_t size, uint64_t elementSize) {
  if (!reading && size > UINT32_MAX)
    throw std::length_error("too many elements for a 32-bit count");
  uint32_t count = uint32_t(size);
  serial(count);
  checkCount(count, elementSize);
  return count;
}

// Stored as a 32-bit length and then the bare bytes, without a terminator, so a text may contain
// zero bytes.
void IMStream::serial(std::string& text) {
  uint32_t length = serialCount(text.size(), 1);
  if (reading) text.resize(length);
  if (length) transferLarge(*this, &text[0], length);
}

void IMStream::serial(uint32_t& word, bool& flag) {
  serial(word);
  serial(flag);
}

void IMStream::serial(uint32_t& a, uint32_t& b) {
  serial(a);
  serial(b);
}

void IMStream::serialElements(std::vector<float>& values) {
  uint32_t count = serialCount(values.size(), 4);
  if (reading) values.assign(count, 0.0f);
  // Floats are stored as their own little-endian bytes, so the block goes in one transfer.
  if (count) transferLarge(*this, values.data(), uint64_t(count) * 4);
}

// Stores no count: the reader must already know how many bytes to ask for.
void IMStream::serialByteRun(uint8_t* bytes, uint32_t count) {
  if (count) transferLarge(*this, bytes, count);
}

void IMStream::serialElements(std::vector<std::string>& texts) {
  // Even an empty text takes the 4 bytes of its length, so 1000 texts need at least 4000 bytes.
  uint32_t count = serialCount(texts.size(), 4);
  if (reading) texts.assign(count, std::string());
  for (std::string& text : texts) serial(text);
}

// The next id is only offered: where the address is known already, emplace keeps the old entry and
// the counter stays. After clearPointerTable the first id is 1.
IMStream::CWritten& IMStream::writtenId(const void* address, bool& isNew) {
  auto entry = writtenIds.emplace(address, CWritten{lastWrittenId + 1});
  isNew = entry.second;
  if (isNew) ++lastWrittenId;
  return entry.first->second;
}

void IMStream::beginWritten(CWritten& written, const CPointerEntry& entry, ELink link) {
  written.round = writeRound;
  written.counted = entry.counted != nullptr;
  written.owned = ownsPlainly(link);
  // The number is taken from the size before made is called with it. It means something only
  // within this round, as endWrite clears writeHolds.
  written.node = uint32_t(writeHolds.size());
  writeHolds.made(written.node, writingNode, counts(link) || ownsPlainly(link));
}

// Called for an object that already has an id, to refuse on writing what would fail on reading.
// These are mistakes in the caller's objects, so they throw std::invalid_argument and not a stream
// format error.
void IMStream::writtenAgain(CWritten& written, const std::type_info& type,
                            const std::type_info& pointer, ELink link) {
  // Named by its class's registered name where it has one, as the reader would name it.
  const auto className = [&] {
    const auto entry = pointerTable.find(written.id);
    return entry != pointerTable.end() ? nameOf(entry->second) : readableTypeName(type);
  };
  const bool current = written.round == writeRound;
  if (ownsPlainly(link)) {
    if (written.counted) throwWritesCounted(className(), pointer);
    // The first reason that fits is told. A pointer that must make its object alone is refused
    // whatever the object's history.
    const char* refusal = link == ELink::OwnsAlone
                              ? "was written before, and the pointer owning it "
                                "must make it alone"
                          : written.entered ? "was entered under its id: no plain pointer owns it"
                          : !current        ? "was written by an earlier record: no plain "
                                              "pointer owns it"
                          : written.owned   ? "has a plain pointer owning it already"
                                            : nullptr;
    if (refusal)
      throw std::invalid_argument("a plain pointer to " + readableTypeName(pointer) +
                                  " names an object of type " + className() + " that " + refusal +
                                  ", which no reader takes");
  }
  // The owner's record must still be open, which means the part is being written inside it.
  if (link == ELink::EnclosingOwner && !(current && writeHolds.isOpen(written.holdsNode())))
    throw std::invalid_argument("a link to a part's owner names an object of type " + className() +
                                " whose record does not enclose the part, which no reader takes");
  // A node number from an earlier round could name another object by now, and a plain link holds
  // nothing, so neither enters the graph.
  if (!current || !(counts(link) || ownsPlainly(link))) return;
  // Tested before the hold is added, so the graph stays free of cycles. If A holds B and B's
  // record names A through a counting pointer, the hold from B to A is refused here.
  if (writeHolds.closesCycle(writingNode, written.holdsNode()))
    throw std::invalid_argument("a pointer holding an object of type " + className() +
                                " closes a cycle of holders, which no reader takes: the object "
                                "holds the one whose record names it (a pointer back at an owner "
                                "is a link)");
  writeHolds.hold(writingNode, written.holdsNode());
  // From now on a second plain owner in this round is refused above.
  if (ownsPlainly(link)) written.owned = true;
}

void IMStream::throwWritesCounted(const std::string& named, const std::type_info& pointer) {
  throw std::invalid_argument("a plain pointer to " + readableTypeName(pointer) + " names a " +
                              named +
                              ", a counted class: counted pointers hold it, links name it; no "
                              "reader takes it");
}

// An object that tells no death is known for the outermost record that wrote it: a new one at
// its address could not be told from it, so a later record writes whatever is there whole. The
// reader forgets its id there too.
void IMStream::endWrite() {
  for (const auto& [address, id] : plainWritten) {
    // The address may have been given a new id since, and that entry must stay; the old id leaves
    // pointerTable in either case.
    if (const auto written = writtenIds.find(address);
        written != writtenIds.end() && written->second.id == id)
      writtenIds.erase(written);
    pointerTable.erase(id);
  }
  plainWritten.clear();
  writeHolds.clear();
  // Entries that stay in writtenIds now count as written earlier, so their old node numbers are
  // not used with the emptied writeHolds.
  ++writeRound;
}

// Ids start over at 1, so everything keyed by an id or a node has to go together; an entry left
// behind would be taken for a new object's. The round goes on counting instead of starting over.
void IMStream::clearPointerTable() {
  pointerTable.clear();
  writtenIds.clear();
  plainWritten.clear();
  lastWrittenId = 0;
  writeHolds.clear();
  writingNode = CStreamHolds::None;
  ++writeRound;
  ledger.clear();
  watch.clear();
}

CReadLedger::ESight IMStream::sightOf(ELink link) {
  switch (link) {
    case ELink::Counts:
      return CReadLedger::ESight::Counts;
    case ELink::Owns:
    case ELink::OwnsAlone:
      return CReadLedger::ESight::Owns;
    case ELink::Discards:
      return CReadLedger::ESight::Discards;
    // The remaining kinds, EnclosingOwner among them, hold nothing and count as links.
    default:
      return CReadLedger::ESight::Links;
  }
}

void IMStream::enterObject(uint64_t id, const CPointerEntry& entry) {
  // The place has to go into the table's own copy, not the caller's entry, because forgetId later
  // reads it from there.
  CPointerEntry& entered = pointerTable[id] = entry;
  if (reading) entered.place = ledger.entered(infoOf(id, entered));
  watch.watch(entered.deathAddress, id, entered.object);
}

// Marks the entry dead instead of erasing it, so that a later use of the id can be told as naming
// an object that is gone. Does nothing if the id is unknown, already dead, or now stands for
// another object.
void IMStream::forgetId(uint64_t id, const void* entered) {
  const auto entry = pointerTable.find(id);
  if (entry == pointerTable.end() || entry->second.dead || entry->second.object != entered) return;
  entry->second.dead = true;
  ledger.died(entry->second.place);
}

void IMStream::CForgetter::forget(uint64_t key, const void* object) {
  if (stream.reading) {
    stream.forgetId(key, object);
    return;
  }
  // When writing, the entry is erased outright, so a new object at this address gets an id of its
  // own. The id is compared because the address may already belong to another one.
  if (const auto written = stream.writtenIds.find(object);
      written != stream.writtenIds.end() && written->second.id == key) {
    // Only a node of the current round is still in writeHolds.
    if (written->second.round == stream.writeRound)
      stream.writeHolds.gone(written->second.holdsNode());
    stream.writtenIds.erase(written);
  }
  stream.pointerTable.erase(key);
}

// The derived parts are already destroyed here and virtual calls no longer reach them, so the
// pointer can identify the object but not tell its class.
IStreamable::~IStreamable() { CStreamWatch::died(static_cast<const IClassable*>(this)); }

// Asks the object itself for its name, so the entry's object must still be alive. Without a
// registered name the dynamic type is used, and for an object that is not classable the type noted
// in its entry.
std::string IMStream::nameOf(const CPointerEntry& entry) {
  std::string name;
  if (entry.classable) {
    entry.classable->getClassName(name);
    if (name.empty()) name = readableTypeName(typeid(*entry.classable));
    return escapeUnprintable(name);
  }
  return readableTypeName(*entry.type);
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

// Names the type noted in the entry, not nameOf, which would call into the destroyed object.
void IMStream::throwDead(uint64_t id, const CPointerEntry& entry) {
  throw EStreamFormatException("corrupt stream: id " + std::to_string(id) + " names a " +
                               readableTypeName(*entry.type) + " that no longer exists");
}

void IMStream::throwOwnsCounted(const std::string& named, const std::type_info& pointer) {
  throw EStreamFormatException("corrupt stream: a plain pointer to " + readableTypeName(pointer) +
                               " names a " + named +
                               ", a counted class: counted pointers hold it, links name it");
}

void IMStream::throwRefused(CReadLedger::ERefusal refusal, uint64_t id, const CPointerEntry& entry,
                            const std::type_info& pointer) const {
  using ERefusal = CReadLedger::ERefusal;
  const std::string named =
      "corrupt stream: id " + std::to_string(id) + " names a " + nameOf(entry) + " that ";
  const std::string by = " (a pointer to " + readableTypeName(pointer) + ")";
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
  // Reached only when called with Accepted or a value outside the enumeration: a mistake in the
  // program, not in the stream.
  throw std::logic_error("IMStream: a refusal without a reason");
}

void IMStream::throwWrongType(const std::string& what) {
  throw EStreamFormatException("corrupt stream: " + what);
}

// The registry's own message, with the name's bytes escaped: they come from the stream.
void IMStream::throwUnknownClass(const std::string& className) {
  throw EStreamFormatException("Unknow class :" + escapeUnprintable(className));
}

// Must be called from within a catch block, since a bare throw with no exception in flight ends
// the program. Other exceptions pass through unchanged; a format error is caught by reference, so
// the one rethrown carries the added name.
void IMStream::rethrowNamingRecord(const std::string& className) {
  try {
    throw;
  } catch (EStreamFormatException& failure) {
    failure.nameRecord(className);
    throw;
  }
}

void EStreamFormatException::nameRecord(const std::string& className) {
  // The first name stays. As the exception travels outward through nested records, that is the
  // innermost one to name itself.
  if (recordNamed) return;
  recordNamed = true;
  message =
      std::runtime_error(std::string(message.what()) + " (in a record of class " + className + ")");
}

void EStreamFormatException::nameFile(const std::string& path) {
  if (fileNamed) return;
  fileNamed = true;
  const std::string text = message.what();
  // A text that already contains the path is left as it is, but the file counts as named, so an
  // outer caller adds no second path.
  if (text.find(path) != std::string::npos) return;
  message = std::runtime_error(path + ": " + text);
}

}  // namespace Util
