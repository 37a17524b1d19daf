#pragma once
// Geometry that never moves, merged by the scene file into batches: per pass kind a list of
// batches, each holding the world-space vertices of many instance parts that share one
// material. Each pass draws all parts filed for a batch in one indexed draw.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver3d/texture.h"
#include "driver3d/vertex_data.h"
#include "engine/static_batch_pending.h"
#include "util/base/smart_ptr.h"
#include "util/stream/stream.h"

namespace SL {
class CShader;
}

namespace Engine {

class CLight;
class CLightMap;
class CMaterialBase;
class CSceneRenderContext;

// The pass kinds, the index of a batch list and of a pending table.
enum EStaticPassKind : uint32_t {
  PassKindOverride = 0,  // depth, shadow-map and fog-volume passes: the caller's override shader
  PassKindBase = 1,      // the base pass: ambient pass when lighted, else the unlit pass
  PassKindLit = 2,       // light maps and per-light lighting
  PassKindLitMore = 3,   // as kind 2, never drawn as a first pass
  PassKindLast = 4,      // drawn last: the transparent pass
};

// One instance part merged into a batch: a triangle list over the batch's vertices.
struct CStaticBatchPart {
  uint32_t baseVertex = 0;  // the part's first vertex inside the batch
  std::vector<uint16_t> indices;
};

class CStaticBatch {
 public:
  static constexpr uint32_t NumVariants = 9;

  CStaticBatch();
  CStaticBatch(const CStaticBatch&) = delete;
  CStaticBatch& operator=(const CStaticBatch&) = delete;
  ~CStaticBatch();

  // The batch record (no tag, no version). Reading refuses a vertex block that is not whole
  // vertices of the format and part indices outside the vertices.
  void serial(Util::IMStream& stream);
  void prepare(CSceneRenderContext& context);
  // Once: the vertex bytes go into a static driver buffer and are released.
  void uploadVertexData();
  // Draws the pending parts in one indexed draw, then empties pending.
  void drawPending(CSceneRenderContext& context, Driver3D::CIndexData& indexStream, uint32_t kind,
                   CStaticBatchPending& pending, CLight* light, uint32_t variant, bool& continuing);

  // ---- building (tools and tests) ----
  // Throws std::invalid_argument when the bytes are not whole vertices of the format.
  void setVertices(uint32_t format, const std::vector<uint8_t>& bytes);
  // Throws Util::EStreamFormatException when an index (from baseVertex) is outside the vertices.
  void addPart(uint32_t baseVertex, const std::vector<uint16_t>& indices);

  // The format's sets that hold the light-map coordinates (two with lightMapMode 1, -1 for a set
  // the format lacks); returns how many.
  uint32_t getLightMapSets(int32_t sets[2]) const;
  // A set 0 of three floats or more is the tangent frame, as mesh skinning reads it.
  bool hasTangentFrame() const;
  // Why the light-map pass cannot read the light map's coordinates from the vertex format;
  // empty when it can or when the batch draws no light map.
  std::string findLightMapCoordinateFault() const;
  // From then on the light-map pass draws nothing for the batch and builds no shader for it.
  void skipLightMap() { lightMapSkipped = true; }
  bool isLightMapSkipped() const { return lightMapSkipped; }

  uint32_t getNumVertices() const;
  uint32_t getPartIndexCount(uint32_t part) const;
  uint32_t getNumParts() const { return uint32_t(parts.size()); }
  bool isUploaded() const { return uploaded; }

  std::vector<uint8_t> vertexBytes;
  uint32_t vertexFormat = 0;
  Util::CSmartPtr<CMaterialBase> material;
  // The light-map record of the batch; its pass reads lightMapTexture.
  Util::CSmartPtr<CLightMap> lightMap;
  bool lightMapped = false;
  bool litByLight = false;
  bool perVariant = true;
  bool buildFlag = true;
  uint32_t lightMapMode = 0;
  // The light-map pass shaders, one per variant (the light pass's shadow mode).
  Util::CSmartPtr<SL::CShader> variantShaders[NumVariants];
  Driver3D::CVertexData vertexData;
  std::vector<CStaticBatchPart> parts;
  // The light map: the light of the light-map pass, read on the format's last coordinate sets
  // (lightMapMode 1: u from the first coordinate of the last but one set, v from the last).
  Util::CSmartPtr<Driver3D::CTexture> lightMapTexture;

 private:
  SL::CShader* chooseShader(CSceneRenderContext& context, uint32_t kind, CLight* light,
                            uint32_t variant, uint32_t shadowMode);
  // Kinds 2 and 3: the light's lit shader for a batch lit by the light, else the batch's
  // light-map shader; null when nothing can be drawn.
  SL::CShader* chooseLitShader(CSceneRenderContext& context, CLight* light, uint32_t variant,
                               uint32_t shadowMode);
  // Built on first use, then kept for the batch's life.
  SL::CShader* getLightMapShader(CSceneRenderContext& context, uint32_t variant);
  Driver3D::IIndexBuffer* fillIndexStream(Driver3D::CIndexData& indexStream,
                                          const CStaticBatchPending& pending,
                                          Driver3D::IDriver& driver);
  void drawIndexed(CSceneRenderContext& context, SL::CShader* shader,
                   Driver3D::IIndexBuffer* indices, uint32_t kind, bool stencil,
                   uint32_t indexCount, bool& continuing);
  void checkParts() const;

  bool uploaded = false;
  bool lightMapSkipped = false;
};

// The scene's five batch lists and the dynamic index stream every batch draw shares.
class CStaticBatchSet {
 public:
  static constexpr int NumPassKinds = CStaticBatchPendingTables::NumPassKinds;

  CStaticBatchSet();
  CStaticBatchSet(const CStaticBatchSet&) = delete;
  CStaticBatchSet& operator=(const CStaticBatchSet&) = delete;
  virtual ~CStaticBatchSet();

  // The five lists in kind order, each a count and that many batch records.
  void serial(Util::IMStream& stream);
  // Once a read scene knows which parts its render entries can file (`filed`, as addRenderEntry
  // fills it): throws Util::EStreamFormatException for a light-map batch whose vertex format
  // cannot carry its light map's coordinates and that would be drawn (it has a material and
  // indices filed); such a batch that draws nothing is traced and skipped instead.
  void settleLightMapBatches(const CStaticBatchPendingTables& filed);
  virtual void prepare(CSceneRenderContext& context);
  virtual void clear();

  // Sizes each kind's pending table to the kind's batch count (new records empty).
  void resetPending(CStaticBatchPendingTables& pending) const;
  void sizeEntryLists(CStaticBatchPendingTables& pending) const { resetPending(pending); }
  // Files the part for the batch's next draw. Throws std::out_of_range for a kind, batch or
  // part that does not exist.
  void addRenderEntry(CStaticBatchPendingTables& pending, uint32_t kind,
                      const CRenderEntry& entry) const;
  // Draws every batch of the kind with what is pending for it. With an override material each
  // batch is drawn with the override's unlit pass built over the batch's material.
  void drawEntries(CSceneRenderContext& context, uint32_t kind, CStaticBatchPendingTables& pending,
                   CLight* light, uint32_t variant, bool continuing,
                   CMaterialBase* overrideMaterial);

  std::vector<std::unique_ptr<CStaticBatch>>& getBatches(uint32_t kind) { return batches.at(kind); }
  const std::vector<std::unique_ptr<CStaticBatch>>& getBatches(uint32_t kind) const {
    return batches.at(kind);
  }
  CStaticBatch& addBatch(uint32_t kind);
  Driver3D::CIndexData& getIndexStream() { return indexStream; }

 private:
  void setupOverride(CSceneRenderContext& context, CMaterialBase& overrideMaterial,
                     CStaticBatch& batch);

  std::array<std::vector<std::unique_ptr<CStaticBatch>>, NumPassKinds> batches;
  Driver3D::CIndexData indexStream;
};

// The names the scene, instances and render traversal know the batch set and its pending
// tables by.
using CRenderEntryStore = CStaticBatchSet;
using CRenderEntryLists = CStaticBatchPendingTables;

}  // namespace Engine
