// Extracting a 50 MB 7z archive into memory files, against the 7-Zip tool extracting the same
// archive to disk and to its standard output; and one large file, zeros or random bytes, with
// the peak memory of each. The archives are made once per run by the tool (Debian package 7zip).
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "util/packed_archive.h"

namespace {

constexpr size_t FileSize = 1 << 20;
constexpr int FileCount = 50;

// Half the files are random bytes (stored nearly as is), half are repetitive text, as a data
// folder of images and scripts would be.
class CBenchArchive {
 public:
  CBenchArchive() {
    char pattern[] = "/tmp/qarvel_bench_archive_XXXXXX";
    if (!mkdtemp(pattern)) return;
    dir = pattern;
    std::filesystem::create_directories(dir + "/src/data");
    std::mt19937 random(5);
    for (int i = 0; i < FileCount; ++i) {
      std::string bytes(FileSize, '\0');
      if (i % 2)
        for (char& c : bytes) c = char(random());
      else
        for (size_t j = 0; j < FileSize; ++j)
          bytes[j] = "material = { diffuse = 0.5, texture = \"wall.tga\" }\n"[(j + size_t(i)) % 52];
      std::ofstream(dir + "/src/data/file" + std::to_string(i) + ".bin", std::ios::binary) << bytes;
    }
    for (const char* method : {"LZMA", "LZMA2"}) {
      std::string command = "cd '" + dir + "/src' && 7zz a -t7z -ms=on -m0=" + method + " '" + dir +
                            "/" + method + ".7z' data > /dev/null 2>&1";
      if (std::system(command.c_str()) != 0) return;
    }
    ready = true;
  }
  ~CBenchArchive() {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  std::string archive(const char* method) const { return dir + "/" + method + ".7z"; }

  std::string dir;
  bool ready = false;
};

const CBenchArchive& benchArchive() {
  static CBenchArchive archive;
  return archive;
}

const char* methodOf(const benchmark::State& state) {
  return state.range(0) == 0 ? "LZMA" : "LZMA2";
}

void BM_Read7zIntoMemory(benchmark::State& state) {
  const CBenchArchive& bench = benchArchive();
  if (!bench.ready) {
    state.SkipWithError("7zz could not make the archive");
    return;
  }
  state.SetLabel(methodOf(state));
  for (auto _ : state) {
    std::map<std::string, std::vector<uint8_t>> files;
    if (!Util::read7zArchive(bench.archive(methodOf(state)), files) || files.size() != FileCount)
      state.SkipWithError("extraction failed");
  }
  state.SetBytesProcessed(state.iterations() * int64_t(FileSize) * FileCount);
}
BENCHMARK(BM_Read7zIntoMemory)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// The tool, single-threaded as the reader is, extracting to disk as `7z x` does.
void BM_SevenZipToolExtract(benchmark::State& state) {
  const CBenchArchive& bench = benchArchive();
  if (!bench.ready) {
    state.SkipWithError("7zz could not make the archive");
    return;
  }
  state.SetLabel(methodOf(state));
  std::string out = bench.dir + "/out";
  std::string command =
      "7zz x -y -mmt=1 -o'" + out + "' '" + bench.archive(methodOf(state)) + "' > /dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("7zz x failed");
    state.PauseTiming();
    std::filesystem::remove_all(out);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * int64_t(FileSize) * FileCount);
}
BENCHMARK(BM_SevenZipToolExtract)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// The tool decoding the same archive single-threaded to a discarded standard output: the
// decoder's cost with no file system work, the nearest to extraction into memory.
void BM_SevenZipToolToStdout(benchmark::State& state) {
  const CBenchArchive& bench = benchArchive();
  if (!bench.ready) {
    state.SkipWithError("7zz could not make the archive");
    return;
  }
  state.SetLabel(methodOf(state));
  std::string command =
      "7zz e -so -mmt=1 '" + bench.archive(methodOf(state)) + "' > /dev/null 2> /dev/null";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("7zz e failed");
  state.SetBytesProcessed(state.iterations() * int64_t(FileSize) * FileCount);
}
BENCHMARK(BM_SevenZipToolToStdout)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// One file of hundreds of megabytes, as a packed video or level would be: zeros, which unpack
// far faster than they are read, and random bytes, which the tool stores nearly as they are.
// Neither size is a power of two, where a buffer grown by doubling would happen to fit.
constexpr size_t LargeZerosSize = size_t(520) << 20;
constexpr size_t LargeRandomSize = size_t(300) << 20;

class CLargeArchives {
 public:
  CLargeArchives() {
    char pattern[] = "/tmp/qarvel_bench_large_XXXXXX";
    if (!mkdtemp(pattern)) return;
    dir = pattern;
    // Written a block at a time, so that the benchmark's own peak memory stays the reader's.
    std::vector<char> block(1 << 20);
    std::mt19937 random(7);
    std::ofstream zeros(dir + "/zeros.bin", std::ios::binary);
    for (size_t done = 0; done < LargeZerosSize; done += block.size())
      zeros.write(block.data(), std::streamsize(block.size()));
    zeros.close();
    std::ofstream noise(dir + "/random.bin", std::ios::binary);
    for (size_t done = 0; done < LargeRandomSize; done += block.size()) {
      for (char& c : block) c = char(random());
      noise.write(block.data(), std::streamsize(block.size()));
    }
    noise.close();
    for (const char* kind : {"zeros", "random"}) {
      std::string command = "cd '" + dir + "' && 7zz a -t7z -m0=LZMA2 -mx=1 " + kind + ".7z " +
                            kind + ".bin > /dev/null 2>&1 && rm " + kind + ".bin";
      if (std::system(command.c_str()) != 0) return;
    }
    ready = true;
  }
  ~CLargeArchives() {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  std::string archive(const benchmark::State& state) const {
    return dir + "/" + kindOf(state) + ".7z";
  }
  static const char* kindOf(const benchmark::State& state) {
    return state.range(0) == 0 ? "zeros" : "random";
  }
  static size_t sizeOf(const benchmark::State& state) {
    return state.range(0) == 0 ? LargeZerosSize : LargeRandomSize;
  }

  std::string dir;
  bool ready = false;
};

const CLargeArchives& largeArchives() {
  static CLargeArchives archives;
  return archives;
}

double mebibytes(long kilobytes) { return double(kilobytes) / 1024.0; }

// The process's peak resident memory: the reader's alone when this case runs by itself
// (--benchmark_filter=BM_Read7zLargeFile/0, say), since the archive is made by a child.
void BM_Read7zLargeFile(benchmark::State& state) {
  const CLargeArchives& large = largeArchives();
  if (!large.ready) {
    state.SkipWithError("7zz could not make the archive");
    return;
  }
  state.SetLabel(CLargeArchives::kindOf(state));
  for (auto _ : state) {
    std::map<std::string, std::vector<uint8_t>> files;
    if (!Util::read7zArchive(large.archive(state), files) || files.size() != 1 ||
        files.begin()->second.size() != CLargeArchives::sizeOf(state))
      state.SkipWithError("extraction failed");
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_MiB"] = mebibytes(usage.ru_maxrss);
  state.SetBytesProcessed(state.iterations() * int64_t(CLargeArchives::sizeOf(state)));
}
BENCHMARK(BM_Read7zLargeFile)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

// The peak resident memory of a shell command and what it ran, or -1 when it failed.
long runMeasured(const std::string& command) {
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
    return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return usage.ru_maxrss;
}

// The tool decoding the same file single-threaded to a discarded standard output: it streams,
// so its peak is its decoder's, not the file's.
void BM_SevenZipToolLargeFile(benchmark::State& state) {
  const CLargeArchives& large = largeArchives();
  if (!large.ready) {
    state.SkipWithError("7zz could not make the archive");
    return;
  }
  state.SetLabel(CLargeArchives::kindOf(state));
  std::string command = "7zz e -so -mmt=1 '" + large.archive(state) + "' > /dev/null 2> /dev/null";
  long peak = 0;
  for (auto _ : state) {
    long run = runMeasured(command);
    if (run < 0) state.SkipWithError("7zz e failed");
    peak = std::max(peak, run);
  }
  state.counters["peak_MiB"] = mebibytes(peak);
  state.SetBytesProcessed(state.iterations() * int64_t(CLargeArchives::sizeOf(state)));
}
BENCHMARK(BM_SevenZipToolLargeFile)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

}  // namespace
