#pragma once
// A named resource shared through a resource manager (models, device textures).
#include <cstdint>
#include <string>

#include "util/base/smart_ptr.h"

namespace Util {

template <class TKey>
class CRsc : public CRefCounter {
 public:
  virtual const TKey& getKey() const = 0;
  // What the resource counts against the manager's cache budget.
  virtual uint32_t getMemorySize() const { return 1; }
  // A resource that is not cacheable is deleted as soon as no user holds it.
  virtual bool isCacheable() const { return true; }
};

}  // namespace Util
