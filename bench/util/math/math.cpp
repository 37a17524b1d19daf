// Math value types on the paths the engine runs per object, per vertex and per particle.
#include <benchmark/benchmark.h>

#include <vector>

#include "util/base/smart_ptr.h"
#include "util/math/math.h"

namespace {

// Times single operations of the math types, runs of colours and copies of a counted pointer.
// Inputs are built before each timed loop, and results go to DoNotOptimize so that the compiler
// can't drop the work. The matrix and box cases share this rotation with a translation, which
// always has an inverse.
Util::CMatrix34 someTransform() {
  Util::CMatrix34 m(Util::eulerMatrix3(Util::CVector(0.3f, 0.7f, 1.1f)), Util::CVector(1, 2, 3));
  return m;
}

void BM_Matrix34Product(benchmark::State& state) {
  Util::CMatrix34 a = someTransform(), b = someTransform().inverted();
  for (auto _ : state) {
    // Each product waits for the last. As b undoes the first a, a goes from M to the identity,
    // then M^-1, M^-2 and so on, up to rounding.
    a = a * b;
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_Matrix34Product);

void BM_Matrix34TransformPoints(benchmark::State& state) {
  Util::CMatrix34 m = someTransform();
  std::vector<Util::CVector> points(1024, Util::CVector(1, 2, 3));
  for (auto _ : state) {
    // Written back in place, so each pass moves the points on from where the last left them.
    for (Util::CVector& p : points) p = m * p;
    benchmark::DoNotOptimize(points.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(points.size()));
}
BENCHMARK(BM_Matrix34TransformPoints);

void BM_Matrix4Inverse(benchmark::State& state) {
  Util::CMatrix4 m = someTransform().toMatrix4();
  for (auto _ : state) {
    Util::CMatrix4 inv = m.inverted();
    benchmark::DoNotOptimize(inv);
  }
}
BENCHMARK(BM_Matrix4Inverse);

void BM_QuatSlerp(benchmark::State& state) {
  Util::CQuat a(0.3f, Util::CVector::K), b(1.2f, Util::CVector::J);
  float f = 0.0f;
  for (auto _ : state) {
    // Steps from 0.01 to about 1 and starts again, so the fraction differs from call to call.
    f = f > 0.99f ? 0.01f : f + 0.01f;
    benchmark::DoNotOptimize(Util::CQuat::slerp(a, b, f));
  }
}
BENCHMARK(BM_QuatSlerp);

void BM_BoxTransform(benchmark::State& state) {
  Util::CAABBox box(Util::CVector(-1, -2, -3), Util::CVector(4, 5, 6)), out;
  Util::CMatrix34 m = someTransform();
  for (auto _ : state) {
    box.transform(m, out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_BoxTransform);

// Runs of 1024 particle colours, as the particle colour makers combine them.
void BM_ModulateColors(benchmark::State& state) {
  const uint32_t repeat = static_cast<uint32_t>(state.range(0));
  std::vector<Util::CRGBA> a(1024, Util::CRGBA(200, 100, 50, 255)),
      b(1024, Util::CRGBA(128, 64, 32, 255));
  // Room for every repeat: 4096 colours at repeat 4, though the items counted below stay 1024 a
  // pass.
  std::vector<Util::CRGBA> out(1024 * repeat);
  for (auto _ : state) {
    Util::modulateColors(out.data(), a.data(), b.data(), 1024, 4, 4, repeat);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_ModulateColors)->Arg(1)->Arg(4);

void BM_AddColors(benchmark::State& state) {
  // The first components add up to 328, past 255, and the second to 164, within it, so the sums
  // cover both cases.
  std::vector<Util::CRGBA> a(1024, Util::CRGBA(200, 100, 50, 255)),
      b(1024, Util::CRGBA(128, 64, 32, 255));
  std::vector<Util::CRGBA> out(1024);
  for (auto _ : state) {
    Util::addColors(out.data(), a.data(), b.data(), 1024, 4, 4, 1);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_AddColors);

struct CCounted : Util::CRefCounter {};

void BM_SmartPtrCopy(benchmark::State& state) {
  Util::CSmartPtr<CCounted> p(new CCounted);
  for (auto _ : state) {
    // p holds the object throughout, so dropping q at the end of a pass never deletes it.
    Util::CSmartPtr<CCounted> q = p;
    benchmark::DoNotOptimize(q.get());
  }
}
BENCHMARK(BM_SmartPtrCopy);

}  // namespace
