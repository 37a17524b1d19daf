#pragma once
// The override materials the occlusion prepasses draw the scene with. Each writes one of the
// inputs of the occlusion pass into the bound target: view depth over far, the view-space
// normal or tangent packed into 0..1, and the drawn part's own per-pixel normal with its alpha.
#include "engine/material.h"
#include "util/base/smart_ptr.h"

namespace Demo {

struct COcclusionMaterials {
  // Replaces all four with new materials.
  void build();
  void clear();

  Util::CSmartPtr<Engine::CMaterial> depth;
  Util::CSmartPtr<Engine::CMaterial> normals;
  Util::CSmartPtr<Engine::CMaterial> tangents;
  Util::CSmartPtr<Engine::CMaterial> normalMap;
};

}  // namespace Demo
