#pragma once
// A light's precomputed lighting of one static instance: a copy of the instance's geometry that
// carries light-map materials, and the static-batch entries that draw it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/static_batch_pending.h"
#include "util/base/class_registry.h"
#include "util/base/smart_ptr.h"

namespace Engine {

class CInstance;
class CMesh;
class CScene;
class CSceneRenderContext;
class CStaticBatchSet;

class CLightMap : public Util::CRefCounter, public Util::IStreamable {
 public:
  // The entry lists: unshadowed kind 2, unshadowed kind 3, stencil-shadowed kind 2,
  // stencil-shadowed kind 3.
  static constexpr uint32_t NumEntryLists = 4;

  CLightMap();
  ~CLightMap() override;

  // No tag and no version: the mesh (no class name), the instance (a link to an instance the
  // stream met before: reading refuses anything else), then the four entry lists.
  void serial(Util::IMStream& stream) override;

  // The mesh's materials, prepared for the frame.
  void prepare(CSceneRenderContext& context);
  bool isStamped(const CScene& scene) const;
  void stamp(const CScene& scene);

  // The pass kind whose batches an entry list names.
  static uint32_t passKindOf(uint32_t list);
  // Throws Util::EStreamFormatException for an entry naming a batch or part the set lacks.
  void checkEntries(const CStaticBatchSet& batches) const;
  // Files the entries of count lists from firstList on, each under its list's pass kind.
  void fileEntries(const CStaticBatchSet& batches, CStaticBatchPendingTables& pending,
                   uint32_t firstList, uint32_t listCount) const;

  CMesh* getMesh() const { return mesh.get(); }
  void setMesh(CMesh* lightMappedMesh);
  CInstance* getInstance() const { return instance; }
  void setInstance(CInstance* owner) { instance = owner; }
  std::vector<CRenderEntry>& getEntries(uint32_t list) { return entryLists.at(list); }
  const std::vector<CRenderEntry>& getEntries(uint32_t list) const { return entryLists.at(list); }

 private:
  // Counted, so that two light maps naming one mesh id share it and it goes once.
  Util::CSmartPtr<CMesh> mesh;
  CInstance* instance = nullptr;
  std::array<std::vector<CRenderEntry>, NumEntryLists> entryLists;
  int64_t renderStamp = -1;
};

}  // namespace Engine
