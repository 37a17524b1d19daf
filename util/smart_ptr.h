#pragma once
// Intrusive reference counting: every shared object of the system carries its own count.
// Single-threaded by design, so counts are plain integers.
#include <cstdint>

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
    // Its parts let go of it while it is deleted with them.
    if (partsHold == Dismantled) return;
    if (count == 0) {
      delete this;
      return;
    }
    // Only its own parts still hold it: nothing else can reach them, so they go with it.
    if (count == partsHold) {
      deleteWithParts();
      return;
    }
    // The creator may delete this object from inside onUnused: touch nothing afterwards.
    if (count == 1 && creator) creator->onUnused(this);
  }

  // Drops a count without deleting the object at zero: for a count taken only to keep the
  // object alive while it is built, before it goes to an owner that does not count.
  void releaseWithoutDelete() { --count; }

  // Deletes the object while the caller still holds a count and the object's own parts hold
  // the others (a cycle through a part that points back): the parts let go as it goes.
  void deleteWithParts() {
    partsHold = Dismantled;
    delete this;
  }

  // Tells how many of the counts on the object its own parts hold (pointers back at it from
  // objects it holds): once a release leaves only those, the object is deleted with its parts.
  // For objects that nothing but that cycle will ever hold again (a failed stream read).
  void setPartsHold(int32_t counts) { partsHold = counts; }

  int32_t getRefCount() const { return count; }
  CRefCounterCreator* getCreator() const { return creator; }
  // Only the owning manager sets or clears the creator.
  void setCreator(CRefCounterCreator* c) { creator = c; }

 private:
  // partsHold while the object is being deleted with its parts.
  static constexpr int32_t Dismantled = -1;

  int32_t count = 0;
  int32_t partsHold = 0;  // see setPartsHold; 0 when not told
  CRefCounterCreator* creator = nullptr;
};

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
