#pragma once
// Storage for a stream's bookkeeping (its id table, what a read made, what holds what), which
// grows with the objects a stream names. Past LargeBytes a block is made of the system's pages
// and grows where it lies: the pages are remapped, never copied, and pages not yet written take
// no memory. A stream gives its blocks back to its thread when it no longer needs them (its read
// ended, it was reset, it went), and the next stream of the thread that grows a vector of the
// same kind past TakenBytes takes the block up, so that reading one large graph after another
// touches no fresh memory. What a thread keeps is bounded: a kind keeps one block, cut to
// KeptBytes, and all kinds of a thread together keep at most ThreadKeptBytes. When a block would
// pass that, the blocks kept longest by other kinds go first: the kinds a thread used last are
// those its next stream uses (a writer's kinds given back before a large read must not leave the
// read's id table to be faulted in anew each time). Vectors of one element type that a stream
// holds apart carry tags of their own.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

namespace Util {

namespace StreamStorage {

// Blocks of this size and more are the system's pages.
constexpr size_t LargeBytes = size_t(1) << 20;
// What all kinds of one thread keep together.
constexpr size_t ThreadKeptBytes = size_t(192) << 20;
// A kind keeps one block of at most this size for its thread's next stream: half the thread's
// total, so that the largest kind of a read of some 1.6M objects (what it made, 80 MB) is kept
// whole beside the id table, and no read faults the same pages in anew each time.
constexpr size_t KeptBytes = ThreadKeptBytes / 2;
// One read makes, enters or names fewer objects than this (its ledger keeps its indices in 28
// bits), and one write writes fewer, so that no stream is written that its reader refuses.
constexpr uint32_t MaxRoundObjects = (uint32_t(1) << 28) - 3;

// A block of at least bytes (its size in granted), null when the system has none. Small blocks
// come from the heap, large ones from the system's pages.
void* allocate(size_t bytes, size_t& granted);
// The block grown to at least bytes (its new size in granted), the first used bytes kept: large
// blocks are remapped where they lie. Null, with the block left as it was, when the system has
// no room.
void* grow(void* block, size_t size, size_t used, size_t bytes, size_t& granted);
// Keeps the first bytes of a large block and gives the rest of its pages back.
void shrink(void* block, size_t size, size_t bytes);
void release(void* block, size_t size);

// The block one kind keeps for its thread. Plain data but for its destructor, which gives the
// block back at the thread's end.
struct CSpare {
  void* block = nullptr;
  size_t bytes = 0;
  uint64_t keptAt = 0;     // when the thread last kept a block of this kind
  CSpare* next = nullptr;  // the thread's other kinds that kept a block
  bool listed = false;
  ~CSpare();
};

// Makes the block of size bytes the one kind keeps, in place of its last, when the thread's
// total allows it once blocks other kinds kept longer are given back; false, with nothing
// changed, when it does not.
bool keep(CSpare& kind, void* block, size_t bytes);
// Hands over the block kind keeps (null for none), no longer counted as kept.
void* take(CSpare& kind, size_t& bytes);

}  // namespace StreamStorage

// A vector of trivially copyable elements in that storage: the part of std::vector's interface
// the bookkeeping uses. Growing never copies a large block; a new element of resize is T{}.
template <class T, class TTag = void>
class CKeptVector {
  static_assert(std::is_trivially_copyable_v<T>, "kept storage is moved as bytes");

 public:
  static constexpr size_t TakenBytes = size_t(64) << 10;

  CKeptVector() = default;
  CKeptVector(const CKeptVector&) = delete;
  CKeptVector& operator=(const CKeptVector&) = delete;
  ~CKeptVector() { giveBack(); }

  size_t size() const { return count; }
  size_t capacity() const { return room; }
  bool empty() const { return count == 0; }
  T* data() { return items; }
  const T* data() const { return items; }
  T* begin() { return items; }
  T* end() { return items + count; }
  const T* begin() const { return items; }
  const T* end() const { return items + count; }
  T& operator[](size_t i) { return items[i]; }
  const T& operator[](size_t i) const { return items[i]; }
  T& back() { return items[count - 1]; }
  const T& back() const { return items[count - 1]; }

  void push_back(const T& item) {
    if (count == room) {
      const T copy = item;  // item may lie in the block that moves
      reserve(count + 1);
      items[count++] = copy;
      return;
    }
    items[count++] = item;
  }
  void pop_back() { --count; }
  void clear() { count = 0; }
  // Sizes to n, new elements as T{} makes them.
  void resize(size_t n) {
    reserve(n);
    for (size_t i = count; i < n; ++i) new (items + i) T{};
    count = n;
  }
  void assign(size_t n, const T& value) {
    count = 0;
    reserve(n);
    for (size_t i = 0; i < n; ++i) items[i] = value;
    count = n;
  }
  template <class It>
  void assign(It first, It last) {
    count = 0;
    reserve(size_t(last - first));
    for (; first != last; ++first) items[count++] = *first;
  }
  // Room for n elements, taken from the thread's kept block when that has more.
  void reserve(size_t n) {
    if (n <= room) return;
    // Geometric, so that growing one at a time costs a constant per element.
    const size_t wanted = n > 2 * room ? n : 2 * room;
    if (wanted * sizeof(T) >= TakenBytes && takeSpare(wanted)) return;
    size_t granted = 0;
    void* grown =
        items ? StreamStorage::grow(items, held, count * sizeof(T), wanted * sizeof(T), granted)
              : StreamStorage::allocate(wanted * sizeof(T), granted);
    if (!grown) throwNoRoom();
    setBlock(grown, granted);
  }
  // Empties it; a block of TakenBytes or more stays with the thread, cut to KeptBytes, when it
  // is larger than what the thread keeps of this kind and the thread's total allows it; other
  // blocks are freed.
  void giveBack() {
    count = 0;
    if (!items) return;
    if (held >= TakenBytes && !threadEnded()) {
      const size_t keptSize = held < StreamStorage::KeptBytes ? held : StreamStorage::KeptBytes;
      if (keptSize > spare().bytes && StreamStorage::keep(spare(), items, keptSize)) {
        StreamStorage::shrink(items, held, keptSize);
        setBlock(nullptr, 0);
        return;
      }
    }
    StreamStorage::release(items, held);
    setBlock(nullptr, 0);
  }

 private:
  struct CSpare : StreamStorage::CSpare {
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
  [[noreturn]] static void throwNoRoom() { throw std::bad_alloc(); }

  void setBlock(void* block, size_t size) {
    items = static_cast<T*>(block);
    held = size;
    room = size / sizeof(T);
  }
  // Takes the thread's block when it holds more than this one, and grows it to wanted.
  bool takeSpare(size_t wanted) {
    if (threadEnded()) return false;
    if (!spare().block || spare().bytes <= held) return false;
    size_t size = 0;
    void* block = StreamStorage::take(spare(), size);
    if (count) std::memcpy(block, items, count * sizeof(T));
    if (items) StreamStorage::release(items, held);
    setBlock(block, size);
    if (wanted > room) {
      size_t granted = 0;
      void* grown =
          StreamStorage::grow(items, held, count * sizeof(T), wanted * sizeof(T), granted);
      if (!grown) throwNoRoom();
      setBlock(grown, granted);
    }
    return true;
  }

  T* items = nullptr;
  size_t count = 0;
  size_t room = 0;  // elements
  size_t held = 0;  // bytes of the block
};

}  // namespace Util
