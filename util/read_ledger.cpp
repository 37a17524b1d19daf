#include "util/read_ledger.h"

#include <numeric>
#include <utility>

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

void CReadLedger::startRead() {
  objects.clear();
  slots.clear();
  firstEntries.clear();
  unfreed = 0;
  discarded = 0;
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
  frames.push_back({NotRead, made});
}

void CReadLedger::closeRead() {
  frames.pop_back();
  if (frames.empty()) endRead();
}

// A counted object is held by the read from here on: a record that takes a count on its
// object and lets it go again must not delete it.
CReadLedger::CPlace CReadLedger::madeObject(uint64_t id, const void* entered, CRefCounter* counted,
                                            const void* base, size_t extent) {
  if (frames.empty()) startRead();
  const size_t index = objects.size();
  CObject object{base, extent, id, entered, counted};
  object.sameAs = index;
  object.slotStart = slots.size();
  object.parent = innermostObject();
  if (counted) {
    counted->addRef();
    object.held = counted;
    firstEntries[counted] = index;
  }
  const CPlace place = append(object);
  ++made;
  frames.push_back({index, made});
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
                                               CRefCounter* counted) {
  if (frames.empty()) return {};
  const size_t index = objects.size();
  CObject object{nullptr, 0, id, entered, counted};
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
  return append(object);
}

// A counting pointer makes the object one the read holds until it ends (it may go when the
// read lets go); a plain pointer that may own an object only links named so far makes it that
// pointer's, and so its holder's: it goes when the holder does. A discarded object, or a part
// of one, that a pointer names again stays, with what it was made in: the pointer would be left
// naming a freed object otherwise.
void CReadLedger::resolved(CPlace place, EHold hold) {
  if (frames.empty() || place.read != readsBegun || place.index == NotRead) return;
  const size_t primary = objects[place.index].sameAs;
  CObject& object = objects[primary];
  if (object.gone) return;
  if (discarded && !(hold == EHold::Counts && object.counted)) keepDiscarded(primary);
  if (hold == EHold::Counts) {
    if (!object.counted) return;
    if (!object.held) {
      object.counted->addRef();
      object.held = object.counted;
    }
    object.linkOnly = false;
  } else if (hold == EHold::Shares && object.linkOnly) {
    if (object.counted) {
      if (!object.held || object.held->getRefCount() != 1) return;
      std::exchange(object.held, nullptr)->releaseWithoutDelete();
    }
    object.linkOnly = false;
    object.owner = innermostObject();
  }
}

void CReadLedger::discard(CPlace place, TDestroy destroy) {
  if (frames.empty() || place.read != readsBegun || place.index == NotRead) return;
  CObject& object = objects[place.index];
  // A counted one goes with the read's count.
  if (object.gone || object.counted || object.destroy) return;
  object.destroy = destroy;
  ++discarded;
}

void CReadLedger::keepDiscarded(size_t index) {
  for (size_t at = index; at != NotRead; at = objects[at].parent)
    if (objects[at].destroy) {
      objects[at].destroy = nullptr;
      --discarded;
    }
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
// it holds goes before the exception leaves the stream. So these stay, even when they might
// be garbage:
// - objects held where the stream cannot see: a manager (objects with a creator are never
//   taken), the stream's kept objects, a caller that looked the object up by id, a local of a
//   record still running, a container a record filled by other means than serialPtrVector;
// - objects held by an object the failed read made but does not hold a count on (one read
//   through a plain pointer, or not counted at all), unless it is the failed object going;
// - objects only links named, unless the failed object and everything else it made go;
// - everything counted, when the counts do not add up.
// A leak is better than freeing an object under a holder.
void CReadLedger::failRecord(TDestroy destroy) {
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
  const bool uncountedGoes = !counted && untaken;
  // A counted object kept by a manager stays the manager's to free.
  const bool failedGoes = counted && !counted->getCreator();
  if (uncountedGoes) failedObject.destroy = destroy;

  std::vector<size_t> candidates, uncounted;
  bool creatorKeeps = false;
  if (failedGoes) candidates.push_back(failed);
  if (uncountedGoes) uncounted.push_back(failed);
  for (size_t i = failed + 1; i < unfreed; ++i) {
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
  CGarbage garbage = findGarbage(candidates, uncounted, failed, anyStays);
  // What only links name may be named by anything that stays, which the stream cannot see.
  const bool everythingGoes = (failedGoes || uncountedGoes) && !creatorKeeps && !anyStays;
  if (!everythingGoes)
    garbage.counted.erase(std::remove_if(garbage.counted.begin(), garbage.counted.end(),
                                         [&](size_t i) { return objects[i].linkOnly; }),
                          garbage.counted.end());
  release(garbage, true);

  // Held from outside as well: the read's count goes, the object stays with its holders.
  for (size_t i = unfreed; i-- > failed;) {
    CObject& object = objects[i];
    if (CRefCounter* held = std::exchange(object.held, nullptr)) {
      if (object.linkOnly && held->getRefCount() == 1)
        held->releaseWithoutDelete();
      else
        held->release();
    }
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
// outside them and uncountedGoing (places of uncounted objects that go) holds. Told from the
// counts as they are now, less the read's own and those of the noted pointers of these
// objects: any count left over is held from outside and keeps the object and everything its
// noted pointers reach. anyStays tells whether a candidate stays.
CReadLedger::CGarbage CReadLedger::findGarbage(const std::vector<size_t>& candidates,
                                               const std::vector<size_t>& uncountedGoing,
                                               size_t first, bool& anyStays) {
  CGarbage garbage;
  garbage.uncounted = uncountedGoing;
  anyStays = false;
  if (candidates.empty()) return garbage;
  std::vector<std::pair<CRefCounter*, size_t>> positions;
  for (size_t c = 0; c < candidates.size(); ++c)
    positions.push_back({objects[candidates[c]].held, c});
  const CPlaceIndex candidateOf(std::move(positions));
  constexpr long Outside = -1, Going = -2;
  std::vector<long> holderOf(unfreed - first, Outside);
  for (size_t c = 0; c < candidates.size(); ++c) holderOf[candidates[c] - first] = long(c);
  for (size_t u : uncountedGoing) holderOf[u - first] = Going;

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
  std::vector<bool> live(candidates.size(), false);
  std::vector<size_t> pending;
  const auto keep = [&](size_t c) {
    if (live[c]) return;
    live[c] = anyStays = true;
    pending.push_back(c);
  };
  for (size_t c = 0; c < candidates.size(); ++c) {
    if (outside[c] < 0) {
      anyStays = true;
      return garbage;
    }
    if (outside[c] > 0) keep(c);
  }
  while (!pending.empty()) {
    const size_t c = pending.back();
    pending.pop_back();
    for (size_t target : reaches[c]) keep(target);
  }
  for (size_t c = 0; c < candidates.size(); ++c)
    if (!live[c]) garbage.counted.push_back(candidates[c]);
  return garbage;
}

// Lets go of the going objects the way their holders' releases would. The noted pointers
// among them that close a cycle are found by a walk from the oldest object (a pointer back at
// an object the walk came through). With breakCycles they are cleared first; without, the
// objects of a cycle stay, and what they reach, as a release would leave them. Then every
// counted object another going object holds loses the read's count, and only the others are
// let go of: the oldest first, objects only links named last, so that each of the rest dies in
// its holder's destructor. The places of the objects that went.
std::vector<size_t> CReadLedger::release(const CGarbage& garbage, bool breakCycles) {
  std::vector<size_t> nodes;
  std::merge(garbage.counted.begin(), garbage.counted.end(), garbage.uncounted.begin(),
             garbage.uncounted.end(), std::back_inserter(nodes));
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  const size_t n = nodes.size();
  if (n == 0) return {};
  const auto nodeAt = [&](size_t place) -> long {
    const auto found = std::lower_bound(nodes.begin(), nodes.end(), place);
    return found != nodes.end() && *found == place ? found - nodes.begin() : -1;
  };
  std::vector<std::pair<CRefCounter*, size_t>> positions;
  for (size_t g = 0; g < n; ++g)
    if (CRefCounter* held = objects[nodes[g]].held) positions.push_back({held, g});
  const CPlaceIndex nodeOf(std::move(positions));

  struct CEdge {
    size_t target;
    size_t slot;
    bool closesCycle;
  };
  const std::vector<const CSlot*> noted = slotsFrom(nodes.front());
  std::vector<std::vector<CEdge>> edges(n);
  TCounted held;
  for (size_t s = 0; s < noted.size(); ++s) {
    const long holder = nodeAt(noted[s]->holder);
    if (holder < 0) continue;
    held.clear();
    noted[s]->listHeld(noted[s]->address, held);
    for (CRefCounter* object : held)
      if (const long target = nodeOf.find(object); target >= 0)
        edges[size_t(holder)].push_back({size_t(target), s, false});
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
      CEdge& edge = edges[at][path.back().second++];
      if (state[edge.target] == Unseen) {
        state[edge.target] = OnPath;
        path.push_back({edge.target, 0});
      } else if (state[edge.target] == OnPath) {
        edge.closesCycle = true;
        cycleTargets[edge.slot].push_back(objects[nodes[edge.target]].held);
      }
    }
  }
  std::vector<bool> stays(n, false);
  if (breakCycles)
    for (size_t s = 0; s < noted.size(); ++s) {
      TCounted& targets = cycleTargets[s];
      if (targets.empty()) continue;
      std::sort(targets.begin(), targets.end());
      noted[s]->clearAmong(noted[s]->address, targets);
    }
  else {
    std::vector<size_t> pending;
    const auto keep = [&](size_t g) {
      if (stays[g]) return;
      stays[g] = true;
      pending.push_back(g);
    };
    for (const std::vector<CEdge>& out : edges)
      for (const CEdge& edge : out)
        if (edge.closesCycle) keep(edge.target);
    while (!pending.empty()) {
      const size_t g = pending.back();
      pending.pop_back();
      for (const CEdge& edge : edges[g]) keep(edge.target);
    }
  }

  std::vector<bool> heldByGoing(n, false);
  for (size_t g = 0; g < n; ++g)
    for (const CEdge& edge : edges[g])
      if (!edge.closesCycle && !stays[g]) heldByGoing[edge.target] = true;
  std::vector<size_t> roots, went;
  for (size_t g = 0; g < n; ++g) {
    if (stays[g]) continue;
    went.push_back(nodes[g]);
    CObject& object = objects[nodes[g]];
    if (!heldByGoing[g])
      roots.push_back(g);
    else if (CRefCounter* count = std::exchange(object.held, nullptr))
      count->releaseWithoutDelete();
  }
  std::stable_partition(roots.begin(), roots.end(),
                        [&](size_t g) { return !objects[nodes[g]].linkOnly; });
  for (size_t g : roots) {
    CObject& object = objects[nodes[g]];
    if (CRefCounter* count = std::exchange(object.held, nullptr))
      count->release();
    else if (TDestroy destroy = std::exchange(object.destroy, nullptr))
      destroy(object.entered);
  }
  return went;
}

// Objects that nothing but the read holds any more (a record read them into a local and let
// them go) go now, with whatever only they held. Their ids, and those of the parts made in
// their records that the read does not hold, no longer name anything: a later read of the same
// stream that names one is refused rather than handed a freed object. A resource its manager
// holds goes back to the manager, which may free it, so its id is forgotten too.
void CReadLedger::endRead() {
  for (CObject& object : objects)
    if (object.held && object.held->getRefCount() > 1) object.linkOnly = false;
  std::vector<bool> keptByRead(objects.size()), dead(objects.size(), false);
  std::vector<size_t> candidates, uncounted;
  for (size_t i = 0; i < objects.size(); ++i) {
    const CObject& object = objects[i];
    keptByRead[i] = object.held != nullptr;
    if (object.destroy) uncounted.push_back(i);
    if (object.held && !object.linkOnly && !object.held->getCreator()) candidates.push_back(i);
  }
  bool anyStays = false;
  // A cycle the read's objects let go of among themselves stays, as a release would leave it:
  // links of the objects that stay may name it.
  for (size_t i : release(findGarbage(candidates, uncounted, 0, anyStays), false)) dead[i] = true;
  releaseFromPasses(dead);
  // Held by others too, or only named by links (which leaves them as a plain pointer would):
  // none of these goes with the read's count.
  for (CObject& object : objects) {
    CRefCounter* held = std::exchange(object.held, nullptr);
    if (!held) continue;
    if (object.linkOnly)
      held->releaseWithoutDelete();
    else
      held->release();
  }
  forgetDead(dead, keptByRead);
  objects.clear();
  slots.clear();
  firstEntries.clear();
}

// What the noted pointers could not show free: objects held through pointers the read does
// not see, freed by the objects that went, or a manager's resources.
void CReadLedger::releaseFromPasses(std::vector<bool>& dead) {
  for (bool letGo = true; letGo;) {
    letGo = false;
    for (size_t i = 0; i < objects.size(); ++i) {
      CObject& object = objects[i];
      if (!object.held || object.linkOnly) continue;
      const int32_t count = object.held->getRefCount();
      if (count != 1 && !(count == 2 && object.held->getCreator())) continue;
      dead[i] = true;
      std::exchange(object.held, nullptr)->release();
      letGo = true;
    }
  }
}

// Forgets the ids of dead objects, of the parts made in their records that the read did not
// hold (their holders' to free) and of what their plain pointers took over from links. Each
// entry is looked at once: a span already walked is skipped.
void CReadLedger::forgetDead(std::vector<bool>& dead, const std::vector<bool>& keptByRead) {
  const size_t n = objects.size();
  std::vector<std::pair<size_t, size_t>> owned;  // owner, object
  for (size_t i = 0; i < n; ++i)
    if (objects[i].owner != NotRead && !objects[i].gone) owned.push_back({objects[i].owner, i});
  std::sort(owned.begin(), owned.end());
  std::vector<size_t> unwalked(n + 1);
  std::iota(unwalked.begin(), unwalked.end(), size_t(0));
  const auto nextUnwalked = [&](size_t at) {
    size_t root = at;
    while (unwalked[root] != root) root = unwalked[root];
    while (unwalked[at] != root) at = std::exchange(unwalked[at], root);
    return root;
  };
  std::vector<size_t> pending;
  for (size_t i = 0; i < n; ++i)
    if (dead[i]) pending.push_back(i);
  const auto kill = [&](size_t i) {
    if (dead[i] || keptByRead[i]) return;
    dead[i] = true;
    pending.push_back(i);
  };
  while (!pending.empty()) {
    const size_t i = pending.back();
    pending.pop_back();
    for (auto it = std::lower_bound(owned.begin(), owned.end(), std::make_pair(i, size_t(0)));
         it != owned.end() && it->first == i; ++it)
      kill(it->second);
    for (size_t j = nextUnwalked(i + 1); j < objects[i].spanEnd; j = nextUnwalked(j + 1)) {
      unwalked[j] = j + 1;
      const CObject& part = objects[j];
      if (part.gone || keptByRead[part.sameAs]) continue;
      forgetEntry(part);
      if (part.sameAs == j) kill(j);
    }
  }
  for (const CObject& object : objects)
    if (!object.gone && dead[object.sameAs]) forgetEntry(object);
}

void CReadLedger::forgetEntry(const CObject& object) {
  forget(object.id, object.entered);
  letGoIds.insert(object.id);
}

}  // namespace Util
