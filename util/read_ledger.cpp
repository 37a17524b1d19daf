#include "util/read_ledger.h"

#include <utility>

#include "util/class_registry.h"

namespace Util {

// Counted objects, to find one's position among a list of them.
class CReadLedger::CPlaceIndex {
 public:
  explicit CPlaceIndex(std::vector<std::pair<CRefCounter*, size_t>> objectPositions)
      : byObject(std::move(objectPositions)) {
    std::sort(byObject.begin(), byObject.end());
  }
  // The position of object, or -1 when it is not among them.
  long find(CRefCounter* object) const {
    const auto found =
        std::lower_bound(byObject.begin(), byObject.end(), std::make_pair(object, size_t(0)));
    return found != byObject.end() && found->first == object ? long(found->second) : -1;
  }

 private:
  std::vector<std::pair<CRefCounter*, size_t>> byObject;
};

// The deaths of the read's objects from first on, as their destructors told them. An object
// that tells nothing (neither counted nor streamable) is taken to die with the object that owns
// it, or else the one whose record made it.
class CReadLedger::CDeaths {
 public:
  CDeaths(CReadLedger& reads, size_t from) : ledger(reads), first(from) {}
  CDeaths(const CDeaths&) = delete;
  CDeaths& operator=(const CDeaths&) = delete;

  bool isDead(size_t i) const {
    const CObject& object = ledger.objects[i];
    return object.died || (object.sameAs >= first && ledger.objects[object.sameAs].died);
  }
  void died(size_t i) { ledger.objects[i].died = true; }
  // Every death, those of objects that tell nothing included.
  std::vector<bool> all() {
    std::vector<bool> dead(ledger.unfreed - first, false);
    for (size_t i = first; i < ledger.unfreed; ++i) {
      CObject& object = ledger.objects[i];
      dead[i - first] = isDead(i);
      if (object.gone || object.counted || object.classable || dead[i - first]) continue;
      const size_t holder = object.owner != NotRead ? object.owner : object.parent;
      if (holder != NotRead && holder >= first && holder < ledger.unfreed && dead[holder - first])
        dead[i - first] = object.died = true;
    }
    return dead;
  }

 private:
  CReadLedger& ledger;
  const size_t first;
};

namespace {

// Marks the time a read lets go, however it leaves.
class CLettingGo {
 public:
  explicit CLettingGo(bool& flag) : marked(flag), before(flag) { marked = true; }
  CLettingGo(const CLettingGo&) = delete;
  CLettingGo& operator=(const CLettingGo&) = delete;
  ~CLettingGo() { marked = before; }

 private:
  bool& marked;
  const bool before;
};

}  // namespace

thread_local CReadLedger* CReadLedger::innermostWatch = nullptr;

// A death costs each stream that keeps ids one lookup; only the deaths of objects it names are
// kept, and their ids are forgotten at once, so that no later pointer resolves to the freed
// object, whether a read is in progress or not.
void CReadLedger::objectDied(const void* address) {
  for (CReadLedger* ledger = innermostWatch; ledger; ledger = ledger->outerWatch)
    if (!ledger->watches.empty()) ledger->died(address);
}

void CReadLedger::died(const void* address) {
  std::vector<CWatch> named;
  if (!watches.take(address, named)) return;
  // Its address may come back with a new object.
  firstEntries.erase(static_cast<const CRefCounter*>(address));
  for (const CWatch& watch : named) {
    if (watch.place.read == readsBegun && watch.place.index < objects.size())
      objects[watch.place.index].died = true;
    forget(watch.id, watch.entered);
    letGoIds.insert(watch.id);
  }
}

namespace {
const void* const Removed = reinterpret_cast<const void*>(uintptr_t(1));
}

size_t CReadLedger::CWatchTable::home(const void* address) const {
  // Objects are aligned: the low bits tell nothing.
  const uint64_t hash = (uint64_t(uintptr_t(address)) >> 3) * 0x9E3779B97F4A7C15ull;
  return size_t(hash >> 32) & (slots.size() - 1);
}

void CReadLedger::CWatchTable::grow() {
  std::vector<CSlot> old = std::move(slots);
  size_t size = 16;
  while (size < (count + 1) * 4) size *= 2;
  slots.assign(size, CSlot{nullptr, {}});
  used = count;
  for (const CSlot& slot : old) {
    if (!slot.address || slot.address == Removed) continue;
    size_t at = home(slot.address);
    while (slots[at].address) at = (at + 1) & (size - 1);
    slots[at] = slot;
  }
}

void CReadLedger::CWatchTable::add(const void* address, const CWatch& watch) {
  if ((used + 1) * 2 > slots.size()) grow();
  size_t at = home(address);
  while (slots[at].address && slots[at].address != Removed) at = (at + 1) & (slots.size() - 1);
  if (!slots[at].address) ++used;
  slots[at] = CSlot{address, watch};
  ++count;
}

bool CReadLedger::CWatchTable::take(const void* address, std::vector<CWatch>& taken) {
  if (slots.empty()) return false;
  bool found = false;
  // Watches of one address lie in the run of slots from its home to the next free one.
  for (size_t at = home(address); slots[at].address; at = (at + 1) & (slots.size() - 1)) {
    if (slots[at].address != address) continue;
    taken.push_back(slots[at].watch);
    slots[at].address = Removed;
    --count;
    found = true;
  }
  // Taken slots lengthen every probe that passes them: once they are many, they go.
  if (found && (used - count) * 4 > slots.size()) {
    if (count == 0)
      clear();
    else
      grow();
  }
  return found;
}

void CReadLedger::watch(uint64_t id, const void* entered, CRefCounter* counted,
                        const void* classable, CPlace place) {
  const void* address = counted ? static_cast<const void*>(counted) : classable;
  if (!address) return;
  watches.add(address, CWatch{id, entered, place});
  startWatching();
}

void CReadLedger::startWatching() {
  if (watching) return;
  watching = true;
  watchChain = &innermostWatch;
  outerWatch = *watchChain;
  *watchChain = this;
}

void CReadLedger::stopWatching() {
  if (!watching) return;
  watching = false;
  // The chain of the thread that started watching, wherever this is destroyed.
  CReadLedger** link = watchChain;
  while (*link && *link != this) link = &(*link)->outerWatch;
  if (*link) *link = outerWatch;
  outerWatch = nullptr;
}

IStreamable::~IStreamable() { CReadLedger::objectDied(static_cast<const IClassable*>(this)); }

void CReadLedger::startRead() {
  objects.clear();
  slots.clear();
  namings.clear();
  takeovers.clear();
  firstEntries.clear();
  lateKeeps.clear();
  unfreed = 0;
  ++readsBegun;
}

CReadLedger::CPlace CReadLedger::append(const CObject& object) {
  objects.push_back(object);
  unfreed = objects.size();
  return {readsBegun, objects.size() - 1};
}

size_t CReadLedger::innermostObject() const {
  return frames.empty() ? NotRead : frames.back().object;
}

void CReadLedger::openRead() {
  if (frames.empty()) startRead();
  frames.push_back({NotRead, made, false, 0, takeovers.size()});
}

void CReadLedger::closeRead() {
  frames.pop_back();
  if (frames.empty()) endRead();
}

// A counted object is held by the read from here on: a record that takes a count on its
// object and lets it go again must not delete it.
CReadLedger::CPlace CReadLedger::madeObject(uint64_t id, const void* entered, CRefCounter* counted,
                                            const void* classable, const void* base, size_t extent,
                                            TDestroy destroy, bool byOwner) {
  if (frames.empty()) startRead();
  const size_t index = objects.size();
  CObject object{base, extent, id, entered, counted, classable};
  object.sameAs = index;
  object.slotStart = slots.size();
  object.parent = innermostObject();
  if (counted) {
    counted->addRef();
    object.held = counted;
    firstEntries[counted] = index;
  } else {
    object.deleter = destroy;
  }
  const CPlace place = append(object);
  watch(id, entered, counted, classable, place);
  ++made;
  const size_t frame = frames.size();
  const size_t unownedFrom = byOwner && frame > 0 ? frames.back().unownedFrom : frame;
  frames.push_back({index, made, false, unownedFrom, takeovers.size()});
  return place;
}

// The read keeps its count on an object whose record ended when the object is counted, or
// only named by links that do not own it, until the outermost record ends: a failed record
// then still finds the objects made inside it alive, whatever their own records did with
// them. A plain pointer that may own the object takes it over as it is; the outermost object
// goes to its pointer.
CRefCounter* CReadLedger::endRecord(EHold hold) {
  const CFrame frame = frames.back();
  frames.pop_back();
  CObject& object = objects[frame.object];
  object.spanEnd = objects.size();
  if (hold == EHold::Links) namings.push_back({object.parent, frame.object});
  CRefCounter* handed = nullptr;
  if (CRefCounter* counted = object.held) {
    const bool countedElsewhere = counted->getRefCount() > 1;
    if (frames.empty() || hold == EHold::Owns || (hold == EHold::Shares && !countedElsewhere))
      handed = std::exchange(object.held, nullptr);
    else if (hold == EHold::Links)
      object.linkOnly = !countedElsewhere;
  } else if (!object.counted && hold == EHold::Links) {
    object.linkOnly = true;
  }
  if (frames.empty()) endRead();
  return handed;
}

// A record entered an object under an id of its own. A counted one that something counts
// already is held like an object the read made: when the record that holds it goes at the end
// of the read, it may go too, and its id with it. The read holds each object once, whatever
// the ids it is entered under.
CReadLedger::CPlace CReadLedger::enteredObject(uint64_t id, const void* entered,
                                               CRefCounter* counted, const void* classable) {
  if (frames.empty()) {
    watch(id, entered, counted, classable, {});
    return {};
  }
  const size_t index = objects.size();
  CObject object{nullptr, 0, id, entered, counted, classable};
  object.sameAs = index;
  object.spanEnd = index + 1;
  object.slotStart = slots.size();
  object.parent = innermostObject();
  if (counted) {
    const auto first = firstEntries.emplace(counted, index);
    if (!first.second) {
      object.sameAs = first.first->second;
    } else if (counted->getRefCount() > 0) {
      counted->addRef();
      object.held = counted;
    }
  }
  const CPlace place = append(object);
  watch(id, entered, counted, classable, place);
  return place;
}

// A counting pointer makes the object one the read holds until it ends (it may go when the
// read lets go); a plain pointer that may own an object only links named so far, or one the
// read was to delete, makes it that pointer's, and so its holder's: it goes when the holder
// does. A pointer that does not count
// is remembered: it may keep what it names alive when the read lets go.
bool CReadLedger::resolved(CPlace place, EHold hold) {
  if (frames.empty() || place.read != readsBegun || place.index == NotRead) return true;
  const size_t primary = objects[place.index].sameAs;
  CObject& object = objects[primary];
  if (object.gone) return keepAfterFailure(object, hold);
  if (hold != EHold::Counts) namings.push_back({innermostObject(), primary});
  if (hold == EHold::Counts) {
    if (!object.counted) return true;
    if (!object.held) {
      object.counted->addRef();
      object.held = object.counted;
    }
    object.linkOnly = false;
  } else if (hold == EHold::Shares && (object.linkOnly || object.destroy)) {
    if (object.counted) {
      if (!object.held || object.held->getRefCount() != 1) return true;
      std::exchange(object.held, nullptr)->releaseWithoutDelete();
    }
    object.linkOnly = false;
    object.owner = innermostObject();
    takeovers.push_back(primary);
    // One the read was to delete (a retired field) is the plain pointer's now, deleted once.
    object.destroy = nullptr;
  }
  return true;
}

// An object a failed record made that stayed is held by what the read cannot see (a cache, a
// registry, an object that took it over): whatever frees it may do so before the read ends. A
// counted pointer holds it itself; for any other pointer the read keeps a count and lets go of it
// last, as of an object only links name. An uncounted one the read cannot keep.
bool CReadLedger::keepAfterFailure(CObject& object, EHold hold) {
  if (hold == EHold::Counts) return true;
  if (!object.counted) return false;
  object.counted->addRef();
  lateKeeps.push_back({object.counted, innermostObject()});
  return true;
}

// Lets go of a count keepAfterFailure took: as a release when the object that named it is gone,
// else leaving the object to whatever else holds it, or to nothing.
void CReadLedger::dropLateKeep(const CLateKeep& keep, bool namerDied) {
  if (namerDied || keep.object->getRefCount() > 1)
    keep.object->release();
  else
    keep.object->releaseWithoutDelete();
}

void CReadLedger::discard(CPlace place) {
  if (frames.empty() || place.read != readsBegun || place.index == NotRead) return;
  CObject& object = objects[place.index];
  // A counted one goes with the read's count.
  if (object.gone || object.counted) return;
  object.destroy = object.deleter;
}

// Only pointers inside the object whose record is being read are noted: a local of its serial
// operation, or a container that lives elsewhere, may be gone by the time the objects go, and
// what it holds cannot be told apart from what outside holders hold. An object whose size is
// not known has none noted.
void CReadLedger::noteSlot(void* address, TListHeld listHeld, TClearAmong clearAmong) {
  const size_t holder = innermostObject();
  if (holder == NotRead) return;
  const CObject& object = objects[holder];
  const auto* start = static_cast<const uint8_t*>(object.base);
  const auto* at = static_cast<const uint8_t*>(address);
  if (start && at >= start && at < start + object.extent)
    slots.push_back({holder, address, listHeld, clearAmong});
}

// The noted pointers of the objects from first on, each place once, in the order noted. Every
// one noted since first was made is of first or of an object made after it.
std::vector<const CReadLedger::CSlot*> CReadLedger::slotsFrom(size_t first) const {
  std::vector<const CSlot*> found;
  std::set<const void*> seen;
  for (size_t s = objects[first].slotStart; s < slots.size(); ++s) {
    const CSlot& slot = slots[s];
    if (slot.holder >= first && slot.holder < unfreed && seen.insert(slot.address).second)
      found.push_back(&slot);
  }
  return found;
}

// What a failed record made (and the failed object itself when it goes) that nothing outside
// it holds goes before the exception leaves the stream; everything else keeps its holders. To
// free the cycles among what goes, the noted counted pointers that close them are cleared
// first: a destructor of such a class may find one null. Cycles held through pointers that
// were not noted stay, as do objects only links named, unless everything else the failed
// record made went. An uncounted object an object made inside its record took over is that
// object's to free.
void CReadLedger::failRecord() {
  const CLettingGo guard(lettingGoNow);
  const CFrame frame = frames.back();
  frames.pop_back();
  const size_t failed = frame.object;
  CObject& failedObject = objects[failed];
  // An uncounted object may have been taken over by an object made inside its record, which
  // then frees it (a system that lists the process being read): that object needs a pointer
  // to it, read while the record was. Without one (pointers back at an owner and links do not
  // count), nothing but this read holds the object.
  const bool untaken = made == frame.madeAfter || !frame.taken;
  CRefCounter* counted = failedObject.counted;
  if (!counted && untaken) failedObject.destroy = failedObject.deleter;

  // What its objects took over from before it may be named by a pointer of the read that does
  // not count from outside the record; the record would free it under that pointer, so
  // everything it made stays, owned by nothing (a leak rather than a free).
  const std::vector<size_t> takenOver = takenOverFrom(failed, frame.takeoversFrom);
  if (namedFromOutside(takenOver, failed)) {
    const std::vector<bool> dead =
        letGo(failed, std::vector<EKeep>(unfreed - failed, KeepRecord), true, false);
    forgetDead(failed, dead);
    dropLateKeeps(failed, dead);
    endFailedRecord(failed, takenOver);
    return;
  }

  std::vector<size_t> candidates, uncounted;
  bool creatorKeeps = false;
  for (size_t i = failed; i < unfreed; ++i) {
    const CObject& object = objects[i];
    if (object.gone) continue;
    if (object.destroy) uncounted.push_back(i);
    if (!object.held) continue;
    if (object.held->getCreator())
      creatorKeeps = true;
    else
      candidates.push_back(i);
  }
  bool anyStays = false;
  std::vector<size_t> going = findGarbage(candidates, uncounted, failed, anyStays);
  // What only links named may be named by anything that stays, which the stream cannot see.
  const bool failedGoes = counted ? !counted->getCreator() : untaken;
  const bool everythingGoes = failedGoes && !creatorKeeps && !anyStays;
  if (!everythingGoes)
    going.erase(
        std::remove_if(going.begin(), going.end(), [&](size_t i) { return objects[i].linkOnly; }),
        going.end());
  breakCycles(going);
  {
    const std::vector<bool> dead =
        letGo(failed, std::vector<EKeep>(unfreed - failed, Free), true, everythingGoes);
    forgetDead(failed, dead);
    dropLateKeeps(failed, dead);
  }
  endFailedRecord(failed, takenOver);
}

// The objects of the failed record are gone from the read, and so is what they took over.
void CReadLedger::endFailedRecord(size_t failed, const std::vector<size_t>& takenOver) {
  forgetTakenOver(takenOver);
  for (size_t i = unfreed; i-- > failed;) {
    CObject& object = objects[i];
    object.gone = true;
    object.destroy = nullptr;
    // Its address may come back with a new object.
    if (object.counted) {
      const auto first = firstEntries.find(object.counted);
      if (first != firstEntries.end() && first->second >= failed) firstEntries.erase(first);
    }
  }
  slots.resize(std::min(slots.size(), objects[failed].slotStart));
  unfreed = failed;
  if (frames.empty()) endRead();
}

// Among candidates (places of counted objects the read holds, ascending), those that nothing
// outside them and uncountedGoing (places of uncounted objects that go) holds, with
// uncountedGoing: the objects that go, in order. Told from the counts as they are now, less the
// read's own and those of the noted pointers of these objects: any count left over is held
// from outside and keeps the object and everything its noted pointers reach.
std::vector<size_t> CReadLedger::findGarbage(const std::vector<size_t>& candidates,
                                             const std::vector<size_t>& uncountedGoing,
                                             size_t first, bool& anyStays) {
  std::vector<size_t> going;
  anyStays = false;
  if (candidates.empty()) return uncountedGoing;
  std::vector<std::pair<CRefCounter*, size_t>> positions;
  for (size_t c = 0; c < candidates.size(); ++c)
    positions.push_back({objects[candidates[c]].held, c});
  const CPlaceIndex candidateOf(std::move(positions));
  constexpr long Outside = -1, Going = -2;
  std::vector<long> holderOf(unfreed - first, Outside);
  for (size_t c = 0; c < candidates.size(); ++c) holderOf[candidates[c] - first] = long(c);
  for (size_t u : uncountedGoing) holderOf[u - first] = Going;
  ownedHoldersFollowOwners(first, holderOf);

  std::vector<int32_t> outside(candidates.size());
  for (size_t c = 0; c < candidates.size(); ++c)
    outside[c] = objects[candidates[c]].held->getRefCount() - 1;
  std::vector<std::vector<size_t>> reaches(candidates.size());
  TCounted held;
  for (const CSlot* slot : slotsFrom(first)) {
    const long holder = holderOf[slot->holder - first];
    if (holder == Outside) continue;
    held.clear();
    slot->listHeld(slot->address, held);
    for (CRefCounter* object : held) {
      const long target = candidateOf.find(object);
      if (target < 0) continue;
      --outside[size_t(target)];
      if (holder >= 0) reaches[size_t(holder)].push_back(size_t(target));
    }
  }
  // Counts that do not add up: nothing can be told to go.
  for (int32_t count : outside)
    if (count < 0) {
      anyStays = true;
      return uncountedGoing;
    }
  std::vector<bool> live(candidates.size(), false);
  std::vector<size_t> pending;
  const auto keep = [&](size_t c) {
    if (live[c]) return;
    live[c] = anyStays = true;
    pending.push_back(c);
  };
  for (size_t c = 0; c < candidates.size(); ++c)
    if (outside[c] > 0) keep(c);
  while (!pending.empty()) {
    const size_t c = pending.back();
    pending.pop_back();
    for (size_t target : reaches[c]) keep(target);
  }
  std::vector<size_t> counted;
  for (size_t c = 0; c < candidates.size(); ++c)
    if (!live[c]) counted.push_back(candidates[c]);
  std::merge(counted.begin(), counted.end(), uncountedGoing.begin(), uncountedGoing.end(),
             std::back_inserter(going));
  going.erase(std::unique(going.begin(), going.end()), going.end());
  return going;
}

// An uncounted object a plain pointer took over is part of the object that took it: it goes
// when that one does, and what it holds counts as that one's. Without this, a scene whose node
// list (owned through a plain pointer) holds the node being read would keep the node, and so
// itself, from going.
void CReadLedger::ownedHoldersFollowOwners(size_t first, std::vector<long>& holderOf) const {
  constexpr long Outside = -1;
  const auto ownerOf = [&](size_t i) -> size_t {
    const CObject& object = objects[i];
    if (object.counted || object.gone || object.linkOnly || object.destroy) return NotRead;
    const size_t by = object.owner != NotRead ? object.owner : object.parent;
    return by != NotRead && by >= first && by < unfreed && by != i ? by : NotRead;
  };
  std::vector<bool> settled(unfreed - first, false);
  std::vector<size_t> chain;
  for (size_t i = first; i < unfreed; ++i) {
    // Owners may be owned in turn, and one taken over from links may come after what it owns.
    size_t at = i;
    while (!settled[at - first] && holderOf[at - first] == Outside) {
      const size_t by = ownerOf(at);
      if (by == NotRead) break;
      settled[at - first] = true;
      chain.push_back(at);
      at = by;
    }
    settled[at - first] = true;
    for (size_t link : chain) holderOf[link - first] = holderOf[at - first];
    chain.clear();
  }
}

// Clears the noted counted pointers among the going objects (places, ascending) that close a
// cycle, found by a walk from the oldest object: a pointer back at an object the walk came
// through.
void CReadLedger::breakCycles(const std::vector<size_t>& going) {
  const size_t n = going.size();
  if (n == 0) return;
  const auto nodeAt = [&](size_t place) -> long {
    const auto found = std::lower_bound(going.begin(), going.end(), place);
    return found != going.end() && *found == place ? found - going.begin() : -1;
  };
  std::vector<std::pair<CRefCounter*, size_t>> positions;
  for (size_t g = 0; g < n; ++g)
    if (CRefCounter* held = objects[going[g]].held) positions.push_back({held, g});
  const CPlaceIndex nodeOf(std::move(positions));

  struct CEdge {
    size_t target;
    size_t slot;
  };
  const std::vector<const CSlot*> noted = slotsFrom(going.front());
  std::vector<std::vector<CEdge>> edges(n);
  TCounted held;
  for (size_t s = 0; s < noted.size(); ++s) {
    const long holder = nodeAt(noted[s]->holder);
    if (holder < 0) continue;
    held.clear();
    noted[s]->listHeld(noted[s]->address, held);
    for (CRefCounter* object : held)
      if (const long target = nodeOf.find(object); target >= 0)
        edges[size_t(holder)].push_back({size_t(target), s});
  }

  // The walk, without recursion: a long chain of objects must not exhaust the stack.
  enum : uint8_t { Unseen, OnPath, Done };
  std::vector<uint8_t> state(n, Unseen);
  std::vector<std::pair<size_t, size_t>> path;  // object, next edge to follow
  std::vector<TCounted> cycleTargets(noted.size());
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
      const CEdge& edge = edges[at][path.back().second++];
      if (state[edge.target] == Unseen) {
        state[edge.target] = OnPath;
        path.push_back({edge.target, 0});
      } else if (state[edge.target] == OnPath) {
        cycleTargets[edge.slot].push_back(objects[going[edge.target]].held);
      }
    }
  }
  for (size_t s = 0; s < noted.size(); ++s) {
    TCounted& targets = cycleTargets[s];
    if (targets.empty()) continue;
    std::sort(targets.begin(), targets.end());
    noted[s]->clearAmong(noted[s]->address, targets);
  }
}

// The read's count goes from an object that stays: a plain pointer would leave one that
// nothing else holds as it is.
void CReadLedger::dropCount(CObject& object) {
  CRefCounter* held = std::exchange(object.held, nullptr);
  if (!held) return;
  if (held->getRefCount() == 1)
    held->releaseWithoutDelete();
  else
    held->release();
}

// Lets go of the objects from first on as their holders' releases would, and tells which died.
// First the read's count goes, without deleting, from each object something else holds too;
// then the objects only the read holds go, newest first (the order their holders let go of
// them in, a record's own object after what its record let go of), and every other one dies
// inside its holder's destructor. Objects only links named go last, and only after a failed record
// when everything else it made went; otherwise they stay, as a plain pointer would leave them, and
// so do the objects keeps names.
std::vector<bool> CReadLedger::letGo(size_t first, const std::vector<EKeep>& keeps, bool failed,
                                     bool linkedGo) {
  CDeaths told(*this, first);
  for (size_t i = first; i < unfreed; ++i) {
    CObject& object = objects[i];
    // Above one, a release never deletes; a manager learns from it that it alone holds one.
    if (!object.gone && object.held && keeps[i - first] == Free && object.held->getRefCount() > 1)
      std::exchange(object.held, nullptr)->release();
  }
  for (size_t i = unfreed; i-- > first;) {
    CObject& object = objects[i];
    if (object.gone || object.linkOnly || keeps[i - first] != Free || told.isDead(i)) continue;
    if (CRefCounter* held = std::exchange(object.held, nullptr)) {
      held->release();
    } else if (TDestroy destroy = std::exchange(object.destroy, nullptr)) {
      destroy(object.entered);
      told.died(i);
    }
  }
  // The parts of an object only links named (made inside its record) go with it.
  bool everythingWent = failed;
  if (failed && !linkedGo) {
    const std::vector<bool>& dead = told.all();
    size_t partsEnd = first;
    for (size_t i = first; i < unfreed && everythingWent; ++i) {
      const CObject& object = objects[i];
      if (object.linkOnly && !object.gone) partsEnd = std::max(partsEnd, object.spanEnd);
      everythingWent =
          object.gone || object.linkOnly || object.sameAs != i || dead[i - first] || i < partsEnd;
    }
  }
  for (size_t i = unfreed; i-- > first;) {
    CObject& object = objects[i];
    if (object.gone || told.isDead(i)) continue;
    object.destroy = nullptr;
    if (!object.linkOnly || !everythingWent) {
      dropCount(object);
    } else if (CRefCounter* held = std::exchange(object.held, nullptr)) {
      held->release();
    } else if (!object.counted && object.deleter && object.owner == NotRead) {
      object.deleter(object.entered);
      told.died(i);
    }
  }
  return told.all();
}

// Which records the read must keep, or counts it must keep, so that no pointer of the read that
// does not count is left naming a freed object. Only a record the read let go of (an object
// only the read holds now, or an uncounted one it is to delete) frees anything: an object named
// would go with the closest such record that made it, or took it over. A naming from an object
// that stays keeps that record, and what it holds, alive; an object that stays because it was
// kept keeps what it names in turn. An object named that no such record would free may still
// go with a holder elsewhere: the read keeps its count until the others are gone.
std::vector<CReadLedger::EKeep> CReadLedger::keptForNamings() const {
  const size_t n = objects.size();
  std::vector<EKeep> keeps(n, Free);
  if (namings.empty()) return keeps;
  const auto letGoRecord = [&](size_t i) {
    const CObject& object = objects[i];
    return !object.gone &&
           (object.destroy || (object.held && !object.linkOnly && object.held->getRefCount() == 1));
  };
  constexpr size_t Unknown = NotRead - 1, Busy = NotRead - 2;
  std::vector<size_t> recordOf(n, Unknown);
  std::vector<size_t> chain;
  for (size_t start = 0; start < n; ++start) {
    size_t at = start;
    while (at != NotRead && recordOf[at] == Unknown) {
      if (letGoRecord(at)) {
        recordOf[at] = at;
        break;
      }
      recordOf[at] = Busy;
      chain.push_back(at);
      const CObject& object = objects[at];
      at = object.owner != NotRead ? object.owner : object.parent;
    }
    const size_t found = at == NotRead || recordOf[at] == Busy ? NotRead : recordOf[at];
    for (size_t link : chain) recordOf[link] = found;
    chain.clear();
  }
  // Namings grouped by the record the naming object goes with.
  std::vector<std::pair<size_t, size_t>> byRecord;  // record, naming
  std::vector<size_t> pending;
  for (size_t k = 0; k < namings.size(); ++k) {
    const CNaming& naming = namings[k];
    if (objects[naming.named].gone || (naming.by != NotRead && objects[naming.by].gone)) continue;
    const size_t record = naming.by == NotRead ? NotRead : recordOf[naming.by];
    if (record == NotRead)
      pending.push_back(k);
    else
      byRecord.push_back({record, k});
  }
  std::sort(byRecord.begin(), byRecord.end());
  // Counted objects a noted pointer of a live object holds that nothing the read lets go of
  // frees, even through noted pointers: a record that made one of them does not free it.
  TCounted keptHeld;
  bool keptHeldListed = false;
  const auto heldByKept = [&](const CObject& object) {
    if (!keptHeldListed) {
      keptHeldListed = true;
      listHeldByKept(recordOf, keptHeld);
    }
    return std::binary_search(keptHeld.begin(), keptHeld.end(), object.counted);
  };
  while (!pending.empty()) {
    const CNaming& naming = namings[pending.back()];
    pending.pop_back();
    const size_t named = naming.named;
    size_t record = recordOf[named];
    if (record != NotRead && record != named && objects[named].counted &&
        heldByKept(objects[named]))
      record = NotRead;
    if (record == NotRead) {
      const bool inside =
          naming.by != NotRead && naming.by >= named && naming.by < objects[named].spanEnd;
      if (objects[named].held && !inside) keeps[named] = KeepCount;
      continue;
    }
    if (keeps[record] == KeepRecord) continue;
    keeps[record] = KeepRecord;
    for (auto it =
             std::lower_bound(byRecord.begin(), byRecord.end(), std::make_pair(record, size_t(0)));
         it != byRecord.end() && it->first == record; ++it)
      pending.push_back(it->second);
  }
  return keeps;
}

// The counted objects held by the noted pointers of live objects that may stay: those that go
// with no record the read lets go of (recordOf), nor with an object a noted pointer of such a
// record's objects holds, and so on.
void CReadLedger::listHeldByKept(const std::vector<size_t>& recordOf, TCounted& held) const {
  // As CDeaths::all tells them, without marking anything.
  std::vector<bool> dead(unfreed, false);
  for (size_t i = 0; i < unfreed; ++i) {
    const CObject& object = objects[i];
    dead[i] = object.died || objects[object.sameAs].died;
    if (object.gone || object.counted || object.classable || dead[i]) continue;
    const size_t holder = object.owner != NotRead ? object.owner : object.parent;
    dead[i] = holder != NotRead && holder < unfreed && dead[holder];
  }
  std::vector<std::pair<size_t, CRefCounter*>> byHolder;
  TCounted listed;
  for (const CSlot* slot : slotsFrom(0)) {
    if (slot->holder >= unfreed || dead[slot->holder]) continue;
    listed.clear();
    slot->listHeld(slot->address, listed);
    for (CRefCounter* counted : listed) byHolder.push_back({slot->holder, counted});
  }
  std::sort(byHolder.begin(), byHolder.end());
  std::vector<bool> mayGo(unfreed, false);
  std::vector<size_t> pending;
  for (size_t i = 0; i < unfreed; ++i)
    if (recordOf[i] != NotRead) {
      mayGo[i] = true;
      pending.push_back(i);
    }
  while (!pending.empty()) {
    const size_t holder = pending.back();
    pending.pop_back();
    for (auto it = std::lower_bound(byHolder.begin(), byHolder.end(),
                                    std::make_pair(holder, static_cast<CRefCounter*>(nullptr)));
         it != byHolder.end() && it->first == holder; ++it) {
      const auto entry = firstEntries.find(it->second);
      if (entry == firstEntries.end() || entry->second >= unfreed || mayGo[entry->second]) continue;
      mayGo[entry->second] = true;
      pending.push_back(entry->second);
    }
  }
  for (const auto& [holder, counted] : byHolder)
    if (!mayGo[holder]) held.push_back(counted);
  std::sort(held.begin(), held.end());
}

// Objects that nothing but the read holds any more (a record read them into a local and let
// them go) go now, with whatever only they held; their ids name nothing afterwards. A resource
// its manager holds goes back to the manager, which may free it.
void CReadLedger::endRead() {
  const CLettingGo guard(lettingGoNow);
  for (CObject& object : objects)
    if (object.held && object.held->getRefCount() > 1) object.linkOnly = false;
  const std::vector<bool> dead = letGo(0, keptForNamings(), false, false);
  forgetDead(0, dead);
  // Let go of last, with every naming object that goes gone before.
  const std::vector<CLateKeep> keeps = std::move(lateKeeps);
  lateKeeps.clear();
  for (const CLateKeep& keep : keeps)
    dropLateKeep(keep, keep.by != NotRead && keep.by < dead.size() && dead[keep.by]);
  objects.clear();
  slots.clear();
  namings.clear();
  takeovers.clear();
  firstEntries.clear();
}

// Lets go of the counts kept for namings by the objects from first on: at once for those that
// died; those that stay keep theirs until the read ends.
void CReadLedger::dropLateKeeps(size_t first, const std::vector<bool>& dead) {
  std::vector<CLateKeep> kept;
  std::vector<CLateKeep> dropped;
  for (CLateKeep& keep : lateKeeps) {
    if (keep.by == NotRead || keep.by < first) {
      kept.push_back(keep);
      continue;
    }
    const size_t by = std::exchange(keep.by, NotRead);
    if (by - first < dead.size() && dead[by - first])
      dropped.push_back(keep);
    else
      kept.push_back(keep);
  }
  lateKeeps = std::move(kept);
  for (const CLateKeep& keep : dropped) dropLateKeep(keep, true);
}

// Forgets the ids of the objects from first on that died, under whatever id each was entered.
void CReadLedger::forgetDead(size_t first, const std::vector<bool>& dead) {
  for (size_t i = first; i < first + dead.size(); ++i) {
    const CObject& object = objects[i];
    if (object.gone || object.sameAs < first || !dead[object.sameAs - first]) continue;
    forget(object.id, object.entered);
    letGoIds.insert(object.id);
  }
}

// What the failed record's objects took over from before it through their plain pointers (an
// object a retired field held, one only links named), and what that holds in turn: it goes
// with its owner, or stays with it while the read no longer holds the owner. One the read holds
// a count on stays until the read ends, and so does what it holds.
std::vector<size_t> CReadLedger::takenOverFrom(size_t failed, size_t firstTakeover) {
  std::vector<size_t> pending;
  for (size_t t = firstTakeover; t < takeovers.size(); ++t)
    if (takeovers[t] < failed) pending.push_back(takeovers[t]);
  takeovers.resize(std::min(takeovers.size(), firstTakeover));
  std::vector<size_t> found;
  if (pending.empty()) return found;
  std::vector<bool> reached(failed, false);
  while (!pending.empty()) {
    const size_t at = pending.back();
    pending.pop_back();
    const CObject& object = objects[at];
    if (reached[at] || object.gone || objects[object.sameAs].held) continue;
    reached[at] = true;
    found.push_back(at);
    for (size_t taken : takeovers)
      if (taken < failed && objects[taken].owner == at) pending.push_back(taken);
    for (size_t part = at + 1; part < std::min(object.spanEnd, failed); ++part)
      if (objects[part].owner == NotRead && objects[part].parent == at) pending.push_back(part);
  }
  std::sort(found.begin(), found.end());
  return found;
}

// A pointer of the read that does not count, of an object outside the failed record that
// stays (or of the caller's scope), named one of takenOver (ascending).
bool CReadLedger::namedFromOutside(const std::vector<size_t>& takenOver, size_t failed) const {
  if (takenOver.empty()) return false;
  for (const CNaming& naming : namings) {
    const bool outside = naming.by == NotRead || (naming.by < failed && !objects[naming.by].gone);
    if (outside && std::binary_search(takenOver.begin(), takenOver.end(), naming.named))
      return true;
  }
  return false;
}

// The owner of what takenOver holds may free it at any time now: an uncounted one is left as
// what a failed record made and something outside holds, which a later pointer of the read may
// not name. One that tells nothing cannot tell its death either: its id is forgotten now, and a
// later pointer naming it refused in any read. A counted one tells its death, and a plain
// pointer holds it without a count, which the read may not take.
void CReadLedger::forgetTakenOver(const std::vector<size_t>& takenOver) {
  for (size_t i : takenOver) {
    CObject& object = objects[i];
    if (object.counted) continue;
    object.gone = true;
    object.destroy = nullptr;
    if (object.classable) continue;
    forget(object.id, object.entered);
    letGoIds.insert(object.id);
  }
}

}  // namespace Util
