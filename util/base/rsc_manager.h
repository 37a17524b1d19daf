#pragma once
// Keeps named resources: those that some user holds are in use; when the last user lets go,
// a resource is either kept in a cache bounded by a memory budget (least recently released
// evicted first) or deleted. The manager learns of these moves through the creator calls of
// CRefCounter instead of wrapping every access.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "util/base/enumeration.h"
#include "util/base/rsc.h"
#include "util/base/smart_ptr.h"
#include "util/base/trace.h"

namespace Util {

// T derives from CRsc<std::string>.
template <class T>
class CRscManager : public CRefCounterCreator, public CRefCounter {
 public:
  using TTable = std::map<std::string, CSmartPtr<T>>;

  CRscManager() = default;
  CRscManager(const CRscManager&) = delete;
  CRscManager& operator=(const CRscManager&) = delete;
  ~CRscManager() override;

  // Takes the resource in use under its key. A key already known is logged with the
  // whole table and the resource is not inserted.
  void insert(T* resource);
  // The resource in use or cached under key, or null. Finding moves nothing: a user's
  // smart pointer on it does.
  T* find(const std::string& key) const;
  // A lower budget evicts the least recently released resources until the cache fits.
  void setMemoryBudget(uint32_t budget);
  uint32_t getMemoryBudget() const { return memoryBudget; }
  uint32_t getCachedSize() const { return cachedSize; }
  bool isCached(const std::string& key) const { return cached.count(key) != 0; }
  bool isInUse(const std::string& key) const { return inUse.count(key) != 0; }
  const TTable& getInUseTable() const { return inUse; }
  // The keys of every resource held, in use or cached, in key order.
  void getKeys(std::vector<std::string>& keys) const;
  // Logs "<key> (in use)" and then "<key> (cached)" lines, in key order.
  void dump() const;

  void onUnused(CRefCounter* object) override;
  void onUsed(CRefCounter* object) override;

 private:
  struct CCacheEntry {
    CSmartPtr<T> resource;
    typename std::list<T*>::iterator position;
    uint32_t size;
  };
  using TCache = std::map<std::string, CCacheEntry>;

  void moveToCache(typename TTable::iterator entry, uint32_t size);
  void evict(typename TCache::iterator entry);
  void evictOldest() { evict(cached.find(cacheOrder.front()->getKey())); }

  TTable inUse;
  std::list<T*> cacheOrder;  // least recently released first
  TCache cached;
  uint32_t cachedSize = 0;
  uint32_t memoryBudget = 0;
};

template <class T>
CRscManager<T>::~CRscManager() {
  // Resources that outlive the manager must not call it back.
  for (auto& entry : inUse) entry.second->setCreator(nullptr);
  for (auto& entry : cached) entry.second.resource->setCreator(nullptr);
  cached.clear();
  cacheOrder.clear();
  inUse.clear();
}

template <class T>
void CRscManager<T>::insert(T* resource) {
  const std::string& key = resource->getKey();
  if (inUse.count(key) || cached.count(key)) {
    debugLog("Resource inserted twice : %s", key.c_str());
    debugLog("====================");
    debugLog("Inserted resources : ");
    dump();
    return;
  }
  resource->setCreator(this);
  inUse[key] = resource;
}

template <class T>
T* CRscManager<T>::find(const std::string& key) const {
  auto used = inUse.find(key);
  if (used != inUse.end()) return used->second.get();
  auto kept = cached.find(key);
  return kept == cached.end() ? nullptr : kept->second.resource.get();
}

template <class T>
void CRscManager<T>::setMemoryBudget(uint32_t budget) {
  if (budget < memoryBudget)
    while (!cacheOrder.empty() && budget < cachedSize) evictOldest();
  memoryBudget = budget;
}

template <class T>
void CRscManager<T>::getKeys(std::vector<std::string>& keys) const {
  keys.clear();
  for (const auto& entry : inUse) keys.push_back(entry.first);
  for (const auto& entry : cached) keys.push_back(entry.first);
  std::sort(keys.begin(), keys.end());
}

template <class T>
void CRscManager<T>::dump() const {
  for (const auto& entry : inUse) debugLog("%s (in use)", entry.first.c_str());
  for (const auto& entry : cached) debugLog("%s (cached)", entry.first.c_str());
}

template <class T>
void CRscManager<T>::onUnused(CRefCounter* object) {
  T* resource = static_cast<T*>(object);
  auto entry = inUse.find(resource->getKey());
  if (entry == inUse.end() || entry->second.get() != resource) return;
  uint32_t size = resource->getMemorySize();
  if (!resource->isCacheable() || memoryBudget < size) {
    // The table held the last count: the resource is deleted here and not touched again.
    inUse.erase(entry);
    return;
  }
  while (!cacheOrder.empty() && memoryBudget - cachedSize < size) evictOldest();
  moveToCache(entry, size);
}

template <class T>
void CRscManager<T>::moveToCache(typename TTable::iterator entry, uint32_t size) {
  T* resource = entry->second.get();
  // Cleared so that the manager's own count changes call neither onUnused nor onUsed.
  resource->setCreator(nullptr);
  cacheOrder.push_back(resource);
  cached[entry->first] = CCacheEntry{CSmartPtr<T>(resource), std::prev(cacheOrder.end()), size};
  cachedSize += size;
  inUse.erase(entry);
  resource->setCreator(this);
}

template <class T>
void CRscManager<T>::onUsed(CRefCounter* object) {
  T* resource = static_cast<T*>(object);
  auto entry = cached.find(resource->getKey());
  if (entry == cached.end() || entry->second.resource.get() != resource) return;
  inUse[entry->first] = resource;
  evict(entry);
}

template <class T>
void CRscManager<T>::evict(typename TCache::iterator entry) {
  cachedSize -= entry->second.size;
  cacheOrder.erase(entry->second.position);
  // Erasing drops the cache's count, which deletes the resource unless a user or the
  // in-use table holds it.
  cached.erase(entry);
}

}  // namespace Util
