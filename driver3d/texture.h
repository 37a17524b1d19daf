#pragma once
// Textures: the device-independent description of an image the driver turns into a device
// texture on demand.
#include "util/obs_ptr.h"
#include "util/smart_ptr.h"

namespace Driver3D {

class CTexture : public Util::CRefCounter, public Util::CObsPtrTarget {
 public:
  ~CTexture() override;
};

}  // namespace Driver3D
