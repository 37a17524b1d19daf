/*
 * Builds the shadow volumes of a light's casters on the CPU and draws them in two passes with
 * opposite cull modes. drawShadowVolumes drives the work: it updates each caster's silhouette and
 * extrusion matrix, has writeVolumes fill the shared buffers, then calls drawPart for the parts
 * switched on. Silhouettes must be current before writeVolumes, which sizes its locks from them.
 * The ranges and extrusions in CShadowGeometry refer to casters by their place in the list, so its
 * order must hold throughout the call.
 */
#include "engine/shadow_volume.h"

#include <algorithm>

#include "driver3d/driver.h"
#include "driver3d/vertex_format.h"
#include "engine/instance.h"
#include "engine/light_info.h"
#include "engine/scene_render_context.h"
#include "engine/static_shaders.h"

namespace Engine {

namespace {

// Colour and depth stay untouched, so faces are tested against the depth already there and change
// just the stencil. With CompareLess, a face at exactly the stored depth fails the test and is
// counted too.
Driver3D::CStateBlock makeCountingBlock(int depthFailOp) {
  Driver3D::CStateBlock block;
  block.setBlend(false);
  block.setColorWriteMask(0);
  block.setZWrite(false);
  block.setZFunc(Driver3D::CompareLess);
  block.setStencilEnable(true);
  block.stencilZFailOp = depthFailOp;
  return block;
}

// Adds up overlapping faces, which therefore show brighter; without depth writes they cannot hide
// one another.
Driver3D::CStateBlock makeDebugBlock() {
  Driver3D::CStateBlock block;
  block.setBlend(true);
  block.setBlendFactors(Driver3D::BlendOne, Driver3D::BlendOne);
  block.setZWrite(false);
  block.setZFunc(Driver3D::CompareLessEqual);
  return block;
}

Driver3D::CStateBlock makeWireBlock() {
  Driver3D::CStateBlock block;
  block.setFillMode(Driver3D::FillWireframe);
  block.setConstantColor(Util::CRGBA(255, 255, 255, 255));
  block.setZWrite(false);
  return block;
}

}  // namespace

// Expands L + k (p - L) into k p + (1 - k) L, a scale and a translation. With k = 150, light x = 2
// and point x = 3 this gives 450 - 298 = 152, the same as 2 + 150 * 1.
Util::CMatrix34 makeExtrusionMatrix(const Util::CVector& light) {
  Util::CMatrix34 m = Util::CMatrix34::Identity;
  m.setScale(ShadowExtrusionFactor, ShadowExtrusionFactor, ShadowExtrusionFactor);
  m.setTrans((1.0f - ShadowExtrusionFactor) * light);
  return m;
}

void writeSideQuad(const CSilhouetteSegment& edge, const Util::CVector& light,
                   Util::CVector* vertices, uint16_t* indices, uint16_t first) {
  vertices[0] = edge.start;
  vertices[1] = edge.end;
  vertices[2] = extrudeFromLight(edge.start, light);
  vertices[3] = extrudeFromLight(edge.end, light);
  const uint16_t f = first;
  // Both triangles wind the same way, which culling relies on. With first = 4 the indices are 6,
  // 5, 4 and 6, 7, 5.
  const uint16_t quad[SideIndicesPerEdge] = {uint16_t(f + 2), uint16_t(f + 1), f,
                                             uint16_t(f + 2), uint16_t(f + 3), uint16_t(f + 1)};
  for (uint32_t k = 0; k < SideIndicesPerEdge; ++k) indices[k] = quad[k];
}

bool CShadowGeometry::createBuffers(Driver3D::IDriver& driver) {
  if (volumeVertices && wedgeVertices && indices) return true;
  volumeVertices.reset(
      driver.createVertexBuffer(Driver3D::VertexPosition, 0, Driver3D::BufferUsageDynamic));
  wedgeVertices.reset(
      driver.createVertexBuffer(Driver3D::VertexPosition, 0, Driver3D::BufferUsageDynamic));
  indices.reset(driver.createIndexBuffer(0, Driver3D::BufferUsageDynamic));
  return volumeVertices && wedgeVertices && indices;
}

CShadowVolumeBlocks& getShadowVolumeBlocks() {
  static CShadowVolumeBlocks blocks{makeCountingBlock(Driver3D::StencilIncr),
                                    makeCountingBlock(Driver3D::StencilDecr), makeDebugBlock(),
                                    makeDebugBlock(), makeWireBlock()};
  return blocks;
}

}  // namespace Engine

namespace Engine {

namespace {

enum class EVolumePart { Sides, FarCaps, NearCaps };

constexpr uint32_t MaxSideVerticesPerRange = 65536;

// Writes every caster's sides and cap indices; false when there is nothing to draw.
bool writeVolumes(CShadowGeometry& geometry, const std::vector<CLightInfo*>& casters,
                  const Util::CVector& lightWorld) {
  // The locks need final sizes, so a first pass counts: a caster with 10 edges and 12 cap indices
  // takes 72 indices and 40 vertices.
  uint32_t numIndices = 0, numVertices = 0;
  for (CLightInfo* caster : casters) {
    const uint32_t edges = uint32_t(caster->getSilhouetteEdges().size());
    numIndices += SideIndicesPerEdge * edges + uint32_t(caster->getCapIndices().size());
    numVertices += SideVerticesPerEdge * edges;
  }
  if (numVertices == 0) return false;
  uint16_t* indices = geometry.indices->lockDynamic(numIndices);
  auto* vertices = static_cast<Util::CVector*>(geometry.volumeVertices->lockDynamic(numVertices));
  if (!indices || !vertices) {
    // One lock may have succeeded without the other and must be released.
    if (indices) geometry.indices->unlock();
    if (vertices) geometry.volumeVertices->unlock();
    return false;
  }
  uint32_t index = 0, vertex = 0;
  for (uint32_t c = 0; c < casters.size(); ++c) {
    CLightInfo* caster = casters[c];
    const Util::CVector light = getLightPositionIn(*caster->getInstance(), lightWorld);
    const std::vector<CSilhouetteSegment>& edges = caster->getSilhouetteEdges();
    // Side indices count from the range's base vertex in 16 bits: a long silhouette takes
    // several ranges.
    uint32_t own = 0;
    for (const CSilhouetteSegment& edge : edges) {
      // A range holds 65536 / 4 = 16384 edges, the last one ending at index 65535; the next edge
      // opens a range at the current vertex and counts from 0 again. Each caster also starts its
      // own range, since a range is drawn with one caster's matrix.
      if (own == 0 || own + SideVerticesPerEdge > MaxSideVerticesPerRange) {
        geometry.sideRanges.push_back({index, vertex, 0, c});
        own = 0;
      }
      writeSideQuad(edge, light, vertices + vertex, indices + index, uint16_t(own));
      geometry.sideRanges.back().numTriangles += 2;
      own += SideVerticesPerEdge;
      vertex += SideVerticesPerEdge;
      index += SideIndicesPerEdge;
    }
    const std::vector<uint16_t>& cap = caster->getCapIndices();
    // Cap indices refer to the instance's own vertex buffer, so the base is 0 here and drawPart
    // adds the instance's. An empty cap still gets a range, which drawPart skips.
    geometry.capRanges.push_back({index, 0, uint32_t(cap.size() / 3), c});
    std::copy(cap.begin(), cap.end(), indices + index);
    index += uint32_t(cap.size());
  }
  geometry.volumeVertices->unlock();
  geometry.indices->unlock();
  return true;
}

void drawPart(CSceneRenderContext& context, CShadowGeometry& geometry,
              const std::vector<CLightInfo*>& casters, EVolumePart part,
              Driver3D::CStateBlock& block, int cull) {
  Driver3D::IDriver& driver = *context.getDriver();
  block.setCullMode(cull);
  driver.setupStateBlock(block);
  const bool sides = part == EVolumePart::Sides;
  if (sides) driver.setVertexBuffer(geometry.volumeVertices.get());
  for (const CShadowDrawRange& range : sides ? geometry.sideRanges : geometry.capRanges) {
    const size_t i = range.caster;
    CInstance& instance = *casters[i]->getInstance();
    if (range.numTriangles == 0) continue;
    uint32_t base = range.baseVertex;
    if (!sides) {
      uint32_t instanceBase = 0;
      instance.setupVertexBuffer(context, instanceBase);
      base += instanceBase;
    }
    // Far caps use the instance's unextruded vertices, so the matrix moves them out. Side vertices
    // were already extruded by writeSideQuad and take the plain model matrix.
    driver.setModelMatrix(part == EVolumePart::FarCaps ? geometry.extrusions[i]
                                                       : getCasterModelMatrix(instance));
    driver.setVertexShaderConstantMVP(0);
    driver.drawIndexedTriangles(geometry.indices.get(), range.firstIndex, range.numTriangles, base);
  }
}

}  // namespace

// Must choose the same space as getCasterModelMatrix, because volumes are written relative to this
// position and drawn with that matrix.
Util::CVector getLightPositionIn(CInstance& instance, const Util::CVector& lightWorld) {
  return instance.isStatic() ? lightWorld : instance.getInvertedWorldMatrix() * lightWorld;
}

const Util::CMatrix34& getCasterModelMatrix(CInstance& instance) {
  return instance.isStatic() ? Util::CMatrix34::Identity : instance.getWorldMatrix();
}

void updateSilhouette(CLightInfo& caster, CSceneRenderContext& context,
                      const Util::CVector& lightInInstance) {
  // While the flag is set, lightInInstance is ignored: whoever moves the light or the caster has
  // to clear the flag.
  if (caster.getFlag(CLightInfo::SilhouetteValidFlag)) return;
  caster.getInstance()->computeSilhouette(ShadowCapIndexMode, context, lightInInstance,
                                          caster.getSilhouetteEdges(), caster.getCapIndices());
  caster.setFlag(CLightInfo::SilhouetteValidFlag, 1);
}

void drawShadowVolumes(CSceneRenderContext& context, CShadowGeometry& geometry,
                       const Util::CVector& lightWorld, const std::vector<CLightInfo*>& casters,
                       Driver3D::CStateBlock& blockA, Driver3D::CStateBlock& blockB) {
  Driver3D::IDriver* driver = context.getDriver();
  if (!driver || !geometry.createBuffers(*driver)) return;
  geometry.extrusions.resize(casters.size());
  // The geometry outlives the call and writeVolumes appends, so old ranges must go first.
  geometry.sideRanges.clear();
  geometry.capRanges.clear();
  for (size_t i = 0; i < casters.size(); ++i) {
    CInstance& instance = *casters[i]->getInstance();
    const Util::CVector light = getLightPositionIn(instance, lightWorld);
    geometry.extrusions[i] = makeExtrusionMatrix(light);
    // Here the light is in instance space, so the extrusion applies first and the world matrix
    // after it.
    if (!instance.isStatic())
      geometry.extrusions[i] = instance.getWorldMatrix() * geometry.extrusions[i];
    updateSilhouette(*casters[i], context, light);
  }
  if (!writeVolumes(geometry, casters, lightWorld)) return;

  driver->setVertexShader(&getStaticTransformShader());
  const uint8_t* switches = context.debugDisplay.switches;
  auto drawBoth = [&](EVolumePart part, int cullA, int cullB) {
    drawPart(context, geometry, casters, part, blockA, cullA);
    drawPart(context, geometry, casters, part, blockB, cullB);
  };
  using Driver3D::CullClockwise;
  using Driver3D::CullCounterClockwise;
  if (switches[DebugSidesSwitch]) drawBoth(EVolumePart::Sides, CullCounterClockwise, CullClockwise);
  // Both caps are the same triangles, and the positive scale keeps their winding. Seen from
  // outside the volume, the far cap turns the other way, hence the swapped cull modes.
  if (switches[DebugFarCapsSwitch])
    drawBoth(EVolumePart::FarCaps, CullClockwise, CullCounterClockwise);
  if (switches[DebugNearCapsSwitch])
    drawBoth(EVolumePart::NearCaps, CullCounterClockwise, CullClockwise);
}

}  // namespace Engine
