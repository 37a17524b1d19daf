/*
 * Uploads the textures of the models in use, ignoring what each reports.
 */
#include "engine/model.h"

namespace Engine {

void CModelBank::prepareModels(CSceneRenderContext& context) {
  for (const auto& entry : getInUseTable()) entry.second->uploadTextures(context);
}

}  // namespace Engine
