#include "util/class_registry.h"

#include <map>
#include <stdexcept>
#include <utility>

namespace Util {

namespace {

// A function-local static so that classes registered by static objects of other translation
// units find the map constructed.
std::map<std::string, TClassFactory>& classTable() {
  static std::map<std::string, TClassFactory> table;
  return table;
}

}  // namespace

void registerClass(const std::string& name, TClassFactory factory) {
  classTable()[name] = std::move(factory);
}

IClassable* createClassInstance(const std::string& name) {
  auto& table = classTable();
  auto it = table.find(name);
  if (it == table.end() || !it->second) throw std::runtime_error("Unknow class :" + name);
  return it->second();
}

bool isClassRegistered(const std::string& name) { return classTable().count(name) != 0; }

}  // namespace Util
