#pragma once
// The particle-kind base as the located and the system query it; the kinds draw.
#include <cstdint>

#include "fxlib/ps_located_bindable.h"

namespace FXLIB {

class CPSParticle : public CPSLocatedBindable {
 public:
  uint32_t getType() const override { return PSParticle; }
  uint32_t getPriority() const override { return PSParticlePriority; }
  bool hasParticles() const override { return true; }

  // Most elements the kind can draw in one pass.
  virtual uint32_t getMaxNumFaces() const = 0;
  virtual bool hasOpaqueFaces() const { return false; }
  virtual bool hasTransparentFaces() const { return false; }
  virtual bool hasLightableFaces() const { return false; }
};

}  // namespace FXLIB
