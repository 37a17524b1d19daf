#include "util/stream.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <set>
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

// The objects the read holds at some places of readObjects, to find an object's position among
// those places.
class IMStream::CPlaceIndex {
 public:
  explicit CPlaceIndex(std::vector<std::pair<CRefCounter*, size_t>> objectPositions)
      : byObject(std::move(objectPositions)) {
    std::sort(byObject.begin(), byObject.end());
  }
  // The position of object, or -1 when it is held at none of the places.
  long find(CRefCounter* object) const {
    const auto found =
        std::lower_bound(byObject.begin(), byObject.end(), std::make_pair(object, size_t(0)));
    return found != byObject.end() && found->first == object ? long(found->second) : -1;
  }

 private:
  std::vector<std::pair<CRefCounter*, size_t>> byObject;
};

IMStream::CPlaceIndex IMStream::heldPlaces(const std::vector<size_t>& places) const {
  std::vector<std::pair<CRefCounter*, size_t>> objectPositions;
  for (size_t position = 0; position < places.size(); ++position)
    objectPositions.push_back({readObjects[places[position]].held, position});
  return CPlaceIndex(std::move(objectPositions));
}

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

size_t IMStream::noteMade(CPointerEntry& entry, uint64_t id, const void* base, size_t extent) {
  if (recordsRead.empty()) {
    readObjects.clear();
    heldSlots.clear();
    firstEntries.clear();
    ++readsBegun;
  }
  const size_t index = readObjects.size();
  CReadObject read{base, extent, id, entry.object, entry.counted};
  read.sameAs = index;
  if (entry.counted) {
    entry.counted->addRef();
    read.held = entry.counted;
    firstEntries[entry.counted] = index;
  }
  appendReadObject(entry, read);
  return index;
}

// A record entered an object under an id of its own. A counted one that something counts
// already is held like an object the read made: when the record that holds it goes at the end
// of the read, it may go too, and its id with it. The read holds each object once, whatever
// the ids it is entered under.
void IMStream::noteEntered(CPointerEntry& entry, uint64_t id) {
  if (!reading || recordsRead.empty()) return;
  const size_t index = readObjects.size();
  CReadObject read{nullptr, 0, id, entry.object, entry.counted};
  read.sameAs = index;
  read.spanEnd = index + 1;
  if (CRefCounter* counted = entry.counted) {
    const auto first = firstEntries.emplace(counted, index);
    if (!first.second)
      read.sameAs = first.first->second;
    else if (counted->getRefCount() > 0) {
      counted->addRef();
      read.held = counted;
    }
  }
  appendReadObject(entry, read);
}

void IMStream::appendReadObject(CPointerEntry& entry, const CReadObject& read) {
  entry.read = readsBegun;
  entry.readIndex = readObjects.size();
  readObjects.push_back(read);
  readUnfreed = readObjects.size();
}

// A pointer named an object of this read again. A counting one makes the object one the read
// holds until it ends (it may go when the read lets go); a plain pointer that may own an
// object only links named so far makes it that pointer's.
void IMStream::noteResolved(const CPointerEntry& entry, ELink link, bool pointerCounts) {
  if (recordsRead.empty() || entry.read != readsBegun || entry.readIndex == NotRead) return;
  CReadObject& read = readObjects[readObjects[entry.readIndex].sameAs];
  if (read.gone || !read.counted) return;
  if (pointerCounts) {
    if (!read.held) {
      read.counted->addRef();
      read.held = read.counted;
    }
    read.linkOnly = false;
  } else if (link == ELink::Shared && read.linkOnly && read.held->getRefCount() == 1) {
    std::exchange(read.held, nullptr)->releaseWithoutDelete();
    read.linkOnly = false;
  }
}

// Only pointers inside the object whose record is being read are noted: a local of its serial
// operation, or a container that lives elsewhere, may be gone by the time a record fails, and
// what it holds cannot be told apart from what outside holders hold. An object whose size is
// not known has none noted.
void IMStream::noteSlot(void* address, void (*listHeld)(const void*, CHeldSlot::TCounted&),
                        void (*clearAmong)(void*, const CHeldSlot::TCounted&)) {
  if (recordsRead.empty()) return;
  const size_t holder = recordsRead.back().object;
  const CReadObject& object = readObjects[holder];
  const auto* start = static_cast<const uint8_t*>(object.base);
  const auto* at = static_cast<const uint8_t*>(address);
  if (start && at >= start && at < start + object.extent)
    heldSlots.push_back({holder, address, listHeld, clearAmong});
}

// The read keeps its count on an object whose record ended when the object is counted, or
// only named by links that do not own it, until the outermost record ends: a failed record
// then still finds the objects made inside it alive, whatever their own records did with
// them. A plain pointer that may own the object takes it over as it is (the caller drops the
// read's count without deleting); the outermost object goes to its pointer.
CRefCounter* IMStream::endRecord(size_t index, ELink link, bool pointerCounts) {
  CReadObject& read = readObjects[index];
  read.spanEnd = readObjects.size();
  CRefCounter* counted = read.held;
  if (!counted) return nullptr;
  if (recordsRead.empty()) {
    read.held = nullptr;
    return counted;
  }
  const bool countedElsewhere = counted->getRefCount() > 1;
  if (pointerCounts || (link == ELink::Shared && countedElsewhere)) return nullptr;
  if (link == ELink::Link || link == ELink::Owner) {
    read.linkOnly = !countedElsewhere;
    return nullptr;
  }
  read.held = nullptr;
  return counted;
}

// Objects that nothing but the read holds any more (a record read them into a local and let
// them go) go now, and with them whatever only they held: in turn, as each lets go of the
// next. Their ids, and those of the parts made in their records that the read does not hold,
// no longer name anything: a later read of the same stream that names one is refused rather
// than handed a freed object. A resource its manager holds goes back to the manager, which
// may free it, so its id is forgotten too.
void IMStream::endRead() {
  for (CReadObject& read : readObjects)
    if (read.held && read.held->getRefCount() > 1) read.linkOnly = false;
  for (bool letGo = true; letGo;) {
    letGo = false;
    for (size_t i = 0; i < readObjects.size(); ++i) {
      CReadObject& read = readObjects[i];
      if (!read.held || read.linkOnly) continue;
      const int32_t count = read.held->getRefCount();
      if (count != 1 && !(count == 2 && read.held->getCreator())) continue;
      forgetWithParts(i);
      std::exchange(read.held, nullptr)->release();
      letGo = true;
    }
  }
  // Held by others too, or only named by links (which leaves them as a plain pointer would):
  // none of these goes with the read's count.
  for (CReadObject& read : readObjects) {
    CRefCounter* held = std::exchange(read.held, nullptr);
    if (!held) continue;
    if (read.linkOnly)
      held->releaseWithoutDelete();
    else
      held->release();
  }
  readObjects.clear();
  heldSlots.clear();
  firstEntries.clear();
}

void IMStream::forgetWithParts(size_t index) {
  forgetId(readObjects[index]);
  for (size_t i = index + 1; i < readObjects.size(); ++i) {
    const CReadObject& read = readObjects[i];
    if (read.gone) continue;
    const bool alias = read.sameAs == index;
    const bool part = i < readObjects[index].spanEnd && !readObjects[read.sameAs].held;
    if (alias || part) forgetId(read);
  }
}

void IMStream::forgetId(const CReadObject& read) {
  const auto entry = pointerTable.find(read.id);
  if (entry != pointerTable.end() && entry->second.object == read.entered)
    pointerTable.erase(entry);
  letGoIds.insert(read.id);
}

// The noted pointers of the objects from first on, each place once, in the order noted.
std::vector<const IMStream::CHeldSlot*> IMStream::slotsFrom(size_t first) const {
  std::vector<const CHeldSlot*> slots;
  std::set<const void*> seen;
  for (const CHeldSlot& slot : heldSlots)
    if (slot.holder >= first && slot.holder < readUnfreed && seen.insert(slot.address).second)
      slots.push_back(&slot);
  return slots;
}

// A failed record lets go of what it made the way a release would: an object goes while what
// it holds is alive and still held by its pointers. Only pointers that close a cycle among
// the objects that go are let go of first; then the read lets go of those objects, each
// after every one that holds it, oldest first otherwise. The order, by place in readObjects.
std::vector<size_t> IMStream::planRelease(size_t failed, bool failedGoes, bool uncountedGoes) {
  return breakCyclesAndOrder(findGarbage(failed, failedGoes, uncountedGoes));
}

void IMStream::releaseMadeInside(size_t failed, const std::vector<size_t>& order) {
  for (size_t i : order)
    if (CRefCounter* held = std::exchange(readObjects[i].held, nullptr)) held->release();
  // Held from outside as well: the read's count goes, the object stays with its holders.
  for (size_t i = readUnfreed; i-- > failed;) {
    CReadObject& read = readObjects[i];
    if (CRefCounter* held = std::exchange(read.held, nullptr)) {
      if (read.linkOnly && held->getRefCount() == 1)
        held->releaseWithoutDelete();
      else
        held->release();
    }
    read.gone = true;
    // Its address may come back with a new object.
    if (read.counted) {
      const auto first = firstEntries.find(read.counted);
      if (first != firstEntries.end() && first->second >= failed) firstEntries.erase(first);
    }
  }
  heldSlots.erase(std::remove_if(heldSlots.begin(), heldSlots.end(),
                                 [&](const CHeldSlot& slot) { return slot.holder >= failed; }),
                  heldSlots.end());
  readUnfreed = failed;
}

// The objects made inside the failed record (and the failed object itself when it goes) that
// nothing outside them holds, by place. Told from the counts as they are now, less the read's
// own and those of the noted pointers of these objects. Any count left over is held from
// outside and keeps the object and everything its noted pointers reach. So these stay, even
// when they might be garbage:
// - objects held where the stream cannot see: a manager (objects with a creator are never
//   taken), the stream's kept objects, a caller that looked the object up by id, a local of a
//   record still running, a container a record filled by other means than serialPtrVector;
// - objects held by an object the failed read made but does not hold a count on (one read
//   through a plain pointer, or not counted at all), unless it is the failed object going;
// - objects only links named, unless the failed object and everything else it made go;
// - everything, when the counts do not add up.
// A leak is better than freeing an object under a holder.
std::vector<size_t> IMStream::findGarbage(size_t failed, bool failedGoes, bool uncountedGoes) {
  std::vector<size_t> candidates;  // by place
  bool creatorKeeps = false;
  if (failedGoes) candidates.push_back(failed);
  for (size_t i = failed + 1; i < readUnfreed; ++i) {
    const CReadObject& read = readObjects[i];
    if (!read.held || read.gone) continue;
    if (read.held->getCreator())
      creatorKeeps = true;
    else
      candidates.push_back(i);
  }
  if (candidates.empty()) return {};
  const CPlaceIndex candidateOf = heldPlaces(candidates);
  std::vector<long> holderCandidate(readUnfreed - failed, -1);
  for (size_t c = 0; c < candidates.size(); ++c) holderCandidate[candidates[c] - failed] = long(c);

  std::vector<int32_t> outside(candidates.size());
  for (size_t c = 0; c < candidates.size(); ++c)
    outside[c] = readObjects[candidates[c]].held->getRefCount() - 1;
  std::vector<std::vector<size_t>> reaches(candidates.size());
  CHeldSlot::TCounted held;
  for (const CHeldSlot* slot : slotsFrom(failed)) {
    const long holder = holderCandidate[slot->holder - failed];
    const bool goes = slot->holder == failed && uncountedGoes;
    if (holder < 0 && !goes) continue;
    held.clear();
    slot->listHeld(slot->address, held);
    for (CRefCounter* object : held) {
      const long target = candidateOf.find(object);
      if (target < 0) continue;
      --outside[size_t(target)];
      if (holder >= 0) reaches[size_t(holder)].push_back(size_t(target));
    }
  }
  // Held from outside, and what that reaches.
  std::vector<bool> live(candidates.size(), false);
  std::vector<size_t> pending;
  const auto keep = [&](size_t c) {
    if (live[c]) return;
    live[c] = true;
    pending.push_back(c);
  };
  for (size_t c = 0; c < candidates.size(); ++c) {
    if (outside[c] < 0) return {};
    if (outside[c] > 0) keep(c);
  }
  while (!pending.empty()) {
    const size_t c = pending.back();
    pending.pop_back();
    for (size_t target : reaches[c]) keep(target);
  }
  // What only links name may be named by anything that stays, which the stream cannot see.
  const bool everythingGoes = (failedGoes || uncountedGoes) && !creatorKeeps &&
                              std::find(live.begin(), live.end(), true) == live.end();
  std::vector<size_t> garbage;
  for (size_t c = 0; c < candidates.size(); ++c) {
    const CReadObject& read = readObjects[candidates[c]];
    if (live[c] || (read.linkOnly && !everythingGoes)) continue;
    garbage.push_back(candidates[c]);
  }
  return garbage;
}

// Lets go of the noted pointers among garbage (by place) that close a cycle, found by a walk
// from the oldest object: a pointer back at an object the walk came through. What is left
// holds no cycle; the order lets each object go after all that hold it, the oldest first when
// free to choose, objects only links named last.
std::vector<size_t> IMStream::breakCyclesAndOrder(const std::vector<size_t>& garbage) {
  const size_t n = garbage.size();
  if (n == 0) return {};
  const CPlaceIndex garbageOf = heldPlaces(garbage);
  const auto garbageAt = [&](size_t place) -> long {
    const auto found = std::lower_bound(garbage.begin(), garbage.end(), place);
    return found != garbage.end() && *found == place ? found - garbage.begin() : -1;
  };

  struct CEdge {
    size_t target;
    size_t slot;
    bool closesCycle;
  };
  const std::vector<const CHeldSlot*> slots = slotsFrom(garbage.front());
  std::vector<std::vector<CEdge>> edges(n);
  CHeldSlot::TCounted held;
  for (size_t s = 0; s < slots.size(); ++s) {
    const long holder = garbageAt(slots[s]->holder);
    if (holder < 0) continue;
    held.clear();
    slots[s]->listHeld(slots[s]->address, held);
    for (CRefCounter* object : held)
      if (const long target = garbageOf.find(object); target >= 0)
        edges[size_t(holder)].push_back({size_t(target), s, false});
  }

  // The walk, without recursion: a long chain of objects must not exhaust the stack.
  enum : uint8_t { Unseen, OnPath, Done };
  std::vector<uint8_t> state(n, Unseen);
  std::vector<std::pair<size_t, size_t>> path;  // object, next edge to follow
  std::vector<CHeldSlot::TCounted> cycleTargets(slots.size());
  for (size_t root = 0; root < n; ++root) {
    if (state[root] != Unseen) continue;
    state[root] = OnPath;
    path.push_back({root, 0});
    while (!path.empty()) {
      const size_t at = path.back().first;
      if (path.back().second == edges[at].size()) {
        state[at] = Done;
        path.pop_back();
        continue;
      }
      CEdge& edge = edges[at][path.back().second++];
      if (state[edge.target] == Unseen) {
        state[edge.target] = OnPath;
        path.push_back({edge.target, 0});
      } else if (state[edge.target] == OnPath) {
        edge.closesCycle = true;
        cycleTargets[edge.slot].push_back(readObjects[garbage[edge.target]].held);
      }
    }
  }
  for (size_t s = 0; s < slots.size(); ++s) {
    CHeldSlot::TCounted& targets = cycleTargets[s];
    if (targets.empty()) continue;
    std::sort(targets.begin(), targets.end());
    slots[s]->clearAmong(slots[s]->address, targets);
  }

  std::vector<size_t> holders(n, 0);
  for (const std::vector<CEdge>& out : edges)
    for (const CEdge& edge : out)
      if (!edge.closesCycle) ++holders[edge.target];
  // Ready objects by (only links named it, place): a min-heap.
  using TReady = std::pair<bool, size_t>;
  std::priority_queue<TReady, std::vector<TReady>, std::greater<TReady>> ready;
  const auto push = [&](size_t g) { ready.push({readObjects[garbage[g]].linkOnly, g}); };
  for (size_t g = 0; g < n; ++g)
    if (holders[g] == 0) push(g);
  std::vector<size_t> order;
  while (!ready.empty()) {
    const size_t g = ready.top().second;
    ready.pop();
    order.push_back(garbage[g]);
    for (const CEdge& edge : edges[g])
      if (!edge.closesCycle && --holders[edge.target] == 0) push(edge.target);
  }
  return order;
}

void IMStream::throwWrongType(const std::string& what) {
  throw EStreamFormatException("corrupt stream: " + what);
}

}  // namespace Util
