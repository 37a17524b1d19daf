#pragma once
// Storage for a stream's bookkeeping (its id table, what a read made, what holds what), which
// grows with the objects a stream names: a large read would take it fresh from the system, page
// by page, each time. A stream gives it back to its thread when it no longer needs it (its read
// ended, it was reset, it went), up to KeptBytes a vector, and the next stream of the thread that
// grows one past TakenBytes takes it up, so that reading one large graph after another reuses
// the same memory while small streams never hold large blocks. Vectors of one element type that
// a stream holds apart carry tags of their own.
#include <algorithm>
#include <cstddef>
#include <vector>

namespace Util {

template <class T, class TTag = void>
class CKeptVector {
 public:
  static constexpr size_t KeptBytes = size_t(64) << 20;
  static constexpr size_t TakenBytes = size_t(64) << 10;

  CKeptVector() = default;
  CKeptVector(const CKeptVector&) = delete;
  CKeptVector& operator=(const CKeptVector&) = delete;
  ~CKeptVector() { giveBack(); }

  std::vector<T>& operator*() { return items; }
  const std::vector<T>& operator*() const { return items; }
  std::vector<T>* operator->() { return &items; }
  const std::vector<T>* operator->() const { return &items; }

  void push_back(const T& item) {
    if (items.size() == items.capacity()) reserve(items.size() + 1);
    items.push_back(item);
  }
  // Sizes to count (new elements as T{} makes them).
  void resize(size_t count) {
    reserve(count);
    items.resize(count);
  }
  // Room for count elements, taken from the thread's kept storage when that is larger.
  void reserve(size_t count) {
    if (count <= items.capacity()) return;
    // Geometric, so that growing one at a time costs a constant per element.
    const size_t wanted = std::max(count, items.capacity() * 2);
    if (wanted * sizeof(T) >= TakenBytes && !threadEnded()) {
      std::vector<T>& kept = spare().kept;
      if (kept.capacity() > items.capacity()) {
        kept.assign(items.begin(), items.end());
        items.swap(kept);
        kept.clear();
        kept.shrink_to_fit();
      }
    }
    if (count > items.capacity()) items.reserve(wanted);
  }
  // Empties it; storage of TakenBytes or more goes to the thread when larger than what the
  // thread keeps, and is freed otherwise.
  void giveBack() {
    items.clear();
    if (items.capacity() * sizeof(T) < TakenBytes) return;
    // A stream that outlives its thread's storage (a static one, at exit) frees its own.
    if (!threadEnded()) {
      std::vector<T>& kept = spare().kept;
      if (items.capacity() > kept.capacity() && items.capacity() * sizeof(T) <= KeptBytes)
        kept.swap(items);
    }
    std::vector<T>().swap(items);
  }

 private:
  struct CSpare {
    std::vector<T> kept;
    ~CSpare() { threadEnded() = true; }
  };
  // Plain data, so that it can be asked after the thread's other storage is gone.
  static bool& threadEnded() {
    static thread_local bool ended = false;
    return ended;
  }
  static CSpare& spare() {
    static thread_local CSpare kept;
    return kept;
  }

  std::vector<T> items;
};

}  // namespace Util
