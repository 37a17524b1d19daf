#include "tools/demo_data/scene_writer.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "anim/track.h"
#include "anim/track_const.h"
#include "anim/track_linear.h"
#include "engine/instance.h"
#include "engine/linear_layout.h"
#include "engine/model.h"
#include "engine/omni_light.h"
#include "engine/register_classes.h"
#include "tools/demo_data/scene_meshes.h"
#include "util/math/quat.h"
#include "util/stream/file_stream.h"

namespace DemoData {

const Util::CVector CameraEye = Util::CVector(1.5f, 2.6f, 6.5f) * UnitsPerMetre;
const Util::CVector CameraLookAt = Util::CVector(-0.5f, 1.2f, -3.0f) * UnitsPerMetre;
const Util::CVector LampPosition = Util::CVector(-1.0f, 5.2f, 1.5f) * UnitsPerMetre;

namespace {

// A full turn about the vertical axis, in four linear steps of a quarter each.
void addTurnTracks(Anim::CTrackSet& tracks, const std::string& prefix,
                   const Util::CMatrix34& placement) {
  tracks.addTrack(prefix + "Pos", std::make_unique<Anim::CTrackConstVector>(placement.getTrans()));
  auto turn = std::make_unique<Anim::CTrackLinear<Util::CQuat>>();
  const float pi = 3.14159265f;
  for (int k = 0; k <= 4; ++k) {
    Anim::CLinearKey<Util::CQuat> key;
    key.Time = TurnSeconds * float(k) / 4.0f;
    key.Value = Util::CQuat(0.5f * pi * float(k), Util::CVector(0.0f, 1.0f, 0.0f));
    turn->Keys.push_back(key);
  }
  tracks.addTrack(prefix + "Rot", std::move(turn));
}

// Shadow volumes are only sound for closed surfaces. The room's shell encloses the lamp, so its
// volumes would cover everything; the stairs and the arch are open shapes, and the sponge is cut
// in two meshes, so volumes raised from their open edges would darken the floor at random. These
// only receive shadows.
bool castsShadows(const CSceneObject& object) {
  for (const char* open : {"room", "sponge", "stairs", "arch"})
    if (object.name == open) return false;
  return true;
}

// One warm lamp under the ceiling whose stencil shadows fall onto the room.
void addLamp(Engine::CScene& scene) {
  auto* lamp = new Engine::COmniLight;
  lamp->setName("lamp");
  lamp->setColor(Util::CRGBA(255, 236, 210, 255));
  lamp->setRadius(LampRadius);
  lamp->setShadowMode(Engine::CLight::ShadowStencil);
  lamp->setSecondShadowMode(Engine::CLight::ShadowStencil);
  Util::CMatrix34 placement = Util::CMatrix34::Identity;
  placement.setTrans(LampPosition);
  lamp->setLocalMatrix(placement);
  scene.addInstance(lamp);
}

}  // namespace

std::unique_ptr<CDemoScene> buildDemoScene() {
  auto demo = std::make_unique<CDemoScene>();
  demo->scene = std::make_unique<Engine::CScene>();
  Engine::CScene& scene = *demo->scene;
  scene.setInstanceLayout(new Engine::CLinearLayout);
  scene.setLightLayout(new Engine::CLinearLayout);
  scene.setModelBank(new Engine::CModelBank);
  static const std::vector<CSceneObject> objects = buildRoom();
  for (const CObjectMesh& m : buildMeshes(objects)) {
    const std::string name = m.mesh->getName();
    scene.getModelBank()->insert(m.mesh.get());
    Engine::CInstance* instance = scene.createInstanceFromModel(name);
    if (!instance) throw std::runtime_error("no instance of the demo's mesh " + name);
    instance->setName(name + ".");
    instance->setLocalMatrix(m.object->placement);
    instance->setReceivesShadows(true);
    instance->setCastsShadows(castsShadows(*m.object));
    if (m.object->animated) addTurnTracks(demo->tracks, name + ".", m.object->placement);
  }
  addLamp(scene);
  return demo;
}

void writeDemoScene(CDemoScene& demo, const std::string& path) {
  // The writer stores only objects whose classes a reader can create by name.
  Engine::registerSceneClasses();
  Anim::registerTrackClasses();
  Util::CFileStream stream;
  stream.open(path, true);
  demo.scene->serial(stream);
  demo.tracks.serial(stream);
}

void writeCameraFile(const std::string& path) {
  const float values[6] = {CameraEye.x,    CameraEye.y,    CameraEye.z,
                           CameraLookAt.x, CameraLookAt.y, CameraLookAt.z};
  Util::CFileStream stream;
  stream.open(path, true);
  for (float v : values) stream.serial(v);
}

}  // namespace DemoData
