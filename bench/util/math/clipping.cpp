// Clipping runs per portal while frusta are built; the mesh section per sectioned object.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "util/math/poly_util.h"

namespace {

// Times cutting a convex polygon by six planes in turn, and a closed mesh by one. Both shapes
// start from points spaced evenly on the unit circle at z = 0, counter-clockwise from (1, 0, 0),
// and are built before the timed loops.
std::vector<Util::CVector> regularPolygon(int n) {
  std::vector<Util::CVector> p;
  for (int i = 0; i < n; ++i) {
    const float a = 6.2831853f * float(i) / float(n);
    p.emplace_back(std::cos(a), std::sin(a), 0.0f);
  }
  return p;
}

void clipOctagonBySixPlanes(benchmark::State& state) {
  const std::vector<Util::CVector> octagon = regularPolygon(8);
  const Util::CPlane planes[] = {
      {{1, 0, 0}, 0.5f},  {{-1, 0, 0}, 0.5f},      {{0, 1, 0}, 0.7f},
      {{0, -1, 0}, 0.7f}, {{0.7f, 0.7f, 0}, 0.6f}, {{-0.7f, 0.7f, 0}, 0.6f},
  };
  std::vector<Util::CVector> a, b;
  // A plane adds at most one corner to a convex polygon, so 8 corners become 14 at most after six
  // planes, and 16 leaves room.
  a.reserve(16);
  b.reserve(16);
  for (auto _ : state) {
    a = octagon;
    for (const Util::CPlane& plane : planes) {
      Util::clipPolygon(plane, a, b);
      // The piece just cut is the next plane's input.
      a.swap(b);
    }
    benchmark::DoNotOptimize(a.data());
  }
}
BENCHMARK(clipOctagonBySixPlanes);

// A closed fan-shaped solid of n side triangles cut through its middle.
void sectionMesh(benchmark::State& state) {
  const int n = int(state.range(0));
  std::vector<Util::CVector> tris;
  const std::vector<Util::CVector> ring = regularPolygon(n);
  const Util::CVector top(0, 0, 1), bottom(0, 0, -1);
  for (int i = 0; i < n; ++i) {
    const Util::CVector& p = ring[i];
    const Util::CVector& q = ring[(i + 1) % n];
    // Two triangles per ring edge; p and q trade places in the lower one so that both wind
    // counter-clockwise seen from outside.
    for (const Util::CVector& v : {top, p, q, bottom, q, p}) tris.push_back(v);
  }
  std::vector<Util::CVector> out;
  const Util::CPlane plane({0.1f, 0.2f, 1.0f}, -0.1f);
  for (auto _ : state) {
    Util::sectionMesh(tris, out, plane);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 2 * n);
}
BENCHMARK(sectionMesh)->Arg(16)->Arg(256);

}  // namespace
