#pragma once
// The viewing volume of cameras, probes and light views: six off-centre perspective values and a
// convex volume placed by the frustum's placement (camera to world). Frustum space looks along
// +z, x to the right, y up. Planes: 0 near, 1 far, then the sides; corners: the near ring, then
// the far ring in the same order.
#include <vector>

#include "engine/volume.h"
#include "util/math/matrix4.h"
#include "util/math/rgba.h"
#include "util/math/vector.h"

namespace Driver3D {
class IDriver;
}

namespace Engine {

class CFrustum {
 public:
  struct CParams {
    float left = -0.1f, right = 0.1f, top = 0.1f, bottom = -0.1f, nearDist = 0.1f,
          farDist = 1000.0f;

    void set(float l, float r, float t, float b, float n, float f);
    // Rows of the off-centre perspective projection (depth 0 at near, 1 at far).
    Util::CMatrix4 buildProjectionMatrix() const;
  };

  CFrustum() = default;
  // Copies the values, the placement and the volume (probes derive their views from the
  // camera's); nobody listening to the original listens to the copy.
  CFrustum(const CFrustum& other);
  CFrustum& operator=(const CFrustum& other);
  virtual ~CFrustum() = default;

  float getLeft() const { return params.left; }
  float getRight() const { return params.right; }
  float getTop() const { return params.top; }
  float getBottom() const { return params.bottom; }
  float getNear() const { return params.nearDist; }
  float getFar() const { return params.farDist; }
  const CParams& getParams() const { return params; }

  void setParams(float left, float right, float top, float bottom, float nearDist, float farDist);
  void setParams(const CParams& newParams);

  void setMatrix(const Util::CMatrix34& placement) { volume.setLocalMatrix(placement); }
  const Util::CMatrix34& getMatrix() const { return volume.getMatrix(); }
  const Util::CMatrix34& getViewMatrix() { return volume.getInverseMatrix(); }
  CVolume& getVolume() { return volume; }

  // Mirrors the placement in the plane.
  void reflect(const Util::CPlane& plane);
  bool isEmpty() const { return volume.getPlanes().empty() && volume.getPoints().empty(); }
  void clear() { volume.setPlanesAndPoints({}, {}); }

  // The part of the source frustum seen through a convex polygon (frustum space; clipped in
  // place). outPlane receives the polygon's plane in world space.
  void setFromPortal(CFrustum& source, std::vector<Util::CVector>& polygon, Util::CPlane& outPlane);
  // The same through the polygon's window area widened by the margin; outRect receives that
  // area in texture space (x, y, width, height), origin top left.
  void setFromPortalWithMargin(CFrustum& source, std::vector<Util::CVector>& polygon, float margin,
                               Util::CVector4& outRect, Util::CPlane& outPlane);

  void drawDebug(Driver3D::IDriver& driver, Util::CRGBA colour);

  static void computeBounds2D(const std::vector<Util::CVector2f>& points, float& minX, float& minY,
                              float& maxX, float& maxY);

 private:
  // Takes the polygon's plane, clips the polygon to the inside of the source's planes (the far
  // plane only when asked) and clears this volume when nothing is left; false then.
  bool clipToSource(CFrustum& source, std::vector<Util::CVector>& polygon, Util::CPlane& outPlane,
                    bool clipByFarPlane);
  // Builds the volume through the polygon points (frustum space) from the source's eye.
  void setFromPolygon(CFrustum& source, const std::vector<Util::CVector>& polygon,
                      Util::CPlane& outPlane);

  CParams params;
  CVolume volume;
};

}  // namespace Engine
