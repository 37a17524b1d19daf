#include "engine/look_at_animable.h"

#include "engine/transformable.h"

namespace Engine {

namespace {
const Util::CVector UpVector(0.0f, 1.0f, 0.0f);
// For an object looking straight up or down, where the up vector gives no direction.
const Util::CVector FallbackUpVector(0.0f, 0.0f, 1.0f);
}  // namespace

CAnimLookAt::CAnimLookAt(CTransformable& target) : placed(target) {
  const Util::CMatrix34& placement = target.getMatrix();
  Pos.Value = placement.getTrans();
  TargetPos.Value = placement.getTrans() + placement.getK();
}

void CAnimLookAt::applyValues() {
  Util::CMatrix34 placement;
  placement.setLookAt(Pos.Value, TargetPos.Value, -Roll.Value, UpVector, FallbackUpVector);
  placed.setLocalMatrix(placement);
}

}  // namespace Engine
