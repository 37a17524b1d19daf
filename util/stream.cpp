#include "util/stream.h"

#include <malloc.h>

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

size_t IMStream::noteMade(const void* base, uint64_t id, const void* entered) {
  if (recordsRead.empty()) {
    readObjects.clear();
    heldSlots.clear();
  }
  const size_t index = readObjects.size();
  // Every object the read makes comes from new (by its class or its factory), so its most
  // derived address starts an allocation.
  readObjects.push_back({base, malloc_usable_size(const_cast<void*>(base)), id, entered});
  readUnfreed = readObjects.size();
  return index;
}

// Only pointers inside the object whose record is being read are noted: a local of its serial
// operation, or a container that lives elsewhere, may be gone by the time a record fails, and
// what it holds cannot be told apart from what outside holders hold.
void IMStream::noteSlot(void* address, void (*listHeld)(const void*, CHeldSlot::TCounted&),
                        void (*clearGarbage)(void*, const CHeldSlot::TCounted&)) {
  if (recordsRead.empty()) return;
  const size_t holder = recordsRead.back().object;
  const CReadObject& object = readObjects[holder];
  const auto* start = static_cast<const uint8_t*>(object.base);
  const auto* at = static_cast<const uint8_t*>(address);
  if (at >= start && at < start + object.extent)
    heldSlots.push_back({holder, address, listHeld, clearGarbage});
}

// The read keeps a count on each counted object it makes through a counted pointer until its
// outermost record ends, so that a failed record still finds the objects made inside it alive,
// whatever their own records did with them.
bool IMStream::keepsHold(size_t index, CRefCounter* counted, bool pointerCounts) {
  if (!counted || !pointerCounts || recordsRead.empty()) return false;
  readObjects[index].held = counted;
  return true;
}

// Objects that nothing but the read holds any more (a record read them into a local and let
// them go) go now, and with them whatever only they held. Their ids no longer name anything:
// a later read of the same stream that names one is refused rather than handed a freed object.
void IMStream::endRead() {
  for (bool letGo = true; letGo;) {
    letGo = false;
    for (size_t i = readObjects.size(); i-- > 0;) {
      CReadObject& read = readObjects[i];
      if (!read.held || read.held->getRefCount() != 1) continue;
      forgetId(read);
      std::exchange(read.held, nullptr)->release();
      letGo = true;
    }
  }
  // Held by others too: none of these goes with the read's count.
  for (size_t i = readObjects.size(); i-- > 0;)
    if (CRefCounter* held = std::exchange(readObjects[i].held, nullptr)) held->release();
  readObjects.clear();
  heldSlots.clear();
}

void IMStream::forgetId(const CReadObject& read) {
  const auto entry = pointerTable.find(read.id);
  if (entry != pointerTable.end() && entry->second.object == read.entered)
    pointerTable.erase(entry);
  letGoIds.insert(read.id);
}

// A failed record lets go of the objects made inside it, newest first. Those among them that
// nothing but the failed read holds would keep one another alive through the pointers they
// hold at one another (an object naming itself, a part naming its maker back): their pointers
// at one another are let go first, so that each goes once the read lets go of it.
void IMStream::releaseMadeInside(size_t failed, CRefCounter* failedGoes, bool uncountedGoes) {
  const CHeldSlot::TCounted garbage = findGarbage(failed, failedGoes, uncountedGoes);
  if (!garbage.empty()) {
    std::vector<bool> holdsGarbage(readUnfreed, false);
    for (size_t i = failed + 1; i < readUnfreed; ++i) {
      CRefCounter* held = readObjects[i].held;
      holdsGarbage[i] = held && std::binary_search(garbage.begin(), garbage.end(), held);
    }
    holdsGarbage[failed] =
        uncountedGoes ||
        (failedGoes && std::binary_search(garbage.begin(), garbage.end(), failedGoes));
    for (const CHeldSlot& slot : heldSlots)
      if (slot.holder >= failed && slot.holder < readUnfreed && holdsGarbage[slot.holder])
        slot.clearGarbage(slot.address, garbage);
  }
  for (size_t i = readUnfreed; i-- > failed + 1;)
    if (CRefCounter* held = std::exchange(readObjects[i].held, nullptr)) held->release();
  heldSlots.erase(std::remove_if(heldSlots.begin(), heldSlots.end(),
                                 [&](const CHeldSlot& slot) { return slot.holder >= failed; }),
                  heldSlots.end());
  readUnfreed = failed;
}

// The objects made inside the failed record (and the failed object itself when it goes) that
// nothing outside them holds, sorted. Told from the counts as they are now, less the read's own
// and those of the noted pointers of these objects. Any count left over is held from outside
// and keeps the object and everything its noted pointers reach. So these stay, even when they
// might be garbage:
// - objects held where the stream cannot see: a manager (objects with a creator are never
//   taken), the stream's kept objects, a caller that looked the object up by id, a local of a
//   record still running, a container a record filled by other means than serialPtrVector;
// - objects held by an object the failed read made but does not hold a count on (one read
//   through a plain pointer, or not counted at all), unless it is the failed object going;
// - everything, when the counts do not add up.
// A leak is better than freeing an object under a holder.
IMStream::CHeldSlot::TCounted IMStream::findGarbage(size_t failed, CRefCounter* failedGoes,
                                                    bool uncountedGoes) {
  // The candidates and the counts the read itself holds on them (one each).
  std::vector<std::pair<CRefCounter*, size_t>> candidates;
  if (failedGoes) candidates.push_back({failedGoes, failed});
  for (size_t i = failed + 1; i < readUnfreed; ++i)
    if (CRefCounter* held = readObjects[i].held; held && !held->getCreator())
      candidates.push_back({held, i});
  if (candidates.empty()) return {};
  std::sort(candidates.begin(), candidates.end());
  const auto candidateOf = [&](CRefCounter* object) -> long {
    const auto found =
        std::lower_bound(candidates.begin(), candidates.end(), std::make_pair(object, size_t(0)));
    return found != candidates.end() && found->first == object ? found - candidates.begin() : -1;
  };
  // Which of the failed record's objects are holders whose noted pointers count as inside.
  std::vector<long> holderCandidate(readUnfreed - failed, -1);
  for (size_t c = 0; c < candidates.size(); ++c)
    holderCandidate[candidates[c].second - failed] = long(c);

  std::vector<int32_t> outside(candidates.size());
  for (size_t c = 0; c < candidates.size(); ++c)
    outside[c] = candidates[c].first->getRefCount() - 1;
  std::vector<std::vector<size_t>> reaches(candidates.size());
  std::vector<const CHeldSlot*> slots;
  for (const CHeldSlot& slot : heldSlots)
    if (slot.holder >= failed && slot.holder < readUnfreed) slots.push_back(&slot);
  // A pointer noted twice holds one count.
  std::sort(slots.begin(), slots.end(),
            [](const CHeldSlot* a, const CHeldSlot* b) { return a->address < b->address; });
  slots.erase(
      std::unique(slots.begin(), slots.end(),
                  [](const CHeldSlot* a, const CHeldSlot* b) { return a->address == b->address; }),
      slots.end());
  CHeldSlot::TCounted held;
  for (const CHeldSlot* slot : slots) {
    const long holder = holderCandidate[slot->holder - failed];
    const bool goes = slot->holder == failed && uncountedGoes;
    if (holder < 0 && !goes) continue;
    held.clear();
    slot->listHeld(slot->address, held);
    for (CRefCounter* object : held) {
      const long target = candidateOf(object);
      if (target < 0) continue;
      --outside[target];
      if (holder >= 0) reaches[holder].push_back(size_t(target));
    }
  }
  // Held from outside, and what that reaches.
  std::vector<bool> live(candidates.size(), false);
  std::vector<size_t> pending;
  for (size_t c = 0; c < candidates.size(); ++c) {
    if (outside[c] < 0) return {};
    if (outside[c] > 0) {
      live[c] = true;
      pending.push_back(c);
    }
  }
  while (!pending.empty()) {
    const size_t c = pending.back();
    pending.pop_back();
    for (size_t target : reaches[c])
      if (!live[target]) {
        live[target] = true;
        pending.push_back(target);
      }
  }
  CHeldSlot::TCounted garbage;
  for (size_t c = 0; c < candidates.size(); ++c)
    if (!live[c]) garbage.push_back(candidates[c].first);
  return garbage;  // sorted, as the candidates are
}

void IMStream::throwWrongType(const std::string& what) {
  throw EStreamFormatException("corrupt stream: " + what);
}

}  // namespace Util
