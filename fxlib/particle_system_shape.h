#pragma once
// What systems instantiated from one effect file share. Here: the order in which their
// processes are integrated, computed by the first step of any of them.
#include <cstdint>
#include <vector>

#include "util/smart_ptr.h"

namespace FXLIB {

class CParticleSystemShape : public Util::CRefCounter {
 public:
  // Indices into a system's process list, emitters before what they emit into.
  std::vector<uint32_t> processOrder;
  // Length of the process list the order was computed for.
  uint32_t processOrderCount = 0;
};

}  // namespace FXLIB
