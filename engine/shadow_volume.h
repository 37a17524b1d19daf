#pragma once
// Depth-fail shadow volumes of silhouette casters: the geometry written per edge, the extrusion
// away from the light, the driver buffers a light writes them into and the render-state blocks
// every light draws them with.
#include <cstdint>
#include <memory>
#include <vector>

#include "driver3d/driver.h"
#include "driver3d/state_block.h"
#include "driver3d/vertex_buffer.h"
#include "engine/mesh_silhouette.h"
#include "engine/screen_rect.h"
#include "util/math/matrix34.h"
#include "util/math/vector.h"

namespace Engine {

class CInstance;
class CLightInfo;
class CSceneRenderContext;

// How far volumes reach: each point goes to the light position plus this many times its offset
// from the light. Receivers farther behind a caster are not shadowed.
constexpr float ShadowExtrusionFactor = 150.0f;
// The silhouette computation's index triple that indexes the instance's own vertex buffer.
constexpr int ShadowCapIndexMode = 1;
constexpr uint32_t SideVerticesPerEdge = 4;
constexpr uint32_t SideIndicesPerEdge = 6;

// An indexed triangle list inside the shadow geometry's buffers.
struct CShadowDrawRange {
  uint32_t firstIndex = 0;
  uint32_t baseVertex = 0;
  uint32_t numTriangles = 0;
  uint32_t caster = 0;  // the caster's place in the list drawn
};

// L + 150 (p - L).
inline Util::CVector extrudeFromLight(const Util::CVector& p, const Util::CVector& light) {
  return light + ShadowExtrusionFactor * (p - light);
}
// The matrix of extrudeFromLight.
Util::CMatrix34 makeExtrusionMatrix(const Util::CVector& light);

// One edge's side quad: its end points and their extruded copies as vertices, two triangles
// from vertex number `first` on.
void writeSideQuad(const CSilhouetteSegment& edge, const Util::CVector& light,
                   Util::CVector* vertices, uint16_t* indices, uint16_t first);

// A light's shadow geometry: the dynamic buffers (made together at first use; the driver
// grows them per lock) and the lists of the last call.
struct CShadowGeometry {
  std::unique_ptr<Driver3D::IVertexBuffer> volumeVertices;
  std::unique_ptr<Driver3D::IVertexBuffer> wedgeVertices;
  std::unique_ptr<Driver3D::IIndexBuffer> indices;
  std::vector<CShadowDrawRange> sideRanges;
  std::vector<CShadowDrawRange> capRanges;
  std::vector<Util::CMatrix34> extrusions;

  // False when the driver refused one of the buffers.
  bool createBuffers(Driver3D::IDriver& driver);
};

// The blocks of every light's volumes, made on the first call and kept for the run: depth-fail
// counting in both orientations, and the additive and wireframe views of the debug display.
struct CShadowVolumeBlocks {
  Driver3D::CStateBlock front;
  Driver3D::CStateBlock back;
  Driver3D::CStateBlock debugFront;
  Driver3D::CStateBlock debugBack;
  Driver3D::CStateBlock debugWire;
};
CShadowVolumeBlocks& getShadowVolumeBlocks();

// Indices of the render context's debug switches that select the parts of the volumes.
enum : int { DebugNearCapsSwitch = 0, DebugFarCapsSwitch = 1, DebugSidesSwitch = 2 };

// The light position in the space of the caster's silhouette: world space for a static
// instance, whose silhouette is stored there.
Util::CVector getLightPositionIn(CInstance& instance, const Util::CVector& lightWorld);
// What the caster's silhouette and volume are drawn with: identity for a static instance.
const Util::CMatrix34& getCasterModelMatrix(CInstance& instance);
// Computes the pair's silhouette unless it is still valid.
void updateSilhouette(CLightInfo& caster, CSceneRenderContext& context,
                      const Util::CVector& lightInInstance);

// Draws the casters' volumes of a light at lightWorld: blockA counts the volume faces turned to
// the camera, blockB the others, for the sides, far caps and near caps the context's switches
// allow. All casters' volumes go into one locked vertex buffer and one index buffer; nothing is
// drawn when no caster has a silhouette edge. The camera projection must be applied.
void drawShadowVolumes(CSceneRenderContext& context, CShadowGeometry& geometry,
                       const Util::CVector& lightWorld, const std::vector<CLightInfo*>& casters,
                       Driver3D::CStateBlock& blockA, Driver3D::CStateBlock& blockB);

}  // namespace Engine
