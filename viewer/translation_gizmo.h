#pragma once
// The three-axis move handle drawn on a selected light: arrows along the local X, Y and Z axes
// and small boxes for the XZ, XY and YZ planes. It keeps a constant size on screen, highlights
// the handle under the mouse and moves its world translation while a handle is dragged. It draws
// straight through the graphics device with the fixed-function path.
//
// Matrices are the device's: row vectors (p' = p * M), translation in row 3.
#include <cstdint>

#include "platform/gfx/types.h"
#include "platform/system/message.h"
#include "util/math/ray.h"
#include "util/math/vector.h"

namespace gfx {
class Device;
}
namespace d3dx {
class Mesh;
}

namespace Viewer {

class CTranslationGizmo {
 public:
  using TMatrix = gfx::Matrix;
  enum EHandle : int {
    HandleNone = 0,
    HandleX = 1,
    HandleY = 2,
    HandleZ = 3,
    HandleXZ = 4,
    HandleYZ = 5,
    HandleXY = 6,
  };

  CTranslationGizmo();
  ~CTranslationGizmo();
  CTranslationGizmo(const CTranslationGizmo&) = delete;
  CTranslationGizmo& operator=(const CTranslationGizmo&) = delete;

  gfx::Result createDeviceObjects(gfx::Device* device);
  gfx::Result releaseDeviceObjects();
  bool hasDeviceObjects() const { return shaft && cone && box; }

  // Mouse messages; true when the gizmo used the message.
  bool msgProc(sys::Window* window, sys::MessageId message, std::uintptr_t wParam,
               std::intptr_t lParam);
  gfx::Result render(gfx::Device* device);

  void setViewMatrix(const TMatrix& matrix) { view = matrix; }
  void setProjection(float fieldOfView, float aspectRatio, const TMatrix& matrix);
  void setWindowSize(unsigned width, unsigned height);
  void setScreenScale(float scale) { screenScale = scale; }
  const TMatrix& getWorldMatrix() const { return world; }
  void setWorldMatrix(const TMatrix& matrix) { world = matrix; }

  // The handle under a point in normalised device coordinates, or 0.
  int pick(float x, float y);
  // The point of the handle's line or plane under a point, in gizmo space.
  Util::CVector dragPoint(float x, float y, int handle, const TMatrix& inverse) const;
  Util::CRay pickRay(float x, float y, const TMatrix& inverse) const;

  int getActiveHandle() const { return activeHandle; }
  bool isDragging() const { return dragging; }
  const TMatrix& getScaledWorldMatrix() const { return scaledWorld; }
  void updateScaledWorld();

 private:
  // Inverse of (scaled world x view); zero when the product is singular, so nothing is picked.
  TMatrix pickMatrix() const;
  void toDeviceCoordinates(std::intptr_t lParam, float& x, float& y) const;
  void drawHandles(gfx::Device* device);
  void drawHandle(gfx::Device* device, int handle, const TMatrix& axisTurn);
  void drawMesh(gfx::Device* device, d3dx::Mesh* mesh, const TMatrix& transform);

  TMatrix view;
  TMatrix world;
  TMatrix projection;
  float fov = 1.5707964f;
  float aspect = 1.0f;
  float screenScale = 1.0f;
  TMatrix scaledWorld;
  d3dx::Mesh* shaft = nullptr;
  d3dx::Mesh* cone = nullptr;
  d3dx::Mesh* box = nullptr;
  bool dragging = false;
  unsigned windowWidth = 1;
  unsigned windowHeight = 1;
  int activeHandle = HandleNone;
  TMatrix dragStartInverse;
  TMatrix dragStartScaledWorld;
  Util::CVector dragStartPoint;
};

}  // namespace Viewer
