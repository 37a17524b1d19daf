// The spot light's shadow map: the casters' depth seen from the spot, either in a depth texture
// the sampler compares, or packed into the red and green channels of a colour target.
#include "driver3d/driver.h"
#include "driver3d/render_target_pool.h"
#include "engine/frustum.h"
#include "engine/light_info.h"
#include "engine/light_ramp_textures.h"
#include "engine/omni_light.h"
#include "engine/render_entry_store.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "util/base/trace.h"

namespace Engine {

namespace {

constexpr int ColourFormat = Driver3D::CTexture::ColorBuffer;
constexpr int DepthSurfaceFormat = Driver3D::CTexture::DepthStencilBuffer;
constexpr int DepthTextureFormat = 4;

Driver3D::CTexture* leaseSquareTarget(Driver3D::CRenderTargetPool& pool, int format, int32_t size) {
  return pool.allocPow2RT2D(format, uint32_t(size));
}

void giveBack(Driver3D::CRenderTargetPool& pool, Util::CSmartPtr<Driver3D::CTexture>& target) {
  if (target) pool.freeRT(target.get());
  target = nullptr;
}

// What the depth pass changes on the driver, put back as it was found however the pass ends.
class CDepthPassScope {
 public:
  explicit CDepthPassScope(CSceneRenderContext& renderContext)
      : context(renderContext),
        driver(*renderContext.getDriver()),
        fogOn(driver.isFogEnabled()),
        cullFlip(driver.getCullFlip()),
        viewport(driver.getViewport()) {
    driver.getRenderTargets(targets);
  }
  CDepthPassScope(const CDepthPassScope&) = delete;
  CDepthPassScope& operator=(const CDepthPassScope&) = delete;

  ~CDepthPassScope() {
    driver.setCullFlip(cullFlip);
    driver.endScene();
    driver.setRenderTargets(targets);
    driver.setViewport(viewport);
    driver.beginScene();
    if (CFrustum* camera = context.getFrustum()) driver.setViewMatrix(camera->getViewMatrix());
    context.applyCamera();
    driver.enableFog(fogOn);
  }

 private:
  CSceneRenderContext& context;
  Driver3D::IDriver& driver;
  const bool fogOn;
  const bool cullFlip;
  const Driver3D::CViewport viewport;
  Driver3D::CRenderTargets targets;
};

}  // namespace

bool COmniLight::usesHardwareShadowMaps(bool switchOn, bool driverReportsHardwareMaps,
                                        int32_t pixelShaderModel) {
  return switchOn && driverReportsHardwareMaps &&
         pixelShaderModel > CSceneRenderContext::PixelShader14;
}

bool COmniLight::usesHardwareShadowMaps(CSceneRenderContext& context) {
  Driver3D::IDriver* driver = context.getDriver();
  return driver &&
         usesHardwareShadowMaps(context.getHardwareShadowMaps(), driver->getCaps().depthTextures,
                                context.getPixelShaderModel());
}

bool COmniLight::renderShadowMap(CSceneRenderContext& context, const TLightInfoList& casters,
                                 bool first) {
  SL::CShadingContext& shading = context.getShadingContext();
  // The map is taken through the spot's frustum: a light without one has no map to draw.
  if (!spotFrustum || !context.getDriver()) {
    Util::debugLog("Omni light %s: no spot frustum, lit without a shadow map", getName().c_str());
    shading.ShadowMap = nullptr;
    return false;
  }
  const bool hw = usesHardwareShadowMaps(context);
  const bool fresh = !hasShadowMap();
  if (fresh) {
    Driver3D::CRenderTargetPool& pool = context.getRenderTargetPool();
    shadowColorTarget = leaseSquareTarget(pool, ColourFormat, shadowMapSize);
    shadowDepthTarget =
        leaseSquareTarget(pool, hw ? DepthTextureFormat : DepthSurfaceFormat, shadowMapSize);
    if (!shadowColorTarget || !shadowDepthTarget) {
      releaseShadowMap(context);
      // Whatever the context held belongs to another light or an earlier frame.
      shading.ShadowMap = nullptr;
      Util::debugLog(
          "Omni light %s: no render target of %d texels for its shadow map, lit "
          "without shadows this frame",
          getName().c_str(), shadowMapSize);
      return false;
    }
  }

  Driver3D::CTexture& colour = *shadowColorTarget;
  colour.setWrapU(Driver3D::CTexture::AddressClamp);
  colour.setWrapV(Driver3D::CTexture::AddressClamp);
  colour.setMinFilter(Driver3D::CTexture::FilterPoint);
  colour.setMagFilter(Driver3D::CTexture::FilterPoint);
  colour.setMipFilter(Driver3D::CTexture::FilterPoint);
  if (hw) {
    // The sampler's comparison of the four nearest texels filters the edge.
    shadowDepthTarget->setMinFilter(Driver3D::CTexture::FilterLinear);
    shadowDepthTarget->setMagFilter(Driver3D::CTexture::FilterLinear);
  }

  CMaterialBase* depthMaterial =
      hw ? context.getUtilityMaterial(CSceneRenderContext::DepthPrePassMaterial)
         : context.getUtilityMaterial(CSceneRenderContext::PackedSpotDepthMaterial);
  // Targets just leased hold another pass's pixels: they are cleared even for the second set.
  renderDepthPass(context, casters, first || fresh, depthMaterial, shadowColorTarget.get(),
                  shadowDepthTarget.get(), packDepthAsRGB(1.0f));
  shading.ShadowMap = hw ? shadowDepthTarget.get() : shadowColorTarget.get();
  return true;
}

void COmniLight::renderDepthPass(CSceneRenderContext& context, const TLightInfoList& casters,
                                 bool first, CMaterialBase* depthMaterial,
                                 Driver3D::CTexture* colourTarget, Driver3D::CTexture* depthTarget,
                                 Util::CRGBA clearColour) {
  Driver3D::IDriver* driverPtr = context.getDriver();
  if (!driverPtr || !spotFrustum) return;
  Driver3D::IDriver& driver = *driverPtr;
  SL::CShadingContext& shading = context.getShadingContext();

  CDepthPassScope scope(context);
  driver.enableFog(false);
  driver.endScene();
  driver.setRenderTarget(colourTarget, depthTarget, 0);
  // The scissor is kept as a part of the target: the whole map is drawn whatever the light's
  // screen rectangle is.
  driver.setViewport(Driver3D::CViewport());
  driver.beginScene();
  if (first) {
    uint32_t flags = Driver3D::IDriver::ClearDepth | Driver3D::IDriver::ClearStencil;
    // A depth texture has no colour plane.
    if (!depthTarget || depthTarget->getBufferType() != DepthTextureFormat)
      flags |= Driver3D::IDriver::ClearColour;
    driver.clear(flags, clearColour, 1.0f, 0);
  }

  const CFrustum::CParams& spot = spotFrustum->getParams();
  driver.setFrustum(spot.right, spot.top, spot.nearDist, spot.farDist);
  driver.setViewMatrix(getInvertedWorldMatrix());
  shading.InvSpotFarPlaneDist = 1.0f / spot.farDist;
  driver.setCullFlip(shadowCullFlip);

  CScene* owner = getScene() ? getScene() : context.getCurrentScene();
  bool entriesFiled = false;
  if (owner) owner->getRenderEntryStore().sizeEntryLists(context.entryLists);
  for (CLightInfo* relation : casters) {
    CInstance* instance = relation->getInstance();
    if (!instance || instance->isHidden()) continue;
    if (instance->getMotionType() == 0) {
      instance->setupModelMatrices(context);
      instance->renderWithOverride(context, depthMaterial);
    } else if (owner) {
      instance->collectBaseRenderEntries(owner->getRenderEntryStore(), context.entryLists);
      entriesFiled = true;
    }
  }
  // The entries draw with the pass's own depth material: a float depth target must not
  // receive packed colours.
  if (entriesFiled)
    owner->getRenderEntryStore().drawEntries(context, PassKindOverride, context.entryLists, nullptr,
                                             0, false, depthMaterial);
}

void COmniLight::releaseShadowMap(CSceneRenderContext& context) {
  Driver3D::CRenderTargetPool& pool = context.getRenderTargetPool();
  giveBack(pool, shadowColorTarget);
  giveBack(pool, shadowDepthTarget);
}

}  // namespace Engine
