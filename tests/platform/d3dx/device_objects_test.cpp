// Meshes and surface loading on the graphics device.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "device_fixture.h"
#include "platform/texcomp/block_compression.h"
#include "platform/d3dx/matrix.h"
#include "platform/d3dx/mesh.h"
#include "platform/d3dx/surface_load.h"

namespace {

// Adds nothing to the shared fixture and only gives these tests their suite name; device_,
// backBuffer(), kWidth and kHeight are inherited.
class DeviceObjectsTest : public d3dxtest::DeviceFixture {};

// Checks the vertex and face counts first, then renders the box under a known projection and
// compares single pixels, so a wrong size, position or winding of the triangles shows up in the
// picture.
TEST_F(DeviceObjectsTest, MeshesDrawWhereTheirGeometryIs) {
  gfx::Ref<d3dx::Mesh> box;
  gfx::Ref<d3dx::Mesh> cone;
  ASSERT_EQ(gfx::Result::Ok, d3dx::createBox(device_, 1, 1, 1, box.out()));
  ASSERT_EQ(gfx::Result::Ok, d3dx::createCylinder(device_, 0, 0.1f, 1, 12, 1, cone.out()));
  // Six sides with four corners of their own give 24 vertices, and two triangles a side give 12
  // faces. Sharing the corners between sides would leave only 8 vertices.
  EXPECT_EQ(24u, box->vertexCount());
  EXPECT_EQ(12u, box->faceCount());
  // The radii, length and stack count are valid here; the slice count of 1 is what must be
  // refused, since one slice cannot enclose a volume.
  EXPECT_EQ(gfx::Result::InvalidCall, d3dx::createCylinder(device_, 1, 1, 1, 1, 1, cone.out()));

  const gfx::Matrix identity = d3dx::matrixIdentity();
  // The 4 x 2 view volume has the proportions of the 64 x 32 target, so one unit covers 16 pixels
  // in both directions. The depth range -1..1 encloses the box's -0.5..0.5, so nothing is clipped.
  const gfx::Matrix projection = d3dx::matrixOrthoOffCenterLH(-2, 2, -1, 1, -1, 1);
  device_->setTransform(gfx::TransformType::World, &identity);
  device_->setTransform(gfx::TransformType::View, &identity);
  device_->setTransform(gfx::TransformType::Projection, &projection);
  // Without lighting the result does not depend on lights or a material, and covered pixels can be
  // compared with plain white.
  device_->setRenderState(gfx::RenderState::Lighting, 0);
  device_->clear(0, nullptr, gfx::ClearFlags::Target | gfx::ClearFlags::ZBuffer, 0xFF000000, 1, 0);
  ASSERT_EQ(gfx::Result::Ok, box->drawSubset(0));
  const auto pixels = backBuffer();
  // x in -0.5..0.5 of -2..2 is the middle quarter: columns 24..39 of 64; y -0.5..0.5 rows 8..23.
  for (uint32_t x = 0; x < kWidth; ++x) {
    // The right edge is exclusive: x = 0.5 maps to column 40, which already shows the background.
    const bool inside = x >= 24 && x < 40;
    EXPECT_EQ(inside ? 0xFFFFFFFFu : 0xFF000000u, pixels[16 * kWidth + x]) << "x " << x;
  }
  // Row 4 lies above the box, which starts at row 8, so column 32 must be background although the
  // box covers it further down.
  EXPECT_EQ(0xFF000000u, pixels[4 * kWidth + 32]);
}

TEST_F(DeviceObjectsTest, SurfacesLoadPlainWithColourKey) {
  // 8 x 8 A8R8G8B8 in quadrants of colours exact in 5:6:5, alpha varying by quadrant.
  const uint32_t colours[4] = {0xFFFF0000, 0x8000FF00, 0x400000FF, 0x00FFFFFF};
  std::vector<uint32_t> image(64);
  // The index picks the quadrant: texel (5, 0) gives 0 * 2 + 1 = 1, the green one, and texel (0,
  // 4) gives 1 * 2 + 0 = 2, the blue one.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) image[y * 8 + x] = colours[(y / 4) * 2 + x / 4];
  const gfx::Rect whole{0, 0, 8, 8};

  // A plain destination with a colour key: keyed texels become transparent black.
  gfx::Ref<gfx::Texture> plain;
  ASSERT_EQ(gfx::Result::Ok, device_->createTexture(8, 8, 1, 0, gfx::Format::A8R8G8B8,
                                                    gfx::Pool::Managed, plain.out()));
  gfx::Ref<gfx::Surface> level;
  gfx::LockedRect locked{};
  ASSERT_EQ(gfx::Result::Ok, plain->getSurfaceLevel(0, level.out()));
  // The null rectangle selects the whole surface, 32 is the source pitch (8 texels of 4 bytes),
  // and the last argument is the colour key. It equals colours[1] in all 32 bits, alpha included.
  EXPECT_EQ(gfx::Result::Ok,
            d3dx::loadSurfaceFromMemory(level, nullptr, image.data(), gfx::Format::A8R8G8B8, 32,
                                        whole, d3dx::kFilterNone, 0x8000FF00));
  ASSERT_EQ(gfx::Result::Ok, plain->lockRect(0, &locked, nullptr, gfx::Lock::ReadOnly));
  const uint32_t* row = static_cast<const uint32_t*>(locked.bits);
  // Texel 0 is in the red quadrant and must arrive unchanged; texel 5 is in the keyed green one
  // and must lose its colour as well as its alpha.
  EXPECT_EQ(0xFFFF0000u, row[0]);
  EXPECT_EQ(0u, row[5]);
  plain->unlockRect(0);
}

// Loads the quadrant image into a DXT5 texture and decodes the blocks again. Exact comparison is
// possible in spite of the lossy format because each 4 x 4 block has a single colour that 5:6:5
// represents exactly, and a single alpha.
TEST_F(DeviceObjectsTest, SurfacesLoadCompressed) {
  const uint32_t colours[4] = {0xFFFF0000, 0x8000FF00, 0x400000FF, 0x00FFFFFF};
  std::vector<uint32_t> image(64);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) image[y * 8 + x] = colours[(y / 4) * 2 + x / 4];
  const gfx::Rect whole{0, 0, 8, 8};
  gfx::Ref<gfx::Texture> compressed;
  // The driver only asks for compressed textures where the device offers them.
  if (device_->createTexture(8, 8, 1, 0, gfx::Format::DXT5, gfx::Pool::Managed, compressed.out()) !=
      gfx::Result::Ok)
    GTEST_SKIP() << "the device has no DXT5 textures";
  gfx::Ref<gfx::Surface> level;
  ASSERT_EQ(gfx::Result::Ok, compressed->getSurfaceLevel(0, level.out()));
  // The colour key is 0 here. No source texel has that value, as even the fully transparent
  // quadrant is 0x00FFFFFF, so all four colours must survive.
  EXPECT_EQ(gfx::Result::Ok,
            d3dx::loadSurfaceFromMemory(level, nullptr, image.data(), gfx::Format::A8R8G8B8, 32,
                                        whole, d3dx::kFilterNone, 0));
  gfx::LockedRect locked{};
  ASSERT_EQ(gfx::Result::Ok, compressed->lockRect(0, &locked, nullptr, gfx::Lock::ReadOnly));
  // An 8 x 8 DXT5 level is 2 x 2 blocks of 16 bytes. The pitch steps over a row of blocks, not a
  // row of texels, so block (1, 1) starts at pitch + 16.
  for (int by = 0; by < 2; ++by)
    for (int bx = 0; bx < 2; ++bx) {
      uint32_t decoded[16];
      texcomp::decodeBlock(texcomp::BlockFormat::Dxt5,
                           static_cast<uint8_t*>(locked.bits) + by * locked.pitch + bx * 16,
                           reinterpret_cast<uint8_t*>(decoded));
      for (uint32_t texel : decoded) EXPECT_EQ(colours[by * 2 + bx], texel) << bx << "," << by;
    }
  compressed->unlockRect(0);
  // Misaligned block rectangles and scaled copies are refused.
  const gfx::Rect inner{2, 2, 6, 6};
  // Source and destination are both 4 x 4 here, so size is no reason to refuse; the destination
  // starts at texel 2, inside a block, and blocks can only be replaced whole.
  EXPECT_EQ(gfx::Result::InvalidCall,
            d3dx::loadSurfaceFromMemory(level, &inner, image.data(), gfx::Format::A8R8G8B8, 32,
                                        {0, 0, 4, 4}, d3dx::kFilterNone, 0));
  // The null rectangle means the full 8 x 8 level, so the 4 x 4 source would have to be stretched,
  // which kFilterNone does not do.
  EXPECT_EQ(gfx::Result::InvalidCall,
            d3dx::loadSurfaceFromMemory(level, nullptr, image.data(), gfx::Format::A8R8G8B8, 32,
                                        {0, 0, 4, 4}, d3dx::kFilterNone, 0));
}

TEST_F(DeviceObjectsTest, VolumeSlicesLoadIntoTheirBox) {
  gfx::Ref<gfx::VolumeTexture> texture;
  ASSERT_EQ(gfx::Result::Ok, device_->createVolumeTexture(4, 4, 2, 1, 0, gfx::Format::A8R8G8B8,
                                                          gfx::Pool::Managed, texture.out()));
  gfx::Ref<gfx::Volume> volume;
  ASSERT_EQ(gfx::Result::Ok, texture->getVolumeLevel(0, volume.out()));
  std::vector<uint32_t> slices(4 * 4 * 2);
  // The first 16 texels are slice 0 in opaque blue, the other 16 are slice 1 in red with alpha
  // 0x80, so swapped slices or lost alpha are noticed.
  for (size_t i = 0; i < slices.size(); ++i) slices[i] = i < 16 ? 0xFF0000FFu : 0x80FF0000u;
  for (uint32_t z = 0; z < 2; ++z) {
    // The same box serves as source and destination. For z = 1 the loader must therefore skip 64
    // bytes of source as well as one slice of the volume.
    const gfx::Box box{0, 0, 4, 4, z, z + 1};
    // The source has a row pitch of 16 bytes (4 texels) and a slice pitch of 64 bytes (4 rows).
    EXPECT_EQ(gfx::Result::Ok,
              d3dx::loadVolumeFromMemory(volume, &box, slices.data(), gfx::Format::A8R8G8B8, 16, 64,
                                         box, d3dx::kFilterNone, 0));
  }
  gfx::LockedBox locked{};
  ASSERT_EQ(gfx::Result::Ok, volume->lockBox(&locked, nullptr, gfx::Lock::ReadOnly));
  for (uint32_t z = 0; z < 2; ++z) {
    // The locked memory has its own slice pitch, which need not be the 64 bytes of the source.
    const auto* texels = reinterpret_cast<const uint32_t*>(static_cast<uint8_t*>(locked.bits) +
                                                           z * locked.slicePitch);
    EXPECT_EQ(z == 0 ? 0xFF0000FFu : 0x80FF0000u, texels[5]) << "slice " << z;
  }
  volume->unlockBox();
  // Slices 1..2 of a volume that has only 0 and 1. The source box is two slices deep as well, so
  // the refusal can only come from the bounds, not from a size mismatch.
  const gfx::Box tooDeep{0, 0, 4, 4, 1, 3};
  EXPECT_EQ(gfx::Result::InvalidCall,
            d3dx::loadVolumeFromMemory(volume, &tooDeep, slices.data(), gfx::Format::A8R8G8B8, 16,
                                       64, {0, 0, 4, 4, 0, 2}, d3dx::kFilterNone, 0));
}

// A refused call names its cause, once, in the debug output.
TEST_F(DeviceObjectsTest, RefusalsNameTheirCauseOnce) {
  gfx::Ref<gfx::Surface> surface;
  ASSERT_EQ(gfx::Result::Ok, device_->createOffscreenPlainSurface(
                                 4, 4, gfx::Format::A8R8G8B8, gfx::Pool::SystemMem, surface.out()));
  // Only 16 texels exist while tooLarge describes 64, so the call has to be refused before any
  // pixel is read.
  const uint32_t pixels[16] = {};
  const gfx::Rect tooLarge{0, 0, 8, 8};
  struct Case {
    const char* name;
    std::function<gfx::Result()> call;
  };
  const Case cases[] = {
      {"box without a place for the answer",
       [&] { return d3dx::createBox(device_, 1, 1, 1, nullptr); }},
      {"source rectangle larger than the surface",
       [&] {
         return d3dx::loadSurfaceFromMemory(surface, nullptr, pixels, gfx::Format::A8R8G8B8, 32,
                                            tooLarge, d3dx::kFilterNone, 0);
       }},
  };
  for (const Case& c : cases) {
    // Capturing starts anew for each case and ends right after its call, so the log holds the
    // messages of that one refusal.
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.call(), gfx::Result::InvalidCall) << c.name;
    const std::string log = testing::internal::GetCapturedStderr();
    const size_t first = log.find("d3dx: ");
    EXPECT_NE(first, std::string::npos) << c.name;
    // The search resumes one character after the first hit, so a second message would be found.
    EXPECT_EQ(log.find("d3dx: ", first + 1), std::string::npos) << c.name << ": " << log;
  }
}

}  // namespace
