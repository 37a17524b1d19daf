/*
 * Checks the name and format lookups and the defaults of the plain records, then puts a real
 * driver through frames and through its life. The frame tests run on the shared fixture, which
 * creates the driver before each test and releases it afterwards; they clear, present and read the
 * back buffer to see what reached it. The life tests build their own driver instead, because they
 * release it early, create it twice, delete it under an observer or let its creation fail.
 */
#include <string>

#include "driver3d/texture.h"
#include "driver3d/texture_bitmap.h"
#include "driver_fixture.h"
#include "platform/gfx/types.h"

namespace Driver3DTest {
namespace {

using Driver3D::IDriver;

TEST(DriverTypeTest, NamesEachType) {
  struct Case {
    int type;
    const char* name;
  };
  // 2 lies just past the known types and -1 just below them, so both ends of the range reach the
  // fallback name.
  for (const Case& c : {Case{0, "Direct3D"}, Case{1, "OpenGL"}, Case{2, "UnknwowDriverType"},
                        Case{-1, "UnknwowDriverType"}})
    EXPECT_EQ(Driver3D::driverTypeToString(c.type), c.name) << c.type;
}

TEST(DriverRecordTest, StartFromTheirDefaults) {
  const Driver3D::CDisplayMode mode;
  EXPECT_EQ(mode.x, 100);
  EXPECT_EQ(mode.y, 100);
  EXPECT_EQ(mode.width, 800);
  EXPECT_EQ(mode.height, 600);
  EXPECT_EQ(mode.bitsPerPixel, 32);
  EXPECT_FALSE(mode.fullscreen);
  EXPECT_EQ(mode.multiSampleCount, 0);

  const Driver3D::CFogDesc fog;
  EXPECT_FALSE(fog.enabled);
  EXPECT_EQ(fog.colour, Util::CRGBA(255, 255, 255, 255));
  EXPECT_EQ(fog.start, 0.0f);
  EXPECT_EQ(fog.end, 1000.0f);

  const Driver3D::CRenderTargets targets;
  for (int i = 0; i < Driver3D::CRenderTargets::MaxColourTargets; ++i) {
    EXPECT_EQ(targets.colour[i].get(), nullptr);
    EXPECT_EQ(targets.face[i], 0);
    // Slot 0 alone starts enabled. With a null colour that stands for the back buffer, so an
    // untouched record can be bound as it is.
    EXPECT_EQ(targets.enabled[i], i == 0);
  }
  EXPECT_EQ(targets.depth.get(), nullptr);
}

TEST(DriverRecordTest, RenderTargetsHoldAndDropTheirTextures) {
  Util::CSmartPtr<Driver3D::CTexture> colour = new Driver3D::CTexture2DBitmap;
  Util::CSmartPtr<Driver3D::CTexture> depth = new Driver3D::CTexture2DBitmap;
  {
    Driver3D::CRenderTargets targets;
    targets.colour[2] = colour;
    targets.depth = depth;
    Driver3D::CRenderTargets copy = targets;
    // One reference each from the local pointer, the record and its copy make three. The inner
    // block then destroys both records, which must bring the count back to one.
    EXPECT_EQ(colour->getRefCount(), 3);
    EXPECT_EQ(depth->getRefCount(), 3);
    EXPECT_EQ(copy.colour[2].get(), colour.get());
  }
  EXPECT_EQ(colour->getRefCount(), 1);
  EXPECT_EQ(depth->getRefCount(), 1);
}

TEST(FormatIndexTest, MapsEachIndexToItsDeviceFormat) {
  using gfx::Format;
  // The position in this table is the index that callers pass as a texture's format, so reordering
  // entries would change the meaning of the numbers used in other tests, such as 1 for A8R8G8B8
  // and 24 for A16B16G16R16F.
  const Format expected[Driver3D::NumRenderableFormats] = {
      Format::A8B8G8R8,      Format::A8R8G8B8,    Format::A16B16G16R16F, Format::A8B8G8R8,
      Format::A8B8G8R8,      Format::R8G8B8,      Format::A8R8G8B8,      Format::X8R8G8B8,
      Format::R5G6B5,        Format::X1R5G5B5,    Format::A1R5G5B5,      Format::A4R4G4B4,
      Format::R3G3B2,        Format::A8R3G3B2,    Format::X4R4G4B4,      Format::A2B10G10R10,
      Format::A8B8G8R8,      Format::X8B8G8R8,    Format::G16R16,        Format::A2R10G10B10,
      Format::A16B16G16R16,  Format::Multi2ARGB8, Format::R16F,          Format::G16R16F,
      Format::A16B16G16R16F, Format::R32F,        Format::G32R32F,       Format::A32B32G32R32F,
  };
  for (int index = 0; index < Driver3D::NumRenderableFormats; ++index)
    EXPECT_EQ(Driver3D::toD3DFormat(index), expected[index]) << index;
  // -1 and 28 are the nearest values outside 0 to 27. They fall back to the format of index 0
  // instead of failing.
  for (int outside : {-1, 28, 1000}) EXPECT_EQ(Driver3D::toD3DFormat(outside), Format::A8B8G8R8);
}

using DriverFrameTest = DriverFixture;

TEST_F(DriverFrameTest, ClearedBackBufferReadsBackInTheClearColour) {
  driver->beginScene();
  driver->clear(IDriver::ClearColour | IDriver::ClearDepth, Util::CRGBA(200, 100, 50, 255), 1.0f,
                0);
  driver->endScene();
  driver->present();
  EXPECT_EQ(driver->getFrameCount(), 1u);
  const std::vector<uint32_t> pixels = readBackBuffer();
  ASSERT_EQ(pixels.size(), size_t(FixtureWidth * FixtureHeight));
  // 200, 100, 50 are C8, 64, 32 in hex, and the alpha of 255 leads the word. ASSERT stops at the
  // first wrong pixel, where EXPECT could report all 3072.
  for (uint32_t pixel : pixels) ASSERT_EQ(pixel, 0xFFC86432u);
}

TEST_F(DriverFrameTest, ClearingStencilAndDepthLeavesTheColour) {
  driver->clear(IDriver::ClearColour, Util::CRGBA(255, 0, 0, 255), 1.0f, 0);
  // The green passed here must be ignored because ClearColour is not among the flags; the red of
  // the first clear has to survive.
  driver->clear(IDriver::ClearStencil | IDriver::ClearDepth, Util::CRGBA(0, 255, 0, 255), 0.5f, 3);
  for (uint32_t pixel : readBackBuffer()) ASSERT_EQ(pixel, 0xFFFF0000u);
}

TEST_F(DriverFrameTest, CountsPresentedFramesFromZero) {
  EXPECT_EQ(driver->getFrameCount(), 0u);
  for (uint64_t frame = 1; frame <= 3; ++frame) {
    driver->beginScene();
    driver->endScene();
    driver->present();
    EXPECT_EQ(driver->getFrameCount(), frame);
  }
}

TEST_F(DriverFrameTest, SceneEndedFollowsBeginAndEnd) {
  driver->beginScene();
  EXPECT_FALSE(driver->isSceneEnded());
  driver->endScene();
  EXPECT_TRUE(driver->isSceneEnded());
}

TEST_F(DriverFrameTest, AnswersTheDeviceQueries) {
  EXPECT_EQ(driver->getBackBufferWidth(), uint32_t(FixtureWidth));
  EXPECT_EQ(driver->getBackBufferHeight(), uint32_t(FixtureHeight));
  EXPECT_GT(driver->getAvailableTextureMem(), 0u);
  EXPECT_EQ(driver->reservedSlot(), 0);
  EXPECT_FALSE(driver->isFullscreen());
  EXPECT_EQ(driver->getDisplayMode().width, FixtureWidth);

  uint32_t freeBytes = 1, totalBytes = 1;
  // This call names no driver, yet its answer must agree with the driver the fixture created.
  Driver3D::getVideoMemory(freeBytes, totalBytes);
  EXPECT_EQ(freeBytes, driver->getAvailableTextureMem());
  EXPECT_EQ(totalBytes, driver->getAvailableTextureMem());

  auto* window = static_cast<Driver3D::CDrvWndWin*>(driver->getWindow());
  // The static_cast checks nothing at run time, so this shows that a window exists, not that it
  // has the right type.
  ASSERT_NE(window, nullptr);
  EXPECT_NE(window->window, nullptr);
  EXPECT_EQ(window->device, device());
}

TEST(DriverLifeTest, ReleaseWithoutCreateAndCreateAgainAfterRelease) {
  std::unique_ptr<IDriver> driver(Driver3D::createDriver());
  // Releasing a driver that was never created must do nothing harmful, and the same object must
  // still accept a create afterwards.
  driver->release();
  driver->create(smallWindowedMode(), "first", false, 0);
  driver->release();
  EXPECT_EQ(driver->getBackBufferWidth(), 0u);
  // Both start at 1, so the zeros expected below prove that the call wrote them. Here the outputs
  // go in as pointers, the other form of the call used above.
  uint32_t freeBytes = 1, totalBytes = 1;
  Driver3D::getVideoMemory(&freeBytes, &totalBytes);
  EXPECT_EQ(freeBytes, 0u);
  EXPECT_EQ(totalBytes, 0u);
  driver->create(smallWindowedMode(), "second", false, 0);
  EXPECT_EQ(driver->getBackBufferWidth(), uint32_t(FixtureWidth));
  driver->release();
}

TEST(DriverLifeTest, ObserversSeeTheDriverGo) {
  IDriver* driver = Driver3D::createDriver();
  driver->create(smallWindowedMode(), "observed", false, 0);
  Util::CObsPtr<IDriver> observer = driver;
  EXPECT_EQ(observer.get(), driver);
  // No release comes first: deleting a driver that is still running must be enough to turn the
  // observer null.
  delete driver;
  EXPECT_TRUE(observer.isNull());
}

TEST(DriverLifeTest, ReportsAWindowThatCannotBeMade) {
  std::unique_ptr<IDriver> driver(Driver3D::createDriver());
  Driver3D::CDisplayMode huge = smallWindowedMode();
  // 1 << 20 is 1048576 pixels a side, far more than a window can have.
  huge.width = huge.height = 1 << 20;
  try {
    driver->create(huge, "huge", false, 0);
    FAIL() << "no exception";
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "unable to create main app window");
  }
  // Release must also cope with a driver whose create threw halfway.
  driver->release();
}

TEST(DriverLifeTest, MemoryFilesPassThrough) {
  std::unique_ptr<IDriver> driver(Driver3D::createDriver());
  const std::vector<uint8_t> bytes{1, 2, 3};
  driver->registerMemoryFile("Data\\Driver_Test_File.BIN", &bytes);
  std::list<std::string> names{"kept"};
  driver->getMemoryFileNames(names);
  EXPECT_EQ(names.front(), "kept");
  // The name is listed in lower case and without its directory: "Data\\Driver_Test_File.BIN"
  // becomes "driver_test_file.bin". The list is added to, not replaced, so "kept" stays in front.
  EXPECT_NE(std::find(names.begin(), names.end(), "driver_test_file.bin"), names.end());
  // The driver was handed the address of a local vector, so null is passed for the same name
  // before that vector goes out of scope.
  driver->registerMemoryFile("Data\\Driver_Test_File.BIN", nullptr);
}

}  // namespace
}  // namespace Driver3DTest
