// The seeds of the scene and effect fuzz targets, made with the project's own writers (see
// scene_seeds.h).
#include "tests/fuzz/scene_seeds.h"

#include <memory>
#include <set>

#include "anim/track.h"
#include "anim/track_const.h"
#include "anim/track_set.h"
#include "engine/bone.h"
#include "engine/camera.h"
#include "engine/light_map.h"
#include "engine/light_material.h"
#include "engine/linear_layout.h"
#include "engine/model.h"
#include "engine/omni_light.h"
#include "engine/probe.h"
#include "engine/register_classes.h"
#include "engine/scene.h"
#include "fxlib/fx_builtin_system.h"
#include "fxlib/fx_file.h"
#include "fxlib/fx_model.h"
#include "fxlib/fx_register.h"
#include "fxlib/particle_system.h"
#include "fxlib/particle_system_shape.h"
#include "fxlib/ps_color_makers.h"
#include "fxlib/ps_emitter_kinds.h"
#include "fxlib/ps_face_look_at.h"
#include "fxlib/ps_float_makers.h"
#include "fxlib/ps_forces.h"
#include "fxlib/ps_located.h"
#include "fxlib/ps_face.h"
#include "fxlib/ps_ribbon.h"
#include "fxlib/ps_zones.h"
#include "sl/node.h"
#include "sl/sl_util.h"
#include "tests/engine/every_node_kind_tree.h"
#include "tools/demo_data/scene_meshes.h"
#include "tools/demo_data/scene_writer.h"
#include "util/stream/memory_stream.h"

namespace SceneSeeds {

namespace {

// Writes the scene first and the track set right behind it in one stream, the order in which the
// scene fuzz target reads them back. The set is written even when it holds no track, because the
// reader always reads one after the scene.
std::vector<uint8_t> sceneBytes(Engine::CScene& scene, Anim::CTrackSet& tracks) {
  Util::CMemoryStream out(true);
  scene.serial(out);
  tracks.serial(out);
  return out.getBuffer();
}

// Gives a new scene the same layouts and model bank as the scene fuzz target sets up before it
// loads. Call it before anything else touches the scene: the seeds insert their models through
// getModelBank().
void prepare(Engine::CScene& scene) {
  scene.setInstanceLayout(new Engine::CLinearLayout);
  scene.setLightLayout(new Engine::CLinearLayout);
  scene.setModelBank(new Engine::CModelBank);
}

// Adds a constant position track, not a rotation. The prefix must be the instance's full name with
// its closing dot, since the track's name is the two joined: "Camera." gives "Camera.Pos".
void addTurn(Anim::CTrackSet& tracks, const std::string& prefix) {
  tracks.addTrack(prefix + "Pos",
                  std::make_unique<Anim::CTrackConstVector>(Util::CVector(1, 2, 3)));
}

// Each object of the demo's room alone, with the lamp of the demo.
void addRoomObjects(CSeeds& seeds) {
  static const std::vector<DemoData::CSceneObject> objects = DemoData::buildRoom();
  // The vertex count alone decides whether two meshes are alike, and the first one met is kept.
  // Counts of 24, 24 and 60 would give two seeds, even if the two meshes of 24 differed in shape.
  std::set<uint32_t> vertexCounts;
  for (const DemoData::CObjectMesh& m : DemoData::buildMeshes(objects)) {
    // Objects alike but for their names and places (the room's columns) give one seed.
    if (!vertexCounts.insert(m.mesh->getNumVertices()).second) continue;
    Engine::CScene scene;
    prepare(scene);
    Anim::CTrackSet tracks;
    const std::string name = m.mesh->getName();
    // The model goes into the bank before the instance is made, because the instance is asked for
    // by the model's name.
    scene.getModelBank()->insert(m.mesh.get());
    Engine::CInstance* instance = scene.createInstanceFromModel(name);
    // The dot ends the instance's name so that it equals the prefix given to addTurn below;
    // without it the track would be named after something the scene does not hold.
    instance->setName(name + ".");
    instance->setLocalMatrix(m.object->placement);
    if (m.object->animated) addTurn(tracks, name + ".");
    auto* lamp = new Engine::COmniLight;
    lamp->setName("lamp");
    scene.addInstance(lamp);
    seeds.push_back({"room_" + name, sceneBytes(scene, tracks)});
  }
}

// The smallest mesh of the room, static and light-mapped; an effect model and its instance; a
// skeleton linked to the mesh; a camera; a probe masked by the lamp.
void addRig(CSeeds& seeds, const std::string& effectPath) {
  static const std::vector<DemoData::CSceneObject> objects = DemoData::buildRoom();
  std::vector<DemoData::CObjectMesh> meshes = DemoData::buildMeshes(objects);
  // Needs at least one mesh, as front() of an empty vector is undefined. The comparison is strict,
  // so of several equally small meshes the first stays chosen. The pointer holds because the
  // vector is not changed afterwards.
  const DemoData::CObjectMesh* smallest = &meshes.front();
  for (const DemoData::CObjectMesh& m : meshes)
    if (m.mesh->getNumVertices() < smallest->mesh->getNumVertices()) smallest = &m;
  Engine::CScene scene;
  prepare(scene);
  Anim::CTrackSet tracks;
  const std::string name = smallest->mesh->getName();
  scene.getModelBank()->insert(smallest->mesh.get());
  scene.getModelBank()->insert(new Engine::CFX(effectPath, "sparks"));
  Engine::CInstance* mesh = scene.createInstanceFromModel(name);
  mesh->setName(name + ".");
  mesh->setMotionType(Engine::CInstance::MotionStatic);
  Engine::CInstance* sparks = scene.createInstanceFromModel("sparks");
  sparks->setName("sparks.");
  auto* root = new Engine::CBone;
  root->setName("Bip01.");
  auto* arm = new Engine::CBone;
  arm->setName("Bip01 Arm.");
  scene.addInstance(root);
  scene.addInstance(arm);
  // The effect instance hangs below the arm as a child (Bip01, then its arm, then sparks), while
  // the mesh is attached through the separate list of linked transformables, so the seed holds
  // both kinds of link.
  root->addChild(arm);
  arm->addChild(sparks);
  arm->addLinkedTransformable(mesh);
  auto* camera = new Engine::CCamera;
  camera->setName("Camera.");
  scene.addInstance(camera);
  auto* lamp = new Engine::COmniLight;
  lamp->setName("lamp.");
  lamp->setMotionType(Engine::CInstance::MotionStatic);
  // The light map is listed by the lamp and points at the mesh, so the written scene refers to the
  // mesh from here as well as from the arm's link and the scene's own instances.
  Util::CSmartPtr<Engine::CLightMap> map(new Engine::CLightMap);
  map->setInstance(mesh);
  lamp->getLightMaps().push_back(map);
  scene.addInstance(lamp);
  auto* probe = new Engine::CCubicProbeInstance;
  probe->setName("probe.");
  probe->setLight(lamp);
  scene.addInstance(probe);
  addTurn(tracks, "Bip01.");
  addTurn(tracks, "Camera.");
  seeds.push_back({"rig", sceneBytes(scene, tracks)});
  // The same unchanged scene is written again with an empty set, so the two seeds differ in their
  // track part only.
  Anim::CTrackSet none;
  seeds.push_back({"rig_without_tracks", sceneBytes(scene, none)});
}

// A scene of one lamp whose stored light material holds the tree.
void addLampWithStoredTree(CSeeds& seeds, const char* name, SL::CNode* tree) {
  // The tree comes as a plain pointer; both callers hold it in a smart pointer until this returns.
  // The track set stays empty but is still written, as the reader expects one.
  Engine::CScene scene;
  prepare(scene);
  auto* lamp = new Engine::COmniLight;
  lamp->setName("lamp.");
  lamp->setLightMaterial(new Engine::CLightMaterial(tree, false, true));
  scene.addInstance(lamp);
  Anim::CTrackSet tracks;
  seeds.push_back({name, sceneBytes(scene, tracks)});
}

// A lamp whose stored light material holds a shade tree of every node kind.
void addStoredLightTree(CSeeds& seeds) {
  Util::CSmartPtr<SL::CNode> tree = EngineTest::treeOfEveryNodeKind();
  addLampWithStoredTree(seeds, "lamp_with_a_stored_tree_of_every_node_kind", tree.get());
}

// A lamp whose stored tree reads texture-coordinate channels the vertex lacks (a file may name
// any): refused naming the channel when its program is checked.
void addStoredTreeOfMissingChannels(CSeeds& seeds) {
  // The tree starts as a read of channel 6, and each pass wraps it in one more addition: ((6 + 7)
  // + -1) + 1000000, read as channel numbers. That makes four interpolants, one of them with a
  // negative channel. The old tree is held until the assignment, after the new node has been made
  // from it.
  Util::CSmartPtr<SL::CNode> tree =
      SL::generatorNode(1, SL::KindInterpolant, SL::TypeFloat3, nullptr, 1, 6, {});
  for (int channel : {7, -1, 1000000})
    tree = SL::add(tree.get(), SL::generatorNode(1, SL::KindInterpolant, SL::TypeFloat3, nullptr, 1,
                                                 channel, {}));
  addLampWithStoredTree(seeds, "lamp_whose_stored_tree_reads_channels_the_vertex_lacks",
                        tree.get());
}

// Goes from system to shape to file, the reverse of what the effect fuzz target does with the
// bytes: it reads a shape and instantiates a system from it.
std::vector<uint8_t> effectBytes(FXLIB::CParticleSystem& system) {
  FXLIB::CParticleSystemShape shape;
  shape.buildFromSystem(system);
  Util::CMemoryStream out(true);
  FXLIB::writeFXFile(out, shape);
  return out.getBuffer();
}

// A conic emitter feeding oriented faces, camera-facing faces and ribbons that fade, grow, bounce
// on a plane and drift.
Util::CSmartPtr<FXLIB::CParticleSystem> buildMixedSystem() {
  // Two groups of elements share the work: `sources` carries the emitter, the plane and both
  // forces, and `sparks` carries what is drawn. The emitter, plane and forces act on `sparks` only
  // because each is told so by setEmittedType or addTarget; binding them to `sources` does not do
  // it.
  Util::CSmartPtr<FXLIB::CParticleSystem> system(new FXLIB::CParticleSystem);
  auto* sources = new FXLIB::CPSLocated;
  auto* sparks = new FXLIB::CPSLocated;
  system->attach(sources);
  system->attach(sparks);
  sparks->setMaxSize(16);
  sparks->setInitialLife(2.0f);
  auto* emitter = new FXLIB::CPSEmitterConic;
  sources->bind(emitter);
  emitter->setEmittedType(sparks);
  // Five emissions of two make ten sparks from the one source, below the limit of 16 set above. At
  // 0.1 apart they take about half a second, well within the initial life of 2, so they are alive
  // together.
  emitter->setPeriod(0.1f);
  emitter->setGenNb(2);
  emitter->setMaxEmissionCount(5);
  auto* oriented = new FXLIB::CPSFace;
  sparks->bind(oriented);
  oriented->setColorMaker(new FXLIB::CPSColorBlender(Util::CRGBA::White, Util::CRGBA::Black));
  oriented->setSizeMaker(new FXLIB::CPSFloatBlender(0.1f, 1.0f));
  auto* faces = new FXLIB::CPSFaceLookAt(nullptr);
  sparks->bind(faces);
  sparks->bind(new FXLIB::CPSRibbon);
  auto* plane = new FXLIB::CPSZonePlane;
  sources->bind(plane);
  plane->addTarget(sparks);
  auto* drift = new FXLIB::CPSBrownianForce(2.0f);
  sources->bind(drift);
  drift->addTarget(sparks);
  auto* friction = new FXLIB::CPSFluidFriction(0.5f);
  sources->bind(friction);
  friction->addTarget(sparks);
  // The only element made in `sources`, placed at the origin and moving along z. The emitter,
  // plane and forces are all bound to that group.
  sources->createElement(Util::CVector(0, 0, 0), Util::CVector(0, 0, 1), nullptr, 0, 0, false);
  return system;
}

}  // namespace

// Builds one ribbon group whose element count is derived from the wanted number of history
// samples. The order of calls matters: the size is held at 1 while the tail length is set and
// raised only once motion is parametric, so that no full-sized history is built here.
Util::CSmartPtr<FXLIB::CParticleSystem> buildLongRibbonSystem(uint64_t historySamples) {
  Util::CSmartPtr<FXLIB::CParticleSystem> system(new FXLIB::CParticleSystem);
  auto* located = new FXLIB::CPSLocated;
  system->attach(located);
  located->setMaxSize(1);
  auto* ribbon = new FXLIB::CPSRibbon;
  ribbon->setAgeSampling(false);
  located->bind(ribbon);
  ribbon->setTailSegments(FXLIB::CPSRibbonBase::MaxSegments);
  // Parametric: the history is neither kept nor written, and is made when the file is read.
  located->enableParametricMotion(true);
  // Each element counts for MaxSegments + 2 samples. The division rounds down, so the total does
  // not pass historySamples and falls short by less than one element's share. A request smaller
  // than one share gives a size of 0, and the quotient must fit in 32 bits.
  located->setMaxSize(uint32_t(historySamples / (FXLIB::CPSRibbonBase::MaxSegments + 2)));
  return system;
}

// Each seed's name becomes its file name when saved, so names must differ or a later seed
// overwrites an earlier one. The effect path is used by the rig alone.
CSeeds makeSceneSeeds(const std::string& effectPath) {
  CSeeds seeds;
  std::unique_ptr<DemoData::CDemoScene> demo = DemoData::buildDemoScene();
  seeds.push_back({"demo", sceneBytes(*demo->scene, demo->tracks)});
  addRoomObjects(seeds);
  addRig(seeds, effectPath);
  addStoredLightTree(seeds);
  addStoredTreeOfMissingChannels(seeds);
  // The scene has its layouts and bank but no instance, model or track.
  Engine::CScene empty;
  prepare(empty);
  Anim::CTrackSet tracks;
  seeds.push_back({"empty", sceneBytes(empty, tracks)});
  return seeds;
}

CSeeds makeEffectSeeds() {
  Util::CSmartPtr<FXLIB::CParticleSystem> builtIn = FXLIB::buildBuiltInSystem();
  Util::CSmartPtr<FXLIB::CParticleSystem> mixed = buildMixedSystem();
  // Asks for 16777216 samples. The file stays far smaller than that history, which is not written,
  // and the seed writer drops seeds above 65536 bytes.
  Util::CSmartPtr<FXLIB::CParticleSystem> longRibbon = buildLongRibbonSystem(uint64_t(1) << 24);
  return {{"built_in.fx", effectBytes(*builtIn)},
          {"mixed.fx", effectBytes(*mixed)},
          {"one_ribbon_of_a_history_just_under_the_system_cap.fx", effectBytes(*longRibbon)}};
}

}  // namespace SceneSeeds
