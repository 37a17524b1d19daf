#pragma once
// A bank of coloured fog bounded by a closed mesh. It lives among the lights so that it keeps
// relations to the instances inside its box and is asked for its volume pass; it lights nothing.
// The fog's thickness at a pixel is measured in the frame's alpha channel: a depth parameter runs
// linearly along the view direction across a slab of the fog's size, back faces write it, front
// faces take it away, and the fog colour is then blended in with the result as weight.
#include <cstdint>
#include <string>

#include "driver3d/texture_fn.h"
#include "engine/light.h"
#include "engine/mesh.h"
#include "util/base/smart_ptr.h"
#include "util/math/rgba.h"
#include "util/math/vector.h"

namespace Engine {

class CVolumeFogLight : public CLight {
 public:
  // The fog ramp's texels: black, alpha trunc(v × 255).
  class CRampTexFunc : public Driver3D::I2DTexFn {
   public:
    Util::CRGBA getTexel(float u, float v) override;
  };

  // Where the depth parameter is 0 and 1 along the view direction, for one camera.
  struct CSlab {
    float centreDepth = 0.0f;  // view depth of the volume mesh's centre
    float nearDepth = 0.0f;
    float farDepth = 0.0f;
    float scale = 1.0f;   // 1 / (far − near), or 1 for an empty slab
    float offset = 0.0f;  // −near × scale
    bool inside = false;  // the slab's near bound lies behind the camera's position
    // The parameter at a view depth.
    float parameterAt(float depth) const { return depth * scale + offset; }
  };

  CVolumeFogLight() = default;

  void getClassName(std::string& className) const override { className = "CVolumeFogLight"; }
  // 'VFOG', the light base, the colour, the fog radius and the volume mesh with its class name.
  void serial(Util::IMStream& stream) override;

  // The mesh's local box through the world matrix; a point at the light without a mesh.
  void computeAABBox(Util::CAABBox& box) override;
  // Draws the fog into the current render target; the driver's viewport is set back on return.
  // A light without a volume mesh draws nothing.
  void renderVolume(CSceneRenderContext& context) override;

  // The slab for a camera at the position looking along the unit direction.
  CSlab computeSlab(const Util::CVector& cameraPosition, const Util::CVector& viewDirection) const;

  Util::CRGBA getColor() const { return color; }
  void setColor(Util::CRGBA newColor) { color = newColor; }
  float getFogRadius() const { return fogRadius; }
  void setFogRadius(float radius) { fogRadius = radius; }
  CMesh* getVolumeMesh() const { return volumeMesh.get(); }
  void setVolumeMesh(CMesh* mesh);

 private:
  Util::CRGBA color{255, 255, 255, 255};
  float fogRadius = 100.0f;
  Util::CSmartPtr<CMesh> volumeMesh;
};

}  // namespace Engine
