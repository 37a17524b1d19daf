#include "util/stream.h"

#include <algorithm>
#include <utility>

#include "util/counted_deaths.h"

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

// The write lets go of its counts in one pass, in the order written, as if it had never held
// them: objects only it holds go, and each one held elsewhere goes inside its holder's
// destructor if that goes. The deaths tell which addresses to forget. A resource its manager
// alone holds afterwards may be freed by the manager later, so its address is forgotten too.
void IMStream::endWrite() {
  std::vector<const CRefCounter*> died;
  {
    const CCountedDeaths watch(died);
    for (CWriteHold& hold : writeHolds) hold.object->release();
  }
  std::sort(died.begin(), died.end());
  for (const CWriteHold& hold : writeHolds) {
    const bool dead = std::binary_search(died.begin(), died.end(), hold.object);
    if (!dead && !(hold.object->getRefCount() == 1 && hold.object->getCreator())) continue;
    const auto written = writtenIds.find(hold.address);
    if (written != writtenIds.end()) {
      pointerTable.erase(written->second);
      writtenIds.erase(written);
    }
  }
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

void IMStream::throwReadWhileLettingGo() {
  throw EStreamFormatException(
      "stream read again while it lets go of a read: a destructor the read ran reads the same "
      "stream");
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
