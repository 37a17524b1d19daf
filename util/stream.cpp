#include "util/stream.h"

#include <algorithm>
#include <utility>

namespace Util {

namespace {

// serialBuffer takes 32-bit sizes; a block of 4 GiB or more goes in pieces.
void transferLarge(IMStream& stream, void* data, uint64_t size) {
  auto* bytes = static_cast<uint8_t*>(data);
  while (size > 0) {
    uint32_t piece = uint32_t(std::min<uint64_t>(size, 0x40000000u));
    stream.serialBuffer(bytes, piece);
    bytes += piece;
    size -= piece;
  }
}

}  // namespace

void IMStream::readBytes(std::vector<uint8_t>& bytes, uint32_t count) {
  bytes.assign(count, 0);
  if (count) serialBuffer(bytes.data(), count);
}

void IMStream::serial(bool& value) {
  uint8_t byte = value ? 1 : 0;
  serial(byte);
  if (reading) value = byte != 0;
}

void IMStream::serialTag(uint32_t tag) { serial(tag); }

uint32_t IMStream::serialVersion(uint32_t current) {
  uint8_t stored = uint8_t(current);
  serial(stored);
  if (!reading) return current;
  if (stored > current) throw EVersionException();
  return stored;
}

void IMStream::checkCount(uint64_t count, uint64_t elementSize) const {
  if (!reading) return;
  uint64_t left = getBytesLeft();
  // count < 2^32 and elementSize is small, so the product cannot overflow.
  if (count * elementSize > left)
    throw EStreamFormatException("corrupt stream: a stored count of " + std::to_string(count) +
                                 " needs more than the " + std::to_string(left) + " bytes left");
}

uint32_t IMStream::serialCount(size_t size, uint64_t elementSize) {
  if (!reading && size > UINT32_MAX)
    throw std::length_error("too many elements for a 32-bit count");
  uint32_t count = uint32_t(size);
  serial(count);
  checkCount(count, elementSize);
  return count;
}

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

void IMStream::serialByteRun(uint8_t* bytes, uint32_t count) {
  if (count) transferLarge(*this, bytes, count);
}

void IMStream::serialElements(std::vector<std::string>& texts) {
  uint32_t count = serialCount(texts.size(), 4);
  if (reading) texts.assign(count, std::string());
  for (std::string& text : texts) serial(text);
}

uint64_t IMStream::writtenId(const void* address, bool& isNew) {
  auto entry = writtenIds.emplace(address, writtenIds.size() + 1);
  isNew = entry.second;
  return entry.first->second;
}

size_t IMStream::noteMade(uint64_t made) {
  if (recordsRead.empty()) {
    readObjects.clear();
    readBase = made - 1;
  }
  const size_t index = readObjects.size();
  readObjects.push_back({recordsRead.empty() ? index : recordsRead.back().object});
  readUnfreed = readObjects.size();
  return index;
}

void IMStream::noteNamed(uint64_t made) {
  if (made > readBase && made - readBase <= readObjects.size())
    readObjects[made - readBase - 1].lastNamed = ++readClock;
}

// An object whose own parts hold counts on it (they point back at it) would outlive a failed
// record that made it: once the failed record lets go, they keep one another. The read keeps
// its count on such an object until the outermost record ends, so that a failed record still
// finds it; other objects are let go as soon as their records end. Only for pointers that hold
// a count: an object read through any other pointer goes to an owner that deletes it.
bool IMStream::keepsCycle(size_t index, CRefCounter* counted, bool pointerCounts) {
  CReadObject& read = readObjects[index];
  read.completed = ++readClock;
  if (!counted || !pointerCounts || recordsRead.empty()) return false;
  read.partsHold = counted->getRefCount() - 1;
  if (read.partsHold <= 0) return false;
  read.held = counted;
  return true;
}

void IMStream::endRead() {
  for (size_t i = readObjects.size(); i-- > 0;)
    if (CRefCounter* held = std::exchange(readObjects[i].held, nullptr)) held->release();
  readObjects.clear();
}

// The objects made inside the failed record are let go newest first, so that none goes before
// the objects made inside its own record have been let go too. When the failed object goes for
// good, each is told which of its counts its own parts hold: nothing outside the failed read
// holds it, so once the failed object and the others made inside let go, the cycle goes whole.
// Unless a pointer read after its record named one of its parts: whoever holds that part may
// let go after the object itself goes, and the part still points back at it. Such an object,
// and one that a manager or the stream keeps, stays.
void IMStream::releaseMadeInside(size_t failed, bool freeCycles) {
  for (size_t i = readUnfreed; i-- > failed + 1;) {
    CReadObject& part = readObjects[i];
    CReadObject& maker = readObjects[part.maker];
    maker.namedInParts = std::max({maker.namedInParts, part.lastNamed, part.namedInParts});
    CRefCounter* held = std::exchange(part.held, nullptr);
    if (!held) continue;
    const bool partsUnnamed = part.namedInParts < part.completed;
    if (freeCycles && partsUnnamed && !held->getCreator() && !isKeptAlive(held))
      held->setPartsHold(part.partsHold);
    held->release();
  }
  readUnfreed = failed;
}

bool IMStream::isKeptAlive(const CRefCounter* object) const {
  for (const CSmartPtr<CRefCounter>& kept : keptObjects)
    if (kept.get() == object) return true;
  return false;
}

void IMStream::throwWrongType(const std::string& what) {
  throw EStreamFormatException("corrupt stream: " + what);
}

}  // namespace Util
