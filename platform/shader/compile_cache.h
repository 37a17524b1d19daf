#pragma once
// Compiled programs kept on disk between runs, so that a program compiled once is not compiled
// again at the next start (HLSL through glslang and SPIRV-Cross takes a child process and tens
// of milliseconds a program; reading it back takes a file read). The graphics layer keeps there
// too what it measures once of an OpenGL implementation (requests that name it).
//
// An entry holds the whole compile request (source text, file name, macros, entry point,
// profile, flags and the working directory) and the files the program included with a digest
// of each: it is used only for the same request while every included file is unchanged.
// Each entry ends with a digest of the rest of it: an entry changed on the disk is not used.
//
// Entries live in a folder per build of the compiler (the build identity of the binary that
// holds it), so a changed compiler never meets programs an older one compiled. The folder is
// $QARVEL_SHADER_CACHE_DIR when that is set (empty turns the cache off), else
// $XDG_CACHE_HOME/qarvel/shaders or ~/.cache/qarvel/shaders; the folders of the builds least
// recently used are removed once there are many. Only folders the cache made (each holds a
// marker file) are ever removed: the root may be a folder that holds other things too.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace shadercc {

class CompileCache {
 public:
  // The cache of this process, in the folder the environment names when it is asked for: off
  // when no folder can be named or the binary has no build identity.
  static CompileCache& instance();

  // A cache in `root` for the compiler build `identity`; an empty root turns it off.
  CompileCache(std::string root, std::string identity);

  bool enabled() const { return !folder_.empty(); }
  // The code text compiled for the request, when an entry of it holds and its includes are
  // unchanged.
  bool find(const std::string& request, std::string& codeText) const;
  // Keeps the code text; failures to write are ignored (the program is compiled again).
  void store(const std::string& request, const std::string& codeText,
             const std::vector<std::string>& includedFiles);
  // Forgets the entry of the request, if any.
  void remove(const std::string& request) const;

  // Folders of builds kept besides the one in use, the most recently used: every test program
  // of a build has a folder of its own, and a program started again after them keeps its own.
  static constexpr size_t KeptBuilds = 32;

 private:
  std::string entryPath(const std::string& request) const;
  void markFolder() const;
  static bool isBuildFolder(const std::filesystem::path& folder);
  void removeOldBuilds() const;

  std::string root_;
  std::string folder_;
  mutable bool pruned_ = false;
  mutable bool used_ = false;  // the folder's time was brought up to date
};

// 64-bit FNV-1a of the bytes, as 16 hexadecimal digits.
std::string digestOf(const std::string& bytes);

}  // namespace shadercc
