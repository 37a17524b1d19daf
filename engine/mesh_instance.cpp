#include "engine/mesh_instance.h"

#include <algorithm>
#include <typeinfo>

#include "engine/light.h"
#include "engine/scene.h"
#include "engine/scene_link.h"
#include "engine/scene_render_context.h"
#include "engine/static_batch_set.h"
#include "sl/shading_context.h"
#include "util/base/trace.h"
#include "util/stream/held_reader.h"
#include "util/stream/stream.h"

namespace Engine {

namespace {

constexpr uint64_t EntryBytes = 8;
// The extra record of a mesh instance that links nothing: its version byte, then its linked
// transformables', lights' and bones' counts, all zero.
constexpr uint32_t BlankExtraBytes = 1 + 3 * 4;

// The entries after their count, which the caller transferred.
void serialEntriesCounted(Util::IMStream& stream, CMeshInstance::TEntryList& entries,
                          uint32_t count) {
  if (stream.isReading()) {
    if (count == 0) {
      entries.clear();
      return;
    }
    stream.checkCount(count, EntryBytes);
    entries.assign(count, CRenderEntry());
  }
  for (CRenderEntry& entry : entries) stream.serial(entry.batchIndex, entry.partIndex);
}

// Inline, as most lists of a scene are empty (every list of a moving instance) and an empty
// list read into an empty one needs nothing beyond its count.
inline void serialEntries(Util::IMStream& stream, CMeshInstance::TEntryList& entries) {
  uint32_t count = uint32_t(entries.size());
  stream.serial(count);
  if (count != 0 || !entries.empty()) serialEntriesCounted(stream, entries, count);
}

}  // namespace

const CMeshInstance::CLinks CMeshInstance::NoLinks;

CMeshInstance::CMeshInstance(CMesh* shownMesh) : CInstance(shownMesh), mesh(shownMesh) {}

CMeshInstance::~CMeshInstance() { unbindBones(); }

// ---- records ----

void CMeshInstance::serial(Util::IMStream& stream) {
  // Most records of a large scene are taken straight from the bytes the stream holds, without a
  // call for each field.
  const EHeldRead held = stream.isReading() ? readHeld(stream) : EHeldRead::Nothing;
  if (held == EHeldRead::Nothing) {
    stream.serialTag(Util::makeTag("mshi"));
    CInstance::serial(stream);
    for (int kind = 0; kind < NumEntryKinds; ++kind) serialEntryList(stream, kind);
  }
  if (held != EHeldRead::Whole) {
    if (staticSilhouette || !stream.skipHeldNullPointer()) stream.serialFixedPtr(staticSilhouette);
    stream.serialVectorPair(worldBox);
  }
  if (stream.isReading()) invalidateAABBox();
}

// A head the reader cannot take is read whole by serial, which sets anew each field this took.
CMeshInstance::EHeldRead CMeshInstance::readHeld(Util::IMStream& stream) {
  Util::CHeldReader in(stream);
  uint32_t tag = 0;
  if (!in.read(tag) || !CInstance::readHeld(in) ||
      !in.readZeros<NumEntryKinds * sizeof(uint32_t)>())
    return EHeldRead::Nothing;
  if (links)
    for (TEntryList& list : links->entryLists) list.clear();
  // The rest: no silhouette, where a pointer's read would find none, then the world box.
  const uint32_t pointerSize = stream.getSmallestPointerSize();
  const bool whole = !staticSilhouette && stream.readsHeldNullPointer() &&
                     in.holds(pointerSize + Util::StoredBoxBytes) && in.readZeros(pointerSize) &&
                     in.read(worldBox);
  in.commit(stream);
  return whole ? EHeldRead::Whole : EHeldRead::Head;
}

void CMeshInstance::serialEntryList(Util::IMStream& stream, int kind) {
  uint32_t count = links ? uint32_t(links->entryLists[kind].size()) : 0;
  stream.serial(count);
  if (count != 0 || links) serialEntriesCounted(stream, ownLinks().entryLists[kind], count);
}

CMeshInstance::CLinks& CMeshInstance::ownLinks() {
  if (!links) links = std::make_unique<CLinks>();
  return *links;
}

const CMesh::TBoneList& CMeshInstance::getBones() const { return linksOrNone().bones; }

void CMeshInstance::serialExtra(Util::IMStream& stream) {
  CInstance::serialExtra(stream);
  const bool reading = stream.isReading();
  uint32_t count = uint32_t(linksOrNone().lightEntries.size());
  stream.serial(count);
  if (reading && count == 0) {
    if (links) links->lightEntries.clear();
  } else if (reading) {
    stream.checkCount(count, 4 + stream.getSmallestPointerSize());
    ownLinks().lightEntries.assign(count, CLightEntries());
  }
  // Written or read, a count above 0 comes from the links or made them.
  if (count != 0) serialLightEntries(stream);
  serialBones(stream);
}

void CMeshInstance::serialLightEntries(Util::IMStream& stream) {
  const bool reading = stream.isReading();
  for (CLightEntries& element : links->lightEntries) {
    serialEntries(stream, element.entries);
    CLight* light = element.light.get();
    serialSceneLink(stream, light, getScene(), "mesh instance light");
    if (reading) element.light = light;
  }
}

void CMeshInstance::serialBones(Util::IMStream& stream) {
  const bool reading = stream.isReading();
  uint32_t count = uint32_t(linksOrNone().bones.size());
  stream.serial(count);
  if (count == 0) {
    if (reading && links) links->bones.clear();
    return;
  }
  if (reading) {
    stream.checkCount(count, stream.getSmallestPointerSize());
    ownLinks().bones.assign(count, nullptr);
  }
  for (Util::CObsPtr<CInstance>& bone : links->bones) {
    CTransformable* transformable = bone.get();
    serialSceneLink(stream, transformable, getScene(), "mesh instance bone");
    // A transformable that is no instance has no skinning matrix: it skins as identity.
    if (reading) bone = dynamic_cast<CInstance*>(transformable);
  }
}

uint32_t CMeshInstance::getBlankExtraSize() const {
  if (typeid(*this) != typeid(CMeshInstance)) return 0;
  return linksNothing() ? BlankExtraBytes : 0;
}

// The three questions at once for a mesh instance itself, which is no light: a load asks every
// instance it reads. A class made from it may answer each otherwise.
CInstance::CLoadNotes CMeshInstance::getLoadNotes() const {
  if (typeid(*this) != typeid(CMeshInstance)) return CInstance::getLoadNotes();
  CLoadNotes notes;
  const bool extra = hasLightEntries();
  notes.namesEntries = hasBaseRenderEntries() || extra;
  if (linksNothing()) {
    notes.blankExtraSize = BlankExtraBytes;
    notes.blankUsesStore = notes.namesEntries;
  }
  return notes;
}

// ---- shape, box and parts ----

bool CMeshInstance::isSkinned() const { return !isStatic() && hasMesh() && mesh->isSkinned(); }

uint32_t CMeshInstance::getVertexFormat() const {
  return isStatic() || !hasMesh() ? 0 : mesh->getVertexFormat();
}

void CMeshInstance::computeAABBox(Util::CAABBox& box) {
  if (isStatic()) {
    box = worldBox;
    return;
  }
  if (isSkinned()) {
    clearLightInfoFlags();
    Util::CAABBoxAccumulator bounds;
    for (const Util::CObsPtr<CInstance>& bone : getBones())
      if (CInstance* live = bone.get()) bounds.add(live->getAABBox());
    box = bounds.getBox();
    for (CTransformable* dependant : getLinkedTransformables()) dependant->invalidateAABBox();
    return;
  }
  if (!hasMesh()) {
    const Util::CVector position = getWorldMatrix().getTrans();
    box.setMinMax(position, position);
    return;
  }
  mesh->getLocalAABBox().transform(getWorldMatrix(), box);
}

uint32_t CMeshInstance::getNumParts() const { return hasMesh() ? mesh->getPartCount() : 0; }

CMaterialBase* CMeshInstance::getPartMaterial(uint32_t part) {
  return hasMesh() ? mesh->getPartMaterial(part) : nullptr;
}

bool CMeshInstance::hasOpaquePart(CSceneRenderContext& context) {
  if (isStatic()) return !linksOrNone().entryLists[PassKindOverride].empty();
  return hasMesh() && mesh->hasOpaquePart(context);
}

bool CMeshInstance::needsBasePass(CSceneRenderContext& context) {
  return hasMesh() && mesh->hasBasePassPart(context);
}

void CMeshInstance::getWorldVertices(std::vector<Util::CVector>& positions,
                                     std::vector<uint16_t>& indices) {
  if (!hasMesh()) return;
  std::vector<uint32_t> wide;
  mesh->getTransformedVertices(getWorldMatrix(), positions, wide);
  // Mesh parts index their vertices with 16 bits.
  indices.reserve(indices.size() + wide.size());
  for (uint32_t index : wide) indices.push_back(uint16_t(index));
}

// ---- skinning ----

uint64_t CMeshInstance::frameDate() const {
  // Outside a scene no frame is under way: no stamp may match.
  return getScene() ? getScene()->getFrameCount() : ~uint64_t(0) - 1;
}

int CMeshInstance::usesShaderSkinning(CSceneRenderContext& context) {
  return isSkinned() && !needsSilhouette(context) ? 1 : 0;
}

bool CMeshInstance::needsSkinning(CSceneRenderContext& context) {
  return usesShaderSkinning(context) == 1;
}

void CMeshInstance::fillBonePalette(CSceneRenderContext& context) {
  std::vector<Util::CMatrix34>& palette = context.getShadingContext().BoneMatrices;
  const CMesh::TBoneList& bones = getBones();
  palette.resize(bones.size());
  // A bone gone since binding holds its place with the identity.
  for (size_t i = 0; i < bones.size(); ++i)
    palette[i] = bones[i] ? bones[i]->getOffsetWorldMatrix() : Util::CMatrix34::Identity;
}

Driver3D::CVertexDataRef* CMeshInstance::getSkinnedVertices(CSceneRenderContext& context) {
  const int boneMode = usesShaderSkinning(context);
  if (!isSkinned() || boneMode == 1) {
    if (boneMode == 1) fillBonePalette(context);
    return nullptr;
  }
  CCpuSkin& skin = cpuSkinState();
  if (skin.skinDate != frameDate() || skin.skinnedVertices.isStale()) skinOnCpu(context);
  return skin.skinnedVertices.vertexData ? &skin.skinnedVertices : nullptr;
}

CMeshInstance::CCpuSkin& CMeshInstance::cpuSkinState() {
  if (!cpuSkin) cpuSkin = std::make_unique<CCpuSkin>();
  return *cpuSkin;
}

const std::vector<Util::CPlane>& CMeshInstance::getTrianglePlanes() const {
  static const std::vector<Util::CPlane> none;
  return cpuSkin ? cpuSkin->trianglePlanes : none;
}

const std::vector<Util::CVector>& CMeshInstance::getWorldPositions() const {
  static const std::vector<Util::CVector> none;
  return cpuSkin ? cpuSkin->worldPositions : none;
}

void CMeshInstance::skinOnCpu(CSceneRenderContext& context) {
  const uint32_t count = mesh->getNumVertices();
  if (!count) return;
  CCpuSkin& skin = cpuSkinState();
  if (!skin.skinnedVertices.vertexData || skin.skinnedVertices.isStale())
    skin.skinnedVertices = context.getVertexDataPool().allocate(mesh->getVertexFormat(), count);
  auto* block = static_cast<uint8_t*>(skin.skinnedVertices.lock());
  if (!block) return;
  block += size_t(skin.skinnedVertices.firstVertex) * mesh->getVertexSize();
  Util::CVector* positions = nullptr;
  if (needsSilhouette(context)) {
    skin.worldPositions.resize(count);
    positions = skin.worldPositions.data();
  }
  mesh->skinVertices(block, getBones(), positions);
  skin.skinnedVertices.unlock();
  skin.skinDate = frameDate();
}

void CMeshInstance::updateWorldPlanes(CSceneRenderContext& context) {
  CCpuSkin& skin = cpuSkinState();
  if (skin.planesDate == frameDate()) return;
  getSkinnedVertices(context);
  CMeshSilhouette* record = hasMesh() ? mesh->getSilhouette() : nullptr;
  if (!record) return;
  if (skin.triangleCorners.empty()) {
    record->getCapIndices(0, skin.triangleCorners);
    skin.trianglePlanes.assign(record->triangles.size(), Util::CPlane());
  }
  const std::vector<Util::CVector>& positions = skin.worldPositions;
  const size_t triangles = std::min(skin.trianglePlanes.size(), skin.triangleCorners.size() / 3);
  for (size_t t = 0; t < triangles; ++t) {
    const uint16_t* corner = &skin.triangleCorners[3 * t];
    if (std::max({corner[0], corner[1], corner[2]}) >= positions.size()) continue;
    skin.trianglePlanes[t].setFromPoints(positions[corner[0]], positions[corner[1]],
                                         positions[corner[2]]);
  }
  skin.planesDate = frameDate();
}

void CMeshInstance::unbindBones() {
  if (!links) return;
  for (const Util::CObsPtr<CInstance>& bone : links->bones)
    if (CInstance* live = bone.get()) live->removeLinkedTransformable(this);
  links->bones.clear();
}

void CMeshInstance::bindSkin(CInstance* skeletonRoot) {
  unbindBones();
  if (!skeletonRoot || !hasMesh()) return;
  const std::vector<std::string>& names = mesh->getBoneNames();
  if (names.empty()) return;
  CMesh::TBoneList& bones = ownLinks().bones;
  bones.assign(names.size(), nullptr);
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string wanted = names[i] + ".";
    CInstance* bone = skeletonRoot->findDescendant(wanted);
    if (!bone) {
      Util::debugLog("Couldn't find bone %s in skeleton when binding skin !!", wanted.c_str());
      Util::debugLog(
          "This may happen if a bone has no influence to a skin, then its children bone may not "
          "be exported!!");
      Util::debugLog(
          "(Shouldn't happen with biped, because all bones and descendant will be exported ...)");
      skeletonRoot->dumpHierarchy();
      // The bones found so far let go of this instance too: none may keep a link to it.
      unbindBones();
      return;
    }
    bones[i] = bone;
    bone->addLinkedTransformable(this);
  }
}

}  // namespace Engine
