#include "engine/omni_light.h"

#include "engine/scene_render_context.h"

namespace Engine {

void COmniLight::render(CSceneRenderContext& context) { renderShadowedLighting(context, false); }

void COmniLight::renderShadowedLighting(CSceneRenderContext&, bool) {}

}  // namespace Engine
