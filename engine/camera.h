#pragma once
// A scene instance that carries a view frustum: scene files place cameras that the viewer offers
// as views; its world matrix places the frustum.
#include <memory>
#include <string>

#include "anim/animable.h"
#include "engine/frustum.h"
#include "engine/instance.h"
#include "engine/look_at_animable.h"

namespace Engine {

class CCamera : public CInstance {
 public:
  // Aims the camera from "Pos" at "TargetPos", turned by "Roll"; "FOV" is bound but not applied,
  // since a frustum from a field of view needs an aspect ratio the camera does not hold.
  class CAnimCamera : public CAnimLookAt {
   public:
    explicit CAnimCamera(CCamera& driven) : CAnimLookAt(driven) {}
  };

  CCamera();

  void getClassName(std::string& className) const override { className = "CCamera"; }
  // A point: both corners at the camera's world position.
  void computeAABBox(Util::CAABBox& box) override;
  bool isRenderable() const override { return false; }
  bool isLightable() const override { return false; }
  void updateWorldMatrix() override;
  // The 'inst' record, then 'came' and left, right, bottom, top, near, far.
  void serial(Util::IMStream& stream) override;

  CFrustum& getFrustum() { return frustum; }
  void setFrustum(float left, float right, float top, float bottom, float nearDist, float farDist);
  void setFrustumParams(const CFrustum::CParams& params);

 protected:
  std::unique_ptr<Anim::IAnimable> createAnimable() override;

 private:
  CFrustum frustum;
};

}  // namespace Engine
