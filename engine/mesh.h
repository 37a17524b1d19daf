#pragma once
// The engine's geometry model: one vertex array shared by all parts, the parts (a material and
// an index list each), a local box, an optional silhouette for shadow volumes and optional
// skinning data. Scenes keep meshes in their model bank under the mesh's name; every mesh
// instance that shows the mesh draws it through the operations below.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/mesh_part_indices.h"
#include "engine/mesh_silhouette.h"
#include "engine/model.h"
#include "util/base/obs_ptr.h"
#include "util/base/smart_ptr.h"
#include "util/math/aabbox.h"

namespace Driver3D {
class IDriver;
class IVertexBuffer;
class CVertexDataRef;
}  // namespace Driver3D

namespace SL {
class CShader;
}

namespace Util {
class CMatrix34;
class CPlane;
class CVector;
}  // namespace Util

namespace Engine {

class CInstance;
class CMaterialBase;
class CProbeInstanceBase;
class CScene;
class CSceneRenderContext;

// Vertices that share one set of bones; the groups cover the vertex array in order.
struct CSkinGroup {
  static constexpr uint32_t MaxBones = 4;

  uint32_t numBones = 1;
  uint16_t boneIndices[MaxBones] = {0, 0, 0, 0};
  uint32_t tag = 0;            // carried through the stream for the scene data; skinning ignores it
  std::vector<float> weights;  // numBones per vertex, vertex after vertex

  uint32_t getNumVertices() const { return numBones ? uint32_t(weights.size() / numBones) : 0; }
};

struct CMeshPart {
  Util::CSmartPtr<CMaterialBase> material;
  CMeshPartIndices indexData;      // the device form, once the driver buffers exist
  CMeshPartIndexData indexRecord;  // the streamed form; emptied once the device form exists
};

class CMesh : public IModel {
 public:
  // Bones bound by the instance that skins the mesh, in the order of the mesh's bone names.
  using TBoneList = std::vector<Util::CObsPtr<CInstance>>;

  CMesh();
  CMesh(const CMesh&) = delete;
  CMesh& operator=(const CMesh&) = delete;
  ~CMesh() override;

  // ---- model ----
  void getClassName(std::string& className) const override { className = "CMesh"; }
  // The 'mesh' record. Writing after the driver buffers exist stores what they hold.
  void serial(Util::IMStream& stream) override;
  CInstance* createInstance() override;
  const std::string& getKey() const override { return name; }
  bool isUploaded() const override { return vertexBuffer != nullptr; }

  // ---- building (tools and tests; the scene reads meshes from their stream) ----
  void setName(const std::string& newName) { name = newName; }
  // Throws std::invalid_argument when the bytes are not count vertices of the format.
  void setVertices(uint32_t format, uint32_t count, const std::vector<uint8_t>& bytes);
  // Throws Util::EStreamFormatException for indices or runs outside the vertices or indices.
  void addPart(CMaterialBase* material, const CMeshPartIndexData& indices);
  // Throws Util::EStreamFormatException for groups the mesh cannot skin.
  void setSkinning(const std::vector<CSkinGroup>& groups, const std::vector<std::string>& names);
  void setLocalAABBox(const Util::CAABBox& box) { localBox = box; }
  void setSilhouette(CMeshSilhouette* record) { silhouette = record; }

  // ---- queries ----
  const std::string& getName() const { return name; }
  const Util::CAABBox& getLocalAABBox() const { return localBox; }
  uint32_t getVertexFormat() const;
  uint32_t getNumVertices() const;
  uint32_t getVertexSize() const;
  uint32_t getPartCount() const { return uint32_t(parts.size()); }
  uint32_t getNumParts() const { return getPartCount(); }
  CMaterialBase* getPartMaterial(uint32_t index) const;
  const CMeshPart& getPart(uint32_t index) const { return *parts.at(index); }
  const std::vector<uint8_t>& getVertexBytes() const { return vertexBytes; }
  Driver3D::IVertexBuffer* getVertexBuffer() const { return vertexBuffer; }
  bool isSkinned() const { return skinned; }
  const std::vector<CSkinGroup>& getSkinGroups() const { return skinGroups; }
  const std::vector<std::string>& getBoneNames() const { return boneNames; }
  CMeshSilhouette* getSilhouette() const { return silhouette; }
  bool areMaterialsPrepared() const { return materialsPrepared; }
  bool areBuffersCreated() const { return buffersCreated; }

  // ---- driver data ----
  // Once: the static vertex buffer and every part's index buffer; the parts' streamed index
  // records are emptied. Throws std::runtime_error when the driver makes no buffer.
  void createDriverBuffers(Driver3D::IDriver& driver);
  // Once: the driver buffers, then every part's material prepared for the mesh's format.
  virtual void prepareMaterials(CSceneRenderContext& context, int boneMode);

  // ---- geometry on the CPU ----
  // One skinned copy of every vertex into dst (numVertices × vertex size bytes); with
  // positionsOut (numVertices entries), the skinned positions too.
  void skinVertices(uint8_t* dst, const TBoneList& bones, Util::CVector* positionsOut) const;
  // matrix × every position appended to positionsOut, then every part's streamed indices
  // (empty once the driver buffers exist) appended as they are.
  virtual void getTransformedVertices(const Util::CMatrix34& matrix,
                                      std::vector<Util::CVector>& positionsOut,
                                      std::vector<uint32_t>& indicesOut) const;
  // Forwards to the silhouette record; without one both outputs are emptied.
  virtual void computeSilhouette(uint32_t mode, const Util::CVector& lightPosition,
                                 std::vector<CSilhouetteSegment>& segmentsOut,
                                 std::vector<uint16_t>& indicesOut,
                                 const std::vector<Util::CPlane>* planes,
                                 const std::vector<Util::CVector>* positions);

  // ---- drawing ----
  // With a reference: activates it and returns its first vertex; without: binds the mesh's
  // own vertex buffer and returns 0.
  uint32_t activateVertexSource(Driver3D::IDriver& driver, Driver3D::CVertexDataRef* vertexSource);
  // One part with whatever shader is set up.
  void drawPart(CSceneRenderContext& context, uint32_t partIndex,
                Driver3D::CVertexDataRef* vertexSource);
  void drawPartWithShader(CSceneRenderContext& context, uint32_t partIndex, SL::CShader& shader,
                          Driver3D::CVertexDataRef* vertexSource);
  // Every part in order; returns the part count.
  uint32_t drawGeometry(CSceneRenderContext& context, Driver3D::CVertexDataRef* vertexSource);
  // The opaque parts with the override's unlit pass built over each part's material.
  void drawWithOverride(CSceneRenderContext& context, Driver3D::CVertexDataRef* vertexSource,
                        int boneMode, CMaterialBase& overrideMaterial);

  // ---- parts that reflect or refract ----
  void computeProbeParts(CSceneRenderContext& context);
  uint32_t getNumProbeParts(CSceneRenderContext& context);
  CProbeInstanceBase* getProbePart(uint32_t probeIndex, CScene* scene,
                                   CSceneRenderContext& context);
  bool isProbePartReflective(uint32_t probeIndex, CSceneRenderContext& context);
  bool isProbePartRefractive(uint32_t probeIndex, CSceneRenderContext& context);
  float getProbeScale(bool reflection, bool refraction) const;
  virtual void renderProbePart(CSceneRenderContext& context, uint32_t probeIndex,
                               Driver3D::CVertexDataRef* vertexSource, int boneMode, float scale);

  bool hasBasePassPart(CSceneRenderContext& context);
  bool hasOpaquePart(CSceneRenderContext& context);

  // ---- debug drawing (the caller loads the model matrix) ----
  void drawTangentLines(CSceneRenderContext& context, float length,
                        Driver3D::CVertexDataRef* vertexSource);
  void drawNormalLines(CSceneRenderContext& context, float length,
                       Driver3D::CVertexDataRef* vertexSource);
  void drawBinormalLines(CSceneRenderContext& context, float length,
                         Driver3D::CVertexDataRef* vertexSource);
  void drawWireframe(CSceneRenderContext& context, Driver3D::CVertexDataRef* vertexSource);

 private:
  enum class ELineKind { Tangent, Normal, Binormal };

  void serialVertices(Util::IMStream& stream);
  void serialParts(Util::IMStream& stream);
  void serialSkinning(Util::IMStream& stream);
  void checkSkinGroups(const std::vector<CSkinGroup>& groups, size_t numBoneNames) const;
  void drawLines(CSceneRenderContext& context, float length, Driver3D::CVertexDataRef* vertexSource,
                 ELineKind kind);
  CMeshPart& partAt(uint32_t index) const { return *parts.at(index); }

  std::string name;
  bool materialsPrepared = false;
  bool buffersCreated = false;
  std::vector<uint8_t> vertexBytes;
  uint32_t numVertices = 0;
  uint32_t vertexSize = 0;
  uint32_t vertexFormat = 0;
  Driver3D::IVertexBuffer* vertexBuffer = nullptr;
  bool skinned = false;
  std::vector<CSkinGroup> skinGroups;
  std::vector<std::string> boneNames;
  bool probeTableReady = false;
  std::vector<uint32_t> probeParts;
  float probeScales[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  std::vector<std::unique_ptr<CMeshPart>> parts;
  Util::CAABBox localBox;
  Util::CSmartPtr<CMeshSilhouette> silhouette;
};

}  // namespace Engine
