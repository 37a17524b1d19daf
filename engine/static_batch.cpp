/*
 * Loads, checks, uploads and draws batches of merged static triangles. Vertices arrive from a
 * stream or through setVertices and wait as CPU bytes until uploadVertexData moves them into
 * vertexData; the uploaded flag says which of the two holds them. drawPending then joins the index
 * lists of the filed parts in a shared index stream, picks a shader by pass kind and draws, in
 * more than one setup when the shader has a single variant. Vertices must be set before parts are
 * added, since part indices are checked against the current vertex count.
 */
#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "driver3d/driver.h"
#include "driver3d/vertex_buffer.h"
#include "driver3d/vertex_format.h"
#include "engine/light.h"
#include "engine/light_map.h"
#include "engine/light_pass_states.h"
#include "engine/lit_material_build.h"
#include "engine/material.h"
#include "engine/omni_light.h"
#include "engine/scene_render_context.h"
#include "engine/static_batch_set.h"
#include "sl/shader.h"
#include "sl/shading_context.h"

namespace Engine {

namespace {

[[noreturn]] void refuse(const std::string& what) {
  throw Util::EStreamFormatException("corrupt static batch: " + what);
}

// Indices are checked as they stand against the vertex count of the whole batch; a part's
// baseVertex is not added. With 4 vertices the highest index that passes is 3. Six indices pass as
// two triangles, seven are refused, and an empty list passes.
void checkIndices(const std::vector<uint16_t>& indices, uint32_t numVertices) {
  if (indices.size() % 3 != 0)
    refuse("a part of " + std::to_string(indices.size()) + " indices is not a triangle list");
  for (uint16_t index : indices)
    if (index >= numVertices)
      refuse("index " + std::to_string(index) + " reaches past the " + std::to_string(numVertices) +
             " vertices");
}

// The light-map pass of one variant. The light map holds this light's light, so the pass
// needs no light; the variant is the shadow mode of the light's pass, which can still darken
// the light map with the shadows of moving casters.
CLitMaterialBuild lightMapBuild(CStaticBatch& batch, CSceneRenderContext& context,
                                uint32_t variant) {
  CLitMaterialBuild build;
  CMaterialBase& material = *batch.material;
  build.material = &material;
  // The material's own terms join the pass only in a light-mapped batch; otherwise both nodes keep
  // the build's defaults.
  if (batch.lightMapped) {
    if (material.needsBasePass(context)) build.lightMapNode = material.buildLightMapNode(context);
    build.emissiveNode = material.getMaterialDesc(context).emissive;
  }
  build.shadowMode = int32_t(variant);
  build.vertexData = &batch.vertexData;
  build.lightFromLightMap = true;
  build.lightMapTexture = batch.lightMapTexture.get();
  build.numLightMapSets = batch.getLightMapSets(build.lightMapSets);
  // Without a tangent frame the light map may lie in set 0.
  build.hasTangentSpace = batch.hasTangentFrame();
  return build;
}

void setBatchLightPassStates(SL::CShader& shader, CSceneRenderContext& context, bool firstPass,
                             bool fromDestAlpha, bool stencil) {
  // Fog is asked of the driver at each call, so a caller that turned it off for one draw must
  // restore it before coming here.
  setLightPassStates(shader,
                     {context.getDriver()->isFogEnabled(), firstPass, fromDestAlpha, stencil});
}

}  // namespace

// Defined here, where the headers of the smart-pointed types are included; the class header only
// forward-declares most of them.
CStaticBatch::CStaticBatch() = default;
CStaticBatch::~CStaticBatch() = default;

// ---- stream ----

void CStaticBatch::serial(Util::IMStream& stream) {
  stream.serial(vertexFormat);
  stream.serialPolyPtr(material);
  stream.serialFixedPtr(lightMap);
  stream.serial(lightMapped);
  stream.serial(litByLight);
  stream.serial(perVariant);
  stream.serial(lightMapMode);
  stream.serialPtr(lightMapTexture);
  // The two directions use different holders: reading leaves the vertices as CPU bytes, while
  // writing uploads them first because vertexData is what gets written.
  if (stream.isReading()) {
    Driver3D::CVertexData stored;
    stored.serial(stream);
    // Vertex size, coordinate sets and tangent frame are all worked out from vertexFormat, so a
    // block in another format would be misread.
    if (stored.getFormat() != vertexFormat)
      refuse("vertex data of format " + std::to_string(stored.getFormat()) +
             " in a batch of format " + std::to_string(vertexFormat));
    vertexBytes = stored.takeLocalData();
    uploaded = false;
  } else {
    uploadVertexData();
    vertexData.serial(stream);
  }

  uint32_t count = uint32_t(parts.size());
  stream.serial(count);
  if (stream.isReading()) {
    // Eight bytes is the least a stored part takes: baseVertex and the index count at four each.
    // The count is checked before it sizes the list.
    stream.checkCount(count, 8);
    parts.assign(count, CStaticBatchPart());
  }
  for (CStaticBatchPart& part : parts) {
    stream.serial(part.baseVertex);
    uint32_t numIndices = uint32_t(part.indices.size());
    stream.serial(numIndices);
    if (stream.isReading()) {
      stream.checkCount(numIndices, 2);
      part.indices.assign(numIndices, 0);
    }
    if (numIndices) stream.serialBuffer(part.indices.data(), numIndices * 2);
  }
  stream.serial(buildFlag);
  if (stream.isReading()) checkParts();
}

void CStaticBatch::checkParts() const {
  const uint32_t numVertices = getNumVertices();
  for (const CStaticBatchPart& part : parts) {
    // A start equal to the vertex count passes, as an empty part at the end of the batch may have.
    if (part.baseVertex > numVertices)
      refuse("a part starts at vertex " + std::to_string(part.baseVertex) + " of " +
             std::to_string(numVertices));
    checkIndices(part.indices, numVertices);
  }
}

// ---- building ----

void CStaticBatch::setVertices(uint32_t format, const std::vector<uint8_t>& bytes) {
  const uint32_t size = Driver3D::getVertexSize(format);
  // The zero test comes first, because the remainder by a size of 0 is undefined.
  if (size == 0 || bytes.size() % size != 0)
    throw std::invalid_argument("static batch: " + std::to_string(bytes.size()) +
                                " bytes are not whole vertices of " + std::to_string(size) +
                                " bytes");
  vertexFormat = format;
  vertexBytes = bytes;
  // Makes the vertex count and the next upload go by the new bytes, even when older vertices were
  // already uploaded.
  uploaded = false;
}

void CStaticBatch::addPart(uint32_t baseVertex, const std::vector<uint16_t>& indices) {
  // Checked before the part is stored, so a refused part leaves the batch unchanged.
  checkIndices(indices, getNumVertices());
  parts.push_back(CStaticBatchPart{baseVertex, indices});
}

uint32_t CStaticBatch::getLightMapSets(int32_t sets[2]) const {
  // The light-map coordinates are the format's last sets.
  const int32_t last = int32_t(Driver3D::getNumTexCoordSets(vertexFormat)) - 1;
  // With three sets, last is 2 and mode 1 gives sets 1 and 2, any other mode just set 2. With one
  // set, mode 1 gives -1 and 0; with none, both are -1, the max keeping the first from falling to
  // -2.
  if (lightMapMode == 1) {
    sets[0] = std::max(last - 1, -1);
    sets[1] = last;
    return 2;
  }
  sets[0] = last;
  return 1;
}

bool CStaticBatch::hasTangentFrame() const {
  // The set count is tested first, so that the dimension of set 0 is asked only of a format that
  // has one.
  return Driver3D::getNumTexCoordSets(vertexFormat) > 0 &&
         Driver3D::getTexCoordDimension(0, vertexFormat) >= 3;
}

std::string CStaticBatch::findLightMapCoordinateFault() const {
  if (litByLight || !lightMapTexture) return std::string();
  int32_t sets[2] = {-1, -1};
  const uint32_t count = getLightMapSets(sets);
  const std::string format = "vertex format " + std::to_string(vertexFormat);
  for (uint32_t i = 0; i < count; ++i) {
    if (litShaderReadsSet(sets[i], hasTangentFrame())) continue;
    // A negative set means the format ran out of sets, as mode 1 does on a format with one. Any
    // other unreadable set is reported as set 0 holding the tangent frame.
    if (sets[i] < 0)
      return format + " has too few texture-coordinate sets for light-map mode " +
             std::to_string(lightMapMode);
    return "the light-map coordinates fall on texture-coordinate set 0, which carries the "
           "tangent frame in " +
           format;
  }
  return std::string();
}

uint32_t CStaticBatch::getNumVertices() const {
  // Uploading empties vertexBytes, so from then on the count has to come from vertexData.
  if (uploaded) return vertexData.getNumVertices();
  const uint32_t size = Driver3D::getVertexSize(vertexFormat);
  return size ? uint32_t(vertexBytes.size() / size) : 0;
}

uint32_t CStaticBatch::getPartIndexCount(uint32_t part) const {
  return uint32_t(parts.at(part).indices.size());
}

// ---- preparation ----

void CStaticBatch::prepare(CSceneRenderContext& context) {
  // The material is prepared even for a batch without parts; only the vertex work is skipped.
  if (material) material->prepare(context, vertexFormat, 0);
  if (parts.empty()) return;
  uploadVertexData();
  vertexData.activate(context.getDriver());
}

void CStaticBatch::uploadVertexData() {
  if (uploaded) return;
  // Derived from vertexBytes, so it is taken before they are moved away. The uploaded flag is set
  // last because it switches getNumVertices over to vertexData.
  const uint32_t count = getNumVertices();
  vertexData.init(vertexFormat, Driver3D::BufferUsageStatic, count, false);
  // The bytes become the vertex data's CPU copy as they are; the driver buffer takes them at
  // the first activation and the copy goes then.
  vertexBytes.resize(size_t(count) * vertexData.getVertexSize());
  vertexData.adoptLocalData(std::move(vertexBytes));
  vertexBytes = std::vector<uint8_t>();
  uploaded = true;
}

// ---- drawing ----

SL::CShader* CStaticBatch::chooseShader(CSceneRenderContext& context, uint32_t kind, CLight* light,
                                        uint32_t variant, uint32_t shadowMode) {
  // For the override kind, null means that no shader is set up here and the one the caller set up
  // stays in force.
  if (!material || kind == PassKindOverride) return nullptr;
  if (kind == PassKindBase) {
    if (material->getMaterialDesc(context).lighted)
      return material->getAmbientPass(context, vertexFormat, 0);
    return material->getUnlitPass(context, vertexFormat, 0, nullptr);
  }
  if (kind == PassKindLit || kind == PassKindLitMore)
    return chooseLitShader(context, light, variant, shadowMode);
  // Static instances leave the visible list, so their transparent parts are drawn here.
  return material->getTransparentPass(context, vertexFormat, 0);
}

SL::CShader* CStaticBatch::chooseLitShader(CSceneRenderContext& context, CLight* light,
                                           uint32_t variant, uint32_t shadowMode) {
  SL::CShadingContext& shading = context.getShadingContext();
  shading.SpotTexture = light ? light->getProjectedTexture() : lightMapTexture.get();
  if (!litByLight) return lightMapSkipped ? nullptr : getLightMapShader(context, variant);
  // Without a light there is no position to light from: nothing is drawn.
  auto* omni = dynamic_cast<COmniLight*>(light);
  // A null light ends here too, since casting null gives null, so the light is not read below.
  if (!omni) return nullptr;
  shading.LocalLight = light->getWorldMatrix().getTrans();
  // Static geometry takes no indirect term: indirect static lights light moving instances only.
  return omni->getLitMaterial(material.get(), context, false, true, false, shadowMode != 0, false,
                              &vertexData, 0);
}

SL::CShader* CStaticBatch::getLightMapShader(CSceneRenderContext& context, uint32_t variant) {
  // A variant without a slot is drawn unshadowed, as lit shaders treat a shadow mode without one.
  if (variant >= NumVariants) variant = 0;
  // Held by reference, so that the build fills the slot itself and later draws find the shader
  // there.
  Util::CSmartPtr<SL::CShader>& shader = variantShaders[variant];
  if (!shader)
    COmniLight::buildLitMaterial(shader, context, lightMapBuild(*this, context, variant));
  return shader.get();
}

void CStaticBatch::drawPending(CSceneRenderContext& context, Driver3D::CIndexData& indexStream,
                               uint32_t kind, CStaticBatchPending& pending, CLight* light,
                               uint32_t variant, bool& continuing) {
  // The lit passes give the light's shadow mode as the variant; a batch that keeps one
  // light-map shader for every variant is still shadowed by it.
  const uint32_t shadowMode = variant;
  // Drops only the shader slot. With shadow mode 2 and perVariant off, slot 0 is used, while the
  // stencil choice and the omni light's shader still see 2.
  if (!perVariant) variant = 0;
  // Parts without indices may still be listed, so the record is emptied here as well.
  if (pending.indexCount == 0) {
    pending.clear();
    return;
  }
  if (material)
    context.getShadingContext().Specularity = material->getMaterialDesc(context).specularity;
  // Comes before the shader choice, because an omni light is handed vertexData to get its lit
  // material.
  uploadVertexData();
  SL::CShader* shader = chooseShader(context, kind, light, variant, shadowMode);
  if (!shader && (kind == PassKindLit || kind == PassKindLitMore)) {
    pending.clear();
    return;
  }

  Driver3D::IDriver& driver = *context.getDriver();
  Driver3D::IIndexBuffer* indices = fillIndexStream(indexStream, pending, driver);
  vertexData.activate(&driver);
  // Only the pixels no shadow volume marked, when the pass is shadowed by stencil volumes.
  const bool stencil = light && shadowMode == uint32_t(CLight::ShadowStencil);
  // When the index buffer could not be locked the draw is dropped, yet the parts are still cleared
  // and do not carry over into the next draw.
  if (indices) drawIndexed(context, shader, indices, kind, stencil, pending.indexCount, continuing);
  pending.clear();
}

Driver3D::IIndexBuffer* CStaticBatch::fillIndexStream(Driver3D::CIndexData& indexStream,
                                                      const CStaticBatchPending& pending,
                                                      Driver3D::IDriver& driver) {
  Driver3D::IIndexBuffer* buffer = indexStream.getDriverIndexBuffer(&driver);
  // The lock asks for indexCount indices, and the loop writes as many only because addRenderEntry
  // adds each part's size as it files the part. Code that files parts in another way must keep
  // that sum exact, or the copy runs past the locked room.
  uint16_t* out = buffer->lockDynamic(pending.indexCount);
  if (!out) return nullptr;
  for (uint32_t part : pending.parts) {
    const std::vector<uint16_t>& indices = parts.at(part).indices;
    out = std::copy(indices.begin(), indices.end(), out);
  }
  buffer->unlock();
  return buffer;
}

void CStaticBatch::drawIndexed(CSceneRenderContext& context, SL::CShader* shader,
                               Driver3D::IIndexBuffer* indices, uint32_t kind, bool stencil,
                               uint32_t indexCount, bool& continuing) {
  Driver3D::IDriver& driver = *context.getDriver();
  SL::CShadingContext& shading = context.getShadingContext();
  // The division leaves no remainder, as each part is a whole triangle list: parts of 6 and 3
  // indices make 9, drawn as 3 triangles.
  auto draw = [&] { driver.drawIndexedTriangles(indices, 0, indexCount / 3, 0); };
  const bool firstPass = !(kind == PassKindLitMore || continuing);
  if (shader && shader->hasSingleVariant()) {
    // A shader with a single variant is drawn in up to three setups: its alternate variants if it
    // has them, the single variant with fog off, then the shader with both disabled again. Each
    // enable is paired with a disable, since the shader object outlives this draw.
    if (shader->hasAlternateVariants()) {
      shader->enableAlternateVariants();
      setBatchLightPassStates(*shader, context, firstPass, false, false);
      shader->setup(driver, shading);
      draw();
      shader->disableAlternateVariants();
      continuing = true;
    }
    const bool fog = driver.isFogEnabled();
    driver.enableFog(false);
    shader->enableSingleVariant();
    shader->setup(driver, shading);
    draw();
    shader->disableSingleVariant();
    // Put back before the pass states are set below, because those read the fog state from the
    // driver.
    driver.enableFog(fog);
    // Worked out anew instead of reusing firstPass, because the alternate draw may have set
    // continuing. For PassKindLit starting with continuing false, that draw counts as the first
    // pass and this one does not.
    setBatchLightPassStates(*shader, context, !(kind == PassKindLitMore || continuing), true,
                            false);
    shader->setup(driver, shading);
    draw();
    return;
  }
  // The base pass keeps its own depth test: it must also draw where no pre-pass laid depth.
  if (shader && (kind == PassKindLit || kind == PassKindLitMore))
    setBatchLightPassStates(*shader, context, firstPass, false, stencil);
  if (shader) shader->setup(driver, shading);
  draw();
}

}  // namespace Engine
