#include "util/stream/writes.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "util/base/smart_ptr.h"

namespace Util {

CStreamWrites::CStreamWrites() = default;

uint64_t CStreamWrites::nextId() {
  // Ids a record format gave its own objects are not handed out again.
  do ++lastId;
  while (!ownIdPlaces.empty() && ownIdPlaces.count(lastId));
  return lastId;
}

void CStreamWrites::checkRoom() const {
  if (objects.size() >= None) throw std::length_error("too many objects for one stream");
  if (writing && objects.size() - roundStart + 1 >= StreamStorage::MaxRoundObjects)
    throw std::length_error("too many objects in one write");
}

CStreamWrites::TIndex CStreamWrites::add(const void* address, uint16_t flags) {
  checkRoom();
  const TIndex index = TIndex(objects.size());
  const uint64_t id = nextId();
  if (id > UINT32_MAX) throw std::length_error("too many objects for one stream");
  objects.push_back(CObject{address, uint32_t(id), None, None, flags});
  // The address no longer names what it named: that object is dropped before this one is filed.
  const TIndex known =
      byAddress.findOrInsert(address, index, [this](TIndex at) { return objects[at].address; });
  if (known != None) {
    drop(known);
    byAddress.insert(address, index);
  }
  if ((flags & Silent) && writing) silent.push_back(index);
  return index;
}

CStreamWrites::TIndex CStreamWrites::addOwn(const void* address, uint64_t id,
                                            const CStreamTable::CEntry& entry,
                                            const std::string& named, bool& added) {
  added = false;
  if (id == 0 || id >= OwnIdLimit)
    throw std::invalid_argument("an object of type " + named + " entered under id " +
                                std::to_string(id) +
                                ": a record format's ids run from 1 below 2^63");
  const auto own = ownIdPlaces.find(id);
  if (own != ownIdPlaces.end() && !ownIds[own->second].entry.has(CStreamTable::CEntry::Dead)) {
    if (ownIds[own->second].entry.object == entry.object) return find(address);
    throw std::invalid_argument("id " + std::to_string(id) +
                                " names another object already: an object of type " + named +
                                " cannot be entered under it");
  }
  // An id the stream gave an object it wrote is that object's to a pointer: a link to this one
  // could not be written under it.
  const bool given = own == ownIdPlaces.end() && id <= lastId;
  ownIdPlaces[id] = uint32_t(ownIds.size());
  ownIds.push_back({id, entry, given});
  const TIndex known = find(address);
  // Written before under an id of the stream's: links name it by that one.
  if (known != None && !objects[known].has(Forgotten)) return known;
  if (known != None) drop(known);
  checkRoom();
  const TIndex index = TIndex(objects.size());
  uint16_t flags = Entered | OwnId | (writing ? 0 : Caller);
  if (!entry.deathAddress()) flags |= Silent;
  objects.push_back(CObject{address, uint32_t(ownIds.size() - 1), None, None, flags});
  byAddress.insert(address, index);
  if ((flags & Silent) && writing) silent.push_back(index);
  added = true;
  return index;
}

void CStreamWrites::linkedAt(TIndex index, std::string named, std::string pointer) {
  objects[index].flags |= LinkedFirst;
  linkedFirst.push_back({index, std::move(named), std::move(pointer)});
}

const CStreamTable::CEntry* CStreamWrites::findOwn(uint64_t id) const {
  const auto own = ownIdPlaces.find(id);
  if (own == ownIdPlaces.end()) return nullptr;
  const CStreamTable::CEntry& entry = ownIds[own->second].entry;
  return entry.has(CStreamTable::CEntry::Dead) ? nullptr : &entry;
}

void CStreamWrites::drop(TIndex index) {
  CObject& object = objects[index];
  if (object.has(Gone)) return;
  byAddress.erase(object.address, index);
  close(index);
  object.flags |= Gone;
  if (object.has(OwnId)) ownIds[object.id].entry.set(CStreamTable::CEntry::Dead);
}

void CStreamWrites::keep(TIndex index, CRefCounter* counted, const void* deathAddress) {
  if (counted && counted->getRefCount() > 0) {
    counted->addRef();
    held.push_back(counted);
    return;
  }
  if (!deathAddress) return;
  CStreamTable::TRef ref = CStreamTable::NoRef;
  CStreamTable::CEntry& entry = watched.enter(watchedCount++, ref);
  entry.object = const_cast<void*>(objects[index].address);
  entry.setCounted(counted);
  if (!counted) {
    // An uncounted object tells its death from its streamable base.
    entry.classable = static_cast<IClassable*>(const_cast<void*>(deathAddress));
    entry.set(CStreamTable::CEntry::Streamable);
  }
  entry.slot = index;
  watch.watch(ref);
}

void CStreamWrites::CForgetter::forget(CStreamTable::TRef ref) {
  const TIndex index = writes.watched.at(ref).slot;
  writes.watched.erase(writes.watched.idOf(ref));
  writes.drop(index);
}

void CStreamWrites::beginRound() {
  writing = true;
  roundStart = TIndex(objects.size());
}

bool CStreamWrites::endRound(std::string& named, std::string& pointer) {
  bool owned = true;
  for (CLinked& linked : linkedFirst)
    if (owned && !objects[linked.index].has(Owned) && !objects[linked.index].has(Gone)) {
      owned = false;
      named = std::move(linked.named);
      pointer = std::move(linked.pointer);
    }
  linkedFirst.clear();
  for (const TIndex index : silent)
    if (!objects[index].has(Gone)) objects[index].flags |= Forgotten;
  silent.clear();
  holders.clear();
  openHeld = 0;
  writing = false;
  return owned;
}

// ---- holds ----

void CStreamWrites::made(TIndex index, TIndex maker, bool byMaker) {
  CObject& object = objects[index];
  object.maker = maker;
  object.holders = None;
  object.flags |= Open;
  if (byMaker && maker != None) object.flags |= HeldByMaker;
}

void CStreamWrites::close(TIndex index) {
  if (index == None) return;
  CObject& object = objects[index];
  if (!object.has(Open)) return;
  object.flags &= uint16_t(~Open);
  if (object.has(HeldOpen)) --openHeld;
}

bool CStreamWrites::closesCycle(TIndex holder, TIndex object) {
  if (holder == None || object == None || !isCurrent(object)) return false;
  if (holder == object) return true;
  if (openHeld == 0) {
    // Nothing leads back into an open record but the chain of records that made one another.
    if (!objects[object].has(Open)) return false;
    for (TIndex at = holder; at != None && objects[at].has(Open); at = objects[at].maker) {
      if (at == object) return true;
      if (!objects[at].has(HeldByMaker)) return false;
    }
    return false;
  }
  return reaches(object, holder);
}

// Only this round's objects hold: the records of earlier rounds have ended.
bool CStreamWrites::reaches(TIndex from, TIndex to) {
  return walk.reaches(from, to, objects, holders, HeldByMaker, Gone,
                      [this](TIndex holder) { return holder >= roundStart; });
}

void CStreamWrites::hold(TIndex holder, TIndex object) {
  // What has no record in this round (an object entered by the caller) holds nothing: no cycle
  // goes through it.
  if (holder == None || object == None || !isCurrent(object)) return;
  CObject& named = objects[object];
  holders.push_back({holder, named.holders});
  named.holders = uint32_t(holders.size() - 1);
  if (named.has(Open) && !named.has(HeldOpen)) {
    named.flags |= HeldOpen;
    ++openHeld;
  }
}

void CStreamWrites::clear() {
  watch.clear();
  watched.clear();
  byAddress.clear();
  objects.giveBack();
  holders.giveBack();
  ownIds.clear();
  ownIdPlaces.clear();
  silent.clear();
  linkedFirst.clear();
  walk.clear();
  lastId = 0;
  roundStart = 0;
  openHeld = 0;
  writing = false;
  watchedCount = 0;
  // The counts go last, newest first: what they free may tell its death to other streams.
  for (size_t i = held.size(); i-- > 0;) held[i]->release();
  held.giveBack();
}

}  // namespace Util
