// What the device keeps between its uses: a texture lock's memory lives only while the lock
// does, starting zero before any pixel was sent and holding the device's pixels after; the
// depth offset unit is measured once per OpenGL implementation and kept.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/gfx/gl_depth_offset.h"
#include "platform/shader/compile_cache.h"
#include "tests/platform/gfx/gfx_fixture.h"

namespace gfxtest {
namespace {

std::vector<uint32_t> lockedTexels(Texture* texture, const Rect* rect, uint32_t flags,
                                   uint32_t count) {
  LockedRect locked{};
  std::vector<uint32_t> texels;
  if (failed(texture->lockRect(0, &locked, rect, flags))) return texels;
  texels.assign(static_cast<const uint32_t*>(locked.bits),
                static_cast<const uint32_t*>(locked.bits) + count);
  texture->unlockRect(0);
  return texels;
}

TEST_F(GfxDeviceTest, TextureLocksStartZeroThenReadWhatTheDeviceHolds) {
  Ref<Texture> texture;
  ASSERT_EQ(device_->createTexture(4, 1, 1, 0, Format::A8R8G8B8, Pool::Managed, texture.out()),
            Result::Ok);
  EXPECT_EQ(lockedTexels(texture, nullptr, Lock::ReadOnly, 4), std::vector<uint32_t>(4, 0u))
      << "nothing was sent yet";
  // A rectangle of a level never written: the rest of the level reads zero.
  const Rect second{1, 0, 2, 1};
  LockedRect locked{};
  ASSERT_EQ(texture->lockRect(0, &locked, &second, 0), Result::Ok);
  *static_cast<uint32_t*>(locked.bits) = 0xFF102030u;
  ASSERT_EQ(texture->unlockRect(0), Result::Ok);
  EXPECT_EQ(lockedTexels(texture, nullptr, Lock::ReadOnly, 4),
            (std::vector<uint32_t>{0u, 0xFF102030u, 0u, 0u}));
  // A whole level overwritten, then a rectangle of it: the others come back from the device.
  ASSERT_EQ(texture->lockRect(0, &locked, nullptr, 0), Result::Ok);
  for (uint32_t i = 0; i < 4; ++i) static_cast<uint32_t*>(locked.bits)[i] = 0xFF000000u | i;
  ASSERT_EQ(texture->unlockRect(0), Result::Ok);
  const Rect last{3, 0, 4, 1};
  ASSERT_EQ(texture->lockRect(0, &locked, &last, 0), Result::Ok);
  *static_cast<uint32_t*>(locked.bits) = 0xFFFFFFFFu;
  ASSERT_EQ(texture->unlockRect(0), Result::Ok);
  EXPECT_EQ(lockedTexels(texture, nullptr, Lock::ReadOnly, 4),
            (std::vector<uint32_t>{0xFF000000u, 0xFF000001u, 0xFF000002u, 0xFFFFFFFFu}));
}

TEST_F(GfxDeviceTest, TheDepthOffsetUnitIsMeasuredOncePerImplementation) {
  const std::filesystem::path folder =
      std::filesystem::path(::testing::TempDir()) / "depth_offset_cache";
  std::filesystem::remove_all(folder);
  const char* previous = std::getenv("QARVEL_SHADER_CACHE_DIR");
  const std::string kept = previous ? previous : "";
  setenv("QARVEL_SHADER_CACHE_DIR", folder.c_str(), 1);
  const float measured = measureDepthOffsetUnit(GL_DEPTH24_STENCIL8, 24);
  EXPECT_EQ(depthOffsetUnit(GL_DEPTH24_STENCIL8, 24), measured);
  ASSERT_TRUE(shadercc::CompileCache::instance().enabled());
  size_t entries = 0;
  std::filesystem::path entry;
  for (const auto& build : std::filesystem::directory_iterator(folder))
    for (const auto& file : std::filesystem::directory_iterator(build.path())) {
      if (file.path().filename() == "qarvel-compiled-programs") continue;  // the folder's marker
      ++entries;
      entry = file.path();
    }
  ASSERT_EQ(entries, 1u);
  EXPECT_EQ(depthOffsetUnit(GL_DEPTH24_STENCIL8, 24), measured) << "read back";
  // A kept value no unit can have is measured again: the entry's request (its first field,
  // after the first line) is kept with another value.
  std::string bytes;
  {
    std::ifstream in(entry, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const size_t start = bytes.find('\n') + 1;
  uint32_t length = 0;
  ASSERT_LE(start + sizeof(length), bytes.size());
  std::memcpy(&length, bytes.data() + start, sizeof(length));
  shadercc::CompileCache::instance().store(bytes.substr(start + sizeof(length), length), "0.5", {});
  EXPECT_EQ(depthOffsetUnit(GL_DEPTH24_STENCIL8, 24), measured);
  if (previous)
    setenv("QARVEL_SHADER_CACHE_DIR", kept.c_str(), 1);
  else
    unsetenv("QARVEL_SHADER_CACHE_DIR");
}

}  // namespace
}  // namespace gfxtest
