// Conventions pinned by small fixtures: colours, row order, pixel centres, depth range,
// cull winding and the defaults of formats with missing channels.
#include <cmath>

#include "gfx_fixture.h"

namespace gfxtest {
namespace {

using ConventionsTest = WithAndWithoutStateCache<GfxDeviceTest>;

// The colour is a 32-bit ARGB value stored in little-endian order, so the lowest byte, blue, comes
// first in memory. Four different byte values make any swapped pair visible.
TEST_P(ConventionsTest, ClearColourReadsBackAsBgraBytes) {
  clear(0x80FF4020);
  Ref<Surface> back;
  ASSERT_EQ(device_->getBackBuffer(0, 0, BackBufferType::Mono, back.out()), Result::Ok);
  const std::vector<uint8_t> bytes = readSurface(back);
  back.reset();
  EXPECT_EQ(bytes[0], 0x20);  // blue
  EXPECT_EQ(bytes[1], 0x40);  // green
  EXPECT_EQ(bytes[2], 0xFF);  // red
  EXPECT_EQ(bytes[3], 0x80);  // alpha
}

TEST_P(ConventionsTest, BackBufferLockReadsTheFrameTopRowFirst) {
  clear(0xFF000000);
  // Only the first row is green, so a frame handed out upside down would have the green row at the
  // end.
  drawRect(0, 0, kWidth, 1, 0xFF00FF00);
  Ref<Surface> back;
  ASSERT_EQ(device_->getBackBuffer(0, 0, BackBufferType::Mono, back.out()), Result::Ok);
  LockedRect locked{};
  ASSERT_EQ(back->lockRect(&locked, nullptr, Lock::ReadOnly), Result::Ok);
  uint32_t first = 0, last = 0;
  std::memcpy(&first, locked.bits, 4);
  // The last row is found through the pitch, as locked rows may be longer than kWidth * 4 bytes.
  std::memcpy(&last, static_cast<uint8_t*>(locked.bits) + (kHeight - 1) * locked.pitch, 4);
  back->unlockRect();
  back.reset();
  EXPECT_EQ(first, 0xFF00FF00u);
  EXPECT_EQ(last, 0xFF000000u);
}

TEST_P(ConventionsTest, ClipSpaceTopIsRowZero) {
  PixelShader* ps = nullptr;
  ASSERT_EQ(device_->createPixelShader(constantColorPixel(), &ps), Result::Ok);
  hold(ps);
  // An ASSERT inside a helper only leaves the helper; this macro stops the test as well.
  ASSERT_NO_FATAL_FAILURE(useClipSpaceVertexShader());
  // Upper half of clip space: y from 0 to 1.
  const float quad[4][4] = {{-1, 1, 0.5f, 1}, {1, 1, 0.5f, 1}, {-1, 0, 0.5f, 1}, {1, 0, 0.5f, 1}};
  clear(0xFF000000);
  device_->setPixelShader(ps);
  const float red[4] = {1, 0, 0, 1};
  device_->setPixelShaderConstantF(0, red, 1);
  // Four vertices form a strip of two triangles, and the stride of 16 bytes is one position of
  // four floats.
  ASSERT_EQ(device_->drawPrimitiveUP(PrimitiveType::TriangleStrip, 2, quad, 16), Result::Ok);
  EXPECT_EQ(pixel(3, 0), 0xFFFF0000u);
  // The rows on either side of the middle pin the edge exactly: y = 0 falls between kHeight / 2 -
  // 1 and kHeight / 2.
  EXPECT_EQ(pixel(3, kHeight / 2 - 1), 0xFFFF0000u);
  EXPECT_EQ(pixel(3, kHeight / 2), 0xFF000000u);
}

TEST_P(ConventionsTest, HalfTexelOffsetQuadCopiesTextureExactly) {
  std::vector<uint32_t> texels(kWidth * kHeight);
  // The unsigned product wraps, and its low 24 bits give neighbouring texels unrelated colours, so
  // a picture shifted by one texel cannot pass. Alpha stays 0xFF throughout.
  for (uint32_t i = 0; i < texels.size(); ++i)
    texels[i] = 0xFF000000u | (i * 2654435761u & 0xFFFFFF);
  Ref<Texture> texture(makeTexture(kWidth, kHeight, Format::A8R8G8B8, texels.data(), 4));
  ASSERT_NE(texture, nullptr);
  for (TextureFilter filter : {TextureFilter::Point, TextureFilter::Linear}) {
    device_->setSamplerState(0, SamplerState::MinFilter, static_cast<uint32_t>(filter));
    device_->setSamplerState(0, SamplerState::MagFilter, static_cast<uint32_t>(filter));
    device_->setTexture(0, texture);
    // SelectArg1 passes the texture colour on unmodified, so nothing else takes part in the
    // comparison.
    tss(0, TextureStageState::ColorOp, TextureOp::SelectArg1);
    tss(0, TextureStageState::AlphaOp, TextureOp::SelectArg1);
    // Pixels the quad misses keep alpha 0 and cannot match a texel, as all of those are opaque.
    clear(0);
    drawTexturedFull();
    const std::vector<uint32_t> pixels = frame();
    if (filter == TextureFilter::Point) {
      EXPECT_EQ(pixels, texels);
    } else {
      // Rows sit 1/256 pixel off centre (see the pixel offset), so a linear lookup may pick up
      // 1/256 of the next row.
      for (size_t i = 0; i < texels.size(); ++i) EXPECT_TRUE(near(pixels[i], texels[i], 1)) << i;
    }
  }
  device_->setTexture(0, nullptr);
}

TEST_P(ConventionsTest, DepthRunsFromZeroToOneAndClipsOutside) {
  struct Case {
    float z;
    bool visible;
  };
  const Case cases[] = {{0.0f, true}, {0.4f, true}, {0.6f, false}, {-0.01f, false}, {1.01f, false}};
  rs(RenderState::ZFunc, Compare::Less);
  for (const Case& c : cases) {
    // The buffer holds 0.5, so under Less a quad at 0.4 shows and one at 0.6 does not.
    clear(0xFF000000, 0.5f);
    // ZFunc less against 0.5, or always for the clipping cases outside 0..1.
    rs(RenderState::ZFunc, c.z < 0 || c.z > 1 ? Compare::Always : Compare::Less);
    drawFull(0xFFFFFFFF, c.z);
    EXPECT_EQ(pixel(8, 8), c.visible ? 0xFFFFFFFFu : 0xFF000000u) << "z " << c.z;
  }
}

// Multipass lighting tests depth for equality against an earlier pass, which may have been
// drawn without a shader. Both stages must round the transform the same way.
TEST_P(ConventionsTest, PassesWithAndWithoutAShaderMeetAtEqualDepth) {
  // A tilted triangle under a perspective projection, as row-vector matrices.
  const float n = 0.37f, f = 123.4f, c = std::cos(0.61f), s = std::sin(0.61f);
  // Turns about the y axis and then moves to z = 3.3, which puts the triangle in front of the
  // camera with a depth that changes from pixel to pixel. Rounding differences would hardly show
  // on a triangle facing the camera.
  const Matrix world{{{c, 0, s, 0}, {0, 1, 0, 0}, {-s, 0, c, 0}, {0.13f, -0.07f, 3.3f, 1}}};
  const Matrix projection{
      {{1.3f, 0, 0, 0}, {0, 1.7f, 0, 0}, {0, 0, f / (f - n), 1}, {0, 0, -n * f / (f - n), 0}}};
  device_->setTransform(TransformType::World, &world);
  device_->setTransform(TransformType::Projection, &projection);
  // The shader's constants: world x projection transposed, one row per register.
  float registers[4][4] = {};
  // Each register yields one clip-space component as a dot product with the position. Register 3,
  // for example, becomes (s, 0, c, 3.3), which gives w, the distance along the view axis.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += world.m[j][k] * projection.m[k][i];
      registers[i][j] = sum;
    }
  device_->setVertexShaderConstantF(0, &registers[0][0], 4);
  // The form compiled stages take for mul(matrix, position) with row-major packing.
  Ref<VertexShader> shader;
  // A vector multiplied from the left takes the dot product with each matrix column, and the
  // registers are those columns. The shader ignores the vertex colour and writes green, while the
  // vertices are red, so the colour of a pixel tells which pass drew it last.
  ASSERT_EQ(device_->createVertexShader(
                vertexProgram("layout(location = 0) in vec4 pos;\n"
                              "layout(location = 10) out vec4 color;\n"
                              "void main() {\n"
                              "  gl_Position = vec4(pos.xyz, 1.0) * mat4(dx9_vc[0], dx9_vc[1], "
                              "dx9_vc[2], dx9_vc[3]);\n"
                              "  color = vec4(0.0, 1.0, 0.0, 1.0);\n"
                              "  for (int i = 0; i < 6; ++i) gl_ClipDistance[i] = dot(gl_Position, "
                              "dx9_clipPlane[i]);\n"
                              "  gl_Position.xy += dx9_pixelOffset * gl_Position.w;\n"
                              "}\n"),
                shader.out()),
            Result::Ok);
  // One declaration serves both passes, so they read the same vertices. It has to match the struct
  // Vertex below: three floats, then the colour at byte 12.
  const VertexElement elements[] = {
      {0, 0, DeclType::Float3, DeclMethod::Default, DeclUsage::Position, 0},
      {0, 12, DeclType::D3DColor, DeclMethod::Default, DeclUsage::Color, 0},
      declEnd()};
  Ref<VertexDeclaration> declaration;
  ASSERT_EQ(device_->createVertexDeclaration(elements, declaration.out()), Result::Ok);
  device_->setVertexDeclaration(declaration);
  struct Vertex {
    float x, y, z;
    uint32_t color;
  };
  const Vertex triangle[3] = {{-1.7f, -1.3f, 0.2f, 0xFFFF0000},
                              {1.9f, -1.1f, -0.9f, 0xFFFF0000},
                              {0.1f, 1.8f, 1.3f, 0xFFFF0000}};
  // A null shader selects the fixed-function transform, which uses the World and Projection
  // matrices set above instead of the registers.
  auto draw = [&](VertexShader* with) {
    device_->setVertexShader(with);
    ASSERT_EQ(device_->drawPrimitiveUP(PrimitiveType::TriangleList, 1, triangle, sizeof(Vertex)),
              Result::Ok);
  };
  // Both orders are tried, since either kind of pass may be the one that lays down the depth.
  for (bool shaderFirst : {false, true}) {
    clear(0xFF000000, 1.0f);
    rs(RenderState::ZFunc, Compare::LessEqual);
    draw(shaderFirst ? shader.get() : nullptr);
    // Equal lets the second pass through only where its depth is exactly the stored one, so the
    // slightest difference in rounding leaves holes.
    rs(RenderState::ZFunc, Compare::Equal);
    draw(shaderFirst ? nullptr : shader.get());
    int first = 0, second = 0;
    // Counts the pixels still showing the first pass and those the second replaced. For
    // shaderFirst the first colour is green and the second red.
    for (uint32_t p : frame()) {
      first += p == (shaderFirst ? 0xFF00FF00u : 0xFFFF0000u);
      second += p == (shaderFirst ? 0xFFFF0000u : 0xFF00FF00u);
    }
    // Guards against an empty picture, in which no pixel of the first pass would be left either.
    EXPECT_GT(second, 40) << (shaderFirst ? "shader, then none" : "none, then shader");
    // A single pixel left from the first pass means that the two transforms disagreed there.
    EXPECT_EQ(first, 0) << (shaderFirst ? "shader, then none" : "none, then shader");
  }
  // Puts the device back to no shader and no declaration before the local references are dropped.
  device_->setVertexShader(nullptr);
  device_->setVertexDeclaration(nullptr);
}

TEST_P(ConventionsTest, CullModesNameTheOnScreenWinding) {
  // Top-left, top-right, bottom-left: clockwise as seen on screen.
  const ScreenVertex clockwise[3] = {
      {0, 0, 0.5f, 1, 0xFFFFFFFF}, {16, 0, 0.5f, 1, 0xFFFFFFFF}, {0, 16, 0.5f, 1, 0xFFFFFFFF}};
  // Swapping the last two corners reverses the winding but covers the same area, so one probe
  // pixel serves both triangles.
  const ScreenVertex counter[3] = {clockwise[0], clockwise[2], clockwise[1]};
  struct Case {
    CullMode mode;
    const ScreenVertex* vertices;
    bool drawn;
  };
  // A cull mode names the winding that is removed: Ccw keeps the clockwise triangle and drops the
  // other, Cw does the reverse, and None draws both.
  const Case cases[] = {{CullMode::Ccw, clockwise, true},  {CullMode::Ccw, counter, false},
                        {CullMode::Cw, clockwise, false},  {CullMode::Cw, counter, true},
                        {CullMode::None, clockwise, true}, {CullMode::None, counter, true}};
  device_->setFVF(kScreenFvf);
  for (const Case& c : cases) {
    clear(0xFF000000);
    rs(RenderState::CullMode, c.mode);
    device_->drawPrimitiveUP(PrimitiveType::TriangleList, 1, c.vertices, sizeof(ScreenVertex));
    // Pixel (2, 2) is well inside the triangle, whose slanted edge runs along x + y = 16.
    EXPECT_EQ(pixel(2, 2), c.drawn ? 0xFFFFFFFFu : 0xFF000000u)
        << "mode " << static_cast<int>(c.mode)
        << (c.vertices == clockwise ? " clockwise" : " counter");
  }
}

TEST_P(ConventionsTest, MissingChannelsSampleWithDirect3DDefaults) {
  const uint8_t byte = 0x40;
  const uint16_t half = 0x3400;  // 0.25
  const float one = 0.5f;
  // As signed bytes these are 64 and -64, each divided by 127.
  const uint8_t uv[2] = {0x40, 0xC0};  // +0.5, -0.5 (signed)
  struct Case {
    Format format;
    const void* data;
    uint32_t size;
    uint32_t expected;
  };
  // Each case is a single texel with its size in bytes and the colour it should give. L8 repeats
  // its value in red, green and blue with alpha 1, A8 leaves the colour black, and the float
  // formats fill the missing channels with 1. The fourth byte of X8R8G8B8 is 0 but must be
  // ignored, so alpha reads 0xFF. A value of 0.25 becomes 0x40 and 0.5 becomes 0x80.
  const Case cases[] = {
      {Format::L8, &byte, 1, 0xFF404040},
      {Format::A8, &byte, 1, 0x40000000},
      {Format::R16F, &half, 2, 0xFF40FFFF},
      {Format::R32F, &one, 4, 0xFF80FFFF},
      {Format::V8U8, uv, 2, 0xFF8000FF},  // (u, v, 1, 1) = (0.5, -0.5, 1, 1), clamped on output
      {Format::X8R8G8B8, "\x10\x20\x30\x00", 4, 0xFF302010},
  };
  tss(0, TextureStageState::ColorOp, TextureOp::SelectArg1);
  tss(0, TextureStageState::AlphaOp, TextureOp::SelectArg1);
  for (const Case& c : cases) {
    Ref<Texture> texture(makeTexture(1, 1, c.format, c.data, c.size));
    ASSERT_NE(texture, nullptr);
    device_->setTexture(0, texture);
    clear(0);
    drawTexturedFull();
    EXPECT_COLOR(pixel(4, 4), c.expected) << formatInfo(c.format).name;
    // Unbound before the reference is dropped, so that the device does not hold on to the texture
    // of an earlier case.
    device_->setTexture(0, nullptr);
    texture.reset();
  }
}

// Runs each test twice, with the parameter false and true, so a convention that holds in only one
// of the two modes is reported under that mode's name.
INSTANTIATE_TEST_SUITE_P(StateCache, ConventionsTest, ::testing::Bool(), stateCacheName);

}  // namespace
}  // namespace gfxtest
