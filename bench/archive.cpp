// Extracting a 50 MB 7z archive into memory files, against the 7-Zip tool extracting the same
// archive to disk and to its standard output; and one large file, zeros or random bytes, with
// the peak memory of each. The archives are made once per run by the tool (Debian package 7zip).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <lzma.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "tests/util/seven_zip_writing.h"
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

// The peak resident memory of a shell command and what it ran, or -1 when it failed. Forked and
// not spawned: a spawned child shares this process's memory until it runs the command, and its
// peak would count this process's.
long runMeasured(const std::string& command) {
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid < 0) return -1;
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

// The cost of archive headers and of the bytes of files, against the 7-Zip tool testing the same
// archive (`7zz t`, single-threaded): 100,000 small files, solid; 800,000 unnamed folders, which
// give no memory file, in a plain header of 100 KB; a packed header that unpacks to 200 MB
// (100,000 empty files under folder paths of a thousand characters); one of 57 MB (280,000
// paths of a hundred characters); one file of 300 MB under LZMA2, of random bytes; 20,000 small
// files, each in a folder of its own; and one file of 300 MB of words under LZMA2. Each side runs
// in a process of its own, so that its peak resident memory (from wait4) is its own: the reader in
// a child forked from this lean process, the tool as itself. The counters give each side's best
// wall and processor time and its peak, and the reader's over the tool's.
namespace {

using namespace ArchiveTest;

// A bit vector of count bits, all set, as a property of the files.
void appendAllSet(std::string& header, uint8_t property, uint64_t count) {
  header += char(property);
  header += sevenZipNumber((count + 7) / 8);
  header += std::string(count / 8, char(0xff));
  if (count % 8) header += char(0xff << (8 - count % 8));
}

// 800,000 entries without data and without names: folders, one bit each in the header.
std::string unnamedFolders() {
  constexpr uint64_t Count = 800000;
  std::string header("\x01\x05", 2);
  header += sevenZipNumber(Count);
  appendAllSet(header, 0x0e, Count);  // no data, and no empty-file bits: folders
  header += std::string(2, '\0');
  return sevenZipFile("", header);
}

std::string packedHeaderArchive(const std::string& header);

// 100,000 empty files, each under a folder path of a thousand characters: 200 MB of names,
// packed with LZMA behind the header that describes them.
std::string bigPackedHeader() {
  constexpr uint64_t Count = 100000;
  std::string folder;
  while (folder.size() < 990) folder += "folder" + std::to_string(folder.size()) + "/";
  std::string names(1, '\0');  // kept in the header
  names.reserve(Count * 2 * (folder.size() + 12) + 1);
  for (uint64_t i = 0; i < Count; ++i) {
    char file[16];
    std::snprintf(file, sizeof file, "f%06u.txt", unsigned(i));
    for (char c : folder + file) names += std::string{c, '\0'};
    names += std::string(2, '\0');
  }
  std::string header("\x01\x05", 2);
  header += sevenZipNumber(Count);
  appendAllSet(header, 0x0e, Count);  // no data
  appendAllSet(header, 0x0f, Count);  // empty files, not folders
  header += char(0x11);
  header += sevenZipNumber(names.size());
  header += names;
  std::string().swap(names);
  header += std::string(2, '\0');
  return packedHeaderArchive(header);
}

// The header packed with LZMA behind the header that describes it, as 7-Zip packs headers.
std::string packedHeaderArchive(const std::string& header) {
  std::string properties;
  const std::string packed = lzmaPacked(header, properties, 1, 1 << 20);
  if (packed.empty()) return "";
  std::string encoded(1, char(0x17));
  encoded += char(0x06);  // the packed header's one stream, at the start
  encoded += sevenZipNumber(0);
  encoded += sevenZipNumber(1);
  encoded += char(0x09);
  encoded += sevenZipNumber(packed.size());
  // One folder of one LZMA coder with properties.
  encoded += std::string("\x00\x07\x0b\x01\x00\x01\x23\x03\x01\x01", 10);
  encoded += sevenZipNumber(properties.size());
  encoded += properties + char(0x0c);
  encoded += sevenZipNumber(header.size());
  encoded += std::string("\x0a\x01", 2);
  encoded += littleEndian(crcOf(header), 4);
  encoded += std::string(2, '\0');
  return sevenZipFile(packed, encoded);
}

// 280,000 empty files of paths of about a hundred characters, mixed case, in a packed header
// that unpacks to 57 MB: the cost of each name, as a large game's data folder has them.
std::string manyNamesPackedHeader() {
  constexpr uint64_t Count = 280000;
  std::string names(1, '\0');  // kept in the header
  names.reserve(Count * 210 + 1);
  char path[160];
  for (uint64_t i = 0; i < Count; ++i) {
    std::snprintf(path, sizeof path,
                  "Assets/Region%02u/Group%03u/Textures/Surface_%06u_Diffuse_HighDetail_Variant_%u"
                  ".tga",
                  unsigned(i % 50), unsigned(i % 997), unsigned(i), unsigned(i % 7));
    for (const char* c = path; *c; ++c) names += std::string{*c, '\0'};
    names += std::string(2, '\0');
  }
  std::string header("\x01\x05", 2);
  header += sevenZipNumber(Count);
  appendAllSet(header, 0x0e, Count);  // no data
  appendAllSet(header, 0x0f, Count);  // empty files, not folders
  header += char(0x11);
  header += sevenZipNumber(names.size());
  header += names;
  std::string().swap(names);
  header += std::string(2, '\0');
  return packedHeaderArchive(header);
}

// Files of 20 to 200 bytes, a thousand in each folder, packed by the tool with the switches given
// (solid by default).
bool packSmallFiles(const std::string& dir, const std::string& archive, int folders,
                    const std::string& switches) {
  std::mt19937 random(11);
  for (int folder = 0; folder < folders; ++folder) {
    const std::string path = dir + "/src/d" + std::to_string(folder);
    std::filesystem::create_directories(path);
    for (int i = 0; i < 1000; ++i) {
      std::string text = "material " + std::to_string(folder * 1000 + i) + " = {";
      const size_t size = 20 + random() % 180;
      while (text.size() < size) text += " " + std::to_string(random() % 1000);
      std::ofstream(path + "/f" + std::to_string(folder * 1000 + i) + ".txt") << text;
    }
  }
  const std::string command =
      "cd '" + dir + "/src' && 7zz a -t7z " + switches + " '" + archive + "' . > /dev/null 2>&1";
  const bool packed = std::system(command.c_str()) == 0;
  std::filesystem::remove_all(dir + "/src");
  return packed;
}

// One file of 300 MB under LZMA2: random bytes, which the tool stores in chunks as they are, so
// that what is measured is what the reader does with each byte beside the decoder's work; or
// words, which LZMA2 packs to a third and the decoder's work outweighs the rest.
bool packLargeFile(const std::string& dir, const std::string& archive, bool words) {
  {
    static const char* const vocabulary[] = {"material", "texture", "diffuse", "= {", "}",
                                             "wall",     "floor",   "0.5",     "1.0", "\n",
                                             "light",    "shadow",  "mesh",    "bone"};
    std::vector<char> block(1 << 20);
    std::mt19937 random(7);
    std::ofstream out(dir + "/large.bin", std::ios::binary);
    for (size_t done = 0; done < LargeRandomSize; done += block.size()) {
      if (words) {
        size_t at = 0;
        while (at < block.size()) {
          const char* word = vocabulary[random() % 14];
          for (; *word && at < block.size(); ++word) block[at++] = *word;
          if (at < block.size()) block[at++] = random() % 8 ? ' ' : char('0' + random() % 10);
        }
      } else {
        for (char& c : block) c = char(random());
      }
      out.write(block.data(), std::streamsize(block.size()));
    }
  }
  const std::string command =
      "cd '" + dir + "' && 7zz a -t7z -m0=LZMA2 -mx=1 '" + archive + "' large.bin > /dev/null 2>&1";
  const bool packed = std::system(command.c_str()) == 0;
  std::filesystem::remove(dir + "/large.bin");
  return packed;
}

class CHeaderArchives {
 public:
  // Made by a child process, so that this one stays as small as when it started: the
  // processes it forks to measure start from its size.
  CHeaderArchives() {
    char pattern[] = "/tmp/qarvel_bench_headers_XXXXXX";
    if (!mkdtemp(pattern)) return;
    dir = pattern;
    const pid_t pid = fork();
    if (pid == 0) _exit(make() ? 0 : 1);
    int status = 0;
    ready =
        pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  ~CHeaderArchives() {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  std::string archive(int kind) const { return dir + "/" + kindName(kind) + ".7z"; }
  static const char* kindName(int kind) {
    static const char* const names[] = {
        "small_files",      "unnamed_folders",       "packed_header",    "many_names",
        "large_lzma2_file", "small_files_non_solid", "large_lzma2_words"};
    return names[kind];
  }
  static constexpr int Kinds = 7;

  std::string dir;
  bool ready = false;

 private:
  bool make() const {
    if (!packSmallFiles(dir, archive(0), 100, "") ||
        !packSmallFiles(dir, archive(5), 20, "-ms=off") || !packLargeFile(dir, archive(4), false) ||
        !packLargeFile(dir, archive(6), true))
      return false;
    for (int kind = 1; kind < 4; ++kind) {
      const std::string bytes = kind == 1   ? unnamedFolders()
                                : kind == 2 ? bigPackedHeader()
                                            : manyNamesPackedHeader();
      if (bytes.empty()) return false;
      std::ofstream(archive(kind), std::ios::binary) << bytes;
    }
    return true;
  }
};

const CHeaderArchives& headerArchives() {
  static CHeaderArchives archives;
  return archives;
}

struct CRun {
  double seconds = 0;     // wall time
  double cpuSeconds = 0;  // user and system time, which other loads of the machine disturb less
  long peakKiB = 0;
  bool ok = false;
};

CRun finish(pid_t pid, std::chrono::steady_clock::time_point start) {
  CRun run;
  int status = 0;
  rusage usage{};
  if (pid <= 0 || wait4(pid, &status, 0, &usage) != pid) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peakKiB = usage.ru_maxrss;
  run.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

CRun runReader(const std::string& archive) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    std::map<std::string, std::vector<uint8_t>> files;
    _exit(Util::read7zArchive(archive, files) ? 0 : 1);
  }
  return finish(pid, start);
}

// Forked and not spawned: a spawned child shares this process's memory until it runs the tool,
// and its peak would count this process's.
CRun runTool(const std::string& archive) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execlp("7zz", "7zz", "t", "-mmt=1", archive.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return finish(pid, start);
}

void BM_HeaderCostAgainstTool(benchmark::State& state) {
  const CHeaderArchives& archives = headerArchives();
  if (!archives.ready) {
    state.SkipWithError("the archives could not be made");
    return;
  }
  const int kind = int(state.range(0));
  state.SetLabel(CHeaderArchives::kindName(kind));
  CRun reader, tool;
  reader.seconds = tool.seconds = reader.cpuSeconds = tool.cpuSeconds = 1e30;
  for (auto _ : state) {
    const CRun read = runReader(archives.archive(kind)), tested = runTool(archives.archive(kind));
    if (!read.ok || !tested.ok) {
      state.SkipWithError(read.ok ? "7zz t failed" : "the reader failed");
      return;
    }
    reader.seconds = std::min(reader.seconds, read.seconds);
    tool.seconds = std::min(tool.seconds, tested.seconds);
    reader.cpuSeconds = std::min(reader.cpuSeconds, read.cpuSeconds);
    tool.cpuSeconds = std::min(tool.cpuSeconds, tested.cpuSeconds);
    reader.peakKiB = std::max(reader.peakKiB, read.peakKiB);
    tool.peakKiB = std::max(tool.peakKiB, tested.peakKiB);
  }
  state.counters["reader_s"] = reader.seconds;
  state.counters["tool_s"] = tool.seconds;
  state.counters["time_ratio"] = reader.seconds / tool.seconds;
  state.counters["cpu_ratio"] = reader.cpuSeconds / tool.cpuSeconds;
  state.counters["reader_MiB"] = mebibytes(reader.peakKiB);
  state.counters["tool_MiB"] = mebibytes(tool.peakKiB);
  state.counters["memory_ratio"] = double(reader.peakKiB) / double(tool.peakKiB);
}
BENCHMARK(BM_HeaderCostAgainstTool)
    ->DenseRange(0, CHeaderArchives::Kinds - 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

}  // namespace
