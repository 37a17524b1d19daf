#pragma once
// The base of instances whose geometry code generates and draws as one part with one material:
// every question about parts, materials and probes is answered from that material, while the
// subclass supplies the box and the drawing.
#include <cstdint>
#include <string>

#include "engine/instance.h"
#include "engine/material.h"
#include "util/base/smart_ptr.h"

namespace Engine {

class CSingleMaterialInstance : public CInstance {
 public:
  // Starts with a material that draws the null shade tree, so that a missing material shows.
  CSingleMaterialInstance();

  void getClassName(std::string& className) const override { className.clear(); }
  int prepare(CSceneRenderContext& context) override;
  uint32_t getNumParts() const override { return 1; }
  CMaterialBase* getPartMaterial(uint32_t) override { return material.get(); }
  bool hasOpaquePart(CSceneRenderContext& context) override;
  bool needsBasePass(CSceneRenderContext& context) override;
  void renderPart(CSceneRenderContext& context, uint32_t) override { render(context); }
  void renderPart(CSceneRenderContext& context, uint32_t part, SL::CShader* pass) override;
  // Transparent geometry takes no part in override passes.
  void renderWithOverride(CSceneRenderContext& context, CMaterialBase* overrideMaterial) override;
  void renderProbePart(CSceneRenderContext& context, uint32_t probe, float scale) override;
  uint32_t getNumProbes(CSceneRenderContext& context) override;
  CProbeInstanceBase* getProbe(uint32_t, CSceneRenderContext& context) override;
  float getProbeProjectionScale(CSceneRenderContext& context, bool planar, bool flag) override;
  bool isPartReflective(uint32_t, CSceneRenderContext& context) override;
  bool isPartRefractive(uint32_t, CSceneRenderContext& context) override;
  // The 'inst' record, then the material as a shared pointer with its class name.
  void serial(Util::IMStream& stream) override;

  CMaterialBase* getMaterial() const { return material.get(); }
  void setMaterial(CMaterialBase* newMaterial) { material = newMaterial; }

 protected:
  int boneMode(CSceneRenderContext& context) { return needsSkinning(context) ? 1 : 0; }
  // Sets the pass up on the context's driver and draws the geometry with it.
  void drawWith(CSceneRenderContext& context, SL::CShader* pass);

 private:
  // A null material (a stream may hold one) answers like a material with everything off.
  const CMaterialDesc& describe(CSceneRenderContext& context);

  Util::CSmartPtr<CMaterialBase> material;
};

}  // namespace Engine
