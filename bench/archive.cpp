// Extracting a 50 MB 7z archive into memory files, against the 7-Zip tool extracting the same
// archive to disk and to its standard output. The archive is made once per run by the tool
// (Debian package 7zip).
#include <benchmark/benchmark.h>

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

}  // namespace
