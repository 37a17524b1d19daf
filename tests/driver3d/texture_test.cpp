// Texture objects without a device: settings, share names, stream records and texel builders.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver3d/driver_textures.h"
#include "driver3d/texture.h"
#include "driver3d/texture_bitmap.h"
#include "driver3d/texture_composite.h"
#include "driver3d/texture_file.h"
#include "driver3d/texture_proc.h"
#include "tests/util/base/trace_capture.h"
#include "util/image/bitmap.h"
#include "util/math/vector.h"
#include "util/stream/memory_stream.h"

namespace {

using namespace Driver3D;

// Checks texture objects through their CPU side alone: settings, names, texel building and
// release, and stream records. Recording functions stand in for the texel functions and expose the
// coordinates the procedural textures ask for. The write and read helpers send a texture through a
// memory stream as a polymorphic pointer, which needs the classes registered first; the fixture's
// SetUp does that. Other tests call serial directly to look at a record's bytes or to alter them
// and expect an exception.
Util::CRGBA texelOf(Util::CBitmap& bitmap, uint32_t x, uint32_t y) {
  return bitmap.getPixel(x, y, 0);
}

// Records the coordinates it is called with and answers a texel that encodes the call number.
class CRecording2DFn : public I2DTexFn {
 public:
  // The vector belongs to the test and must outlive the function object, which is handed to the
  // texture.
  explicit CRecording2DFn(std::vector<float>* us) : calls(us) {}
  Util::CRGBA getTexel(float u, float) override {
    // The call is recorded before the texel is made, so the first texel has red 1, not 0. The red
    // channel then tells the order in which texels were asked for.
    calls->push_back(u);
    return Util::CRGBA(uint8_t(calls->size()), 0, 0, 255);
  }

 private:
  std::vector<float>* calls;
};

// Records the directions a cube texture asks for, in call order, and answers a constant texel. The
// test clears the vector between faces to look at one face at a time.
class CRecordingCubeFn : public ICubicTextureFn {
 public:
  explicit CRecordingCubeFn(std::vector<Util::CVector>* directions) : calls(directions) {}
  Util::CRGBA getTexel(const Util::CVector& direction) override {
    calls->push_back(direction);
    return Util::CRGBA(0, 0, 0, 255);
  }

 private:
  std::vector<Util::CVector>* calls;
};

// Takes the pointer by value because serialPolyPtr serves both directions and needs one it may
// assign. The result starts with the pointer's own data, so it is not the bare record that serial
// writes.
std::vector<uint8_t> write(Util::CSmartPtr<CTexture> texture) {
  Util::CMemoryStream stream(true);
  stream.serialPolyPtr(texture);
  return stream.getBuffer();
}

// The reverse of write: the stream creates the object from the class stored in the bytes, so the
// pointer starts out null and the class must have been registered.
Util::CSmartPtr<CTexture> read(const std::vector<uint8_t>& bytes) {
  Util::CMemoryStream stream(false);
  stream.setBuffer(bytes);
  Util::CSmartPtr<CTexture> texture;
  stream.serialPolyPtr(texture);
  return texture;
}

// Copies the four bytes of the colour as they lie in memory, which matches the RGBA pixel layout,
// and fills level 0 alone.
Util::CBitmap solidBitmap(uint32_t width, uint32_t height, Util::CRGBA colour) {
  Util::CBitmap bitmap;
  bitmap.init(width, height, Util::CBitmap::FormatRGBA);
  for (uint32_t i = 0; i < width * height; ++i)
    std::memcpy(bitmap.getPixels(0) + 4 * i, &colour, 4);
  return bitmap;
}

// Registers the texture classes before each test, as reading a polymorphic pointer has to find the
// class to create.
class TextureTest : public ::testing::Test {
 protected:
  void SetUp() override { registerTextureClasses(); }
};

TEST_F(TextureTest, NewTextureDefaultsAndSamplerSetters) {
  Util::CSmartPtr<CTexture> texture = new CTexture2DBitmap;
  EXPECT_EQ(texture->getMinFilter(), 1);
  EXPECT_EQ(texture->getMagFilter(), 1);
  EXPECT_EQ(texture->getMipFilter(), 1);
  EXPECT_EQ(texture->getWrapU(), 1);
  EXPECT_EQ(texture->getWrapV(), 1);
  EXPECT_EQ(texture->getWrapW(), 1);
  EXPECT_TRUE(texture->isMipMapOn());
  EXPECT_TRUE(texture->isCompressible());
  EXPECT_FALSE(texture->isProjected());
  EXPECT_TRUE(texture->isFilterDirty());
  EXPECT_TRUE(texture->isAddressDirty());
  EXPECT_EQ(texture->getDriverInfo(), nullptr);
  EXPECT_EQ(texture->getBufferType(), 6);

  texture->setWrapU(2);
  texture->setWrapV(3);
  texture->setWrapW(17);  // stored unchecked
  // One call sets the three filters to 0 and also turns mip-mapping off, while the wrap modes set
  // just before must survive it.
  texture->setNearestSampling();
  EXPECT_EQ(texture->getMinFilter(), 0);
  EXPECT_EQ(texture->getMagFilter(), 0);
  EXPECT_EQ(texture->getMipFilter(), 0);
  EXPECT_FALSE(texture->isMipMapOn());
  EXPECT_EQ(texture->getWrapU(), 2);
  EXPECT_EQ(texture->getWrapV(), 3);
  EXPECT_EQ(texture->getWrapW(), 17);
}

TEST_F(TextureTest, BufferTypeNamesAndColourKinds) {
  EXPECT_STREQ(CTexture::getBufferTypeName(0), "DepthStencilBuffer");
  EXPECT_STREQ(CTexture::getBufferTypeName(1), "ColorBuffer");
  EXPECT_STREQ(CTexture::getBufferTypeName(2), "ColorBufferFP16");
  EXPECT_STREQ(CTexture::getBufferTypeName(3), "PBuffer");
  EXPECT_STREQ(CTexture::getBufferTypeName(4), "unknown CTexture::TBufferType value");
  EXPECT_STREQ(CTexture::getBufferTypeName(-1), "unknown CTexture::TBufferType value");
  // Types 0 and 4 are the two that are not colour. Type 3 counts as colour although its name does
  // not say so, and higher types count as well even though 4 has no name.
  for (int type = 0; type < 28; ++type) EXPECT_EQ(isColorBufferKind(type), type != 0 && type != 4);
}

TEST_F(TextureTest, TheDriverInfoDiesWithItsTexture) {
  // Counts its live instances through a pointer to the test's own variable, which is declared
  // outside the block so that it is still there when the destructor runs.
  struct CCountedInfo : CTextureDrvInfo {
    explicit CCountedInfo(int* live) : count(live) { ++*count; }
    ~CCountedInfo() override { --*count; }
    int* count;
  };
  int live = 0;
  {
    Util::CSmartPtr<CTexture> texture = new CTexture2DBitmap;
    // The texture takes ownership. Nothing here deletes the info, so the count returns to 0 only
    // if the texture does so when its last pointer goes at the end of the block.
    texture->setDriverInfo(new CCountedInfo(&live));
    EXPECT_EQ(live, 1);
  }
  EXPECT_EQ(live, 0);
}

TEST_F(TextureTest, ShareNames) {
  // The prefix depends on the conversion, so the same file loaded with two conversions gets two
  // names and is not shared by mistake. A conversion outside 0 to 5 gives an empty name.
  const struct {
    uint32_t conversion;
    const char* expected;
  } files[] = {
      {0, "@fileTexRGBA@:a.tga"},
      {1, "@fileTexDUDV@:a.tga"},
      {2, "@fileTexDUDVPackedAsRGBA@:a.tga"},
      {3, "@fileTexNormalMap@:a.tga"},
      {4, "@fileTexDUDVNormalized@:a.tga"},
      {5, "@fileTexDUDVPackedAsRGBANormalized@:a.tga"},
      {6, ""},
  };
  for (const auto& file : files)
    EXPECT_EQ(CTexture2DFile("a.tga", file.conversion).getShareName(), file.expected);

  Util::CSmartPtr<CCubicTextureComposite> composite = new CCubicTextureComposite;
  EXPECT_EQ(composite->getShareName(), "%CT%$$$$$$");
  composite->setFace(1, new CTexture2DFile("x.bmp", 0));
  composite->setFace(5, new CTexture2DBitmap);
  // Each face adds its share name and a closing $. Face 0 adds a bare $, face 1 its name and a $,
  // and faces 2 to 5 four more. Face 5 is set, but a bitmap texture has an empty share name, so it
  // looks like an unset face here.
  EXPECT_EQ(composite->getShareName(), "%CT%$@fileTexRGBA@:x.bmp$$$$$");
  std::string names[NumCubeFaces];
  composite->getFaceFileNames(names);
  EXPECT_EQ(names[0], "");
  // The plain file name, without the conversion prefix that the share name carries.
  EXPECT_EQ(names[1], "x.bmp");

  EXPECT_EQ(CTexture2DBitmap().getShareName(), "");
  EXPECT_FALSE(CTexture2DBitmap().isSharable());
  EXPECT_FALSE(CTexture3DBitmap().isSharable());
  EXPECT_TRUE(CTexture2DFile("a.tga", 0).isSharable());
  EXPECT_STREQ(CTexture2DFile("a.tga", 0).getFileName(), "a.tga");
}

TEST_F(TextureTest, DriverFactoriesNameAndClampTheirTextures) {
  // The size goes into the share name, so maps of different sizes do not pass for one another.
  Util::CSmartPtr<CCubicTextureProc> normaliser = normalizerCubeMap(1);
  Util::CSmartPtr<CCubicTextureProc> fresnel = fresnelCubeMap(8);
  Util::CSmartPtr<CTexture3DProc> atten = attenMap(4);
  EXPECT_EQ(normaliser->getShareName(), "normalizerCubeMap:1");
  EXPECT_EQ(fresnel->getShareName(), "fresnelCubeMap:8");
  EXPECT_EQ(atten->getShareName(), "AttenMap4");
  EXPECT_FALSE(normaliser->isCompressible());
  EXPECT_TRUE(fresnel->isCompressible());
  for (CTexture* texture :
       {static_cast<CTexture*>(normaliser.get()), static_cast<CTexture*>(fresnel.get()),
        static_cast<CTexture*>(atten.get())}) {
    // The factories change the wrap modes from the default of 1 to 0 on all three axes.
    EXPECT_EQ(texture->getWrapU(), 0);
    EXPECT_EQ(texture->getWrapV(), 0);
    EXPECT_EQ(texture->getWrapW(), 0);
    EXPECT_TRUE(texture->isAddressDirty());
  }
}

TEST_F(TextureTest, DriverTexelFunctions) {
  Util::CSmartPtr<CCubicTextureProc> normaliser = normalizerCubeMap(1);
  // With size 1 the one texel of face 0 lies in direction (1, 1, 1). Normalised, its three
  // components are equal, about 0.577 each, so the three colour channels must be equal too.
  EXPECT_EQ(texelOf(*normaliser->buildTexels(0), 0, 0), Util::CRGBA(200, 200, 200, 255));

  Util::CSmartPtr<CCubicTextureProc> fresnel = fresnelCubeMap(4);
  fresnel->setMipMapOn(false);
  // Both pointers are read after both faces are built, so each face must keep its own bitmap; a
  // shared one would show the second face twice.
  Util::CBitmap* minusZ = fresnel->buildTexels(5);
  Util::CBitmap* plusZ = fresnel->buildTexels(4);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x) {
      EXPECT_EQ(texelOf(*minusZ, x, y), Util::CRGBA(255, 255, 255, 255));
      EXPECT_EQ(texelOf(*plusZ, x, y), Util::CRGBA(0, 0, 0, 0));
    }

  // Size 4: coordinates -1, -0.5, 0 and 0.5.
  Util::CSmartPtr<CTexture3DProc> atten = attenMap(4);
  // Index i stands for -1 + 2 * i / 4, so slice 2 lies at 0 and its texel (2, 2) is the centre of
  // the volume.
  Util::CBitmap* centreSlice = atten->getSliceTexels(2);
  EXPECT_EQ(texelOf(*centreSlice, 2, 2), Util::CRGBA(255, 255, 255, 255));
  EXPECT_EQ(texelOf(*centreSlice, 3, 2), Util::CRGBA(0, 0, 0, 0));  // (0.5, 0, 0): d = 1
  EXPECT_EQ(texelOf(*centreSlice, 2, 3), Util::CRGBA(0, 0, 0, 0));
  EXPECT_EQ(centreSlice->getNumLevels(), 1u);
  // The slices run from 0 to 3; an index past the end gives null.
  EXPECT_EQ(atten->getSliceTexels(4), nullptr);
  atten->releaseSliceTexels(2);
  // Releasing a slice is not final: the next request gives texels again.
  EXPECT_TRUE(atten->getSliceTexels(2) != nullptr);
}

TEST_F(TextureTest, ProceduralCoordinates) {
  std::vector<float> us;
  Util::CSmartPtr<CTexture2DProc> flat = new CTexture2DProc(new CRecording2DFn(&us), 4, 1, "p");
  flat->setMipMapOn(false);
  Util::CBitmap* texels = flat->buildTexels();
  // For width 4, u is x / 4, the left edge of the texel and not its centre, which would start at
  // 0.125.
  EXPECT_EQ(us, (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f}));
  EXPECT_EQ(texels->getNumLevels(), 1u);
  // The last texel of the row comes from the fourth call, so texels are stored in the order they
  // are asked for.
  EXPECT_EQ(texelOf(*texels, 3, 0).r, 4);
  EXPECT_EQ(flat->getWidth(), 4u);
  flat->buildTexels();  // evaluated again on every build
  EXPECT_EQ(us.size(), 8u);

  // The first texel of each face lies on the face's corner; a row advances by the row step.
  std::vector<Util::CVector> directions;
  Util::CSmartPtr<CCubicTextureProc> cube =
      new CCubicTextureProc(new CRecordingCubeFn(&directions), 2, "c");
  // In the order of the face index: +X, -X, +Y, -Y, +Z, -Z. The coordinate that is constant over a
  // face has the face's sign.
  const Util::CVector corners[NumCubeFaces] = {{1, 1, 1},   {-1, 1, -1}, {-1, 1, -1},
                                               {-1, -1, 1}, {-1, 1, 1},  {1, 1, -1}};
  for (uint32_t face = 0; face < NumCubeFaces; ++face) {
    directions.clear();
    Util::CBitmap* faceTexels = cube->buildTexels(face);
    // A 2 x 2 face asks for four texels although it ends up with two levels, so the smaller level
    // is not evaluated through the function.
    ASSERT_EQ(directions.size(), 4u);
    EXPECT_EQ(directions[0].x, corners[face].x) << face;
    EXPECT_EQ(directions[0].y, corners[face].y) << face;
    EXPECT_EQ(directions[0].z, corners[face].z) << face;
    EXPECT_EQ(faceTexels->getNumLevels(), 2u);  // mip-mapped by default
  }
  // +X: columns step along -Z, rows along -Y.
  directions.clear();
  cube->buildTexels(0);
  // A face spans 2 units, so for size 2 a step is 2 / 2 = 1 and z goes from 1 to 0. The third call
  // starts the second row, where y has made the same step.
  EXPECT_EQ(directions[1].z, 0.0f);
  EXPECT_EQ(directions[2].y, 0.0f);
  EXPECT_EQ(cube->buildTexels(6), nullptr);
}

TEST_F(TextureTest, BitmapTextureKeepsItsFirstLevel) {
  Util::CSmartPtr<CTexture2DBitmap> texture = new CTexture2DBitmap;
  texture->getBitmap() = solidBitmap(4, 2, Util::CRGBA(1, 2, 3, 4));
  Util::CBitmap* texels = texture->buildTexels();
  // 4 x 2, 2 x 1 and 1 x 1.
  EXPECT_EQ(texels->getNumLevels(), 3u);
  EXPECT_TRUE(texture->hasUploadLevels());
  // Drops the generated levels but keeps level 0, because the bitmap is the texture's only source
  // and could not be loaded again.
  texture->releaseTexels();
  EXPECT_FALSE(texture->hasUploadLevels());
  ASSERT_EQ(texture->getBitmap().getNumLevels(), 1u);
  EXPECT_EQ(texture->getBitmap().getPixel(3, 1), Util::CRGBA(1, 2, 3, 4));
  EXPECT_EQ(texture->getWidth(), 4u);
  EXPECT_EQ(texture->getHeight(), 2u);
}

TEST_F(TextureTest, FileTextureLoadsConvertsAndFallsBackToTheCross) {
  const std::string path = std::string(QARVEL_TEST_DATA) + "/bitmap_3x2_32.tga";
  Util::CBitmap expected;
  expected.load(path.c_str());

  Util::CSmartPtr<CTexture2DFile> texture = new CTexture2DFile(path.c_str(), 0);
  Util::CBitmap* texels = texture->buildTexels();
  ASSERT_EQ(texels->getWidth(0), 3u);
  // `expected` is loaded without building its levels, so it is asked how many a full chain has;
  // the texture has mip-mapping on by default and holds that chain.
  EXPECT_EQ(texels->getNumLevels(), expected.getMipCount());
  EXPECT_EQ(texels->getLevel(0).pixels, expected.getLevel(0).pixels);
  texture->releaseTexels();
  // Unlike a bitmap texture, a file texture gives up its first level too. The pointer itself stays
  // usable, as the bitmap object remains with the texture.
  EXPECT_TRUE(texels->isEmpty());

  Util::CSmartPtr<CTexture2DFile> bump = new CTexture2DFile(path.c_str(), 1);
  bump->setMipMapOn(false);
  EXPECT_EQ(bump->buildTexels()->getFormat(), Util::CBitmap::FormatDUDV);

  Util::CSmartPtr<CTexture2DFile> unknown = new CTexture2DFile(path.c_str(), 9);
  // A conversion that is not known leaves the bitmap empty even though the file exists; the cross
  // is for files that cannot be found.
  EXPECT_TRUE(unknown->buildTexels()->isEmpty());

  Util::CBitmap cross;
  cross.makeCross();
  // The capture has to exist before buildTexels, which is when the message about the missing file
  // is written.
  TraceTest::CTraceCapture trace;
  Util::CSmartPtr<CTexture2DFile> missing = new CTexture2DFile("no/such/texture.tga", 0);
  missing->setMipMapOn(false);
  Util::CBitmap* fallback = missing->buildTexels();
  EXPECT_EQ(fallback->getLevel(0).pixels, cross.getLevel(0).pixels);
  EXPECT_EQ(trace.firstLine(), "Can't find texture no/such/texture.tga, building default texture");
}

TEST_F(TextureTest, FileNamesFromStreamsMustBePlainRelativePaths) {
  // Both slashes count as separators on every platform. A leading separator, a drive colon or a
  // component that is exactly `..` is refused, while two dots inside a name, as in wall..old.tga,
  // are fine.
  const struct {
    const char* path;
    bool plain;
  } cases[] = {
      {"textures/wall.tga", true}, {"Data\\Wall.TGA", true},
      {"wall..old.tga", true},     {"", false},
      {"/etc/wall.tga", false},    {"\\wall.tga", false},
      {"C:wall.tga", false},       {"../wall.tga", false},
      {"a/../../wall.tga", false}, {"a\\..\\wall.tga", false},
      {"textures/..", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isPlainRelativePath(c.path), c.plain) << c.path;

  // A stored absolute name is not opened, even when the file exists.
  const std::string path = std::string(QARVEL_TEST_DATA) + "/bitmap_3x2_32.tga";
  // The name given to the constructor is absolute and names a real file. Once the texture has
  // passed through a stream, the same name must no longer be opened.
  Util::CSmartPtr<CTexture> original = new CTexture2DFile(path.c_str(), 0);
  Util::CSmartPtr<CTexture> copy = read(write(original));
  auto* file = dynamic_cast<CTexture2DFile*>(copy.get());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(std::string(file->getFileName()), path);
  file->setMipMapOn(false);
  // The file is 3 pixels wide and the cross 16, so the width tells which of them was built. The
  // name itself is kept as it was stored.
  EXPECT_EQ(file->buildTexels()->getWidth(0), 16u);  // the cross
}

TEST_F(TextureTest, StreamRecordsRoundTripByteExact) {
  Util::CSmartPtr<CTexture2DBitmap> bitmap = new CTexture2DBitmap;
  bitmap->getBitmap() = solidBitmap(2, 2, Util::CRGBA(9, 8, 7, 6));
  // Values other than the defaults, so a field that is not written or not read back shows up as a
  // difference.
  bitmap->setWrapU(0);
  bitmap->setProjected(true);

  Util::CSmartPtr<CTexture2DFile> file = new CTexture2DFile("textures/a.tga", 3);
  file->setMinFilter(0);
  file->setCompressible(false);

  Util::CSmartPtr<CTexture3DBitmap> volume = new CTexture3DBitmap;
  volume->getSlices().assign(3, solidBitmap(2, 2, Util::CRGBA(1, 1, 1, 1)));

  Util::CSmartPtr<CCubicTextureComposite> composite = new CCubicTextureComposite;
  composite->setFace(0, file);
  composite->setFace(2, new CTexture2DFile("textures/b.tga", 0));
  composite->setFace(3, file);  // the same face twice travels once

  for (CTexture* texture :
       {static_cast<CTexture*>(bitmap.get()), static_cast<CTexture*>(file.get()),
        static_cast<CTexture*>(volume.get()), static_cast<CTexture*>(composite.get())}) {
    Util::CSmartPtr<CTexture> copy = read(write(texture));
    ASSERT_NE(copy.get(), nullptr);
    std::string name, copyName;
    texture->getClassName(name);
    copy->getClassName(copyName);
    EXPECT_EQ(copyName, name);
    // The records themselves, without the pointer ids that name objects by address.
    Util::CMemoryStream original(true), again(true);
    // Calling serial directly writes the object's record without the pointer data that write adds,
    // so original and copy can be compared byte by byte.
    texture->serial(original);
    copy->serial(again);
    // A composite's record holds the pointer ids of its faces, which differ between the original
    // and its copy. For it the length and the share name are compared instead.
    if (texture != composite.get()) {
      EXPECT_EQ(again.getBuffer(), original.getBuffer()) << name;
    }
    EXPECT_EQ(again.getBuffer().size(), original.getBuffer().size()) << name;
    EXPECT_EQ(copy->getShareName(), texture->getShareName()) << name;
  }
  Util::CSmartPtr<CTexture> copy = read(write(composite));
  auto* faces = static_cast<CCubicTextureComposite*>(copy.get());
  // Compares pointers, not contents: one face used twice must come back as one object, not as two
  // equal ones.
  EXPECT_EQ(faces->getFace(0), faces->getFace(3));
  EXPECT_EQ(faces->getFace(1), nullptr);
}

TEST_F(TextureTest, BaseRecordLayout) {
  Util::CSmartPtr<CTexture2DBitmap> texture = new CTexture2DBitmap;
  texture->setMinFilter(0x01020304);
  Util::CMemoryStream stream(true);
  // The qualified name calls the base class's serial and skips the override, so the stream holds
  // the base record alone.
  texture->CTexture::serial(stream);
  const std::vector<uint8_t>& bytes = stream.getBuffer();
  // A 4-byte tag, 1 version byte, 24 bytes of settings from offset 5 on, and three one-byte flags
  // at 29 to 31: 4 + 1 + 24 + 3 = 32.
  ASSERT_EQ(bytes.size(), 32u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "txet");
  EXPECT_EQ(bytes[4], 0);
  EXPECT_EQ(bytes[5], 0x04);  // little-endian
  EXPECT_EQ(bytes[29], 0);    // projected
  EXPECT_EQ(bytes[30], 1);    // mip-mapping
  EXPECT_EQ(bytes[31], 1);    // compressible

  std::vector<uint8_t> newer = bytes;
  // Byte 4 is the version. Raising it from 0 to 1 makes the record newer than the reader knows,
  // and it must throw instead of guessing at the layout.
  newer[4] = 1;
  Util::CMemoryStream in(false);
  in.setBuffer(newer);
  EXPECT_THROW(texture->CTexture::serial(in), Util::EVersionException);
}

TEST_F(TextureTest, CorruptSliceCountIsRefused) {
  Util::CSmartPtr<CTexture3DBitmap> volume = new CTexture3DBitmap;
  Util::CMemoryStream out(true);
  volume->serial(out);
  std::vector<uint8_t> bytes = out.getBuffer();
  // An empty volume writes the 32-byte base record, five more bytes and a 4-byte slice count, so
  // the count starts at 32 + 4 + 1 = 37. The assertion guards that offset.
  ASSERT_EQ(bytes.size(), 32u + 4 + 1 + 4);
  // Over two thousand million slices, with no slice data behind the count. The reader has to
  // refuse the number before it makes room for that many.
  const uint32_t huge = 0x7FFFFFFF;
  std::memcpy(&bytes[37], &huge, 4);
  Util::CMemoryStream in(false);
  in.setBuffer(bytes);
  EXPECT_THROW(volume->serial(in), Util::EStreamFormatException);
}

TEST_F(TextureTest, CompositeFacesAndTheirAnswers) {
  Util::CSmartPtr<CCubicTextureComposite> composite = new CCubicTextureComposite;
  EXPECT_EQ(composite->buildTexels(0), nullptr);
  // With no face set, the question about all faces is answered true and the one about some face
  // false.
  EXPECT_TRUE(composite->allFacesHaveCpuTexels());
  EXPECT_FALSE(composite->someFaceHasFixedTexels());
  Util::CSmartPtr<CTexture2DBitmap> face = new CTexture2DBitmap;
  face->getBitmap() = solidBitmap(4, 4, Util::CRGBA(5, 5, 5, 5));
  composite->setFace(4, face);
  // Faces run from 0 to 5; an index beyond them changes nothing and does not throw.
  composite->setFace(9, face);  // ignored
  // The composite hands out the face's own bitmap and not a copy, so building through it also
  // builds the levels of the face.
  EXPECT_EQ(composite->buildTexels(4), &face->getBitmap());
  EXPECT_TRUE(composite->someFaceHasFixedTexels());
  composite->releaseTexels();
  // The release reaches the face: the 4 x 4 bitmap had three levels after the build and is back to
  // its first.
  EXPECT_EQ(face->getBitmap().getNumLevels(), 1u);
}

}  // namespace

namespace {

// Uses no fixture, so it registers the classes itself; otherwise reading could fail for lack of a
// class and not because of the face.
TEST(TextureStreamTest, CubeFacesMustBe2DTextures) {
  Driver3D::registerTextureClasses();
  Util::CSmartPtr<Driver3D::CCubicTextureComposite> outer = new Driver3D::CCubicTextureComposite;
  // Setting a composite as a face is accepted in memory, and writing it is expected to work too.
  // The check sits in the reader, which must throw when a face turns out not to be a 2D texture.
  outer->setFace(0, new Driver3D::CCubicTextureComposite);
  // serialPolyPtr works on a pointer to the base class and takes it by reference, so the composite
  // needs a handle of that type.
  Util::CSmartPtr<Driver3D::CTexture> asTexture = outer.get();
  Util::CMemoryStream out(true);
  out.serialPolyPtr(asTexture);
  Util::CMemoryStream in(false);
  in.setBuffer(out.getBuffer());
  Util::CSmartPtr<Driver3D::CTexture> copy;
  EXPECT_THROW(in.serialPolyPtr(copy), Util::EStreamFormatException);
}

}  // namespace
