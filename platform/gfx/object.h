#pragma once
// Reference counting shared by the device and everything it creates: an object starts with
// one reference held by its creator and is destroyed when the last one is released.
#include <cstdint>

namespace gfx {

class Unknown {
 public:
  Unknown() = default;
  Unknown(const Unknown&) = delete;
  Unknown& operator=(const Unknown&) = delete;

  virtual uint32_t addRef() { return ++refs_; }
  virtual uint32_t release() {
    const uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~Unknown() = default;
  uint32_t refs_ = 1;
};

// Holds one reference and releases it when it goes, so an early return or a failed check
// cannot leak the object. It converts to the plain pointer for calls that take one.
template <class T>
class Ref {
 public:
  Ref() = default;
  // Takes over the reference the caller holds.
  explicit Ref(T* object) : object_(object) {}
  Ref(Ref&& other) noexcept : object_(other.detach()) {}
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) reset(other.detach());
    return *this;
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { reset(); }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  operator T*() const { return object_; }
  // Lets go of the object held and hands out the slot for a create or get call to fill.
  T** out() {
    reset();
    return &object_;
  }
  void reset(T* object = nullptr) {
    if (object_) object_->release();
    object_ = object;
  }
  // Gives the reference to the caller.
  T* detach() {
    T* object = object_;
    object_ = nullptr;
    return object;
  }

 private:
  T* object_ = nullptr;
};

// Releases the object and clears the pointer; null is fine.
template <class T>
void safeRelease(T*& object) {
  if (object) object->release();
  object = nullptr;
}

}  // namespace gfx
