// Compiled programs kept on disk: found again only for the same request, the same compiler build
// and unchanged included files; a damaged entry is compiled again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/shader/compile_cache.h"
#include "platform/shader/shader_compiler.h"

namespace {

namespace fs = std::filesystem;
using shadercc::CompileCache;

std::string freshFolder(const std::string& name) {
  const fs::path folder = fs::path(::testing::TempDir()) / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder.string();
}

void writeText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

size_t entriesIn(const fs::path& folder) {
  size_t count = 0;
  for (const auto& build : fs::directory_iterator(folder))
    for (const auto& entry : fs::directory_iterator(build.path())) count += entry.is_regular_file();
  return count;
}

TEST(CompileCache, AnEntryServesOnlyItsOwnRequestAndBuild) {
  const std::string root = freshFolder("cache_requests");
  CompileCache cache(root, "build1");
  ASSERT_TRUE(cache.enabled());
  std::string code;
  EXPECT_FALSE(cache.find("request", code));
  cache.store("request", "the code", {});
  EXPECT_TRUE(CompileCache(root, "build1").find("request", code));
  EXPECT_EQ(code, "the code");
  EXPECT_FALSE(CompileCache(root, "build2").find("request", code)) << "another compiler build";
  EXPECT_FALSE(cache.find("request ", code));
  EXPECT_FALSE(CompileCache("", "build1").enabled());
  EXPECT_FALSE(CompileCache(root, "").enabled());

  // An entry found under the name of another request (or damaged) is not taken for it.
  const fs::path entry = fs::path(root) / "build1" / shadercc::digestOf("request");
  fs::copy_file(entry, fs::path(root) / "build1" / shadercc::digestOf("other"));
  EXPECT_FALSE(cache.find("other", code));
  writeText(entry, "qarvel compiled program 1\n\x07");
  EXPECT_FALSE(cache.find("request", code));
}

TEST(CompileCache, AnIncludedFileThatChangedMakesTheEntryStale) {
  const std::string root = freshFolder("cache_includes");
  const fs::path header = fs::path(root) / "common.h";
  writeText(header, "float4 tint;");
  CompileCache cache(root, "build");
  cache.store("request", "code", {header.string()});
  std::string code;
  EXPECT_TRUE(cache.find("request", code));
  writeText(header, "float4 tint2;");
  EXPECT_FALSE(cache.find("request", code));
  fs::remove(header);
  EXPECT_FALSE(cache.find("request", code));
}

TEST(CompileCache, TheFoldersOfOldBuildsGo) {
  const std::string root = freshFolder("cache_builds");
  for (size_t i = 0; i < CompileCache::KeptBuilds + 3; ++i) {
    fs::create_directories(fs::path(root) / ("old" + std::to_string(i)));
    fs::last_write_time(fs::path(root) / ("old" + std::to_string(i)),
                        fs::file_time_type::clock::now() - std::chrono::hours(100 - i));
  }
  CompileCache(root, "current").store("request", "code", {});
  size_t folders = 0;
  for (const auto& folder : fs::directory_iterator(root)) folders += folder.is_directory();
  EXPECT_EQ(folders, CompileCache::KeptBuilds + 1);
  EXPECT_TRUE(fs::exists(fs::path(root) / "current"));
  EXPECT_TRUE(fs::exists(fs::path(root) / ("old" + std::to_string(CompileCache::KeptBuilds + 2))))
      << "the newest of the others stay";
  EXPECT_FALSE(fs::exists(fs::path(root) / "old0"));
}

TEST(CompileCache, AFolderInUseStaysRecent) {
  const std::string root = freshFolder("cache_in_use");
  CompileCache(root, "build").store("request", "code", {});
  const fs::path folder = fs::path(root) / "build";
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(100);
  fs::last_write_time(folder, old);
  std::string code;
  ASSERT_TRUE(CompileCache(root, "build").find("request", code));
  EXPECT_GT(fs::last_write_time(folder), old + std::chrono::hours(99))
      << "a build read, and not written, is not the first to go";
}

// Through the compiler: a program is kept once, and a change to a file it includes compiles it
// again with the change.
TEST(CompileCache, CompilationsAreKeptUntilAnIncludeChanges) {
  const std::string root = freshFolder("cache_compiles");
  const std::string sources = freshFolder("cache_compiles_sources");
  const char* previous = std::getenv("QARVEL_SHADER_CACHE_DIR");
  const std::string kept = previous ? previous : "";
  setenv("QARVEL_SHADER_CACHE_DIR", root.c_str(), 1);
  const fs::path shader = fs::path(sources) / "tint.ps", header = fs::path(sources) / "tint.h";
  writeText(shader,
            "#include \"tint.h\"\n"
            "float4 main(float2 uv : TEXCOORD0) : COLOR0 { return float4(uv, TINT, 1); }\n");
  writeText(header, "#define TINT 0.25\n");
  shadercc::CompiledShader first, again, changed;
  std::string errors;
  ASSERT_TRUE(
      shadercc::compileShaderFromFile(shader.string(), {}, "main", "ps_2_0", 0, first, errors))
      << errors;
  ASSERT_TRUE(CompileCache::instance().enabled()) << "this test binary has a build identity";
  EXPECT_EQ(entriesIn(root), 1u);
  ASSERT_TRUE(
      shadercc::compileShaderFromFile(shader.string(), {}, "main", "ps_2_0", 0, again, errors));
  EXPECT_EQ(shadercc::disassembleShader(again.program), shadercc::disassembleShader(first.program));
  EXPECT_EQ(entriesIn(root), 1u);
  writeText(header, "#define TINT 0.75\n");
  ASSERT_TRUE(
      shadercc::compileShaderFromFile(shader.string(), {}, "main", "ps_2_0", 0, changed, errors));
  const std::string text = shadercc::disassembleShader(changed.program);
  EXPECT_NE(text, shadercc::disassembleShader(first.program));
  EXPECT_NE(text.find("0.75"), std::string::npos) << text;
  if (previous)
    setenv("QARVEL_SHADER_CACHE_DIR", kept.c_str(), 1);
  else
    unsetenv("QARVEL_SHADER_CACHE_DIR");
}

}  // namespace
