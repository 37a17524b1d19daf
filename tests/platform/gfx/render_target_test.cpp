// Render targets: several at once, cube faces, float formats, copies between surfaces,
// read-back, and occlusion queries.
#include <SDL.h>

#include <cmath>

#include "gfx_fixture.h"

namespace gfxtest {
namespace {

// Splits the 16 bits into sign, five exponent bits biased by 15 and ten mantissa bits. 0x4100 has
// exponent 16 and mantissa 256, so it gives (1 + 256/1024) x 2^1 = 2.5. Meant for finite values:
// exponent 31 gets no case of its own.
float halfToFloat(uint16_t h) {
  const int exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
  const float sign = (h & 0x8000) ? -1.0f : 1.0f;
  // Zero and subnormal halves have no implied leading one. Their step is 2^-14 / 1024 = 2^-24, so
  // mantissa 1 gives 2^-24 and mantissa 0 gives a signed zero.
  if (exponent == 0) return sign * std::ldexp(static_cast<float>(mantissa), -24);
  return sign * std::ldexp(1.0f + mantissa / 1024.0f, exponent - 15);
}

// Adds a vertex declaration and a pass-through vertex shader to the device fixture, so a test can
// fill whatever target is bound with the output of a pixel shader. Tests may leave targets,
// textures and shaders bound, because TearDown puts the device back before the fixture's own
// objects are released.
class GfxTargetTest : public GfxDeviceTest {
 protected:
  void SetUp() override {
    GfxDeviceTest::SetUp();
    // Describes the six floats per vertex that drawWithPixelShader sends: a four-float position at
    // byte 0 and two texture coordinates at byte 16, 24 bytes in all. The two must change
    // together.
    const VertexElement decl[] = {
        {0, 0, DeclType::Float4, DeclMethod::Default, DeclUsage::Position, 0},
        {0, 16, DeclType::Float2, DeclMethod::Default, DeclUsage::TexCoord, 0},
        declEnd()};
    ASSERT_EQ(device_->createVertexDeclaration(decl, &declaration_), Result::Ok);
    ASSERT_EQ(device_->createVertexShader(passThroughVertex(), &vertexShader_), Result::Ok);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even when SetUp stopped at a failed ASSERT, so a device cannot be
    // taken for granted here.
    if (device_) {
      device_->setVertexShader(nullptr);
      device_->setPixelShader(nullptr);
      device_->setVertexDeclaration(nullptr);
      for (uint32_t i = 0; i < 16; ++i) device_->setTexture(i, nullptr);
      // Target 0 cannot be emptied, since setting it to null is refused, so it gets the back
      // buffer again. Targets 1 to 3 are simply unbound.
      Ref<Surface> back;
      device_->getBackBuffer(0, 0, BackBufferType::Mono, back.out());
      device_->setRenderTarget(0, back);
      for (uint32_t i = 1; i < 4; ++i) device_->setRenderTarget(i, nullptr);
    }
    safeRelease(declaration_);
    safeRelease(vertexShader_);
    GfxDeviceTest::TearDown();
  }

  // Draws a whole-target quad through `pixelBody` (GLSL after the declarations).
  void drawWithPixelShader(const std::string& pixelBody) {
    Ref<PixelShader> ps;
    ASSERT_EQ(device_->createPixelShader(pixelProgram(pixelBody), ps.out()), Result::Ok);
    device_->setVertexDeclaration(declaration_);
    device_->setVertexShader(vertexShader_);
    device_->setPixelShader(ps);
    // Clip-space corners at -1 and 1 cover the target whatever its size. Each row is x, y, z, w,
    // u, v, and the four rows make a strip of two triangles.
    const float quad[4][6] = {{-1, 1, 0.5f, 1, 0, 0},
                              {1, 1, 0.5f, 1, 1, 0},
                              {-1, -1, 0.5f, 1, 0, 1},
                              {1, -1, 0.5f, 1, 1, 1}};
    ASSERT_EQ(device_->drawPrimitiveUP(PrimitiveType::TriangleStrip, 2, quad, sizeof(quad[0])),
              Result::Ok);
    // Fixed-function draws may follow in the same test, as in the float target test, so neither
    // shader may stay bound. The pixel shader is also local to this call. The declaration stays
    // set until something replaces it or TearDown clears it.
    device_->setPixelShader(nullptr);
    device_->setVertexShader(nullptr);
  }

  // Makes a square, single-level texture that can be drawn to. The caller owns the returned
  // pointer, and the tests hand it straight to a Ref. The check is an EXPECT because a fatal
  // ASSERT cannot be used in a function that returns a value.
  Texture* renderTexture(Format format, uint32_t size = kWidth) {
    Texture* texture = nullptr;
    EXPECT_EQ(
        device_->createTexture(size, size, 1, Usage::RenderTarget, format, Pool::Default, &texture),
        Result::Ok);
    return texture;
  }

  // Reads back the whole surface and keeps its first four bytes, so it suits formats of four bytes
  // per pixel and needs a read-back that is not empty. On a little-endian machine an A8R8G8B8
  // pixel comes out as 0xAARRGGBB.
  uint32_t firstPixel(Surface* surface) {
    const std::vector<uint8_t> bytes = readSurface(surface);
    uint32_t value = 0;
    std::memcpy(&value, bytes.data(), 4);
    return value;
  }

  VertexDeclaration* declaration_ = nullptr;
  VertexShader* vertexShader_ = nullptr;
};

TEST_F(GfxTargetTest, DrawsToSeveralTargetsAtOnce) {
  Ref<Texture> a(renderTexture(Format::A8R8G8B8));
  Ref<Texture> b(renderTexture(Format::A8R8G8B8));
  Ref<Surface> sa, sb;
  a->getSurfaceLevel(0, sa.out());
  b->getSurfaceLevel(0, sb.out());
  ASSERT_EQ(device_->setRenderTarget(0, sa), Result::Ok);
  ASSERT_EQ(device_->setRenderTarget(1, sb), Result::Ok);
  clear(0);
  // One draw writes both targets, output location n going to target n. The two colours differ, so
  // swapped targets, or one output sent to both, would fail a check.
  drawWithPixelShader(
      "layout(location = 0) out vec4 c0;\nlayout(location = 1) out vec4 c1;\n"
      "void main() { c0 = vec4(1, 0, 0, 1); c1 = vec4(0, 0, 1, 1); }\n");
  EXPECT_EQ(firstPixel(sa), 0xFFFF0000u);
  EXPECT_EQ(firstPixel(sb), 0xFF0000FFu);
}

TEST_F(GfxTargetTest, SettingTheFirstTargetResetsViewportAndScissor) {
  Ref<Texture> small(renderTexture(Format::A8R8G8B8, 8));
  Ref<Surface> surface;
  small->getSurfaceLevel(0, surface.out());
  // A scissor unlike the new target's size is set first, so that the 8 x 8 read back later can
  // only come from the change of target.
  const Rect box{1, 1, 2, 2};
  device_->setScissorRect(&box);
  ASSERT_EQ(device_->setRenderTarget(0, surface), Result::Ok);
  Viewport viewport{};
  device_->getViewport(&viewport);
  Rect scissor{};
  device_->getScissorRect(&scissor);
  EXPECT_EQ(viewport.width, 8u);
  EXPECT_EQ(viewport.height, 8u);
  EXPECT_EQ(scissor.right, 8);
  EXPECT_EQ(scissor.bottom, 8);
  // 16 x 16 would fit the frame but not the 8 x 8 target bound now, so the limit has to follow the
  // current target.
  const Viewport tooBig{0, 0, 16, 16, 0, 1};
  EXPECT_EQ(device_->setViewport(&tooBig), Result::InvalidCall);
  EXPECT_EQ(device_->setRenderTarget(0, nullptr), Result::InvalidCall);
}

TEST_F(GfxTargetTest, CubeFacesAreTargetsAndSampleByDirection) {
  Ref<CubeTexture> cube;
  ASSERT_EQ(device_->createCubeTexture(8, 1, Usage::RenderTarget, Format::A8R8G8B8, Pool::Default,
                                       cube.out()),
            Result::Ok);
  // Six different colours, one per face, so that faces mixed up while clearing or while sampling
  // show as a wrong colour.
  const uint32_t colors[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF,
                              0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
  for (int face = 0; face < 6; ++face) {
    Ref<Surface> surface;
    ASSERT_EQ(cube->getCubeMapSurface(static_cast<CubeFace>(face), 0, surface.out()), Result::Ok);
    ASSERT_EQ(device_->setRenderTarget(0, surface), Result::Ok);
    ASSERT_EQ(device_->clear(0, nullptr, ClearFlags::Target, colors[face], 1, 0), Result::Ok);
    EXPECT_EQ(firstPixel(surface), colors[face]);
    surface.reset();
  }
  // The last face is still the render target. It must be replaced before the cube is sampled,
  // because OpenGL leaves reading a texture that is being drawn to undefined.
  Ref<Surface> back;
  device_->getBackBuffer(0, 0, BackBufferType::Mono, back.out());
  device_->setRenderTarget(0, back);
  back.reset();

  struct V {
    float x, y, z, rhw;
    float s, t, r;
  };
  // Row n is the axis that must hit the face cleared with colors[n], so this order has to match
  // the CubeFace values used above.
  const float directions[6][3] = {{1, 0, 0},  {-1, 0, 0}, {0, 1, 0},
                                  {0, -1, 0}, {0, 0, 1},  {0, 0, -1}};
  device_->setTexture(0, cube);
  tss(0, TextureStageState::ColorOp, TextureOp::SelectArg1);
  tss(0, TextureStageState::AlphaOp, TextureOp::SelectArg1);
  // A coordinate set holds two floats unless the format says otherwise. The cube lookup needs a
  // direction of three, which makes the layout match V: four floats of position, then s, t, r.
  device_->setFVF(Fvf::XyzRhw | Fvf::tex(1) | Fvf::texCoordSize3(0));
  for (int face = 0; face < 6; ++face) {
    const float* d = directions[face];
    // All corners carry the same direction, so every pixel samples the middle of one face. Pixel
    // centres lie at whole coordinates in Direct3D 9 screen space, so -0.5 to 15.5 covers pixels 0
    // to 15 exactly.
    const V quad[4] = {{-0.5f, -0.5f, 0.5f, 1, d[0], d[1], d[2]},
                       {15.5f, -0.5f, 0.5f, 1, d[0], d[1], d[2]},
                       {-0.5f, 15.5f, 0.5f, 1, d[0], d[1], d[2]},
                       {15.5f, 15.5f, 0.5f, 1, d[0], d[1], d[2]}};
    clear(0);
    device_->drawPrimitiveUP(PrimitiveType::TriangleStrip, 2, quad, sizeof(V));
    EXPECT_EQ(pixel(4, 4), colors[face]) << "face " << face;
  }
  device_->setTexture(0, nullptr);
}

TEST_F(GfxTargetTest, FloatTargetsKeepRangeAndSampleWithDefaults) {
  Ref<Texture> wide(renderTexture(Format::A16B16G16R16F));
  Ref<Texture> single(renderTexture(Format::R32F));
  Ref<Surface> sw, ss;
  wide->getSurfaceLevel(0, sw.out());
  single->getSurfaceLevel(0, ss.out());
  device_->setRenderTarget(0, sw);
  // Each value is exact in half precision, and 2.5, -1 and 8 lie outside 0 to 1, so a target that
  // clamped would be caught.
  drawWithPixelShader(
      "layout(location = 0) out vec4 c;\nvoid main() { c = vec4(2.5, -1.0, 0.25, 8.0); }\n");
  const std::vector<uint8_t> halves = readSurface(sw);
  uint16_t h[4];
  std::memcpy(h, halves.data(), sizeof(h));
  EXPECT_FLOAT_EQ(halfToFloat(h[0]), 2.5f);
  EXPECT_FLOAT_EQ(halfToFloat(h[1]), -1.0f);
  EXPECT_FLOAT_EQ(halfToFloat(h[2]), 0.25f);
  EXPECT_FLOAT_EQ(halfToFloat(h[3]), 8.0f);

  device_->setRenderTarget(0, ss);
  drawWithPixelShader(
      "layout(location = 0) out vec4 c;\nvoid main() { c = vec4(0.375, 0.5, 0.5, 0.5); }\n");
  const std::vector<uint8_t> floats = readSurface(ss);
  float value = 0;
  std::memcpy(&value, floats.data(), 4);
  EXPECT_FLOAT_EQ(value, 0.375f);

  // Sampled, the one-channel target reads (r, 1, 1, 1).
  Ref<Surface> back;
  device_->getBackBuffer(0, 0, BackBufferType::Mono, back.out());
  device_->setRenderTarget(0, back);
  back.reset();
  device_->setTexture(0, single);
  tss(0, TextureStageState::ColorOp, TextureOp::SelectArg1);
  tss(0, TextureStageState::AlphaOp, TextureOp::SelectArg1);
  clear(0);
  drawTexturedFull();
  // 0.375 x 255 = 95.6, which rounds to 96 = 0x60 in red. Green, blue and alpha are missing from
  // the format and read as 1.
  EXPECT_COLOR(pixel(3, 3), 0xFF60FFFFu);
}

TEST_F(GfxTargetTest, StretchRectCopiesFilteredOrNot) {
  // A 16x16 frame of vertical stripes: even columns black, odd columns white.
  clear(0xFF000000);
  for (uint32_t x = 1; x < kWidth; x += 2)
    drawRect(static_cast<float>(x), 0, static_cast<float>(x + 1), kHeight, 0xFFFFFFFF);
  Ref<Surface> back;
  device_->getBackBuffer(0, 0, BackBufferType::Mono, back.out());
  Ref<Texture> half(renderTexture(Format::A8R8G8B8, 8));
  Ref<Surface> target;
  half->getSurfaceLevel(0, target.out());

  // Halving 16 columns to 8 puts the centre of target pixel 0 at source coordinate 1.0, midway
  // between columns 0 and 1: (0 + 255) / 2 = 127.5, about 0x80.
  ASSERT_EQ(device_->stretchRect(back, nullptr, target, nullptr, TextureFilter::Linear),
            Result::Ok);
  EXPECT_COLOR(firstPixel(target), 0xFF808080u) << "two columns averaged";
  ASSERT_EQ(device_->stretchRect(back, nullptr, target, nullptr, TextureFilter::Point), Result::Ok);
  const uint32_t pointValue = firstPixel(target);
  // The sample position falls on the border between a black and a white column, so either may be
  // picked, but a grey would mean that filtering took place.
  EXPECT_TRUE(pointValue == 0xFF000000u || pointValue == 0xFFFFFFFFu) << hex(pointValue);

  // Same-size rectangle copy, then into a cube face.
  const Rect from{1, 0, 9, 8};
  const Rect to{0, 0, 8, 8};
  // Both rectangles are 8 x 8, so nothing is scaled and source column 1 lands in column 0. If the
  // source rectangle were ignored, black column 0 would show instead.
  ASSERT_EQ(device_->stretchRect(back, &from, target, &to, TextureFilter::Point), Result::Ok);
  EXPECT_EQ(firstPixel(target), 0xFFFFFFFFu) << "column 1 is white";
  Ref<CubeTexture> cube;
  ASSERT_EQ(device_->createCubeTexture(8, 1, Usage::RenderTarget, Format::A8R8G8B8, Pool::Default,
                                       cube.out()),
            Result::Ok);
  Ref<Surface> face;
  cube->getCubeMapSurface(CubeFace::NegativeZ, 0, face.out());
  ASSERT_EQ(device_->stretchRect(target, nullptr, face, nullptr, TextureFilter::None), Result::Ok);
  EXPECT_EQ(firstPixel(face), 0xFFFFFFFFu);

  // Refused: a rectangle outside the source, a system-memory destination, a surface onto itself.
  const Rect outside{8, 8, 24, 24};
  EXPECT_EQ(device_->stretchRect(back, &outside, target, nullptr, TextureFilter::Point),
            Result::InvalidCall);
  Ref<Surface> plain;
  device_->createOffscreenPlainSurface(8, 8, Format::A8R8G8B8, Pool::SystemMem, plain.out());
  EXPECT_EQ(device_->stretchRect(back, nullptr, plain, nullptr, TextureFilter::Point),
            Result::InvalidCall);
  EXPECT_EQ(device_->stretchRect(target, nullptr, target, nullptr, TextureFilter::Point),
            Result::InvalidCall);
  EXPECT_EQ(device_->getRenderTargetData(back, plain), Result::InvalidCall) << "sizes differ";
}

TEST_F(GfxTargetTest, SharedDepthStencilWithATextureTarget) {
  // Depth written while drawing the frame is tested while drawing into a texture.
  clear(0xFF000000, 1.0f);
  drawRect(0, 0, 8, 16, 0xFFFFFFFF, 0.25f);
  Ref<Texture> color(renderTexture(Format::A8R8G8B8));
  Ref<Surface> surface;
  color->getSurfaceLevel(0, surface.out());
  device_->setRenderTarget(0, surface);
  // Clears colour only. Clearing depth here as well would wipe the values left by the frame, which
  // are what the test is about.
  device_->clear(0, nullptr, ClearFlags::Target, 0xFF000000, 1, 0);
  rs(RenderState::ZFunc, Compare::Less);
  // At depth 0.5 the rectangle fails against 0.25 on the left half and passes against 1.0 on the
  // right half.
  drawRect(0, 0, 16, 16, 0xFF00FF00, 0.5f);
  const std::vector<uint8_t> bytes = readSurface(surface);
  uint32_t left = 0, right = 0;
  // Pixels 2 and 12 of the first row, four bytes each, one on either side of the edge at x = 8.
  std::memcpy(&left, bytes.data() + 2 * 4, 4);
  std::memcpy(&right, bytes.data() + 12 * 4, 4);
  EXPECT_EQ(left, 0xFF000000u) << "behind the frame's depth";
  EXPECT_EQ(right, 0xFF00FF00u);
}

TEST_F(GfxTargetTest, OcclusionQueryCountsSamplesWithoutBlocking) {
  // With no place to put a query, the call only asks whether the type is supported.
  ASSERT_EQ(device_->createQuery(QueryType::Occlusion, nullptr), Result::Ok);
  Ref<Query> query;
  ASSERT_EQ(device_->createQuery(QueryType::Occlusion, query.out()), Result::Ok);
  uint32_t count = 0;
  EXPECT_EQ(query->getData(&count, sizeof(count), 0), Result::InvalidCall) << "never issued";

  // Counts the samples of one rectangle drawn at depth z. The variable count belongs to the test
  // and is not reset between calls, so the check on result is what tells a fresh answer from an
  // old one.
  auto counted = [&](float z) {
    query->issue(Issue::Begin);
    drawRect(2, 3, 6, 8, 0xFFFFFFFF, z);  // 4 x 5 pixels
    query->issue(Issue::End);
    // Polled as a frame loop would: the answer comes once the GPU (here llvmpipe's threads)
    // has finished, and until then the call says "not ready" at once.
    Result result = Result::False;
    // Sleeping 1 ms between at most 5000 polls gives the GPU about five seconds. After that the
    // test fails instead of hanging.
    for (int i = 0; i < 5000 && result == Result::False; ++i) {
      result = query->getData(&count, sizeof(count), GetData::Flush);
      if (result == Result::False) SDL_Delay(1);
    }
    EXPECT_EQ(result, Result::Ok);
    return count;
  };
  clear(0, 0.5f);
  rs(RenderState::ZFunc, Compare::Less);
  // 0.25 is less than the cleared 0.5, so all 4 x 5 = 20 pixels pass. The second rectangle at 0.75
  // is behind both the cleared depth and the first rectangle, so it counts 0.
  EXPECT_EQ(counted(0.25f), 20u);
  EXPECT_EQ(counted(0.75f), 0u) << "hidden behind the depth";
}

}  // namespace
}  // namespace gfxtest
