/*
 * Keeps the state that draws share during a render: the driver, the camera's frustum, the frame
 * clock, the split of the depth range and the render lists. setDriver hands the same driver to the
 * shading context and the render target pool, so it comes before any call that reaches the device.
 * Without a driver the capability checks answer false and the camera and matrix calls send nothing
 * to the device. The sky flag and the probe depth are plain state set from outside: the first
 * picks the depth range, the second the record of lists.
 */
#include "engine/scene_render_context.h"

#include <algorithm>
#include <stdexcept>

#include "driver3d/driver.h"
#include "driver3d/texture.h"
#include "driver3d/vertex_buffer.h"
#include "engine/frustum.h"
#include "engine/material.h"
#include "util/lua/state.h"
#include "util/math/matrix34.h"

namespace Engine {

namespace {
constexpr int FormatR16F = 22;
constexpr int FormatA16B16G16R16F = 24;
constexpr int FormatR32F = 25;
// The far plane lies at infinity; depths approach this value instead of 1.
constexpr float InfiniteDepthFactor = 1.0f - 0.05f;

}  // namespace

void checkRenderTarget(Driver3D::CTexture* target) {
  if (!target) throw std::runtime_error("Render target allocation failed !!");
}

CSceneRenderContext::CSceneRenderContext()
    : vertexData(new Driver3D::CVertexData),
      volumetricShaders(new Driver3D::CVertexShader[NumVolumetricVariants]),
      volumetricBlocks(new Driver3D::CStateBlock[NumVolumetricVariants]) {}

CSceneRenderContext::~CSceneRenderContext() {
  // The two vertex buffers are raw owning pointers and need an explicit delete; the smart pointers
  // among the members free themselves.
  releaseVertexBuffers();
  if (!luaState.isNull()) setLuaState(nullptr);
}

void CSceneRenderContext::setDriver(Driver3D::IDriver* newDriver) {
  driver = newDriver;
  shadingContext.setDriver(newDriver);
  renderTargetPool.setDriver(newDriver);
}

void CSceneRenderContext::setCurrentTime(double milliseconds) {
  // Frame times 1000, 1016, 500 and 516 give elapsed times 0, 16, 0 and 16: currentTime follows
  // the clock backwards, so only the frame of the jump reads zero.
  elapsedTime = clockStarted ? std::max(0.0, milliseconds - currentTime) : 0.0;
  currentTime = milliseconds;
  clockStarted = true;
}

bool CSceneRenderContext::canUsePixelShader20() const {
  if (!driver) return false;
  const Driver3D::CDriverCaps& caps = driver->getCaps();
  return caps.renderableFormats[FormatA16B16G16R16F] && caps.pixelShaderMajor >= 2 &&
         pixelShaderModel >= PixelShader20;
}

bool CSceneRenderContext::canUsePixelShader30() const {
  if (!driver) return false;
  const Driver3D::CDriverCaps& caps = driver->getCaps();
  // The 3.0 model must match exactly, whereas the 2.0 check also accepts a configured 3.0.
  return caps.renderableFormats[FormatA16B16G16R16F] && caps.pixelShaderMajor >= 3 &&
         pixelShaderModel == PixelShader30 &&
         (caps.renderableFormats[FormatR16F] || caps.renderableFormats[FormatR32F]);
}

// With the default split of 0.9 the scene fills [0, 0.9] and the sky [0.9, 1], so the sky stays
// behind the scene whatever its own distances are.
void CSceneRenderContext::getDepthRange(float& minZ, float& maxZ) const {
  if (skyFlag) {
    minZ = depthSplit;
    maxZ = 1.0f;
  } else {
    minZ = 0.0f;
    maxZ = depthSplit;
  }
}

// The range depends on skyFlag and depthSplit at the time of the call, so call this again after
// changing either of them or the frustum.
void CSceneRenderContext::applyCamera() {
  if (!driver || !frustum) return;
  driver->setInfiniteFrustum(frustum->getRight(), frustum->getTop(), frustum->getNear(),
                             InfiniteDepthFactor);
  float minZ = 0.0f, maxZ = 1.0f;
  getDepthRange(minZ, maxZ);
  driver->setDepthRange(minZ, maxZ);
}

void CSceneRenderContext::readBackModelMatrices() {
  if (driver) shadingContext.loadDriverMatrices();
}

void CSceneRenderContext::resetModelMatrices() {
  if (driver) {
    driver->setModelMatrix(Util::CMatrix34::Identity);
    driver->setVertexShaderConstantMVP(0);
  }
  // Comes after the driver has its identity matrix, since the read-back takes the matrices from
  // the driver. The assignments below hold even without a driver.
  readBackModelMatrices();
  shadingContext.ModelMatrix = Util::CMatrix34::Identity;
  shadingContext.InvertedModelMatrix = Util::CMatrix34::Identity;
  // With an identity model matrix, local space is world space, so the camera's world position
  // serves as the local viewer.
  if (frustum) shadingContext.LocalViewer = frustum->getMatrix().getTrans();
}

void CSceneRenderContext::CRenderLists::clear() {
  lights.clear();
  visible.clear();
  viewSpace.clear();
  scratch.clear();
  drawnLast.clear();
  skipped.clear();
  lateQueue.clear();
}

CSceneRenderContext::CRenderLists& CSceneRenderContext::getRenderLists(bool sky) {
  // Probes render only from top-level renders, so deeper levels never occur; clamp anyway.
  const uint32_t depth = probeDepth < MaxProbeDepth ? probeDepth : MaxProbeDepth;
  // Each array has MaxProbeDepth + 1 = 2 records, so a depth of 3 would share record 1 with depth
  // 1.
  return sky ? skyRenderLists[depth] : renderLists[depth];
}

CMaterialBase* CSceneRenderContext::getUtilityMaterial(uint32_t which) const {
  return which < NumUtilityMaterials ? utilityMaterials[which].get() : nullptr;
}

// Null until initVolumetricPasses has run, which init skips when pixel shaders 3.0 are
// unavailable.
CMaterialBase* CSceneRenderContext::getSpotDepthMaterial() const { return extraMaterials[0].get(); }

// Clearing each pointer after its delete makes a repeated call harmless; initVertexBuffers,
// release and the destructor all come through here.
void CSceneRenderContext::releaseVertexBuffers() {
  delete pointVertexBuffer;
  pointVertexBuffer = nullptr;
  delete quadVertexBuffer;
  quadVertexBuffer = nullptr;
}

}  // namespace Engine
