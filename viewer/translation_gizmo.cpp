/*
 * Draws a move handle and turns mouse messages into changes of its world translation. Each message
 * and each render first rebuilds the scaled world from the world and view matrices, so the view
 * must be current by then. Picking and dragging cast a ray from the mouse back into gizmo space,
 * where an arrow is one unit long whatever its size on screen. A button press on a handle freezes
 * the inverse matrix, the scaled world and the grabbed point, and moves are measured against these
 * until the button is released. Rendering draws the same handles twice, first the hidden parts and
 * then the visible ones.
 */
#include "viewer/translation_gizmo.h"

#include <cmath>
#include <cstring>

#include "platform/d3dx/matrix.h"
#include "platform/d3dx/mesh.h"
#include "platform/gfx/device.h"
#include "util/math/aabbox.h"
#include "util/math/plane.h"

namespace Viewer {

namespace {

using TMatrix = CTranslationGizmo::TMatrix;

// In gizmo units, and equal to the shaft's radius, so an arrow's box just encloses its shaft.
const float PickHalfWidth = 0.05f;
const float Pi = 3.14159265358979f;
const gfx::ColorValue Red{1, 0, 0, 1};
const gfx::ColorValue Yellow{1, 1, 0, 1};
const gfx::ColorValue Blue{0, 0, 1, 1};
const gfx::ColorValue Green{0, 1, 0, 1};
const gfx::ColorValue HighlightAmbient{0.8f, 0.8f, 0.8f, 0.8f};
const gfx::ColorValue NormalAmbient{0.2f, 0.2f, 0.2f, 0};
const gfx::ColorValue White{1, 1, 1, 0};
// The layer's fixed-function path has no lights: what a head-on directional light would add to
// the handle's colour becomes part of its emissive colour instead.
const float FacingLightShare = 0.6f;
const uint32_t HiddenPartFactor = 0x3F000000u;

TMatrix identity() { return d3dx::matrixIdentity(); }

TMatrix zeroMatrix() {
  TMatrix zero;
  std::memset(&zero, 0, sizeof zero);
  return zero;
}

TMatrix scaling(float x, float y, float z) {
  TMatrix s = identity();
  s.m[0][0] = x;
  s.m[1][1] = y;
  s.m[2][2] = z;
  return s;
}

TMatrix translation(float x, float y, float z) {
  TMatrix t = identity();
  t.m[3][0] = x;
  t.m[3][1] = y;
  t.m[3][2] = z;
  return t;
}

// With row vectors, an angle of -Pi / 2 sends +x to +z and +z to -x; drawHandle and drawHandles
// rely on both.
TMatrix rotationY(float angle) {
  TMatrix r = identity();
  r.m[0][0] = std::cos(angle);
  r.m[0][2] = -std::sin(angle);
  r.m[2][0] = std::sin(angle);
  r.m[2][2] = std::cos(angle);
  return r;
}

// An angle of Pi / 2 sends +x to +y, which is how the Y arrow is made from the X one.
TMatrix rotationZ(float angle) {
  TMatrix r = identity();
  r.m[0][0] = std::cos(angle);
  r.m[0][1] = std::sin(angle);
  r.m[1][0] = -std::sin(angle);
  r.m[1][1] = std::cos(angle);
  return r;
}

TMatrix operator*(const TMatrix& a, const TMatrix& b) { return d3dx::matrixMultiply(a, b); }

TMatrix inverseOrZero(const TMatrix& m) {
  TMatrix inverse;
  return d3dx::matrixInverse(m, inverse) ? inverse : zeroMatrix();
}

Util::CVector transformPoint(const Util::CVector& p, const TMatrix& m) {
  const d3dx::Vector3 out = d3dx::vec3TransformCoord({p.x, p.y, p.z}, m);
  return Util::CVector(out.x, out.y, out.z);
}

// Rows of the pick boxes, in the order they are tested: the first hit decides.
struct CPickBox {
  int handle;
  Util::CVector min, max;
};

const float S = PickHalfWidth;
// The three arrow boxes overlap around the origin, so a ray through the centre picks X. The plane
// handles are drawn as cubes 0.1 wide but picked over 0.2 in their plane, from 0.9 to 1.1, which
// makes them easier to hit.
const CPickBox PickBoxes[] = {
    {CTranslationGizmo::HandleX, {0, -S, -S}, {1, S, S}},
    {CTranslationGizmo::HandleY, {-S, 0, -S}, {S, 1, S}},
    {CTranslationGizmo::HandleZ, {-S, -S, 0}, {S, S, 1}},
    {CTranslationGizmo::HandleXZ, {0.9f, -S, 0.9f}, {1.1f, S, 1.1f}},
    {CTranslationGizmo::HandleXY, {0.9f, 0.9f, -S}, {1.1f, 1.1f, S}},
    {CTranslationGizmo::HandleYZ, {-S, 0.9f, 0.9f}, {S, 1.1f, 1.1f}},
};

gfx::ColorValue handleColour(int handle) {
  switch (handle) {
    case CTranslationGizmo::HandleX:
      return Red;
    case CTranslationGizmo::HandleY:
      return Yellow;
    case CTranslationGizmo::HandleZ:
      return Blue;
    default:
      return Green;
  }
}

}  // namespace

CTranslationGizmo::CTranslationGizmo()
    : view(identity()),
      world(identity()),
      projection(identity()),
      scaledWorld(identity()),
      dragStartInverse(identity()),
      dragStartScaledWorld(identity()) {}

CTranslationGizmo::~CTranslationGizmo() { releaseDeviceObjects(); }

// The matrix is used for drawing, while the angle (in radians, vertical) and the aspect ratio are
// used for picking. The three must describe the same projection, or the mouse would hit handles
// away from where they are drawn.
void CTranslationGizmo::setProjection(float fieldOfView, float aspectRatio, const TMatrix& matrix) {
  fov = fieldOfView;
  aspect = aspectRatio;
  projection = matrix;
}

void CTranslationGizmo::setWindowSize(unsigned width, unsigned height) {
  windowWidth = width;
  windowHeight = height;
}

// Earlier meshes are released first, so a repeated call replaces them instead of leaking them.
gfx::Result CTranslationGizmo::createDeviceObjects(gfx::Device* device) {
  releaseDeviceObjects();
  gfx::Result result = d3dx::createCylinder(device, 0.05f, 0.05f, 1.0f, 12, 1, &shaft);
  if (gfx::failed(result)) return result;
  // The zero radius is at the cylinder's negative z end, which rotationY(-Pi / 2) turns toward +x,
  // so the cone points away from the centre.
  result = d3dx::createCylinder(device, 0.0f, 0.1f, 1.0f, 12, 1, &cone);
  if (gfx::failed(result)) releaseDeviceObjects();
  result = d3dx::createBox(device, 0.1f, 0.1f, 0.1f, &box);
  if (gfx::failed(result)) releaseDeviceObjects();
  return result;
}

gfx::Result CTranslationGizmo::releaseDeviceObjects() {
  gfx::safeRelease(shaft);
  gfx::safeRelease(cone);
  gfx::safeRelease(box);
  return gfx::Result::Ok;
}

void CTranslationGizmo::updateScaledWorld() {
  const Util::CVector position(world.m[3][0], world.m[3][1], world.m[3][2]);
  // Depth of the gizmo in front of the camera. Growing with depth cancels the shrinking of
  // perspective: with a screen scale of 0.1 and a depth of 50 the arrows are 5 units long, if the
  // world matrix has no scale of its own. Behind the camera the scale is 0 and the gizmo collapses
  // to a point.
  float z = transformPoint(position, view).z;
  if (z < 0.0f) z = 0.0f;
  const float scale = screenScale * z;
  // The scale stands on the left so that it acts in local space and leaves the world translation
  // as it is.
  scaledWorld = scaling(scale, scale, scale) * world;
}

// Uses the scaled world as last computed, so updateScaledWorld must run first, as msgProc does.
TMatrix CTranslationGizmo::pickMatrix() const { return inverseOrZero(scaledWorld * view); }

// At depth 1 in view space the visible half height is tan(fov / 2) and the half width is that
// times the aspect ratio. With a field of view of 90 degrees and an aspect of 1, x = 0.5 and y = 0
// give the point (0.5, 0, 1). The camera's origin and this point are both taken through the
// inverse, and the direction between them is not normalised.
Util::CRay CTranslationGizmo::pickRay(float x, float y, const TMatrix& inverse) const {
  const float t = std::tan(fov * 0.5f);
  const Util::CVector origin = transformPoint(Util::CVector(0, 0, 0), inverse);
  const Util::CVector through = transformPoint(Util::CVector(x * t * aspect, y * t, 1), inverse);
  return Util::CRay(origin, through - origin);
}

int CTranslationGizmo::pick(float x, float y) {
  const Util::CRay ray = pickRay(x, y, pickMatrix());
  for (const CPickBox& pickBox : PickBoxes)
    if (Util::CAABBox(pickBox.min, pickBox.max).intersectRay(ray)) return pickBox.handle;
  return HandleNone;
}

Util::CVector CTranslationGizmo::dragPoint(float x, float y, int handle,
                                           const TMatrix& inverse) const {
  const Util::CRay ray = pickRay(x, y, inverse);
  // The direction through the middle of the screen rather than through the mouse, so that the
  // plane chosen below stays the same for a whole drag.
  const Util::CVector v = pickRay(0, 0, inverse).direction;
  const Util::CVector X(1, 0, 0), Y(0, 1, 0), Z(0, 0, 1);
  Util::CVector normal;
  switch (handle) {
    case HandleX:
      // This double product is v without its part along the axis: v = (1, 2, 3) gives (0, 2, 3)
      // for X. The plane therefore contains the axis and faces the viewer as squarely as it can.
      normal = Util::crossProduct(Util::crossProduct(X, v), X);
      break;
    case HandleY:
      normal = Util::crossProduct(Util::crossProduct(Y, v), Y);
      break;
    case HandleZ:
      normal = Util::crossProduct(Util::crossProduct(Z, v), Z);
      break;
    case HandleXZ:
      normal = Y;
      break;
    case HandleYZ:
      normal = X;
      break;
    case HandleXY:
      normal = Z;
      break;
    default:
      return Util::CVector(0, 0, 0);
  }
  Util::CVector q;
  if (!Util::CPlane(normal, 0.0f).intersectRay(ray, q)) return Util::CVector(0, 0, 0);
  // The ray meets the plane beside the axis as a rule; dropping the other coordinates keeps the
  // movement on the handle's own line or plane.
  switch (handle) {
    case HandleX:
      return Util::CVector(q.x, 0, 0);
    case HandleY:
      return Util::CVector(0, q.y, 0);
    case HandleZ:
      return Util::CVector(0, 0, q.z);
    case HandleXZ:
      return Util::CVector(q.x, 0, q.z);
    case HandleYZ:
      return Util::CVector(0, q.y, q.z);
    default:
      return Util::CVector(q.x, q.y, 0);
  }
}

void CTranslationGizmo::toDeviceCoordinates(std::intptr_t lParam, float& x, float& y) const {
  // Each half is read as a signed 16-bit number, since a position left of or above the window is
  // negative.
  const int mouseX = static_cast<int16_t>(lParam & 0xFFFF);
  const int mouseY = static_cast<int16_t>((lParam >> 16) & 0xFFFF);
  x = windowWidth == 0 ? 0.0f : static_cast<float>(mouseX) / static_cast<float>(windowWidth);
  y = windowHeight == 0 ? 0.0f : static_cast<float>(mouseY) / static_cast<float>(windowHeight);
  // Maps 0..1 to -1..1 and turns y upward: in an 800 x 600 window the mouse at (600, 150) gives
  // (0.5, 0.5).
  x = x * 2.0f - 1.0f;
  y = 1.0f - y * 2.0f;
}

bool CTranslationGizmo::msgProc(sys::Window*, sys::MessageId message, std::uintptr_t,
                                std::intptr_t lParam) {
  updateScaledWorld();
  float x = 0.0f, y = 0.0f;
  toDeviceCoordinates(lParam, x, y);
  if (message == sys::MessageId::LButtonDown) {
    const int handle = pick(x, y);
    if (handle == HandleNone) return false;
    activeHandle = handle;
    dragging = true;
    // Taken before the drag changes the world matrix. With a live inverse, each move would shift
    // the space in which the next one is measured.
    dragStartInverse = pickMatrix();
    dragStartScaledWorld = scaledWorld;
    dragStartPoint = dragPoint(x, y, handle, dragStartInverse);
    return true;
  }
  if (message == sys::MessageId::LButtonUp && dragging) {
    dragging = false;
    return true;
  }
  if (message == sys::MessageId::MouseMove && dragging) {
    // Measured from the grabbed point, so the gizmo does not jump to put its centre under the
    // mouse.
    const Util::CVector moved = dragPoint(x, y, activeHandle, dragStartInverse) - dragStartPoint;
    // The offset goes through the scaled world of the drag's start, which yields the starting
    // position plus the offset in world units. With a scale of 5, an offset of 0.2 along X moves
    // the gizmo by 1 unit along its local X axis.
    const Util::CVector position = transformPoint(moved, dragStartScaledWorld);
    // Only the translation row is written; rotation and scale stay as they were set.
    world.m[3][0] = position.x;
    world.m[3][1] = position.y;
    world.m[3][2] = position.z;
    return true;
  }
  if (message == sys::MessageId::MouseMove || message == sys::MessageId::LButtonUp)
    activeHandle = pick(x, y);
  // Updating the highlight does not use up the message, so the caller can still act on it.
  return false;
}

gfx::Result CTranslationGizmo::render(gfx::Device* device) {
  updateScaledWorld();
  // Meshes whose creation failed are not drawn: there is nothing to draw them from.
  if (!device || !hasDeviceObjects()) return gfx::Result::Ok;
  using gfx::RenderState;
  // Without shaders the device uses the fixed-function path, which the lighting, material and
  // texture stage settings below belong to.
  device->setPixelShader(nullptr);
  device->setVertexShader(nullptr);
  device->setRenderState(RenderState::Lighting, 1);
  device->setRenderState(RenderState::Ambient, 0xFFFFFFFFu);
  device->setRenderState(RenderState::StencilEnable, 0);
  device->setRenderState(RenderState::ZEnable, 1);
  device->setRenderState(RenderState::ZWriteEnable, 1);
  device->setRenderState(RenderState::AlphaTestEnable, 0);
  device->setRenderState(RenderState::CullMode, static_cast<uint32_t>(gfx::CullMode::Ccw));
  device->setRenderState(RenderState::SpecularEnable, 1);
  device->setRenderState(RenderState::FogEnable, 0);
  device->setRenderState(RenderState::FillMode, static_cast<uint32_t>(gfx::FillMode::Solid));
  device->setTransform(gfx::TransformType::View, &view);
  device->setTransform(gfx::TransformType::Projection, &projection);
  using gfx::TextureStageState;
  const uint32_t selectArg1 = static_cast<uint32_t>(gfx::TextureOp::SelectArg1);
  const uint32_t disable = static_cast<uint32_t>(gfx::TextureOp::Disable);
  // Stage 0 passes on the lit colour alone and stage 1 is disabled, so a texture left bound by
  // earlier drawing does not show on the handles.
  device->setTextureStageState(0, TextureStageState::ColorOp, selectArg1);
  device->setTextureStageState(0, TextureStageState::ColorArg1, gfx::TextureArg::Diffuse);
  device->setTextureStageState(0, TextureStageState::AlphaOp, selectArg1);
  device->setTextureStageState(0, TextureStageState::AlphaArg1, gfx::TextureArg::Diffuse);
  device->setTextureStageState(1, TextureStageState::ColorOp, disable);
  device->setTextureStageState(1, TextureStageState::AlphaOp, disable);

  // Hidden pass: the parts behind scene geometry show faintly.
  device->setRenderState(RenderState::AlphaBlendEnable, 1);
  device->setRenderState(RenderState::SrcBlend, static_cast<uint32_t>(gfx::Blend::SrcAlpha));
  device->setRenderState(RenderState::DestBlend, static_cast<uint32_t>(gfx::Blend::InvSrcAlpha));
  // Passes only where something nearer is already in the depth buffer. Depth writes are off so
  // that this pass leaves the scene's depth intact for the visible one.
  device->setRenderState(RenderState::ZFunc, static_cast<uint32_t>(gfx::Compare::Greater));
  device->setRenderState(RenderState::ZWriteEnable, 0);
  // The alpha comes from the constant texture factor instead of the material, which gives all
  // hidden parts the same faintness.
  device->setTextureStageState(0, TextureStageState::AlphaArg1, gfx::TextureArg::TFactor);
  device->setRenderState(RenderState::TextureFactor, HiddenPartFactor);
  drawHandles(device);

  // Visible pass.
  device->setRenderState(RenderState::AlphaBlendEnable, 0);
  device->setRenderState(RenderState::ZWriteEnable, 1);
  device->setRenderState(RenderState::ZFunc, static_cast<uint32_t>(gfx::Compare::LessEqual));
  drawHandles(device);

  // Only these states are put back; others set above, such as the cull mode and the transforms,
  // stay as they are for later drawing.
  device->setRenderState(RenderState::SpecularEnable, 0);
  device->setRenderState(RenderState::Lighting, 0);
  device->setRenderState(RenderState::Ambient, 0);
  device->setRenderState(RenderState::ZFunc, static_cast<uint32_t>(gfx::Compare::LessEqual));
  return gfx::Result::Ok;
}

void CTranslationGizmo::drawHandles(gfx::Device* device) {
  // An arrow is modelled along X, so Y and Z need a turn; the plane handles are placed directly by
  // drawHandle.
  drawHandle(device, HandleX, identity());
  drawHandle(device, HandleY, rotationZ(Pi / 2));
  drawHandle(device, HandleZ, rotationY(-Pi / 2));
  drawHandle(device, HandleXZ, identity());
  drawHandle(device, HandleXY, identity());
  drawHandle(device, HandleYZ, identity());
}

void CTranslationGizmo::drawHandle(gfx::Device* device, int handle, const TMatrix& axisTurn) {
  const gfx::ColorValue colour = handleColour(handle);
  gfx::Material material;
  material.diffuse = colour;
  // The device's ambient light is set to white in render, so this value is added in full and the
  // active handle looks brighter.
  material.ambient = handle == activeHandle ? HighlightAmbient : NormalAmbient;
  material.specular = White;
  material.emissive = {colour.r * FacingLightShare, colour.g * FacingLightShare,
                       colour.b * FacingLightShare, 0};
  material.power = 64.0f;
  device->setMaterial(&material);
  // The turn comes first and so happens about the gizmo's own axes, before its scale, rotation and
  // position apply.
  const TMatrix place = axisTurn * scaledWorld;
  switch (handle) {
    case HandleXZ:
      drawMesh(device, box, translation(1, 0, 1) * place);
      return;
    case HandleXY:
      drawMesh(device, box, translation(1, 1, 0) * place);
      return;
    case HandleYZ:
      drawMesh(device, box, translation(0, 1, 1) * place);
      return;
    default:
      break;
  }
  // The cylinders are built along z: turned onto x they run from 0 to 1, the cone's point at 1.
  const TMatrix alongX = rotationY(-Pi / 2) * translation(0.5f, 0, 0);
  // The shaft is squeezed to 0..0.8 and the cone to 0..0.2, then moved to 0.8..1, so they meet at
  // 0.8. Only the length is scaled, not the radius.
  drawMesh(device, shaft, alongX * scaling(0.8f, 1, 1) * place);
  drawMesh(device, cone, alongX * scaling(0.2f, 1, 1) * translation(0.8f, 0, 0) * place);
}

void CTranslationGizmo::drawMesh(gfx::Device* device, d3dx::Mesh* mesh, const TMatrix& transform) {
  device->setTransform(gfx::TransformType::World, &transform);
  mesh->drawSubset(0);
}

}  // namespace Viewer
