/*
 * Keeps a scene's instances in step across several structures: the flat list, the light list, a
 * layout, the name index and the queue of pending world updates. Joining enters an instance and
 * its subtree in them, leaving takes them out again, and deletion goes through the same leaving
 * step before the object dies. Each instance stores its own place in the flat list, which makes
 * removal from it quick but changes its order; addition stamps recover the original one. The rest
 * walks the list to prepare, animate or draw.
 */
#include "engine/scene.h"

#include <algorithm>

#include "anim/track_player.h"
#include "anim/track_set.h"
#include "engine/instance.h"
#include "engine/layout.h"
#include "engine/model.h"
#include "engine/probe.h"
#include "engine/render_entry_store.h"
#include "util/base/trace.h"

namespace Engine {

CScene::CScene() : renderEntryStore(std::make_unique<CRenderEntryStore>()) {
  // The id set is still empty, so the first view gets id 0.
  currentViewId = allocateViewId();
}

CScene::~CScene() {
  // The instances go first, while the layouts that clear() empties still exist. The entry store is
  // then dropped before the model bank, the reverse of what the member order would do.
  clear();
  delete instanceLayout;
  delete lightLayout;
  renderEntryStore.reset();
  modelBank = nullptr;
}

CScene& CScene::setInstanceLayout(ILayout* layout) {
  // The scene owns its layout and deletes the old one; setting the same pointer again must not
  // delete it. Instances already in the scene are not filed in the new layout.
  if (layout != instanceLayout) {
    delete instanceLayout;
    instanceLayout = layout;
  }
  return *this;
}

CScene& CScene::setLightLayout(ILayout* layout) {
  if (layout != lightLayout) {
    delete lightLayout;
    lightLayout = layout;
  }
  return *this;
}

void CScene::setModelBank(CModelBank* bank) { modelBank = bank; }
CModelBank* CScene::getModelBank() const { return modelBank.get(); }

ILayout* CScene::layoutOf(const CInstance* instance) const {
  // An instance must give the same answer on leaving as on joining, or the wrong layout is asked
  // to remove it.
  return instance->isLight() ? lightLayout : instanceLayout;
}

void CScene::reserveInstances(size_t count) {
  instances.reserve(instances.size() + count);
  nameIndex.reserve(instances.size() + count);
  // Every instance that joins waits for its world data until the first update.
  pendingWorldUpdates.reserve(pendingWorldUpdates.size() + count);
}

void CScene::unqueueWorldUpdate(CInstance* instance) {
  auto found = std::find(pendingWorldUpdates.begin(), pendingWorldUpdates.end(), instance);
  if (found != pendingWorldUpdates.end()) pendingWorldUpdates.erase(found);
  // Cleared even when the instance was not in the queue.
  instance->clearQueuedMark();
}

CInstance* CScene::addInstance(CInstance* instance) { return join(instance, true); }

CInstance* CScene::join(CInstance* instance, bool fileItsName) {
  if (!instance) return nullptr;
  if (instance->getScene() == this) return instance;
  // Removal from the other scene takes the whole subtree and cuts the link to the parent, so the
  // instance arrives as a root.
  if (instance->getScene()) instance->getScene()->removeInstance(instance);
  instance->setScene(this);
  const bool light = instance->isLight();
  if (light) lights.push_back(instance);
  if (ILayout* layout = light ? lightLayout : instanceLayout) layout->addInstance(instance);
  // The size before the push is the index the instance is about to get.
  instance->sceneSlot = instances.size();
  instances.push_back(instance);
  // The counter does not go down when instances leave, so stamps stay unique and keep the order of
  // joining.
  instance->additionStamp = additionCount++;
  if (fileItsName) fileName(instance);
  instance->markWorldDirty();
  // Children join after their parent, last child first: a parent with three leaf children gets
  // stamp 0, and children 2, 1 and 0 get stamps 1, 2 and 3.
  for (uint32_t i = instance->getNumChildren(); i-- > 0;) join(instance->getChild(i), true);
  return instance;
}

void CScene::leaveList(CInstance* instance) {
  // The last instance fills the gap. Removing B from A B C D leaves A D C, with D's slot now 1. If
  // the instance is itself the last, it overwrites itself and is popped.
  CInstance* last = instances.back();
  instances[instance->sceneSlot] = last;
  last->sceneSlot = instance->sceneSlot;
  instances.pop_back();
  // Erased in place, not swapped, because the lights keep their joining order.
  if (instance->isLight()) lights.erase(std::find(lights.begin(), lights.end(), instance));
}

// Leaves the layout, the list, the name index and the pending list.
void CScene::leaveScene(CInstance* instance) {
  if (ILayout* layout = layoutOf(instance)) layout->removeInstance(instance);
  leaveList(instance);
  unfileName(instance);
  instance->setScene(nullptr);
  unqueueWorldUpdate(instance);
}

void CScene::detach(CInstance* instance, bool isRoot) {
  // Children leave before their parent. Only the root is cut from its parent, so the subtree stays
  // linked and can be added again as one.
  for (uint32_t i = instance->getNumChildren(); i-- > 0;) detach(instance->getChild(i), false);
  if (isRoot && instance->getParent()) instance->getParent()->removeChild(instance);
  leaveScene(instance);
}

void CScene::removeInstance(CInstance* instance) {
  if (!instance || instance->getScene() != this) return;
  detach(instance, true);
}

void CScene::deleteInstance(CInstance* instance) {
  if (!instance) return;
  // Counts down so that removing a child does not shift those still to come.
  for (uint32_t i = instance->getNumChildren(); i-- > 0;) {
    CInstance* child = instance->getChild(i);
    instance->removeChildAt(i);
    deleteInstance(child);
  }
  if (instance->getParent()) instance->getParent()->removeChild(instance);
  // Uses the instance's own scene, which may be another one or none. It must leave before the
  // delete, or the lists would keep a dead pointer.
  if (CScene* owner = instance->getScene()) owner->leaveScene(instance);
  delete instance;
}

void CScene::clear() {
  for (CInstance* instance : instances) instance->setScene(nullptr);
  // Deleted after every scene link is cut, so that no destructor reaches back into the scene.
  for (CInstance* instance : instances) delete instance;
  instances.clear();
  lights.clear();
  nameIndex.clear();
  if (instanceLayout) instanceLayout->clear();
  if (lightLayout) lightLayout->clear();
  pendingWorldUpdates.clear();
}

bool CScene::contains(const CInstance* instance) const {
  return instance && instance->getScene() == this;
}

CInstance* CScene::createInstanceFromModel(const std::string& modelName) {
  return addInstance(makeInstanceOfModel(modelName));
}

CInstance* CScene::makeInstanceOfModel(const std::string& modelName) const {
  Engine::IModel* model = modelBank ? modelBank->find(modelName) : nullptr;
  if (model) return model->createInstance();
  Util::debugLog("Can't create instance with name %s", modelName.c_str());
  Util::debugLog("============================================");
  Util::debugLog("Loaded medias are : ");
  if (modelBank) modelBank->dump();
  return nullptr;
}

bool CScene::takeEffectMemory(uint64_t bytes) {
  // Compares with the room left instead of adding, so a huge request cannot overflow. With 200 MB
  // held, 56 MB is accepted and 57 MB refused.
  if (bytes > EffectMemoryCap - std::min(effectMemory, EffectMemoryCap)) return false;
  effectMemory += bytes;
  return true;
}

// Stops at zero when more is given back than is held.
void CScene::giveBackEffectMemory(uint64_t bytes) { effectMemory -= std::min(bytes, effectMemory); }

void CScene::getInstancesInAdditionOrder(std::vector<CInstance*>& out) const {
  // Until an instance leaves, the list is in that order.
  const auto earlier = [](const CInstance* a, const CInstance* b) {
    return a->additionStamp < b->additionStamp;
  };
  if (std::is_sorted(instances.begin(), instances.end(), earlier)) {
    out.assign(instances.begin(), instances.end());
    return;
  }
  std::vector<std::pair<uint64_t, CInstance*>> stamped;
  stamped.reserve(instances.size());
  for (CInstance* instance : instances) stamped.emplace_back(instance->additionStamp, instance);
  // Stamps are unique, so the pointer half of a pair does not decide the order.
  std::sort(stamped.begin(), stamped.end());
  out.clear();
  for (const auto& entry : stamped) out.push_back(entry.second);
}

void CScene::findInstances(const std::string& name, std::vector<CInstance*>& out) const {
  nameIndex.find(name, out);
}

CInstance* CScene::findProbe(const std::string& name) const {
  return nameIndex.findFirst(name + ".", [](CInstance* instance) {
    return dynamic_cast<CProbeInstanceBase*>(instance) != nullptr;
  });
}

// The range holds iterators into the list, so adding or removing instances while walking it may
// invalidate it.
void CScene::getInstanceRange(CInstanceRange& range) const {
  range.current = instances.begin();
  range.end = instances.end();
}

void CScene::countRender(bool topLevel) {
  ++renderCount;
  if (!topLevel) return;
  ++frameCount;
  // The all-ones value is not left in the counter; it becomes 0.
  if (frameCount == ~uint64_t(0)) frameCount = 0;
}

int CScene::allocateViewId() { return allocateViewIdIn(viewIds); }

int32_t CScene::allocateViewIdIn(std::set<int32_t>& ids) {
  if (ids.empty()) {
    ids.insert(0);
    return 0;
  }
  // Gaps are not reused: ids 0, 1 and 5 give 6.
  int32_t candidate = *ids.rbegin() + 1;
  // Keeps -1 from being handed out: when the largest id is -2, the result is 0.
  if (candidate == -1) candidate = 0;
  while (ids.count(candidate)) ++candidate;
  ids.insert(candidate);
  return candidate;
}

void CScene::prepare(CSceneRenderContext& context) {
  if (modelBank) modelBank->prepareModels(context);
  for (CInstance* instance : instances) instance->prepare(context);
  renderEntryStore->prepare(context);
}

void CScene::bindTrackPlayer(Anim::CTrackPlayer* player) {
  if (!player) {
    // A null player unbinds: this is the one path here that clears the animated flag, as binding
    // only sets it.
    for (CInstance* instance : instances) instance->setAnimated(false);
    return;
  }
  Anim::CTrackSet* tracks = player->getChannelTracks(0);
  if (!tracks) return;
  for (CInstance* instance : instances) {
    // Instances whose names match nothing in channel 0 are left as they were.
    if (!tracks->hasPrefix(instance->getName())) continue;
    instance->setAnimated(true);
    player->addAnimable(instance->getAnimable(), instance->getName().c_str());
  }
}

void CScene::updateWorldMatrices() {
  // An update may run a parent's update first; each instance leaves the queue through its mark.
  for (size_t i = 0; i < pendingWorldUpdates.size(); ++i) {
    CInstance* instance = pendingWorldUpdates[i];
    if (instance->isQueuedForWorldUpdate()) instance->updateWorldMatrix();
  }
  pendingWorldUpdates.clear();
}

// Like the three drawing methods below, asks each instance in the list, with no visibility test at
// this level.
void CScene::drawNormals(CSceneRenderContext& context, float length) {
  for (CInstance* instance : instances) instance->drawNormals(context, length);
}

void CScene::drawTangents(CSceneRenderContext& context, float length) {
  for (CInstance* instance : instances) instance->drawTangents(context, length);
}

void CScene::drawBinormals(CSceneRenderContext& context, float length) {
  for (CInstance* instance : instances) instance->drawBinormals(context, length);
}

void CScene::drawWireframe(CSceneRenderContext& context) {
  for (CInstance* instance : instances) instance->drawWireframe(context);
}

}  // namespace Engine
