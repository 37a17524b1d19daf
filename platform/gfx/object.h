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

// Releases the object and clears the pointer; null is fine.
template <class T>
void safeRelease(T*& object) {
  if (object) object->release();
  object = nullptr;
}

}  // namespace gfx
