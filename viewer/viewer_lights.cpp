// Light markers, picking a light with the mouse and moving it with the translation gizmo.
#include <cfloat>
#include <cmath>

#include "driver3d/state_block.h"
#include "engine/scene.h"
#include "platform/gui/first_person_camera.h"
#include "util/math/aabbox.h"
#include "util/math/matrix34.h"
#include "viewer/scene_viewer.h"

namespace Viewer {

namespace {

const Util::CRGBA Yellow(255, 255, 0, 255);
const Util::CRGBA Orange(255, 125, 32, 255);
const Util::CRGBA White(255, 255, 255, 255);
const uint8_t MarkerAlpha = 63;

// Axis i in row i, the translation in row 3, (0, 0, 0, 1) in the last column.
gfx::Matrix toDeviceMatrix(const Util::CMatrix34& matrix) {
  const Util::CVector axes[] = {matrix.getI(), matrix.getJ(), matrix.getK(), matrix.t};
  gfx::Matrix out;
  for (int row = 0; row < 4; ++row) {
    out.m[row][0] = axes[row].x;
    out.m[row][1] = axes[row].y;
    out.m[row][2] = axes[row].z;
    out.m[row][3] = row == 3 ? 1.0f : 0.0f;
  }
  return out;
}

// The reverse of toDeviceMatrix. The last column is dropped, so only a matrix whose last column is
// (0, 0, 0, 1) comes through unchanged.
Util::CMatrix34 fromDeviceMatrix(const gfx::Matrix& matrix) {
  const auto row = [&matrix](int r) {
    return Util::CVector(matrix.m[r][0], matrix.m[r][1], matrix.m[r][2]);
  };
  Util::CMatrix34 out;
  out.setRot(row(0), row(1), row(2));
  out.t = row(3);
  return out;
}

// Copies element by element without transposing, so any type with a 4 by 4 member m will do, such
// as the camera controller's matrices.
template <class TMatrix4>
gfx::Matrix toGfx(const TMatrix4& matrix) {
  gfx::Matrix out;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out.m[r][c] = matrix.m[r][c];
  return out;
}

void collectLights(Engine::CScene& scene, std::vector<Engine::CLight*>& lights) {
  for (Engine::CInstance* instance : scene.getLights())
    lights.push_back(static_cast<Engine::CLight*>(instance));
}

}  // namespace

// Builds an octahedron with one corner on each half axis, lightSelectorSize from the centre: four
// triangles meet at the top corner 0 and four at the bottom corner 5. pickLights tests a box of
// the same half size, which encloses the marker.
bool CSceneViewer::initLightWidget() {
  if (!driver) return false;
  const float s = lightSelectorSize;
  const Util::CVector positions[] = {{0, s, 0},  {s, 0, 0},  {0, 0, s},
                                     {-s, 0, 0}, {0, 0, -s}, {0, -s, 0}};
  const uint16_t triangles[] = {0, 2, 1, 0, 1, 4, 0, 4, 3, 0, 3, 2,
                                3, 5, 2, 2, 5, 1, 1, 5, 4, 4, 5, 3};
  return lightWidget.build(driver.get(), positions, 6, triangles, 8);
}

// Draws the marker in up to two passes. The first shows, blended and without writing depth, the
// parts that lie behind the scene; the second draws the visible parts opaque. The order matters:
// culling is off, so after the opaque pass the marker's own far faces would pass the greater test
// and blend over its near ones.
void CSceneViewer::drawLightMarker(const Util::CMatrix34& world, Util::CRGBA colour, bool wireframe,
                                   bool showHidden) {
  driver->setVertexShader(nullptr);
  driver->setModelMatrix(world);
  Driver3D::CStateBlock block;
  block.setConstantColor(Util::CRGBA(colour.r, colour.g, colour.b, MarkerAlpha));
  block.setCullMode(Driver3D::CullNone);
  block.setFillMode(wireframe ? Driver3D::FillWireframe : Driver3D::FillSolid);
  if (showHidden) {
    block.setBlend(true);
    block.setBlendFactors(Driver3D::BlendSrcAlpha, Driver3D::BlendInvSrcColor);
    block.setZFunc(Driver3D::CompareGreater);
    block.setZWrite(false);
    driver->setupStateBlock(block);
    lightWidget.draw();
  }
  block.setBlend(false);
  block.setZFunc(Driver3D::CompareLessEqual);
  block.setZWrite(true);
  driver->setupStateBlock(block);
  lightWidget.draw();
}

bool CSceneViewer::computeMouseRay(Util::CRay& ray) {
  const int width = lastWindowState.width;
  const int height = lastWindowState.height;
  // Besides rejecting a mouse outside the window, this keeps a width or height of zero from
  // reaching the divisions below.
  if (mouseX < 0 || mouseY < 0 || mouseX >= width || mouseY >= height) return false;
  Engine::CFrustum* camera = selectedCamera();
  // Maps the pixel onto the near plane's rectangle: in a window 800 wide, x = 400 falls halfway
  // between left and right. Rows count downwards, so y starts from the top.
  const float x = camera->getLeft() + (camera->getRight() - camera->getLeft()) *
                                          static_cast<float>(mouseX) / static_cast<float>(width);
  const float y = camera->getTop() + (camera->getBottom() - camera->getTop()) *
                                         static_cast<float>(mouseY) / static_cast<float>(height);
  ray = camera->getMatrix() *
        Util::CRay(Util::CVector(0, 0, 0), Util::CVector(x, y, camera->getNear()));
  return true;
}

// Draws the markers and finds the light under the mouse in one pass. The result stays in
// hoveredLight, where pickOnButtonDown takes it up at the next click. Without a ray the markers
// are still drawn but nothing is hovered.
void CSceneViewer::pickLights() {
  std::vector<Engine::CLight*> lights;
  if (scene) collectLights(*scene, lights);
  Util::CRay mouseRay;
  const bool hasRay = computeMouseRay(mouseRay);
  hoveredLight = nullptr;
  float nearest = FLT_MAX;
  const Util::CAABBox box(Util::CVector(-lightSelectorSize, -lightSelectorSize, -lightSelectorSize),
                          Util::CVector(lightSelectorSize, lightSelectorSize, lightSelectorSize));
  for (Engine::CLight* light : lights) {
    // The selected light is left for the end, where it is drawn as a white wireframe, yet it still
    // takes part in the hit test and can hide a light behind it.
    if (light != selectedLight.get()) drawLightMarker(light->getWorldMatrix(), Yellow, false, true);
    if (!hasRay) continue;
    Util::CVector hit;
    // The ray is moved into the light's own space, so one box around the origin serves every
    // light, however it is turned or scaled.
    if (!box.intersectRay(light->getInvertedWorldMatrix() * mouseRay, hit)) continue;
    // Lights may be scaled differently: only distances in world space compare.
    const float distance = (light->getWorldMatrix() * hit - mouseRay.origin).norm();
    // Distances are in world units: a hit 5 units away in the space of a light scaled by 2 is 10
    // away here and loses to one at 8.
    if (distance < nearest) {
      nearest = distance;
      hoveredLight = light;
    }
  }
  Engine::CLight* hovered = hoveredLight.get();
  // The orange marker goes over the yellow one already drawn in the same place, which the
  // less-or-equal depth test lets through.
  if (hovered && hovered != selectedLight.get())
    drawLightMarker(hovered->getWorldMatrix(), Orange, false, true);
  if (Engine::CLight* selected = selectedLight.get()) {
    drawLightMarker(selected->getWorldMatrix(), White, true, true);
    if (windowRecord && windowRecord->device) gizmo.render(windowRecord->device);
  }
}

void CSceneViewer::renderGui() {
  driver->setViewport(Driver3D::CViewport());
  driver->setModelMatrix(Util::CMatrix34::Identity);
  if (cameraController)
    driver->setViewMatrix(fromDeviceMatrix(toGfx(cameraController->viewMatrix())));
  driver->setVertexShader(nullptr);
  if (scene && drawWireframe) scene->drawWireframe(renderContext);
  if (scene && drawNormals) {
    scene->drawNormals(renderContext, 2.0f);
    scene->drawTangents(renderContext, 2.0f);
    scene->drawBinormals(renderContext, 2.0f);
  }
  // Markers and gizmo come before updateGui, so that the dialog is drawn after them.
  if (canPickLights()) pickLights();
  driver->setDepthRange(0.0f, 1.0f);
  updateGui();
}

// True only when the click selects a different light; a click on the selected one is left for
// others to handle.
bool CSceneViewer::pickOnButtonDown(sys::MessageId message) {
  if (message != sys::MessageId::LButtonDown || !guiVisible || !canPickLights()) return false;
  Engine::CLight* hovered = hoveredLight.get();
  if (!hovered || hovered == selectedLight.get()) return false;
  selectedLight = hovered;
  // The gizmo must jump to the new light at once, or followGizmo would move that light to where
  // the gizmo last stood.
  gizmo.setWorldMatrix(toDeviceMatrix(hovered->getWorldMatrix()));
  return true;
}

// The gizmo has first call on a message, and what it uses goes no further, so dragging a light
// does not turn the camera as well.
std::intptr_t CSceneViewer::routeToGizmoAndCamera(sys::Window* window, sys::MessageId message,
                                                  std::uintptr_t wparam, std::intptr_t lparam) {
  if (guiVisible && selectedLight.get() && gizmo.msgProc(window, message, wparam, lparam)) return 1;
  // The wheel's turn is the signed high word: 0xFF88 there becomes -120, which without the 16-bit
  // cast would read as 65416.
  if (message == sys::MessageId::MouseWheel) turnWheel(static_cast<int16_t>(wparam >> 16));
  // The controller moves only the user camera, so it gets no messages while a scene camera is
  // selected.
  if (cameraController && selectedCamera() == &userFrustum)
    cameraController->handleMessage(message, wparam, lparam);
  return 0;
}

void CSceneViewer::followGizmo() {
  Engine::CLight* light = selectedLight.get();
  if (!light) return;
  const Util::CMatrix34 placed = fromDeviceMatrix(gizmo.getWorldMatrix());
  // Leaves the light's local matrix untouched while the gizmo has not moved.
  if (placed == light->getWorldMatrix()) return;
  Engine::CInstance* parent = light->getParent();
  // The gizmo works in world space, but a light is placed relative to its parent: with an
  // unrotated, unscaled parent at x = 10 and the gizmo at x = 12, the local x becomes 2.
  light->setLocalMatrix(parent ? parent->getInvertedWorldMatrix() * placed : placed);
}

// Without a camera controller the gizmo keeps its former matrices and gets only the window size
// and scale.
void CSceneViewer::feedGizmo() {
  if (cameraController) {
    gizmo.setProjection(fov, aspectRatio, toGfx(cameraController->projMatrix()));
    gizmo.setViewMatrix(toGfx(cameraController->viewMatrix()));
  }
  gizmo.setWindowSize(static_cast<unsigned>(lastWindowState.width),
                      static_cast<unsigned>(lastWindowState.height));
  gizmo.setScreenScale(gizmoScreenScale);
}

}  // namespace Viewer
