#pragma once
// The instances of a scene by name: those sharing a name in the order they were filed under it.
// The names are the instances' own: a name is looked up in an open hash table of the first
// instance filed under each name, and the others follow it in a list threaded through the
// instances themselves, so that filing an instance copies no name and takes no memory beyond
// the table. An instance is filed under its current name and must be unfiled before its name
// changes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Engine {

class CInstance;

class CNameIndex {
 public:
  // Files the instance under its name, after those filed there before; an instance is filed
  // once at a time.
  void file(CInstance* instance);
  // Files many at once, as file() would one after another: the hash of each name is taken
  // here (while the caller has the instance at hand), the filing waits for flushFilings().
  void queueFiling(CInstance* instance);
  // Files the queued instances, each name's slot asked for a few filings before it is filled:
  // in a table of many names each would otherwise wait on memory. Instances queued under one
  // name keep their order.
  void flushFilings();
  // Room in the queue for that many filings, until it is filed.
  void reserveFilings(size_t count) { queued.reserve(queued.size() + count); }
  // Takes the instance out from under its name; one that is not filed is left alone.
  void unfile(CInstance* instance);
  // The instances under the name, in the order they were filed.
  void find(const std::string& name, std::vector<CInstance*>& out) const;
  // The first of them the test accepts, or null.
  template <class TTest>
  CInstance* findFirst(const std::string& name, TTest&& accepts) const {
    for (CInstance* instance = firstNamed(name); instance; instance = nextNamed(instance))
      if (accepts(instance)) return instance;
    return nullptr;
  }
  // Room for that many names without growing the table.
  void reserve(size_t count);
  // Unfiles every instance at once (their own links are left as they are: they go too).
  void clear();

 private:
  struct CSlot {
    uint64_t hash = 0;
    CInstance* first = nullptr;  // null: a free slot
  };

  static uint64_t hashOf(const std::string& name);
  CInstance* firstNamed(const std::string& name) const;
  static CInstance* nextNamed(const CInstance* instance);
  // The slot of the name, or the free slot where it would go.
  size_t slotOf(const std::string& name, uint64_t hash) const;
  void grow(size_t names);
  void fileHashed(CInstance* instance, uint64_t hash);
  void fileQueued(CInstance* instance, uint64_t hash);
  // Whether the instance was queued (it leaves the queue).
  bool dropQueued(const CInstance* instance);
  void eraseSlot(size_t slot);

  std::vector<CSlot> slots;  // a power of two of them, or none
  size_t used = 0;
  // Made in place in the queue: one built aside and copied whole would be read back before its
  // two halves are stored.
  struct CQueued {
    CQueued(uint64_t nameHash, CInstance* queuedInstance)
        : hash(nameHash), instance(queuedInstance) {}
    CQueued() = default;
    uint64_t hash = 0;
    CInstance* instance = nullptr;
  };
  std::vector<CQueued> queued;
};

}  // namespace Engine
