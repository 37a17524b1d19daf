#pragma once
// The demo's scene file: the room's meshes as the scene's medias, one rigid instance per mesh,
// and the track set that turns the animated object, written through the engine's own scene
// and track-set serials so that the file always matches the reader.
#include <memory>
#include <string>

#include "anim/track_set.h"
#include "engine/scene.h"
#include "tools/demo_data/scene_shapes.h"
#include "util/math/vector.h"

namespace DemoData {

// Seconds the animated object takes for one turn.
constexpr float TurnSeconds = 12.0f;

// Places and lengths below are in the scene's units (UnitsPerMetre).
// Where the demo's camera starts: in the front half of the room, looking at its middle.
extern const Util::CVector CameraEye;
extern const Util::CVector CameraLookAt;
// The room's one light: a shadowing lamp under the ceiling whose reach spans the room.
extern const Util::CVector LampPosition;
constexpr float LampRadius = 18.0f * UnitsPerMetre;

struct CDemoScene {
  std::unique_ptr<Engine::CScene> scene;
  Anim::CTrackSet tracks;
};

// The scene built in memory. Throws std::runtime_error when an object gives no instance.
std::unique_ptr<CDemoScene> buildDemoScene();

// The scene, then its track set, into the file; throws on failure.
void writeDemoScene(CDemoScene& demo, const std::string& path);
// "cam_pos.bin": the eye, then the look-at point, as six little-endian floats.
void writeCameraFile(const std::string& path);

}  // namespace DemoData
