/*
 * Maps 64-bit ids to entries, in an array indexed by the id while it fits, otherwise in a spill
 * list found through a map. The ref handed out is the id itself or the spill position marked with
 * Spilled. A separate list numbers pointer types, and clear() resets both parts.
 */
#include "util/stream/table.h"

namespace Util {

CStreamTable::CEntry* CStreamTable::findSpilled(uint64_t id) {
  if (spillIndex.empty()) return nullptr;
  const auto found = spillIndex.find(id);
  return found == spillIndex.end() ? nullptr : &spill[found->second];
}

// An id spilled before the dense ids grew past it stays in the map.
CStreamTable::TRef CStreamTable::refOf(uint64_t id) const {
  if (id < dense.size() && dense[size_t(id)].has(CEntry::Present)) return TRef(id);
  if (spillIndex.empty()) return NoRef;
  const auto found = spillIndex.find(id);
  return found == spillIndex.end() ? NoRef : TRef(found->second | Spilled);
}

CStreamTable::CEntry& CStreamTable::enter(uint64_t id, TRef& entered) {
  // An id already in the map keeps its spill entry, so it can't gain a second one in the array.
  if ((id < dense.size() || fitsDense(id)) && (spillIndex.empty() || spillIndex.count(id) == 0)) {
    if (id >= dense.size()) dense.resize(size_t(id) + 1);
    entered = TRef(id);
    // Entering a present id again resets its entry without counting it twice.
    if (!dense[size_t(id)].has(CEntry::Present)) ++denseEntries;
    CEntry& entry = dense[size_t(id)] = CEntry{};
    entry.set(CEntry::Present);
    return entry;
  }
  auto found = spillIndex.find(id);
  if (found == spillIndex.end()) {
    found = spillIndex.emplace(id, uint32_t(spill.size())).first;
    spill.emplace_back();
    spillIds.push_back(id);
  }
  entered = TRef(found->second | Spilled);
  CEntry& entry = spill[found->second] = CEntry{};
  entry.set(CEntry::Present);
  return entry;
}

void CStreamTable::erase(uint64_t id) {
  if (id < dense.size() && dense[size_t(id)].has(CEntry::Present)) {
    dense[size_t(id)].flags = 0;
    --denseEntries;
    return;
  }
  if (spillIndex.empty()) return;
  const auto found = spillIndex.find(id);
  if (found == spillIndex.end()) return;
  // The slot stays, as removing it would shift the positions held by later refs.
  spill[found->second].flags = 0;
  spillIndex.erase(found);
}

uint16_t CStreamTable::listType(const std::type_info& type) {
  size_t index = types.size();
  // The types held differ from one another, so the one at the same address is the only one
  // equal to it: looked for first, before any comparison of names.
  for (size_t i = 0; i < types.size() && index == types.size(); ++i)
    if (types[i] == &type) index = i;
  // One type can have several type_info objects, for instance across shared libraries.
  for (size_t i = 0; i < types.size() && index == types.size(); ++i)
    if (*types[i] == type) index = i;
  if (index == types.size()) {
    // With 65535 types held the next gets index 65535, the last that fits; one more throws.
    if (types.size() > UINT16_MAX) throw std::length_error("too many pointer types in one stream");
    types.push_back(&type);
  }
  // Overwriting another type's slot loses nothing, since its index remains in types.
  typeSlots[slotOf(type)] = {&type, uint16_t(index)};
  return uint16_t(index);
}

void CStreamTable::clear() {
  dense.giveBack();
  denseEntries = 0;
  spillIndex.clear();
  spill.clear();
  spillIds.clear();
  types.clear();
  for (CTypeSlot& slot : typeSlots) slot = CTypeSlot{};
}

}  // namespace Util
