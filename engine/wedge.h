#pragma once
// Penumbra wedges: the volume each silhouette edge sweeps with its penumbra, the packed coverage
// values the visibility buffer accumulates, the lookup tables of the coverage shader and the
// state every light draws wedges with.
#include <cstdint>
#include <memory>

#include "driver3d/shader.h"
#include "driver3d/state_block.h"
#include "driver3d/texture_fn.h"
#include "util/base/obs_ptr.h"
#include "util/math/rgba.h"
#include "util/math/vector.h"

namespace Driver3D {
class IDriver;
}

namespace Engine {

constexpr uint32_t WedgeVerticesPerEdge = 9;
constexpr uint32_t WedgeTrianglesPerEdge = 14;
constexpr uint32_t WedgeIndicesPerEdge = 3 * WedgeTrianglesPerEdge;
// How far wedges reach behind their edge, in distances of the edge from the light.
constexpr float WedgeExtrusionFactor = 150.0f;
// The visibility buffer's start value in every channel: fully lit.
constexpr uint8_t VisibilityStartByte = 131;

// A fraction in [0, 1] as q = floor(fraction * 255) in four base-4 digits, red lowest, so that
// sums and differences of such values stay apart in the channels.
Util::CRGBA packCoverage(float fraction);
// What the lit shaders read: saturate(dot(value - 128 / 255, (1, 4, 16, 64))).
float decodeVisibility(Util::CRGBA value);

// The nine corners of the wedge of edge (a, b) for a light at `light` of the given radius: the
// half outside the edge's hard-shadow plane for front wedges, the half inside for back ones.
void buildWedgeVertices(const Util::CVector& a, const Util::CVector& b, const Util::CVector& light,
                        float sourceRadius, bool front, Util::CVector* out);
// The fourteen triangles over those corners; their fan depends on which end lies farther from
// the light.
const uint16_t* getWedgeIndices(const Util::CVector& a, const Util::CVector& b,
                                const Util::CVector& light);

// The angle of (x, y) around z as a byte of a turn.
class CAngleLookupTexFn : public Driver3D::ICubicTextureFn {
 public:
  Util::CRGBA getTexel(const Util::CVector& direction) override;
};

// The fraction of a disc in the shorter sector between two angles given in turns.
class CAreaLookupTexFn : public Driver3D::I2DTexFn {
 public:
  Util::CRGBA getTexel(float u, float v) override;
};

// The packed coverage of u.
class CFP6_8PackedTexFn : public Driver3D::I2DTexFn {
 public:
  Util::CRGBA getTexel(float u, float v) override;
};

// Made for the driver of the first call and kept for the run; made again for another driver.
struct CWedgeResources {
  static constexpr const char* VertexShaderFile = "light_spheric_coverage.vs";
  static constexpr const char* PixelShaderFile = "light_spheric_coverage.ps";
  static constexpr const char* VertexShaderProfile = "vs_2_0";
  static constexpr const char* PixelShaderProfile = "ps_2_0";
  enum : uint32_t { AngleSampler = 0, AreaSampler = 1, PackedSampler = 2, ViewSpaceSampler = 3 };

  Util::CObsPtr<Driver3D::IDriver> driver;
  // The hard shadow: one unit added or taken where volume faces lie behind the scene.
  Driver3D::CStateBlock hardAdd;
  Driver3D::CStateBlock hardSubtract;
  Driver3D::CStateBlock wedge;
  std::unique_ptr<Driver3D::CVertexShader> vertexShader;
  Util::CSmartPtr<Driver3D::CPixelShader> pixelShader;
};
CWedgeResources& getWedgeResources(Driver3D::IDriver& driver);

}  // namespace Engine
