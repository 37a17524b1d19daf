#include "util/stream_watch.h"

#include <cstdint>
#include <utility>

namespace Util {

namespace {
const void* const Removed = reinterpret_cast<const void*>(uintptr_t(1));
}

thread_local CStreamWatch* CStreamWatch::innermost = nullptr;

// A death costs each watching stream one probe; only deaths of objects it names cost more.
void CStreamWatch::died(const void* address) {
  for (CStreamWatch* watch = innermost; watch; watch = watch->outer)
    if (watch->count) watch->take(address);
}

size_t CStreamWatch::home(const void* address) const {
  // Objects are aligned: the low bits tell nothing.
  const uint64_t hash = (uint64_t(uintptr_t(address)) >> 3) * 0x9E3779B97F4A7C15ull;
  return size_t(hash >> 32) & (slots.size() - 1);
}

void CStreamWatch::grow() {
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

void CStreamWatch::watch(const void* address, uint64_t key, const void* object) {
  if (!address) return;
  if ((used + 1) * 2 > slots.size()) grow();
  size_t at = home(address);
  while (slots[at].address && slots[at].address != Removed) at = (at + 1) & (slots.size() - 1);
  if (!slots[at].address) ++used;
  slots[at] = CSlot{address, CWatch{key, object}};
  ++count;
  start();
}

void CStreamWatch::take(const void* address) {
  if (slots.empty()) return;
  // Watches of one address lie in the run of slots from its home to the next free one.
  const size_t before = taken.size();
  for (size_t at = home(address); slots[at].address; at = (at + 1) & (slots.size() - 1)) {
    if (slots[at].address != address) continue;
    taken.push_back(slots[at].watch);
    slots[at].address = Removed;
    --count;
  }
  if (taken.size() == before) return;
  // Taken slots lengthen every probe that passes them: once they are many, they go.
  if ((used - count) * 4 > slots.size()) {
    if (count == 0) {
      slots.clear();
      used = 0;
    } else {
      grow();
    }
  }
  // What forget does may end other watches, of this stream too: each is told once.
  while (taken.size() > before) {
    const CWatch told = taken.back();
    taken.pop_back();
    forget.forget(told.key, told.object);
  }
}

void CStreamWatch::clear() {
  slots.clear();
  count = used = 0;
  stop();
}

void CStreamWatch::start() {
  if (watching) return;
  watching = true;
  chain = &innermost;
  outer = *chain;
  *chain = this;
}

void CStreamWatch::stop() {
  if (!watching) return;
  watching = false;
  // The chain of the thread that started watching, wherever this is destroyed.
  CStreamWatch** link = chain;
  while (*link && *link != this) link = &(*link)->outer;
  if (*link) *link = outer;
  outer = nullptr;
}

}  // namespace Util
