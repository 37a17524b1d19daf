#pragma once
// The render states of a particle kind: one state block with its blend mode, depth test and
// texture stages.
#include <cstdint>

#include "driver3d/state_block.h"
#include "util/math/rgba.h"

namespace Util {
class IMStream;
}

namespace FXLIB {

class CPSMaterial {
 public:
  static constexpr uint32_t StreamVersion = 3;
  enum TBlendMode : uint32_t {
    BlendAdd = 0,
    BlendModulate = 1,
    BlendAlpha = 2,
    BlendAlphaTest = 3
  };

  CPSMaterial();
  virtual ~CPSMaterial() = default;

  void setBlendMode(uint32_t mode);
  // Read back from the state block: a pair of factors that no mode sets reads as 3.
  uint32_t getBlendMode() const;
  void setDepthTest(bool on);
  bool isDepthTestOn() const;
  void setConstantColorModulation(bool on, Util::CRGBA colour);
  // Stages below count get the shared white texel when they have no texture; the others lose
  // theirs.
  void forceTexturedMaterialStages(uint32_t count);
  void serialMaterial(Util::IMStream& stream);

  Driver3D::CStateBlock& getStateBlock() { return stateBlock; }
  const Driver3D::CStateBlock& getStateBlock() const { return stateBlock; }

 protected:
  Driver3D::CStateBlock stateBlock;
};

}  // namespace FXLIB
