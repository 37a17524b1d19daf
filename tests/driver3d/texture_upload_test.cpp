// Device textures: format choice, sharing by name and the cache, uploads of every kind, and what
// the device shows when the textures are sampled.
#include <cstring>
#include <string>
#include <vector>

#include "driver3d/driver_textures.h"
#include "driver3d/dx9/d3d9_texture.h"
#include "driver3d/texture_bitmap.h"
#include "driver3d/texture_composite.h"
#include "driver3d/texture_file.h"
#include "driver3d/texture_proc.h"
#include "platform/gfx/direct3d.h"
#include "tests/util/base/trace_capture.h"
#include "texture_fixture.h"
#include "util/image/bitmap.h"

namespace Driver3DTest {
namespace {

using namespace Driver3D;

// The level count works only as a switch: any value above 1 builds the mip chain, so 4 and 99 give
// the same bitmap, and 1 leaves level 0 alone.
Util::CBitmap bitmapOf(uint32_t width, uint32_t height, int32_t format, uint32_t levels = 1) {
  Util::CBitmap bitmap;
  bitmap.init(width, height, format);
  if (levels > 1) bitmap.buildMipmaps();
  return bitmap;
}

// Gives null when the texture has no driver info or info of another type, as after the driver's
// release. A result that isn't null can still hold a null base texture, so tests check both before
// using the device object.
CD3D9Texture* deviceTextureOf(CTexture* texture) {
  auto* info = dynamic_cast<CTextureDrvInfoD3D9*>(texture->getDriverInfo());
  return info ? info->getDeviceTexture() : nullptr;
}

// Counts the driver's events by kind. The driver is handed the address of a local object, so
// removeEventListener has to run before the listener goes out of scope.
class CCountingListener : public IDriver::IDrvEventListener {
 public:
  void onTextureCreated() override { ++created; }
  void onTextureUploaded() override { ++uploaded; }
  void onCubeTextureUploaded() override { ++cubesUploaded; }
  int created = 0, uploaded = 0, cubesUploaded = 0;
};

// A solid colour that counts the texels it was asked for.
class CCountingFn : public I2DTexFn {
 public:
  // The counter belongs to the caller and must outlive the texture that uses this function.
  // Several functions may share one counter, as the cache test does to count across two textures.
  CCountingFn(int* counter, Util::CRGBA texel) : calls(counter), colour(texel) {}
  // The coordinates are ignored, so any size and any mip level come out in one colour. A count
  // that stays put shows that no texels were generated.
  Util::CRGBA getTexel(float, float) override {
    ++*calls;
    return colour;
  }

 private:
  int* calls;
  Util::CRGBA colour;
};

class TextureUploadTest : public TextureFixture {
 protected:
  // Asks whether the adapter can create DXT5 textures beside an X8R8G8B8 display. The answer
  // steers the expectations, so the tests also hold on a device without compression.
  bool deviceCompressesDXT5() {
    return gfx::succeeded(
        dx9().getDirect3D()->checkDeviceFormat(0, gfx::DeviceType::Hal, gfx::Format::X8R8G8B8, 0,
                                               gfx::ResourceType::Texture, gfx::Format::DXT5));
  }
};

// Runs one choice per table row. Where the device lacks DXT5, the rows that expect compression
// expect A8R8G8B8 instead, with the same level counts.
TEST_F(TextureUploadTest, FormatChoiceByBitmapFormatAndSize) {
  const bool dxt5 = deviceCompressesDXT5();
  const gfx::Format compressed = dxt5 ? gfx::Format::DXT5 : gfx::Format::A8R8G8B8;
  const struct {
    uint32_t width, height;
    int32_t format;
    bool compressible;
    gfx::Format expected;
    // The expected counts fit a chain that halves until a side is odd: 16, 8, 4, 2, 1 is five
    // levels, 20, 10, 5 is three, and 18, 9 is two. DUDV is the exception, with one level whatever
    // was asked for.
    uint32_t levels;
  } cases[] = {
      {16, 16, Util::CBitmap::FormatRGBA, true, gfx::Format::A8R8G8B8, 5},  // below 17
      {32, 32, Util::CBitmap::FormatRGBA, true, compressed, 6},
      {20, 20, Util::CBitmap::FormatRGBA, true, compressed, 3},
      {18, 18, Util::CBitmap::FormatRGBA, true, gfx::Format::A8R8G8B8, 2},  // not a multiple of 4
      {32, 32, Util::CBitmap::FormatRGBA, false, gfx::Format::A8R8G8B8, 6},
      {8, 8, Util::CBitmap::FormatDUDV, true, gfx::Format::V8U8, 1},
      {8, 8, Util::CBitmap::FormatAlpha, true, gfx::Format::A8, 4},
      {8, 8, Util::CBitmap::FormatLuminance, true, gfx::Format::L8, 4},
      {8, 8, Util::CBitmap::FormatFloat4, true, gfx::Format::A32B32G32R32F, 4},
      {8, 8, Util::CBitmap::FormatFloat2, true, gfx::Format::G32R32F, 4},
  };
  for (const auto& c : cases) {
    gfx::Format format = gfx::Format::Unknown;
    uint32_t levels = 0;
    const Util::CBitmap bitmap = bitmapOf(c.width, c.height, c.format, 99);
    dx9().chooseTextureFormat(bitmap, format, levels, c.compressible, gfx::ResourceType::Texture,
                              0);
    EXPECT_EQ(format, c.expected) << c.width << " format " << c.format;
    EXPECT_EQ(levels, c.levels) << c.width << " format " << c.format;
  }
  // An empty bitmap must leave both outputs alone. They start at values that no row of the table
  // expects, so a write would show.
  gfx::Format untouched = gfx::Format::R16F;
  uint32_t levels = 7;
  dx9().chooseTextureFormat(Util::CBitmap(), untouched, levels, true, gfx::ResourceType::Texture,
                            0);
  EXPECT_EQ(untouched, gfx::Format::R16F);
  EXPECT_EQ(levels, 7u);
}

TEST_F(TextureUploadTest, FileTextureDrawnOnAQuadShowsItsImage) {
  const std::string path = std::string(QARVEL_TEST_DATA) + "/bitmap_3x2_32.tga";
  // A second, independent load of the same file supplies the expected colours, so the check
  // doesn't read them back from the texture under test.
  Util::CBitmap image;
  image.load(path.c_str());
  Util::CSmartPtr<CTexture> texture = new CTexture2DFile(path.c_str(), 0);
  // The 3 x 2 image is stretched over the whole screen. Nearest sampling keeps neighbouring texels
  // from blending, which lets the pixels be compared exactly.
  texture->setNearestSampling();
  driver->uploadTexture(texture);
  CD3D9Texture* deviceTexture = deviceTextureOf(texture);
  ASSERT_NE(deviceTexture, nullptr);
  ASSERT_NE(deviceTexture->getBaseTexture(), nullptr);
  EXPECT_EQ(deviceTexture->getFormat(), gfx::Format::A8R8G8B8);

  drawFullScreen(deviceTexture->getBaseTexture());
  const std::vector<uint32_t> pixels = readBackBuffer();
  ASSERT_EQ(pixels.size(), size_t(FixtureWidth * FixtureHeight));
  for (uint32_t ty = 0; ty < 2; ++ty)
    for (uint32_t tx = 0; tx < 3; ++tx) {
      // The centre of the screen area that shows texel (tx, ty); texture row 0 is the top.
      const uint32_t x = (2 * tx + 1) * FixtureWidth / 6, y = (2 * ty + 1) * FixtureHeight / 4;
      // The odd multiples pick the middle of each enlarged texel, away from its borders: tx = 1
      // gives 3/6 of the width and ty = 1 gives 3/4 of the height.
      EXPECT_EQ(pixels[y * FixtureWidth + x], argbOf(image.getPixel(tx, ty)))
          << "texel " << tx << "," << ty;
    }
}

// Two texture objects with the same name but separate functions and counters are uploaded in turn.
// Separate counters are what show which of the two supplied the texels.
TEST_F(TextureUploadTest, TexturesOfOneNameShareOneDeviceTexture) {
  CCountingListener listener;
  driver->addEventListener(&listener);
  int firstCalls = 0, secondCalls = 0;
  Util::CSmartPtr<CTexture> first =
      new CTexture2DProc(new CCountingFn(&firstCalls, Util::CRGBA(1, 2, 3)), 4, 4, "shared");
  Util::CSmartPtr<CTexture> second =
      new CTexture2DProc(new CCountingFn(&secondCalls, Util::CRGBA(1, 2, 3)), 4, 4, "shared");
  driver->uploadTexture(first);
  driver->uploadTexture(second);
  EXPECT_EQ(deviceTextureOf(first), deviceTextureOf(second));
  EXPECT_GT(firstCalls, 0);
  // The second upload finds the device texture by name and takes it over, so its function isn't
  // called and the listener hears of one creation and one upload in total.
  EXPECT_EQ(secondCalls, 0);
  EXPECT_EQ(listener.created, 1);
  EXPECT_EQ(listener.uploaded, 1);
  EXPECT_TRUE(dx9().getTextureManager()->isInUse("shared"));

  // Bitmap textures are never shared.
  Util::CSmartPtr<CTexture2DBitmap> a = new CTexture2DBitmap, b = new CTexture2DBitmap;
  // getBitmap returns a reference, so this assignment replaces the texture's own bitmap. Both get
  // the same size and format, leaving nothing but the object itself to tell them apart.
  a->getBitmap() = bitmapOf(4, 4, Util::CBitmap::FormatRGBA);
  b->getBitmap() = bitmapOf(4, 4, Util::CBitmap::FormatRGBA);
  driver->uploadTexture(a);
  driver->uploadTexture(b);
  EXPECT_NE(deviceTextureOf(a), deviceTextureOf(b));
  EXPECT_EQ(a->getBitmap().getNumLevels(), 1u);  // texels released after upload, level 0 kept
  driver->removeEventListener(&listener);
}

TEST_F(TextureUploadTest, UnusedDeviceTexturesWaitInTheCache) {
  // The fixture's driver is already running, so it is released before being created again. The
  // last argument is 8 here, where the test of a released device passes 0.
  driver->release();
  driver->create(smallWindowedMode(), "driver test", false, 8);
  int calls = 0;
  Util::CSmartPtr<CTexture> texture =
      new CTexture2DProc(new CCountingFn(&calls, Util::CRGBA(1, 2, 3)), 4, 4, "cached");
  driver->uploadTexture(texture);
  const int firstCalls = calls;
  // This drops the only reference held here. The device texture must then move to the cache under
  // its name instead of being destroyed.
  texture = nullptr;
  EXPECT_TRUE(dx9().getTextureManager()->isCached("cached"));
  // The new texture has a new function object but the same counter, so a rebuild would raise the
  // count above firstCalls.
  texture = new CTexture2DProc(new CCountingFn(&calls, Util::CRGBA(1, 2, 3)), 4, 4, "cached");
  driver->uploadTexture(texture);
  EXPECT_EQ(calls, firstCalls);  // found again, not built again
  EXPECT_TRUE(dx9().getTextureManager()->isInUse("cached"));
}

TEST_F(TextureUploadTest, EveryMipLevelIsUploaded) {
  Util::CSmartPtr<CTexture2DBitmap> texture = new CTexture2DBitmap;
  Util::CBitmap& bitmap = texture->getBitmap();
  // Luminance takes one byte per texel, so memset can fill a level with an exact value. The chain
  // for 4 x 4 is 4, 2, 1, hence the three levels expected below.
  bitmap.init(4, 4, Util::CBitmap::FormatLuminance);
  bitmap.buildMipmaps();
  // The levels get 10, 11 and 12 after the chain is built, because buildMipmaps fills them itself.
  // Distinct values reveal a level that was skipped or copied from another.
  for (uint32_t level = 0; level < bitmap.getNumLevels(); ++level)
    std::memset(bitmap.getPixels(level), int(10 + level), bitmap.getLevel(level).pixels.size());
  driver->uploadTexture(texture);
  auto* base = static_cast<gfx::Texture*>(deviceTextureOf(texture)->getBaseTexture());
  ASSERT_NE(base, nullptr);
  ASSERT_EQ(base->levelCount(), 3u);
  for (uint32_t level = 0; level < 3; ++level) {
    // Each level is locked and unlocked on its own. Since a level holds one value throughout, its
    // first byte is enough.
    gfx::LockedRect locked{};
    ASSERT_EQ(base->lockRect(level, &locked, nullptr, gfx::Lock::ReadOnly), gfx::Result::Ok);
    EXPECT_EQ(static_cast<const uint8_t*>(locked.bits)[0], 10 + level) << level;
    base->unlockRect(level);
  }

  Util::CSmartPtr<CTexture2DBitmap> offsets = new CTexture2DBitmap;
  // Mipmaps are requested, yet the device texture must have a single level, in line with the DUDV
  // row of the format table.
  offsets->getBitmap() = bitmapOf(8, 8, Util::CBitmap::FormatDUDV, 4);
  driver->uploadTexture(offsets);
  CD3D9Texture* offsetTexture = deviceTextureOf(offsets);
  EXPECT_EQ(offsetTexture->getFormat(), gfx::Format::V8U8);
  EXPECT_EQ(offsetTexture->getBaseTexture()->levelCount(), 1u);
}

TEST_F(TextureUploadTest, CompressedTextureSamplesItsColour) {
  if (!deviceCompressesDXT5()) GTEST_SKIP() << "no DXT5 on this device";
  int calls = 0;
  // 32 x 32 is large enough and a multiple of 4, so it qualifies for compression; a 16 x 16
  // texture would stay A8R8G8B8.
  Util::CSmartPtr<CTexture> texture =
      new CTexture2DProc(new CCountingFn(&calls, Util::CRGBA(255, 0, 0)), 32, 32, "red");
  driver->uploadTexture(texture);
  CD3D9Texture* deviceTexture = deviceTextureOf(texture);
  ASSERT_EQ(deviceTexture->getFormat(), gfx::Format::DXT5);
  ASSERT_NE(deviceTexture->getBaseTexture(), nullptr);
  EXPECT_EQ(deviceTexture->getBaseTexture()->levelCount(), 6u);
  drawFullScreen(deviceTexture->getBaseTexture());
  // Pure red is exact in the 5:6:5 end colours of a DXT5 block, so no tolerance is needed. The
  // picture is one colour, so one pixel will do.
  EXPECT_EQ(readBackBuffer()[0], 0xFFFF0000u);
}

// Face 3 is 8 x 8 and the others are 4 x 4. The upload has to fail with a message, leaving a
// device texture object whose base texture is null.
TEST_F(TextureUploadTest, CubeFacesOfDifferentSizesGiveNoDeviceTexture) {
  Util::CSmartPtr<CCubicTextureComposite> cube = new CCubicTextureComposite;
  for (uint32_t face = 0; face < NumCubeFaces; ++face) {
    Util::CSmartPtr<CTexture2DBitmap> side = new CTexture2DBitmap;
    side->getBitmap() = bitmapOf(face == 3 ? 8 : 4, face == 3 ? 8 : 4, Util::CBitmap::FormatRGBA);
    cube->setFace(face, side);
  }
  // The capture must exist before the upload, as the message is written during that call.
  TraceTest::CTraceCapture trace;
  driver->uploadTexture(cube);
  EXPECT_EQ(deviceTextureOf(cube)->getBaseTexture(), nullptr);
  // Other trace lines are allowed, but one must match in full, including the tabs and spaces
  // inside the text.
  bool logged = false;
  for (const std::string& line : trace.lines())
    logged |=
        line == "Required size is 4 x 4, found size \t\t\t\t\t\t\t\t         for face 3 is 8 x 8";
  EXPECT_TRUE(logged);
}

TEST_F(TextureUploadTest, CubeFacesLandOnTheirFaces) {
  CCountingListener listener;
  driver->addEventListener(&listener);
  Util::CSmartPtr<CCubicTextureProc> normaliser = normalizerCubeMap(4);
  driver->uploadTexture(normaliser);
  // A cube counts as one upload, not one for each face.
  EXPECT_EQ(listener.cubesUploaded, 1);
  ASSERT_NE(deviceTextureOf(normaliser)->getBaseTexture(), nullptr);
  // One 4 x 4 target serves for all faces. It matches the face size, so each copy is one to one.
  Util::CSmartPtr<CTexture> target = driver->createRenderableTexture2D(1, 4, 4, "", false);
  ASSERT_NE(target.get(), nullptr);
  const int whole[4] = {0, 0, 4, 4};
  // Texel (2, 2) of each face points exactly along the face's axis.
  const uint32_t expected[NumCubeFaces] = {0xFFFE7F7F, 0xFF007F7F, 0xFF7FFE7F,
                                           0xFF7F007F, 0xFF7F7FFE, 0xFF7F7F00};
  // The expected colours fit (n + 1) * 127 per component: 1 gives 0xFE, 0 gives 0x7F and -1 gives
  // 0x00. Red, green and blue carry x, y and z, so face 0 is +x and face 1 is -x. A swapped or
  // mirrored axis would change the colour.
  for (uint32_t face = 0; face < NumCubeFaces; ++face) {
    // Each copy overwrites the last, so the target has to be read within the loop, before the next
    // face.
    driver->copyTextureRects(normaliser, target, 1, whole, whole, int(face), 0);
    const std::vector<uint32_t> pixels = readTarget(target);
    ASSERT_EQ(pixels.size(), 16u);
    EXPECT_EQ(pixels[2 * 4 + 2], expected[face]) << "face " << face;
  }
  driver->removeEventListener(&listener);
}

TEST_F(TextureUploadTest, VolumeTexturesUploadEverySlice) {
  Util::CSmartPtr<CTexture3DProc> atten = attenMap(4);
  driver->uploadTexture(atten);
  CD3D9Texture* deviceTexture = deviceTextureOf(atten);
  ASSERT_NE(deviceTexture->getBaseTexture(), nullptr);
  auto* volume = static_cast<gfx::VolumeTexture*>(deviceTexture->getBaseTexture());
  gfx::LockedBox locked{};
  ASSERT_EQ(volume->lockBox(0, &locked, nullptr, gfx::Lock::ReadOnly), gfx::Result::Ok);
  const auto* bytes = static_cast<const uint8_t*>(locked.bits);
  // Offsets go by the pitches the lock reports, since rows and slices may be padded. Texel (2, 2,
  // 2) must be full and its neighbour in x, four bytes on, must be zero; a wrong slice or row
  // would miss the peak.
  EXPECT_EQ(bytes[2 * locked.slicePitch + 2 * locked.rowPitch + 2 * 4], 255);  // the centre
  EXPECT_EQ(bytes[2 * locked.slicePitch + 2 * locked.rowPitch + 3 * 4], 0);
  volume->unlockBox(0);
}

// Checks the return codes of readTexels: 2 for the colour copy, 4 for the target created with
// false as its last argument, 3 or 1 for the float copy depending on the flag, and 0 for a plain
// bitmap texture.
TEST_F(TextureUploadTest, ReadTexelsAnswers) {
  Util::CSmartPtr<CTexture> colourCopy = driver->createRenderableTexture2D(1, 2, 2, "", true);
  Util::CSmartPtr<CTexture> floatCopy = driver->createRenderableTexture2D(27, 2, 2, "", true);
  Util::CSmartPtr<CTexture> target = driver->createRenderableTexture2D(1, 2, 2, "", false);
  ASSERT_TRUE(colourCopy && floatCopy && target);
  Util::CBitmap bitmap;
  EXPECT_EQ(colourCopy->readTexels(bitmap, false), 2);
  // This has to come before the call that returns 1, which fills the same bitmap.
  EXPECT_TRUE(bitmap.isEmpty());
  EXPECT_EQ(target->readTexels(bitmap, false), 4);
  EXPECT_EQ(floatCopy->readTexels(bitmap, true), 3);
  EXPECT_EQ(floatCopy->readTexels(bitmap, false), 1);
  EXPECT_EQ(bitmap.getFormat(), Util::CBitmap::FormatFloat4);
  EXPECT_EQ(bitmap.getWidth(0), 2u);
  EXPECT_EQ(CTexture2DBitmap().readTexels(bitmap, false), 0);
}

TEST_F(TextureUploadTest, RenderTargetsComeBackAfterALostDevice) {
  Util::CSmartPtr<CTexture> target = driver->createRenderableTexture2D(1, 8, 8, "", false);
  Util::CSmartPtr<CTexture> cube = driver->createRenderableCubeTexture(1, 8, "");
  ASSERT_TRUE(target && cube);
  EXPECT_FALSE(target->isContentLost(true));
  // Bound targets must not keep the device from being reset.
  Util::CSmartPtr<CTexture> depth = driver->createRenderableTexture2D(0, 8, 8, "", false);
  // Binding both targets makes the driver hold them at the moment of loss. Direct3D 9 refuses a
  // reset while such device objects are still alive.
  driver->setRenderTarget(target, depth, 0);
  device()->simulateDeviceLoss();
  // The state is polled in steps: the first check reports the loss and drops the targets' device
  // objects, the second reports that a reset is possible, and resetDevice then creates them again.
  EXPECT_EQ(driver->checkDeviceState(), IDriver::DeviceLost);
  EXPECT_EQ(static_cast<CTexture2DRenderableDX9*>(target.get())->getTexture(), nullptr);
  EXPECT_EQ(driver->checkDeviceState(), IDriver::DeviceNeedsReset);
  driver->resetDevice();
  EXPECT_EQ(driver->checkDeviceState(), IDriver::DeviceUsable);
  CTexture *colour = nullptr, *depthBound = nullptr;
  driver->getRenderTarget(colour, depthBound, nullptr, nullptr, 0);
  EXPECT_EQ(colour, nullptr);  // back to the back buffer
  EXPECT_EQ(depthBound, nullptr);
  EXPECT_NE(static_cast<CTexture2DRenderableDX9*>(target.get())->getTexture(), nullptr);
  EXPECT_NE(static_cast<CTextureCubicRenderableDX9*>(cube.get())->getTexture(), nullptr);
  // Passing true also clears the flag, so the first call reports the loss and the second doesn't.
  // The cube keeps a flag of its own, unaffected by the target's.
  EXPECT_TRUE(target->isContentLost(true));
  EXPECT_FALSE(target->isContentLost(true));
  EXPECT_TRUE(cube->isContentLost(false));

  // A resize drops the device object until the target is next bound.
  static_cast<CTexture2DRenderable*>(target.get())->resize(16, 4);
  EXPECT_EQ(static_cast<CTexture2DRenderableDX9*>(target.get())->getTexture(), nullptr);
  // Binding creates the device object again, now at 16 x 4, which the size query confirms.
  driver->setRenderTarget(target, nullptr, 0);
  uint32_t width = 0, height = 0;
  driver->getRenderTargetSize(width, height);
  EXPECT_EQ(width, 16u);
  EXPECT_EQ(height, 4u);
  EXPECT_NE(static_cast<CTexture2DRenderableDX9*>(target.get())->getTexture(), nullptr);
  driver->setRenderTarget(nullptr, nullptr, 0);
  // Format 2 is refused with null, while format 1 made the cube above.
  EXPECT_EQ(driver->createRenderableCubeTexture(2, 8, ""), nullptr);
}

TEST_F(TextureUploadTest, TexturesOutliveTheDriversDevice) {
  int calls = 0;
  Util::CSmartPtr<CTexture> texture =
      new CTexture2DProc(new CCountingFn(&calls, Util::CRGBA(1, 2, 3)), 4, 4, "kept");
  driver->uploadTexture(texture);
  // Counted after the upload, so that the release must lower the number by exactly this texture's
  // device object.
  const int liveTextures = liveObjectCount(ELiveObject::DeviceTexture);
  driver->release();
  EXPECT_EQ(liveObjectCount(ELiveObject::DeviceTexture), liveTextures - 1);
  // The texture object survives the release but must not keep a pointer to the destroyed device
  // texture. The next upload, on the new device, builds a fresh one.
  EXPECT_EQ(deviceTextureOf(texture), nullptr);
  driver->create(smallWindowedMode(), "driver test", false, 0);
  driver->uploadTexture(texture);
  ASSERT_NE(deviceTextureOf(texture), nullptr);
  EXPECT_NE(deviceTextureOf(texture)->getBaseTexture(), nullptr);
}

}  // namespace
}  // namespace Driver3DTest
