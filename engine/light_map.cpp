/*
 * Streams a light map, tests its render entries against a static batch set and hands them to the
 * pending draw tables. An entry is a pair of indices into the batches of one pass kind, and the
 * number of its list decides that kind. Reading takes the pairs as they come; checkEntries is the
 * step that holds them against a batch set.
 */
#include "engine/light_map.h"

#include <string>

#include "engine/instance.h"
#include "engine/mesh.h"
#include "engine/scene.h"
#include "engine/scene_link.h"
#include "engine/static_batch_set.h"
#include "util/stream/stream.h"

namespace Engine {

CLightMap::CLightMap() = default;
CLightMap::~CLightMap() = default;

void CLightMap::setMesh(CMesh* lightMappedMesh) { mesh = lightMappedMesh; }

void CLightMap::serial(Util::IMStream& stream) {
  stream.serialFixedPtr(mesh);
  // The light checks that the instance is in its scene: the light map does not know it.
  serialSceneLink(stream, instance, nullptr, "light map instance");
  for (std::vector<CRenderEntry>& entries : entryLists) {
    uint32_t stored = uint32_t(entries.size());
    stream.serial(stored);
    if (stream.isReading()) {
      // The count comes from the stream, so it is checked before it sizes the vector.
      stream.checkCount(stored, 8);
      entries.assign(stored, CRenderEntry());
    }
    for (CRenderEntry& entry : entries) {
      stream.serial(entry.batchIndex);
      stream.serial(entry.partIndex);
    }
  }
}

void CLightMap::prepare(CSceneRenderContext& context) {
  if (mesh) mesh->prepareMaterials(context, 0);
}

// renderStamp starts at -1, so a light map not yet stamped matches no count from 0 up.
bool CLightMap::isStamped(const CScene& scene) const {
  return renderStamp == int64_t(scene.getRenderCount());
}

void CLightMap::stamp(const CScene& scene) { renderStamp = int64_t(scene.getRenderCount()); }

uint32_t CLightMap::passKindOf(uint32_t list) {
  // Lists 0 and 2 give PassKindLit, lists 1 and 3 PassKindLitMore.
  return list % 2 == 0 ? PassKindLit : PassKindLitMore;
}

void CLightMap::checkEntries(const CStaticBatchSet& batches) const {
  for (uint32_t list = 0; list < NumEntryLists; ++list) {
    const auto& kindBatches = batches.getBatches(passKindOf(list));
    for (const CRenderEntry& entry : entryLists[list]) {
      // The order matters: the index is tested before it is used, and the slot for null before its
      // parts are counted.
      if (entry.batchIndex >= kindBatches.size() || !kindBatches[entry.batchIndex] ||
          entry.partIndex >= kindBatches[entry.batchIndex]->getNumParts())
        throw Util::EStreamFormatException(
            "corrupt light map: entry (" + std::to_string(entry.batchIndex) + ", " +
            std::to_string(entry.partIndex) + ") names no static batch part of pass kind " +
            std::to_string(passKindOf(list)));
    }
  }
}

void CLightMap::fileEntries(const CStaticBatchSet& batches, CStaticBatchPendingTables& pending,
                            uint32_t firstList, uint32_t listCount) const {
  // A range past NumEntryLists throws std::out_of_range from getEntries, after the lists before it
  // were filed.
  for (uint32_t list = firstList; list < firstList + listCount; ++list)
    for (const CRenderEntry& entry : getEntries(list))
      batches.addRenderEntry(pending, passKindOf(list), entry);
}

}  // namespace Engine
