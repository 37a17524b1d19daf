#pragma once
// Puts the driver's render targets back as they were found when the scope ends, however it ends.
#include "driver3d/driver.h"
#include "util/base/obs_ptr.h"

namespace Driver3D {

class CRenderTargetsScope {
 public:
  explicit CRenderTargetsScope(IDriver& target) : driver(&target) {
    target.getRenderTargets(saved);
  }
  CRenderTargetsScope(const CRenderTargetsScope&) = delete;
  CRenderTargetsScope& operator=(const CRenderTargetsScope&) = delete;
  // A driver that died meanwhile has nothing left to restore.
  ~CRenderTargetsScope() {
    if (IDriver* living = driver.get()) living->setRenderTargets(saved);
  }

 private:
  Util::CObsPtr<IDriver> driver;
  CRenderTargets saved;
};

}  // namespace Driver3D
