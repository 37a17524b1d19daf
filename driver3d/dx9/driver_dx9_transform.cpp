// Transforms, viewport, clip planes, fog and shader constants.
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "driver3d/dx9/driver_dx9.h"
#include "platform/d3dx/matrix.h"
#include "platform/gfx/device.h"
#include "util/base/trace.h"
#include "util/math/matrix34.h"
#include "util/math/matrix4.h"
#include "util/math/plane.h"
#include "util/math/vector.h"

namespace Driver3D {

namespace {

// Copies raw bytes without transposing, so both types must store their elements in the same order
// and size; the caller picks the orientation.
gfx::Matrix toDevice(const Util::CMatrix4& matrix) {
  gfx::Matrix out;
  std::memcpy(out.m, matrix.m, sizeof(out.m));
  return out;
}

Util::CMatrix4 fromDevice(const gfx::Matrix& matrix) {
  Util::CMatrix4 out;
  std::memcpy(out.m, matrix.m, sizeof(out.m));
  return out;
}

// The row-vector form: the 3 x 3 part transposed, the translation in the last row.
Util::CMatrix4 deviceForm(const Util::CMatrix34& matrix) {
  // Only the first three columns are written; the fourth comes from the default-constructed
  // matrix. The index r + 3 * c sets the element order: out(0, 1) reads element 3 and out(1, 0)
  // reads element 1. A translation of (5, 0, 0) ends up as out(3, 0) = 5.
  Util::CMatrix4 out;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out(r, c) = matrix.m.m[r + 3 * c];
  out(3, 0) = matrix.t.x;
  out(3, 1) = matrix.t.y;
  out(3, 2) = matrix.t.z;
  return out;
}

uint32_t fogColourArgb(const Util::CRGBA& colour) {
  return gfx::colorArgb(colour.a, colour.r, colour.g, colour.b);
}

}  // namespace

// Checks against the size of the stored arrays, not the device's own limit. Where the device
// supports fewer planes, a higher index can still be set and enabled, but sendClipPlanes leaves it
// out of the mask and the upload.
void CDriverDX9::checkClipPlaneIndex(uint32_t index) const {
  if (index >= CTransformState::MaxClipPlanes)
    throw std::out_of_range("clip plane index " + std::to_string(index) + " is not below " +
                            std::to_string(CTransformState::MaxClipPlanes));
}

// --- Setting transforms ---

bool CDriverDX9::setModelMatrix(const Util::CMatrix34& matrix) {
  // An equal matrix keeps the cached forms and the device's copy in use. A real change touches
  // three independent marks, for the model forms, the fixed-function upload and the combined
  // shader matrices, each settled by a different method.
  if (matrix == transform.model) return true;
  transform.model = matrix;
  transform.modelStale = true;
  transform.worldSent = false;
  transform.shaderMatricesStale = true;
  return true;
}

bool CDriverDX9::setViewMatrix(const Util::CMatrix34& matrix) {
  if (matrix == transform.view) return true;
  transform.view = matrix;
  transform.viewStale = true;
  transform.viewSent = false;
  transform.shaderMatricesStale = true;
  // sendClipPlanes reads both marks: the first lets it compute the clip-space conversion at all,
  // the second tells it that converted planes are out of date. It clears only the second.
  transform.viewOrProjectionSet = transform.viewOrProjectionChanged = true;
  return true;
}

namespace {

void markProjectionChanged(CTransformState& state, bool stale) {
  state.projectionStale = stale;
  state.projectionSent = false;
  state.shaderMatricesStale = true;
  state.viewOrProjectionSet = state.viewOrProjectionChanged = true;
}

void setFrustumMode(CTransformState& state, int mode, float halfWidth, float halfHeight,
                    float zNear, float farOrQ) {
  const float values[4] = {halfWidth, halfHeight, zNear, farOrQ};
  // The mode is compared too because the last number is a far distance in one frustum mode and q
  // in the other. The bytewise comparison treats 0.0 and -0.0 as different, which only leads to a
  // rebuild.
  if (state.projection == mode && std::memcmp(values, state.frustum, sizeof(values)) == 0) return;
  std::memcpy(state.frustum, values, sizeof(values));
  state.projection = mode;
  markProjectionChanged(state, true);
}

}  // namespace

void CDriverDX9::setProjectionMatrix(const Util::CMatrix4& matrix) {
  // The incoming matrix has the transposed, column-vector orientation that getProjectionMatrix
  // also hands out. Both orientations are stored at once, so nothing is left to derive and the
  // stale mark is passed as false.
  transform.projectionFormT = matrix;
  transform.projectionForm = matrix.transposed();
  transform.projection = CTransformState::Explicit;
  markProjectionChanged(transform, false);
}

void CDriverDX9::setFrustum(float halfWidth, float halfHeight, float zNear, float zFar) {
  setFrustumMode(transform, CTransformState::Frustum, halfWidth, halfHeight, zNear, zFar);
}

void CDriverDX9::setInfiniteFrustum(float halfWidth, float halfHeight, float zNear, float q) {
  setFrustumMode(transform, CTransformState::InfiniteFrustum, halfWidth, halfHeight, zNear, q);
}

void CDriverDX9::setOrtho2D(float width, float height, bool flipY) {
  // The size and flip values survive a switch to another projection, so the mode must match too.
  // Otherwise going back from a frustum to the same 2D size would leave the frustum in place.
  if (transform.projection == CTransformState::Ortho2D && transform.orthoWidth == width &&
      transform.orthoHeight == height && transform.orthoFlipY == flipY)
    return;
  transform.orthoWidth = width;
  transform.orthoHeight = height;
  transform.orthoFlipY = flipY;
  transform.projection = CTransformState::Ortho2D;
  markProjectionChanged(transform, true);
}

// --- Derived matrices ---

void CDriverDX9::updateModelForm() {
  if (!transform.modelStale) return;
  transform.modelForm = deviceForm(transform.model);
  transform.modelFormT = transform.modelForm.transposed();
  transform.modelStale = false;
}

void CDriverDX9::updateViewForm() {
  if (!transform.viewStale) return;
  transform.viewForm = deviceForm(transform.view);
  transform.viewStale = false;
}

void CDriverDX9::updateProjectionForm() {
  // An explicit matrix was stored complete by setProjectionMatrix. Going on would overwrite it
  // with one built from old frustum values.
  if (!transform.projectionStale || transform.projection == CTransformState::Explicit) {
    transform.projectionStale = false;
    return;
  }
  const float* f = transform.frustum;
  Util::CMatrix4 projection;
  switch (transform.projection) {
    case CTransformState::Ortho2D: {
      // Flipping swaps the two edges. With a height of 480 and no flip, y = 0 lands at -1 and y =
      // 480 at +1; with the flip, y = 0 lands at +1, the top of the screen.
      const float bottom = transform.orthoFlipY ? transform.orthoHeight : 0.0f;
      const float top = transform.orthoFlipY ? 0.0f : transform.orthoHeight;
      projection = fromDevice(
          d3dx::matrixOrthoOffCenterLH(0.0f, transform.orthoWidth, bottom, top, 0.0f, 1.0f));
      break;
    }
    case CTransformState::Frustum:
      projection =
          fromDevice(d3dx::matrixPerspectiveOffCenterLH(-f[0], f[0], -f[1], f[1], f[2], f[3]));
      break;
    default:  // infinite frustum: q in place of the far-plane terms
      projection = Util::CMatrix4();
      projection(0, 0) = f[2] / f[0];
      projection(1, 1) = f[2] / f[1];
      projection(2, 0) = 0.0f;
      projection(2, 1) = 0.0f;
      // A point at view depth z gets depth q * (z - near) and w = z, so after the divide the depth
      // is q * (1 - near / z). With near = 1 and q = 1, z = 1 gives 0, z = 2 gives 0.5 and z = 10
      // gives 0.9; q is the limit for points at infinity.
      projection(2, 2) = f[3];
      projection(2, 3) = 1.0f;
      projection(3, 2) = -f[2] * f[3];
      projection(3, 3) = 0.0f;
      break;
  }
  transform.projectionForm = projection;
  transform.projectionFormT = projection.transposed();
  transform.projectionStale = false;
}

void CDriverDX9::updateShaderMatrices() {
  // The three parts must be current before the product is taken. Their stale marks are separate
  // from shaderMatricesStale, so a getter that has already refreshed one part does not hide the
  // change from the combined matrices.
  updateModelForm();
  updateViewForm();
  updateProjectionForm();
  if (!transform.shaderMatricesStale) return;
  // With row vectors the leftmost matrix applies first: model, then view, then projection. The
  // results are transposed last, for readers that multiply by column vectors.
  const Util::CMatrix4 modelView = transform.modelForm * transform.viewForm;
  transform.modelViewT = modelView.transposed();
  transform.modelViewProjectionT = (modelView * transform.projectionForm).transposed();
  transform.shaderMatricesStale = false;
}

// --- Getters ---

void CDriverDX9::getModelMatrix(Util::CMatrix34& matrix) { matrix = transform.model; }

void CDriverDX9::getViewMatrix(Util::CMatrix34& matrix) { matrix = transform.view; }

void CDriverDX9::getModelViewMatrix(Util::CMatrix34& matrix) {
  updateShaderMatrices();
  const Util::CMatrix4& mv = transform.modelViewT;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) matrix.m(r, c) = mv(r, c);
  matrix.t = Util::CVector(mv(0, 3), mv(1, 3), mv(2, 3));
}

void CDriverDX9::getModelViewProjMatrix(Util::CMatrix4& matrix) {
  updateShaderMatrices();
  matrix = transform.modelViewProjectionT;
}

void CDriverDX9::getModelViewMatrix4(Util::CMatrix4& matrix) {
  updateShaderMatrices();
  matrix = transform.modelViewT;
}

void CDriverDX9::getShaderMatrices(Util::CMatrix4& modelViewProj, Util::CMatrix4& modelView,
                                   Util::CMatrix4& model) {
  updateShaderMatrices();
  modelViewProj = transform.modelViewProjectionT;
  modelView = transform.modelViewT;
  model = transform.modelFormT;
}

void CDriverDX9::getProjectionMatrix(Util::CMatrix4& matrix) {
  updateProjectionForm();
  matrix = transform.projectionFormT;
}

void CDriverDX9::getModelMatrix4(Util::CMatrix4& matrix) {
  updateModelForm();
  matrix = transform.modelFormT;
}

// Only the projection is applied, so the input must already be in view space. The transform
// divides by w, and the result stays in normalised device coordinates rather than pixels.
void CDriverDX9::project(const Util::CVector& in, Util::CVector& out) {
  updateProjectionForm();
  const d3dx::Vector3 projected =
      d3dx::vec3TransformCoord({in.x, in.y, in.z}, toDevice(transform.projectionForm));
  out = Util::CVector(projected.x, projected.y, projected.z);
}

void CDriverDX9::projectPoints(Util::CVector* out, const Util::CVector* in, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) project(in[i], out[i]);
}

// --- Before each draw ---

void CDriverDX9::sendFixedFunctionTransforms() {
  // With a vertex shader bound nothing is sent and the sent marks stay as they are, so a later
  // fixed-function draw still uploads what changed in the meantime.
  if (boundVertexShader) return;
  updateModelForm();
  updateViewForm();
  updateProjectionForm();
  auto send = [this](gfx::TransformType type, bool& sent, const Util::CMatrix4& matrix) {
    if (sent) return;
    const gfx::Matrix deviceMatrix = toDevice(matrix);
    device->setTransform(type, &deviceMatrix);
    logCall(CDeviceCall::Transform, 0, static_cast<uint32_t>(type), 0);
    sent = true;
  };
  send(gfx::TransformType::World, transform.worldSent, transform.modelForm);
  send(gfx::TransformType::View, transform.viewSent, transform.viewForm);
  send(gfx::TransformType::Projection, transform.projectionSent, transform.projectionForm);
}

void CDriverDX9::sendClipPlanes() {
  CTransformState& t = transform;
  const bool forShader = selectedVertexShader != nullptr;
  bool anyEnabled = false;
  for (bool enabled : t.planeEnabled) anyEnabled = anyEnabled || enabled;
  // Planes given in world space are sent in clip space to shaders, so they must follow the
  // camera and a switch between shader and fixed-function drawing, not only their own changes.
  if (anyEnabled &&
      (forShader != t.planesSentForShader || (forShader && t.viewOrProjectionChanged)))
    t.planeSetChanged = true;
  if (!t.planeSetChanged) return;
  if (forShader != t.planesSentForShader) {
    t.allPlanesMarked = true;
    t.planesSentForShader = forShader;
  }
  if (forShader && t.viewOrProjectionSet) {
    updateViewForm();
    updateProjectionForm();
    gfx::Matrix inverse = toDevice(Util::CMatrix4());
    // Planes transform by the inverse transpose of the matrix that moves points. For example, a
    // matrix that shifts x by 5 turns the plane x - 2 = 0, stored as (1, 0, 0, -2), into (1, 0, 0,
    // -7), which holds the shifted point x = 7.
    d3dx::matrixInverse(toDevice(t.viewForm * t.projectionForm), inverse);
    t.clipPlaneTransform = fromDevice(d3dx::matrixTranspose(inverse));
    t.allPlanesMarked = true;
    // Cleared only on this shader path: a camera change during fixed-function drawing stays
    // pending until planes are next converted for a shader.
    t.viewOrProjectionChanged = false;
  }
  const uint32_t count = std::min<uint32_t>(maxClipPlanes, CTransformState::MaxClipPlanes);
  if (t.enabledPlanesChanged) {
    uint32_t mask = 0;
    for (uint32_t i = 0; i < count; ++i)
      if (t.planeEnabled[i]) mask |= 1u << i;
    sendRenderState(gfx::RenderState::ClipPlaneEnable, mask);
  }
  for (uint32_t i = 0; i < count; ++i) {
    // A disabled plane is skipped, yet the shared marks are cleared at the end. Its update is not
    // lost, because enableClipPlane marks the plane again when it is switched on.
    if (!t.planeEnabled[i] || !(t.planeChanged[i] || t.allPlanesMarked)) continue;
    const Util::CPlane& plane = t.planes[i];
    d3dx::Plane sent{plane.normal.x, plane.normal.y, plane.normal.z, plane.d};
    if (forShader) sent = d3dx::planeTransform(sent, toDevice(t.clipPlaneTransform));
    const float values[4] = {sent.a, sent.b, sent.c, sent.d};
    device->setClipPlane(i, values);
    logCall(CDeviceCall::ClipPlane, i, 0, 0);
    t.planeChanged[i] = false;
  }
  t.planeSetChanged = t.enabledPlanesChanged = t.allPlanesMarked = false;
}

// --- Shader constants ---

void CDriverDX9::setVertexShaderConstant(uint32_t reg, const float* values) {
  if (!device) return;
  device->setVertexShaderConstantF(reg, values, 1);
  logCall(CDeviceCall::VertexConstant, reg, 0, 1);
}

void CDriverDX9::setVertexShaderConstant4f(uint32_t reg, float x, float y, float z, float w) {
  const float values[4] = {x, y, z, w};
  setVertexShaderConstant(reg, values);
}

// Fills the four registers reg to reg + 3, so reg = 4 uses registers 4 to 7. The transposed layout
// lets a shader compute each output component as the dot product of one register and the position.
void CDriverDX9::setVertexShaderConstantMVP(uint32_t reg) {
  updateShaderMatrices();
  if (device) device->setVertexShaderConstantF(reg, transform.modelViewProjectionT.m, 4);
  logCall(CDeviceCall::VertexConstant, reg, 0, 4);
}

void CDriverDX9::setVertexShaderConstantModelView(uint32_t reg) {
  updateShaderMatrices();
  if (device) device->setVertexShaderConstantF(reg, transform.modelViewT.m, 4);
  logCall(CDeviceCall::VertexConstant, reg, 0, 4);
}

void CDriverDX9::setVertexShaderConstantModel(uint32_t reg) {
  updateModelForm();
  if (device) device->setVertexShaderConstantF(reg, transform.modelFormT.m, 4);
  logCall(CDeviceCall::VertexConstant, reg, 0, 4);
}

void CDriverDX9::setPixelShaderConstant4f(uint32_t reg, float x, float y, float z, float w) {
  const float values[4] = {x, y, z, w};
  if (device) device->setPixelShaderConstantF(reg, values, 1);
  logCall(CDeviceCall::PixelConstant, reg, 0, 1);
}

// --- Viewport and depth range ---

void CDriverDX9::setViewport(const CViewport& viewport) {
  // The viewport is given in fractions of the render target and takes effect as a scissor
  // rectangle, which cuts off pixels but does not rescale the picture.
  const CViewport& stored = transform.viewport;
  if (viewport.x == stored.x && viewport.y == stored.y && viewport.width == stored.width &&
      viewport.height == stored.height)
    return;
  uint32_t width = 0, height = 0;
  getRenderTargetSize(width, height);
  auto pixel = [](double value, uint32_t extent) {
    return static_cast<int32_t>(std::min<double>(std::max(value, 0.0), extent));
  };
  // Edges round outwards so that partly covered pixels stay in. On a target 101 pixels wide, x =
  // 0.25 and width = 0.5 give left = floor(25.25) = 25 and right = ceil(75.75) = 76.
  const gfx::Rect scissor{
      pixel(std::floor(double(viewport.x) * width), width),
      pixel(std::floor(double(viewport.y) * height), height),
      pixel(std::ceil((double(viewport.x) + viewport.width) * width), width),
      pixel(std::ceil((double(viewport.y) + viewport.height) * height), height)};
  if (device) device->setScissorRect(&scissor);
  logCall(CDeviceCall::Scissor, 0, 0, 0);
  transform.viewport = viewport;
}

CViewport CDriverDX9::getViewport() { return transform.viewport; }

void CDriverDX9::setDepthRange(float minZ, float maxZ) {
  if (minZ == transform.minZ && maxZ == transform.maxZ) return;
  uint32_t width = 0, height = 0;
  getRenderTargetSize(width, height);
  // The device takes the depth range as part of its viewport, so the rectangle has to be filled in
  // too. It covers the whole target, leaving the cutting to the scissor in setViewport.
  const gfx::Viewport viewport{0, 0, width, height, minZ, maxZ};
  if (device) device->setViewport(&viewport);
  logCall(CDeviceCall::Viewport, 0, 0, 0);
  transform.minZ = minZ;
  transform.maxZ = maxZ;
}

void CDriverDX9::getDepthRange(float& minZ, float& maxZ) {
  minZ = transform.minZ;
  maxZ = transform.maxZ;
}

// --- Clip planes ---

uint32_t CDriverDX9::getMaxClipPlanes() { return maxClipPlanes; }

void CDriverDX9::setClipPlane(uint32_t index, const Util::CPlane& plane) {
  checkClipPlaneIndex(index);
  transform.planes[index] = plane;
  transform.planeChanged[index] = true;
  transform.planeSetChanged = true;
}

void CDriverDX9::getClipPlane(uint32_t index, Util::CPlane& plane) {
  checkClipPlaneIndex(index);
  plane = transform.planes[index];
}

void CDriverDX9::enableClipPlane(uint32_t index, bool enabled) {
  checkClipPlaneIndex(index);
  if (transform.planeEnabled[index] == enabled) return;
  transform.planeEnabled[index] = enabled;
  // A plane switched on must reach the device even if it was set while off.
  if (enabled) transform.planeChanged[index] = true;
  transform.enabledPlanesChanged = transform.planeSetChanged = true;
}

bool CDriverDX9::isClipPlaneEnabled(uint32_t index) {
  checkClipPlaneIndex(index);
  return transform.planeEnabled[index];
}

// --- Fog ---

void CDriverDX9::sendFogColour(const Util::CRGBA& colour, bool always) {
  // Blending that adds the fogged colour (one, one) or multiplies by it (zero, source colour)
  // must see the blend's neutral colour, or the fog would be counted twice.
  Util::CRGBA sent = colour;
  const uint32_t one = static_cast<uint32_t>(gfx::Blend::One);
  const uint32_t zero = static_cast<uint32_t>(gfx::Blend::Zero);
  const uint32_t srcColour = static_cast<uint32_t>(gfx::Blend::SrcColor);
  if (stateCache.blendEnable && stateCache.dstBlend == one)
    sent = Util::CRGBA(0, 0, 0, 255);
  else if (stateCache.blendEnable && stateCache.srcBlend == zero &&
           stateCache.dstBlend == srcColour)
    sent = Util::CRGBA(255, 255, 255, 255);
  // The comparison uses the colour after substitution, so the same requested colour is sent again
  // once a blend change has altered the substitute. Passing always as true skips the comparison.
  if (sent == transform.fogColourSent && !always) return;
  sendRenderState(gfx::RenderState::FogColor, fogColourArgb(sent));
  transform.fogColourSent = sent;
}

void CDriverDX9::setFog(const CFogDesc& fog) {
  CFogDesc& stored = transform.fog;
  if (fog.enabled != stored.enabled) {
    sendRenderState(gfx::RenderState::FogEnable, fog.enabled ? 1 : 0);
    stored.enabled = fog.enabled;
  }
  sendFogColour(fog.colour, false);
  stored.colour = fog.colour;
  if (fog.start != stored.start) {
    // Render states carry 32-bit integers, so the float's bit pattern is passed rather than a
    // converted value: 1.0f goes as 0x3F800000.
    sendRenderState(gfx::RenderState::FogStart, gfx::floatBits(fog.start));
    stored.start = fog.start;
  }
  if (fog.end != stored.end) {
    sendRenderState(gfx::RenderState::FogEnd, gfx::floatBits(fog.end));
    stored.end = fog.end;
  }
}

CFogDesc CDriverDX9::getFog() { return transform.fog; }

void CDriverDX9::enableFog(bool enabled) {
  // Works on a copy: setFog compares with the stored state, so changing that directly would make
  // the call look unchanged and nothing would be sent.
  CFogDesc fog = transform.fog;
  fog.enabled = enabled;
  setFog(fog);
}

bool CDriverDX9::isFogEnabled() { return transform.fog.enabled; }

void CDriverDX9::setFogColor(Util::CRGBA colour) {
  CFogDesc fog = transform.fog;
  fog.colour = colour;
  setFog(fog);
}

void CDriverDX9::setBumpEnvMatrix(uint32_t stage, const float* values) {
  if (stage >= CStateBlock::NumStages)
    throw std::out_of_range("texture stage index " + std::to_string(stage) + " is not below " +
                            std::to_string(CStateBlock::NumStages));
  using gfx::TextureStageState;
  const TextureStageState elements[4] = {
      TextureStageState::BumpEnvMat00, TextureStageState::BumpEnvMat01,
      TextureStageState::BumpEnvMat10, TextureStageState::BumpEnvMat11};
  // The four values hold the 2 x 2 matrix row by row, so values[1] goes to BumpEnvMat01 and
  // values[2] to BumpEnvMat10.
  for (int i = 0; i < 4; ++i) sendStageState(stage, elements[i], gfx::floatBits(values[i]));
}

}  // namespace Driver3D
