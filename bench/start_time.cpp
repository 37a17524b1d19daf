// The demo's start to its first frame at 640 x 360 off-screen, beside the least a start can
// take here (start_floor: SDL, the same OpenGL 4.5 core context, one frame drawn), the two run
// by turns in one run, best of 3; and the phases of the demo's best start from its log.
//   Warm: every cache as a second start finds it (the compiled programs, Mesa's shader cache,
//   the files in the page cache); one start of each runs first, unmeasured.
//   Cold: the compiled programs and Mesa's shader cache in fresh folders at every start.
// Both programs print "frame 1 of 1" once their first frame is drawn: that line's arrival is the
// first frame; the end is the process's exit. The CPU time of all their threads is given too.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int Rounds = 3;
constexpr const char* Size = "640x360";
constexpr const char* FrameLine = "frame 1 of 1";

double monotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

struct CStart {
  double firstFrameMs = -1;  // from the launch
  double exitMs = -1;
  double cpuMs = 0;  // user and system time of every thread
  int status = -1;
  std::vector<std::pair<std::string, double>> phases;  // each phase's end, from the launch
  std::string output;
};

// "Start phase <name> ended at <clock> ms ..." lines of the demo's log.
void readPhase(const std::string& line, double launch, CStart& start) {
  const std::string marker = "Start phase ";
  const size_t at = line.find(marker), ended = line.find(" ended at ");
  if (at == std::string::npos || ended == std::string::npos || ended < at) return;
  const std::string name = line.substr(at + marker.size(), ended - at - marker.size());
  start.phases.emplace_back(name, std::strtod(line.c_str() + ended + 10, nullptr) - launch);
}

// Runs the program with its output read line by line as it comes.
CStart launch(const std::vector<std::string>& arguments, const std::string& folder,
              const std::map<std::string, std::string>& environment) {
  CStart start;
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return start;
  const double launched = monotonicMs();
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipeEnds[1], STDOUT_FILENO);
    dup2(pipeEnds[1], STDERR_FILENO);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    if (chdir(folder.c_str()) != 0) _exit(127);
    // Off-screen, as a headless start: no window system is asked for anything.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pipeEnds[1]);
  FILE* output = fdopen(pipeEnds[0], "r");
  char line[4096];
  while (output && std::fgets(line, sizeof(line), output)) {
    const std::string text = line;
    if (start.firstFrameMs < 0 && text.find(FrameLine) != std::string::npos)
      start.firstFrameMs = monotonicMs() - launched;
    readPhase(text, launched, start);
    start.output += text;
  }
  if (output) std::fclose(output);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  start.exitMs = monotonicMs() - launched;
  start.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  start.cpuMs = (double(usage.ru_utime.tv_sec) + double(usage.ru_stime.tv_sec)) * 1000.0 +
                (double(usage.ru_utime.tv_usec) + double(usage.ru_stime.tv_usec)) / 1000.0;
  return start;
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

struct CPrograms {
  std::string demo = QARVEL_DEMO_PROGRAM;
  std::string floor = QARVEL_START_FLOOR;
  std::string scratch;  // a folder of this run's own

  CPrograms() {
    char pattern[] = "/tmp/qarvel_start_XXXXXX";
    if (mkdtemp(pattern)) scratch = pattern;
  }
  ~CPrograms() {
    std::error_code ignored;
    if (!scratch.empty()) std::filesystem::remove_all(scratch, ignored);
  }

  CStart runDemo(const std::map<std::string, std::string>& environment) const {
    return launch(
        {demo, "--frames", "1", "--size", Size, "--picture", scratch + "/frame.bmp", "--verbose"},
        std::filesystem::path(demo).parent_path().string(), environment);
  }
  CStart runFloor(const std::map<std::string, std::string>& environment) const {
    return launch({floor, Size}, scratch, environment);
  }
};

// Fresh folders for both shader caches: nothing compiled before is found.
std::map<std::string, std::string> coldCaches(const CPrograms& programs, int run) {
  const std::string folder = programs.scratch + "/caches" + std::to_string(run);
  std::filesystem::create_directories(folder + "/qarvel");
  std::filesystem::create_directories(folder + "/mesa");
  return {{"QARVEL_SHADER_CACHE_DIR", folder + "/qarvel"},
          {"MESA_SHADER_CACHE_DIR", folder + "/mesa"}};
}

bool failed(benchmark::State& state, const char* name, const CStart& start) {
  if (start.status == 0 && start.firstFrameMs >= 0) return false;
  state.SkipWithError((std::string(name) + " did not draw its first frame (status " +
                       std::to_string(start.status) + "):\n" + start.output.substr(0, 3000))
                          .c_str());
  return true;
}

void printPhases(const CStart& start) {
  std::printf(
      "  phases of the demo's best start (end of each, ms after its launch; the step's "
      "own time):\n");
  double previous = 0;
  for (const auto& [name, end] : start.phases) {
    std::printf("    %-20s %8.1f  %+8.1f\n", name.c_str(), end, end - previous);
    previous = end;
  }
  std::printf("    %-20s %8.1f  %+8.1f\n", "(process end)", start.exitMs, start.exitMs - previous);
}

void runStarts(benchmark::State& state, bool cold) {
  const CPrograms programs;
  int run = 0;
  auto environment = [&] {
    return cold ? coldCaches(programs, run++) : std::map<std::string, std::string>{};
  };
  for (auto _ : state) {
    if (!cold) {  // one start of each fills the caches and the page cache
      if (failed(state, "the demo", programs.runDemo({})) ||
          failed(state, "start_floor", programs.runFloor({})))
        return;
    }
    CStart bestDemo, bestFloor;
    std::printf("\n%s start to the first frame at %s off-screen, load %s\n", cold ? "Cold" : "Warm",
                Size, loadAverage().c_str());
    std::printf("  round   start_floor: first frame, end, CPU   demo: first frame, end, CPU\n");
    for (int round = 1; round <= Rounds; ++round) {
      const CStart floor = programs.runFloor(environment());
      const CStart demo = programs.runDemo(environment());
      if (failed(state, "start_floor", floor) || failed(state, "the demo", demo)) return;
      std::printf("  %5d   %9.1f %7.1f %7.1f ms       %9.1f %7.1f %7.1f ms\n", round,
                  floor.firstFrameMs, floor.exitMs, floor.cpuMs, demo.firstFrameMs, demo.exitMs,
                  demo.cpuMs);
      if (bestFloor.firstFrameMs < 0 || floor.firstFrameMs < bestFloor.firstFrameMs)
        bestFloor = floor;
      if (bestDemo.firstFrameMs < 0 || demo.firstFrameMs < bestDemo.firstFrameMs) bestDemo = demo;
    }
    const double ratio = bestDemo.firstFrameMs / bestFloor.firstFrameMs;
    std::printf(
        "  best of %d: start_floor %.1f ms, demo %.1f ms: %.2fx to the first frame "
        "(ends %.1f and %.1f ms: %.2fx), load %s\n",
        Rounds, bestFloor.firstFrameMs, bestDemo.firstFrameMs, ratio, bestFloor.exitMs,
        bestDemo.exitMs, bestDemo.exitMs / bestFloor.exitMs, loadAverage().c_str());
    printPhases(bestDemo);
    std::fflush(stdout);
    state.counters["demo_first_frame_ms"] = bestDemo.firstFrameMs;
    state.counters["floor_first_frame_ms"] = bestFloor.firstFrameMs;
    state.counters["ratio"] = ratio;
    state.counters["demo_end_ms"] = bestDemo.exitMs;
    state.counters["floor_end_ms"] = bestFloor.exitMs;
  }
}

void BM_WarmStartToFirstFrame(benchmark::State& state) { runStarts(state, false); }
void BM_ColdStartToFirstFrame(benchmark::State& state) { runStarts(state, true); }

BENCHMARK(BM_WarmStartToFirstFrame)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColdStartToFirstFrame)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
