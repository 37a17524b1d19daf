#pragma once
// Walks a collection without exposing its type.
#include <map>
#include <memory>
#include <string>

#include "util/base/smart_ptr.h"

namespace Util {

template <class T>
class CAbstractEnumeration {
 public:
  virtual ~CAbstractEnumeration() = default;
  virtual bool hasMore() const = 0;
  // The current element; moves to the following one.
  virtual T* next() = 0;
};

// Owns its enumeration and forwards to it; returned by value.
template <class T>
class CEnumeration {
 public:
  explicit CEnumeration(CAbstractEnumeration<T>* owned) : enumeration(owned) {}
  bool hasMore() const { return enumeration->hasMore(); }
  T* next() { return enumeration->next(); }

 private:
  std::unique_ptr<CAbstractEnumeration<T>> enumeration;
};

template <class T>
class CPtrTableEnumeration : public CAbstractEnumeration<T> {
 public:
  using TTable = std::map<std::string, CSmartPtr<T>>;
  explicit CPtrTableEnumeration(const TTable& table) : current(table.begin()), end(table.end()) {}
  bool hasMore() const override { return current != end; }
  T* next() override { return (current++)->second.get(); }

 private:
  typename TTable::const_iterator current;
  typename TTable::const_iterator end;
};

// Walks a name-to-object table in key order. The table must not change during the walk.
template <class T>
CEnumeration<T> enumeratePtrTable(const std::map<std::string, CSmartPtr<T>>& table) {
  return CEnumeration<T>(new CPtrTableEnumeration<T>(table));
}

}  // namespace Util
