/*
 * Maintains an instance's place in the hierarchy, its world matrix and what derives from it, its
 * per-render marks and its stream records. Placement changes are deferred: markWorldDirty queues
 * the instance and its descendants with the scene, and updateWorldMatrix later recomputes the
 * matrix, queued parents first. That update merely flags the inverse, offset and normal matrices,
 * which their getters rebuild on request. The getters start from the world matrix as it stands, so
 * the update has to come before them.
 */
#include "engine/instance.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <stdexcept>

#include "engine/light.h"
#include "engine/light_info.h"
#include "engine/material.h"
#include "engine/model.h"
#include "engine/scene.h"
#include "engine/scene_link.h"
#include "util/base/trace.h"
#include "util/stream/held_reader.h"
#include "util/stream/stream.h"

namespace Engine {

CInstance::CInstance(IModel* instanceModel) : model(instanceModel) {}

CInstance::~CInstance() {
  // Called while the relations still exist, since they tie this instance to its lights.
  markRelatedLightsChanged();
  CLightInfo::deleteAll(lightRelations);
}

// ---- placement and hierarchy ----

void CInstance::setLocalMatrix(const Util::CMatrix34& newMatrix) {
  // An unchanged matrix stops here and spares the whole subtree a world update.
  if (newMatrix == getMatrix()) return;
  markLightRelationsDirty();
  markWorldDirty();
  CTransformable::setLocalMatrix(newMatrix);
}

void CInstance::setName(const std::string& newName) {
  if (newName == getName()) return;
  if (!scene) {
    CTransformable::setName(newName);
    return;
  }
  // The scene files instances by name, so the entry has to be taken out under the old name before
  // the name changes.
  scene->unfileName(this);
  CTransformable::setName(newName);
  scene->fileName(this);
}

bool CInstance::isAncestorOrSelf(const CInstance* other) const {
  for (const CInstance* walk = this; walk; walk = walk->parent)
    if (walk == other) return true;
  return false;
}

void CInstance::addChild(CInstance* child) {
  // Walks up from this instance, so it catches the child being this instance or one of its
  // ancestors. Such a link would close a loop, and the walks along parents and children would not
  // end.
  if (isAncestorOrSelf(child))
    throw std::invalid_argument("CInstance::addChild: '" + child->getName() +
                                "' cannot become a child of itself or of its own descendant '" +
                                getName() + "'");
  // Leaving the old parent first keeps the child in a single list. Adding a child again to its
  // present parent moves it to the end.
  if (child->parent) child->parent->removeChild(child);
  child->parent = this;
  children.make().push_back(child);
  child->markWorldDirty();
}

void CInstance::detachChild(std::vector<CInstance*>::iterator position) {
  // Read before the erase, which invalidates the iterator.
  CInstance* child = *position;
  children.make().erase(position);
  child->parent = nullptr;
  // With the parent gone, the next update makes the child's world matrix equal to its local one.
  child->markWorldDirty();
}

// An instance that is not a child is ignored, unlike a bad index in removeChildAt, which throws.
void CInstance::removeChild(CInstance* child) {
  if (children.empty()) return;
  std::vector<CInstance*>& list = children.make();
  auto found = std::find(list.begin(), list.end(), child);
  if (found != list.end()) detachChild(found);
}

void CInstance::removeChildAt(uint32_t index) {
  if (index >= getNumChildren()) throw std::out_of_range("CInstance::removeChildAt: bad index");
  detachChild(children.make().begin() + index);
}

CInstance* CInstance::findDescendant(const std::string& wanted) {
  // Breadth first, starting with this instance: among equal names the one on the nearest level
  // wins, and within a level the earlier in queue order.
  std::deque<CInstance*> queue{this};
  while (!queue.empty()) {
    CInstance* current = queue.front();
    queue.pop_front();
    if (current->getName() == wanted) return current;
    const std::vector<CInstance*>& below = current->children.get();
    queue.insert(queue.end(), below.begin(), below.end());
  }
  return nullptr;
}

void CInstance::dumpHierarchy(int depth) const {
  Util::debugLog("%s%s", std::string(size_t(depth) * 2, ' ').c_str(), getName().c_str());
  for (const CInstance* child : children.get()) child->dumpHierarchy(depth + 1);
}

// ---- world data ----

void CInstance::markWorldDirty() {
  if (!queuedForWorldUpdate) {
    // Without a scene there is no queue, and the walk ends here without visiting the children.
    if (!scene) return;
    invalidateAABBox();
    scene->queueWorldUpdate(this);
    queuedForWorldUpdate = 1;
  }
  // Asked first: every instance a scene takes in passes here, and most have no children.
  if (children.empty()) return;
  // Reached for an already queued instance too, so a child not yet in the queue still gets there.
  for (CInstance* child : children.get()) child->markWorldDirty();
}

void CInstance::updateWorldMatrix() {
  // Brings queued ancestors up to date first, by recursion, so the result does not depend on the
  // order in which instances are updated.
  if (parent && parent->queuedForWorldUpdate) parent->updateWorldMatrix();
  worldMatrix = parent ? parent->worldMatrix * getMatrix() : getMatrix();
  queuedForWorldUpdate = 0;
  inverseDirty = 1;
  // The bone matrices are created on first use; without them there is nothing to flag.
  if (boneMatrices) boneMatrices->normalDirty = boneMatrices->offsetWorldDirty = 1;
  for (CTransformable* dependant : linked.get()) dependant->invalidateAABBox();
}

void CInstance::addLinkedTransformable(CTransformable* transformable) {
  linked.make().insert(transformable);
}

void CInstance::removeLinkedTransformable(CTransformable* transformable) {
  if (!linked.empty()) linked.make().erase(transformable);
}

const std::set<CTransformable*>& CInstance::getLinkedTransformables() const { return linked.get(); }

const Util::CMatrix34& CInstance::getInvertedWorldMatrix() {
  if (inverseDirty) {
    invertedWorldMatrix = worldMatrix.inverted();
    inverseDirty = 0;
  }
  return invertedWorldMatrix;
}

CInstance::CBoneMatrices& CInstance::boneMatricesState() {
  if (!boneMatrices) boneMatrices = std::make_unique<CBoneMatrices>();
  return *boneMatrices;
}

// Answers identity when there is no bone state instead of creating it, so asking costs no memory.
const Util::CMatrix34& CInstance::getOffsetMatrix() const {
  return boneMatrices ? boneMatrices->offset : Util::CMatrix34::Identity;
}

const Util::CMatrix34& CInstance::getOffsetWorldMatrix() {
  CBoneMatrices& bone = boneMatricesState();
  if (bone.offsetWorldDirty) {
    // The offset acts first, then the world matrix.
    bone.offsetWorld = worldMatrix * bone.offset;
    bone.offsetWorldDirty = 0;
  }
  return bone.offsetWorld;
}

const Util::CMatrix3& CInstance::getNormalMatrix() {
  CBoneMatrices& bone = boneMatricesState();
  if (bone.normalDirty) {
    // The inverse transpose keeps normals perpendicular to surfaces under uneven scale: a scale of
    // (2, 1, 1) becomes (0.5, 1, 1). Going through the getter refreshes the offset world matrix
    // first if it is out of date.
    bone.normal = getOffsetWorldMatrix().m.inverted().transposed();
    bone.normalDirty = 0;
  }
  return bone.normal;
}

void CInstance::setOffsetMatrix(const Util::CMatrix34& offset) {
  CBoneMatrices& bone = boneMatricesState();
  bone.offset = offset;
  // Both are flagged, since the normal matrix is built from the offset world matrix.
  bone.offsetWorldDirty = bone.normalDirty = 1;
}

bool CInstance::isAnimatedInHierarchy() const {
  for (const CInstance* walk = this; walk; walk = walk->parent)
    if (walk->isAnimated()) return true;
  return false;
}

// ---- per-render state ----

uint64_t CInstance::currentRenderCount() const {
  // Outside a scene no render is in progress: no stamp may match.
  return scene ? scene->getRenderCount() : ~uint64_t(0) - 1;
}

bool CInstance::isVisibleAtTime() const {
  // A time of -1 means that no time applies, and an instance outside a scene gets it as well; the
  // intervals are then not consulted.
  const float t = scene ? scene->getTime() : -1.0f;
  if (t == -1.0f) return true;
  // The ends may be stored in either order and both belong to the interval: 5 to 2 covers 2, 3.5
  // and 5.
  for (const CVisibilityInterval& interval : intervals.get())
    if (std::min(interval.start, interval.end) <= t && t <= std::max(interval.start, interval.end))
      return true;
  return false;
}

// A mark is the number of the render in which it was made, so within a scene the marks lapse when
// the count moves on, without a pass to clear them.
void CInstance::markVisibleInCurrentRender() { visibleStamp = currentRenderCount(); }
bool CInstance::isVisibleInCurrentRender() const { return visibleStamp == currentRenderCount(); }
void CInstance::markDrawnInCurrentRender() { drawnStamp = currentRenderCount(); }
bool CInstance::hasDrawnInCurrentRender() const { return drawnStamp == currentRenderCount(); }
void CInstance::markBasePassInCurrentRender() { basePassStamp = currentRenderCount(); }
bool CInstance::hasBasePassInCurrentRender() const { return basePassStamp == currentRenderCount(); }

int CInstance::prepare(CSceneRenderContext& context) {
  return model ? model->uploadTextures(context) : 0;
}

// A part without a material of its own is drawn like the default surface.
CMaterialBase* CInstance::getPartMaterial(uint32_t) { return &CMaterial::getDefault(); }

// ---- stream records ----

void CInstance::serial(Util::IMStream& stream) {
  stream.serialTag(Util::makeTag("inst"));
  CTransformable::serial(stream);
  stream.serial(castShadows);
  stream.serial(lightPassFlag);
  stream.serial(motionType);
  // A local copy, because an instance without bone state has no offset of its own to hand to the
  // stream; identity is written for it.
  Util::CMatrix34 offset = getOffsetMatrix();
  stream.serial(offset);
  // A matrix lies in memory as it is stored.
  if (stream.isReading()) takeStoredOffset(reinterpret_cast<const uint8_t*>(&offset));
  uint32_t count = uint32_t(intervals.size());
  stream.serial(count);
  // Reading a count of zero must also drop intervals the instance had before.
  if (stream.isReading() && count == 0) intervals.reset();
  if (count == 0) return;
  if (stream.isReading()) {
    // Eight bytes an interval, two floats; the count is checked before the list is sized by it.
    stream.checkCount(count, 8);
    intervals.make().assign(count, CVisibilityInterval());
  }
  for (CVisibilityInterval& interval : intervals.make()) {
    stream.serial(interval.start);
    stream.serial(interval.end);
  }
}

// Takes the record that serial writes, but from bytes already held in memory. A record with
// visibility intervals is declined with false before the fields of this class change, though the
// placement has been read by then.
bool CInstance::readHeld(Util::CHeldReader& in) {
  // After the tag and the placement, the fixed fields at once: the two flags, the motion type,
  // the offset matrix and the count of visibility intervals.
  constexpr uint64_t FlagsAt = 0, MotionAt = 2, OffsetAt = 6,
                     CountAt = OffsetAt + Util::StoredMatrixBytes, TailBytes = CountAt + 4;
  uint32_t tag = 0, storedMotion = 0, intervalCount = 0;
  const uint8_t* tail = nullptr;
  if (!in.read(tag) || !CTransformable::readHeld(in) || !in.view<TailBytes>(tail)) return false;
  // Copied out with memcpy, since behind two single-byte flags the wider fields need not be
  // aligned.
  std::memcpy(&intervalCount, tail + CountAt, sizeof intervalCount);
  if (intervalCount != 0) return false;
  std::memcpy(&storedMotion, tail + MotionAt, sizeof storedMotion);
  castShadows = tail[FlagsAt];
  lightPassFlag = tail[FlagsAt + 1];
  motionType = storedMotion;
  takeStoredOffset(tail + OffsetAt);
  intervals.reset();
  return true;
}

void CInstance::setVisibilityIntervals(const std::vector<CVisibilityInterval>& newIntervals) {
  if (newIntervals.empty())
    intervals.reset();
  else
    intervals.make() = newIntervals;
}

// An identity offset creates no bone state where there is none. If the state exists, identity has
// to be taken as well, or the earlier offset would stay in force.
void CInstance::takeStoredOffset(const uint8_t* stored) {
  // Compared bit for bit, so that whatever was stored is written back the same.
  if (!boneMatrices && Util::isStoredIdentity(stored)) return;
  Util::CMatrix34 offset;
  Util::storedMatrix(stored, offset);
  setOffsetMatrix(offset);
}

CInstance::CLoadNotes CInstance::getLoadNotes() const {
  CLoadNotes notes;
  notes.namesEntries = hasRenderEntries();
  notes.blankExtraSize = getBlankExtraSize();
  // The store is asked about when there is a blank extra size; otherwise the flag is false.
  notes.blankUsesStore = notes.blankExtraSize && usesEntryStore(notes.namesEntries);
  return notes;
}

void CInstance::serialExtra(Util::IMStream& stream) {
  stream.serialVersion(0);
  uint32_t count = uint32_t(linked.size());
  stream.serial(count);
  // Most instances link nothing.
  if (stream.isReading() && count == 0) {
    linked.reset();
    return;
  }
  // The links pass through a list because the elements of a set cannot be changed in place.
  std::vector<CTransformable*> list;
  list.assign(linked.get().begin(), linked.get().end());
  if (stream.isReading()) {
    stream.checkCount(count, stream.getSmallestPointerSize());
    list.assign(count, nullptr);
  }
  for (CTransformable*& transformable : list)
    serialSceneLink(stream, transformable, scene, "linked transformable");
  if (!stream.isReading()) return;
  // The old links are dropped once the whole list has been read. Links that came back null are
  // left out, so the set can end up smaller than the stored count.
  linked.reset();
  for (CTransformable* transformable : list)
    if (transformable) addLinkedTransformable(transformable);
}

}  // namespace Engine
