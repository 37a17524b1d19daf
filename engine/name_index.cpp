#include "engine/name_index.h"

#include <algorithm>
#include <cstring>

#include "engine/instance.h"

namespace Engine {

// An instance's links: next runs from the first filed under a name to the last and ends in
// null; previous runs back and, from the first, points at the last. A filed instance always
// has a previous one (the first alone points at itself). A queued instance is given the links
// of one alone under its name as it is queued, while the caller has it at hand: most names are
// new to the table, and their instances are not visited again when the queue is filed.

namespace {

// At most three slots in four are used, so that a probe ends soon at a free slot.
constexpr size_t MaxUsedPerFour = 3;
constexpr size_t SmallestTable = 16;

}  // namespace

// Names are short (a word or two): a name of 8 to 16 bytes is taken as its first eight bytes and
// its last eight, multiplied apart so that neither waits on the other; the words between of a
// longer name are mixed in one after another. The whole is mixed at the end so that the low bits,
// which pick the slot, depend on every byte.
uint64_t CNameIndex::hashOf(const std::string& name) {
  constexpr uint64_t First = 0x9e3779b97f4a7c15ull, Last = 0xc2b2ae3d27d4eb4full,
                     Size = 0x165667b19e3779f9ull;
  const char* const text = name.data();
  const size_t size = name.size();
  uint64_t hash = 0;
  if (size < sizeof(uint64_t)) {
    uint64_t word = 0;
    for (size_t i = 0; i < size; ++i) word |= uint64_t(uint8_t(text[i])) << (8 * i);
    hash = (size * Size) ^ (word * First);
  } else {
    uint64_t first = 0, last = 0;
    std::memcpy(&first, text, sizeof first);
    std::memcpy(&last, text + size - sizeof last, sizeof last);
    hash = (size * Size) ^ (first * First) ^ (last * Last);
    for (size_t at = sizeof first; at + sizeof last < size; at += sizeof first) {
      uint64_t word = 0;
      std::memcpy(&word, text + at, sizeof word);
      hash = (hash ^ word) * First;
      hash ^= hash >> 32;
    }
  }
  // Not a fold by 32 again: after the one in the loop it would give the low half back as it was.
  hash ^= hash >> 29;
  hash *= 0xbf58476d1ce4e5b9ull;
  return hash ^ (hash >> 32);
}

size_t CNameIndex::slotOf(const std::string& name, uint64_t hash) const {
  const size_t mask = slots.size() - 1;
  for (size_t slot = size_t(hash) & mask;; slot = (slot + 1) & mask) {
    const CSlot& at = slots[slot];
    if (!at.first || (at.hash == hash && at.first->getName() == name)) return slot;
  }
}

CInstance* CNameIndex::firstNamed(const std::string& name) const {
  if (used == 0) return nullptr;
  return slots[slotOf(name, hashOf(name))].first;
}

CInstance* CNameIndex::nextNamed(const CInstance* instance) { return instance->namedNext; }

void CNameIndex::reserve(size_t count) {
  if (count * 4 > slots.size() * MaxUsedPerFour) grow(count);
}

void CNameIndex::grow(size_t names) {
  size_t size = SmallestTable;
  while (size * MaxUsedPerFour < names * 4) size *= 2;
  if (size <= slots.size()) return;
  std::vector<CSlot> old(size);
  old.swap(slots);
  const size_t mask = size - 1;
  for (const CSlot& moved : old) {
    if (!moved.first) continue;
    size_t slot = size_t(moved.hash) & mask;
    while (slots[slot].first) slot = (slot + 1) & mask;
    slots[slot] = moved;
  }
}

void CNameIndex::file(CInstance* instance) {
  if (instance->namedPrev && !dropQueued(instance)) return;
  if ((used + 1) * 4 > slots.size() * MaxUsedPerFour) grow(used + 1);
  fileHashed(instance, hashOf(instance->getName()));
}

void CNameIndex::queueFiling(CInstance* instance) {
  if (instance->namedPrev) return;
  instance->namedPrev = instance;
  instance->namedNext = nullptr;
  queued.emplace_back(hashOf(instance->getName()), instance);
}

void CNameIndex::flushFilings() {
  if (queued.empty()) return;
  if ((used + queued.size()) * 4 > slots.size() * MaxUsedPerFour) grow(used + queued.size());
  // In the order queued, which keeps the order of the instances of one name. The slot of a
  // filing a few ahead is asked for first: in a table of many names each would wait on memory.
  constexpr size_t Ahead = 12;
  const size_t mask = slots.size() - 1;
  const size_t filings = queued.size();
  for (size_t i = 0; i < filings; ++i) {
    if (i + Ahead < filings) __builtin_prefetch(&slots[size_t(queued[i + Ahead].hash) & mask], 1);
    // None is filed yet: one filed since it was queued has left the queue. Asking would wait on
    // each instance's memory.
    fileQueued(queued[i].instance, queued[i].hash);
  }
  // A scene queues filings while it loads: the room they took is not kept for its lifetime.
  std::vector<CQueued>().swap(queued);
}

// One that leaves before the queue is filed is not filed.
bool CNameIndex::dropQueued(const CInstance* instance) {
  if (queued.empty()) return false;
  const auto kept = std::remove_if(queued.begin(), queued.end(), [&](const CQueued& entry) {
    return entry.instance == instance;
  });
  if (kept == queued.end()) return false;
  queued.erase(kept, queued.end());
  return true;
}

// The table has room for one more name; the instance has the links of one alone.
void CNameIndex::fileQueued(CInstance* instance, uint64_t hash) {
  CSlot& slot = slots[slotOf(instance->getName(), hash)];
  if (slot.first) {
    fileHashed(instance, hash);
    return;
  }
  slot.hash = hash;
  slot.first = instance;
  ++used;
}

// The table has room for one more name.
void CNameIndex::fileHashed(CInstance* instance, uint64_t hash) {
  const std::string& name = instance->getName();
  CSlot& slot = slots[slotOf(name, hash)];
  instance->namedNext = nullptr;
  if (!slot.first) {
    slot.hash = hash;
    slot.first = instance;
    instance->namedPrev = instance;
    ++used;
    return;
  }
  CInstance* last = slot.first->namedPrev;
  last->namedNext = instance;
  instance->namedPrev = last;
  slot.first->namedPrev = instance;
}

void CNameIndex::unfile(CInstance* instance) {
  if (!instance->namedPrev) return;
  if (dropQueued(instance)) {
    instance->namedPrev = nullptr;
    return;
  }
  CInstance* const previous = instance->namedPrev;
  CInstance* const next = instance->namedNext;
  instance->namedPrev = instance->namedNext = nullptr;
  if (used == 0) return;
  const std::string& name = instance->getName();
  const size_t at = slotOf(name, hashOf(name));
  CSlot& slot = slots[at];
  if (!slot.first) return;
  CInstance* const first = slot.first;
  if (instance == first) {
    if (!next) {
      eraseSlot(at);
      return;
    }
    next->namedPrev = previous;  // the last
    slot.first = next;
    return;
  }
  previous->namedNext = next;
  (next ? next : first)->namedPrev = previous;
}

// Linear probing without markers: the slots after the freed one that would be found through it
// move back into it, one after another.
void CNameIndex::eraseSlot(size_t freed) {
  const size_t mask = slots.size() - 1;
  for (size_t slot = (freed + 1) & mask; slots[slot].first; slot = (slot + 1) & mask) {
    const size_t home = size_t(slots[slot].hash) & mask;
    // Moves when its home lies cyclically outside (freed, slot].
    const bool reachable =
        freed < slot ? home > freed && home <= slot : home > freed || home <= slot;
    if (reachable) continue;
    slots[freed] = slots[slot];
    freed = slot;
  }
  slots[freed] = CSlot{};
  --used;
}

void CNameIndex::find(const std::string& name, std::vector<CInstance*>& out) const {
  out.clear();
  for (CInstance* instance = firstNamed(name); instance; instance = nextNamed(instance))
    out.push_back(instance);
}

void CNameIndex::clear() {
  // A load that failed leaves no room taken for its names.
  std::vector<CQueued>().swap(queued);
  if (used == 0) return;
  for (CSlot& slot : slots) slot = CSlot{};
  used = 0;
}

}  // namespace Engine
