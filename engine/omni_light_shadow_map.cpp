#include "engine/omni_light.h"

#include "engine/scene_render_context.h"

namespace Engine {

void COmniLight::renderShadowMap(CSceneRenderContext&, const TLightInfoList&, bool) {}

void COmniLight::releaseShadowMap(CSceneRenderContext&) {}

}  // namespace Engine
