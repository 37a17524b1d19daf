/*
 * Builds a light's soft shadows as a visibility value per pixel in the context's view buffer. The
 * hard shadow volumes are drawn first, one side adding and the other subtracting; a light with a
 * source radius then corrects the edges with a wedge around every silhouette edge. All wedges of a
 * set are written into one vertex and one index buffer, then drawn edge by edge, so writing and
 * drawing must walk the casters in the same order. The frame's targets and fog return at the end.
 */
#include "driver3d/driver.h"
#include "engine/instance.h"
#include "engine/light_info.h"
#include "engine/omni_light.h"
#include "engine/scene_render_context.h"
#include "engine/shadow_volume.h"
#include "engine/wedge.h"

namespace Engine {

namespace {

// Sets only what differs between the three wedge draws; the enable flag, reference and
// stencil-fail operation stay as the block has them.
void setStencilPass(Driver3D::CStateBlock& block, int func, int depthFailOp, int passOp, int cull) {
  block.setStencilFunc(func);
  block.stencilZFailOp = depthFailOp;
  block.stencilPassOp = passOp;
  block.setCullMode(cull);
}

}  // namespace

void COmniLight::renderWedges(CSceneRenderContext& context, const CScreenRect& rect,
                              const TLightInfoList& casters, bool first) {
  Driver3D::IDriver* driver = context.getDriver();
  if (!driver || !context.viewBuffer) return;
  const bool fogOn = driver->isFogEnabled();
  driver->enableFog(false);
  Driver3D::CRenderTargets saved;
  driver->getRenderTargets(saved);
  driver->endScene();
  // The frame's depth buffer stays bound, so volumes and wedges are tested against the scene
  // already drawn.
  driver->setRenderTarget(context.viewBuffer.get(), saved.depth.get(), 0);
  context.applyCamera();
  driver->beginScene();

  if (!rect.empty) {
    driver->setViewport(toScissor(rect));
    // Only the first set of casters resets the buffer to the starting value; later sets add to
    // what is there.
    if (first)
      driver->clear(Driver3D::IDriver::ClearColour,
                    Util::CRGBA(VisibilityStartByte, VisibilityStartByte, VisibilityStartByte,
                                VisibilityStartByte),
                    1.0f, 0);
    CWedgeResources& resources = getWedgeResources(*driver);
    drawShadowVolumes(context, getShadowGeometry(), getWorldMatrix().getTrans(), casters,
                      resources.hardAdd, resources.hardSubtract);
    // The coverage divides by the source radius: a point light's shadow stays hard.
    if (sourceRadius > 0.0f) {
      renderFrontAndBackShadowWedges(context, casters);
      // The wedges' marks stay in the stencil buffer: stencil shadows clear it first.
      context.stencilDirty = 1;
    }
  }

  context.applyCamera();
  driver->endScene();
  driver->setRenderTargets(saved);
  context.applyCamera();
  driver->beginScene();
  if (fogOn) driver->enableFog(true);
}

// Needs a driver and a source radius above zero, because the radius is inverted below;
// renderWedges checks both. It sets what all wedges share, then draws the front set and the back
// set.
void COmniLight::renderFrontAndBackShadowWedges(CSceneRenderContext& context,
                                                const TLightInfoList& casters) {
  Driver3D::IDriver& driver = *context.getDriver();
  CWedgeResources& resources = getWedgeResources(driver);
  driver.setVertexShader(resources.vertexShader.get());
  Driver3D::CTexture* viewSpace = context.viewSpaceCoordTex.get();
  if (viewSpace) {
    viewSpace->setNearestSampling();
    viewSpace->setWrapU(Driver3D::CTexture::AddressClamp);
    viewSpace->setWrapV(Driver3D::CTexture::AddressClamp);
    viewSpace->setWrapW(Driver3D::CTexture::AddressClamp);
  }
  resources.wedge.setTexture(CWedgeResources::ViewSpaceSampler, viewSpace);

  const SL::CShadingContext& shading = context.getShadingContext();
  // A size of 0 in the shading context falls back to the driver's back buffer, which also keeps
  // the divisions below away from zero.
  const float width =
      float(shading.BackBufferWidth ? shading.BackBufferWidth : driver.getBackBufferWidth());
  const float height =
      float(shading.BackBufferHeight ? shading.BackBufferHeight : driver.getBackBufferHeight());
  driver.setVertexShaderConstant4f(4, 1.0f + 0.9f / width, 1.0f + 0.9f / height, 0.0f, 0.0f);
  Util::CMatrix34 view;
  driver.getViewMatrix(view);
  const Util::CVector lightInView = view * getWorldMatrix().getTrans();
  driver.setPixelShaderConstant4f(0, lightInView.x, lightInView.y, lightInView.z, 1.0f);
  driver.setPixelShaderConstant4f(1, 1.0f / sourceRadius, 0.0f, 0.0f, 0.0f);

  // Each call rewrites the shared buffers, so the front wedges must be drawn before the back ones
  // are written.
  drawWedges(context, casters, true);
  drawWedges(context, casters, false);
}

// Fills the buffers with one wedge per silhouette edge. False means nothing may be drawn: there
// are no edges, or a buffer could not be created or locked.
bool COmniLight::writeWedges(CSceneRenderContext& context, const TLightInfoList& casters,
                             bool front) {
  CShadowGeometry& geometry = getShadowGeometry();
  uint32_t numEdges = 0;
  for (CLightInfo* caster : casters) numEdges += uint32_t(caster->getSilhouetteEdges().size());
  if (numEdges == 0 || !geometry.createBuffers(*context.getDriver())) return false;
  auto* vertices = static_cast<Util::CVector*>(
      geometry.wedgeVertices->lockDynamic(WedgeVerticesPerEdge * numEdges));
  uint16_t* indices = geometry.indices->lockDynamic(WedgeIndicesPerEdge * numEdges);
  // If just one lock succeeded, that buffer is unlocked before giving up.
  if (!vertices || !indices) {
    if (vertices) geometry.wedgeVertices->unlock();
    if (indices) geometry.indices->unlock();
    return false;
  }
  const Util::CVector lightWorld = getWorldMatrix().getTrans();
  for (CLightInfo* caster : casters) {
    // Silhouette edges are in the caster's own space, so the light is brought there too.
    const Util::CVector light = getLightPositionIn(*caster->getInstance(), lightWorld);
    for (const CSilhouetteSegment& edge : caster->getSilhouetteEdges()) {
      buildWedgeVertices(edge.start, edge.end, light, sourceRadius, front, vertices);
      // The pattern is copied without an offset, because drawWedges passes a base vertex for each
      // edge. The 16-bit indices therefore do not grow with the number of edges.
      const uint16_t* pattern = getWedgeIndices(edge.start, edge.end, light);
      std::copy(pattern, pattern + WedgeIndicesPerEdge, indices);
      vertices += WedgeVerticesPerEdge;
      indices += WedgeIndicesPerEdge;
    }
  }
  geometry.wedgeVertices->unlock();
  geometry.indices->unlock();
  return true;
}

void COmniLight::drawWedges(CSceneRenderContext& context, const TLightInfoList& casters,
                            bool front) {
  if (!writeWedges(context, casters, front)) return;
  Driver3D::IDriver& driver = *context.getDriver();
  CWedgeResources& resources = getWedgeResources(driver);
  CShadowGeometry& geometry = getShadowGeometry();
  driver.setVertexBuffer(geometry.wedgeVertices.get());
  Driver3D::CStateBlock& block = resources.wedge;
  block.setStencilEnable(true);
  block.setStencilRef(1);
  // Front wedges subtract their coverage from the buffer and back wedges add theirs, with the
  // culled sides swapped to match.
  block.setBlendOp(front ? Driver3D::BlendOpRevSubtract : Driver3D::BlendOpAdd);
  const int cull = front ? Driver3D::CullCounterClockwise : Driver3D::CullClockwise;
  const int otherCull = front ? Driver3D::CullClockwise : Driver3D::CullCounterClockwise;
  using Driver3D::CompareAlways;
  using Driver3D::CompareEqual;
  using Driver3D::StencilDecr;
  using Driver3D::StencilIncr;
  using Driver3D::StencilKeep;
  using Driver3D::StencilZero;

  // Runs on across casters and is not reset: if the first caster has 2 edges, the second caster's
  // first edge is number 2, where writeWedges put it.
  uint32_t edgeIndex = 0;
  for (CLightInfo* caster : casters) {
    driver.setModelMatrix(getCasterModelMatrix(*caster->getInstance()));
    driver.setVertexShaderConstantMVP(0);
    Util::CMatrix34 modelView;
    driver.getModelViewMatrix(modelView);
    for (const CSilhouetteSegment& edge : caster->getSilhouetteEdges()) {
      const uint32_t firstIndex = WedgeIndicesPerEdge * edgeIndex;
      const uint32_t baseVertex = WedgeVerticesPerEdge * edgeIndex;
      ++edgeIndex;
      // The block is bound inside the lambda, so each call picks up the changes made to it since
      // the last one.
      auto draw = [&] {
        driver.setupStateBlock(block);
        driver.drawIndexedTriangles(geometry.indices.get(), firstIndex, WedgeTrianglesPerEdge,
                                    baseVertex);
      };
      // Marks the pixels whose surface lies inside this wedge with 1.
      block.setPixelShader(nullptr);
      block.setColorWriteMask(0);
      // The near faces write 0 where they pass the depth test, then the far faces add 1 where they
      // fail it. A surface inside the wedge ends at 1; one beyond it stays at 0, since both faces
      // pass. For a surface in front of the wedge the mark does not matter: the near faces fail
      // the depth test again in the third draw.
      setStencilPass(block, CompareAlways, StencilDecr, StencilZero, cull);
      draw();
      setStencilPass(block, CompareAlways, StencilIncr, StencilKeep, otherCull);
      draw();
      block.setColorWriteMask(15);
      block.setPixelShader(resources.pixelShader.get());
      // Both ends go to view space, where the light position and the sampled coordinates already
      // are.
      const Util::CVector start = modelView * edge.start, end = modelView * edge.end;
      driver.setPixelShaderConstant4f(3, start.x, start.y, start.z, 1.0f);
      driver.setPixelShaderConstant4f(4, end.x, end.y, end.z, 1.0f);
      // Shades the same near faces as the first draw, only where the mark is 1, and leaves the
      // mark unchanged.
      setStencilPass(block, CompareEqual, StencilKeep, StencilKeep, cull);
      draw();
    }
  }
}

}  // namespace Engine
