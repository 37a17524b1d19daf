#pragma once
// Plays a Lua-scripted demo as a timeline of events. The script registers events and resources
// through the "demoapi" library, the demo mode starts the player and then updates it once per
// frame with the running demo time; every active event's "tick" runs with its progress.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "driver3d/driver.h"
#include "util/base/obs_ptr.h"
#include "util/base/smart_ptr.h"
#include "util/lua/object.h"

namespace Driver3D {
class CRenderTargetPool;
class CTexture;
}  // namespace Driver3D

namespace Engine {
class CScene;
class CSceneRenderContext;
}  // namespace Engine

namespace Util {
class CLuaState;
class IMStream;
}  // namespace Util

namespace Viewer {

class CDemoPlayer {
 public:
  // Traces the driver's resource events while the timeline runs.
  class CRscUploadListener : public Driver3D::IDriver::IDrvEventListener {
   public:
    void onTextureCreated() override;
    void onTextureUploaded() override;
    void onPixelShaderCreated() override;
    void onVertexShaderCreated() override;
    void onPixelShaderCompiled() override;
    void onVertexShaderCompiled() override;
    void onDriverVertexBufferCreated() override;
    void onDriverIndexBufferCreated() override;
  };

  // A music stream; 0 when sound is off (the object then plays nothing).
  class CMP3 : public Util::CRefCounter {
   public:
    explicit CMP3(uint32_t handle = 0) : stream(handle) {}
    ~CMP3() override;
    uint32_t getStream() const { return stream; }

   private:
    uint32_t stream;
  };

  class CDemoEvent : public Util::CRefCounter {
   public:
    CDemoEvent(double startDate, double endDate, double eventPriority)
        : start(startDate), end(endDate), priority(eventPriority) {}
    ~CDemoEvent() override = default;

    double start;
    double end;
    double priority;
    Util::CLuaObject table;
    Util::CLuaObject tick;
  };

  // One render target always reaches scripts as the same Lua object.
  struct CRenderTargetEntry {
    Util::CObsPtr<Driver3D::CTexture> target;
    Util::CLuaObject object;
  };

  using TEventPtr = Util::CSmartPtr<CDemoEvent>;

  static bool compareStart(const TEventPtr& a, const TEventPtr& b) { return a->start < b->start; }
  static bool comparePriority(const TEventPtr& a, const TEventPtr& b) {
    return a->priority < b->priority;
  }

  CDemoPlayer();
  ~CDemoPlayer();
  CDemoPlayer(const CDemoPlayer&) = delete;
  CDemoPlayer& operator=(const CDemoPlayer&) = delete;

  void init(Util::CLuaState& state, float aspectRatio, bool soundEnabled,
            Engine::CSceneRenderContext& context);
  void registerAPI(bool set);

  void start();
  void update(double time);
  void reset();
  bool isStopRequested() const { return stopRequested; }
  bool isInitialised() const { return initialised; }

  // What the library functions work with.
  static CDemoPlayer& fromLua(Util::CLuaState& state);
  Util::CLuaObject wrapRenderTarget(Driver3D::CTexture* target);
  void refreshRenderTargets();
  void addEvent(const TEventPtr& event) { pendingEvents.push_back(event); }
  void requestStop() { stopRequested = true; }
  bool isPreDrawAllowed() const { return preDrawAllowed; }
  bool isSoundEnabled() const { return soundEnabled; }
  float getAspectRatio() const { return aspectRatio; }
  // Throw a script error when the render context (or its driver) is gone.
  Engine::CSceneRenderContext& getRenderContext(Util::CLuaState& state) const;
  Driver3D::IDriver& getDriver(Util::CLuaState& state) const;

  // Read by tests and the demo mode.
  size_t getNumPendingEvents() const { return pendingEvents.size(); }
  size_t getNumActiveEvents() const { return activeEvents.size(); }
  CRscUploadListener& getUploadListener() { return uploadListener; }

 private:
  using TActiveSet = std::multiset<TEventPtr, bool (*)(const TEventPtr&, const TEventPtr&)>;

  void startSound();
  void stopSound();
  void retireEvents(double time);
  void tickActiveEvents(double time);

  CRscUploadListener uploadListener;
  Util::CLuaObject apiTable;
  Util::CObsPtr<Engine::CSceneRenderContext> renderContext;
  double lastUpdateTime = 0.0;
  bool preDrawAllowed = true;
  bool soundStarted = false;
  bool soundEnabled = false;
  bool initialised = false;
  bool cubeMapsPreloaded = false;
  float aspectRatio = 4.0f / 3.0f;
  std::vector<TEventPtr> pendingEvents;
  size_t nextPendingIndex = 0;
  bool stopRequested = false;
  std::vector<CRenderTargetEntry> renderTargetObjects;
  // Equal priorities keep their activation order: a multiset inserts after its equals.
  TActiveSet activeEvents{&CDemoPlayer::comparePriority};
};

// The library's functions, in the order they are registered on the table "demoapi".
const Util::CLuaAPIEntry* getDemoApiFunctions(unsigned& count);

}  // namespace Viewer
