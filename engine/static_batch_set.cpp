#include <stdexcept>
#include <string>

#include "driver3d/vertex_buffer.h"
#include "engine/material.h"
#include "engine/scene_render_context.h"
#include "engine/static_batch_set.h"
#include "sl/shader.h"
#include "util/base/trace.h"

namespace Engine {

namespace {

// Smallest stored batch: format, null material, light-map and texture ids, three flags, the
// light-map mode, an empty vertex-data record, no parts and the build flag.
constexpr uint32_t MinBatchBytes = 4 + 8 + 8 + 3 + 4 + 8 + 13 + 4 + 1;

}  // namespace

CStaticBatchSet::CStaticBatchSet() { indexStream.init(Driver3D::BufferUsageDynamic, 0, false); }

CStaticBatchSet::~CStaticBatchSet() = default;

void CStaticBatchSet::serial(Util::IMStream& stream) {
  for (auto& list : batches) {
    uint32_t count = uint32_t(list.size());
    stream.serial(count);
    if (stream.isReading()) {
      stream.checkCount(count, MinBatchBytes);
      list.clear();
      for (uint32_t i = 0; i < count; ++i) list.push_back(std::make_unique<CStaticBatch>());
    }
    for (auto& batch : list) batch->serial(stream);
  }
}

void CStaticBatchSet::settleLightMapBatches(const CStaticBatchPendingTables& filed) {
  // Only the light-map passes read the light map.
  for (uint32_t kind : {PassKindLit, PassKindLitMore}) {
    const auto& list = batches[kind];
    for (uint32_t i = 0; i < list.size(); ++i) {
      CStaticBatch& batch = *list[i];
      const std::string fault = batch.findLightMapCoordinateFault();
      if (fault.empty()) continue;
      const std::string name =
          "static batch " + std::to_string(i) + " of pass kind " + std::to_string(kind);
      // A batch draws only with a material and only the indices its entries file.
      const bool drawn = batch.material && i < filed[kind].size() && filed[kind][i].indexCount != 0;
      // Drawn, it would show no light where its light map has some.
      if (drawn) throw Util::EStreamFormatException(name + " cannot be light-mapped: " + fault);
      // Scenes stored with such batches loaded before they were checked; one that shows
      // nothing must not stop them now.
      Util::debugLog(name + " is never drawn and cannot be light-mapped: " + fault + "; skipped");
      batch.skipLightMap();
    }
  }
}

void CStaticBatchSet::prepare(CSceneRenderContext& context) {
  for (auto& list : batches)
    for (auto& batch : list) batch->prepare(context);
}

void CStaticBatchSet::clear() {
  for (auto& list : batches) list.clear();
}

CStaticBatch& CStaticBatchSet::addBatch(uint32_t kind) {
  batches.at(kind).push_back(std::make_unique<CStaticBatch>());
  return *batches.at(kind).back();
}

void CStaticBatchSet::resetPending(CStaticBatchPendingTables& pending) const {
  for (size_t kind = 0; kind < batches.size(); ++kind) pending[kind].resize(batches[kind].size());
}

void CStaticBatchSet::addRenderEntry(CStaticBatchPendingTables& pending, uint32_t kind,
                                     const CRenderEntry& entry) const {
  const auto& list = batches.at(kind);
  if (entry.batchIndex >= list.size() || entry.partIndex >= list[entry.batchIndex]->getNumParts())
    throw std::out_of_range("render entry (" + std::to_string(entry.batchIndex) + ", " +
                            std::to_string(entry.partIndex) +
                            ") names no static batch part of kind " + std::to_string(kind));
  auto& table = pending[kind];
  if (table.size() != list.size()) table.resize(list.size());
  CStaticBatchPending& record = table[entry.batchIndex];
  record.parts.push_back(entry.partIndex);
  record.indexCount += list[entry.batchIndex]->getPartIndexCount(entry.partIndex);
}

void CStaticBatchSet::drawEntries(CSceneRenderContext& context, uint32_t kind,
                                  CStaticBatchPendingTables& pending, CLight* light,
                                  uint32_t variant, bool continuing,
                                  CMaterialBase* overrideMaterial) {
  auto& list = batches.at(kind);
  if (list.empty()) return;
  // Batch vertices are in world space.
  context.resetModelMatrices();
  auto& table = pending[kind];
  if (table.size() != list.size()) table.resize(list.size());

  // An override that only reads the surface's diffuse alpha is set up again only around
  // alpha-tested batches.
  const bool onlyAlpha =
      overrideMaterial && overrideMaterial->getMaterialDesc(context).getProvidedTerms() ==
                              CMaterialDesc::ProvidesDiffuseAlpha;
  bool first = true;
  for (size_t i = 0; i < list.size(); ++i) {
    CStaticBatch& batch = *list[i];
    if (overrideMaterial) {
      const bool alphaTest = batch.material && batch.material->getMaterialDesc(context).alpha_test;
      if (!onlyAlpha || first || alphaTest) {
        setupOverride(context, *overrideMaterial, batch);
        first = alphaTest;
      }
    }
    batch.drawPending(context, indexStream, kind, table[i], light, variant, continuing);
  }
}

void CStaticBatchSet::setupOverride(CSceneRenderContext& context, CMaterialBase& overrideMaterial,
                                    CStaticBatch& batch) {
  // Built for the batch's own format, so that overrides reading normals or tangents get them.
  SL::CShader* shader =
      overrideMaterial.getUnlitPass(context, batch.vertexFormat, 0, batch.material);
  if (shader) shader->setup(*context.getDriver(), context.getShadingContext());
}

}  // namespace Engine
