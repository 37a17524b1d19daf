#include "util/stream/read_ledger.h"

#include <algorithm>
#include <queue>
#include <stdexcept>
#include <utility>

namespace Util {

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

uint32_t CReadLedger::destroyerOf(TDestroy destroy) {
  if (!destroy) return 0;
  for (size_t i = destroyers.size(); i-- > 0;)
    if (destroyers[i] == destroy) return uint32_t(i + 1);
  // Kinds of uncounted objects one stream makes are few; past the field's room none is deleted.
  if (destroyers.size() >= 0xFFFF) throw std::length_error("too many kinds of objects in one read");
  destroyers.push_back(destroy);
  return uint32_t(destroyers.size());
}

void CReadLedger::openRead() { frames.push_back({None, TIndex(namings.size())}); }

void CReadLedger::closeRead() {
  frames.pop_back();
  if (frames.empty()) endRead();
}

CReadLedger::CPlace CReadLedger::made(const CObjectInfo& info, ESight sight) {
  makeRoom();
  const TIndex namer = innermost();
  CObject object(info, EKind::Made, info.counted ? 0 : destroyerOf(info.destroy));
  object.beingRead = true;
  object.byOwner = sight == ESight::Owns;
  object.discarded = sight == ESight::Discards;
  if (sight == ESight::Counts || sight == ESight::Owns) {
    object.setHolder(namer);
    object.heldFrom(encode(namer));
  }
  if (info.counted) hold(object);
  const TIndex index = size();
  append(object);
  holds.made(index, namer, sight == ESight::Counts || sight == ESight::Owns);
  if (sight == ESight::Links) nameFrom(namer, index);
  frames.push_back({index, TIndex(namings.size())});
  return {read, index};
}

CRefCounter* CReadLedger::endRecord(ESight sight) {
  CObject& object = objects[frames.back().index];
  holds.close(frames.back().index);
  frames.pop_back();
  object.beingRead = false;
  object.setSpanEnd(size());
  if (object.byOwner) object.owned = true;
  if (!frames.empty()) return nullptr;
  CRefCounter* handed = nullptr;
  if (sight == ESight::Counts && object.held) {
    object.held = false;
    handed = object.counted();
  }
  endRead();
  return handed;
}

CReadLedger::CPlace CReadLedger::entered(const CObjectInfo& info) {
  makeRoom();
  CObject object(info, EKind::Entered, 0);
  object.setSpanEnd(size() + 1);
  // Something holds it already, or nothing does: a count of the read's would free it.
  if (info.counted && info.counted->getRefCount() > 0) hold(object);
  append(object);
  return {read, size() - 1};
}

void CReadLedger::throwTooMany() { throw std::length_error("too many objects in one read"); }

void CReadLedger::hold(CObject& object) {
  if (object.held || !object.isCounted || object.died) return;
  object.counted()->addRef();
  object.held = true;
}

// Held like an object of the read from here on, where place points afterwards.
void CReadLedger::appendHeld(CPlace& place, const CObjectInfo& info, EKind kind) {
  makeRoom();
  CObject object(info, kind, 0);
  hold(object);
  append(object);
  place = {read, size() - 1};
}

CReadLedger::ERefusal CReadLedger::named(CPlace& place, const CObjectInfo& info, ESight sight) {
  if (sight == ESight::Discards) return ERefusal::Accepted;
  const bool current = isCurrent(place);
  if (!inRead()) {
    // The caller names an object by itself: nothing is held for it.
    if (sight != ESight::Owns) return ERefusal::Accepted;
    if (!current) return ERefusal::OwnsEarlier;
  }
  const TIndex namer = innermost();
  if (!current) {
    if (sight == ESight::Owns) return ERefusal::OwnsEarlier;
    // Not the read's to free: held while the read may let go of what holds it, and left as it
    // was found, owned by nothing if nothing else holds it then.
    if (info.counted) {
      appendHeld(place, info, EKind::Kept);
      setNamedFrom(place.index, encode(None));
    }
    return ERefusal::Accepted;
  }
  const TIndex index = place.index;
  CObject& object = objects[index];
  switch (sight) {
    case ESight::Counts:
      if (holds.closesCycle(namer, index)) return ERefusal::HoldsItsHolder;
      if (object.gone) object.gone = false;
      hold(object);
      object.heldFrom(encode(namer));
      holds.hold(namer, index);
      return ERefusal::Accepted;
    case ESight::Links:
      if (object.gone) object.gone = false;
      hold(object);
      if (inRead()) nameFrom(namer, index);
      return ERefusal::Accepted;
    case ESight::Owns:
      if (object.kindOf() != EKind::Made) return ERefusal::OwnsEntered;
      if (object.owned || object.byOwner || object.gone) return ERefusal::SecondOwner;
      if (holds.closesCycle(namer, index)) return ERefusal::HoldsItsHolder;
      makeRoom();
      object.owned = true;
      object.setHolder(namer);
      object.heldFrom(encode(namer));
      holds.hold(namer, index);
      if (inRead()) {
        CObject taken(info, EKind::Taken, 0);
        taken.isCounted = false;
        taken.setSpanEnd(index);
        append(taken);
      }
      return ERefusal::Accepted;
    case ESight::Discards:
      break;
  }
  return ERefusal::Accepted;
}

// A link in the record of namer (None for the caller) named target. An object's own links, and
// a record's links to an object it named just before, add nothing.
void CReadLedger::nameFrom(TIndex namer, TIndex target) {
  CObject& object = objects[target];
  if (namer == target) return;
  if (object.namedFrom() > encode(namer)) setNamedFrom(target, encode(namer));
  // A record that names one object again and again adds it once.
  if (!namings.empty() && namings.back().namer == namer && namings.back().target == target) return;
  namings.push_back({namer, target});
}

// What frees an object a link named goes after the others too: its plain owner, and the owner
// of that, so that no owner deletes it while an object naming it may still be let go of.
// Whether any goes late.
bool CReadLedger::markLate(TIndex first) {
  bool any = false;
  for (TIndex i = std::max(first, marksFrom); i < size(); ++i)
    objects[i].late = objects[i].stays = false;
  if (first <= marksFrom) marksFrom = None;
  for (TIndex i = std::max(first, namedFromLowest); i < size(); ++i) {
    const CObject& object = objects[i];
    if (object.kindOf() == EKind::Taken || object.namedFrom() == NotNamed) continue;
    for (TIndex at = i; at != None && at >= first && !objects[at].late;) {
      objects[at].late = true;
      marksFrom = std::min(marksFrom, at);
      any = true;
      at = objects[at].owned ? objects[at].holder() : None;
    }
  }
  return any;
}

// Whether the link that namer's record read keeps target from going: unless the namer died,
// or is a part of the target (made while its record was read, held only from inside it), which
// goes with it, or goes itself, a link whose object stays names it.
bool CReadLedger::keeps(TIndex namer, TIndex target) const {
  if (namer == None) return true;
  const CObject& object = objects[namer];
  if (object.died || namer == target) return false;
  const CObject& named = objects[target];
  const bool part = namer > target && namer < named.spanEnd() && object.kindOf() == EKind::Made &&
                    object.firstHolder() != NotNamed && object.firstHolder() > target &&
                    object.lastHolder() <= named.spanEnd();
  if (part || linksWithinGoing(object, target)) return false;
  if (!object.late || object.stays || object.kindOf() == EKind::Kept) return true;
  const CRefCounter* counted = object.counted();
  const bool onlyTheRead = counted ? object.held && counted->getRefCount() == 1
                                   : object.kindOf() == EKind::Made && !object.owned;
  return !onlyTheRead;
}

// Whether object, held only by the record that made it, links a part that record's object owns
// while that object goes late: both go with it, or stay as its parts should it come to stay.
bool CReadLedger::linksWithinGoing(const CObject& object, TIndex target) const {
  const TIndex whole = object.holder();
  if (whole == None || object.kindOf() != EKind::Made || object.late) return false;
  if (!objects[whole].late || objects[whole].stays) return false;
  const CRefCounter* counted = object.counted();
  if (counted ? object.held || counted->getRefCount() != 1 : !object.owned) return false;
  for (TIndex at = target, steps = 0; at != None && objects[at].owned && steps < size(); ++steps) {
    if (objects[at].holder() == whole) return true;
    at = objects[at].holder();
  }
  return false;
}

// Once the objects that go before the others are gone: what a link that keeps it names stays,
// and so does whatever plain owner would delete it. An object that comes to stay keeps what its
// own links name in turn.
void CReadLedger::markStaying() {
  std::vector<size_t> byNamer(namings.size());
  for (size_t k = 0; k < byNamer.size(); ++k) byNamer[k] = k;
  std::sort(byNamer.begin(), byNamer.end(),
            [&](size_t a, size_t b) { return namings[a].namer < namings[b].namer; });
  std::vector<TIndex> staying;
  const auto stay = [&](TIndex target) {
    for (TIndex at = target; at != None && !objects[at].stays;) {
      objects[at].stays = true;
      marksFrom = std::min(marksFrom, at);
      staying.push_back(at);
      at = objects[at].owned ? objects[at].holder() : None;
    }
  };
  for (const CNaming& naming : namings)
    if (!objects[naming.target].stays && keeps(naming.namer, naming.target)) stay(naming.target);
  while (!staying.empty()) {
    const TIndex namer = staying.back();
    staying.pop_back();
    auto k = std::lower_bound(byNamer.begin(), byNamer.end(), namer,
                              [&](size_t a, TIndex value) { return namings[a].namer < value; });
    for (; k != byNamer.end() && namings[*k].namer == namer; ++k)
      if (!objects[namings[*k].target].stays && keeps(namer, namings[*k].target))
        stay(namings[*k].target);
  }
}

// Lets go of one object: the read's count, or an uncounted object it made that no plain
// pointer owns. One kept stays when only the read holds it, owned by nothing.
void CReadLedger::release(CObject& object, bool keep) {
  if (object.died || object.gone) return;
  if (object.held) {
    object.held = false;
    // What was there before the read is not the read's to free.
    CRefCounter* counted = object.counted();
    if (counted->getRefCount() == 1 && (keep || object.kindOf() == EKind::Kept))
      counted->releaseWithoutDelete();
    else
      counted->release();
    return;
  }
  if (object.isCounted || object.kindOf() != EKind::Made || object.owned || !object.destroy() ||
      keep)
    return;
  object.died = true;
  destroyers[object.destroy() - 1](object.entered());
}

// The objects that go after the others (late, and staying or not as asked), in the order they
// go: each after the objects whose links name it, newest first otherwise. A link's object that
// goes earlier, or whatever of its holders goes late, counts as the namer.
std::vector<CReadLedger::TIndex> CReadLedger::lateOrder(TIndex first, TIndex namingsAt,
                                                        bool stays) const {
  const auto among = [&](TIndex at) {
    if (at == None || at < first) return false;
    const CObject& object = objects[at];
    return object.kindOf() != EKind::Taken && object.late && object.stays == stays;
  };
  // Only those among them have a place: they are few where the objects of the read are many.
  std::vector<TIndex> members;
  for (TIndex i = first; i < size(); ++i)
    if (among(i)) members.push_back(i);
  if (members.empty()) return members;
  const auto placeOf = [&](TIndex at) {
    return size_t(std::lower_bound(members.begin(), members.end(), at) - members.begin());
  };
  const size_t n = members.size();
  std::vector<std::vector<TIndex>> after(n);
  std::vector<size_t> waiting(n, 0);
  for (size_t k = namingsAt; k < namings.size(); ++k) {
    const CNaming& naming = namings[k];
    if (naming.target < first || !among(naming.target)) continue;
    TIndex namer = naming.namer;
    for (size_t steps = 0; namer != None && namer >= first && !among(namer) && steps < size();
         ++steps)
      namer = objects[namer].holder();
    if (!among(namer) || namer == naming.target) continue;
    after[placeOf(namer)].push_back(naming.target);
    ++waiting[placeOf(naming.target)];
  }
  std::vector<TIndex> order;
  std::vector<bool> placed(n, false);
  std::priority_queue<TIndex> ready;  // newest first among those ready
  for (size_t k = 0; k < n; ++k)
    if (waiting[k] == 0) ready.push(members[k]);
  for (size_t unplaced = n;;) {
    while (!ready.empty()) {
      const TIndex at = ready.top();
      ready.pop();
      const size_t place = placeOf(at);
      if (placed[place]) continue;
      placed[place] = true;
      order.push_back(at);
      for (TIndex target : after[place])
        if (--waiting[placeOf(target)] == 0) ready.push(target);
    }
    // What is left names itself round a cycle of links: the newest goes first all the same.
    while (unplaced > 0 && placed[unplaced - 1]) --unplaced;
    if (unplaced == 0) break;
    ready.push(members[--unplaced]);
  }
  return order;
}

// A failed record frees all it made; a read that ends leaves what only links of objects that
// stay name. What links name goes last: first what nothing keeps, then what is kept.
void CReadLedger::letGo(TIndex first, TIndex namingsAt, bool failed) {
  const CLettingGo guard(lettingGoNow);
  const bool anyLate = markLate(first);
  for (TIndex i = size(); i-- > first;) {
    CObject& object = objects[i];
    if (object.kindOf() != EKind::Taken && !object.late) release(object, false);
  }
  if (!anyLate) return;
  if (!failed) markStaying();
  for (const bool stays : {false, true})
    for (TIndex at : lateOrder(first, namingsAt, stays)) release(objects[at], stays);
}

// The ids of uncounted objects a failed record made or took over name nothing afterwards: their
// owners may be gone, or go later unseen. What an object taken over from before the record owns
// goes with it.
void CReadLedger::forgetUncounted(TIndex first) {
  const auto forgetOne = [&](CObject& object) {
    if (object.isCounted || object.gone) return;
    object.gone = true;
    if (!object.died || !object.tells) forget(object.ref, object.entered());
  };
  for (TIndex i = first; i < size(); ++i) {
    CObject& entry = objects[i];
    const bool taken = entry.kindOf() == EKind::Taken;
    if (taken && entry.taken() < first) forgetOwned(entry.taken());
    forgetOne(taken ? objects[entry.taken()] : entry);
    entry.gone = true;
  }
}

// Forgets the uncounted objects owned, through plain pointers, by the one at index: those its
// record made or took over.
void CReadLedger::forgetOwned(TIndex owner) {
  const auto ownedBy = [&](TIndex at) {
    for (size_t steps = 0; at != None && steps <= size(); ++steps) {
      if (at == owner) return true;
      if (!objects[at].owned) return false;
      at = objects[at].holder();
    }
    return false;
  };
  for (TIndex i = owner + 1; i < objects[owner].spanEnd(); ++i) {
    const TIndex at = objects[i].kindOf() == EKind::Taken ? objects[i].taken() : i;
    CObject& object = objects[at];
    if (object.isCounted || object.gone || !object.owned || !ownedBy(object.holder())) continue;
    object.gone = true;
    if (!object.died || !object.tells) forget(object.ref, object.entered());
  }
}

void CReadLedger::failRecord() {
  const TIndex first = frames.back().index, namingsAt = frames.back().namingsAt;
  holds.close(first);
  frames.pop_back();
  objects[first].beingRead = false;
  bool deferred = false;
  for (TIndex i = first; i < size(); ++i) {
    const CObject& entry = objects[i];
    if (entry.kindOf() != EKind::Taken || entry.taken() >= first) continue;
    const CObject& taken = objects[entry.taken()];
    // One of its plain pointers took over an object that a link from before the record names,
    // or whose record encloses this one: freeing it now would leave that link naming a freed
    // object, or that record being read into one; keeping it would leave it to nothing. The
    // records around this one fail as well, and it goes with the one that made the object.
    if (taken.namedFrom() <= first || taken.beingRead) deferred = failing = true;
  }
  if (deferred && inRead()) return;
  letGo(first, namingsAt, true);
  forgetUncounted(first);
  holds.goneFrom(first);
  while (!namings.empty() && namings.back().namer != None && namings.back().namer >= first)
    namings.pop_back();
  if (frames.empty()) endRead();
}

// What only the read holds goes; the ids of objects that tell no death name nothing afterwards.
void CReadLedger::endRead() {
  letGo(0, 0, false);
  if (untold > 0)
    for (const CObject& object : objects)
      if (object.kindOf() != EKind::Taken && !object.tells && !object.gone)
        forget(object.ref, object.entered());
  objects.giveBack();
  untold = 0;
  marksFrom = None;
  namedFromLowest = None;
  namings.clear();
  holds.clear();
  ++read;
  failing = false;
}

void CReadLedger::clear() {
  objects.giveBack();
  untold = 0;
  marksFrom = None;
  namedFromLowest = None;
  namings.clear();
  holds.clear();
  ++read;
  failing = false;
}

}  // namespace Util
