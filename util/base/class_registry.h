#pragma once
// Persistent classes are created by name while a stream is read: each library registers one
// factory per class at start-up, under the name that getClassName returns and streams store.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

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
  IStreamable() = default;
  IStreamable(const IStreamable&) = default;
  IStreamable& operator=(const IStreamable&) = default;
  // Tells a stream read that is letting go of its objects that this one died.
  ~IStreamable() override;
  // Reads or writes the object, depending on the stream's direction.
  virtual void serial(IMStream& stream) { (void)stream; }
};

// Makes a new object of one class; returns null only when allocation fails. Any callable
// whose result converts to IClassable* serves (a function returning IStreamable*, a lambda).
using TClassFactory = std::function<IClassable*()>;

// Enters or replaces the factory registered under name (exact case). A factory given as it is
// (a lambda, a function) whose result points at a concrete class also tells the size of what it
// makes; one given as a TClassFactory does not.
void registerClass(const std::string& name, TClassFactory factory);
void registerClass(const std::string& name, TClassFactory factory, const std::type_info& made,
                   size_t madeSize);
template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, TClassFactory>>>
void registerClass(const std::string& name, F factory) {
  using TResult = std::invoke_result_t<F&>;
  if constexpr (std::is_pointer_v<TResult>) {
    using TMade = std::remove_cv_t<std::remove_pointer_t<TResult>>;
    if constexpr (std::is_polymorphic_v<TMade> && !std::is_abstract_v<TMade>) {
      registerClass(name, TClassFactory(std::move(factory)), typeid(TMade), sizeof(TMade));
      return;
    }
  }
  registerClass(name, TClassFactory(std::move(factory)));
}
// For a factory that returns a T through one of its bases (a class that is classable along two
// paths, or made with arguments).
template <class T, class F>
void registerClassOf(const std::string& name, F factory) {
  registerClass(name, TClassFactory(std::move(factory)), typeid(T), sizeof(T));
}

// A new object of the named class. Throws std::runtime_error "Unknow class :<name>" (bytes of
// the name that are not printable escaped) when no factory is registered under that name.
IClassable* createClassInstance(const std::string& name);

// True when a factory is registered under name.
bool isClassRegistered(const std::string& name);

// The factory registered under name, null when none is. It stays where it is for the rest of the
// run (a later registration under the name replaces what it holds), so a stream that reads many
// objects of one class looks it up once.
const TClassFactory* findClassFactory(const std::string& name);

// Every name a factory is registered under, in order.
std::vector<std::string> registeredClassNames();

// The bytes an object made by a registered factory takes, from its start as its most derived
// class: known when its class is the one the factory was registered as making, 0 otherwise.
size_t registeredObjectSize(const IClassable& object);

// Factory for a default-constructible class: registerClass("CFoo", &createInstanceOf<CFoo>).
template <class T>
T* createInstanceOf() {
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
