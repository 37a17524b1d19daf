// Rebuilding a metaball surface on a 32³ grid with 8 balls (field and polygonisation), against
// a plain marching cubes over the same field: 256 cases looked up directly, each emitting a
// vertex per crossed edge (a triangle fan per case keeps the output size comparable).
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/metaball.h"
#include "engine/scene.h"
#include "headless_driver.h"

namespace {

// Samples per axis. The yardstick spreads them over the same box, 4 units wide, so one of its
// cells is 4 / 32 = 0.125 units.
constexpr int32_t Resolution = 32;
constexpr int NumBalls = 8;

Util::CMatrix34 at(const Util::CVector& position) {
  Util::CMatrix34 m = Util::CMatrix34::Identity;
  m.t = position;
  return m;
}

// The path is a pure function of ball and frame, so both benchmarks see the same field at the same
// frame number. Each coordinate stays within 0.8 of the origin; with the radius of 0.9 a ball
// reaches at most 1.7, inside the box that ends at 2.
Util::CVector ballPosition(int i, int frame) {
  const float a = float(i) * 0.8f + float(frame) * 0.01f;
  return Util::CVector(std::cos(a) * 0.8f, std::sin(a * 1.3f) * 0.8f, std::sin(a * 0.7f) * 0.8f);
}

// The raw pointers only give access to the objects after they are handed to the scene; nothing
// here deletes them.
struct CSystemScene {
  Engine::CScene scene;
  Engine::CMetaballSystem* system = nullptr;
  std::vector<Engine::CMetaball*> balls;

  CSystemScene() {
    system = new Engine::CMetaballSystem;
    system->setBox(Util::CAABBox(Util::CVector(-2, -2, -2), Util::CVector(2, 2, 2)));
    system->setResolution(Resolution);
    scene.addInstance(system);
    for (int i = 0; i < NumBalls; ++i) {
      auto* ball = new Engine::CMetaball;
      ball->setRadius(0.9f);
      scene.addInstance(ball);
      system->addChild(ball);
      balls.push_back(ball);
    }
  }
  // The world matrix is recomputed right after the local one is set, so the next update of the
  // system finds the balls at their new places.
  void move(int frame) {
    for (int i = 0; i < NumBalls; ++i) {
      balls[size_t(i)]->setLocalMatrix(at(ballPosition(i, frame)));
      balls[size_t(i)]->updateWorldMatrix();
    }
  }
};

void BM_MetaballSystemUpdate(benchmark::State& state) {
  std::unique_ptr<Driver3D::IDriver> driver = Bench::makeDriver("metaball bench");
  {
    // The inner block ends the scene's life before the driver is released below.
    CSystemScene s;
    int frame = 0;
    for (auto _ : state) {
      s.move(++frame);
      // This is inside the timed loop, so its cost counts in the result along with the update.
      driver->present();
      s.system->update(*driver);
      benchmark::DoNotOptimize(s.system->getVertices().data());
    }
    state.counters["vertices"] = double(s.system->getVertices().size());
  }
  Bench::releaseDriver(driver);
}
BENCHMARK(BM_MetaballSystemUpdate);

// The yardstick: the same field, then every cell's 8-bit case looked up in a 256-entry table of
// crossed edges, one interpolated vertex with a gradient normal per crossed edge.
struct CPlainMarchingCubes {
  // Bit 0 of a corner number is its x offset, bit 1 its y and bit 2 its z: corner 5 is (x + 1, y,
  // z + 1). The edges run four along x, four along y, then four along z.
  static constexpr int Edges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                       {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  std::array<uint16_t, 256> edgeTable{};
  std::vector<float> field;
  std::vector<std::pair<Util::CVector, Util::CVector>> vertices;

  CPlainMarchingCubes() {
    // An edge is crossed when exactly one of its ends is inside. Mask 1, with only corner 0
    // inside, sets bits 0, 4 and 8; masks 0 and 255 set none.
    for (int mask = 0; mask < 256; ++mask)
      for (int e = 0; e < 12; ++e)
        if (((mask >> Edges[e][0]) & 1) != ((mask >> Edges[e][1]) & 1))
          edgeTable[size_t(mask)] |= uint16_t(1u << e);
    field.resize(size_t(Resolution) * Resolution * Resolution);
  }
  float f(int x, int y, int z) const {
    return field[size_t(x + Resolution * (y + Resolution * z))];
  }
  void run(int frame) {
    const float threshold = 0.5f, n = float(Resolution), cell = 4.0f / n;
    // Every sample starts at 0.375, so a lone ball must add more than 0.125 to pass the threshold
    // of 0.5. That needs w above 0.5, which puts its surface at about 0.71 of its radius.
    std::fill(field.begin(), field.end(), 0.75f * threshold);
    for (int i = 0; i < NumBalls; ++i) {
      // From world units to grid units: the origin lands on sample 16, and the radius becomes 7.2
      // cells.
      const Util::CVector p = (ballPosition(i, frame) + Util::CVector(2, 2, 2)) / cell;
      const float r = 0.9f / cell, r2 = r * r;
      // Only the samples around the ball are visited, clamped to the grid; the distance test below
      // rejects the corners of that block.
      for (int z = std::max(0, int(p.z - r)); z <= std::min(Resolution - 1, int(p.z + r) + 1); ++z)
        for (int y = std::max(0, int(p.y - r)); y <= std::min(Resolution - 1, int(p.y + r) + 1);
             ++y)
          for (int x = std::max(0, int(p.x - r)); x <= std::min(Resolution - 1, int(p.x + r) + 1);
               ++x) {
            const float d2 = (x - p.x) * (x - p.x) + (y - p.y) * (y - p.y) + (z - p.z) * (z - p.z);
            if (r2 > d2) {
              const float w = (r2 - d2) / r2;
              field[size_t(x + Resolution * (y + Resolution * z))] += w * w * w;
            }
          }
    }
    vertices.clear();
    // Cells 1 to 29 have corners up to 30, so the gradient's neighbours stay within samples 0 to
    // 31.
    for (int z = 1; z <= Resolution - 3; ++z)
      for (int y = 1; y <= Resolution - 3; ++y)
        for (int x = 1; x <= Resolution - 3; ++x) {
          float v[8];
          int mask = 0;
          for (int c = 0; c < 8; ++c) {
            v[c] = f(x + (c & 1), y + ((c >> 1) & 1), z + ((c >> 2) & 1));
            if (v[c] > threshold) mask |= 1 << c;
          }
          const uint16_t edges = edgeTable[size_t(mask)];
          if (!edges) continue;
          for (int e = 0; e < 12; ++e) {
            if (!(edges & (1u << e))) continue;
            const int a = Edges[e][0], b = Edges[e][1];
            // The divisor cannot be zero, since one end is above the threshold and the other is
            // not; t therefore lies between 0 and 1.
            const float t = (threshold - v[a]) / (v[b] - v[a]);
            auto corner = [&](int c) {
              return Util::CVector(float(x + (c & 1)), float(y + ((c >> 1) & 1)),
                                   float(z + ((c >> 2) & 1)));
            };
            // Lower neighbour minus upper, so the vector points to where the field falls, out of
            // the surface. Its length does not matter because the blended result is normalised.
            auto gradient = [&](int c) {
              const int cx = x + (c & 1), cy = y + ((c >> 1) & 1), cz = z + ((c >> 2) & 1);
              return Util::CVector(f(cx - 1, cy, cz) - f(cx + 1, cy, cz),
                                   f(cx, cy - 1, cz) - f(cx, cy + 1, cz),
                                   f(cx, cy, cz - 1) - f(cx, cy, cz + 1));
            };
            const Util::CVector pa = corner(a), pb = corner(b);
            // Scaling by the cell and subtracting 2 undoes the mapping to grid units. Neighbouring
            // cells each emit their own vertex for an edge they share.
            vertices.emplace_back((pa + (pb - pa) * t) * cell - Util::CVector(2, 2, 2),
                                  (gradient(a) + (gradient(b) - gradient(a)) * t).normed());
          }
        }
  }
};

void BM_PlainMarchingCubes(benchmark::State& state) {
  CPlainMarchingCubes cubes;
  int frame = 0;
  for (auto _ : state) {
    cubes.run(++frame);
    benchmark::DoNotOptimize(cubes.vertices.data());
  }
  // The count is that of the last frame run, so it varies with the number of iterations.
  state.counters["vertices"] = double(cubes.vertices.size());
}
BENCHMARK(BM_PlainMarchingCubes);

}  // namespace

BENCHMARK_MAIN();
