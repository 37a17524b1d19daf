#pragma once
// The particle benchmarks' comparisons: the library's work and the loop a user would write for
// the same work and output, timed side by side in one run over the sizes users meet. The arms
// alternate, the first of a round swapped each round, so that neither always runs on caches or a
// clock the other left; each keeps its best batch. Each benchmark runs its comparison once and
// reports both arms' times and their ratio (project over floor) as counters.
//
// Instruction counts: callgrind's --toggle-collect on Bench::fxProjectArm and Bench::fxFloorArm
// (Bench::fxOtherFloorArm for a second floor),
// with QARVEL_BENCH_ROUNDS and QARVEL_BENCH_RUNS set to one round of a few runs:
//     QARVEL_BENCH_ROUNDS=1 QARVEL_BENCH_RUNS=100 valgrind --tool=callgrind
//     --toggle-collect='Bench::fxProjectArm*'
//         <benchmark> --benchmark_filter=<name>   (one command line)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "side_by_side.h"

namespace Bench {

// An output buffer of count zeroed values that starts on a page boundary. Where a buffer lies
// relative to the arrays an arm reads changes how its stores and later loads collide (addresses
// 4,096 bytes apart look alike to the processor's store checks), by as much as a third of a run
// on 100 particles: each arm writes into one of these, so that both meet the same offsets.
template <class T>
class CPageBuffer {
 public:
  explicit CPageBuffer(size_t n) : count(n) {
    const size_t bytes = (std::max<size_t>(n * sizeof(T), 1) + Page - 1) / Page * Page;
    values = static_cast<T*>(std::aligned_alloc(Page, bytes));
    if (!values) throw std::bad_alloc();
    std::memset(static_cast<void*>(values), 0, bytes);
  }
  ~CPageBuffer() { std::free(values); }
  CPageBuffer(const CPageBuffer&) = delete;
  CPageBuffer& operator=(const CPageBuffer&) = delete;
  T* data() { return values; }
  size_t size() const { return count; }

 private:
  static constexpr size_t Page = 4096;
  size_t count;
  T* values;
};

// Rounds of each arm (QARVEL_BENCH_ROUNDS overrides the 3 of the best-of-3 rule).
inline int fxRounds() {
  const char* text = std::getenv("QARVEL_BENCH_ROUNDS");
  const int rounds = text ? std::atoi(text) : 3;
  return rounds > 0 ? rounds : 3;
}

// Runs a batch long enough to time: about work / count runs, at least one, at most runsCap;
// QARVEL_BENCH_RUNS overrides it (an instruction count wants a few).
inline int fxRunsFor(uint64_t count, uint64_t work = 4000000, int runsCap = 20000) {
  if (const char* text = std::getenv("QARVEL_BENCH_RUNS")) return std::max(1, std::atoi(text));
  const uint64_t runs = work / std::max<uint64_t>(count, 1);
  return int(std::clamp<uint64_t>(runs, 1, uint64_t(runsCap)));
}

// A batch of runs timed as a whole (a clock read per run would outweigh a run on 100 particles),
// kept when it beats the best so far. An arm's before and after run once around the batch.
inline void timeWholeBatch(CArmBest& best, int runs, const CArm& arm) {
  arm.before();
  const auto wallStart = std::chrono::steady_clock::now();
  const double cpuStart = threadCpuMs();
  for (int i = 0; i < runs; ++i) arm.run();
  const double cpuMs = threadCpuMs() - cpuStart;
  const double wallMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallStart)
          .count();
  arm.after();
  best.wallMs = std::min(best.wallMs, wallMs / runs);
  best.cpuMs = std::min(best.cpuMs, cpuMs / runs);
}

// Functions that callgrind can be told to count alone.
[[gnu::noinline]] inline void fxProjectArm(CArmBest& best, int runs, const CArm& arm) {
  timeWholeBatch(best, runs, arm);
}
[[gnu::noinline]] inline void fxFloorArm(CArmBest& best, int runs, const CArm& arm) {
  timeWholeBatch(best, runs, arm);
}
[[gnu::noinline]] inline void fxOtherFloorArm(CArmBest& best, int runs, const CArm& arm) {
  timeWholeBatch(best, runs, arm);
}

// Rounds of one batch of each arm; the arm that goes first swaps every round.
inline CSideBySide runAlternated(int rounds, int runsPerBatch, const CArm& project,
                                 const CArm& floor) {
  CSideBySide result;
  for (int round = 0; round < rounds; ++round) {
    if (round % 2 == 0) {
      fxProjectArm(result.project, runsPerBatch, project);
      fxFloorArm(result.floor, runsPerBatch, floor);
    } else {
      fxFloorArm(result.floor, runsPerBatch, floor);
      fxProjectArm(result.project, runsPerBatch, project);
    }
  }
  return result;
}

// The whole comparison as one benchmark iteration, with the counters of reportSideBySide and
// the size compared.
inline void fxCompare(benchmark::State& state, uint64_t count, const CArm& project,
                      const CArm& floor, int runsPerBatch) {
  CSideBySide result;
  for (auto _ : state) result = runAlternated(fxRounds(), runsPerBatch, project, floor);
  reportSideBySide(state, result);
  state.counters["count"] = double(count);
}

// The comparison with a second floor printed beside the first (a loop that leaves out part of
// the work, say): the three arms take turns, the first of a round moving on each round, and the
// second floor's figures come as other_floor_ms, other_floor_cpu_ms and other_ratio,
// other_cpu_ratio (the project over it).
inline void fxCompareWithOtherFloor(benchmark::State& state, uint64_t count, const CArm& project,
                                    const CArm& floor, const CArm& otherFloor, int runsPerBatch) {
  CSideBySide result;
  CArmBest other;
  for (auto _ : state) {
    result = CSideBySide();
    other = CArmBest();
    const int rounds = fxRounds();
    for (int round = 0; round < rounds; ++round) {
      for (int k = 0; k < 3; ++k) {
        switch ((round + k) % 3) {
          case 0:
            fxProjectArm(result.project, runsPerBatch, project);
            break;
          case 1:
            fxFloorArm(result.floor, runsPerBatch, floor);
            break;
          default:
            fxOtherFloorArm(other, runsPerBatch, otherFloor);
            break;
        }
      }
    }
  }
  reportSideBySide(state, result);
  state.counters["count"] = double(count);
  state.counters["other_floor_ms"] = other.wallMs;
  state.counters["other_floor_cpu_ms"] = other.cpuMs;
  state.counters["other_ratio"] = result.project.wallMs / other.wallMs;
  state.counters["other_cpu_ratio"] = result.project.cpuMs / other.cpuMs;
}

}  // namespace Bench
