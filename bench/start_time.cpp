// The demo's start to its first frame at 640 x 360 off-screen, beside the least a start can
// take here (start_floor: SDL, the same OpenGL 4.5 core context, one frame drawn), the two run
// by turns in one run (the one that goes first changing every round), best of 3; and the
// phases of the demo's best start from its log.
//   The demo starts as a user starts it, with no option but the window's size and --trace (for
//   its phase lines): its first frame is the one a user sees, the scene under its panel. That
//   frame is the log's "first frame" phase; the demo is then asked to end, as by closing its
//   window, and its CPU time runs to its end. start_floor prints "frame 1 of 1" once its frame
//   is drawn and ends.
//   Warm: every cache as a second start finds it (the compiled programs, Mesa's shader cache,
//   the files in the page cache); one start of each runs first, unmeasured.
//   Cold: the compiled programs and Mesa's shader cache in fresh folders at every start, and
//   before every start the files both programs read (their programs and libraries, as their
//   address spaces map them, and the demo's data folder) dropped from the page cache, file by
//   file, so that no other user's cache goes with them. Pages that a running process maps
//   (the C library, for one) stay: what stayed is measured and printed with each round.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int Rounds = 3;
constexpr const char* Size = "640x360";
constexpr const char* FloorFrameLine = "frame 1 of 1";
constexpr const char* DemoFrameLine = "Start phase first frame ended at ";
// How long the demo may take to end once asked before it is made to.
constexpr int EndWaitMs = 20000;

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
  std::vector<std::string> mappedFiles;  // the files mapped when the first frame was drawn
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

// The regular files a process maps, from its /proc entry.
std::vector<std::string> mappedFilesOf(pid_t process) {
  std::ifstream maps("/proc/" + std::to_string(process) + "/maps");
  std::set<std::string> files;
  std::string line;
  while (std::getline(maps, line)) {
    const size_t path = line.find('/');
    if (path != std::string::npos) files.insert(line.substr(path));
  }
  std::vector<std::string> out;
  for (const std::string& file : files)
    if (std::filesystem::is_regular_file(file)) out.push_back(file);
  return out;
}

struct CLaunch {
  std::vector<std::string> arguments;
  std::string folder;
  std::map<std::string, std::string> environment;
  const char* frameLine = FloorFrameLine;
  bool endAtFirstFrame = false;  // the program draws on until asked to end
};

// Runs the program with its output read line by line as it comes.
CStart launch(const CLaunch& how) {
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
    if (chdir(how.folder.c_str()) != 0) _exit(127);
    // Off-screen, as a headless start: no window system is asked for anything.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    for (const auto& [name, value] : how.environment) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv;
    for (const std::string& argument : how.arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(pipeEnds[1]);
  FILE* output = fdopen(pipeEnds[0], "r");
  char line[4096];
  bool endAsked = false;
  while (output && std::fgets(line, sizeof(line), output)) {
    const std::string text = line;
    if (start.firstFrameMs < 0 && text.find(how.frameLine) != std::string::npos) {
      start.firstFrameMs = monotonicMs() - launched;
      start.mappedFiles = mappedFilesOf(child);
      // As a user closing the window: SDL turns the signal into a request to quit.
      if (how.endAtFirstFrame && !endAsked) endAsked = kill(child, SIGTERM) == 0;
    }
    readPhase(text, launched, start);
    start.output += text;
  }
  if (output) std::fclose(output);
  int status = 0;
  rusage usage{};
  // The output ends when the program does, or when it closes it: it gets a while to end.
  for (int waited = 0; wait4(child, &status, WNOHANG, &usage) == 0; waited += 10) {
    if (waited >= EndWaitMs) {
      kill(child, SIGKILL);
      wait4(child, &status, 0, &usage);
      break;
    }
    usleep(10000);
  }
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

// What dropping files from the page cache left there.
struct CDropped {
  uint64_t bytes = 0;     // of the files
  uint64_t resident = 0;  // still in the page cache after the drop
};

// Drops each file's pages from the page cache (pages a process maps stay), then counts what is
// still resident.
CDropped dropFromPageCache(const std::vector<std::string>& files) {
  CDropped dropped;
  const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
  for (const std::string& file : files) {
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info {};
    if (fstat(fd, &info) == 0 && info.st_size > 0) {
      posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
      const auto size = uint64_t(info.st_size);
      dropped.bytes += size;
      // Mapping a file reads none of it: mincore tells which of its pages are cached.
      void* mapped = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
      if (mapped != MAP_FAILED) {
        std::vector<unsigned char> cached((size + page - 1) / page);
        if (mincore(mapped, size, cached.data()) == 0)
          for (unsigned char flags : cached) dropped.resident += (flags & 1) ? page : 0;
        munmap(mapped, size);
      }
    }
    close(fd);
  }
  return dropped;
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

  std::string demoFolder() const { return std::filesystem::path(demo).parent_path().string(); }

  CStart runDemo(const std::map<std::string, std::string>& environment) const {
    CLaunch how{{demo, "--size", Size, "--trace"}, demoFolder(), environment};
    how.frameLine = DemoFrameLine;
    how.endAtFirstFrame = true;
    return launch(how);
  }
  CStart runFloor(const std::map<std::string, std::string>& environment) const {
    return launch(CLaunch{{floor, Size}, scratch, environment});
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

// The files a start reads: what the two programs mapped at their first frames, and the demo's
// data folder (its scene, packed data, scripts and settings).
std::vector<std::string> startFiles(const CPrograms& programs, const CStart& demo,
                                    const CStart& floor) {
  std::set<std::string> files(demo.mappedFiles.begin(), demo.mappedFiles.end());
  files.insert(floor.mappedFiles.begin(), floor.mappedFiles.end());
  files.insert(programs.demo);
  files.insert(programs.floor);
  std::error_code error;
  for (auto walk = std::filesystem::recursive_directory_iterator(programs.demoFolder(), error);
       !error && walk != std::filesystem::recursive_directory_iterator(); walk.increment(error))
    if (walk->is_regular_file(error)) files.insert(walk->path().string());
  return {files.begin(), files.end()};
}

// The demo ends when asked (its status 0) or by the signal itself when it has no handler yet.
bool demoEnded(const CStart& start) { return start.status == 0 || start.status == 128 + SIGTERM; }

bool failed(benchmark::State& state, const char* name, const CStart& start, bool asked) {
  if ((asked ? demoEnded(start) : start.status == 0) && start.firstFrameMs >= 0) return false;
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
}

void runStarts(benchmark::State& state, bool cold) {
  const CPrograms programs;
  int run = 0;
  auto environment = [&] {
    return cold ? coldCaches(programs, run++) : std::map<std::string, std::string>{};
  };
  for (auto _ : state) {
    // One start of each, unmeasured: it fills the caches of a warm start, and tells the files
    // that a cold start drops.
    const CStart firstDemo = programs.runDemo({});
    const CStart firstFloor = programs.runFloor({});
    if (failed(state, "the demo", firstDemo, true) ||
        failed(state, "start_floor", firstFloor, false))
      return;
    const std::vector<std::string> files = startFiles(programs, firstDemo, firstFloor);
    CStart bestDemo, bestFloor;
    std::printf("\n%s start to the first frame at %s off-screen, load %s\n", cold ? "Cold" : "Warm",
                Size, loadAverage().c_str());
    if (cold)
      std::printf("  before each start, %zu files dropped from the page cache\n", files.size());
    std::printf("  round   start_floor: first frame, CPU     demo: first frame, CPU%s\n",
                cold ? "     still cached after the drops" : "");
    for (int round = 1; round <= Rounds; ++round) {
      CDropped left;
      auto start = [&](bool demo) {
        if (cold) {
          const CDropped dropped = dropFromPageCache(files);
          left.bytes = dropped.bytes;
          left.resident = std::max(left.resident, dropped.resident);
        }
        return demo ? programs.runDemo(environment()) : programs.runFloor(environment());
      };
      // The floor first in odd rounds, the demo first in even ones.
      CStart floor, demo;
      if (round % 2 == 1) {
        floor = start(false);
        demo = start(true);
      } else {
        demo = start(true);
        floor = start(false);
      }
      if (failed(state, "start_floor", floor, false) || failed(state, "the demo", demo, true))
        return;
      std::printf("  %5d   %9.1f %7.1f ms           %9.1f %7.1f ms", round, floor.firstFrameMs,
                  floor.cpuMs, demo.firstFrameMs, demo.cpuMs);
      if (cold)
        std::printf("     %.1f of %.1f MB", double(left.resident) / 1e6, double(left.bytes) / 1e6);
      std::printf("\n");
      if (bestFloor.firstFrameMs < 0 || floor.firstFrameMs < bestFloor.firstFrameMs)
        bestFloor = floor;
      if (bestDemo.firstFrameMs < 0 || demo.firstFrameMs < bestDemo.firstFrameMs) bestDemo = demo;
    }
    const double ratio = bestDemo.firstFrameMs / bestFloor.firstFrameMs;
    std::printf(
        "  best of %d: start_floor %.1f ms, demo %.1f ms: %.2fx to the first frame, load %s\n",
        Rounds, bestFloor.firstFrameMs, bestDemo.firstFrameMs, ratio, loadAverage().c_str());
    printPhases(bestDemo);
    std::fflush(stdout);
    state.counters["demo_first_frame_ms"] = bestDemo.firstFrameMs;
    state.counters["floor_first_frame_ms"] = bestFloor.firstFrameMs;
    state.counters["ratio"] = ratio;
  }
}

void BM_WarmStartToFirstFrame(benchmark::State& state) { runStarts(state, false); }
void BM_ColdStartToFirstFrame(benchmark::State& state) { runStarts(state, true); }

BENCHMARK(BM_WarmStartToFirstFrame)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ColdStartToFirstFrame)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
