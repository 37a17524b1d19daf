#pragma once
// One renderable world: owns its instances, files them in two layouts (lights and the rest) and
// by name, and keeps the model bank, fog, sky scene, render counters, view ids and the list of
// instances whose world data must be recomputed before the next render.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "driver3d/driver.h"
#include "engine/name_index.h"
#include "engine/scene_render_context.h"
#include "util/base/obs_ptr.h"
#include "util/base/smart_ptr.h"
#include "util/math/matrix4.h"
#include "util/math/rgba.h"
#include "util/math/vector.h"

namespace Anim {
class CTrackPlayer;
}

namespace Util {
class IMStream;
}

namespace Engine {

class CInstance;
class CMaterialBase;
class CModelBank;
class CSceneFile;
class CStaticBatchSet;
using CRenderEntryStore = CStaticBatchSet;
class ILayout;

class CScene : public Util::CObsPtrTarget {
 public:
  // The instances in a flat list: each knows its place in it, so that one leaves it at once
  // (the last takes its place). The order is the order of addition until an instance leaves.
  using TInstanceList = std::vector<CInstance*>;

  class CInstanceRange {
   public:
    bool hasMore() const { return current != end; }
    CInstance* next() { return *current++; }

   private:
    friend class CScene;
    TInstanceList::const_iterator current;
    TInstanceList::const_iterator end;
  };

  CScene();
  CScene(const CScene&) = delete;
  CScene& operator=(const CScene&) = delete;
  ~CScene() override;

  CScene& setInstanceLayout(ILayout* layout);
  CScene& setLightLayout(ILayout* layout);
  ILayout* getInstanceLayout() const { return instanceLayout; }
  ILayout* getLightLayout() const { return lightLayout; }
  void setModelBank(CModelBank* bank);
  CModelBank* getModelBank() const;

  // Takes ownership of the instance and its subtree; moves them out of another scene first.
  CInstance* addInstance(CInstance* instance);
  // Detaches the instance and its subtree without deleting them.
  void removeInstance(CInstance* instance);
  void deleteInstance(CInstance* instance);
  void clear();

  // An instance of the bank's model of that name, added to the scene; null (and a debug-log
  // report with the bank's content) when the bank has no such model.
  CInstance* createInstanceFromModel(const std::string& modelName);
  // The same, left outside the scene: the caller owns it, or adds it.
  CInstance* makeInstanceOfModel(const std::string& modelName) const;

  // What the scene's effects hold together: each instance takes its system's share (as the
  // effect file's reader counts it) before the system is made, and gives it back when it dies.
  // A file's system may take up to 256 MB on its own; all the instances of a scene together may
  // take as much, so that a scene's effects add at most that to what the rest of it takes.
  static constexpr uint64_t EffectMemoryCap = uint64_t(256) << 20;
  // False, and nothing taken, when the bytes would take the effects past the cap.
  bool takeEffectMemory(uint64_t bytes);
  void giveBackEffectMemory(uint64_t bytes);
  uint64_t getEffectMemory() const { return effectMemory; }
  // Reads a scene stream into the scene, replacing its population, or writes the scene in the
  // same layout, by the stream's direction; a context prepares what is read. A failed read
  // leaves the scene empty. The stream is left right after the scene's end tag.
  void load(Util::IMStream& stream, CSceneRenderContext* context = nullptr);
  void serial(Util::IMStream& stream) { load(stream, nullptr); }
  // The instances in the order they entered the scene (the order scene files list them in).
  void getInstancesInAdditionOrder(std::vector<CInstance*>& out) const;
  void findInstances(const std::string& name, std::vector<CInstance*>& out) const;
  // The first instance named name + "." that is a probe.
  CInstance* findProbe(const std::string& name) const;
  void getInstanceRange(CInstanceRange& range) const;
  size_t getNumInstances() const { return instances.size(); }
  // The instances that are lights, in the order they joined: what a frame needs of them without
  // a walk over every instance.
  const std::vector<CInstance*>& getLights() const { return lights; }
  bool contains(const CInstance* instance) const;

  void setFog(const Driver3D::CFogDesc& newFog) { fog = newFog; }
  Driver3D::CFogDesc& getFog() { return fog; }
  void setSkyScene(CScene* sky) { skyScene = sky; }
  CScene* getSkyScene() const { return skyScene; }
  CScene& setTime(float milliseconds) {
    time = milliseconds;
    return *this;
  }
  float getTime() const { return time; }

  uint64_t getRenderCount() const { return renderCount; }
  uint64_t getFrameCount() const { return frameCount; }
  // Counts one render; a top-level render also counts a frame.
  void countRender(bool topLevel);
  uint32_t getPassFlags() const { return passFlags; }
  void setPassFlags(uint32_t flags) { passFlags = flags; }
  CSceneRenderContext* getCurrentRenderContext() const { return currentRenderContext; }
  void setCurrentRenderContext(CSceneRenderContext* context) { currentRenderContext = context; }

  int allocateViewId();
  // The largest id plus one (0 for an empty set or after -1), the next free one from there;
  // the id is entered into the set.
  static int32_t allocateViewIdIn(std::set<int32_t>& ids);
  CScene& setCurrentViewId(int id) {
    currentViewId = id;
    return *this;
  }
  int getCurrentViewId() const { return currentViewId; }
  const std::set<int32_t>& getViewIds() const { return viewIds; }

  int getDefaultShadowMode() const { return defaultShadowMode; }
  int getDefaultSecondShadowMode() const { return defaultSecondShadowMode; }
  void setDefaultShadowModes(int mode, int secondMode) {
    defaultShadowMode = mode;
    defaultSecondShadowMode = secondMode;
  }
  bool getShadowsEnabled() const { return shadowsEnabled != 0; }
  void setShadowsEnabled(bool enabled) { shadowsEnabled = enabled ? 1 : 0; }

  CRenderEntryStore& getRenderEntryStore() { return *renderEntryStore; }

  void prepare(CSceneRenderContext& context);
  void bindTrackPlayer(Anim::CTrackPlayer* player);

  // Recomputes the world data of every instance marked since the last call, parents first.
  void updateWorldMatrices();
  const std::vector<CInstance*>& getPendingWorldUpdates() const { return pendingWorldUpdates; }

  // One frame of the scene into the context, for the camera whose frustum the context holds.
  // Pass flags: bit 0 no depth pre-pass, bit 3 indirect base passes without normal maps, bit 4
  // emissive-only base passes. With the colour flag set, fog stays on through the pre-pass.
  void render(CSceneRenderContext& context, uint32_t flags, bool colourFlag = false,
              Util::CRGBA colour = Util::CRGBA(255, 255, 255, 255));
  // Draws every visible opaque instance once with the material in place of its own, and nothing
  // else: a depth pre-pass with another material.
  void renderWithMaterial(CSceneRenderContext& context, uint32_t flags,
                          const Util::CSmartPtr<CMaterialBase>& material);
  void traverse(CSceneRenderContext& context, uint32_t flags,
                const Util::CSmartPtr<CMaterialBase>& overrideMaterial, bool colourFlag,
                Util::CRGBA colour);
  // Steps of the traversal, over the lists of the render in progress.
  void updateVisibility(CSceneRenderContext& context, std::vector<CInstance*>& visible,
                        std::vector<CInstance*>& probeHolders, CRenderEntryLists& entryLists);
  void drawBasePasses(const std::vector<CInstance*>& visible, CSceneRenderContext& context);
  void renderProbes(const std::vector<CInstance*>& probeHolders, CSceneRenderContext& context);
  void drawTransparentParts(const std::vector<CInstance*>& visible, CSceneRenderContext& context);
  // The shader constant that turns a clip-space position into the device's fog factor: 1 (no
  // fog) at the start distance, 0 (all fog) at the end.
  static Util::CVector4 computeFogVector(const Util::CMatrix4& projection, float start, float end);

  void drawNormals(CSceneRenderContext& context, float length);
  void drawTangents(CSceneRenderContext& context, float length);
  void drawBinormals(CSceneRenderContext& context, float length);
  void drawWireframe(CSceneRenderContext& context);

 private:
  friend class CInstance;
  friend class CSceneFile;
  friend class CSceneTraversal;

  ILayout* layoutOf(const CInstance* instance) const;
  // addInstance, with the instance's own name filed by the caller where fileItsName is false
  // (a loaded instance, whose record sets its name after it joins); its subtree's are filed.
  CInstance* join(CInstance* instance, bool fileItsName);
  void fileName(CInstance* instance) { nameIndex.file(instance); }
  void unfileName(CInstance* instance) { nameIndex.unfile(instance); }
  // Room for that many more instances without growing the list or the name index.
  void reserveInstances(size_t count);
  void queueWorldUpdate(CInstance* instance) { pendingWorldUpdates.push_back(instance); }
  void unqueueWorldUpdate(CInstance* instance);
  void detach(CInstance* instance, bool isRoot);
  void leaveList(CInstance* instance);
  void leaveScene(CInstance* instance);

  uint32_t passFlags = 0;
  float time = -1.0f;
  std::unique_ptr<CRenderEntryStore> renderEntryStore;
  Driver3D::CFogDesc fog;
  Util::CObsPtr<CSceneRenderContext> currentRenderContext;
  Util::CObsPtr<CScene> skyScene;
  CNameIndex nameIndex;
  ILayout* instanceLayout = nullptr;
  ILayout* lightLayout = nullptr;
  Util::CSmartPtr<CModelBank> modelBank;
  uint64_t effectMemory = 0;
  TInstanceList instances;
  std::vector<CInstance*> lights;
  uint64_t renderCount = 0;
  uint64_t frameCount = 0;
  uint8_t shadowsEnabled = 1;
  std::set<int32_t> viewIds;
  int32_t currentViewId = 0;
  int32_t defaultShadowMode = 1;
  int32_t defaultSecondShadowMode = 1;
  std::vector<CInstance*> pendingWorldUpdates;
  uint64_t additionCount = 0;
};

}  // namespace Engine
