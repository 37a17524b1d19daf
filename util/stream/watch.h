#pragma once
// Deaths of the objects streams know, told from any thread. A counted object tells its death from
// its counted base's destructor, a streamable one from its streamable base's; a stream watches
// the objects it names that tell it, and forgets an object when it dies, whoever frees it and on
// whatever thread: no later pointer resolves to the freed object, and no new object at its
// address is taken for it.
//
// A death costs nothing unless some stream watches the object: a counted object carries the
// number of watches on it, and an uncounted streamable one is entered in a filter every thread
// reads (a place can be shared, so a death there is looked at more closely), or lies in a block
// of memory its watch covers as a whole, which every thread reads as well. A watched object
// that dies on the thread that uses a watch is told to it at once; one that dies on another
// thread is posted, under a lock, to the watches of the other threads, which take it before they
// next resolve an id or an address.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "util/stream/address_index.h"
#include "util/stream/storage.h"
#include "util/stream/table.h"

namespace Util {

class CRefCounter;

class CDeathWatch {
 public:
  CDeathWatch() = default;
  CDeathWatch(const CDeathWatch&) = delete;
  CDeathWatch& operator=(const CDeathWatch&) = delete;
  virtual ~CDeathWatch() { stop(); }

  // Deaths posted from other threads, not yet taken.
  bool hasNews() const { return news.load(std::memory_order_acquire); }
  // Tells died() each death posted since the last time.
  void takeNews();

  // Marks an object as watched by this watch, or watched once less: through its counted base
  // when it has one, else through the address its streamable base tells its death at.
  void watchObject(CRefCounter* counted, const void* deathAddress);
  static void unwatchObject(CRefCounter* counted, const void* deathAddress);

  // The destructors of the counted and streamable bases.
  static void countedDied(const void* counted);
  static void streamableDied(const void* classable);

  // Covers the bytes from begin to end as a whole, for a caller that makes many objects in one
  // block: an uncounted object lying there that this watch watches takes no place of the filter,
  // as a death anywhere in a covered range is told to the watches like one on a place. False
  // when no more ranges can be covered: the objects then take places as before. The ranges are
  // given up when the watch stops.
  bool coverRange(const void* begin, const void* end);
  // Whether the address lies in a range this watch covers.
  bool covers(const void* address) const {
    const auto at = uintptr_t(address);
    if (at - lastCovered.begin < lastCovered.end - lastCovered.begin) return true;
    return covered.size() > 1 && coversElsewhere(at);
  }

  // Whether a watch sees deaths on every thread (the default), or only on its own: a switch for
  // measuring what the reach costs a stream used on one thread alone. To be flipped only while
  // no watch of any thread is alive.
  static void seeDeathsOnEveryThread(bool every);

 protected:
  // The object whose death is told at address died.
  virtual void died(const void* address) = 0;
  // From start on, deaths of watched objects reach died(); stop ends it.
  void start();
  void stop();
  bool isWatching() const { return watching; }

 private:
  struct CThread;
  static void tell(const void* address);
  static thread_local std::shared_ptr<CThread> threadWatches;
  void post(const void* address);
  bool coversElsewhere(uintptr_t address) const;
  void uncoverAll();
  void enterFilter();

  struct CCovered {
    uintptr_t begin = 0, end = 0;
    size_t slot = 0;  // in the ranges every thread reads
  };

  bool watching = false;
  bool registered = false;          // in the registry of every thread's watches
  bool filtering = false;           // has entered objects in the filter
  CDeathWatch* outer = nullptr;     // the next watch of the thread that started this one
  std::shared_ptr<CThread> thread;  // that thread's watches
  std::atomic<bool> news{false};
  std::vector<const void*> posted;  // under the registry's lock
  std::vector<CCovered> covered;
  CCovered lastCovered;  // the range covered last, asked first
};

// The watch of a stream's table: entries that name objects telling their death, forgotten when
// the object dies. Entries are filed by their death address only once some watched object dies:
// a stream that is read or written whole with nothing it names dying meanwhile never files them.
// Entries of the table's dense part are filed from where the last filing stopped; others wait
// in a list.
class CStreamWatch : public CDeathWatch {
 public:
  using TRef = CStreamTable::TRef;
  // Told each watched entry whose object died.
  class IForget {
   public:
    virtual void forget(TRef ref) = 0;

   protected:
    ~IForget() = default;
  };

  CStreamWatch(CStreamTable& entries, IForget& forgetter) : table(entries), forget(forgetter) {}
  ~CStreamWatch() override { clear(); }

  // Watches the entry at ref until the object dies whose death is told at the entry's death
  // address; an entry without one is not watched.
  void watch(TRef ref) {
    CEntry& entry = table.at(ref);
    if (entry.has(CEntry::Watched)) return;
    if (coversEntry(entry)) {
      entry.flags = uint8_t(entry.flags | CEntry::Watched | CEntry::Covered);
    } else if (!watchAlone(entry)) {
      return;
    }
    if (!table.isDense(ref) || ref < filedTo) pending.push_back(ref);
    if (!isWatching()) start();
  }
  // The same, for an entry just appended to the table's dense part, which nothing watches yet.
  void watchAppended(TRef ref) {
    CEntry& entry = table.at(ref);
    watchAppended(ref, entry, coversEntry(entry));
  }
  // The same for an entry whose object is streamable and not counted: only where it lies is
  // asked.
  void watchAppendedUncounted(TRef ref) {
    CEntry& entry = table.at(ref);
    watchAppended(ref, entry, covers(entry.classable));
  }
  // Stops watching the entry at ref; to be called before the entry is replaced or erased.
  void unwatch(TRef ref);
  // Forgets every watch.
  void clear();

 protected:
  void died(const void* address) override;

 private:
  struct CFiledTag;
  struct CPendingTag;
  // Files the entries watched since the last time.
  void file();
  using CEntry = CStreamTable::CEntry;
  const void* deathAddressOf(TRef ref) const { return table.at(ref).deathAddress(); }
  void watchAppended(TRef ref, CEntry& entry, bool inCoveredBlock) {
    if (!inCoveredBlock || ref < filedTo) {
      watch(ref);
      return;
    }
    entry.flags = uint8_t(entry.flags | CEntry::Watched | CEntry::Covered);
    if (!isWatching()) start();
  }
  // Whether the entry's object is uncounted and lies in a covered block, as most objects a
  // stream enters in bulk do.
  bool coversEntry(const CEntry& entry) const {
    return entry.countedAt == CEntry::NotCounted && entry.has(CEntry::Streamable) &&
           covers(entry.classable);
  }
  // Watches the entry's object through its own count or a place of the filter; false when it
  // tells no death.
  bool watchAlone(CEntry& entry);
  // What watching the entry's object counted, given back; the entry is no longer watched.
  static void dropWatch(CEntry& entry);

  CStreamTable& table;
  IForget& forget;
  CStreamAddressIndex<CFiledTag> filed;
  CKeptVector<TRef, CPendingTag> pending;
  TRef filedTo = 0;  // dense entries from here on are not filed yet
  std::vector<TRef> taken;
};

}  // namespace Util
