#pragma once
// Intrusive reference counting: every shared object of the system carries its own count.
// Single-threaded by design, so counts are plain integers.
#include <cstdint>
#include <type_traits>

namespace Util {

class CRefCounter;

// Told when a counted object passes between being held only by its creator (count 1) and
// being held by someone else too (count 2). Resource managers use it to move resources
// between their cache and their in-use table.
class CRefCounterCreator {
 public:
  // The count has just fallen to 1: only the creator still holds the object.
  virtual void onUnused(CRefCounter* object) = 0;
  // The count has just risen to 2: a holder besides the creator appeared.
  virtual void onUsed(CRefCounter* object) = 0;
  virtual ~CRefCounterCreator() = default;
};

class CRefCounter {
 public:
  CRefCounter() = default;
  // A copy is a new object: it starts unheld and without a creator.
  CRefCounter(const CRefCounter&) {}
  CRefCounter& operator=(const CRefCounter&) { return *this; }
  virtual ~CRefCounter();

  void addRef() {
    ++count;
    if (count == 2 && creator) creator->onUsed(this);
  }

  void release() {
    --count;
    if (count == 0) {
      delete this;
      return;
    }
    // The creator may delete this object from inside onUnused: touch nothing afterwards.
    if (count == 1 && creator) creator->onUnused(this);
  }

  // Drops a count without deleting the object at zero: for a count taken only to keep the
  // object alive while it is built, before it goes to an owner that does not count.
  void releaseWithoutDelete() { --count; }

  // Watches on this object: while it has any, its destructor tells its death through the death
  // notice (util/base/death_notice.h); a stream watches what it names. The object's thread keeps
  // them, as it keeps the count.
  void addWatch() { ++watches; }
  void dropWatch() { --watches; }

  int32_t getRefCount() const { return count; }
  CRefCounterCreator* getCreator() const { return creator; }
  // Only the owning manager sets or clears the creator.
  void setCreator(CRefCounterCreator* c) { creator = c; }

 private:
  int32_t count = 0;
  uint32_t watches = 0;  // in the room the count leaves before the creator
  CRefCounterCreator* creator = nullptr;
};

// A class whose objects carry their own count: CSmartPtr and links hold them, never a plain
// pointer that deletes them.
template <class T>
inline constexpr bool isCounted = std::is_base_of_v<CRefCounter, T>;

// Holds one count on a T (T derives from CRefCounter, as any of its bases).
template <class T>
class CSmartPtr {
 public:
  CSmartPtr() = default;
  CSmartPtr(T* p) : ptr(p) { addRefTo(ptr); }
  CSmartPtr(const CSmartPtr& other) : ptr(other.ptr) { addRefTo(ptr); }
  // From a smart pointer on a derived class.
  template <class U>
  CSmartPtr(const CSmartPtr<U>& other) : ptr(other.get()) {
    addRefTo(ptr);
  }
  ~CSmartPtr() { dropRef(); }

  CSmartPtr& operator=(T* p) {
    if (p == ptr) return *this;
    // The new count is taken before the old one goes: in `p = p->next` the old object
    // may hold the only count on the new one. The pointer is stored before the release
    // so that a destructor run by it sees this smart pointer already updated.
    addRefTo(p);
    T* old = ptr;
    ptr = p;
    if (old) counterOf(old)->release();
    return *this;
  }
  CSmartPtr& operator=(const CSmartPtr& other) { return *this = other.ptr; }
  template <class U>
  CSmartPtr& operator=(const CSmartPtr<U>& other) {
    return *this = other.get();
  }

  T* get() const { return ptr; }
  operator T*() const { return ptr; }
  T* operator->() const { return ptr; }
  T& operator*() const { return *ptr; }

 private:
  static CRefCounter* counterOf(T* p) { return static_cast<CRefCounter*>(p); }
  static void addRefTo(T* p) {
    if (p) counterOf(p)->addRef();
  }
  // Drops the held count without clearing the pointer; only the destructor uses it.
  void dropRef() {
    if (ptr) counterOf(ptr)->release();
  }

  T* ptr = nullptr;
};

}  // namespace Util
