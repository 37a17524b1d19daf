// Writes the seeds of the scene and effect fuzz targets (scene_seeds.h) into their folders.
//   make_scene_seeds <scene seed folder> <effect seed folder>
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "anim/track.h"
#include "engine/register_classes.h"
#include "fxlib/fx_register.h"
#include "tests/fuzz/scene_seeds.h"

namespace {

// Larger inputs are cut by the fuzzer; a seed that big teaches it little.
constexpr size_t MaxSeedSize = 65536;

void save(const std::string& folder, const SceneSeeds::CSeeds& seeds) {
  for (const auto& [name, bytes] : seeds) {
    const std::string path = folder + "/" + name;
    if (bytes.size() > MaxSeedSize) {
      std::fprintf(stderr, "%s: %zu bytes, not kept\n", path.c_str(), bytes.size());
      continue;
    }
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_scene_seeds <scene seed folder> <effect seed folder>\n");
    return 2;
  }
  try {
    Engine::registerSceneClasses();
    Engine::registerFXClasses();
    Anim::registerTrackClasses();
    save(argv[1], SceneSeeds::makeSceneSeeds());
    save(argv[2], SceneSeeds::makeEffectSeeds());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_scene_seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
