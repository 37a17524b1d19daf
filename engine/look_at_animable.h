#pragma once
// Tracks that place an object by an eye position ("Pos"), the point it looks at ("TargetPos")
// and a roll about the line of sight ("Roll"), as cameras and spot lights are placed.
#include "anim/animable.h"

namespace Engine {

class CTransformable;

class CAnimLookAt : public Anim::CAnimablePosTarget {
 public:
  // Starts from the object's placement: its position, looking along its K axis.
  explicit CAnimLookAt(CTransformable& target);
  void applyValues() override;

 private:
  CTransformable& placed;
};

}  // namespace Engine
