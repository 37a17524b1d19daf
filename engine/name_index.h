#pragma once
// The instances of a scene by name: those sharing a name in the order they were filed under it.
// A hash of names, each holding its first instance in place, so that filing a name most scenes
// give one instance costs one node and no search through a tree of names.
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace Engine {

class CInstance;

class CNameIndex {
 public:
  void file(const std::string& name, CInstance* instance);
  // Every filing of the instance under the name goes.
  void unfile(const std::string& name, CInstance* instance);
  // The instances under the name, in the order they were filed.
  void find(const std::string& name, std::vector<CInstance*>& out) const;
  // The first of them the test accepts, or null.
  template <class TTest>
  CInstance* findFirst(const std::string& name, TTest&& accepts) const {
    const auto found = names.find(name);
    if (found == names.end()) return nullptr;
    if (accepts(found->second.first)) return found->second.first;
    for (CInstance* instance : found->second.more)
      if (accepts(instance)) return instance;
    return nullptr;
  }
  // Room for that many names without growing the table.
  void reserve(size_t count) { names.reserve(count); }
  void clear() { names.clear(); }

 private:
  struct CFiled {
    CInstance* first = nullptr;
    std::vector<CInstance*> more;  // those filed after the first, in order
  };
  std::unordered_map<std::string, CFiled> names;
};

}  // namespace Engine
