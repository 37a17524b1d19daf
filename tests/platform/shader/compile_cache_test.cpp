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

// The tests store entries through a CompileCache in emptied folders under the test temp directory,
// then look them up through the same object or a new one, so that a hit by a new object has to
// come from the disk. Damage is simulated by rewriting the entry file, whose path is root, build
// name, then digestOf of the request. The pruning tests set folder times by hand to decide which
// build counts as old. The last test goes through compileShaderFromFile, and so has to point
// QARVEL_SHADER_CACHE_DIR at its own folder before it compiles and restore it at the end.
std::string freshFolder(const std::string& name) {
  const fs::path folder = fs::path(::testing::TempDir()) / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder.string();
}

// The temporary stream closes at the end of the statement, so the text is on disk before the next
// lookup reads it. Binary mode writes the bytes as given.
void writeText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Entries are named by the digest of their request: 16 hexadecimal digits.
size_t entriesIn(const fs::path& folder) {
  size_t count = 0;
  // Whatever lies directly in the folder is opened as a build folder; a plain file there would
  // make the inner iterator throw.
  for (const auto& build : fs::directory_iterator(folder))
    for (const auto& entry : fs::directory_iterator(build.path()))
      count += entry.is_regular_file() && entry.path().filename().string().size() == 16;
  return count;
}

TEST(CompileCache, AnEntryServesOnlyItsOwnRequestAndBuild) {
  const std::string root = freshFolder("cache_requests");
  CompileCache cache(root, "build1");
  ASSERT_TRUE(cache.enabled());
  std::string code;
  EXPECT_FALSE(cache.find("request", code));
  cache.store("request", "the code", {});
  // A new object with the same root and build, so nothing held in memory by `cache` can answer.
  EXPECT_TRUE(CompileCache(root, "build1").find("request", code));
  EXPECT_EQ(code, "the code");
  EXPECT_FALSE(CompileCache(root, "build2").find("request", code)) << "another compiler build";
  // One trailing space makes it a different request.
  EXPECT_FALSE(cache.find("request ", code));
  // A cache needs both a root and a build name; with either one empty it is off.
  EXPECT_FALSE(CompileCache("", "build1").enabled());
  EXPECT_FALSE(CompileCache(root, "").enabled());

  // An entry found under the name of another request (or damaged) is not taken for it.
  const fs::path entry = fs::path(root) / "build1" / shadercc::digestOf("request");
  // The copy has the file name that "other" leads to but the contents stored for "request", so a
  // lookup that went by the name alone would return the wrong program.
  fs::copy_file(entry, fs::path(root) / "build1" / shadercc::digestOf("other"));
  EXPECT_FALSE(cache.find("other", code));
  // The file ends one byte after its first line; such a short entry has to give a miss.
  writeText(entry, "qarvel compiled program 2\n\x07");
  EXPECT_FALSE(cache.find("request", code));
}

TEST(CompileCache, AnIncludedFileThatChangedMakesTheEntryStale) {
  const std::string root = freshFolder("cache_includes");
  const fs::path header = fs::path(root) / "common.h";
  writeText(header, "float4 tint;");
  CompileCache cache(root, "build");
  // The third argument lists the included files whose contents the entry depends on.
  cache.store("request", "code", {header.string()});
  std::string code;
  EXPECT_TRUE(cache.find("request", code));
  writeText(header, "float4 tint2;");
  EXPECT_FALSE(cache.find("request", code));
  // An include that no longer exists also gives a miss, just as a changed one does.
  fs::remove(header);
  EXPECT_FALSE(cache.find("request", code));
}

// Any byte of an entry changed (its length kept) makes it no entry; kept again, it serves.
TEST(CompileCache, AnEntryChangedInOneByteIsNotUsed) {
  const std::string root = freshFolder("cache_damage");
  CompileCache cache(root, "build");
  cache.store("request", "the code of the program", {});
  const fs::path entry = fs::path(root) / "build" / shadercc::digestOf("request");
  std::ifstream in(entry, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string sound((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string code;
  ASSERT_TRUE(cache.find("request", code));
  for (size_t at = 0; at < sound.size(); ++at) {
    std::string damaged = sound;
    // The exclusive or flips one bit, so the byte differs whatever its value was. Each round
    // starts again from `sound`, so exactly one byte is wrong at a time.
    damaged[at] = char(damaged[at] ^ 0x10);
    writeText(entry, damaged);
    ASSERT_FALSE(cache.find("request", code)) << "byte " << at << " of " << sound.size();
  }
  // The loop leaves the entry damaged in its last byte; storing has to replace that file even
  // though one of the same name exists.
  cache.store("request", "the code of the program", {});
  EXPECT_TRUE(cache.find("request", code));
  EXPECT_EQ(code, "the code of the program");
}

// Of the folders of the cache's root, only those the cache made are removed, and of them only
// the least recently used beyond those kept; the root may be a folder that holds other things.
TEST(CompileCache, OnlyTheFoldersOfOldBuildsGo) {
  const std::string root = freshFolder("cache_builds");
  // Sets a folder's time back. It has to run after the folder is filled, because adding a file to
  // a folder renews the folder's time.
  const auto age = [&](const std::string& name, int hours) {
    fs::last_write_time(fs::path(root) / name,
                        fs::file_time_type::clock::now() - std::chrono::hours(hours));
  };
  // These are 200 to 239 hours old, older than the cache's own folders at 100 hours or less, so
  // removal by age alone would take them first.
  for (int i = 0; i < 40; ++i) {
    const std::string name = "mine" + std::to_string(i);
    fs::create_directories(fs::path(root) / name);
    writeText(fs::path(root) / name / "notes.txt", "a user's file");
    age(name, 200 + i);
  }
  fs::create_directories(fs::path(root) / "linked");
  // Neither a link to a folder nor the folder it leads to may be removed.
  fs::create_directory_symlink(fs::path(root) / "linked", fs::path(root) / "link");
  // Three builds more than are kept, aged 100, 99, 98 hours and so on: old0 is the oldest and the
  // highest number the newest.
  for (size_t i = 0; i < CompileCache::KeptBuilds + 3; ++i) {
    const std::string name = "old" + std::to_string(i);
    CompileCache(root, name).store("request", "code", {});
    age(name, 100 - int(i));
  }
  CompileCache(root, "current").store("request", "code", {});
  for (int i = 0; i < 40; ++i)
    EXPECT_TRUE(fs::exists(fs::path(root) / ("mine" + std::to_string(i)) / "notes.txt")) << i;
  EXPECT_TRUE(fs::exists(fs::path(root) / "linked"));
  EXPECT_TRUE(fs::is_symlink(fs::path(root) / "link"));
  size_t builds = 0;
  for (const auto& folder : fs::directory_iterator(root))
    builds += folder.path().filename().string().rfind("old", 0) == 0;
  // The current build does not count toward the limit: KeptBuilds old folders remain beside it, so
  // three of the old ones have gone.
  EXPECT_EQ(builds, CompileCache::KeptBuilds);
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
  // The folder was set 100 hours back, so a time more than 99 hours later means that the lookup
  // renewed it within the last hour.
  EXPECT_GT(fs::last_write_time(folder), old + std::chrono::hours(99))
      << "a build read, and not written, is not the first to go";
}

// Through the compiler: a program is kept once, and a change to a file it includes compiles it
// again with the change.
TEST(CompileCache, CompilationsAreKeptUntilAnIncludeChanges) {
  const std::string root = freshFolder("cache_compiles");
  // The sources get a folder of their own because entriesIn takes everything in the cache root for
  // a build folder.
  const std::string sources = freshFolder("cache_compiles_sources");
  const char* previous = std::getenv("QARVEL_SHADER_CACHE_DIR");
  // Copied at once, since setenv may invalidate the text that getenv returned; afterwards
  // `previous` is just tested for null.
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
  // Still one entry: the second compilation added none.
  EXPECT_EQ(entriesIn(root), 1u);
  // The shader's own path and text stay the same, so only the changed include can make the kept
  // entry unusable.
  writeText(header, "#define TINT 0.75\n");
  ASSERT_TRUE(
      shadercc::compileShaderFromFile(shader.string(), {}, "main", "ps_2_0", 0, changed, errors));
  const std::string text = shadercc::disassembleShader(changed.program);
  EXPECT_NE(text, shadercc::disassembleShader(first.program));
  // The new value in the program text shows that the header was read again.
  EXPECT_NE(text.find("0.75"), std::string::npos) << text;
  if (previous)
    setenv("QARVEL_SHADER_CACHE_DIR", kept.c_str(), 1);
  else
    unsetenv("QARVEL_SHADER_CACHE_DIR");
}

}  // namespace
