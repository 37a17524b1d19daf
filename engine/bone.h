#pragma once
// One bone of a skeleton. Skeletons are ordinary instance hierarchies; skinned meshes read each
// bone's skinning matrices from the instance base. The bone adds a local box, which bounds the
// skins that follow it, and a wire box for debugging.
#include <string>

#include "engine/instance.h"
#include "util/math/aabbox.h"

namespace Engine {

class CBone : public CInstance {
 public:
  CBone() = default;

  void getClassName(std::string& className) const override { className = "CBone"; }
  // The 'inst' record, then the local box; no tag or version of its own.
  void serial(Util::IMStream& stream) override;

  void computeAABBox(Util::CAABBox& box) override;
  bool isRenderable() const override { return false; }
  bool isLightable() const override { return false; }
  void drawWireframe(CSceneRenderContext& context) override;

  const Util::CAABBox& getLocalBox() const { return localBox; }
  void setLocalBox(const Util::CAABBox& box) {
    localBox = box;
    invalidateAABBox();
  }

 private:
  Util::CAABBox localBox;
};

}  // namespace Engine
