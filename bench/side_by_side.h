#pragma once
// A project's work and its floor measured side by side in one run: the two arms alternate, each
// timed over a batch of runs, three rounds, and each keeps its best batch. The machine these
// benchmarks run on is shared, so the wall-clock time of a batch includes waits for a core; the
// calling thread's CPU time beside it does not. Both ratios are reported, with the machine's
// load average at the end.
//
// Instruction counts of one arm: callgrind's --toggle-collect on the function the arm's run
// calls, for example
//     valgrind --tool=callgrind --toggle-collect='Viewer::CSceneViewer::runOnePass*' <benchmark>
// or on Bench::projectArm and Bench::floorArm, which hold each arm's batches together with
// their untimed preparation and cleaning.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <limits>

namespace Bench {

// The best batch of one arm, per run.
struct CArmBest {
  double wallMs = std::numeric_limits<double>::infinity();
  double cpuMs = std::numeric_limits<double>::infinity();
};

inline double threadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// One arm: what a run does, and what is made ready before each run and cleaned up after it,
// both outside the timing.
struct CArm {
  std::function<void()> run;
  std::function<void()> before = [] {};
  std::function<void()> after = [] {};
};

// Times a batch of runs and keeps it when it beats the best so far.
inline void timeBatch(CArmBest& best, int runs, const CArm& arm) {
  double wallMs = 0.0, cpuMs = 0.0;
  for (int i = 0; i < runs; ++i) {
    arm.before();
    const auto wallStart = std::chrono::steady_clock::now();
    const double cpuStart = threadCpuMs();
    arm.run();
    cpuMs += threadCpuMs() - cpuStart;
    wallMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                        wallStart)
                  .count();
    arm.after();
  }
  best.wallMs = std::min(best.wallMs, wallMs / runs);
  best.cpuMs = std::min(best.cpuMs, cpuMs / runs);
}

// Separate functions that callgrind can be told to count alone (with the preparation of the
// batch, which is outside the timing but inside the function).
[[gnu::noinline]] inline void projectArm(CArmBest& best, int runs, const CArm& arm) {
  timeBatch(best, runs, arm);
}
[[gnu::noinline]] inline void floorArm(CArmBest& best, int runs, const CArm& arm) {
  timeBatch(best, runs, arm);
}

struct CSideBySide {
  CArmBest project;
  CArmBest floor;
};

// Rounds of one batch of each arm; the arm that goes first changes every round (the project in
// even rounds, the floor in odd ones), so that neither always finds the caches as the other
// left them.
inline CSideBySide runSideBySide(int rounds, int runsPerBatch, const CArm& project,
                                 const CArm& floor) {
  CSideBySide result;
  for (int round = 0; round < rounds; ++round) {
    if (round % 2 == 0) {
      projectArm(result.project, runsPerBatch, project);
      floorArm(result.floor, runsPerBatch, floor);
    } else {
      floorArm(result.floor, runsPerBatch, floor);
      projectArm(result.project, runsPerBatch, project);
    }
  }
  return result;
}

inline double loadAverage() {
  double load[1] = {0.0};
  return getloadavg(load, 1) == 1 ? load[0] : -1.0;
}

// The counters of a side-by-side run: each arm's best wall-clock and CPU milliseconds per run,
// their ratios (project over floor), and the machine's load average.
inline void reportSideBySide(benchmark::State& state, const CSideBySide& result) {
  state.counters["project_ms"] = result.project.wallMs;
  state.counters["floor_ms"] = result.floor.wallMs;
  state.counters["ratio"] = result.project.wallMs / result.floor.wallMs;
  state.counters["project_cpu_ms"] = result.project.cpuMs;
  state.counters["floor_cpu_ms"] = result.floor.cpuMs;
  state.counters["cpu_ratio"] = result.project.cpuMs / result.floor.cpuMs;
  state.counters["load"] = loadAverage();
}

}  // namespace Bench
