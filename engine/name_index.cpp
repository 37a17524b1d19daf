#include "engine/name_index.h"

#include <algorithm>

namespace Engine {

void CNameIndex::file(const std::string& name, CInstance* instance) {
  const auto [entry, added] = names.try_emplace(name);
  if (added)
    entry->second.first = instance;
  else
    entry->second.more.push_back(instance);
}

void CNameIndex::unfile(const std::string& name, CInstance* instance) {
  const auto found = names.find(name);
  if (found == names.end()) return;
  CFiled& filed = found->second;
  filed.more.erase(std::remove(filed.more.begin(), filed.more.end(), instance), filed.more.end());
  if (filed.first != instance) return;
  if (filed.more.empty()) {
    names.erase(found);
    return;
  }
  filed.first = filed.more.front();
  filed.more.erase(filed.more.begin());
}

void CNameIndex::find(const std::string& name, std::vector<CInstance*>& out) const {
  out.clear();
  const auto found = names.find(name);
  if (found == names.end()) return;
  out.push_back(found->second.first);
  out.insert(out.end(), found->second.more.begin(), found->second.more.end());
}

}  // namespace Engine
