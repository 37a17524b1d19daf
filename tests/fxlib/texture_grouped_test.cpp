// Grouped textures and the particle texture reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>

#include "driver3d/texture_file.h"
#include "fxlib/ps_face_look_at.h"
#include "fxlib/ps_texture_grouped.h"
#include "particle_draw_fixture.h"
#include "stream_test_util.h"
#include "util/files/memory_file.h"
#include "util/stream/memory_stream.h"

namespace {

using FXLIB::CTextureGrouped;
using FXLIBTest::CBytes;
using Util::CRGBA;

// An image of one colour, served to the image loader under a relative name.
void registerImage(const std::string& name, uint32_t width, uint32_t height, CRGBA colour) {
  // The registry is handed a pointer into this map, so the bytes must stay put. Being static keeps
  // them alive between tests, and a std::map does not move its values when others are added.
  static std::map<std::string, std::vector<uint8_t>> files;
  Util::CBitmap image;
  image.init(width, height, Util::CBitmap::FormatRGBA);
  uint32_t word;
  // Copies the colour's four bytes as they lie in memory, so no channel order is chosen here.
  std::memcpy(&word, &colour, 4);
  image.fill(0, word);
  const std::string path = testing::TempDir() + "/" + name;
  // The image takes a detour through a temporary BMP file to get encoded bytes for the loader; the
  // file is removed once they are in memory.
  image.saveBMP(path.c_str());
  std::ifstream in(path, std::ios::binary);
  files[name].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  Util::registerMemoryFile(name, &files[name]);
}

// Appends a full record for a file texture. A later mention of the same object is its id alone.
// Clamp values 1 and 0 come back from the reader as wrap values 0 and 1.
CBytes& fileRecord(CBytes& b, uint64_t id, const std::string& name, uint32_t clampU = 0,
                   uint32_t clampV = 0) {
  return b.u64(id)
      .str("CTextureFile")
      .u8(1)
      .u8(1)
      .u32(0)
      .u32(clampU)
      .u32(clampV)
      .u32(0)
      .u32(0)
      .u8(0)
      .str(name)
      .u8(0);
}

// Loads the bytes into the caller's stream anew on each call, so one stream serves several
// attempts, even after a read that threw.
Util::CSmartPtr<Driver3D::CTexture> readTexture(const std::vector<uint8_t>& bytes,
                                                Util::CMemoryStream& stream) {
  return FXLIB::readParticleTexture(FXLIBTest::readerOf(stream, bytes));
}

class GroupedTexture : public testing::Test {
 protected:
  // Runs once for the suite, since the tests only read these images. Red, green and blue share a
  // size and can be grouped; the small one breaks that rule, and the last two lie on either side
  // of the accepted width: 2048 passes, 4096 does not.
  static void SetUpTestSuite() {
    registerImage("grp_red.bmp", 64, 64, CRGBA(255, 0, 0, 255));
    registerImage("grp_green.bmp", 64, 64, CRGBA(0, 255, 0, 255));
    registerImage("grp_blue.bmp", 64, 64, CRGBA(0, 0, 255, 255));
    registerImage("grp_small.bmp", 32, 32, CRGBA(0, 0, 255, 255));
    registerImage("grp_wide.bmp", 4096, 1, CRGBA(0, 0, 255, 255));
    registerImage("grp_limit.bmp", 2048, 1, CRGBA(0, 0, 255, 255));
  }
};

TEST_F(GroupedTexture, MembersStackFromTheTop) {
  CTextureGrouped group({"grp_red.bmp", "grp_green.bmp", "grp_blue.bmp"});
  EXPECT_EQ("*CTextureGrouped*$grp_red.bmp$grp_green.bmp$grp_blue.bmp", group.getShareName());
  EXPECT_FALSE(group.isMipMapOn());
  const Util::CBitmap* texels = group.buildTexels();
  ASSERT_EQ(64u, texels->getWidth());
  // Three members of 64 rows need 192, and the expected height is the next power of two, 256. A
  // row is v times 256, so member 0 fills rows 128 to 191 and member 2 rows 0 to 63.
  ASSERT_EQ(256u, texels->getHeight());
  // Member j fills the rows its corners select: v = 0.75 - 0.25 j down to 0.5 - 0.25 j.
  EXPECT_EQ(CRGBA(255, 0, 0, 255), texels->getPixel(10, 128 + 10));
  EXPECT_EQ(CRGBA(0, 255, 0, 255), texels->getPixel(10, 64 + 10));
  EXPECT_EQ(CRGBA(0, 0, 255, 255), texels->getPixel(10, 10));
  // Row 200 lies above all members, in the unused rows 192 to 255, which are expected to be opaque
  // black.
  EXPECT_EQ(CRGBA(0, 0, 0, 255), texels->getPixel(10, 200));
  struct Case {
    uint32_t index;
    float top, bottom;
  };
  // Indices wrap around the member count as signed numbers. 3 gives member 0, 0xFFFFFFFF is -1 and
  // gives member 2, and 0xFFFFFFFD is -3 and gives member 0. A plain unsigned remainder would fail
  // here: 4294967295 % 3 is 0, not 2.
  const Case cases[] = {{0, 0.75f, 0.5f},
                        {2, 0.25f, 0.0f},
                        {3, 0.75f, 0.5f},
                        {0xFFFFFFFFu, 0.25f, 0.0f},
                        {0xFFFFFFFDu, 0.75f, 0.5f}};
  for (const Case& c : cases) {
    const CTextureGrouped::CUVQuad& q = group.getUVQuad(c.index);
    EXPECT_FLOAT_EQ(c.top, q.uv0.y) << c.index;
    EXPECT_FLOAT_EQ(c.top, q.uv1.y) << c.index;
    EXPECT_FLOAT_EQ(c.bottom, q.uv2.y) << c.index;
    EXPECT_FLOAT_EQ(c.bottom, q.uv3.y) << c.index;
    EXPECT_FLOAT_EQ(0.0f, q.uv0.x);
    EXPECT_FLOAT_EQ(1.0f, q.uv1.x);
  }
  // The corners survive a release of the texels.
  group.releaseTexels();
  EXPECT_EQ(3u, group.getNumUVQuads());
}

TEST_F(GroupedTexture, FallsBackToThePlaceholder) {
  struct Case {
    std::vector<std::string> names;
    uint32_t quads;
    bool fallsBack;
  };
  // Four members of 64 rows fill 256 exactly, and a repeated name still gets its own quad. The
  // fallbacks come from unequal sizes, excess width, an unregistered name and an empty list. The
  // quad count follows the number of names even when the group falls back.
  const Case cases[] = {
      {{"grp_red.bmp", "grp_green.bmp", "grp_blue.bmp", "grp_red.bmp"}, 4, false},
      {{"grp_limit.bmp"}, 1, false},
      {{"grp_red.bmp", "grp_small.bmp"}, 2, true},
      {{"grp_wide.bmp"}, 1, true},
      {{"grp_missing.bmp"}, 1, true},
      {{}, 0, true},
  };
  for (const Case& c : cases) {
    CTextureGrouped group(c.names);
    const Util::CBitmap* texels = group.buildTexels();
    EXPECT_EQ(c.quads, group.getNumUVQuads());
    if (c.fallsBack) {
      EXPECT_EQ(16u, texels->getWidth());
      EXPECT_EQ(16u, texels->getHeight());
      // This also runs for the empty list, so quad 0 must be readable when the count is 0. On the
      // placeholder it spans the whole image.
      const CTextureGrouped::CUVQuad& q = group.getUVQuad(0);
      EXPECT_EQ(1.0f, q.uv1.x);
      EXPECT_EQ(0.0f, q.uv3.y);
    } else {
      // Both accepted cases leave no unused rows, so the first member starts at the very top, v =
      // 1.
      EXPECT_FLOAT_EQ(1.0f, group.getUVQuad(0).uv0.y);
    }
  }
}

TEST_F(GroupedTexture, ReaderSharesFileTexturesAndEntersEveryRecord) {
  // Six top-level entries follow: file 7, its id again, group 9, its id again, bump 12, and the id
  // of the bump's source, 13. The group holds one new record, 10, and one reference back to 7.
  CBytes b;
  fileRecord(b, 7, "grp_red.bmp", 1, 0);
  b.u64(7);
  b.u64(9).str("CTextureGrouped").u8(1).u32(2);
  fileRecord(b, 10, "grp_green.bmp");
  b.u64(7);
  b.u64(9);
  b.u64(12).str("CTextureBump").u8(3).u8(1).u32(0).u32(0).u32(0).u32(0).u32(0).u8(0);
  fileRecord(b, 13, "grp_blue.bmp");
  b.u8(0).u8(0).u8(0);
  b.u64(13);
  Util::CMemoryStream stream(false);
  FXLIBTest::readerOf(stream, b.bytes);
  // All reads use the same stream, one after the other, because a bare id refers to a record met
  // earlier in it.
  Util::CSmartPtr<Driver3D::CTexture> file = FXLIB::readParticleTexture(stream);
  ASSERT_NE(nullptr, file.get());
  EXPECT_STREQ("grp_red.bmp", file->getFileName());
  EXPECT_EQ(0, file->getWrapU());
  EXPECT_EQ(1, file->getWrapV());
  EXPECT_EQ(file.get(), FXLIB::readParticleTexture(stream).get());
  Util::CSmartPtr<Driver3D::CTexture> grouped = FXLIB::readParticleTexture(stream);
  auto* group = dynamic_cast<CTextureGrouped*>(grouped.get());
  ASSERT_NE(nullptr, group);
  // Names keep the order of the members, not of the ids: 10 comes before 7.
  EXPECT_EQ((std::vector<std::string>{"grp_green.bmp", "grp_red.bmp"}), group->getFileNames());
  EXPECT_EQ(grouped.get(), FXLIB::readParticleTexture(stream).get());
  Util::CSmartPtr<Driver3D::CTexture> bump = FXLIB::readParticleTexture(stream);
  auto* bumpFile = dynamic_cast<Driver3D::CTexture2DFile*>(bump.get());
  // A bump record yields a file texture set to convert its texels, with mipmaps off.
  ASSERT_NE(nullptr, bumpFile);
  EXPECT_EQ(Driver3D::CTexture2DFile::ConvertDUDV, bumpFile->getConversion());
  EXPECT_FALSE(bumpFile->isMipMapOn());
  // The bump's source stays valid under its id.
  EXPECT_STREQ("grp_blue.bmp", FXLIB::readParticleTexture(stream)->getFileName());
  // Shows that each record was consumed to its exact end; one field too many or too few would
  // shift whatever follows.
  EXPECT_EQ(0u, stream.getBytesLeft());
}

TEST_F(GroupedTexture, ReaderRefusesUnknownClassesAndNewerVersions) {
  CBytes unknown;
  unknown.u64(3).str("CTextureCube").u8(1);
  Util::CMemoryStream stream(false);
  EXPECT_THROW(readTexture(unknown.bytes, stream), Util::EStreamFormatException);
  CBytes newer;
  // The reader accepts this class at version 1 in the test above, so 2 is newer than it knows. The
  // exception type is left open.
  newer.u64(4).str("CTextureGrouped").u8(2).u32(0);
  EXPECT_ANY_THROW(readTexture(newer.bytes, stream));
  CBytes null;
  // Id 0 stands for no texture and has no record behind it. This read also shows that the stream
  // works again after two refused ones.
  null.u64(0);
  EXPECT_EQ(nullptr, readTexture(null.bytes, stream).get());
}

using GroupedTextureDraw = FXLIBTest::ParticleDrawFixture;

TEST_F(GroupedTextureDraw, QuadShowsTheMemberOfItsIndex) {
  registerImage("grp_draw_red.bmp", 8, 8, CRGBA(255, 0, 0, 255));
  registerImage("grp_draw_green.bmp", 8, 8, CRGBA(0, 255, 0, 255));
  registerImage("grp_draw_blue.bmp", 8, 8, CRGBA(0, 0, 255, 255));
  auto* face = new FXLIB::CPSFaceLookAt;
  located->bind(face);
  auto* group =
      new CTextureGrouped({"grp_draw_red.bmp", "grp_draw_green.bmp", "grp_draw_blue.bmp"});
  group->buildTexels();
  // Keeps the colours of neighbouring members from blending, so the pixel can be compared exactly.
  group->setNearestSampling();
  face->setTextureGroup(group);
  face->setSize(0.5f);
  addParticles(1, Util::CVector());
  for (int32_t index : {1, 2, -3}) {
    face->setTextureIndex(index);
    drawFrame(*face);
    // The words are alpha, red, green, blue from the high byte down. Index -3 wraps to member 0,
    // hence opaque red, 0xFFFF0000.
    const uint32_t expected = index == 1 ? 0xFF00FF00u : index == 2 ? 0xFF0000FFu : 0xFFFF0000u;
    EXPECT_EQ(expected, pixelAt(0, 0)) << index;
  }
}

}  // namespace
