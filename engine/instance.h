#pragma once
// The base of every object placed in a scene. Beyond the transformable it keeps its place in the
// hierarchy, cached world matrices, the model it came from, its scene, per-render stamps, the
// streamed flags and its relations to lights; its virtual operations let the scene, layouts,
// render traversal, lights and probes treat every kind of object alike.
#include <cstdint>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "engine/slot_reservation.h"
#include "engine/transformable.h"
#include "util/base/lazy_container.h"
#include "util/base/smart_ptr.h"
#include "util/math/aabbox.h"
#include "util/math/matrix3.h"
#include "util/math/vector.h"

namespace Driver3D {
class CVertexData;
}

namespace SL {
class CShader;
}

namespace Engine {

class CLightInfo;
class CMaterial;
class CMaterialBase;
class CProbeInstanceBase;
class CStaticBatchSet;
class CStaticBatchPendingTables;
using CRenderEntryStore = CStaticBatchSet;
using CRenderEntryLists = CStaticBatchPendingTables;
class CScene;
class CSceneRenderContext;
class CSilhouette;
class IModel;
struct CSilhouetteSegment;
struct CShadowVolumeVertex;

class CInstance : public CTransformable {
 public:
  enum EMotionType : uint32_t { MotionStatic = 1 };

  struct CVisibilityInterval {
    float start = 0.0f;
    float end = 0.0f;
  };

  explicit CInstance(IModel* model = nullptr);
  ~CInstance() override;

  // A scene's load makes its instances in room reserved for all its records; whoever ends an
  // instance still deletes it (see CSlotReservation).
  static void* operator new(size_t size) { return CSlotReservation::allocate(size); }
  static void operator delete(void* object) noexcept { CSlotReservation::release(object); }
  // The slots keep the heap's alignment only: the making of an instance class that asks for
  // more is refused (by compilers that look for the aligned form first, as the language says).
  static void* operator new(size_t size, std::align_val_t alignment) = delete;

  // ---- virtual operations ----
  void setLocalMatrix(const Util::CMatrix34& matrix) override;
  void setName(const std::string& newName) override;
  virtual bool isLight() const { return false; }
  virtual bool isRenderable() const { return true; }
  virtual bool isLightable() const { return true; }
  virtual bool supportsNormalMapping() const { return true; }
  virtual int prepare(CSceneRenderContext& context);
  virtual void onVisible() {}
  virtual bool isDrawnLast() const { return false; }
  virtual void testOcclusion(CSceneRenderContext&) {}
  virtual void renderLate(CSceneRenderContext&) {}
  virtual bool skipsPrePass() const { return false; }
  virtual void idleHook() {}
  virtual uint32_t getNumParts() const { return 0; }
  virtual CMaterialBase* getPartMaterial(uint32_t part);
  virtual bool hasOpaquePart(CSceneRenderContext&) { return false; }
  virtual bool needsBasePass(CSceneRenderContext&) { return false; }
  virtual void renderPart(CSceneRenderContext&, uint32_t) {}
  // Draws the part with a pass that the caller chose and that the part sets up itself.
  virtual void renderPart(CSceneRenderContext&, uint32_t, SL::CShader*) {}
  virtual void renderWithOverride(CSceneRenderContext&, CMaterialBase*) {}
  virtual void render(CSceneRenderContext&) {}
  virtual void afterRender(CSceneRenderContext&) {}
  virtual void renderProbePart(CSceneRenderContext&, uint32_t, float) {}
  virtual void drawNormals(CSceneRenderContext&, float) {}
  virtual void drawTangents(CSceneRenderContext&, float) {}
  virtual void drawBinormals(CSceneRenderContext&, float) {}
  virtual void drawWireframe(CSceneRenderContext&) {}
  virtual bool canCastShadows() const { return false; }
  virtual void idleHook(int, int, int, int) {}
  virtual void computeSkinning() {}
  virtual const std::vector<Util::CVector>* getVertices() { return nullptr; }
  virtual CSilhouette* getSilhouette() { return nullptr; }
  virtual void setupVertexBuffer(CSceneRenderContext&, uint32_t&) {}
  virtual uint32_t getNumProbes(CSceneRenderContext&) { return 0; }
  virtual CProbeInstanceBase* getProbe(uint32_t, CSceneRenderContext&) { return nullptr; }
  virtual float getProbeProjectionScale(CSceneRenderContext&, bool, bool) { return 0.0f; }
  virtual bool isPartReflective(uint32_t, CSceneRenderContext&) { return false; }
  virtual bool isPartRefractive(uint32_t, CSceneRenderContext&) { return false; }
  // Read in the scene stream's second pass, once every instance exists.
  virtual void serialExtra(Util::IMStream& stream);
  // When the extra record this instance writes as it stands is that many zero bytes, which read
  // back change nothing (it links nothing), their count: a load that finds them steps over them
  // without coming back to the instance. 0 when the record is anything else, or the class reads
  // more than it knows of (one made from it).
  virtual uint32_t getBlankExtraSize() const { return 0; }
  // What a scene's load notes of the instance once its first-pass record is read, asked in one
  // call while the instance is at hand: whether it names entries of the store
  // (hasRenderEntries), the size of its blank extra record (getBlankExtraSize), and whether,
  // that record blank, the steps after the store visit it (a light, or entries of its own for
  // the lighting passes).
  struct CLoadNotes {
    bool namesEntries = false;
    bool blankUsesStore = false;
    uint32_t blankExtraSize = 0;
  };
  virtual CLoadNotes getLoadNotes() const;
  // Whether the steps after a load's entry store visit the instance, which names entries of the
  // store or not (as its record told): it does, or it is a light, or it files entries of its own
  // for the lighting passes.
  bool usesEntryStore(bool namesEntries) const {
    return namesEntries || isLight() || hasExtraRenderEntries();
  }
  virtual bool collectRenderEntries(CSceneRenderContext&, CRenderEntryStore&, CRenderEntryLists&) {
    return false;
  }
  virtual void collectBaseRenderEntries(CRenderEntryStore&, CRenderEntryLists&) {}
  virtual void collectExtraRenderEntries(CRenderEntryStore&, CRenderEntryLists&) {}
  // Throws Util::EStreamFormatException when an entry names no part of the store (entries are
  // read before the store they name).
  virtual void checkRenderEntries(const CRenderEntryStore&) const {}
  // Whether the instance names entries of the store at all: a load checks and files only
  // those that do, and most instances of a large scene name none.
  virtual bool hasRenderEntries() const { return false; }
  // Those of them that the second pass (serialExtra) reads: a load asks the rest while the
  // instance's record is at hand, and this once the second pass has read the instance, so
  // that it need not come back for the record's lists.
  virtual bool hasExtraRenderEntries() const { return false; }
  virtual Driver3D::CVertexData* getVertexData() { return nullptr; }
  virtual bool isSkinned() const { return false; }
  virtual void getWorldVertices(std::vector<Util::CVector>&, std::vector<uint16_t>&) {}
  virtual bool needsSkinning(CSceneRenderContext&) { return false; }
  virtual void updateWorldMatrix();
  // Shadow-volume geometry, for the meshes that cast stencil shadows.
  virtual void computeSilhouette(int, CSceneRenderContext&, const Util::CVector&,
                                 std::vector<CSilhouetteSegment>&, std::vector<uint16_t>&) {}
  virtual uint32_t getShadowVertexCount() { return 0; }
  virtual CShadowVolumeVertex* fillShadowVolumeVertices(CShadowVolumeVertex* out, uint32_t) {
    return out;
  }
  virtual uint32_t getVertexFormat() const { return 0; }

  // The 'inst' record; subclasses write their own tag and data first.
  void serial(Util::IMStream& stream) override;

  // ---- hierarchy ----
  CInstance* getParent() const { return parent; }
  uint32_t getNumChildren() const { return uint32_t(children.size()); }
  CInstance* getChild(uint32_t index) const { return children.get().at(index); }
  // Throws std::invalid_argument for the instance itself or one of its ancestors: the
  // hierarchy must stay a tree.
  void addChild(CInstance* child);
  void removeChild(CInstance* child);
  void removeChildAt(uint32_t index);
  // Breadth-first, this instance first; null when no instance of the subtree has the name.
  CInstance* findDescendant(const std::string& name);
  void dumpHierarchy(int depth = 0) const;

  // ---- world data ----
  const Util::CMatrix34& getWorldMatrix() const { return worldMatrix; }
  const Util::CMatrix34& getInvertedWorldMatrix();
  const Util::CMatrix34& getOffsetWorldMatrix();
  const Util::CMatrix3& getNormalMatrix();
  const Util::CMatrix34& getOffsetMatrix() const;
  void setOffsetMatrix(const Util::CMatrix34& offset);
  void markWorldDirty();
  bool isQueuedForWorldUpdate() const { return queuedForWorldUpdate; }
  void setupModelMatrices(CSceneRenderContext& context);

  // ---- light relations ----
  void markLightRelationsDirty();
  bool needsLightRelationUpdate() const { return lightRelationsDirty; }
  void updateLightRelations(CSceneRenderContext& context);
  void markRelatedLightsChanged();
  CLightInfo* getLightRelations() const { return lightRelations; }
  CLightInfo*& getLightRelationsHead() { return lightRelations; }
  CLightInfo* getIndirectLightInfo() const;
  void clearLightInfoFlags();
  bool needsSilhouette(CSceneRenderContext& context);
  // The window area of the world box in texture space (x, y, width, height), origin top left;
  // false when no part of the box lies in front of the near plane.
  bool computeScreenRect(CSceneRenderContext& context, Util::CVector4& rect);
  bool wasRelatedMark() const { return wasRelated; }
  void setWasRelatedMark(bool mark) { wasRelated = mark; }
  bool stillTouchingMark() const { return stillTouching; }
  void setStillTouchingMark(bool mark) { stillTouching = mark; }

  // ---- state ----
  bool isAnimatedInHierarchy() const;
  bool isVisibleAtSceneTime() const { return intervals.empty() || isVisibleAtTime(); }
  void markVisibleInCurrentRender();
  bool isVisibleInCurrentRender() const;
  void markDrawnInCurrentRender();
  bool hasDrawnInCurrentRender() const;
  void markBasePassInCurrentRender();
  bool hasBasePassInCurrentRender() const;

  uint32_t getMotionType() const { return motionType; }
  void setMotionType(uint32_t type) { motionType = type; }
  bool isStatic() const { return motionType == MotionStatic; }
  bool castsShadows() const { return castShadows != 0; }
  void setCastsShadows(bool casts) { castShadows = casts ? 1 : 0; }
  uint8_t getLightPassFlag() const { return lightPassFlag; }
  // The receives-shadows byte of the record.
  bool receivesShadows() const { return lightPassFlag != 0; }
  void setReceivesShadows(bool receives) { lightPassFlag = receives ? 1 : 0; }
  bool isActive() const { return active != 0; }
  void setActive(bool isOn) { active = isOn ? 1 : 0; }
  bool isHidden() const { return hidden != 0; }
  // Asks the processor, without waiting, for what every walk of a render reads of the instance:
  // its first line (the virtual table) and the block from the world box to the inverted world
  // matrix. The walks call it a few instances ahead, so that the memory comes while they draw.
  void prefetchForRender() const {
    __builtin_prefetch(this);
    const char* line = reinterpret_cast<const char*>(&active) - sizeof(Util::CAABBox);
    const char* end = reinterpret_cast<const char*>(&invertedWorldMatrix + 1);
    for (; line < end; line += 64) __builtin_prefetch(line);
    __builtin_prefetch(end - 1);
  }
  void setHidden(bool isHiddenNow) { hidden = isHiddenNow ? 1 : 0; }
  bool isInViewSpaceList() const { return viewSpaceMark != 0; }
  void setInViewSpaceList(bool listed) { viewSpaceMark = listed ? 1 : 0; }
  uint32_t getIndirectLightCount() const { return indirectLightCount; }
  void incIndirectLightCount() { ++indirectLightCount; }
  void decIndirectLightCount() { --indirectLightCount; }
  const std::vector<CVisibilityInterval>& getVisibilityIntervals() const { return intervals.get(); }
  void setVisibilityIntervals(const std::vector<CVisibilityInterval>& newIntervals);

  IModel* getModel() const { return model; }
  CScene* getScene() const { return scene; }

  void addLinkedTransformable(CTransformable* transformable);
  void removeLinkedTransformable(CTransformable* transformable);
  const std::set<CTransformable*>& getLinkedTransformables() const;
  bool linksTransformables() const { return !linked.empty(); }

 protected:
  // Reading: the record as serial reads it, from the bytes the reader holds, when they hold it
  // and it names no visibility intervals; false otherwise, the record then left to serial.
  bool readHeld(Util::CHeldReader& in);

 private:
  friend class CNameIndex;
  friend class CScene;

  void setScene(CScene* owner) { scene = owner; }
  // Reading: the offset a record stored, in its stored form (told from the identity by its
  // bytes, which are not read back from a matrix just made); an instance without bone matrices
  // keeps none for the identity.
  void takeStoredOffset(const uint8_t* stored);
  void clearQueuedMark() { queuedForWorldUpdate = 0; }
  uint64_t currentRenderCount() const;
  bool isVisibleAtTime() const;
  bool isAncestorOrSelf(const CInstance* other) const;
  void detachChild(std::vector<CInstance*>::iterator position);

  // What the layout queries and every pass of a render read of each instance lies together,
  // right after the transformable's world box: the flags, the visibility intervals, the
  // stamps, the scene (for the render count) and the world matrices. The rest follows.
  uint8_t active = 1;
  uint8_t hidden = 0;
  uint8_t queuedForWorldUpdate = 0;
  uint8_t inverseDirty = 1;
  uint8_t lightRelationsDirty = 1;
  uint8_t viewSpaceMark = 0;
  // None for an instance seen at all times, as most are.
  Util::CLazyContainer<std::vector<CVisibilityInterval>> intervals;
  uint32_t motionType = 0;
  uint32_t indirectLightCount = 0;
  CScene* scene = nullptr;
  uint64_t visibleStamp = ~uint64_t(0);
  uint64_t drawnStamp = ~uint64_t(0);
  uint64_t basePassStamp = ~uint64_t(0);
  Util::CMatrix34 worldMatrix = Util::CMatrix34::Identity;
  Util::CMatrix34 invertedWorldMatrix;
  // None until the instance has a child, as most never do.
  Util::CLazyContainer<std::vector<CInstance*>> children;
  CInstance* parent = nullptr;
  // A bone's offset and what skinning derives from it. Few instances are bones or carry an
  // offset, and a large scene's load writes every instance: those without one carry a null
  // pointer in place of 132 bytes.
  struct CBoneMatrices {
    Util::CMatrix34 offset = Util::CMatrix34::Identity;
    Util::CMatrix34 offsetWorld;
    Util::CMatrix3 normal;
    uint8_t normalDirty = 1, offsetWorldDirty = 1;
  };
  CBoneMatrices& boneMatricesState();
  std::unique_ptr<CBoneMatrices> boneMatrices;
  uint8_t castShadows = 0;
  uint8_t lightPassFlag = 0;
  bool wasRelated = false;
  bool stillTouching = false;
  Util::CSmartPtr<IModel> model;
  CLightInfo* lightRelations = nullptr;
  // Set by the scene as the instance joins it: ranks it in the order of addition.
  uint64_t additionStamp = 0;
  // The instance's place in its scene's list.
  size_t sceneSlot = 0;
  // The instances filed under the same name in the scene's name index, after and before this
  // one (see CNameIndex).
  CInstance* namedNext = nullptr;
  CInstance* namedPrev = nullptr;
  // Only bones of skinned meshes link anything.
  Util::CLazyContainer<std::set<CTransformable*>> linked;
};

}  // namespace Engine
