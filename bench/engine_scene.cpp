// Per-frame upkeep of a scene of 10,000 instances in a three-level hierarchy (100 roots, 9
// children each, 10 grandchildren each), a tenth of them moving every frame: world updates,
// the camera's frustum query and box queries for 20 lights. The same work done by a flat loop
// over arrays is the yardstick.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "engine/frustum.h"
#include "engine/instance.h"
#include "engine/linear_layout.h"
#include "engine/scene.h"
#include "engine/volume.h"

namespace {

// Runs the same animated hierarchy through the engine's scene and through parallel arrays. Both
// benchmarks take their parents, matrices, light boxes and camera from the same helper functions,
// and an index means the same instance in both. A frame first changes local matrices, then brings
// world matrices and boxes up to date, and only then runs the queries, which depend on them. The
// counts sum to 100 + 900 + 9,000 = 10,000 instances.
constexpr int Roots = 100, Children = 9, Grandchildren = 10;
constexpr int NumLights = 20;
constexpr float HalfSize = 0.5f;

class CBenchInstance : public Engine::CInstance {
 public:
  void computeAABBox(Util::CAABBox& box) override {
    box.setCenterHalfSize(getWorldMatrix().getTrans(), Util::CVector(HalfSize, HalfSize, HalfSize));
  }
};

// The instance circles its parent at radius 3, the index setting the phase and the frame advancing
// it by 0.01 radians. Index 100 at frame 0 has a = 100, a rotation of 10 radians and z = 100 % 7 =
// 2.
Util::CMatrix34 placement(int index, int frame) {
  Util::CMatrix34 m = Util::CMatrix34::Identity;
  const float a = 0.01f * float(frame) + float(index);
  m.m = Util::zRotation3(a * 0.1f);
  m.setTrans(std::sin(a) * 3.0f, std::cos(a) * 3.0f, float(index % 7));
  return m;
}

// Twenty lights form a grid of 5 by 4, spaced 20 apart. Light 7 has column 2 and row 1, so its
// centre is (0, -10, 40). The boxes are 30 wide, so neighbours overlap and one instance can be
// found by several lights.
Util::CAABBox lightBox(int light) {
  const Util::CVector centre(float(light % 5) * 20.0f - 40.0f, float(light / 5) * 20.0f - 30.0f,
                             40.0f);
  Util::CAABBox box;
  box.setCenterHalfSize(centre, Util::CVector(15, 15, 15));
  return box;
}

Engine::CFrustum makeCamera() {
  Engine::CFrustum frustum;
  frustum.setParams(-0.1f, 0.1f, 0.075f, -0.075f, 0.1f, 500.0f);
  frustum.setMatrix(Util::CMatrix34(Util::CMatrix3::Identity, Util::CVector(0, 0, -60)));
  return frustum;
}

// Parent index of each instance in breadth-first order (-1 for roots), so that parents come
// before their children.
std::vector<int> hierarchy() {
  // Roots take indices 0 to 99, children 100 to 999 and grandchildren 1000 to 9999. Root 1 has
  // children 109 to 117, and child 109 has grandchildren 1090 to 1099.
  std::vector<int> parents(Roots, -1);
  for (int r = 0; r < Roots; ++r)
    for (int c = 0; c < Children; ++c) parents.push_back(r);
  const int firstChild = Roots;
  for (int c = 0; c < Roots * Children; ++c)
    for (int g = 0; g < Grandchildren; ++g) parents.push_back(firstChild + c);
  return parents;
}

// Roots stand on a 10 by 10 grid with spacing 12, from -54 to 54. Index 23 gives x = 3 * 12 - 54 =
// -18 and y = 2 * 12 - 54 = -30.
Util::CMatrix34 rootPlacement(int index) {
  return Util::CMatrix34(
      Util::CMatrix3::Identity,
      Util::CVector(float(index % 10) * 12.0f - 54.0f, float(index / 10) * 12.0f - 54.0f, 30.0f));
}

void sceneUpkeep(benchmark::State& state) {
  const std::vector<int> parents = hierarchy();
  Engine::CScene scene;
  scene.setInstanceLayout(new Engine::CLinearLayout);
  scene.setLightLayout(new Engine::CLinearLayout);
  std::vector<CBenchInstance*> instances;
  for (size_t i = 0; i < parents.size(); ++i) {
    auto* instance = new CBenchInstance;
    instance->setLocalMatrix(parents[i] < 0 ? rootPlacement(int(i)) : placement(int(i), 0));
    if (parents[i] >= 0) instances[size_t(parents[i])]->addChild(instance);
    instances.push_back(instance);
  }
  // Only the roots are added to the scene; the other instances hang below them through addChild.
  for (int r = 0; r < Roots; ++r) scene.addInstance(instances[size_t(r)]);
  scene.updateWorldMatrices();
  Engine::CFrustum camera = makeCamera();
  Engine::ILayout& layout = *scene.getInstanceLayout();
  std::vector<Engine::CInstance*> visible, lit;
  int frame = 0;
  size_t found = 0;
  for (auto _ : state) {
    ++frame;
    // A step of 10 moves 10 roots, 90 children and 900 grandchildren. A root's motion is
    // multiplied onto its grid place, so it circles that place.
    for (size_t i = 0; i < instances.size(); i += 10)
      instances[i]->setLocalMatrix(parents[i] < 0 ? rootPlacement(int(i)) * placement(int(i), frame)
                                                  : placement(int(i), frame));
    scene.updateWorldMatrices();
    layout.getVisibleInstances(camera, visible, false);
    found = visible.size();
    for (int light = 0; light < NumLights; ++light) {
      lit.clear();
      layout.getInstancesInBox(lightBox(light), lit);
      found += lit.size();
    }
    benchmark::DoNotOptimize(found);
  }
  // This is the last frame's total, the visible instances plus the hits of each light, so an
  // instance lit twice counts twice.
  state.counters["found"] = double(found);
}
BENCHMARK(sceneUpkeep)->Unit(benchmark::kMicrosecond);

// The same maths on plain arrays: parents first, a dirty flag inherited from the parent.
void flatUpkeep(benchmark::State& state) {
  const std::vector<int> parents = hierarchy();
  const size_t count = parents.size();
  std::vector<Util::CMatrix34> local(count), world(count);
  std::vector<Util::CAABBox> boxes(count);
  // All flags start set because world and boxes are not yet computed; the first frame fills them.
  std::vector<char> dirty(count, 1);
  for (size_t i = 0; i < count; ++i)
    local[i] = parents[i] < 0 ? rootPlacement(int(i)) : placement(int(i), 0);
  Engine::CFrustum camera = makeCamera();
  const std::vector<Util::CPlane>& planes = camera.getVolume().getWorldPlanes();
  std::vector<int> visible, lit;
  int frame = 0;
  size_t found = 0;
  for (auto _ : state) {
    ++frame;
    for (size_t i = 0; i < count; i += 10) {
      const Util::CMatrix34 next = parents[i] < 0 ? rootPlacement(int(i)) * placement(int(i), frame)
                                                  : placement(int(i), frame);
      if (next != local[i]) {
        local[i] = next;
        dirty[i] = 1;
      }
    }
    // One forward pass is enough because parents come first: a root's flag reaches its children
    // and then their children. If the thousand moved matrices all differ, 2,610 instances end up
    // dirty.
    for (size_t i = 0; i < count; ++i) {
      const int parent = parents[i];
      if (parent >= 0 && dirty[size_t(parent)]) dirty[i] = 1;
    }
    for (size_t i = 0; i < count; ++i) {
      if (!dirty[i]) continue;
      const int parent = parents[i];
      // The parent's world matrix is already up to date here, again thanks to the breadth-first
      // order.
      world[i] = parent < 0 ? local[i] : world[size_t(parent)] * local[i];
      boxes[i].setCenterHalfSize(world[i].getTrans(), Util::CVector(HalfSize, HalfSize, HalfSize));
    }
    // Cleared only after the rebuild, since both passes above read the flags.
    std::fill(dirty.begin(), dirty.end(), 0);
    visible.clear();
    for (size_t i = 0; i < count; ++i) {
      // One plane with the box wholly on its outer side rejects it, so the remaining planes are
      // skipped. A box that no single plane rejects is kept.
      bool inside = true;
      for (const Util::CPlane& plane : planes)
        if (Engine::CVolume::classifyBox(plane, boxes[i]) > 0) {
          inside = false;
          break;
        }
      if (inside) visible.push_back(int(i));
    }
    found = visible.size();
    for (int light = 0; light < NumLights; ++light) {
      lit.clear();
      const Util::CAABBox box = lightBox(light);
      for (size_t i = 0; i < count; ++i)
        if (boxes[i].intersects(box)) lit.push_back(int(i));
      found += lit.size();
    }
    benchmark::DoNotOptimize(found);
  }
  state.counters["found"] = double(found);
}
BENCHMARK(flatUpkeep)->Unit(benchmark::kMicrosecond);

}  // namespace
