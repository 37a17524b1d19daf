/*
 * Keeps compiled code as files in a folder per build, named by a digest of the request.
 * CompileCache::instance picks the root from the environment and the build identity from the
 * loaded binary's ELF notes; if either is empty, the folder stays empty and find, store and remove
 * do nothing. A lookup reads one file and accepts it after checking the digest, request and
 * included files in turn. A store writes the same fields in the same order, so both must change
 * together. The first store of a cache object also marks its folder and prunes those of older
 * builds.
 */
#include "platform/shader/compile_cache.h"

#include "platform/shader/compile_server.h"
#include "platform/shader/hlsl_front.h"

#include <elf.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace shadercc {
namespace {

namespace fs = std::filesystem;

// An entry that does not begin with exactly this text is a miss, so a change to the field order
// needs a new text here.
constexpr const char* kMagic = "qarvel compiled program 2\n";
// In every build folder the cache makes: the folders it prunes are those that hold this file,
// never another folder of the root (which may be any folder a user names).
constexpr const char* kMarker = "qarvel-compiled-programs";
// For people who open the folder: isBuildFolder looks for the file and does not read this text.
constexpr const char* kMarkerText =
    "Programs compiled by one build of qarvel, read back at its next start. The folder is "
    "removed when many newer builds have used the folder it lies in.\n";

// A set but empty QARVEL_SHADER_CACHE_DIR is returned as it is, while an empty XDG_CACHE_HOME or
// HOME is passed over for the next choice.
std::string rootFromEnvironment() {
  if (const char* chosen = std::getenv("QARVEL_SHADER_CACHE_DIR")) return chosen;
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache)
    return std::string(cache) + "/qarvel/shaders";
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::string(home) + "/.cache/qarvel/shaders";
  return std::string();
}

struct IdentitySearch {
  const void* address;
  std::string identity;
};

// The GNU build identity note of the loaded object that holds `address`.
int findBuildIdentity(dl_phdr_info* info, size_t, void* data) {
  auto& search = *static_cast<IdentitySearch*>(data);
  const auto address = reinterpret_cast<ElfW(Addr)>(search.address);
  bool holds = false;
  for (int i = 0; i < info->dlpi_phnum && !holds; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    const ElfW(Addr) start = info->dlpi_addr + segment.p_vaddr;
    holds = segment.p_type == PT_LOAD && address >= start && address < start + segment.p_memsz;
  }
  // Zero makes dl_iterate_phdr go on to the next loaded object; any other value ends the walk.
  if (!holds) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_NOTE) continue;
    const auto* at = reinterpret_cast<const uint8_t*>(info->dlpi_addr + segment.p_vaddr);
    const uint8_t* end = at + segment.p_memsz;
    while (at + sizeof(ElfW(Nhdr)) <= end) {
      const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
      const uint8_t* name = at + sizeof(ElfW(Nhdr));
      // Name and descriptor are padded to 4 bytes: a size of 5 takes up 8.
      const uint8_t* desc = name + ((note->n_namesz + 3) & ~3u);
      if (desc + note->n_descsz > end) break;
      // The size of 4 counts the terminating zero, which memcmp compares too.
      if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 &&
          std::memcmp(name, "GNU", 4) == 0) {
        static const char* digits = "0123456789abcdef";
        for (uint32_t k = 0; k < note->n_descsz; ++k) {
          search.identity += digits[desc[k] >> 4];
          search.identity += digits[desc[k] & 15];
        }
        return 1;
      }
      at = desc + ((note->n_descsz + 3) & ~3u);
    }
  }
  // The right object was found but has no build identity: the walk stops and the identity stays
  // empty, which turns the cache off.
  return 1;
}

std::string buildIdentity() {
  // The address of a function in this code selects the binary that contains it, be that the
  // program or a shared library.
  IdentitySearch search{reinterpret_cast<const void*>(&digestOf), std::string()};
  dl_iterate_phdr(findBuildIdentity, &search);
  return search.identity;
}

}  // namespace

std::string digestOf(const std::string& bytes) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : bytes) {
    // Without the cast, a byte such as 0xE9 would be sign-extended where char is signed and would
    // change the upper bits of the hash.
    hash ^= static_cast<uint8_t>(c);
    hash *= 0x100000001b3ull;
  }
  char text[17];
  // Zero padding keeps the digest at 16 characters, the width find relies on to locate the last
  // field.
  std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

CompileCache& CompileCache::instance() {
  static const std::string identity = buildIdentity();
  static CompileCache cache(rootFromEnvironment(), identity);
  // The folder follows the environment (a program may name another before it compiles).
  const std::string root = rootFromEnvironment();
  // Assigning a whole new cache also resets pruned_ and used_, so the new folder is marked, pruned
  // and refreshed in its turn.
  if (root != cache.root_) cache = CompileCache(root, identity);
  return cache;
}

CompileCache::CompileCache(std::string root, std::string identity) : root_(std::move(root)) {
  if (!root_.empty() && !identity.empty()) folder_ = root_ + "/" + identity;
}

// Two requests with the same digest share a path; find tells them apart by the request stored
// inside, and the later store replaces the earlier entry.
std::string CompileCache::entryPath(const std::string& request) const {
  return folder_ + "/" + digestOf(request);
}

bool CompileCache::find(const std::string& request, std::string& codeText) const {
  if (!enabled()) return false;
  std::string entry;
  if (!readFile(entryPath(request), entry) || entry.compare(0, std::strlen(kMagic), kMagic) != 0)
    return false;
  // The entry ends with the digest of all of it before: a changed byte anywhere, in the code or
  // in what says when the code holds, makes it no entry at all.
  constexpr size_t kDigestField = sizeof(uint32_t) + 16;
  // Keeps the subtraction below from wrapping around on a truncated file.
  if (entry.size() < std::strlen(kMagic) + kDigestField) return false;
  const size_t digestAt = entry.size() - kDigestField;
  size_t at = digestAt;
  std::string digest;
  if (!takeField(entry, at, digest) || digest != digestOf(entry.substr(0, digestAt))) return false;
  // With the digest cut off, the code must end exactly at the end of the entry, as checked below.
  entry.resize(digestAt);
  at = std::strlen(kMagic);
  std::string stored, count, code;
  if (!takeField(entry, at, stored) || stored != request || !takeField(entry, at, count))
    return false;
  for (unsigned long i = 0, n = std::strtoul(count.c_str(), nullptr, 10); i < n; ++i) {
    std::string path, included, contents;
    if (!takeField(entry, at, path) || !takeField(entry, at, included) ||
        !readFile(path, contents) || digestOf(contents) != included)
      return false;
  }
  if (!takeField(entry, at, code) || at != entry.size()) return false;
  codeText = std::move(code);
  if (!used_) {
    // Builds are pruned by the time of their folder: one still in use must look recent.
    used_ = true;
    std::error_code ignored;
    // Reading entries does not change the folder's time, so a build that just has hits would
    // otherwise age and be pruned.
    fs::last_write_time(folder_, fs::file_time_type::clock::now(), ignored);
  }
  return true;
}

void CompileCache::store(const std::string& request, const std::string& codeText,
                         const std::vector<std::string>& includedFiles) {
  if (!enabled()) return;
  std::error_code error;
  if (!fs::is_directory(folder_, error)) {
    fs::create_directories(folder_, error);
    if (error) return;
  }
  // Runs once the folder exists, as markFolder creates a file in it. If creating the folder
  // failed, the flag is still false and the next store tries again.
  if (!pruned_) {
    pruned_ = true;
    markFolder();
    removeOldBuilds();
  }
  std::string entry = kMagic;
  putField(entry, request);
  putField(entry, std::to_string(includedFiles.size()));
  for (const std::string& path : includedFiles) {
    std::string contents;
    if (!readFile(path, contents)) return;
    putField(entry, path);
    putField(entry, digestOf(contents));
  }
  putField(entry, codeText);
  // The digest is computed before putField appends it, so it covers the fields up to here and not
  // itself.
  putField(entry, digestOf(entry));
  // Written aside and renamed into place: a process reading the entry meanwhile, or writing it
  // too, sees a whole entry or none.
  const std::string path = entryPath(request);
  // The process id keeps two processes storing the same request from writing to one partial file.
  const std::string aside = path + "." + std::to_string(getpid()) + ".part";
  {
    std::ofstream out(aside, std::ios::binary | std::ios::trunc);
    out.write(entry.data(), static_cast<std::streamsize>(entry.size()));
    // Flushing brings out a failed write, such as on a full disk, before the rename could publish
    // a cut-off entry.
    if (!out.flush()) {
      out.close();
      fs::remove(aside, error);
      return;
    }
  }
  fs::rename(aside, path, error);
  if (error) fs::remove(aside, error);
}

void CompileCache::remove(const std::string& request) const {
  if (!enabled()) return;
  std::error_code ignored;
  fs::remove(entryPath(request), ignored);
}

void CompileCache::markFolder() const {
  const fs::path marker = fs::path(folder_) / kMarker;
  std::error_code error;
  if (fs::is_regular_file(fs::symlink_status(marker, error))) return;
  std::ofstream(marker, std::ios::binary | std::ios::trunc) << kMarkerText;
}

// A folder the cache made: a folder itself (not a link to one) that holds the marker file.
bool CompileCache::isBuildFolder(const fs::path& folder) {
  std::error_code error;
  return fs::is_directory(fs::symlink_status(folder, error)) &&
         fs::is_regular_file(fs::symlink_status(folder / kMarker, error));
}

void CompileCache::removeOldBuilds() const {
  std::error_code error;
  std::vector<std::pair<fs::file_time_type, fs::path>> others;
  for (fs::directory_iterator it(root_, error), end; !error && it != end; it.increment(error)) {
    // The folder in use is neither counted nor removed, whatever its time.
    if (it->path() == fs::path(folder_) || !isBuildFolder(it->path())) continue;
    others.emplace_back(it->last_write_time(error), it->path());
  }
  if (others.size() <= KeptBuilds) return;
  std::sort(others.begin(), others.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  // Newest come first, so with 35 other folders those at 32, 33 and 34, the three oldest, are
  // removed.
  for (size_t i = KeptBuilds; i < others.size(); ++i) fs::remove_all(others[i].second, error);
}

}  // namespace shadercc
