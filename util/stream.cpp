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
  auto entry = writtenIds.emplace(address, lastWrittenId + 1);
  isNew = entry.second;
  if (isNew) ++lastWrittenId;
  return entry.first->second;
}

// Objects only the write holds go, the first written first (a holder before the parts first
// seen inside its record, which then often go in the same pass); a pass that frees one may
// leave another held only by the write. A resource its manager holds may be freed by the
// manager once the write lets go of it, so its address is forgotten too.
void IMStream::endWrite() {
  for (bool letGo = true; letGo;) {
    letGo = false;
    for (CWriteHold& hold : writeHolds) {
      if (!hold.object) continue;
      const int32_t count = hold.object->getRefCount();
      if (count != 1 && !(count == 2 && hold.object->getCreator())) continue;
      const auto written = writtenIds.find(hold.address);
      if (written != writtenIds.end()) {
        pointerTable.erase(written->second);
        writtenIds.erase(written);
      }
      std::exchange(hold.object, nullptr)->release();
      letGo = true;
    }
  }
  // Held elsewhere: they stay, and keep their ids.
  for (const CWriteHold& hold : writeHolds)
    if (hold.object) hold.object->releaseWithoutDelete();
  writeHolds.clear();
}

CReadLedger::EHold IMStream::holdOf(ELink link, bool pointerCounts) {
  if (pointerCounts) return CReadLedger::EHold::Counts;
  switch (link) {
    case ELink::Shared:
    case ELink::Acyclic:
      return CReadLedger::EHold::Shares;
    case ELink::Owned:
      return CReadLedger::EHold::Owns;
    default:
      return CReadLedger::EHold::Links;
  }
}

void IMStream::forgetId(uint64_t id, const void* entered) {
  const auto entry = pointerTable.find(id);
  if (entry != pointerTable.end() && entry->second.object == entered) pointerTable.erase(entry);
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
    throw;
  } catch (EStreamFormatException& failure) {
    failure.nameRecord(className);
    throw;
  }
}

void EStreamFormatException::nameRecord(const std::string& className) {
  if (recordNamed) return;
  recordNamed = true;
  message =
      std::runtime_error(std::string(message.what()) + " (in a record of class " + className + ")");
}

void EStreamFormatException::nameFile(const std::string& path) {
  if (fileNamed) return;
  fileNamed = true;
  const std::string text = message.what();
  if (text.find(path) != std::string::npos) return;
  message = std::runtime_error(path + ": " + text);
}

}  // namespace Util
