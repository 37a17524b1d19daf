#pragma once
// A mesh placed in a scene. Its motion type and its mesh give it one of three shapes: static
// (its geometry lives in the scene's static batches; it keeps only its render entries into
// them, its world-space silhouette and its world box), skinned (its vertices follow bound
// bones, in the vertex shader or on the CPU) and rigid (the mesh's own buffers drawn with the
// world matrix). An instance made by class name has no mesh until one is given: it answers as
// an instance without geometry.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver3d/vertex_data.h"
#include "engine/instance.h"
#include "engine/mesh.h"
#include "engine/mesh_silhouette.h"
#include "engine/static_batch_pending.h"
#include "util/base/obs_ptr.h"
#include "util/base/smart_ptr.h"
#include "util/math/aabbox.h"
#include "util/math/plane.h"

namespace Engine {

class CLight;

class CMeshInstance : public CInstance {
 public:
  static constexpr int NumEntryKinds = 5;
  using TEntryList = std::vector<CRenderEntry>;
  // Kind-1 entries that only count while their light draws stencil shadows.
  struct CLightEntries {
    TEntryList entries;
    Util::CObsPtr<CLight> light;
  };

  CMeshInstance() = default;
  explicit CMeshInstance(CMesh* shownMesh);
  ~CMeshInstance() override;

  void getClassName(std::string& className) const override { className = "CMeshInstance"; }
  // 'mshi', the instance record, the five entry lists, the static silhouette, the world box.
  void serial(Util::IMStream& stream) override;
  // The instance's extra record, the light entries with their lights, the bones.
  void serialExtra(Util::IMStream& stream) override;
  uint32_t getBlankExtraSize() const override;
  CLoadNotes getLoadNotes() const override;

  // ---- shape ----
  CMesh* getMesh() const { return mesh; }
  bool isSkinned() const override;
  uint32_t getVertexFormat() const override;

  // ---- box and parts ----
  void computeAABBox(Util::CAABBox& box) override;
  uint32_t getNumParts() const override;
  CMaterialBase* getPartMaterial(uint32_t part) override;
  bool hasOpaquePart(CSceneRenderContext& context) override;
  bool needsBasePass(CSceneRenderContext& context) override;

  // ---- drawing ----
  void renderPart(CSceneRenderContext& context, uint32_t part) override;
  void renderPart(CSceneRenderContext& context, uint32_t part, SL::CShader* pass) override;
  void renderWithOverride(CSceneRenderContext& context, CMaterialBase* overrideMaterial) override;
  void render(CSceneRenderContext& context) override;
  void renderProbePart(CSceneRenderContext& context, uint32_t probe, float scale) override;
  void drawTangents(CSceneRenderContext& context, float length) override;
  void drawNormals(CSceneRenderContext& context, float length) override;
  void drawBinormals(CSceneRenderContext& context, float length) override;
  void drawWireframe(CSceneRenderContext& context) override;

  // ---- shadows ----
  bool canCastShadows() const override { return true; }
  void computeSilhouette(int mode, CSceneRenderContext& context, const Util::CVector& lightPosition,
                         std::vector<CSilhouetteSegment>& segments,
                         std::vector<uint16_t>& indices) override;
  uint32_t getShadowVertexCount() override;
  CShadowVolumeVertex* fillShadowVolumeVertices(CShadowVolumeVertex* out, uint32_t w) override;
  // Binds the instance's geometry; baseVertex is the first vertex of its block.
  void setupVertexBuffer(CSceneRenderContext& context, uint32_t& baseVertex) override;

  // ---- probes ----
  uint32_t getNumProbes(CSceneRenderContext& context) override;
  CProbeInstanceBase* getProbe(uint32_t index, CSceneRenderContext& context) override;
  float getProbeProjectionScale(CSceneRenderContext& context, bool reflection,
                                bool refraction) override;
  bool isPartReflective(uint32_t index, CSceneRenderContext& context) override;
  bool isPartRefractive(uint32_t index, CSceneRenderContext& context) override;

  // ---- static batches ----
  bool collectRenderEntries(CSceneRenderContext& context, CRenderEntryStore& store,
                            CRenderEntryLists& pending) override;
  void collectBaseRenderEntries(CRenderEntryStore& store, CRenderEntryLists& pending) override;
  // Kind-2 entries, then kind-3 entries.
  void collectExtraRenderEntries(CRenderEntryStore& store, CRenderEntryLists& pending) override;
  // Throws Util::EStreamFormatException naming the first entry that names no part of the store.
  void checkRenderEntries(const CRenderEntryStore& store) const override;
  bool hasRenderEntries() const override;
  bool hasExtraRenderEntries() const override;

  // ---- skinning ----
  // True when the vertex shader skins: skinned, and no light that sees the instance needs its
  // silhouette (which needs the skinned positions on the CPU).
  bool needsSkinning(CSceneRenderContext& context) override;
  int usesShaderSkinning(CSceneRenderContext& context);
  // The vertex source every draw uses: null for the mesh's own buffer (after filling the bone
  // palette when the shader skins), else the block skinned on the CPU, at most once per frame.
  Driver3D::CVertexDataRef* getSkinnedVertices(CSceneRenderContext& context);
  // The world plane of every silhouette triangle, from the CPU-skinned positions; once a frame.
  void updateWorldPlanes(CSceneRenderContext& context);
  // Binds the bones named by the mesh, found under the root as name + "."; none unbinds.
  void bindSkin(CInstance* skeletonRoot);
  const CMesh::TBoneList& getBones() const;

  void getWorldVertices(std::vector<Util::CVector>& positions,
                        std::vector<uint16_t>& indices) override;

  // ---- building (tools and tests; the scene file holds these for static instances) ----
  TEntryList& getEntries(int kind) { return ownLinks().entryLists.at(kind); }
  std::vector<CLightEntries>& getLightEntries() { return ownLinks().lightEntries; }
  void setStaticSilhouette(CMeshSilhouette* record) { staticSilhouette = record; }
  void setWorldBox(const Util::CAABBox& box) { worldBox = box; }
  // Stamps of the last CPU skinning and plane update (the scene's frame count).
  uint64_t getSkinDate() const { return cpuSkin ? cpuSkin->skinDate : ~uint64_t(0); }
  uint64_t getPlanesDate() const { return cpuSkin ? cpuSkin->planesDate : ~uint64_t(0); }
  const std::vector<Util::CPlane>& getTrianglePlanes() const;
  const std::vector<Util::CVector>& getWorldPositions() const;

 private:
  // How much of a record readHeld took.
  enum class EHeldRead { Nothing, Head, Whole };
  // Reading: the record's fields before the silhouette, taken from the bytes the stream holds
  // when its entry lists are all empty, and the rest with them when the instance has no
  // silhouette and the record none either; Nothing, the stream where it was, for any other.
  EHeldRead readHeld(Util::IMStream& stream);

  // What skinning on the CPU keeps from one frame to the next. Only instances that skin there
  // need it, and a large scene's instances are mostly static: they carry a null pointer in
  // place of 128 bytes that every load would have to write.
  struct CCpuSkin {
    uint64_t skinDate = ~uint64_t(0);
    Driver3D::CVertexDataRef skinnedVertices;
    std::vector<Util::CPlane> trianglePlanes;
    // Three corners per triangle as indices into worldPositions, so that resizing the
    // positions leaves nothing dangling.
    std::vector<uint16_t> triangleCorners;
    std::vector<Util::CVector> worldPositions;
    uint64_t planesDate = ~uint64_t(0);
  };

  // What a static instance's record names in the scene's batches and a skinned instance's
  // bones. A large scene's instances mostly link none of it: they carry a null pointer in
  // place of seven lists that every load would have to write.
  struct CLinks {
    std::array<TEntryList, NumEntryKinds> entryLists;
    std::vector<CLightEntries> lightEntries;
    CMesh::TBoneList bones;
  };

  CCpuSkin& cpuSkinState();
  CLinks& ownLinks();
  // The instance's lists, empty ones when it links nothing.
  const CLinks& linksOrNone() const { return links ? *links : NoLinks; }
  // Reading or writing the count and entries of one of the record's lists; reading makes the
  // links only for a list that holds entries.
  void serialEntryList(Util::IMStream& stream, int kind);
  // The extra record's light entries (the count transferred, above 0) and its bones.
  void serialLightEntries(Util::IMStream& stream);
  void serialBones(Util::IMStream& stream);
  bool hasMesh() const { return mesh != nullptr; }
  // The entry lists of the instance's record, and whether it links nothing in the second pass.
  // Inline: a load asks them of every instance it reads.
  bool hasBaseRenderEntries() const {
    if (!links) return false;
    // Spelled out: the loop over the lists cost more than the lists' own tests.
    static_assert(NumEntryKinds == 5, "every list of entries is asked");
    const std::array<TEntryList, NumEntryKinds>& lists = links->entryLists;
    return !(lists[0].empty() && lists[1].empty() && lists[2].empty() && lists[3].empty() &&
             lists[4].empty());
  }
  bool hasLightEntries() const {
    if (!links) return false;
    for (const CLightEntries& element : links->lightEntries)
      if (!element.entries.empty()) return true;
    return false;
  }
  bool linksNothing() const {
    return !linksTransformables() &&
           (!links || (links->lightEntries.empty() && links->bones.empty()));
  }
  uint64_t frameDate() const;
  void fillBonePalette(CSceneRenderContext& context);
  void skinOnCpu(CSceneRenderContext& context);
  void addEntries(CRenderEntryStore& store, CRenderEntryLists& pending, uint32_t kind,
                  const TEntryList& entries) const;
  void unbindBones();
  void loadWorldMatrix(CSceneRenderContext& context);
  Driver3D::CVertexDataRef* vertexSource(CSceneRenderContext& context);

  static const CLinks NoLinks;

  CMesh* mesh = nullptr;  // the instance's model, held by the instance base
  std::unique_ptr<CLinks> links;
  Util::CSmartPtr<CMeshSilhouette> staticSilhouette;
  Util::CAABBox worldBox;
  std::unique_ptr<CCpuSkin> cpuSkin;
};

}  // namespace Engine
