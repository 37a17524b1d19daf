// Extracting 7z archives into memory files, against the 7-Zip tool testing the same archive
// (`7zz t`, which reads and checks every file as extracting does, without writing it), in two
// arms: the reader on one thread against `7zz t -mmt=1`, and on as many threads as the
// processors against `7zz t` at its defaults. The archives are made at run time, each the first
// time a case needs it (by the tool, Debian package 7zip, or byte by byte for headers no tool
// writes; the executables and libraries from this machine's /usr), so that a filter picks out the
// cases wanted without making the others:
//     bench_archive --benchmark_filter='AgainstTool/(copy|bzip2)/'
// Each side runs in a process of its own (the reader in archive_reader, beside this program), so
// that its peak resident memory is its own; the arms are run in turn, the first of each round the
// last of the round before, best of three. A third arm extracts the archive with the tool into
// memory (`7zz x` into a folder of /dev/shm, a tmpfs, at the same threads): it keeps the files'
// bytes as the reader does, in the tmpfs, and its memory is its peak and those bytes. Before
// each run the bench waits for memory the last run gave back to have gone back to the host too,
// on virtual machines that report free pages (within 2 s): no run finds another's pages ready.
// The counters give each side's best wall and processor time, the reader's peak and its memory
// beyond the files' bytes against the peak of `7zz t` (which keeps no file), the reader's peak
// against `7zz x`'s memory, and the load of the machine while the case ran: the machine may be
// shared, and a ratio of wall times means little beside a load above its processors.
// Instructions are counted outside the bench, on archives kept where QARVEL_BENCH_ARCHIVES names
// a folder (made there once, read again by later runs):
//     valgrind --tool=callgrind --trace-children=no archive_reader <archive> 1
//     valgrind --tool=callgrind 7zz t -mmt=1 <archive>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/side_by_side.h"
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

// Files of one byte repeated, `count` of `size` bytes each, packed with BZip2, each in a folder of
// its own: a BZip2 block of such runs unpacks to some 45 MB.
bool packRuns(const std::string& dir, const std::string& archive, int count, size_t size) {
  const std::vector<char> block(1 << 20, '\0');
  for (int i = 0; i < count; ++i) {
    std::ofstream out(dir + "/runs" + std::to_string(i) + ".bin", std::ios::binary);
    for (size_t done = 0; done < size; done += block.size())
      out.write(block.data(), std::streamsize(std::min(block.size(), size - done)));
  }
  return run("cd '" + dir + "' && 7zz a -t7z -m0=BZip2 -ms=off '" + archive +
             "' runs*.bin > /dev/null 2>&1");
}

bool isProgram(const std::filesystem::path& path) {
  char magic[4] = {};
  std::ifstream in(path, std::ios::binary);
  return in.read(magic, 4) && magic[0] == 0x7f && magic[1] == 'E' && magic[2] == 'L' &&
         magic[3] == 'F';
}

// Regular files of this machine under the roots, in the order of their paths, until `limit`
// bytes: programs and libraries only (ELF), or any; none of debugging information, none under
// 4 KB.
std::vector<std::filesystem::path> systemFiles(const std::vector<std::string>& roots, bool programs,
                                               uint64_t limit) {
  namespace fs = std::filesystem;
  std::vector<fs::path> chosen;
  uint64_t total = 0;
  for (const std::string& root : roots) {
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::recursive_directory_iterator
             walk(root, fs::directory_options::skip_permission_denied, error),
         end;
         walk != end; walk.increment(error)) {
      if (error) break;
      if (walk->path().string().find("/debug/") != std::string::npos) continue;
      if (walk->is_symlink(error) || !walk->is_regular_file(error)) continue;
      found.push_back(walk->path());
    }
    std::sort(found.begin(), found.end());
    for (const fs::path& path : found) {
      const uint64_t size = fs::file_size(path, error);
      if (error || size < 4096 || (programs && !isProgram(path))) continue;
      if (std::ifstream(path, std::ios::binary).peek() == EOF) continue;  // unreadable
      chosen.push_back(path);
      total += size;
      if (total >= limit) return chosen;
    }
  }
  return chosen;
}

// The files, linked under names of their own in `folder` (memory files are keyed by file name
// alone, and /usr has many of one name), which the tool packs as the files they name.
bool linkFlat(const std::vector<std::filesystem::path>& files, const std::string& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  for (size_t i = 0; i < files.size() && !error; ++i) {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "%05zu_", i);
    std::filesystem::create_symlink(files[i], folder + "/" + prefix + files[i].filename().string(),
                                    error);
  }
  return !error && !files.empty();
}

// 220 MB of this machine's programs and libraries, packed with the tool's switches (BCJ2 by
// 7-Zip's layout: the code LZMA2, the calls and jumps LZMA).
bool packPrograms(const std::string& dir, const std::string& archive, const std::string& switches) {
  const auto files = systemFiles({"/usr/bin", "/usr/libexec", "/usr/lib"}, true, 220u << 20);
  return linkFlat(files, dir + "/programs") &&
         run("cd '" + dir + "/programs' && 7zz a -t7z " + switches + " '" + archive +
             "' . > /dev/null 2>&1");
}

// 300 MB of this machine's /usr/lib: as one tar file, or as the files themselves (without the
// x86 filter the tool adds to programs, which under Deflate only the archive library decodes).
bool packLibraries(const std::string& dir, const std::string& archive, bool tar,
                   const std::string& switches) {
  const auto files = systemFiles({"/usr/lib"}, false, 300u << 20);
  if (files.empty()) return false;
  if (tar) {
    {
      std::ofstream list(dir + "/list");
      for (const auto& file : files) list << file.string() << '\n';
    }
    return run("cd '" + dir + "' && tar cf libraries.tar --verbatim-files-from -T list " +
               "2> /dev/null && 7zz a -t7z " + switches + " '" + archive +
               "' libraries.tar > /dev/null 2>&1");
  }
  return linkFlat(files, dir + "/libraries") &&
         run("cd '" + dir + "/libraries' && 7zz a -t7z " + switches + " '" + archive +
             "' . > /dev/null 2>&1");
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
    {"bzip2_runs", [](auto& d, auto& a) { return packRuns(d, a, 1, 50000000); }},
    {"bzip2_runs_folders", [](auto& d, auto& a) { return packRuns(d, a, 8, 45000000); }},
    {"bcj2_programs", [](auto& d, auto& a) { return packPrograms(d, a, "-mf=BCJ2"); }},
    {"bcj2_programs_folders",
     [](auto& d, auto& a) { return packPrograms(d, a, "-mf=BCJ2 -ms=16m"); }},
    {"deflate_library_tar",
     [](auto& d, auto& a) { return packLibraries(d, a, true, "-m0=Deflate"); }},
    {"deflate_library_folders",
     [](auto& d, auto& a) { return packLibraries(d, a, false, "-m0=Deflate -mf=off -ms=16m"); }},
};
constexpr int CaseCount = int(std::size(Cases));

// The archives, each made by a child process the first time a case asks for it, so that this
// process stays as small as when it started. In a folder of their own, removed at the end; or
// where QARVEL_BENCH_ARCHIVES names a folder, kept there and read again by later runs.
class CArchives {
 public:
  CArchives() {
    if (const char* kept = std::getenv("QARVEL_BENCH_ARCHIVES")) {
      std::error_code error;
      std::filesystem::create_directories(kept, error);
      if (!error) dir = kept, keep = true;
      return;
    }
    char pattern[] = "/tmp/qarvel_bench_archive_XXXXXX";
    if (mkdtemp(pattern)) dir = pattern;
  }
  ~CArchives() {
    if (!dir.empty() && !keep) std::filesystem::remove_all(dir);
  }
  // The case's archive, or "" when it could not be made.
  std::string archive(int kind) {
    if (dir.empty()) return "";
    const std::string path = dir + "/" + Cases[kind].name + ".7z";
    auto made = ready.find(kind);
    if (made == ready.end() && keep && std::filesystem::exists(path))
      made = ready.emplace(kind, true).first;
    if (made == ready.end()) {
      const std::string work = dir + "/work_" + Cases[kind].name;
      std::filesystem::create_directories(work);
      const pid_t pid = fork();
      if (pid == 0) _exit(Cases[kind].make(work, path) ? 0 : 1);
      int status = 0;
      const bool ok = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
                      WEXITSTATUS(status) == 0;
      std::filesystem::remove_all(work);
      if (!ok) std::filesystem::remove(path);
      made = ready.emplace(kind, ok).first;
    }
    return made->second ? path : "";
  }

 private:
  std::string dir;
  bool keep = false;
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
  // files take, which `7zz t` (writing nothing) never asks for.
  double userSeconds = 0, systemSeconds = 0;
  double cpuSeconds() const { return userSeconds + systemSeconds; }
  long peakKiB = 0;
  // The files' bytes kept in memory: the reader's, or those `7zz x` wrote into the tmpfs.
  uint64_t filesBytes = 0;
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

std::string readerProgram() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : (self.parent_path() / "archive_reader").string();
}

CRun runReader(const std::string& archive, unsigned threads) {
  static const std::string program = readerProgram();
  const std::string threadCount = std::to_string(threads);
  int out[2];
  if (pipe(out) != 0) return CRun();
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    execl(program.c_str(), program.c_str(), archive.c_str(), threadCount.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  char text[32] = {};
  const ssize_t got = pid > 0 ? read(out[0], text, sizeof text - 1) : -1;
  close(out[0]);
  CRun run = finish(pid, start);
  run.filesBytes = got > 0 ? std::strtoull(text, nullptr, 10) : 0;
  return run;
}

// Forked and not spawned: a spawned child shares this process's memory until it runs the tool,
// and its peak would count this process's. `into`: where `7zz x` extracts to; "" for `7zz t`.
CRun runTool(const std::string& archive, bool oneThread, const std::string& into) {
  const std::string output = "-o" + into;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<const char*> arguments = {"7zz", into.empty() ? "t" : "x"};
    if (oneThread) arguments.push_back("-mmt=1");
    if (!into.empty()) arguments.insert(arguments.end(), {"-y", output.c_str()});
    arguments.push_back(archive.c_str());
    arguments.push_back(nullptr);
    execvp("7zz", const_cast<char* const*>(arguments.data()));
    _exit(127);
  }
  CRun run = finish(pid, start);
  if (!into.empty()) {
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator walk(into, error), end;
         !error && walk != end; walk.increment(error))
      if (walk->is_regular_file(error)) run.filesBytes += walk->file_size(error);
    std::filesystem::remove_all(into, error);
  }
  return run;
}

// A folder of the tmpfs for `7zz x` to extract into, or "" where there is none with room.
std::string memoryFolder(uint64_t bytes) {
  std::error_code error;
  const auto space = std::filesystem::space("/dev/shm", error);
  if (error || space.available < bytes + (uint64_t(256) << 20)) return "";
  return "/dev/shm/qarvel_bench_archive_" + std::to_string(getpid());
}

// Reads the file through once, for the page cache.
void warmPageCache(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  while (in.read(block.data(), std::streamsize(block.size()))) {
  }
}

// Memory a run gives back goes back to the host of a virtual machine that reports free pages
// within this long: a run after it finds none of it ready, as a program started alone would.
void waitForFreedMemory() { std::this_thread::sleep_for(std::chrono::milliseconds(2500)); }

double mebibytes(double kilobytes) { return kilobytes / 1024.0; }

// The best of each of a side's measures over its runs.
struct CBest {
  double seconds = 1e30, userSeconds = 1e30, systemSeconds = 1e30, cpuSeconds = 1e30;
  long peakKiB = 0;
  uint64_t filesBytes = 0;
  bool ran = false;
  void add(const CRun& run) {
    ran = true;
    seconds = std::min(seconds, run.seconds);
    userSeconds = std::min(userSeconds, run.userSeconds);
    systemSeconds = std::min(systemSeconds, run.systemSeconds);
    cpuSeconds = std::min(cpuSeconds, run.cpuSeconds());
    peakKiB = std::max(peakKiB, run.peakKiB);
    filesBytes = std::max(filesBytes, run.filesBytes);
  }
};

// range(0): the case; range(1): 1 for one thread against 7zz -mmt=1, 0 for the processors'
// threads against 7zz at its defaults.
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
  enum EArm { Reader, Test, Extract };
  CBest best[3];
  std::string into;
  double load = 0;
  int round = 0;
  for (auto _ : state) {
    // The order of each round is the last's turned round: each arm goes first in turn.
    std::array<EArm, 3> order = {Reader, Test, Extract};
    if (round++ % 2) std::reverse(order.begin(), order.end());
    for (EArm arm : order) {
      if (arm == Extract && (into = memoryFolder(best[Reader].filesBytes)).empty()) continue;
      waitForFreedMemory();
      const CRun run = arm == Reader ? runReader(archive, oneThread ? 1 : 0)
                                     : runTool(archive, oneThread, arm == Test ? "" : into);
      if (!run.ok) {
        state.SkipWithError(arm == Reader ? "the reader failed"
                            : arm == Test ? "7zz t failed"
                                          : "7zz x failed");
        return;
      }
      best[arm].add(run);
    }
    load = std::max(load, Bench::loadAverage());
  }
  const CBest &reader = best[Reader], &tool = best[Test], &extract = best[Extract];
  state.counters["reader_s"] = reader.seconds;
  state.counters["tool_s"] = tool.seconds;
  state.counters["time_ratio"] = reader.seconds / tool.seconds;
  state.counters["reader_cpu_s"] = reader.cpuSeconds;
  state.counters["tool_cpu_s"] = tool.cpuSeconds;
  state.counters["cpu_ratio"] = reader.cpuSeconds / tool.cpuSeconds;
  // Each the best of its own; their sum need not be the best processor time.
  state.counters["reader_user_s"] = reader.userSeconds;
  state.counters["reader_sys_s"] = reader.systemSeconds;
  state.counters["tool_user_s"] = tool.userSeconds;
  state.counters["tool_sys_s"] = tool.systemSeconds;
  // Memory: the reader's peak, and beyond the files' bytes, against the peak of `7zz t`, which
  // keeps no file.
  const double files = double(reader.filesBytes) / 1024.0;
  state.counters["files_MiB"] = mebibytes(files);
  state.counters["reader_MiB"] = mebibytes(double(reader.peakKiB));
  state.counters["reader_beyond_MiB"] = mebibytes(double(reader.peakKiB) - files);
  state.counters["tool_MiB"] = mebibytes(double(tool.peakKiB));
  state.counters["beyond_ratio"] = (double(reader.peakKiB) - files) / double(tool.peakKiB);
  // Against `7zz x` into memory: its peak and the files' bytes it wrote there.
  if (extract.ran) {
    const double kept = double(extract.peakKiB) + double(extract.filesBytes) / 1024.0;
    state.counters["x_cpu_s"] = extract.cpuSeconds;
    state.counters["x_s"] = extract.seconds;
    state.counters["x_MiB"] = mebibytes(kept);
    state.counters["cpu_ratio_x"] = reader.cpuSeconds / extract.cpuSeconds;
    state.counters["memory_ratio_x"] = double(reader.peakKiB) / kept;
  }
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
