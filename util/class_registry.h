#pragma once
// Persistent classes are created by name while a stream is read: each library registers one
// factory per class at start-up, under the name that getClassName returns and streams store.
#include <cstdint>
#include <functional>
#include <string>

namespace Util {

class IMStream;

class IClassable {
 public:
  virtual ~IClassable() = default;
  // Fills name with the registered class name; the interface itself leaves it empty.
  virtual void getClassName(std::string& name) const { (void)name; }
};

class IStreamable : public IClassable {
 public:
  // Reads or writes the object, depending on the stream's direction.
  virtual void serial(IMStream& stream) { (void)stream; }
};

// Makes a new object of one class; returns null only when allocation fails. Any callable
// whose result converts to IClassable* serves (a function returning IStreamable*, a lambda).
using TClassFactory = std::function<IClassable*()>;

// Enters or replaces the factory registered under name (exact case).
void registerClass(const std::string& name, TClassFactory factory);

// A new object of the named class. Throws std::runtime_error "Unknow class :<name>" when no
// factory is registered under that name.
IClassable* createClassInstance(const std::string& name);

// True when a factory is registered under name.
bool isClassRegistered(const std::string& name);

// Factory for a default-constructible class: registerClass("CFoo", &createInstanceOf<CFoo>).
template <class T>
IClassable* createInstanceOf() {
  return new T;
}

// Tells kinds of objects apart in equality tests; constant and unique per class.
class CClassId {
 public:
  constexpr CClassId(uint32_t lowWord, uint32_t highWord) : low(lowWord), high(highWord) {}
  constexpr bool operator==(const CClassId& other) const {
    return low == other.low && high == other.high;
  }
  constexpr bool operator!=(const CClassId& other) const { return !(*this == other); }
  constexpr uint32_t getLow() const { return low; }
  constexpr uint32_t getHigh() const { return high; }

 private:
  uint32_t low;
  uint32_t high;
};

}  // namespace Util
