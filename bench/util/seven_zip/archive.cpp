// Extracting 7z archives into memory files, against the 7-Zip tool testing the same archive
// (`7zz t`, which reads and checks every file as extracting does, without writing it), in two
// arms: the reader on one thread against `7zz t -mmt=1`, and on as many threads as the
// processors against `7zz t` at its defaults. The archives are made at run time, each the first
// time a case needs it (by the tool, Debian package 7zip, or byte by byte for headers no tool
// writes), so that a filter picks out the cases wanted without making the others:
//     bench_archive --benchmark_filter='AgainstTool/(copy|bzip2)/'
// Each side runs in a process of its own, forked from this lean one, so that its peak resident
// memory (from wait4) is its own; the two are run in turn, best of three. The counters give each
// side's best wall and processor time and its peak, the reader's over the tool's, and the load
// of the machine while the case ran: the machine may be shared, and a ratio of wall times means
// little beside a load above its processors.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "tests/util/seven_zip/writing.h"
#include "util/seven_zip/packed_archive.h"

namespace {

using namespace ArchiveTest;

// One file of this size, as a packed video or level would be. No power of two, where a buffer
// grown by doubling would happen to fit.
constexpr size_t LargeSize = size_t(300) << 20;

// Random bytes, which the tool stores nearly as they are; or words, which every method packs and
// whose decoding outweighs the rest.
void writeLarge(const std::string& path, bool words) {
  static const char* const vocabulary[] = {"material", "texture", "diffuse", "= {", "}",
                                           "wall",     "floor",   "0.5",     "1.0", "\n",
                                           "light",    "shadow",  "mesh",    "bone"};
  std::vector<char> block(1 << 20);
  std::mt19937 random(7);
  std::ofstream out(path, std::ios::binary);
  for (size_t done = 0; done < LargeSize; done += block.size()) {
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

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// One file of 300 MB packed with the tool's switches.
bool packLarge(const std::string& dir, const std::string& archive, bool words,
               const std::string& switches) {
  writeLarge(dir + "/large.bin", words);
  const bool packed = run("cd '" + dir + "' && 7zz a -t7z " + switches + " '" + archive +
                          "' large.bin > /dev/null 2>&1");
  std::filesystem::remove(dir + "/large.bin");
  return packed;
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
  const bool packed = run("cd '" + dir + "/src' && 7zz a -t7z " + switches + " '" + archive +
                          "' . > /dev/null 2>&1");
  std::filesystem::remove_all(dir + "/src");
  return packed;
}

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

// Empty files of the given paths, in a packed header.
std::string emptyFilesPackedHeader(uint64_t count,
                                   const std::function<std::string(uint64_t)>& path) {
  std::string names(1, '\0');  // kept in the header
  for (uint64_t i = 0; i < count; ++i) {
    for (char c : path(i)) names += std::string{c, '\0'};
    names += std::string(2, '\0');
  }
  std::string header("\x01\x05", 2);
  header += sevenZipNumber(count);
  appendAllSet(header, 0x0e, count);  // no data
  appendAllSet(header, 0x0f, count);  // empty files, not folders
  header += char(0x11);
  header += sevenZipNumber(names.size());
  header += names;
  std::string().swap(names);
  header += std::string(2, '\0');
  return packedHeaderArchive(header);
}

// 280,000 empty files of paths of about a hundred characters, mixed case, in a packed header that
// unpacks to 57 MB: the cost of each name, as a large game's data folder has them.
std::string manyNames() {
  return emptyFilesPackedHeader(280000, [](uint64_t i) {
    char path[160];
    std::snprintf(path, sizeof path,
                  "Assets/Region%02u/Group%03u/Textures/Surface_%06u_Diffuse_HighDetail_Variant_%u"
                  ".tga",
                  unsigned(i % 50), unsigned(i % 997), unsigned(i), unsigned(i % 7));
    return std::string(path);
  });
}

// 100,000 empty files, each under a folder path of a thousand characters: 200 MB of names.
std::string longPaths() {
  std::string folder;
  while (folder.size() < 990) folder += "folder" + std::to_string(folder.size()) + "/";
  return emptyFilesPackedHeader(100000, [&folder](uint64_t i) {
    char file[16];
    std::snprintf(file, sizeof file, "f%06u.txt", unsigned(i));
    return folder + file;
  });
}

bool writeBytes(const std::string& archive, const std::string& bytes) {
  return !bytes.empty() && bool(std::ofstream(archive, std::ios::binary) << bytes);
}

struct CCase {
  const char* name;
  std::function<bool(const std::string& dir, const std::string& archive)> make;
};

const CCase Cases[] = {
    {"copy", [](auto& d, auto& a) { return packLarge(d, a, false, "-m0=Copy"); }},
    {"bzip2", [](auto& d, auto& a) { return packLarge(d, a, true, "-m0=BZip2"); }},
    {"small_files", [](auto& d, auto& a) { return packSmallFiles(d, a, 100, ""); }},
    {"lzma2", [](auto& d, auto& a) { return packLarge(d, a, true, "-m0=LZMA2 -mx=1"); }},
    {"lzma2_stored", [](auto& d, auto& a) { return packLarge(d, a, false, "-m0=LZMA2 -mx=1"); }},
    {"many_names", [](auto&, auto& a) { return writeBytes(a, manyNames()); }},
    {"deflate", [](auto& d, auto& a) { return packLarge(d, a, true, "-m0=Deflate"); }},
    {"lzma", [](auto& d, auto& a) { return packLarge(d, a, true, "-m0=LZMA -mx=1"); }},
    {"bcj_lzma2",
     [](auto& d, auto& a) { return packLarge(d, a, true, "-m0=LZMA2 -mf=BCJ -mx=1"); }},
    {"non_solid", [](auto& d, auto& a) { return packSmallFiles(d, a, 20, "-ms=off"); }},
    {"unnamed_folders", [](auto&, auto& a) { return writeBytes(a, unnamedFolders()); }},
    {"long_paths", [](auto&, auto& a) { return writeBytes(a, longPaths()); }},
};
constexpr int CaseCount = int(std::size(Cases));

// The archives, each made by a child process the first time a case asks for it, so that this
// process stays as small as when it started: the processes it forks to measure start from its
// size.
class CArchives {
 public:
  CArchives() {
    char pattern[] = "/tmp/qarvel_bench_archive_XXXXXX";
    if (mkdtemp(pattern)) dir = pattern;
  }
  ~CArchives() {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  // The case's archive, or "" when it could not be made.
  std::string archive(int kind) {
    if (dir.empty()) return "";
    const std::string path = dir + "/" + Cases[kind].name + ".7z";
    auto made = ready.find(kind);
    if (made == ready.end()) {
      const std::string work = dir + "/work_" + Cases[kind].name;
      std::filesystem::create_directories(work);
      const pid_t pid = fork();
      if (pid == 0) _exit(Cases[kind].make(work, path) ? 0 : 1);
      int status = 0;
      const bool ok = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
                      WEXITSTATUS(status) == 0;
      std::filesystem::remove_all(work);
      made = ready.emplace(kind, ok).first;
    }
    return made->second ? path : "";
  }

 private:
  std::string dir;
  std::map<int, bool> ready;
};

CArchives& archives() {
  static CArchives made;
  return made;
}

struct CRun {
  double seconds = 0;  // wall time
  // User and system time, which other loads of the machine disturb less. The system's share is
  // mostly the kernel's: reading the archive from its cache, and clearing the fresh memory the
  // reader's files take, which the tool (writing nothing) never asks for.
  double userSeconds = 0, systemSeconds = 0;
  double cpuSeconds() const { return userSeconds + systemSeconds; }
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
  run.userSeconds = double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6;
  run.systemSeconds = double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

CRun runReader(const std::string& archive, unsigned threads) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    std::map<std::string, std::vector<uint8_t>> files;
    _exit(Util::read7zArchive(archive, files, nullptr, threads) ? 0 : 1);
  }
  return finish(pid, start);
}

// Forked and not spawned: a spawned child shares this process's memory until it runs the tool,
// and its peak would count this process's.
CRun runTool(const std::string& archive, bool oneThread) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    if (oneThread)
      execlp("7zz", "7zz", "t", "-mmt=1", archive.c_str(), static_cast<char*>(nullptr));
    else
      execlp("7zz", "7zz", "t", archive.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return finish(pid, start);
}

// Reads the file through once, for the page cache.
void warmPageCache(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  while (in.read(block.data(), std::streamsize(block.size()))) {
  }
}

double mebibytes(long kilobytes) { return double(kilobytes) / 1024.0; }

double loadNow() {
  double load = 0;
  return getloadavg(&load, 1) == 1 ? load : -1;
}

// range(0): the case; range(1): 1 for one thread against 7zz t -mmt=1, 0 for the processors'
// threads against 7zz t.
void BM_AgainstTool(benchmark::State& state) {
  const int kind = int(state.range(0));
  const bool oneThread = state.range(1) == 1;
  state.SetLabel(std::string(Cases[kind].name) + (oneThread ? ", one thread" : ", threads"));
  const std::string archive = archives().archive(kind);
  if (archive.empty()) {
    state.SkipWithError("the archive could not be made (is 7zz installed?)");
    return;
  }
  // Both sides find the archive in the page cache, the first run as much as the others.
  warmPageCache(archive);
  CRun reader, tool;
  for (CRun* best : {&reader, &tool})
    best->seconds = best->userSeconds = best->systemSeconds = 1e30;
  double readerCpu = 1e30, toolCpu = 1e30;
  double load = 0;
  for (auto _ : state) {
    const CRun read = runReader(archive, oneThread ? 1 : 0), tested = runTool(archive, oneThread);
    if (!read.ok || !tested.ok) {
      state.SkipWithError(read.ok ? "7zz t failed" : "the reader failed");
      return;
    }
    reader.seconds = std::min(reader.seconds, read.seconds);
    tool.seconds = std::min(tool.seconds, tested.seconds);
    for (auto side : {std::make_pair(&reader, &read), std::make_pair(&tool, &tested)}) {
      side.first->userSeconds = std::min(side.first->userSeconds, side.second->userSeconds);
      side.first->systemSeconds = std::min(side.first->systemSeconds, side.second->systemSeconds);
    }
    readerCpu = std::min(readerCpu, read.cpuSeconds());
    toolCpu = std::min(toolCpu, tested.cpuSeconds());
    reader.peakKiB = std::max(reader.peakKiB, read.peakKiB);
    tool.peakKiB = std::max(tool.peakKiB, tested.peakKiB);
    load = std::max(load, loadNow());
  }
  state.counters["reader_s"] = reader.seconds;
  state.counters["tool_s"] = tool.seconds;
  state.counters["time_ratio"] = reader.seconds / tool.seconds;
  state.counters["reader_cpu_s"] = readerCpu;
  state.counters["tool_cpu_s"] = toolCpu;
  state.counters["cpu_ratio"] = readerCpu / toolCpu;
  // Each the best of its own; their sum need not be the best processor time.
  state.counters["reader_user_s"] = reader.userSeconds;
  state.counters["reader_sys_s"] = reader.systemSeconds;
  state.counters["tool_user_s"] = tool.userSeconds;
  state.counters["tool_sys_s"] = tool.systemSeconds;
  state.counters["reader_MiB"] = mebibytes(reader.peakKiB);
  state.counters["tool_MiB"] = mebibytes(tool.peakKiB);
  state.counters["memory_ratio"] = double(reader.peakKiB) / double(tool.peakKiB);
  state.counters["load"] = load;
}

void registerCases() {
  for (int kind = 0; kind < CaseCount; ++kind)
    for (int oneThread : {1, 0})
      benchmark::RegisterBenchmark(("AgainstTool/" + std::string(Cases[kind].name) +
                                    (oneThread ? "/one_thread" : "/threads"))
                                       .c_str(),
                                   BM_AgainstTool)
          ->Args({kind, oneThread})
          ->Unit(benchmark::kMillisecond)
          ->Iterations(3)
          ->UseRealTime();
}

const bool registered = (registerCases(), true);

}  // namespace
