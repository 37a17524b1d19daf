#include "fxlib/ps_emitter.h"

#include <set>
#include <vector>

#include "fxlib/ps_located.h"

namespace FXLIB {

bool CPSEmitter::checkLoop() const {
  if (!owner) return false;
  // Walks the locateds reachable through emitters, each once.
  std::set<const CPSLocated*> seen;
  std::vector<const CPSLocated*> pending;
  if (CPSLocated* first = getEmittedType()) pending.push_back(first);
  while (!pending.empty()) {
    const CPSLocated* located = pending.back();
    pending.pop_back();
    if (located == owner) return true;
    if (!seen.insert(located).second) continue;
    for (uint32_t i = 0; i < located->getNbBoundObjects(); ++i) {
      const CPSLocatedBindable* bindable = located->getBoundObject(i);
      if (bindable->getType() != PSEmitter) continue;
      if (CPSLocated* next = static_cast<const CPSEmitter*>(bindable)->getEmittedType())
        pending.push_back(next);
    }
  }
  return false;
}

}  // namespace FXLIB
