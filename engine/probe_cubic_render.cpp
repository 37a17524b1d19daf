// The cube-map probe's frame: the scene seen from the probe on six faces (blurred when asked),
// the optional light mask, and the users redrawn with both.
#include <algorithm>
#include <memory>
#include <string>

#include "driver3d/driver.h"
#include "driver3d/render_target_pool.h"
#include "driver3d/render_targets_scope.h"
#include "driver3d/shader.h"
#include "driver3d/state_block.h"
#include "driver3d/texture.h"
#include "driver3d/util3d.h"
#include "driver3d/vertex_buffer.h"
#include "driver3d/vertex_format.h"
#include "engine/frustum.h"
#include "engine/probe.h"
#include "engine/probe_render_state.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"

namespace Engine {

namespace {

constexpr int NumFaces = 6;
constexpr int BlurTaps = Driver3D::CUtil3D::FilterTaps;
// Must match the layout of CFilterVertex: a position, then one 2D coordinate set per tap. Another
// tap needs another texCoordFormat term here.
constexpr uint32_t BlurVertexFormat =
    Driver3D::VertexPosition | Driver3D::texCoordSetCount(BlurTaps) |
    Driver3D::texCoordFormat(0, 2) | Driver3D::texCoordFormat(1, 2) |
    Driver3D::texCoordFormat(2, 2) | Driver3D::texCoordFormat(3, 2) |
    Driver3D::texCoordFormat(4, 2);
constexpr uint32_t LightMaskSize = 512;
const Util::CRGBA OpaqueBlack(0, 0, 0, 255);
const Util::CRGBA White(255, 255, 255, 255);
constexpr uint32_t ClearAll = Driver3D::IDriver::ClearColour | Driver3D::IDriver::ClearStencil |
                              Driver3D::IDriver::ClearDepth;

// Face order +X, -X, +Y, -Y, +Z, -Z: the view direction and the right of each face; up is
// direction x right.
const Util::CVector FaceDirections[NumFaces] = {{1, 0, 0},  {-1, 0, 0}, {0, 1, 0},
                                                {0, -1, 0}, {0, 0, 1},  {0, 0, -1}};
// For +X, (1, 0, 0) x (0, 0, -1) gives the up vector (0, 1, 0); for +Y, (0, 1, 0) x (1, 0, 0)
// gives (0, 0, -1). The index into both tables is also the cube face rendered or copied to, so
// they must keep the same order.
const Util::CVector FaceRights[NumFaces] = {{0, 0, -1}, {0, 0, 1}, {1, 0, 0},
                                            {1, 0, 0},  {1, 0, 0}, {-1, 0, 0}};

// Hands the target to the lease before checking it, so that the lease holds it however the check
// ends.
Driver3D::CTexture* leaseChecked(Driver3D::CRenderTargetLease& lease, Driver3D::CTexture* target) {
  lease.reset(target);
  checkRenderTarget(target);
  return target;
}

void renderScene(CScene& scene, CSceneRenderContext& context) {
  scene.render(context, scene.getPassFlags(), false, White);
}

void setClampAddressing(Driver3D::CTexture& texture) {
  texture.setWrapU(Driver3D::CTexture::AddressClamp);
  texture.setWrapV(Driver3D::CTexture::AddressClamp);
  texture.setWrapW(Driver3D::CTexture::AddressClamp);
}

void setPointFiltering(Driver3D::CTexture& texture) {
  texture.setMinFilter(Driver3D::CTexture::FilterPoint);
  texture.setMagFilter(Driver3D::CTexture::FilterPoint);
  texture.setMipFilter(Driver3D::CTexture::FilterPoint);
}

// The unit square as two triangles, every corner with the five taps of the blur around it.
std::unique_ptr<Driver3D::IVertexBuffer> createBlurVertices(Driver3D::IDriver& driver,
                                                            uint32_t size) {
  std::unique_ptr<Driver3D::IVertexBuffer> buffer(
      driver.createVertexBuffer(BlurVertexFormat, 6, Driver3D::BufferUsageStatic));
  // The vertices are written through a CFilterVertex pointer, so a buffer with another stride
  // would be filled wrongly. An empty result makes renderFaces give up.
  if (!buffer || buffer->getVertexSize() != sizeof(Driver3D::CUtil3D::CFilterVertex)) return {};
  auto* out = static_cast<Driver3D::CUtil3D::CFilterVertex*>(buffer->lock(Driver3D::LockNormal));
  if (!out) return {};
  // Each outer tap lies 1.1 texels from the centre one, far enough for point sampling to pick a
  // different texel. For a face of 128, d is about 0.0086.
  const float d = 1.1f / float(size);
  const float corners[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
  for (const auto& corner : corners) {
    const float u = corner[0], v = corner[1];
    const float taps[BlurTaps][2] = {{u, v}, {u + d, v}, {u - d, v}, {u, v + d}, {u, v - d}};
    out->position = Util::CVector(u, v, Driver3D::CUtil3D::FilterDepth);
    // Ten floats in tap order, so that tap t lands in coordinate set t, which samples texture
    // stage t.
    std::copy(&taps[0][0], &taps[0][0] + 2 * BlurTaps, &out->uv[0][0]);
    ++out;
  }
  buffer->unlock();
  return buffer;
}

// Five point-sampled taps of the source, averaged by the weight in pixel-shader constant 0.
Driver3D::CStateBlock makeBlurBlock() {
  Driver3D::CStateBlock block;
  block.setPixelShader(new Driver3D::CPixelShader(Driver3D::CUtil3D::AverageShaderText));
  block.setCullMode(Driver3D::CullNone);
  block.setZFunc(Driver3D::CompareAlways);
  // The face's depth target stays bound during the blur, so its depths must not reject the quad.
  block.setZTest(false);
  block.setZWrite(false);
  return block;
}

}  // namespace

Driver3D::CTexture* CCubicProbeInstance::acquireEnvMap(CSceneRenderContext& context,
                                                       const CCubicProbe& probe,
                                                       Driver3D::CRenderTargetLease& lease) {
  const uint32_t size = uint32_t(probe.getFaceSize());
  Driver3D::CRenderTargetPool& pool = context.getRenderTargetPool();
  // A pooled map is leased for this frame only, so render() cannot count on earlier contents and
  // draws its faces every time.
  if (probe.isPooled())
    return leaseChecked(lease, pool.allocPow2RTCubic(Driver3D::CTexture::ColorBuffer, size));
  if (!envMap) {
    envMap = context.getDriver()->createRenderableCubeTexture(Driver3D::CTexture::ColorBuffer, size,
                                                              "#CM." + getName() + ".EnvMap");
    // envMap stays null, so the next frame tries to create it again.
    if (!envMap) return nullptr;
    setClampAddressing(*envMap);
    // A new map holds nothing yet: it counts as lost once, whatever the driver reports.
    envMapStale = true;
  }
  return envMap.get();
}

// Gets the map, renders its faces when they are due, renders the light mask if enabled, puts the
// viewport back and redraws the users. An owned map is reused from frame to frame until its
// contents are lost.
void CCubicProbeInstance::render(CSceneRenderContext& context) {
  Driver3D::IDriver* driver = context.getDriver();
  const auto* probe = dynamic_cast<const CCubicProbe*>(getModel());
  if (!driver || !probe || !getScene() || !context.getFrustum()) return;
  // 1.
  Driver3D::CRenderTargetLease pooledMap(&context.getRenderTargetPool(), nullptr);
  // The lease is a local of render() because the users still draw with the map in the last step;
  // it stays empty for an owned map.
  Driver3D::CTexture* map = acquireEnvMap(context, *probe, pooledMap);
  if (!map) return;
  // Made before anything in the frame changes, because the early return after renderFaces depends
  // on it to put the frame back. finished() is called only once the steps have run through.
  CProbeRenderState found(context, *this);
  // 2.
  const Driver3D::CViewport savedViewport = toDriverViewport(context.viewport);
  // 3.
  if (!probe->isPooled() && map->isContentLost(true)) envMapStale = true;
  if (probe->isPooled() || envMapStale) {
    if (!renderFaces(context, *probe, map)) return;
    // Stays set after a failure, so that the next frame tries again.
    envMapStale = false;
  }
  // 4.
  Driver3D::CRenderTargetLease maskTarget(&context.getRenderTargetPool(), nullptr);
  // With the mask off, both slots get the environment map. With it on, the second may be null, for
  // instance when the light is off screen.
  Driver3D::CTexture* second = map;
  if (isLightMaskEnabled()) second = renderLightMask(context, savedViewport, maskTarget);
  // 5.
  context.viewport = toContextViewport(savedViewport);
  // renderFaces can leave the context with the full 0 to 1 viewport and renderLightMask with the
  // light's rectangle, so the context and the driver both get the saved one before the users draw.
  driver->setViewport(savedViewport);
  found.finished();
  // 6.
  CProbeTextureSlots slots(context, map, second);
  for (const TUser& user : getUsers()) user.first->renderProbePart(context, user.second, 0.0f);
}

bool CCubicProbeInstance::renderFaces(CSceneRenderContext& context, const CCubicProbe& probe,
                                      Driver3D::CTexture* map) {
  Driver3D::IDriver& driver = *context.getDriver();
  CScene& probeScene = *getScene();
  const uint32_t size = uint32_t(probe.getFaceSize());
  Driver3D::CRenderTargetPool& pool = context.getRenderTargetPool();
  // 3.1
  Driver3D::CRenderTargetLease depthLease(&pool, nullptr);
  // One depth target serves all six faces, which is why renderInto clears depth and stencil before
  // each of them.
  Driver3D::CTexture* depth =
      leaseChecked(depthLease, pool.allocPow2RT2D(Driver3D::CTexture::DepthStencilBuffer, size));
  Driver3D::CRenderTargets savedTargets;
  driver.getRenderTargets(savedTargets);
  ++context.probeDepth;
  // 3.2
  CFrustum* camera = context.getFrustum();
  const float n = camera->getNear(), f = camera->getFar();
  CFrustum face;
  // The window's half width equals the near distance, so each side opens 45 degrees and a face
  // covers 90; six such faces close the cube. With n = 0.5 the window is 1 by 1 at distance 0.5.
  face.setParams(-n, n, n, -n, n, f);
  Util::CMatrix34 placement = Util::CMatrix34::Identity;
  // Only the translation is taken: the faces follow the world axes however the instance is turned.
  placement.setTrans(getWorldMatrix().getTrans());
  // The context now points at a local, so the camera must be back in place before that local goes
  // away.
  context.setFrustum(&face);
  context.viewport = Util::CVector4(0.0f, 0.0f, 1.0f, 1.0f);
  // 3.3
  hideUsers(true);
  // The frame's scene is open on entry. It is closed before the targets change, each target then
  // gets its own begin and end, and step 3.7 opens the frame's scene again.
  driver.endScene();
  const auto orientFace = [&](int i) {
    const Util::CVector& k = FaceDirections[i];
    const Util::CVector& right = FaceRights[i];
    placement.setRot(right, Util::crossProduct(k, right), k);
    face.setMatrix(placement);
  };
  const auto renderInto = [&](Driver3D::CTexture* target, int targetFace) {
    driver.setRenderTarget(target, depth, targetFace);
    driver.clear(ClearAll, OpaqueBlack, 1.0f, 0);
    driver.beginScene();
    renderScene(probeScene, context);
    driver.endScene();
  };
  const int passes = probe.getBlurPasses();
  if (passes <= 0) {
    // 3.5
    for (int i = 0; i < NumFaces; ++i) {
      orientFace(i);
      renderInto(map, i);
    }
  } else {
    // 3.6
    // The blur reads its source with 2D coordinates, which a cube target's face cannot answer:
    // both scratch targets are square 2D targets of the face's size.
    Driver3D::CRenderTargetLease sourceLease(&pool, nullptr), destinationLease(&pool, nullptr);
    Driver3D::CTexture* source =
        leaseChecked(sourceLease, pool.allocPow2RT2D(Driver3D::CTexture::ColorBuffer, size));
    Driver3D::CTexture* destination =
        leaseChecked(destinationLease, pool.allocPow2RT2D(Driver3D::CTexture::ColorBuffer, size));
    for (Driver3D::CTexture* target : {source, destination}) {
      setClampAddressing(*target);
      setPointFiltering(*target);
    }
    // A failure here leaves the users hidden, the scene ended and the context on the local
    // frustum; the caller's state record has to undo all of that.
    std::unique_ptr<Driver3D::IVertexBuffer> blurVertices = createBlurVertices(driver, size);
    // Without its quad the blur cannot run: the probe gives up, and the frame goes on as it was
    // found.
    if (!blurVertices) return false;
    Driver3D::CStateBlock blurBlock = makeBlurBlock();
    // One rectangle serves as both source and destination of the copy, since the scratch targets
    // and the cube face have the same size.
    const int whole[4] = {0, 0, int(size), int(size)};
    for (int i = 0; i < NumFaces; ++i) {
      orientFace(i);
      renderInto(source, 0);
      // Set again for every face, because rendering the scene in renderInto may have changed the
      // buffer, matrices and shader.
      driver.setVertexBuffer(blurVertices.get());
      driver.setOrtho2D(1.0f, 1.0f, true);
      driver.setModelMatrix(Util::CMatrix34::Identity);
      driver.setViewMatrix(Util::CMatrix34::Identity);
      driver.setVertexShader(nullptr);
      // Each pass reads source, writes destination and swaps them, so source names the newest
      // image afterwards. With two passes and the face in A, the first writes B, the second writes
      // A, and source is A again. An odd count leaves the names swapped for the next face, which
      // is harmless because renderInto clears its target.
      for (int pass = 0; pass < passes; ++pass) {
        driver.setRenderTarget(destination, depth, 0);
        driver.beginScene();
        for (uint32_t stage = 0; stage < uint32_t(BlurTaps); ++stage)
          blurBlock.setTexture(stage, source);
        driver.setupStateBlock(blurBlock);
        // The scene just rendered may have used the register for its own materials.
        driver.setPixelShaderConstant4f(0, 0.2f, 0.2f, 0.2f, 0.2f);
        driver.drawTriangles(0, 2);
        std::swap(source, destination);
        driver.endScene();
      }
      driver.setRenderTarget(source, depth, 0);
      driver.beginScene();
      // The last two arguments take the 2D target's face 0 to face i of the cube.
      driver.copyTextureRects(source, map, 1, whole, whole, 0, i);
      driver.endScene();
    }
  }
  // 3.7
  driver.setRenderTargets(savedTargets);
  driver.beginScene();
  hideUsers(false);
  --context.probeDepth;
  // The camera goes back into the context first, since the view matrix and applyCamera should
  // follow it and not the last face.
  context.setFrustum(camera);
  driver.setViewMatrix(camera->getViewMatrix());
  context.applyCamera();
  return true;
}

// Returns null without a light, or when its rectangle misses the screen or the saved viewport.
// Those exits come before the users are hidden and the scene is ended, so they have nothing to
// undo. The colour lease belongs to the caller and keeps the mask alive for the users' redraw; the
// depth lease ends here.
Driver3D::CTexture* CCubicProbeInstance::renderLightMask(CSceneRenderContext& context,
                                                         const Driver3D::CViewport& savedViewport,
                                                         Driver3D::CRenderTargetLease& colour) {
  CLight* maskLight = light.get();
  if (!maskLight) return nullptr;
  Driver3D::IDriver& driver = *context.getDriver();
  Driver3D::CRenderTargetPool& pool = context.getRenderTargetPool();
  // 4.1
  Driver3D::CTexture* target =
      leaseChecked(colour, pool.allocPow2RT2D(Driver3D::CTexture::ColorBuffer, LightMaskSize));
  Driver3D::CRenderTargetLease depthLease(&pool, nullptr);
  Driver3D::CTexture* depth = leaseChecked(
      depthLease, pool.allocPow2RT2D(Driver3D::CTexture::DepthStencilBuffer, LightMaskSize));
  // 4.2
  Util::CVector4 screenRect;
  if (!maskLight->computeScreenRect(context, screenRect)) return nullptr;
  // 4.3
  Driver3D::CViewport rect = toDriverViewport(screenRect);
  // Widens the light's rectangle by the largest projection scale among the users. Without users
  // only the margin of 1/256, about 0.0039, remains.
  rect.grow(getLargestProjectionScale(context, false, true) + 1.0f / 256.0f);
  if (!rect.intersect(savedViewport)) return nullptr;
  // 4.4
  hideUsers(true);
  driver.endScene();
  {
    // The scope closes after endScene and before the frame's beginScene below, so the old targets
    // return between scenes.
    Driver3D::CRenderTargetsScope savedTargets(driver);
    context.viewport = toContextViewport(rect);
    driver.setViewport(rect);
    driver.setRenderTarget(target, depth, 0);
    driver.beginScene();
    driver.clear(ClearAll, OpaqueBlack, 1.0f, 0);
    ++context.probeDepth;
    renderScene(*getScene(), context);
    // 4.5
    Driver3D::CStateBlock alphaOnly;
    // From here on only alpha is written, leaving the scene's colours as drawn. The full quad sets
    // alpha to 0 first and the light then marks its own pixels with 255; the reverse order would
    // wipe the mark.
    alphaOnly.setColorWriteMask(8);
    alphaOnly.setConstantColor(Util::CRGBA(0, 0, 0, 0));
    alphaOnly.setZTest(false);
    alphaOnly.setZWrite(false);
    driver.setupStateBlock(alphaOnly);
    {
      // Closed before the light is drawn, because the light needs the camera's projection and not
      // the flat one.
      Driver3D::COrtho2DScope ortho(&driver, 1.0f, 1.0f, true);
      driver.setModelMatrix(Util::CMatrix34::Identity);
      driver.getUtil3D()->drawRect(0.0f, 0.0f, 1.0f, 1.0f);
    }
    driver.setModelMatrix(maskLight->getWorldMatrix());
    alphaOnly.setConstantColor(Util::CRGBA(0, 0, 0, 255));
    driver.setupStateBlock(alphaOnly);
    maskLight->render(context);
    // 4.6
    --context.probeDepth;
    driver.endScene();
  }
  hideUsers(false);
  // The target comes from a shared pool, so its addressing is set here and not assumed.
  target->setWrapU(Driver3D::CTexture::AddressClamp);
  target->setWrapV(Driver3D::CTexture::AddressClamp);
  driver.beginScene();
  // The context still holds the light's rectangle as its viewport; render() puts the saved one
  // back in step 5.
  context.applyCamera();
  return target;
}

}  // namespace Engine
