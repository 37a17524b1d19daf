#include "engine/omni_light.h"

#include "engine/scene_render_context.h"

namespace Engine {

SL::CShader* COmniLight::getLitMaterial(CMaterialBase*, CSceneRenderContext&, bool, bool, bool,
                                        bool, bool, Driver3D::CVertexData*, int) {
  return nullptr;
}

}  // namespace Engine
