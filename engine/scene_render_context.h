#pragma once
// Everything a render of a scene needs besides the scene itself.
#include <cstdint>

#include "sl/shading_context.h"
#include "util/obs_ptr.h"

namespace Driver3D {
class IDriver;
}

namespace Engine {

class CFrustum;
class CScene;

class CSceneRenderContext : public Util::CObsPtrTarget {
 public:
  enum EPixelShaderModel : int32_t { PixelShader14 = 0, PixelShader20 = 1, PixelShader30 = 2 };

  CSceneRenderContext() = default;
  ~CSceneRenderContext() override = default;

  CScene* getCurrentScene() const { return currentScene; }
  void setCurrentScene(CScene* scene) { currentScene = scene; }
  Driver3D::IDriver* getDriver() const { return driver; }
  void setDriver(Driver3D::IDriver* newDriver);
  CFrustum* getFrustum() const { return frustum; }
  void setFrustum(CFrustum* cameraFrustum) { frustum = cameraFrustum; }
  SL::CShadingContext& getShadingContext() { return shadingContext; }

  int32_t getPixelShaderModel() const { return pixelShaderModel; }
  void setPixelShaderModel(int32_t model) { pixelShaderModel = model; }
  bool getHardwareShadowMaps() const { return hardwareShadowMaps != 0; }
  void setHardwareShadowMaps(bool enabled) { hardwareShadowMaps = enabled ? 1 : 0; }

  // The driver renders to A16B16G16R16F targets, runs pixel shaders 2.0 and the configured
  // model allows them.
  bool canUsePixelShader20() const;

 private:
  CScene* currentScene = nullptr;
  Driver3D::IDriver* driver = nullptr;
  CFrustum* frustum = nullptr;
  SL::CShadingContext shadingContext;
  int32_t pixelShaderModel = PixelShader14;
  uint8_t hardwareShadowMaps = 1;
};

}  // namespace Engine
