/*
 * Draws a mesh's parts with the shader already set up, a given shader, an override material or
 * fixed-function debug states. Part draws go through activateVertexSource, which makes sure the
 * driver buffers exist and gives the base vertex for the parts' indices; the vertices come from
 * the mesh's own buffer or from a reference the caller passes. The probe methods share a table,
 * built on first use, that numbers just the parts that reflect or refract. Debug lines instead
 * fill a temporary vertex buffer from the vertices' bytes.
 */
#include <algorithm>
#include <cstring>
#include <memory>

#include "driver3d/driver.h"
#include "driver3d/state_block.h"
#include "driver3d/vertex_buffer.h"
#include "driver3d/vertex_data.h"
#include "driver3d/vertex_format.h"
#include "engine/material.h"
#include "engine/mesh.h"
#include "engine/scene_render_context.h"
#include "sl/shader.h"
#include "sl/shading_context.h"
#include "util/math/rgba.h"

namespace Engine {

namespace {

// Parts without a material of their own draw with the default material's description.
CMaterialBase& materialOf(const CMeshPart& part) {
  return part.material ? *part.material : CMaterial::getDefault();
}

const CMaterialDesc& descOf(const CMeshPart& part, CSceneRenderContext& context) {
  return materialOf(part).getMaterialDesc(context);
}

// A null shader is skipped, which leaves the driver with whatever shader it had.
void setupShader(SL::CShader* shader, CSceneRenderContext& context) {
  if (shader) shader->setup(*context.getDriver(), context.getShadingContext());
}

// Line vertices: position and a diffuse colour stored blue, green, red, alpha.
constexpr uint32_t LineFormat = Driver3D::VertexPosition | Driver3D::VertexDiffuse;
struct CLineVertex {
  float x, y, z;
  uint8_t bgra[4];
};
// Three 4-byte floats and four colour bytes leave no padding, so the struct can be written
// straight into a locked buffer of LineFormat.
static_assert(sizeof(CLineVertex) == 16, "line vertices are position and colour");

CLineVertex lineVertex(const Util::CVector& p, const uint8_t (&bgra)[4]) {
  return CLineVertex{p.x, p.y, p.z, {bgra[0], bgra[1], bgra[2], bgra[3]}};
}

Util::CVector readVector(const uint8_t* at) {
  Util::CVector v;
  // Copied bytewise, as a component's offset in a byte array promises no float alignment; 12 bytes
  // must be readable there.
  std::memcpy(&v.x, at, 12);
  return v;
}

void applyFixedFunctionStates(Driver3D::IDriver& driver, const Driver3D::CStateBlock& states) {
  driver.setupStateBlock(states);
  driver.setVertexShader(nullptr);
}

}  // namespace

uint32_t CMesh::activateVertexSource(Driver3D::IDriver& driver,
                                     Driver3D::CVertexDataRef* vertexSource) {
  // Needed with a reference too: it replaces only the vertices, and the parts' index buffers are
  // made here.
  createDriverBuffers(driver);
  if (vertexSource) {
    vertexSource->activate(&driver);
    // Part indices count from the mesh's first vertex: with a reference that starts at vertex 300,
    // index 5 means vertex 305.
    return vertexSource->firstVertex;
  }
  driver.setVertexBuffer(vertexBuffer);
  return 0;
}

void CMesh::drawPart(CSceneRenderContext& context, uint32_t partIndex,
                     Driver3D::CVertexDataRef* vertexSource) {
  Driver3D::IDriver& driver = *context.getDriver();
  const CMeshPart& part = partAt(partIndex);
  // The argument is evaluated before draw runs, so the buffers exist and the vertices are bound by
  // then.
  part.indexData.draw(driver, activateVertexSource(driver, vertexSource));
}

void CMesh::drawPartWithShader(CSceneRenderContext& context, uint32_t partIndex,
                               SL::CShader& shader, Driver3D::CVertexDataRef* vertexSource) {
  // Must come before setup, which is handed this shading context.
  context.getShadingContext().Specularity = descOf(partAt(partIndex), context).specularity;
  shader.setup(*context.getDriver(), context.getShadingContext());
  drawPart(context, partIndex, vertexSource);
}

uint32_t CMesh::drawGeometry(CSceneRenderContext& context, Driver3D::CVertexDataRef* vertexSource) {
  Driver3D::IDriver& driver = *context.getDriver();
  // One activation serves the whole loop, because the parts share one vertex array.
  const uint32_t baseVertex = activateVertexSource(driver, vertexSource);
  for (const auto& part : parts) part->indexData.draw(driver, baseVertex);
  return getPartCount();
}

void CMesh::drawWithOverride(CSceneRenderContext& context, Driver3D::CVertexDataRef* vertexSource,
                             int boneMode, CMaterialBase& overrideMaterial) {
  Driver3D::IDriver& driver = *context.getDriver();
  const uint32_t baseVertex = activateVertexSource(driver, vertexSource);
  // An override that only reads the surface's diffuse alpha draws every opaque surface alike:
  // it is set up again only around alpha-tested parts.
  const bool onlyAlpha = overrideMaterial.getMaterialDesc(context).getProvidedTerms() ==
                         CMaterialDesc::ProvidesDiffuseAlpha;
  // With an alpha-only override, parts that are opaque, opaque, alpha-tested, opaque are set up at
  // the first, third and fourth: an alpha-tested part raises the flag again so that its own alpha
  // is not kept for the next part.
  bool needsSetup = true;
  for (const auto& part : parts) {
    const CMaterialDesc& desc = descOf(*part, context);
    if (desc.transparent) continue;
    const bool alphaTested = desc.alpha_test && desc.diffuse;
    if (!onlyAlpha || needsSetup || alphaTested) {
      setupShader(
          overrideMaterial.getUnlitPass(context, getVertexFormat(), boneMode, &materialOf(*part)),
          context);
      needsSetup = alphaTested;
    }
    part->indexData.draw(driver, baseVertex);
  }
}

// ---- parts that reflect or refract ----

void CMesh::computeProbeParts(CSceneRenderContext& context) {
  // The guard keeps a second call from appending the same part indices again.
  if (probeTableReady) return;
  for (uint32_t i = 0; i < parts.size(); ++i) {
    const CMaterialDesc& desc = descOf(*parts[i], context);
    if (!desc.reflection.on && !desc.refraction.on) continue;
    probeScales[0] = 0.0f;
    // The slots follow getProbeScale's index: 1 for reflection, 2 for refraction, 3 for both. Each
    // keeps the largest distortion among the probe parts, so 0.2 and 0.5 leave 0.5.
    probeScales[1] = std::max(probeScales[1], desc.getMaxDistortion(true, false));
    probeScales[2] = std::max(probeScales[2], desc.getMaxDistortion(false, true));
    probeScales[3] = std::max(probeScales[3], desc.getMaxDistortion(true, true));
    probeParts.push_back(i);
  }
  probeTableReady = true;
}

uint32_t CMesh::getNumProbeParts(CSceneRenderContext& context) {
  computeProbeParts(context);
  return uint32_t(probeParts.size());
}

CProbeInstanceBase* CMesh::getProbePart(uint32_t probeIndex, CScene* scene,
                                        CSceneRenderContext& context) {
  computeProbeParts(context);
  // A probe index counts probe parts, not mesh parts: if parts 1 and 3 reflect, the table is {1,
  // 3} and probe index 1 means part 3. An index past the table throws std::out_of_range.
  return materialOf(partAt(probeParts.at(probeIndex))).getProbeInstance(scene);
}

bool CMesh::isProbePartReflective(uint32_t probeIndex, CSceneRenderContext& context) {
  computeProbeParts(context);
  return descOf(partAt(probeParts.at(probeIndex)), context).reflection.on;
}

bool CMesh::isProbePartRefractive(uint32_t probeIndex, CSceneRenderContext& context) {
  computeProbeParts(context);
  return descOf(partAt(probeParts.at(probeIndex)), context).refraction.on;
}

float CMesh::getProbeScale(bool reflection, bool refraction) const {
  // Reads the table without building it, so the scales are 0 until computeProbeParts has run.
  return probeScales[(reflection ? 1 : 0) + (refraction ? 2 : 0)];
}

void CMesh::renderProbePart(CSceneRenderContext& context, uint32_t probeIndex,
                            Driver3D::CVertexDataRef* vertexSource, int boneMode, float scale) {
  // The second component shrinks as the scale grows: scale 0 gives 1, scale 1 gives 0.5. It is
  // stored before any pass is fetched or set up.
  context.probeConstant = Util::CVector4(2.0f, 1.0f / (scale + 1.0f), 1.0f, 1.0f);
  computeProbeParts(context);
  const uint32_t partIndex = probeParts.at(probeIndex);
  CMaterialBase& material = materialOf(partAt(partIndex));
  const CMaterialDesc& desc = material.getMaterialDesc(context);
  const uint32_t format = getVertexFormat();
  auto drawWith = [&](SL::CShader* shader) {
    // A pass without its probe texture has no shader: nothing to draw.
    if (!shader) return;
    setupShader(shader, context);
    drawPart(context, partIndex, vertexSource);
  };
  // A custom environment map pass replaces both passes below, even when it has no shader.
  if (desc.custom_envmap) {
    drawWith(material.getCustomEnvMapPass(context, format, boneMode));
    return;
  }
  // A part with both terms is drawn twice, refraction first and reflection after it.
  if (desc.refraction.on) drawWith(material.getRefractionPass(context, format, boneMode));
  if (desc.reflection.on) drawWith(material.getReflectionPass(context, format, boneMode));
}

bool CMesh::hasBasePassPart(CSceneRenderContext& context) {
  for (const auto& part : parts) {
    CMaterialBase& material = materialOf(*part);
    const CMaterialDesc& desc = material.getMaterialDesc(context);
    // The material is asked about a base pass only when it is lighted; an emissive part counts
    // either way.
    if ((desc.lighted && material.needsBasePass(context)) || desc.emissive) return true;
  }
  return false;
}

bool CMesh::hasOpaquePart(CSceneRenderContext& context) {
  for (const auto& part : parts)
    if (!descOf(*part, context).transparent) return true;
  return false;
}

// ---- debug drawing ----

void CMesh::drawTangentLines(CSceneRenderContext& context, float length,
                             Driver3D::CVertexDataRef* vertexSource) {
  drawLines(context, length, vertexSource, ELineKind::Tangent);
}

void CMesh::drawNormalLines(CSceneRenderContext& context, float length,
                            Driver3D::CVertexDataRef* vertexSource) {
  drawLines(context, length, vertexSource, ELineKind::Normal);
}

void CMesh::drawBinormalLines(CSceneRenderContext& context, float length,
                              Driver3D::CVertexDataRef* vertexSource) {
  drawLines(context, length, vertexSource, ELineKind::Binormal);
}

void CMesh::drawLines(CSceneRenderContext& context, float length,
                      Driver3D::CVertexDataRef* vertexSource, ELineKind kind) {
  // Rows are picked by the value of ELineKind, so they must stay in the enum's order; in each row
  // the first colour is the line's start, the second its tip.
  static constexpr uint8_t Colours[3][2][4] = {
      {{255, 0, 0, 255}, {0, 255, 0, 255}},          // tangents: blue to green
      {{127, 127, 127, 255}, {255, 255, 255, 255}},  // normals: grey to white
      {{0, 0, 255, 255}, {255, 0, 255, 255}},        // binormals: red to magenta
  };
  Driver3D::IDriver& driver = *context.getDriver();
  createDriverBuffers(driver);
  const uint32_t format = getVertexFormat();
  const int normalOffset = Driver3D::getComponentOffset(Driver3D::ComponentNormal, format);
  const int tangentOffset = Driver3D::getComponentOffset(Driver3D::ComponentTexCoord0, format);
  // The tangent is read from texture coordinate set 0, which needs three components to hold a
  // direction.
  const bool tangentOk = tangentOffset >= 0 && Driver3D::getTexCoordDimension(0, format) >= 3;
  // A line needs its direction in the vertex; a format without it draws no lines.
  if (vertexSize < 12 || numVertices == 0 || (kind != ELineKind::Normal && !tangentOk) ||
      (kind != ELineKind::Tangent && normalOffset < 0))
    return;

  // Two line vertices for each mesh vertex. The pointer owns the buffer and frees it on every
  // return.
  std::unique_ptr<Driver3D::IVertexBuffer> lines(
      driver.createVertexBuffer(LineFormat, 2 * numVertices, Driver3D::BufferUsageStatic));
  if (!lines) return;
  auto* out = static_cast<CLineVertex*>(lines->lock(Driver3D::LockNormal));
  const uint8_t* source = vertexBytes.data();
  if (vertexSource) {
    auto* start = static_cast<const uint8_t*>(vertexSource->lock());
    // The vertex index becomes a byte offset, first vertex 100 at 32 bytes giving 3200; widening
    // to size_t first keeps the product from wrapping at 32 bits.
    source = start ? start + size_t(vertexSource->firstVertex) * vertexSize : nullptr;
  }
  if (out && source) {
    const auto& colours = Colours[int(kind)];
    for (uint32_t v = 0; v < numVertices; ++v, source += vertexSize) {
      const Util::CVector position = readVector(source);
      // Used as stored, without normalising: a direction of length 2 draws a line twice as long.
      // For binormals the order, normal then tangent, decides which way the line points.
      Util::CVector direction;
      if (kind == ELineKind::Tangent)
        direction = readVector(source + tangentOffset);
      else if (kind == ELineKind::Normal)
        direction = readVector(source + normalOffset);
      else
        direction = Util::crossProduct(readVector(source + normalOffset),
                                       readVector(source + tangentOffset));
      *out++ = lineVertex(position, colours[0]);
      *out++ = lineVertex(position + length * direction, colours[1]);
    }
  }
  // Both locks end before the driver draws from the new buffer.
  if (vertexSource) vertexSource->unlock();
  lines->unlock();

  Driver3D::CStateBlock states;
  states.setFillMode(Driver3D::FillWireframe);
  states.setColorStage(0, Driver3D::TextureArgDiffuse, Driver3D::TextureArgDiffuse,
                       Driver3D::TextureOpSelectArg1);
  applyFixedFunctionStates(driver, states);
  driver.setVertexBuffer(lines.get());
  // Counts lines, not vertices: 10 mesh vertices gave 20 line vertices and draw 10 lines.
  driver.drawLines(0, numVertices);
  // Unbinds the temporary buffer before it is destroyed at the end of this scope.
  driver.setVertexBuffer(nullptr);
}

void CMesh::drawWireframe(CSceneRenderContext& context, Driver3D::CVertexDataRef* vertexSource) {
  Driver3D::CStateBlock states;
  states.setFillMode(Driver3D::FillWireframe);
  states.setColorStage(0, Driver3D::TextureArgFactor, Driver3D::TextureArgFactor,
                       Driver3D::TextureOpSelectArg1);
  states.setTextureFactor(Util::CRGBA(255, 0, 0, 255));
  // Without the depth test, edges behind other surfaces show as well.
  states.setZTest(false);
  applyFixedFunctionStates(*context.getDriver(), states);
  // Sets up no shader or material, so the states above hold for every part, transparent ones
  // included.
  drawGeometry(context, vertexSource);
}

}  // namespace Engine
