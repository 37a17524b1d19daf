// The volumetric spot: the light scattered in the air of a spot's cone, ray-marched per pixel
// through the cone's geometry and added to the frame after the scene's lighting.
#include <thread>

#include "driver3d/driver.h"
#include "driver3d/font_query.h"
#include "driver3d/render_target_pool.h"
#include "driver3d/state_block.h"
#include "engine/frustum.h"
#include "engine/light_info.h"
#include "engine/omni_light.h"
#include "engine/scene_render_context.h"
#include "engine/volume_geometry.h"
#include "util/base/trace.h"
#include "util/math/matrix34.h"

namespace Engine {

namespace {

// Bits 0 to 8 choose the shader variant. The wireframe bit, 0x200, lies just above them, so
// switching it on does not ask for another program.
constexpr uint32_t VariantMask = 0x1FF;
constexpr int32_t AttenuationMask = 0x07;
constexpr int32_t StencilStepsBit = 0x08;
constexpr int32_t StepCountMask = 0x60;
constexpr int32_t ShadowTextureBit = 0x80;
constexpr int32_t WireframeBit = 0x200;
// The pass number doubles as the 8-bit stencil reference: passes run from 0 to 254 and the last
// increment reaches 255, so the count never wraps.
constexpr uint32_t MaxMarchPasses = 255;
constexpr uint32_t SlicedRings = 8;
constexpr float NearPlaneOffset = 0.01f;
constexpr int FormatR16F = 22;
constexpr int FormatR32F = 25;

// The two-bit field doubles the step count: 0 gives 8, 1 gives 16, 2 gives 32 and 3 gives 64.
// Flags of 0x40 leave 2 after the shift, and 8 << 2 is 32.
uint32_t stepsPerPass(int32_t flags) { return 8u << ((flags & StepCountMask) >> 5); }

// The context's screen rectangle (x, y, width, height).
Driver3D::CViewport screenRect(const CSceneRenderContext& context) {
  const Util::CVector4& rect = context.viewport;
  Driver3D::CViewport viewport;
  // Edges are wanted here, not sizes: a rectangle of (10, 20, 640, 480) becomes 10 to 650 across
  // and 20 to 500 down.
  viewport.setEdges(rect.x, rect.x + rect.z, rect.y, rect.y + rect.w);
  return viewport;
}

// Creates the device programs only where they do not exist yet, so calling it every frame costs
// two checks. A block without a pixel shader is accepted.
void ensureShaders(Driver3D::IDriver& driver, Driver3D::CVertexShader& vertexShader,
                   Driver3D::CStateBlock& block) {
  if (!vertexShader.hasDrvInfo()) driver.createVertexShaderDrvInfo(vertexShader);
  if (block.pixelShader && !block.pixelShader->hasDrvInfo())
    driver.createPixelShaderDrvInfo(*block.pixelShader);
}

// The blocks are shared by every light and live as long as the context: they keep no target.
void dropTextures(Driver3D::CStateBlock& block) {
  for (uint32_t i = 0; i < Driver3D::CStateBlock::NumSamplers; ++i) block.setTexture(i, nullptr);
}

// One operation serves both failures, of the stencil test and of the depth test; passOp applies
// only when both tests pass.
void setStencil(Driver3D::CStateBlock& block, bool on, uint8_t ref, int func, int failOps,
                int passOp) {
  block.setStencilEnable(on);
  block.setStencilRef(ref);
  block.setStencilFunc(func);
  block.stencilFailOp = failOps;
  block.stencilZFailOp = failOps;
  block.stencilPassOp = passOp;
}

// Blocks until the device has counted; a count lost to a reset ends the march as well.
int waitForQuery(Driver3D::IOcclusionQuery& query) {
  int status = query.getStatus(true);
  while (status == Driver3D::IOcclusionQuery::Pending) {
    std::this_thread::yield();
    status = query.getStatus(true);
  }
  return status;
}

// The named constants of the march pass, set on whichever of the two programs uses each.
class CMarchConstants {
 public:
  // Holds references only, so the driver and both programs must outlive this object.
  CMarchConstants(Driver3D::IDriver& target, Driver3D::CVertexShader& vertex,
                  Driver3D::CPixelShader& pixel)
      : driver(target), vertexShader(vertex), pixelShader(pixel) {}

  template <class... TArgs>
  void set(const std::string& name, TArgs... values) {
    vertexShader.setConstant(driver, name, values...);
    pixelShader.setConstant(driver, name, values...);
  }
  void setMatrices() {
    for (Driver3D::CShaderBase* shader : {static_cast<Driver3D::CShaderBase*>(&vertexShader),
                                          static_cast<Driver3D::CShaderBase*>(&pixelShader)}) {
      shader->setModelViewProjConstant(driver, "ModelViewProj");
      shader->setModelViewConstant(driver, "ModelView");
    }
  }

 private:
  Driver3D::IDriver& driver;
  Driver3D::CVertexShader& vertexShader;
  Driver3D::CPixelShader& pixelShader;
};

// Puts the frame's targets back when the coordinate pass ends, however it ends.
class CCoordinatePassScope {
 public:
  // Swaps the colour target but keeps the frame's depth buffer. The coordinate pass is therefore
  // tested against the scene's depth, and the stencil values it writes are still there when the
  // march draws into the frame. The camera and the viewport are applied after the swap so that
  // they hold for the new target. The context must have a driver.
  CCoordinatePassScope(CSceneRenderContext& renderContext, Driver3D::CTexture* coordinates)
      : context(renderContext), driver(*renderContext.getDriver()) {
    driver.getRenderTargets(saved);
    driver.endScene();
    driver.setRenderTarget(coordinates, saved.depth.get(), 0);
    driver.beginScene();
    context.applyCamera();
    driver.setViewport(screenRect(context));
  }
  CCoordinatePassScope(const CCoordinatePassScope&) = delete;
  CCoordinatePassScope& operator=(const CCoordinatePassScope&) = delete;
  ~CCoordinatePassScope() {
    driver.endScene();
    driver.setRenderTargets(saved);
    driver.beginScene();
    context.applyCamera();
    driver.setViewport(screenRect(context));
  }

 private:
  CSceneRenderContext& context;
  Driver3D::IDriver& driver;
  Driver3D::CRenderTargets saved;
};

}  // namespace

// Gives the plane that cuts the cone in front of the eye, in the light's own space, where the
// cone's vertices are built. The context must have a camera; renderVolume checks that before it
// calls.
Util::CPlane COmniLight::computeVolumeNearPlane(CSceneRenderContext& context) {
  CFrustum* camera = context.getFrustum();
  const std::vector<Util::CPlane>& planes = camera->getVolume().getWorldPlanes();
  // The camera's near plane faces the eye; flipped, its positive side is what the camera sees.
  Util::CPlane plane = planes.empty() ? Util::CPlane() : planes[0].flipped();
  // Shifts the plane a little way into the view, so that the cut edge does not lie exactly on the
  // camera's near plane, where it could be clipped away.
  plane.translate(plane.normal * NearPlaneOffset);
  return transformPlane(plane, getInvertedWorldMatrix());
}

// Builds the cone or pyramid in volumeOuterVertices, clips it into volumeInnerVertices and returns
// the clipped triangle count. Zero means there is nothing to draw, and renderVolume stops on it.
uint32_t COmniLight::buildVolumeGeometry(const Util::CPlane& nearPlane, bool sliced,
                                         uint32_t rings) {
  // Both lists are emptied before the early return, so triangles of an earlier frame cannot be
  // drawn again.
  volumeOuterVertices.clear();
  volumeInnerVertices.clear();
  if (!spotFrustum) return 0;
  // Four subdivisions mean a spot with a rectangular section: the frustum's own far corners,
  // points 4 to 7, form the pyramid's base. Other values build a round cone with that many sides.
  if (volumeSubdivisions == 4) {
    const std::vector<Util::CVector>& corners = spotFrustum->getVolume().getPoints();
    if (corners.size() == 8) {
      const std::vector<Util::CVector> farCorners(corners.begin() + 4, corners.end());
      buildSpotPyramid(farCorners, volumeOuterVertices);
    }
  } else {
    buildSpotEllipticCone(spotFrustum->getParams(), volumeSubdivisions, sliced ? rings : 1,
                          volumeOuterVertices);
  }
  clipTriangles(volumeOuterVertices, nearPlane, volumeInnerVertices);
  return uint32_t(volumeInnerVertices.size() / 3);
}

// Marches the light through the spot's cone in stages: the clipped geometry, a shadow texture, a
// pass that stores view-space coordinates, then one or more march passes over the same triangles.
// The order matters, since the depth pass uses the driver's targets and streamed memory and the
// march reads what the earlier stages wrote. volumePassCount ends as the number of march passes
// drawn, 0 on an early return.
void COmniLight::renderVolume(CSceneRenderContext& context) {
  volumePassCount = 0;
  if (!volumetric) return;
  Driver3D::IDriver* driverPtr = context.getDriver();
  // The cone is the spot's frustum: a light without one has no volume to draw.
  if (!spotFrustum || !driverPtr || !context.getFrustum()) {
    // Once the light is known to be volumetric, every way out gives its shadow targets back, so
    // the pool can lease them to another light.
    releaseShadowMap(context);
    return;
  }
  Driver3D::IDriver& driver = *driverPtr;
  int32_t flags = volumeFlags;
  // Attenuation modes of 2 and above get a cone cut into 8 rings; modes 0 and 1 get a single ring.
  const bool sliced = (flags & AttenuationMask) >= 2;
  const uint32_t triangles =
      buildVolumeGeometry(computeVolumeNearPlane(context), sliced, sliced ? SlicedRings : 1);
  const bool stencilSteps = (flags & StencilStepsBit) != 0;
  // The depth texture is used only together with stencil steps. Without them a float map is drawn
  // below, even on a device that has hardware shadow maps.
  const bool hwShadow = usesHardwareShadowMaps(context) && stencilSteps;
  // Without the coordinate target the coordinate pass would draw into the frame itself.
  if (!triangles || !context.canUsePixelShader30() || !context.viewSpaceCoordTex) {
    releaseShadowMap(context);
    return;
  }

  Driver3D::CVertexShader& backShader = context.getBackFaceShader();
  Driver3D::CStateBlock& backBlock = context.getBackFaceBlock();
  ensureShaders(driver, backShader, backBlock);

  // Shadow texture.
  Driver3D::CRenderTargetPool& pool = context.getRenderTargetPool();
  Driver3D::CRenderTargetLease floatTarget(&pool, nullptr), depthSurface(&pool, nullptr);
  Driver3D::CTexture* shadowTexture = nullptr;
  if (!hwShadow) {
    // The 16-bit format is preferred where it can be rendered to; otherwise the 32-bit one is
    // requested, and a failed allocation is caught below.
    const int format = driver.getCaps().renderableFormats[FormatR16F] ? FormatR16F : FormatR32F;
    floatTarget.reset(pool.allocPow2RT2D(format, uint32_t(shadowMapSize)));
    depthSurface.reset(
        pool.allocPow2RT2D(Driver3D::CTexture::DepthStencilBuffer, uint32_t(shadowMapSize)));
    if (!floatTarget.get() || !depthSurface.get()) {
      Util::debugLog("Omni light %s: no render target of %d texels for its volume's shadow",
                     getName().c_str(), shadowMapSize);
      releaseShadowMap(context);
      return;
    }
    floatTarget.get()->setNearestSampling();
    floatTarget.get()->setWrapU(Driver3D::CTexture::AddressClamp);
    floatTarget.get()->setWrapV(Driver3D::CTexture::AddressClamp);
    // The list is gathered afresh from all of the light's relations, leaving out instances that
    // are hidden, not visible at the scene's time or set to cast no shadow.
    TLightInfoList casters;
    for (CLightInfo* relation = getRelations(); relation; relation = relation->getNextOfLight()) {
      CInstance* instance = relation->getInstance();
      if (!instance->isHidden() && instance->isVisibleAtSceneTime() && instance->castsShadows())
        casters.push_back(relation);
    }
    // White clears the float target to 1, the value of the spot's far plane, so a texel that no
    // caster covers reads as unshadowed along the whole ray.
    renderDepthPass(context, casters, true, context.getSpotDepthMaterial(), floatTarget.get(),
                    depthSurface.get(), Util::CRGBA(255, 255, 255, 255));
    // From here the float and hardware paths meet in shadowTexture. The hardware path draws
    // nothing: it borrows the depth texture renderShadowMap left with the light, and stays null if
    // there is none.
    shadowTexture = floatTarget.get();
  } else if (shadowDepthTarget) {
    shadowTexture = shadowDepthTarget.get();
    shadowTexture->setMinFilter(Driver3D::CTexture::FilterLinear);
    shadowTexture->setMagFilter(Driver3D::CTexture::FilterLinear);
    shadowTexture->setMipFilter(Driver3D::CTexture::FilterLinear);
  }
  // Only the local copy loses the bit, so volumeFlags asks for shadows again next frame. This has
  // to come before the variant is looked up, or the chosen program would sample a texture that is
  // not there.
  if (!shadowTexture) flags &= ~ShadowTextureBit;
  // Compiled before any target changes, so that a faulty program leaves the frame as it was.
  Driver3D::CVertexShader& marchShader = context.getVolumetricShader(uint32_t(flags) & VariantMask);
  Driver3D::CStateBlock& block = context.getVolumetricBlock(uint32_t(flags) & VariantMask);
  ensureShaders(driver, marchShader, block);

  // Geometry, written here rather than when built: the depth pass may have reused the
  // frame's streamed vertex memory since.
  Driver3D::CVertexData& vertexData = context.getVolumetricVertexData();
  auto* out = static_cast<float*>(vertexData.lock(triangles * 3));
  if (out) {
    for (const Util::CVector& v : volumeInnerVertices) {
      *out++ = v.x;
      *out++ = v.y;
      *out++ = v.z;
    }
  }
  vertexData.unlock();
  // The pointer has moved past the last vertex by now, but it is null only if the lock failed.
  if (!out) {
    releaseShadowMap(context);
    return;
  }
  vertexData.activate(&driver);
  // The vertices are in the light's space, so the light's world matrix is the model matrix for
  // every draw below.
  driver.setModelMatrix(getWorldMatrix());

  // Coordinate pass: where each pixel's ray leaves the cone (or meets the scene first).
  Driver3D::CTexture* coordinates = context.viewSpaceCoordTex.get();
  {
    // The inner block ends the scope before the march begins: the coordinate texture must stop
    // being a target before it is sampled.
    CCoordinatePassScope scope(context, coordinates);
    // Replaces with 0 whether the depth test passes or fails, so each pixel these faces cover
    // starts the march at 0, including those where the scene stands in front of the cone's far
    // side.
    if (stencilSteps)
      setStencil(backBlock, true, 0, Driver3D::CompareAlways, Driver3D::StencilReplace,
                 Driver3D::StencilReplace);
    else
      backBlock.setStencilEnable(false);
    driver.setVertexShader(&backShader);
    driver.setupStateBlock(backBlock);
    backShader.setModelViewProjConstant(driver, "ModelViewProj");
    backShader.setModelViewConstant(driver, "ModelView");
    driver.drawTriangles(0, triangles);
  }

  // March constants.
  Driver3D::CPixelShader& pixelShader = *block.pixelShader;
  CMarchConstants constants(driver, marchShader, pixelShader);
  SL::CShadingContext& shading = context.getShadingContext();
  CFrustum& camera = *context.getFrustum();
  const CFrustum::CParams& spot = spotFrustum->getParams();
  // Blending neighbouring texels across an outline would give a position that lies on no surface.
  coordinates->setNearestSampling();
  coordinates->setWrapU(Driver3D::CTexture::AddressClamp);
  coordinates->setWrapV(Driver3D::CTexture::AddressClamp);
  pixelShader.setTexture("ViewCoordTex", coordinates, block);
  if (volumeGoboTexture) {
    volumeGoboTexture->setWrapU(Driver3D::CTexture::AddressClamp);
    volumeGoboTexture->setWrapV(Driver3D::CTexture::AddressClamp);
  }
  pixelShader.setTexture("Gobo", volumeGoboTexture.get(), block);
  pixelShader.setTexture("ShadowMap", shadowTexture, block);
  // Read from right to left: the camera matrix takes a view-space point to the world, then
  // spotMatrix takes it into the spot's space.
  const Util::CMatrix34 viewToSpot = spotMatrix * camera.getMatrix();
  const Util::CVector lightInView = camera.getViewMatrix() * getWorldMatrix().getTrans();
  // Runs in every pass, after the programs and the block are bound. It must set the constants for
  // exactly the flags that chose the variant.
  auto setMarchConstants = [&] {
    constants.setMatrices();
    constants.set("ProjectBias", 1.0f + 0.9f / float(shading.BackBufferWidth),
                  1.0f + 0.9f / float(shading.BackBufferHeight), 0.0f, 0.0f);
    constants.set("ViewToSpotMatrix", viewToSpot);
    if (flags & ShadowTextureBit) {
      if (!hwShadow) {
        // The near distance rides along in y: the float target holds (z - near) / (far - near).
        constants.set("FarCamPlane", spot.farDist, spot.nearDist, 0.0f, 0.0f);
      } else {
        // The terms that turn a distance z into the depth the hardware map holds. With n = 1 and f
        // = 101 they are 1.01 and -1.01: z = 1 gives 0, and z = 101 gives 101, which is 1 after
        // the divide by z.
        const float n = spot.nearDist, f = spot.farDist;
        constants.set("ProjMatrixThirdRow", 0.0f, 0.0f, f / (f - n), n * f / (n - f));
      }
    }
    const int32_t attenuation = flags & AttenuationMask;
    // Mode 1 needs only the inverse distance, mode 2 needs that and the light's position, and
    // higher modes need the position alone.
    if (attenuation == 1 || attenuation == 2)
      constants.set("AttenuationInvDist", 1.0f / spot.farDist);
    if (attenuation >= 2) constants.set("ViewSpotCoord", lightInView);
    constants.set("ColorScaleBias", volumeColorScale, -volumeColorBias);
    constants.set("InvGoboRez", 2.0f / float(goboResolution));
  };

  // March loop: with stencil steps each pass takes the pixels that marched in the previous
  // one a few steps further, until a pass finds none left.
  Driver3D::IOcclusionQuery* query = stencilSteps ? driver.createOcclusionQuery() : nullptr;
  const uint32_t steps = stepsPerPass(flags);
  const Driver3D::CViewport screen = screenRect(context);
  uint32_t skipped = 0;
  for (uint32_t pass = 0; pass < MaxMarchPasses; ++pass) {
    // Pass n draws where the stencil equals n and raises it to n + 1. A pixel at 0 becomes 1 in
    // pass 0 and is met again in pass 1; one that is not drawn keeps its old value and drops out
    // of all later passes.
    if (stencilSteps)
      setStencil(block, true, uint8_t(pass), Driver3D::CompareEqual, Driver3D::StencilKeep,
                 Driver3D::StencilIncr);
    else
      block.setStencilEnable(false);
    driver.setVertexShader(&marchShader);
    driver.setupStateBlock(block);
    setMarchConstants();
    if (stencilSteps) constants.set("StepSkipCount", float(skipped));
    if (query) query->begin();
    driver.setViewport(screen);
    driver.drawTriangles(0, triangles);
    ++volumePassCount;
    // Without a query, because stencil steps are off or the driver returned none, nothing can tell
    // when to stop, so a single pass is drawn.
    if (!query) break;
    query->end();
    if (waitForQuery(*query) != Driver3D::IOcclusionQuery::Visible) break;
    // With 16 steps per pass the successive passes start at 0, 16, 32 and so on, each where the
    // last one stopped.
    skipped += steps;
  }
  if (query) driver.releaseOcclusionQuery(query);
  // The shared block lets go of the shadow texture before the targets go back, or it would still
  // name a target that another pass may be drawing into.
  dropTextures(block);
  floatTarget.release();
  depthSurface.release();
  releaseShadowMap(context);

  // Draws the outline over the finished volume with the vertex data and model matrix still set
  // from the march.
  if (volumeFlags & WireframeBit) {
    Driver3D::CStateBlock wireframe;
    wireframe.setConstantColor(Util::CRGBA(255, 255, 255, 255));
    wireframe.setCullMode(Driver3D::CullNone);
    wireframe.setFillMode(Driver3D::FillWireframe);
    driver.setVertexShader(nullptr);
    driver.setupStateBlock(wireframe);
    driver.drawTriangles(0, triangles);
  }
  driver.setVertexShader(nullptr);
}

}  // namespace Engine
