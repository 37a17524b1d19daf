/*
 * Draws a mesh instance, supplies its shadow silhouettes and probes, and hands its render entries
 * to the scene's store. Most methods first split on shape: a static instance answers from its
 * links and its own silhouette record, the others go through the mesh. Draws take their vertices
 * from getSkinnedVertices, so several draws in one frame share one CPU skinning. For a skinned
 * instance the shadow calls have an order: computeSilhouette brings the world positions up to
 * date, and fillShadowVolumeVertices then copies them without skinning again.
 */
#include "driver3d/driver.h"
#include "engine/light.h"
#include "engine/mesh_instance.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "engine/static_batch_set.h"
#include "util/stream/stream.h"

namespace Engine {

// ---- drawing ----

Driver3D::CVertexDataRef* CMeshInstance::vertexSource(CSceneRenderContext& context) {
  // Not a plain getter: it may fill the bone palette or skin the vertices, so it has to run before
  // the draw that depends on them is issued.
  return getSkinnedVertices(context);
}

// Only the tangent, normal, binormal and wireframe draws use this. renderPart and render set no
// matrix here.
void CMeshInstance::loadWorldMatrix(CSceneRenderContext& context) {
  context.getDriver()->setModelMatrix(getWorldMatrix());
}

void CMeshInstance::renderPart(CSceneRenderContext& context, uint32_t part) {
  if (hasMesh()) mesh->drawPart(context, part, vertexSource(context));
}

void CMeshInstance::renderPart(CSceneRenderContext& context, uint32_t part, SL::CShader* pass) {
  // The palette is filled before the pass reads it in its set-up.
  if (hasMesh() && pass) mesh->drawPartWithShader(context, part, *pass, vertexSource(context));
}

void CMeshInstance::renderWithOverride(CSceneRenderContext& context,
                                       CMaterialBase* overrideMaterial) {
  if (!hasMesh() || !overrideMaterial) return;
  // The source and the usesShaderSkinning answer describe one choice and must come from the same
  // context: a block already skinned on the CPU must not be skinned again by the shader.
  Driver3D::CVertexDataRef* source = vertexSource(context);
  mesh->drawWithOverride(context, source, usesShaderSkinning(context), *overrideMaterial);
}

void CMeshInstance::render(CSceneRenderContext& context) {
  if (hasMesh()) mesh->drawGeometry(context, vertexSource(context));
}

void CMeshInstance::renderProbePart(CSceneRenderContext& context, uint32_t probe, float scale) {
  // Static instances report no probes in getNumProbes either, so the two tests have to stay alike.
  if (isStatic() || !hasMesh()) return;
  setupModelMatrices(context);
  Driver3D::CVertexDataRef* source = vertexSource(context);
  mesh->renderProbePart(context, probe, source, usesShaderSkinning(context), scale);
}

void CMeshInstance::drawTangents(CSceneRenderContext& context, float length) {
  if (!hasMesh()) return;
  loadWorldMatrix(context);
  // The one debug draw that also serves static instances: they pass null, which selects the mesh's
  // own buffer, while the other line draws return early for them.
  mesh->drawTangentLines(context, length, isStatic() ? nullptr : vertexSource(context));
}

void CMeshInstance::drawNormals(CSceneRenderContext& context, float length) {
  if (isStatic() || !hasMesh()) return;
  loadWorldMatrix(context);
  mesh->drawNormalLines(context, length, vertexSource(context));
}

void CMeshInstance::drawBinormals(CSceneRenderContext& context, float length) {
  if (isStatic() || !hasMesh()) return;
  loadWorldMatrix(context);
  mesh->drawBinormalLines(context, length, vertexSource(context));
}

void CMeshInstance::drawWireframe(CSceneRenderContext& context) {
  if (isStatic() || !hasMesh()) return;
  loadWorldMatrix(context);
  mesh->drawWireframe(context, vertexSource(context));
}

// ---- shadows ----

void CMeshInstance::computeSilhouette(int mode, CSceneRenderContext& context,
                                      const Util::CVector& lightPosition,
                                      std::vector<CSilhouetteSegment>& segments,
                                      std::vector<uint16_t>& indices) {
  // Cleared ahead of every return, so a shape without a silhouette yields empty lists and not
  // those of the previous light.
  segments.clear();
  indices.clear();
  if (isStatic()) {
    // The static record is already in world space, so it needs neither the mesh nor replacement
    // planes.
    if (staticSilhouette)
      staticSilhouette->computeSilhouette(uint32_t(mode), lightPosition, segments, indices);
    return;
  }
  if (!hasMesh()) return;
  if (!isSkinned()) {
    mesh->computeSilhouette(uint32_t(mode), lightPosition, segments, indices, nullptr, nullptr);
    return;
  }
  // Has to precede the size test below, which looks at the planes and positions this call
  // refreshes.
  updateWorldPlanes(context);
  // The record's triangles and positions are matched by place with the skinned planes and
  // positions, so shorter lists would be read past their end. A record of 200 triangles met by 0
  // planes leaves the silhouette empty.
  const CMeshSilhouette* record = mesh->getSilhouette();
  // Planes and positions exist once the instance was skinned on the CPU for a silhouette.
  if (!record || getTrianglePlanes().size() < record->triangles.size() ||
      getWorldPositions().size() < record->positions.size())
    return;
  // A skinned instance passes 0 whatever mode the caller gave.
  mesh->computeSilhouette(0, lightPosition, segments, indices, &getTrianglePlanes(),
                          &getWorldPositions());
}

// Splits by shape in the same order as fillShadowVolumeVertices; a change to one split needs the
// same change in the other.
uint32_t CMeshInstance::getShadowVertexCount() {
  if (isStatic()) return staticSilhouette ? uint32_t(staticSilhouette->positions.size()) : 0;
  if (!hasMesh()) return 0;
  // Counted over all the mesh's vertices, not over the silhouette record's positions as for a
  // rigid mesh.
  if (isSkinned()) return mesh->getNumVertices();
  const CMeshSilhouette* record = mesh->getSilhouette();
  return record ? uint32_t(record->positions.size()) : 0;
}

// When there is nothing to write, out comes back unchanged, so the caller can go on filling from
// the returned pointer.
CShadowVolumeVertex* CMeshInstance::fillShadowVolumeVertices(CShadowVolumeVertex* out, uint32_t w) {
  if (isStatic())
    return staticSilhouette ? staticSilhouette->fillVolumeVertices(out, int32_t(w)) : out;
  if (!hasMesh()) return out;
  // Takes the positions as they stand; computeSilhouette must have refreshed them for this frame.
  if (isSkinned())
    return CMeshSilhouette::fillVolumeVerticesFrom(out, int32_t(w), getWorldPositions());
  const CMeshSilhouette* record = mesh->getSilhouette();
  return record ? record->fillVolumeVertices(out, int32_t(w)) : out;
}

void CMeshInstance::setupVertexBuffer(CSceneRenderContext& context, uint32_t& baseVertex) {
  // Set before the early returns, so the caller never reads an unset value when nothing is bound.
  baseVertex = 0;
  Driver3D::IDriver* driver = context.getDriver();
  if (!driver) return;
  if (isStatic()) {
    // Without a kind-0 entry there is no batch to bind: nothing is bound, from vertex 0.
    const TEntryList& entries = linksOrNone().entryLists[PassKindOverride];
    if (entries.empty() || !getScene()) return;
    // The first entry alone picks the batch. An entry with batch 2 and part 5 binds the vertex
    // data of batches[2] and returns the baseVertex of its parts[5].
    const CRenderEntry& entry = entries.front();
    const auto& batches = getScene()->getRenderEntryStore().getBatches(PassKindOverride);
    // The batch index is tested before the batch is dereferenced, and the part index before parts
    // is read; a failed test leaves nothing bound and baseVertex 0.
    if (entry.batchIndex >= batches.size()) return;
    CStaticBatch& batch = *batches[entry.batchIndex];
    if (entry.partIndex >= batch.getNumParts()) return;
    baseVertex = batch.parts[entry.partIndex].baseVertex;
    batch.vertexData.activate(driver);
    return;
  }
  if (!hasMesh()) return;
  baseVertex = mesh->activateVertexSource(*driver, vertexSource(context));
}

// ---- probes ----

uint32_t CMeshInstance::getNumProbes(CSceneRenderContext& context) {
  // The probe methods share this gate, so a count of 0 goes with a null probe, a scale of 0 and
  // false for both part questions.
  return isStatic() || !hasMesh() ? 0 : mesh->getNumProbeParts(context);
}

CProbeInstanceBase* CMeshInstance::getProbe(uint32_t index, CSceneRenderContext& context) {
  return isStatic() || !hasMesh() ? nullptr : mesh->getProbePart(index, getScene(), context);
}

float CMeshInstance::getProbeProjectionScale(CSceneRenderContext&, bool reflection,
                                             bool refraction) {
  return isStatic() || !hasMesh() ? 0.0f : mesh->getProbeScale(reflection, refraction);
}

bool CMeshInstance::isPartReflective(uint32_t index, CSceneRenderContext& context) {
  return !isStatic() && hasMesh() && mesh->isProbePartReflective(index, context);
}

bool CMeshInstance::isPartRefractive(uint32_t index, CSceneRenderContext& context) {
  return !isStatic() && hasMesh() && mesh->isProbePartRefractive(index, context);
}

// ---- static batches ----

void CMeshInstance::addEntries(CRenderEntryStore& store, CRenderEntryLists& pending, uint32_t kind,
                               const TEntryList& entries) const {
  for (const CRenderEntry& entry : entries) store.addRenderEntry(pending, kind, entry);
}

// Returns isStatic() on both paths, whether or not any entry was added.
bool CMeshInstance::collectRenderEntries(CSceneRenderContext&, CRenderEntryStore& store,
                                         CRenderEntryLists& pending) {
  // Without links there is nothing to add, but the base pass must still be marked, as at the end
  // of the full path.
  if (!links) {
    markBasePassInCurrentRender();
    return isStatic();
  }
  const std::array<TEntryList, NumEntryKinds>& entryLists = links->entryLists;
  addEntries(store, pending, PassKindOverride, entryLists[PassKindOverride]);
  // Only base entries mark the instance as drawn; override and last entries alone do not. With 2
  // override entries, no base entries and a shadowing light holding 3, five entries are added and
  // the mark comes from the light loop.
  if (!entryLists[PassKindBase].empty()) {
    addEntries(store, pending, PassKindBase, entryLists[PassKindBase]);
    markDrawnInCurrentRender();
  }
  addEntries(store, pending, PassKindLast, entryLists[PassKindLast]);
  // Until lights keep their own per-frame state, a light entry counts while its light draws
  // stencil shadows; the entries of a light that is gone are skipped.
  for (const CLightEntries& element : links->lightEntries) {
    CLight* light = element.light.get();
    if (!light || !light->isStencilShadowsUsed()) continue;
    // Light entries join the same base kind as the instance's own, which is why checkRenderEntries
    // tests them against the base batches.
    addEntries(store, pending, PassKindBase, element.entries);
    markDrawnInCurrentRender();
  }
  markBasePassInCurrentRender();
  return isStatic();
}

// Adds the override kind, not PassKindBase; an instance without links goes through the shared
// empty lists and adds nothing.
void CMeshInstance::collectBaseRenderEntries(CRenderEntryStore& store, CRenderEntryLists& pending) {
  addEntries(store, pending, PassKindOverride, linksOrNone().entryLists[PassKindOverride]);
}

void CMeshInstance::collectExtraRenderEntries(CRenderEntryStore& store,
                                              CRenderEntryLists& pending) {
  const std::array<TEntryList, NumEntryKinds>& entryLists = linksOrNone().entryLists;
  addEntries(store, pending, PassKindLit, entryLists[PassKindLit]);
  addEntries(store, pending, PassKindLitMore, entryLists[PassKindLitMore]);
}

// Both indices count from 0, so with 3 batches an entry naming batch 3 is refused. The batch test
// comes first because the part test dereferences that batch.
void CMeshInstance::checkRenderEntries(const CRenderEntryStore& store) const {
  auto check = [&](uint32_t kind, const TEntryList& entries) {
    if (entries.empty()) return;
    const auto& batches = store.getBatches(kind);
    for (const CRenderEntry& entry : entries)
      if (entry.batchIndex >= batches.size() ||
          entry.partIndex >= batches[entry.batchIndex]->getNumParts())
        throw Util::EStreamFormatException(
            "corrupt stream: mesh instance '" + getName() + "' names part " +
            std::to_string(entry.partIndex) + " of batch " + std::to_string(entry.batchIndex) +
            " of kind " + std::to_string(kind) + ", which the static batches do not hold");
  };
  const CLinks& lists = linksOrNone();
  // The instance's lists go by rising kind and the light entries follow, which settles which bad
  // entry the exception names.
  for (uint32_t kind = 0; kind < NumEntryKinds; ++kind) check(kind, lists.entryLists[kind]);
  for (const CLightEntries& element : lists.lightEntries) check(PassKindBase, element.entries);
}

bool CMeshInstance::hasRenderEntries() const {
  return hasBaseRenderEntries() || hasExtraRenderEntries();
}

// Asks about the light entries only; the lit kinds that collectExtraRenderEntries adds are counted
// by hasBaseRenderEntries.
bool CMeshInstance::hasExtraRenderEntries() const { return hasLightEntries(); }

}  // namespace Engine
