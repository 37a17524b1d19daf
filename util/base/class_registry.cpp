#include "util/base/class_registry.h"

#include <map>
#include <stdexcept>
#include <typeindex>
#include <utility>

#include "util/base/string_util.h"

namespace Util {

namespace {

// A function-local static so that classes registered by static objects of other translation
// units find the map constructed.
std::map<std::string, TClassFactory>& classTable() {
  static std::map<std::string, TClassFactory> table;
  return table;
}

// Sizes by the class a factory makes; kept apart from the factories, which streams look up by
// name, while sizes are looked up by the object's own class.
std::map<std::type_index, size_t>& sizeTable() {
  static std::map<std::type_index, size_t> table;
  return table;
}

}  // namespace

void registerClass(const std::string& name, TClassFactory factory) {
  classTable()[name] = std::move(factory);
}

void registerClass(const std::string& name, TClassFactory factory, const std::type_info& made,
                   size_t madeSize) {
  registerClass(name, std::move(factory));
  sizeTable()[std::type_index(made)] = madeSize;
}

size_t registeredObjectSize(const IClassable& object) {
  const auto& table = sizeTable();
  const auto size = table.find(std::type_index(typeid(object)));
  return size == table.end() ? 0 : size->second;
}

IClassable* createClassInstance(const std::string& name) {
  auto& table = classTable();
  auto it = table.find(name);
  if (it == table.end() || !it->second)
    throw std::runtime_error("Unknow class :" + escapeUnprintable(name));
  return it->second();
}

bool isClassRegistered(const std::string& name) { return classTable().count(name) != 0; }

const TClassFactory* findClassFactory(const std::string& name) {
  const auto& table = classTable();
  const auto found = table.find(name);
  return found == table.end() || !found->second ? nullptr : &found->second;
}

std::vector<std::string> registeredClassNames() {
  std::vector<std::string> names;
  for (const auto& entry : classTable()) names.push_back(entry.first);
  return names;
}

}  // namespace Util
