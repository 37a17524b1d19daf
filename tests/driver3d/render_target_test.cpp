// Render-target binding, target sizes, copies and stretches between targets, back-buffer grabs.
#include <string>
#include <vector>

#include "driver3d/state_block.h"
#include "driver3d/texture_bitmap.h"
#include "driver3d/util3d.h"
#include "texture_fixture.h"
#include "util/image/bitmap.h"

namespace Driver3DTest {
namespace {

using namespace Driver3D;

// Helpers that fetch the surfaces bound on the device so tests can compare them by address. The
// device getters add a reference, which is given back at once; otherwise each call would leak a
// surface and the fixture would find the device alive after the driver's release. The pointers
// last just as long as someone else holds the surface.
class RenderTargetTest : public TextureFixture {
 protected:
  gfx::Surface* deviceTarget(uint32_t index) {
    gfx::Surface* surface = nullptr;
    device()->getRenderTarget(index, &surface);
    if (surface) surface->release();  // only compared, never used
    return surface;
  }
  gfx::Surface* deviceDepth() {
    gfx::Surface* surface = nullptr;
    device()->getDepthStencilSurface(&surface);
    if (surface) surface->release();
    return surface;
  }
  gfx::Surface* surfaceOf(CTexture* target) {
    // The cast is unchecked, so this works for 2D renderable textures and not for cubes.
    gfx::Surface* surface = static_cast<CTexture2DRenderableDX9*>(target)->getSurface();
    if (surface) surface->release();
    return surface;
  }
  gfx::Surface* backBuffer() {
    gfx::Surface* surface = nullptr;
    device()->getBackBuffer(0, 0, gfx::BackBufferType::Mono, &surface);
    if (surface) surface->release();
    return surface;
  }
};

TEST_F(RenderTargetTest, BackBufferAndDeviceDepthByDefault) {
  gfx::Surface* depth = deviceDepth();
  Util::CSmartPtr<CTexture> target = driver->createRenderableTexture2D(1, 8, 8, "", false);
  // Something else is bound first, so the null binding below has to bring the defaults back and
  // not merely leave them alone.
  driver->setRenderTarget(target, nullptr, 0);
  EXPECT_EQ(deviceTarget(0), surfaceOf(target));
  driver->setRenderTarget(nullptr, nullptr, 0);
  EXPECT_EQ(deviceTarget(0), backBuffer());
  EXPECT_EQ(deviceDepth(), depth);
  // Each output starts with a value that differs from the expected one, so a call that wrote
  // nothing would be noticed.
  CTexture *colour = target, *depthTarget = target;
  int face = 0;
  bool enabled = false;
  driver->getRenderTarget(colour, depthTarget, &face, &enabled, 0);
  EXPECT_EQ(colour, nullptr);
  EXPECT_EQ(depthTarget, nullptr);
  EXPECT_EQ(face, CRenderTargets::NoFace);
  EXPECT_TRUE(enabled);
  uint32_t width = 0, height = 0;
  driver->getRenderTargetSize(width, height);
  EXPECT_EQ(width, uint32_t(FixtureWidth));
  EXPECT_EQ(height, uint32_t(FixtureHeight));
}

TEST_F(RenderTargetTest, TargetDrawnIntoThenSampled) {
  Util::CSmartPtr<CTexture> target = driver->createRenderableTexture2D(1, 8, 8, "", false);
  ASSERT_NE(target.get(), nullptr);
  fillTarget(target, 0xFF20C040);
  drawFullScreen(dx9().prepareSamplerTexture(target, false));
  const std::vector<uint32_t> pixels = readBackBuffer();
  ASSERT_FALSE(pixels.empty());
  // The first and last words are opposite corners of the screen, which shows that the picture
  // covers all of it.
  EXPECT_EQ(pixels[0], 0xFF20C040u);
  EXPECT_EQ(pixels.back(), 0xFF20C040u);
}

TEST_F(RenderTargetTest, SeveralTargetsAndADepthSurface) {
  Util::CSmartPtr<CTexture> first = driver->createRenderableTexture2D(1, 8, 8, "", false);
  Util::CSmartPtr<CTexture> second = driver->createRenderableTexture2D(24, 8, 8, "", false);
  // Format 0 makes the depth target here, not a colour one.
  Util::CSmartPtr<CTexture> depth = driver->createRenderableTexture2D(0, 8, 8, "", false);
  ASSERT_TRUE(first && second && depth);
  CRenderTargets targets;
  targets.colour[0] = first;
  targets.colour[1] = second;
  targets.enabled[1] = true;
  targets.depth = depth;
  driver->setRenderTargets(targets);
  EXPECT_EQ(deviceTarget(0), surfaceOf(first));
  EXPECT_EQ(deviceTarget(1), surfaceOf(second));
  // Slots that are not enabled must be empty on the device, not left with an earlier target.
  EXPECT_EQ(deviceTarget(2), nullptr);
  EXPECT_EQ(deviceDepth(), surfaceOf(depth));
  CRenderTargets bound;
  driver->getRenderTargets(bound);
  EXPECT_EQ(bound.colour[1].get(), second.get());
  EXPECT_TRUE(bound.enabled[1]);
  EXPECT_EQ(bound.depth.get(), depth.get());
  driver->setRenderTarget(nullptr, nullptr, 0);
  // Going back to a single target has to unbind the second slot too, or later drawing would still
  // write into it.
  EXPECT_EQ(deviceTarget(1), nullptr);
}

TEST_F(RenderTargetTest, RefusedBindingKeepsThePreviousOne) {
  Util::CSmartPtr<CTexture> target = driver->createRenderableTexture2D(1, 8, 8, "", false);
  driver->setRenderTarget(target, nullptr, 0);
  CRenderTargets refused;
  // Slot 0 has a null colour by default and is now switched off as well, so not even the back
  // buffer is left for it.
  refused.enabled[0] = false;
  try {
    driver->setRenderTargets(refused);
    ADD_FAILURE() << "no exception";
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), "Render target 0 can't be NULL!");
  }
  EXPECT_EQ(deviceTarget(0), surfaceOf(target));
  CTexture *colour = nullptr, *depth = nullptr;
  driver->getRenderTarget(colour, depth, nullptr, nullptr, 0);
  // Both sides are checked: the device still has the old surface, and the driver's own record
  // still names the old texture.
  EXPECT_EQ(colour, target.get());
}

TEST_F(RenderTargetTest, ATargetIsNotSampledWhileRenderedTo) {
  Util::CSmartPtr<CTexture> target = driver->createRenderableTexture2D(1, 8, 8, "", false);
  gfx::BaseTexture* texture = dx9().prepareSamplerTexture(target, false);
  device()->setTexture(3, texture);
  // The device was given the texture behind the driver's back, so the driver's record of stage 3
  // is set by hand to match.
  dx9().samplerTextures[3] = target;
  driver->setRenderTarget(target, nullptr, 0);
  gfx::BaseTexture* bound = nullptr;
  device()->getTexture(3, &bound);
  // Direct3D does not allow a texture to be read while it is drawn into, so binding it as a target
  // has to take it off the stage, on the device and in the driver's record alike.
  EXPECT_EQ(bound, nullptr);
  EXPECT_EQ(dx9().samplerTextures[3], nullptr);
  driver->setRenderTarget(nullptr, nullptr, 0);
}

TEST_F(RenderTargetTest, AStateBlockBindsATargetAgainAfterItWasRenderedTo) {
  Util::CSmartPtr<CTexture> target = driver->createRenderableTexture2D(1, 8, 8, "", false);
  CStateBlock block;
  block.setTexture(0, target);
  driver->setupStateBlock(block);
  gfx::BaseTexture* deviceTexture = dx9().prepareSamplerTexture(target, true);
  auto boundToStage0 = [this]() {
    gfx::BaseTexture* bound = nullptr;
    device()->getTexture(0, &bound);
    // getTexture adds a reference, which is returned at once since the pointer is just compared.
    if (bound) bound->release();
    return bound;
  };
  ASSERT_NE(deviceTexture, nullptr);
  EXPECT_EQ(boundToStage0(), deviceTexture);
  driver->setRenderTarget(target, nullptr, 0);
  EXPECT_EQ(boundToStage0(), nullptr);
  driver->setRenderTarget(nullptr, nullptr, 0);
  // The same block is set up a second time. If the driver still believed its texture to be on
  // stage 0, it could skip the binding and leave the stage empty.
  driver->setupStateBlock(block);
  EXPECT_EQ(boundToStage0(), deviceTexture);
}

TEST_F(RenderTargetTest, CubeFacesAreBoundAndCopiedApart) {
  Util::CSmartPtr<CTexture> cube = driver->createRenderableCubeTexture(1, 4, "");
  Util::CSmartPtr<CTexture> flat = driver->createRenderableTexture2D(1, 4, 4, "", false);
  ASSERT_TRUE(cube && flat);
  EXPECT_FALSE(cube->isMipMapOn());
  // The product wraps at 32 bits, so the alpha byte changes along with the blue: face 0 gets
  // 0xFF000010, face 1 0xFE000020 and face 5 0xFA000060. The faces differ, which is what the test
  // needs.
  for (int face = 0; face < 6; ++face) fillTarget(cube, 0xFF000010u * uint32_t(face + 1), face);
  driver->setRenderTarget(cube, nullptr, 2);
  int face = 0;
  CTexture *colour = nullptr, *depth = nullptr;
  driver->getRenderTarget(colour, depth, &face, nullptr, 0);
  EXPECT_EQ(face, 2);
  uint32_t width = 0, height = 0;
  driver->getRenderTargetSize(width, height);
  EXPECT_EQ(width, 4u);
  EXPECT_EQ(height, 4u);
  driver->setRenderTarget(nullptr, nullptr, 0);

  // Rectangles are four ints each: left, top, right, bottom.
  const int whole[4] = {0, 0, 4, 4};
  for (int f = 0; f < 6; ++f) {
    // The last two arguments choose the source face and the destination face; the flat texture has
    // just face 0.
    driver->copyTextureRects(cube, flat, 1, whole, whole, f, 0);
    const std::vector<uint32_t> pixels = readTarget(flat);
    ASSERT_EQ(pixels.size(), 16u);
    EXPECT_EQ(pixels[5], 0xFF000010u * uint32_t(f + 1)) << "face " << f;
  }
}

TEST_F(RenderTargetTest, StretchFiltersAndCopiesDoNot) {
  Util::CSmartPtr<CTexture2DBitmap> ramp = new CTexture2DBitmap;
  // Mip levels and compression could alter the two pixels, and the test counts on exact black and
  // white.
  ramp->setMipMapOn(false);
  ramp->setCompressible(false);
  Util::CBitmap& bitmap = ramp->getBitmap();
  bitmap.init(2, 1, Util::CBitmap::FormatRGBA);
  const Util::CRGBA black(0, 0, 0, 255), white(255, 255, 255, 255);
  // Black and white have equal red, green and blue, so the byte order of the bitmap does not
  // matter.
  std::memcpy(bitmap.getPixels(0), &black, 4);
  std::memcpy(bitmap.getPixels(0) + 4, &white, 4);
  Util::CSmartPtr<CTexture> wide = driver->createRenderableTexture2D(1, 8, 1, "", false);
  const int from[4] = {0, 0, 2, 1}, to[4] = {0, 0, 8, 1};

  // Counts the pixels between black and white. Only filtering can make them, as the source has
  // none.
  auto greys = [&]() {
    int between = 0;
    for (uint32_t pixel : readTarget(wide)) {
      const uint32_t blue = pixel & 0xFF;
      if (blue != 0 && blue != 255) ++between;
    }
    return between;
  };
  driver->stretchTextureRect(ramp, wide, from, to, 0, 0);
  EXPECT_GT(greys(), 0);
  driver->copyTextureRects(ramp, wide, 1, from, to, 0, 0);
  // Eight pixels are made from two without blending, so each one is a plain repeat of black or
  // white.
  EXPECT_EQ(greys(), 0);
  const std::vector<uint32_t> copied = readTarget(wide);
  EXPECT_EQ(copied.front(), 0xFF000000u);
  EXPECT_EQ(copied.back(), 0xFFFFFFFFu);

  // Nothing is touched for no rectangles.
  fillTarget(wide, 0xFF00FF00u);
  // With a count of 0 the rectangle arrays may be null.
  driver->stretchTextureRects(ramp, wide, 0, nullptr, nullptr, 0, 0);
  EXPECT_EQ(readTarget(wide).front(), 0xFF00FF00u);
}

TEST_F(RenderTargetTest, CopiesFromAndToTheBackBuffer) {
  driver->clear(IDriver::ClearColour, Util::CRGBA(0, 0, 255), 1.0f, 0);
  Util::CSmartPtr<CTexture> target = driver->createRenderableTexture2D(1, 4, 4, "", false);
  const int corner[4] = {0, 0, 4, 4};
  // A null source stands for the back buffer, and so does a null destination in the copy below.
  driver->stretchTextureRect(nullptr, target, corner, corner, 0, 0);
  EXPECT_EQ(readTarget(target).front(), 0xFF0000FFu);
  fillTarget(target, 0xFFFF0000u);
  driver->copyTextureRects(target, nullptr, 1, corner, corner, 0, 0);
  EXPECT_EQ(readBackBuffer().front(), 0xFFFF0000u);
  Util::CSmartPtr<CTexture> notRenderable = new CTexture2DBitmap;
  // A destination that cannot be rendered to is refused with false, not with an exception.
  EXPECT_FALSE(driver->getRenderTargetData(target, notRenderable));
}

// The back buffer is grabbed into a bottom-up bitmap: its top-left pixel is the bitmap's last
// row.
void expectGrabbedCorner(IDriver& driver, gfx::Device& device) {
  // Shared by the 32-bit and 16-bit tests. It paints the screen blue with one red pixel at the top
  // left, so a grab that is upside down or reads pixels of the wrong width puts the red somewhere
  // else.
  driver.clear(IDriver::ClearColour, Util::CRGBA(0, 0, 255), 1.0f, 0);
  const gfx::Rect corner{0, 0, 1, 1};
  device.setScissorRect(&corner);
  driver.clear(IDriver::ClearColour, Util::CRGBA(255, 0, 0), 1.0f, 0);
  const gfx::Rect all{0, 0, FixtureWidth, FixtureHeight};
  // The scissor rectangle stays on the device until it is changed, and a later clear would be cut
  // down to one pixel.
  device.setScissorRect(&all);
  Util::CBitmap grabbed;
  // An ASSERT in a helper leaves just the helper, not the test that called it.
  ASSERT_TRUE(driver.grabBackBuffer(grabbed));
  ASSERT_EQ(grabbed.getWidth(0), uint32_t(FixtureWidth));
  ASSERT_EQ(grabbed.getHeight(0), uint32_t(FixtureHeight));
  // The last row is 47. Its first pixel must be red and the next one blue, and the bitmap's first
  // row must be all background where it is sampled.
  EXPECT_EQ(grabbed.getPixel(0, FixtureHeight - 1), Util::CRGBA(255, 0, 0, 255));
  EXPECT_EQ(grabbed.getPixel(1, FixtureHeight - 1), Util::CRGBA(0, 0, 255, 255));
  EXPECT_EQ(grabbed.getPixel(0, 0), Util::CRGBA(0, 0, 255, 255));
  EXPECT_EQ(grabbed.getPixel(FixtureWidth - 1, 0), Util::CRGBA(0, 0, 255, 255));
}

TEST_F(RenderTargetTest, GrabbedBackBufferIsBottomUp) { expectGrabbedCorner(*driver, *device()); }

CDisplayMode smallModeWith(int bitsPerPixel, int multiSampleCount) {
  CDisplayMode mode = smallWindowedMode();
  mode.bitsPerPixel = bitsPerPixel;
  mode.multiSampleCount = multiSampleCount;
  return mode;
}

class SixteenBitRenderTargetTest : public RenderTargetTest {
 protected:
  // SetUp asks for the mode through this virtual, so the driver is created with it from the start.
  CDisplayMode mode() const override { return smallModeWith(16, 0); }
};

TEST_F(SixteenBitRenderTargetTest, GrabReadsSixteenBitPixelsWhole) {
  gfx::SurfaceDesc desc{};
  backBuffer()->getDesc(&desc);
  // Makes sure the back buffer really has two bytes a pixel; with a 32-bit one this would merely
  // repeat the test above. Full red and full blue are exact in five bits, so the expected colours
  // stay the same.
  ASSERT_EQ(desc.format, gfx::Format::R5G6B5);
  expectGrabbedCorner(*driver, *device());
}

class MultisampledRenderTargetTest : public RenderTargetTest {
 protected:
  CDisplayMode mode() const override { return smallModeWith(32, 4); }
  void SetUp() override {
    RenderTargetTest::SetUp();
    // The driver may fall back to no multisampling, and then the rules tested here do not apply.
    // Skipping in SetUp keeps the test body from running.
    if (driver->getDisplayMode().multiSampleCount == 0) GTEST_SKIP() << "no multisampling here";
  }
};

TEST_F(MultisampledRenderTargetTest, DepthRulesForMultisampledTargets) {
  Util::CSmartPtr<CTexture> target = driver->createRenderableTexture2D(1, 8, 8, "", false);
  Util::CSmartPtr<CTexture> depth = driver->createRenderableTexture2D(0, 8, 8, "", false);
  // Remembered for the end, where the back buffer must get its own depth surface back.
  gfx::Surface* deviceOwnDepth = deviceDepth();

  // A texture target without a depth target gets the non-multisampled depth surface.
  driver->setRenderTarget(target, nullptr, 0);
  ASSERT_NE(deviceDepth(), nullptr);
  EXPECT_NE(deviceDepth(), deviceOwnDepth);
  // Direct3D wants colour and depth to have the same sample count, so a plain texture cannot use
  // the multisampled depth of the back buffer.
  EXPECT_EQ(deviceDepth()->samples(), 0);

  const std::string mixed = "All render target must have the same multi sampling type!";
  const std::string depthWithBackBuffer =
      "Can't use multisampled render-target with non multisampled depthstencil surface!";
  CRenderTargets twoKinds;
  twoKinds.colour[0] = target;
  twoKinds.enabled[1] = true;  // the multisampled back buffer beside a texture
  // Slot 0 is left at its default, the back buffer with its samples, and a plain depth texture is
  // put beside it.
  CRenderTargets backBufferWithDepth;
  backBufferWithDepth.depth = depth;
  for (const auto& [targets, message] :
       {std::make_pair(twoKinds, mixed),
        std::make_pair(backBufferWithDepth, depthWithBackBuffer)}) {
    try {
      driver->setRenderTargets(targets);
      ADD_FAILURE() << "no exception for " << message;
    } catch (const std::exception& error) {
      // The message is a std::string, so this compares the text and not the addresses.
      EXPECT_EQ(error.what(), message);
    }
    EXPECT_EQ(deviceTarget(0), surfaceOf(target));  // the refused binding changed nothing
    EXPECT_EQ(deviceTarget(1), nullptr);
  }
  driver->setRenderTarget(nullptr, nullptr, 0);
  EXPECT_EQ(deviceDepth(), deviceOwnDepth);
}

}  // namespace
}  // namespace Driver3DTest

namespace Driver3DTest {
namespace {

TEST_F(RenderTargetTest, StencilLevelsShowTheValuesTheTargetHolds) {
  ASSERT_NE(driver->getUtil3D(), nullptr);
  // Left half stencil 2, right half 5.
  driver->clear(IDriver::ClearColour | IDriver::ClearStencil, Util::CRGBA(0, 0, 0), 1.0f, 2);
  // The scissor rectangle limits the next stencil clear to columns 32 to 63, so the left half
  // keeps its 2.
  const gfx::Rect right{FixtureWidth / 2, 0, FixtureWidth, FixtureHeight};
  device()->setScissorRect(&right);
  driver->clear(IDriver::ClearStencil, Util::CRGBA(0, 0, 0), 1.0f, 5);
  const gfx::Rect all{0, 0, FixtureWidth, FixtureHeight};
  device()->setScissorRect(&all);

  const Util::CRGBA colours[2] = {Util::CRGBA(255, 0, 0), Util::CRGBA(0, 255, 0)};
  // Starts at level 1 and goes up by 1, one colour for each level. The last level is open and
  // takes everything from 2 upwards, so the 2 at the top left gets the second colour, green.
  driver->drawStencilLevels(1, colours, 2, true, 1);  // 1 exactly, then the open level 2
  std::vector<uint32_t> pixels = readBackBuffer();
  ASSERT_FALSE(pixels.empty());
  EXPECT_EQ(pixels[0], 0xFF00FF00u);

  // Clears the colour alone. The stencil values 2 and 5 must stay for the second drawing to show
  // them.
  driver->clear(IDriver::ClearColour, Util::CRGBA(0, 0, 0), 1.0f, 0);
  // Now the step is 3, which gives levels 2 and 5, and the last one is closed. The left half
  // becomes red and the right half green.
  driver->drawStencilLevels(2, colours, 2, false, 3);  // 2 exactly, then 5 exactly
  pixels = readBackBuffer();
  EXPECT_EQ(pixels[0], 0xFFFF0000u);
  EXPECT_EQ(pixels[FixtureWidth - 1], 0xFF00FF00u);
}

}  // namespace
}  // namespace Driver3DTest
