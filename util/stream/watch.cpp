#include "util/stream/watch.h"

#include "util/base/death_notice.h"

namespace Util {

using CEntry = CStreamTable::CEntry;

thread_local CStreamWatch* CStreamWatch::innermost = nullptr;

// A death costs each watching stream one probe; only deaths of objects it names cost more.
void CStreamWatch::died(const void* address) {
  for (CStreamWatch* watch = innermost; watch; watch = watch->outer) {
    if (!watch->pending.empty()) watch->file();
    if (watch->filed.size()) watch->take(address);
  }
}

void CStreamWatch::watch(TRef ref) {
  CEntry& entry = table.at(ref);
  if (!entry.deathAddress || entry.has(CEntry::Watched)) return;
  entry.set(CEntry::Watched);
  pending.push_back(ref);
  start();
}

void CStreamWatch::unwatch(TRef ref) {
  CEntry& entry = table.at(ref);
  if (!entry.has(CEntry::Watched)) return;
  entry.set(CEntry::Watched, false);
  if (entry.has(CEntry::Filed)) filed.erase(entry.deathAddress, ref);
  entry.set(CEntry::Filed, false);
}

void CStreamWatch::file() {
  filed.reserve(pending.size());
  for (const TRef ref : pending) {
    CEntry& entry = table.at(ref);
    // Unwatched since, or watched again and filed already.
    if (!entry.has(CEntry::Watched) || entry.has(CEntry::Filed)) continue;
    filed.insert(entry.deathAddress, ref);
    entry.set(CEntry::Filed);
  }
  pending.clear();
}

void CStreamWatch::take(const void* address) {
  const size_t before = taken.size();
  filed.takeAll(
      address, [this](TRef ref) { return deathAddressOf(ref); }, taken);
  // What forget does may end other watches, of this stream too: each is told once.
  while (taken.size() > before) {
    const TRef told = taken.back();
    taken.pop_back();
    CEntry& entry = table.at(told);
    entry.set(CEntry::Watched, false);
    entry.set(CEntry::Filed, false);
    forget.forget(told);
  }
}

void CStreamWatch::clear() {
  filed.clear();
  pending.giveBack();
  stop();
}

void CStreamWatch::start() {
  if (watching) return;
  // Counted objects tell their deaths through the base's notice.
  listenToDeaths(&CStreamWatch::died);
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
