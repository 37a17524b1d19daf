#pragma once
// The objects a stream knows that can tell their death: a counted object tells it from its
// counted base's destructor, a streamable one from its streamable base's. A stream watches the
// entries of its table that name such objects, and forgets an entry when its object dies,
// whoever frees it: no later pointer resolves to the freed object, and no new object at its
// address is taken for it.
//
// Entries are filed by their death address only once some object dies while the stream watches:
// a stream that is read or written whole with nothing dying meanwhile never files them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "util/stream/address_index.h"
#include "util/stream/storage.h"
#include "util/stream/table.h"

namespace Util {

class CStreamWatch {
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
  CStreamWatch(const CStreamWatch&) = delete;
  CStreamWatch& operator=(const CStreamWatch&) = delete;
  ~CStreamWatch() { stop(); }

  // Watches the entry at ref until the object dies whose death is told at the entry's death
  // address; an entry without one is not watched.
  void watch(TRef ref);
  // Stops watching the entry at ref; to be called before the entry is replaced or erased.
  void unwatch(TRef ref);
  // Forgets every watch.
  void clear();

  // Told by the streamable base's destructor, and of counted objects through the death notice
  // (util/base/death_notice.h), which a watching stream listens to.
  static void died(const void* address);

 private:
  struct CFiledTag;
  struct CPendingTag;
  // Files the entries watched since the last time.
  void file();
  void take(const void* address);
  const void* deathAddressOf(TRef ref) const { return table.at(ref).deathAddress; }
  void start();
  void stop();

  CStreamTable& table;
  IForget& forget;
  CStreamAddressIndex<CFiledTag> filed;
  CKeptVector<TRef, CPendingTag> pending;
  std::vector<TRef> taken;
  bool watching = false;
  CStreamWatch* outer = nullptr;   // the next watching stream of the thread
  CStreamWatch** chain = nullptr;  // the chain of the thread that started watching
  static thread_local CStreamWatch* innermost;
};

}  // namespace Util
