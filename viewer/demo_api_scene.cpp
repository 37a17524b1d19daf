// The "demoapi" scene functions: loading animated scenes, fog and sky, particle steps, draws
// and the bloom filter.
#include <algorithm>
#include <stdexcept>

#include "engine/linear_layout.h"
#include "engine/model.h"
#include "engine/scene_render_context.h"
#include "util/base/string_util.h"
#include "util/stream/file_stream.h"
#include "viewer/animated_scene.h"
#include "viewer/demo_api_internal.h"
#include "viewer/demo_scene_objects.h"
#include "viewer/scene_file.h"

namespace Viewer {

namespace {

// Scene files are authored for a 4:3 screen: cameras widen with the screen.
const float AuthoredAspectRatio = 4.0f / 3.0f;

// Widens the frustum of each camera in the scene, chosen or not, because findCamera may later pick
// another one by name. On a 16:9 screen the factor is (16/9) / (4/3) = 1.333, so a left edge of
// -0.3 becomes -0.4, while top and bottom stay as authored. The factor multiplies what the frustum
// already holds, so a second call on the same scene would widen it again.
void chooseDefaultCamera(CAnimatedScene& animated, float aspectRatio) {
  bool chosenIsAnimated = false;
  std::vector<Engine::CInstance*> instances;
  animated.scene.getInstancesInAdditionOrder(instances);
  for (Engine::CInstance* instance : instances) {
    Engine::CCamera* camera = asCamera(*instance);
    if (!camera) continue;
    Engine::CFrustum::CParams params = camera->getFrustum().getParams();
    params.left *= aspectRatio / AuthoredAspectRatio;
    params.right *= aspectRatio / AuthoredAspectRatio;
    camera->setFrustumParams(params);
    // An animated camera wins over every camera that does not move.
    if (animated.camera && chosenIsAnimated && !camera->isAnimatedInHierarchy()) continue;
    animated.camera = camera;
    chosenIsAnimated = camera->isAnimated();
  }
}

// Binds just the instances whose name the track set knows as a prefix. The same name goes to the
// track player, so the tracks and the instance are matched by name alone.
void bindAnimatedInstances(CAnimatedScene& animated) {
  std::vector<Engine::CInstance*> instances;
  animated.scene.getInstancesInAdditionOrder(instances);
  for (Engine::CInstance* instance : instances) {
    if (!animated.trackSet.hasPrefix(instance->getName())) continue;
    instance->setAnimated(true);
    animated.trackPlayer.addAnimable(instance->getAnimable(), instance->getName().c_str());
  }
}

// With two script arguments this is the camera chosen at load. A third argument names one, and the
// first instance found under that name has to be a camera, even if a later namesake is one. The
// dereferences after the checks rely on throwError not returning.
Engine::CCamera& findCamera(Util::CLuaState& state, CAnimatedScene& animated, int count) {
  if (count < 3) {
    if (!animated.camera) state.throwError("Can't render scene as no camera was defined!");
    return *animated.camera;
  }
  state.checkString(3);
  const std::string name = state.toString(3);
  std::vector<Engine::CInstance*> found;
  animated.scene.findInstances(name, found);
  if (found.empty())
    state.throwError(Util::formatString("Can't render find camera : %s", name.c_str()));
  Engine::CCamera* camera = asCamera(*found.front());
  if (!camera) state.throwError(Util::formatString("Object %s is not a camera", name.c_str()));
  return *camera;
}

// Puts the render context's frustum back when the draw ends.
class CFrustumScope {
 public:
  CFrustumScope(Engine::CSceneRenderContext& target, Engine::CFrustum& frustum)
      : context(target), saved(target.getFrustum()) {
    context.setFrustum(&frustum);
  }
  ~CFrustumScope() { context.setFrustum(saved); }
  CFrustumScope(const CFrustumScope&) = delete;
  CFrustumScope& operator=(const CFrustumScope&) = delete;

 private:
  Engine::CSceneRenderContext& context;
  Engine::CFrustum* saved;
};

// The steps drawScene and preDrawScene share; a pre-draw leaves the draw dates alone.
void drawAnimatedScene(Util::CLuaState& state, bool pre) {
  const int count = state.checkArgCountRange(2, 3);
  CAnimatedScene& animated = CDemoApi::sceneArg(state, 1);
  state.checkNumber(2);
  const double date = state.toNumber(2);
  if (date < 0.0) state.throwError("Can't animate scene with date < 0");
  CDemoPlayer& player = CDemoPlayer::fromLua(state);
  Engine::CSceneRenderContext& context = player.getRenderContext(state);

  // Moves the bound instances to this date before the scene is rendered below.
  animated.trackPlayer.setChannelTime(0, date);
  animated.trackPlayer.update();
  Engine::CCamera& camera = findCamera(state, animated, count);
  // The camera lives in the scene, which the script may drop: the context must not keep it.
  CFrustumScope frustumScope(context, camera.getFrustum());

  SL::CShadingContext& shading = context.getShadingContext();
  if (pre) {
    shading.DeltaTime = 0.0;
  } else if (animated.firstDraw) {
    // The first draw counts from date 0, so a scene first drawn at 2.5 gets a step of 2.5.
    shading.DeltaTime = date;
    animated.firstDraw = false;
  } else {
    // Going back in time gives a step of 0, not a negative one: with a last date of 10.0, a draw
    // at 9.5 yields 0 and a draw at 10.25 yields 0.25.
    shading.DeltaTime = std::max(0.0, date - animated.lastDrawDate);
  }
  // Stored after the step is computed, since that reads the previous date. A pre-draw also leaves
  // firstDraw set, so the first real draw still gets its full date as the step.
  if (!pre) animated.lastDrawDate = date;

  float rangeStart = 0.0f, rangeEnd = 0.0f, loopStart = 0.0f;
  animated.trackSet.getTimeRange(rangeStart, rangeEnd, loopStart);
  shading.Time = date;
  shading.LocalTime = getSceneLocalTime(date, rangeEnd);
  // The scene takes the date times 1000: 2.5 becomes 2500.
  animated.scene.setTime(static_cast<float>(date * 1000.0));
  animated.scene.render(context, 0);
}

// Clamped to [0, 1]; a NaN counts as 0.
float clampUnit(double value) {
  // 1.5 gives 1 and -0.2 gives 0. Comparing a NaN with 0 is false, which is what sends it to the
  // last branch.
  return value > 0.0 ? static_cast<float>(std::min(value, 1.0)) : 0.0f;
}

// Ends the driver scene it began, also when a step fails.
class CDriverSceneScope {
 public:
  explicit CDriverSceneScope(Driver3D::IDriver& target) : driver(target) { driver.beginScene(); }
  ~CDriverSceneScope() {
    // A step inside the scope may have ended the scene already, so the driver is asked first.
    if (!driver.isSceneEnded()) driver.endScene();
  }
  CDriverSceneScope(const CDriverSceneScope&) = delete;
  CDriverSceneScope& operator=(const CDriverSceneScope&) = delete;

 private:
  Driver3D::IDriver& driver;
};

}  // namespace

int CDemoApi::loadScene(Util::CLuaState& state) {
  state.checkArgCount(1);
  const std::string file = fileNameArg(state, 1);
  CDemoPlayer& player = CDemoPlayer::fromLua(state);
  Engine::CSceneRenderContext& context = player.getRenderContext(state);

  // The smart pointer owns the scene while it is built, so an exception on the way releases it.
  Util::CSmartPtr<CAnimatedScene> animated = new CAnimatedScene;
  animated->scene.setInstanceLayout(new Engine::CLinearLayout);
  animated->scene.setLightLayout(new Engine::CLinearLayout);
  animated->scene.setModelBank(new Engine::CModelBank);
  // The scene comes first in the stream and its tracks follow, so these two reads can't change
  // places.
  readSceneFile(file, [&](Util::IMStream& stream) {
    animated->scene.load(stream, &context);
    animated->trackSet.serial(stream);
  });
  // The player gets the address of a track set that is a member of the same object, so the two
  // share one lifetime.
  animated->trackPlayer.setChannelTracks(0, &animated->trackSet);
  animated->trackPlayer.setChannelTimestamp(0, 0.0);
  // Binding marks instances as animated and the camera choice asks for that mark, so binding has
  // to come first.
  bindAnimatedInstances(*animated);
  chooseDefaultCamera(*animated, player.getAspectRatio());
  animated->fileName = file;
  state.pushRefCounter(animated.get());
  return 1;
}

int CDemoApi::setSkyScene(Util::CLuaState& state) {
  state.checkArgCount(2);
  CAnimatedScene& scene = sceneArg(state, 1);
  CAnimatedScene& sky = sceneArg(state, 2);
  scene.scene.setSkyScene(&sky.scene);
  return 0;
}

int CDemoApi::setSceneFog(Util::CLuaState& state) {
  state.checkArgCount(5);
  CAnimatedScene& scene = sceneArg(state, 1);
  state.checkNumber(4);
  state.checkNumber(5);
  Driver3D::CFogDesc fog;
  fog.enabled = state.toBoolean(2);
  fog.colour = state.toRGBA(3);
  fog.start = static_cast<float>(state.toNumber(4));
  fog.end = static_cast<float>(state.toNumber(5));
  // Compared after narrowing to float, so 1.0 and 1.00000001 count as equal and are refused. The
  // check holds for disabled fog too.
  if (fog.start == fog.end) state.throwError("Fog start must be different from fog end");
  scene.scene.setFog(fog);
  return 0;
}

int CDemoApi::fxSimStep(Util::CLuaState& state) {
  state.checkArgCount(2);
  CAnimatedScene& scene = sceneArg(state, 1);
  state.checkNumber(2);
  const float delta = static_cast<float>(state.toNumber(2));
  // Written as a negation so that a NaN is refused along with zero and negative steps.
  if (!(delta > 0.0f)) state.throwError("Delta time should be > 0");
  std::vector<std::unique_ptr<IParticleStepper>> systems;
  getParticleSystems(scene.scene, systems);
  // A stepper reports failure as a runtime_error, which becomes a script error here. Systems ahead
  // of the failing one have already advanced by then.
  try {
    for (auto& system : systems) stepParticleSystem(*system, delta);
  } catch (const std::runtime_error& e) {
    state.throwError(e.what());
  }
  return 0;
}

int CDemoApi::drawScene(Util::CLuaState& state) {
  drawAnimatedScene(state, false);
  return 0;
}

int CDemoApi::preDrawScene(Util::CLuaState& state) {
  CDemoPlayer& player = CDemoPlayer::fromLua(state);
  // CDemoPlayer::start withdraws this permission and reset gives it back.
  if (!player.isPreDrawAllowed())
    state.throwError("'preDrawScene' must be called prior to render loop, for caching purposes");
  // This call opens its own driver scene, and the scope closes it after the draw.
  CDriverSceneScope scope(player.getDriver(state));
  drawAnimatedScene(state, true);
  return 0;
}

int CDemoApi::bloomFilter(Util::CLuaState& state) {
  const int count = state.checkArgCountRange(0, 3);
  int size = 256;
  float scale = 1.0f;
  float threshold = 0.0f;
  if (count >= 1) size = intArg(state, 1);
  if (count >= 2) {
    state.checkNumber(2);
    scale = clampUnit(state.toNumber(2));
  }
  if (count >= 3) {
    state.checkNumber(3);
    threshold = clampUnit(state.toNumber(3));
  }
  // A power of two shares no bit with its predecessor: 256 & 255 is 0, but 300 & 299 is 296. The
  // lower bound comes first because 0 would pass the bit test.
  if (size < 2 || size > 1024 || (size & (size - 1)) != 0)
    state.throwError(Util::formatString(
        "Tex size must be a power of 2 in the range [2, 1024], %d found instead", size));
  CDemoPlayer& player = CDemoPlayer::fromLua(state);
  Engine::CSceneRenderContext& context = player.getRenderContext(state);
  Driver3D::IDriver& driver = player.getDriver(state);
  // The bloom is rendered between two driver scenes: the current one is closed here and a new one
  // is opened afterwards for the script's next draws.
  driver.endScene();
  context.renderBloom(static_cast<uint32_t>(size), threshold, scale, 0.0f, 1.0f, 1.0f, false);
  driver.beginScene();
  return 0;
}

}  // namespace Viewer
