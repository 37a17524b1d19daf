// The fog light's volume pass: thickness into the frame's alpha over the mesh's back and front
// faces (and the scene surfaces inside it), then the fog colour weighted by that alpha. With the
// camera inside the slab the front faces may be missing in front of it: the stencil then tells
// the pixels covered by back faces alone (mark 2) from those a front face reached (mark 1).
#include "driver3d/driver.h"
#include "driver3d/shader.h"
#include "driver3d/state_block.h"
#include "driver3d/texture.h"
#include "engine/frustum.h"
#include "engine/light_info.h"
#include "engine/light_ramp_textures.h"
#include "engine/scene.h"
#include "engine/probe_render_state.h"
#include "engine/scene_render_context.h"
#include "engine/static_shaders.h"
#include "engine/volume_fog.h"

namespace Engine {

namespace {

constexpr uint8_t BackFaceMark = 2;
constexpr uint8_t FrontFaceMark = 1;

// The ramp texture is made on the first draw, which also gives the two process-wide state
// blocks the settings the passes start from; the passes change some of them between draws.
void prepareFogStates() {
  static bool prepared = false;
  if (prepared) return;
  prepared = true;
  Driver3D::CStateBlock& depthBlock = g_volumeFogRampStates;
  depthBlock.setColorWriteMask(8);
  // The block's reference keeps the ramp for the rest of the process.
  depthBlock.setTexture(0, buildVolumeFogRampTex());
  depthBlock.setColorArg1(0, Driver3D::TextureArgTexture);
  depthBlock.setColorOp(0, Driver3D::TextureOpSelectArg1);
  depthBlock.setAlphaArg1(0, Driver3D::TextureArgTexture);
  depthBlock.setAlphaOp(0, Driver3D::TextureOpSelectArg1);
  depthBlock.setZTest(true);
  depthBlock.setZWrite(false);
  depthBlock.setZFunc(Driver3D::CompareLessEqual);
  depthBlock.setBlendFactors(Driver3D::BlendSrcAlpha, Driver3D::BlendDestAlpha);

  Driver3D::CStateBlock& colorBlock = g_volumeFogColourStates;
  colorBlock.setConstantColor(Util::CRGBA(255, 255, 255, 255));
  colorBlock.setZWrite(false);
  colorBlock.setZTest(true);
  colorBlock.setBlend(true);
  colorBlock.setBlendFactors(Driver3D::BlendDestAlpha, Driver3D::BlendInvDestAlpha);
}

// Stencil always passes and replaces with the mark.
void markStencil(Driver3D::CStateBlock& block, uint8_t mark) {
  block.setStencilEnable(true);
  block.setStencilFunc(Driver3D::CompareAlways);
  block.stencilFailOp = Driver3D::StencilReplace;
  block.stencilZFailOp = Driver3D::StencilReplace;
  block.stencilPassOp = Driver3D::StencilReplace;
  block.setStencilRef(mark);
}

// Only where the stencil holds the mark; the stencil is kept.
void testStencil(Driver3D::CStateBlock& block, uint8_t mark) {
  block.setStencilEnable(true);
  block.setStencilFunc(Driver3D::CompareEqual);
  block.stencilFailOp = Driver3D::StencilKeep;
  block.stencilZFailOp = Driver3D::StencilKeep;
  block.stencilPassOp = Driver3D::StencilKeep;
  block.setStencilRef(mark);
}

// A plane (normal, term) of the space m maps into, expressed in m's source space.
Util::CVector4 pullBackPlane(const Util::CVector4& plane, const Util::CMatrix34& m) {
  const Util::CVector normal = plane.xyz();
  const Util::CVector n = m.m.transposed() * normal;
  return Util::CVector4(n.x, n.y, n.z, plane.w + Util::dotProduct(normal, m.t));
}

// Hands the driver its viewport back however the pass ends.
class CViewportRestorer {
 public:
  explicit CViewportRestorer(Driver3D::IDriver& target)
      : driver(target), saved(target.getViewport()) {}
  ~CViewportRestorer() { driver.setViewport(saved); }
  CViewportRestorer(const CViewportRestorer&) = delete;
  CViewportRestorer& operator=(const CViewportRestorer&) = delete;

 private:
  Driver3D::IDriver& driver;
  Driver3D::CViewport saved;
};

// One render of the fog: the camera's slab and the passes in order.
class CFogVolumePass {
 public:
  CFogVolumePass(CVolumeFogLight& fogLight, CSceneRenderContext& renderContext, CFrustum& camera)
      : light(fogLight),
        context(renderContext),
        driver(*renderContext.getDriver()),
        mesh(*fogLight.getVolumeMesh()),
        frustum(camera) {
    prepareFogStates();
  }

  void run() {
    computeSlab();
    setupFogShader();
    backFaces();
    restoreDepthBlock();
    surfacesInside();
    setupFogShader();
    frontFaces();
    g_volumeFogColourStates.setTextureFactor(light.getColor());
    if (slab.inside) {
      nearPlaneForMissingFrontFaces();
      colourBackFacesAlone();
    }
    colourFrontFaces();
    g_volumeFogColourStates.setStencilEnable(false);
  }

 private:
  void computeSlab() {
    const Util::CMatrix34& placement = frustum.getMatrix();
    slab = light.computeSlab(placement.getTrans(), placement.getK());
    const Util::CVector4 viewPlane(0.0f, 0.0f, slab.scale, slab.offset);
    context.getShadingContext().VolumeFogGradient =
        pullBackPlane(viewPlane, frustum.getViewMatrix());
  }

  void setupFogShader() {
    driver.setVertexShaderConstant4f(5, 0.0f, 0.0f, 0.0f, 0.0f);
    driver.setVertexShader(&getStaticDepthShader());
    driver.setModelMatrix(light.getWorldMatrix());
    driver.setVertexShaderConstantMVP(0);
    const Util::CVector4 local =
        pullBackPlane(context.getShadingContext().VolumeFogGradient, light.getWorldMatrix());
    driver.setVertexShaderConstant4f(4, local.x, local.y, local.z, local.w);
  }

  void drawMesh() { mesh.drawGeometry(context, nullptr); }

  // Alpha = the ramp at each back-face pixel's parameter.
  void backFaces() {
    Driver3D::CStateBlock& block = g_volumeFogRampStates;
    block.setBlend(false);
    block.setStencilEnable(false);
    block.setCullMode(Driver3D::CullClockwise);
    if (slab.inside) {
      markStencil(block, BackFaceMark);
      block.setZTest(false);
    }
    driver.setupStateBlock(block);
    drawMesh();
  }

  void restoreDepthBlock() {
    Driver3D::CStateBlock& block = g_volumeFogRampStates;
    block.setZTest(true);
    block.setStencilEnable(false);
    block.setBlend(true);
    block.setCullMode(Driver3D::CullCounterClockwise);
  }

  // Scene surfaces nearer than the back faces put their own parameter in alpha.
  void surfacesInside() {
    CMaterialBase* coordinates =
        context.getUtilityMaterial(CSceneRenderContext::VolumeFogRampMaterial);
    CScene* scene = light.getScene();
    CRenderEntryLists& pending = pendingTables();
    bool filed = false;
    for (CLightInfo* info = light.getRelations(); info; info = info->getNextOfLight()) {
      CInstance* instance = info->getInstance();
      if (instance->isHidden()) continue;
      if (instance->getMotionType() == 0) {
        instance->setupModelMatrices(context);
        instance->renderWithOverride(context, coordinates);
      } else if (scene) {
        instance->collectBaseRenderEntries(scene->getRenderEntryStore(), pending);
        filed = true;
      }
    }
    if (filed && hasPending(pending))
      scene->getRenderEntryStore().drawEntries(context, PassKindOverride, pending, nullptr, 0,
                                               false, coordinates);
  }

  CRenderEntryLists& pendingTables() {
    CSceneRenderContext::CRenderLists* lists = context.getCurrentRenderLists();
    return lists ? lists->entries : context.entryLists;
  }

  static bool hasPending(const CRenderEntryLists& pending) {
    for (const CStaticBatchPending& batch : pending[PassKindOverride])
      if (!batch.parts.empty()) return true;
    return false;
  }

  // Alpha = dstA × dstA − srcA × srcA at the visible front faces.
  void frontFaces() {
    Driver3D::CStateBlock& block = g_volumeFogRampStates;
    block.setBlendOp(Driver3D::BlendOpRevSubtract);
    if (slab.inside) markStencil(block, FrontFaceMark);
    driver.setupStateBlock(block);
    drawMesh();
  }

  // Where no front face reached a back-face pixel, the camera's near plane stands for it.
  void nearPlaneForMissingFrontFaces() {
    Driver3D::CStateBlock& block = g_volumeFogRampStates;
    block.setCullMode(Driver3D::CullClockwise);
    testStencil(block, BackFaceMark);
    block.setZTest(false);
    // Scaled like every other parameter, so that an empty slab gives no division by zero.
    const float nearPlane = slab.parameterAt(frustum.getNear());
    driver.setVertexShaderConstant4f(4, 0.0f, 0.0f, 0.0f, nearPlane);
    driver.setupStateBlock(block);
    drawMesh();
    block.setZTest(true);
  }

  void colourBackFacesAlone() {
    Driver3D::CStateBlock& block = g_volumeFogColourStates;
    driver.setVertexShader(nullptr);
    block.setStencilEnable(true);
    block.setCullMode(Driver3D::CullClockwise);
    testStencil(block, BackFaceMark);
    block.setZTest(false);
    driver.setupStateBlock(block);
    drawMesh();
    block.setStencilRef(FrontFaceMark);
    block.setCullMode(Driver3D::CullCounterClockwise);
    block.setZTest(true);
  }

  // colour = fog × dstA + dst × (1 − dstA) at the visible front faces.
  void colourFrontFaces() {
    driver.setVertexShader(nullptr);
    driver.setupStateBlock(g_volumeFogColourStates);
    drawMesh();
  }

  CVolumeFogLight& light;
  CSceneRenderContext& context;
  Driver3D::IDriver& driver;
  CMesh& mesh;
  CFrustum& frustum;
  CVolumeFogLight::CSlab slab;
};

}  // namespace

void CVolumeFogLight::renderVolume(CSceneRenderContext& context) {
  Driver3D::IDriver* driver = context.getDriver();
  CFrustum* frustum = context.getFrustum();
  if (!volumeMesh || !driver || !frustum) return;
  if (!volumeMesh->isUploaded()) volumeMesh->prepareMaterials(context, 0);
  Util::CVector4 screenRect;
  if (!computeScreenRect(context, screenRect)) return;
  Driver3D::CViewport rect = toDriverViewport(screenRect);
  if (!rect.intersect(toDriverViewport(context.viewport))) return;
  CViewportRestorer restorer(*driver);
  driver->setViewport(rect);
  CFogVolumePass(*this, context, *frustum).run();
}

}  // namespace Engine
