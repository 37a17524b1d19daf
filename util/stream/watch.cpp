#include "util/stream/watch.h"

#include <thread>
#include <utility>

#include "util/base/death_notice.h"
#include "util/base/smart_ptr.h"

namespace Util {

using CEntry = CStreamTable::CEntry;

// The watches one thread started, innermost first, and how many there are.
struct CDeathWatch::CThread {
  CDeathWatch* innermost = nullptr;
  std::atomic<size_t> count{0};
  std::thread::id id = std::this_thread::get_id();
};

namespace {

// Every watch of every thread, for deaths on a thread other than a watch's own.
struct CRegistry {
  std::mutex lock;
  std::vector<CDeathWatch*> watches;
  std::atomic<size_t> count{0};
};

CRegistry& registry() {
  static CRegistry* const made = new CRegistry;  // never freed: destructors may tell deaths late
  return *made;
}

// Uncounted streamable objects have no room for a count of their watches: they are counted in
// places of this filter by their address, which every thread reads. A place is shared by the
// addresses that fall on it, so a death on a place that is not 0 is looked at more closely.
constexpr unsigned FilterPlacesShift = 16;
constexpr size_t FilterPlaces = size_t(1) << FilterPlacesShift;
std::atomic<uint16_t> filter[FilterPlaces];
// Watches, of all threads, that have entered objects in the filter: counted once a watch, not
// once an object, as every thread writes it.
std::atomic<size_t> filtered{0};

// Ranges of memory watched as a whole (each a block of many objects that a watch covers), beside
// the filter: a death in one is told like one on a place that is not 0. Claimed and given up
// under the registry's lock; every thread reads them. Few watches cover ranges at a time.
struct CRangeSlot {
  std::atomic<uintptr_t> begin{0}, end{0};  // free while end is 0
};
constexpr size_t RangeSlots = 64;
CRangeSlot rangeSlots[RangeSlots];
std::atomic<size_t> rangeSlotsUsed{0};  // slots from here on are free

bool inCoveredRange(const void* address) {
  const auto at = uintptr_t(address);
  const size_t used = rangeSlotsUsed.load(std::memory_order_acquire);
  for (size_t i = 0; i < used; ++i) {
    const uintptr_t begin = rangeSlots[i].begin.load(std::memory_order_acquire);
    if (at >= begin && at < rangeSlots[i].end.load(std::memory_order_acquire)) return true;
  }
  return false;
}

// Off, deaths reach the watches of the thread they happen on alone: no registry, no filter.
std::atomic<bool> everyThread{true};

bool reachesEveryThread() { return everyThread.load(std::memory_order_relaxed); }

// A page of memory takes a run of places picked by its number, and each 16 bytes of it one place
// of the run in order: objects made one after another (the instances of a loading scene) enter
// places that lie together, where scattered places would each wait on memory.
constexpr unsigned PlaceBytesShift = 4;
constexpr unsigned PageShift = 12;
constexpr unsigned PlacesPerPageShift = PageShift - PlaceBytesShift;
constexpr unsigned PageRunsShift = FilterPlacesShift - PlacesPerPageShift;

std::atomic<uint16_t>& placeOf(const void* address) {
  const uint64_t at = uint64_t(uintptr_t(address));
  const uint64_t run = ((at >> PageShift) * 0x9E3779B97F4A7C15ull) >> (64 - PageRunsShift);
  const uint64_t inPage = (at >> PlaceBytesShift) & ((uint64_t(1) << PlacesPerPageShift) - 1);
  return filter[(run << PlacesPerPageShift) | inPage];
}

}  // namespace

thread_local std::shared_ptr<CDeathWatch::CThread> CDeathWatch::threadWatches;

void CDeathWatch::watchObject(CRefCounter* counted, const void* deathAddress) {
  if (counted) {
    counted->addWatch();
    return;
  }
  if (!reachesEveryThread()) return;
  enterFilter();
  std::atomic<uint16_t>& place = placeOf(deathAddress);
  // A full place stays full: its watches are no longer counted.
  uint16_t was = place.load(std::memory_order_relaxed);
  while (was != UINT16_MAX &&
         !place.compare_exchange_weak(was, uint16_t(was + 1), std::memory_order_relaxed)) {
  }
}

void CDeathWatch::enterFilter() {
  if (filtering) return;
  filtering = true;
  filtered.fetch_add(1, std::memory_order_relaxed);
}

bool CDeathWatch::coverRange(const void* begin, const void* end) {
  // A watch that sees only its own thread's deaths keeps no places: nothing to spare.
  if (!reachesEveryThread() || !(begin < end)) return false;
  const CCovered range{uintptr_t(begin), uintptr_t(end)};
  for (const CCovered& held : covered)
    if (held.begin <= range.begin && range.end <= held.end) {
      lastCovered = held;
      return true;
    }
  // Before the range is published: a death in it must find the filter in use.
  enterFilter();
  {
    std::lock_guard<std::mutex> guard(registry().lock);
    size_t slot = 0;
    while (slot < RangeSlots && rangeSlots[slot].end.load(std::memory_order_relaxed) != 0) ++slot;
    if (slot == RangeSlots) return false;
    rangeSlots[slot].begin.store(range.begin, std::memory_order_release);
    rangeSlots[slot].end.store(range.end, std::memory_order_release);
    if (rangeSlotsUsed.load(std::memory_order_relaxed) <= slot)
      rangeSlotsUsed.store(slot + 1, std::memory_order_release);
    covered.push_back(range);
    covered.back().slot = slot;
  }
  lastCovered = covered.back();
  return true;
}

bool CDeathWatch::coversElsewhere(uintptr_t address) const {
  for (const CCovered& range : covered)
    if (address >= range.begin && address < range.end) return true;
  return false;
}

void CDeathWatch::uncoverAll() {
  if (covered.empty()) return;
  std::lock_guard<std::mutex> guard(registry().lock);
  for (const CCovered& range : covered) {
    rangeSlots[range.slot].end.store(0, std::memory_order_release);
    rangeSlots[range.slot].begin.store(0, std::memory_order_release);
  }
  size_t used = rangeSlotsUsed.load(std::memory_order_relaxed);
  while (used > 0 && rangeSlots[used - 1].end.load(std::memory_order_relaxed) == 0) --used;
  rangeSlotsUsed.store(used, std::memory_order_release);
  covered.clear();
  lastCovered = CCovered{};
}

void CDeathWatch::unwatchObject(CRefCounter* counted, const void* deathAddress) {
  if (counted) {
    counted->dropWatch();
    return;
  }
  if (!reachesEveryThread()) return;
  std::atomic<uint16_t>& place = placeOf(deathAddress);
  uint16_t was = place.load(std::memory_order_relaxed);
  while (was != UINT16_MAX && was != 0 &&
         !place.compare_exchange_weak(was, uint16_t(was - 1), std::memory_order_relaxed)) {
  }
}

void CDeathWatch::countedDied(const void* counted) { tell(counted); }

void CDeathWatch::streamableDied(const void* classable) {
  if (!reachesEveryThread()) {
    if (threadWatches && threadWatches->innermost) tell(classable);
    return;
  }
  if (filtered.load(std::memory_order_relaxed) == 0) return;
  if (placeOf(classable).load(std::memory_order_relaxed) == 0 && !inCoveredRange(classable)) return;
  tell(classable);
}

void CDeathWatch::tell(const void* address) {
  size_t own = 0;
  if (CThread* mine = threadWatches.get()) {
    own = mine->count.load(std::memory_order_relaxed);
    for (CDeathWatch* watch = mine->innermost; watch; watch = watch->outer) watch->died(address);
  }
  if (!reachesEveryThread()) return;
  CRegistry& all = registry();
  if (all.count.load(std::memory_order_relaxed) <= own) return;
  const std::thread::id here = std::this_thread::get_id();
  std::lock_guard<std::mutex> guard(all.lock);
  for (CDeathWatch* watch : all.watches)
    if (watch->thread->id != here) watch->post(address);
}

void CDeathWatch::post(const void* address) {
  posted.push_back(address);
  news.store(true, std::memory_order_release);
}

void CDeathWatch::takeNews() {
  std::vector<const void*> deaths;
  {
    std::lock_guard<std::mutex> guard(registry().lock);
    deaths.swap(posted);
    news.store(false, std::memory_order_relaxed);
  }
  for (const void* address : deaths) died(address);
}

void CDeathWatch::start() {
  if (watching) return;
  // Counted objects tell their deaths through the base's notice.
  listenToDeaths(&CDeathWatch::countedDied);
  if (!threadWatches) threadWatches = std::make_shared<CThread>();
  thread = threadWatches;
  watching = true;
  outer = thread->innermost;
  thread->innermost = this;
  thread->count.fetch_add(1, std::memory_order_relaxed);
  if (!reachesEveryThread()) return;
  CRegistry& all = registry();
  std::lock_guard<std::mutex> guard(all.lock);
  all.watches.push_back(this);
  all.count.fetch_add(1, std::memory_order_relaxed);
  registered = true;
}

void CDeathWatch::seeDeathsOnEveryThread(bool every) {
  everyThread.store(every, std::memory_order_relaxed);
}

void CDeathWatch::stop() {
  uncoverAll();
  if (filtering) {
    filtering = false;
    filtered.fetch_sub(1, std::memory_order_relaxed);
  }
  if (!watching) return;
  watching = false;
  if (registered) {
    registered = false;
    // Out of the registry first: a death told on another thread reads the watch's thread.
    CRegistry& all = registry();
    std::lock_guard<std::mutex> guard(all.lock);
    for (size_t i = 0; i < all.watches.size(); ++i)
      if (all.watches[i] == this) {
        all.watches[i] = all.watches.back();
        all.watches.pop_back();
        break;
      }
    all.count.fetch_sub(1, std::memory_order_relaxed);
    posted.clear();
    news.store(false, std::memory_order_relaxed);
  }
  // The chain of the thread that started watching, wherever this is stopped.
  CDeathWatch** link = &thread->innermost;
  while (*link && *link != this) link = &(*link)->outer;
  if (*link) *link = outer;
  outer = nullptr;
  thread->count.fetch_sub(1, std::memory_order_relaxed);
  thread.reset();
}

// ---- the watch of a stream's table ----

bool CStreamWatch::watchAlone(CEntry& entry) {
  const void* deathAddress = entry.deathAddress();
  if (!deathAddress) return false;
  entry.set(CEntry::Watched);
  watchObject(entry.counted(), deathAddress);
  return true;
}

void CStreamWatch::dropWatch(CEntry& entry) {
  entry.set(CEntry::Watched, false);
  // A covered entry took no place: its range is given up with the watch.
  if (entry.has(CEntry::Covered))
    entry.set(CEntry::Covered, false);
  else
    unwatchObject(entry.counted(), entry.deathAddress());
}

void CStreamWatch::unwatch(TRef ref) {
  CEntry& entry = table.at(ref);
  if (!entry.has(CEntry::Watched)) return;
  dropWatch(entry);
  if (entry.has(CEntry::Filed)) filed.erase(entry.deathAddress(), ref);
  entry.set(CEntry::Filed, false);
}

// A death costs each watching stream one probe; only deaths of objects it names cost more.
void CStreamWatch::died(const void* address) {
  if (!pending.empty() || filedTo < table.denseSize()) file();
  if (filed.size() == 0) return;
  const size_t before = taken.size();
  filed.takeAll(
      address, [this](TRef ref) { return deathAddressOf(ref); }, taken);
  // What forget does may end other watches, of this stream too: each is told once.
  while (taken.size() > before) {
    const TRef told = taken.back();
    taken.pop_back();
    CEntry& entry = table.at(told);
    // Its object is gone: nothing is left to count the watch in but a place of the filter.
    entry.set(CEntry::Filed, false);
    if (entry.countedAt == CEntry::NotCounted) {
      dropWatch(entry);
    } else {
      entry.set(CEntry::Watched, false);
    }
    forget.forget(told);
  }
}

void CStreamWatch::file() {
  const TRef denseEnd = table.denseSize();
  filed.reserve(pending.size() + (denseEnd - filedTo));
  const auto fileOne = [this](TRef ref) {
    CEntry& entry = table.at(ref);
    // Unwatched since, or watched again and filed already.
    if (!entry.has(CEntry::Watched) || entry.has(CEntry::Filed)) return;
    filed.insert(entry.deathAddress(), ref);
    entry.set(CEntry::Filed);
  };
  for (const TRef ref : pending) fileOne(ref);
  pending.clear();
  for (TRef ref = filedTo; ref < denseEnd; ++ref) fileOne(ref);
  filedTo = denseEnd;
}

void CStreamWatch::clear() {
  if (isWatching())
    table.forEach([](CEntry& entry) {
      if (!entry.has(CEntry::Watched)) return;
      entry.set(CEntry::Filed, false);
      dropWatch(entry);
    });
  filed.clear();
  pending.giveBack();
  filedTo = 0;
  stop();
}

}  // namespace Util
