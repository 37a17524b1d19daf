// Loading scene files of 1,000, 5,000 and 20,000 mesh instances over 50 meshes (the meshes
// about 22 MB, each instance record about 200 bytes) from a memory stream, against reading the
// same bytes in one call: the cost of building the objects. Each size side by side in one run,
// alternated, best of three. The meshes weigh the same at every size, so what the load adds
// per instance is the growth from one size to the next: it is printed beside what reading the
// bytes adds, for each instance between 1,000 and 20,000.
//
// Instruction counts: callgrind counts each byte of a string instruction as one instruction,
// and the C library copies and clears blocks from a few kilobytes to a few hundred kilobytes
// with rep movsb / rep stosb, while the floor's single large copy goes through a vector loop.
// For counts that compare the two arms, have the library use its vector loops for every size:
// run callgrind with --toggle-collect='*CSceneLoads::load*' (or '*CBytesReads::read*') and
//     GLIBC_TUNABLES=glibc.cpu.x86_rep_movsb_threshold=2147483647:glibc.cpu.x86_rep_stosb_threshold=2147483647
// in the environment, and --benchmark_filter=.../20000 for one size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/read_bytes_yardstick.h"
#include "driver3d/vertex_format.h"
#include "engine/linear_layout.h"
#include "engine/lua_material.h"
#include "engine/mesh.h"
#include "engine/mesh_instance.h"
#include "engine/register_classes.h"
#include "engine/scene.h"
#include "util/stream/memory_stream.h"

namespace {

constexpr int NumMeshes = 50;
constexpr uint32_t GridSide = 90;  // vertices per side of each mesh's grid
constexpr uint32_t Format = Driver3D::VertexPosition | Driver3D::VertexNormal |
                            Driver3D::texCoordSetCount(2) | Driver3D::texCoordFormat(0, 3) |
                            Driver3D::texCoordFormat(1, 2);
constexpr int SmallestScene = 1000, LargestScene = 20000;

Util::CSmartPtr<Engine::CMesh> makeGridMesh(int index) {
  Util::CSmartPtr<Engine::CMesh> mesh(new Engine::CMesh);
  mesh->setName("mesh" + std::to_string(index));
  std::vector<float> values;
  for (uint32_t y = 0; y < GridSide; ++y)
    for (uint32_t x = 0; x < GridSide; ++x) {
      const float fx = float(x) / GridSide, fy = float(y) / GridSide;
      values.insert(values.end(), {fx, fy, 0, 0, 0, 1, 1, 0, 0, fx, fy});
    }
  std::vector<uint8_t> bytes(values.size() * 4);
  std::memcpy(bytes.data(), values.data(), bytes.size());
  mesh->setVertices(Format, GridSide * GridSide, bytes);
  Engine::CMeshPartIndexData part;
  for (uint32_t y = 0; y + 1 < GridSide; ++y)
    for (uint32_t x = 0; x + 1 < GridSide; ++x) {
      const auto corner = uint16_t(y * GridSide + x);
      part.indices.insert(
          part.indices.end(),
          {corner, uint16_t(corner + 1), uint16_t(corner + GridSide), uint16_t(corner + GridSide),
           uint16_t(corner + 1), uint16_t(corner + GridSide + 1)});
    }
  part.lists.emplace_back(0, uint32_t(part.indices.size() / 3));
  mesh->addPart(new Engine::CLuaMaterial("material.lua", "mesh"), part);
  mesh->setLocalAABBox(Util::CAABBox(Util::CVector(0, 0, 0), Util::CVector(1, 1, 0)));
  return mesh;
}

void prepareScene(Engine::CScene& scene) {
  scene.setInstanceLayout(new Engine::CLinearLayout);
  scene.setLightLayout(new Engine::CLinearLayout);
  scene.setModelBank(new Engine::CModelBank);
}

// The scene file of that many instances, each mesh's in a run as a scene tool writes them.
std::vector<uint8_t> writeScene(int instances) {
  Engine::registerClasses();
  Engine::CScene scene;
  prepareScene(scene);
  const int perMesh = instances / NumMeshes;
  for (int m = 0; m < NumMeshes; ++m) {
    Util::CSmartPtr<Engine::CMesh> mesh = makeGridMesh(m);
    scene.getModelBank()->insert(mesh.get());
    for (int i = 0; i < perMesh; ++i) {
      Engine::CInstance* instance = scene.createInstanceFromModel(mesh->getName());
      instance->setName("instance" + std::to_string(m * perMesh + i) + ".");
      Util::CMatrix34 placement = Util::CMatrix34::Identity;
      placement.setTrans(float(i), float(m), 0);
      instance->setLocalMatrix(placement);
    }
  }
  Util::CMemoryStream stream(true);
  scene.serial(stream);
  return stream.getBuffer();
}

const std::vector<uint8_t>& sceneBytes(int instances) {
  static std::map<int, std::vector<uint8_t>> made;
  auto found = made.find(instances);
  if (found == made.end()) found = made.emplace(instances, writeScene(instances)).first;
  return found->second;
}

// A load of the scene's bytes into a new scene; the stream and the scene are made, and the
// scene deleted, outside the timing. Apart, for callgrind's --toggle-collect='*CSceneLoads::load*'.
class CSceneLoads {
 public:
  explicit CSceneLoads(const std::vector<uint8_t>& sceneFile) : bytes(sceneFile) {}
  void prepare() {
    stream = std::make_unique<Util::CMemoryStream>(false);
    stream->setBuffer(bytes);
    scene = std::make_unique<Engine::CScene>();
    prepareScene(*scene);
  }
  [[gnu::noinline]] void load() {
    scene->load(*stream);
    benchmark::DoNotOptimize(scene->getNumInstances());
  }
  void clear() {
    scene.reset();
    stream.reset();
  }

 private:
  const std::vector<uint8_t>& bytes;
  std::unique_ptr<Util::CMemoryStream> stream;
  std::unique_ptr<Engine::CScene> scene;
};

// Each size's best times, kept for the growth from the smallest scene to the largest.
std::map<int, Bench::CSideBySide>& bestBySize() {
  static std::map<int, Bench::CSideBySide> best;
  return best;
}

void printGrowth() {
  const auto& best = bestBySize();
  const auto small = best.find(SmallestScene), large = best.find(LargestScene);
  if (small == best.end() || large == best.end()) return;
  const double instances = LargestScene - SmallestScene;
  const double loadUs =
      (large->second.project.cpuMs - small->second.project.cpuMs) * 1e3 / instances;
  const double readUs = (large->second.floor.cpuMs - small->second.floor.cpuMs) * 1e3 / instances;
  std::printf(
      "Each instance from %d to %d: the load adds %.3f us, reading the bytes %.3f us (CPU time, "
      "best of three)\n",
      SmallestScene, LargestScene, loadUs, readUs);
  std::fflush(stdout);
}

// The project: loading the scene. The floor: reading its bytes in one call.
void BM_LoadSceneAgainstReadingItsBytes(benchmark::State& state) {
  const int instances = int(state.range(0));
  const std::vector<uint8_t>& bytes = sceneBytes(instances);
  CSceneLoads loads(bytes);
  const Bench::CSideBySide result =
      Bench::loadAgainstReadingBytes(state, bytes, loads, instances >= LargestScene ? 3 : 5);
  bestBySize()[instances] = result;
  state.counters["instances"] = instances;
  if (instances == LargestScene) printGrowth();
}
BENCHMARK(BM_LoadSceneAgainstReadingItsBytes)
    ->ArgName("instances")
    ->Arg(SmallestScene)
    ->Arg(5000)
    ->Arg(LargestScene)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
