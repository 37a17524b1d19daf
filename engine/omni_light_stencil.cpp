#include "engine/omni_light.h"

#include "engine/scene_render_context.h"

namespace Engine {

void COmniLight::renderStencilShadows(CSceneRenderContext&, const CScreenRect&,
                                      const TLightInfoList&, bool) {}

}  // namespace Engine
