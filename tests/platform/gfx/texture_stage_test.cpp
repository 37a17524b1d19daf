// Fixed-function texture stages: each operation and argument, results to the temporary
// register, chained stages, bump environment mapping and projected coordinates.
#include "gfx_fixture.h"

namespace gfxtest {
namespace {

// Keeps a one-colour texture on stage 0 and a texture factor set, so that a test only has to
// program stages with stage() and compare what drawn() returns. Since the texture is uniform,
// coordinates and filtering have no say in the result.
class GfxStageFixture : public GfxDeviceTest {
 protected:
  // Diffuse and factor share the alpha 0x40, which is why blending by either alpha expects the
  // same colour in the operation table.
  static constexpr uint32_t kTexel = 0x80C06030, kDiffuse = 0x40804020, kFactor = 0x40202020;

  void SetUp() override {
    GfxDeviceTest::SetUp();
    texture_ = solidTexture(kTexel);
    ASSERT_NE(texture_, nullptr);
    device_->setTexture(0, texture_);
    rs(RenderState::TextureFactor, kFactor);
  }
  void TearDown() override {
    // The device lets go of the texture before the fixture gives up its own reference. Both checks
    // are needed because TearDown also runs after a SetUp that failed partway.
    if (device_) device_->setTexture(0, nullptr);
    if (texture_) texture_->release();
    GfxDeviceTest::TearDown();
  }
  void stage(uint32_t index, TextureOp op, uint32_t arg1, uint32_t arg2,
             uint32_t arg0 = TextureArg::Current) {
    // Colour and alpha get the same operation and arguments, so one formula explains all four
    // channels of an expected value.
    for (bool alpha : {false, true}) {
      tss(index, alpha ? TextureStageState::AlphaOp : TextureStageState::ColorOp, op);
      tss(index, alpha ? TextureStageState::AlphaArg1 : TextureStageState::ColorArg1, arg1);
      tss(index, alpha ? TextureStageState::AlphaArg2 : TextureStageState::ColorArg2, arg2);
      tss(index, alpha ? TextureStageState::AlphaArg0 : TextureStageState::ColorArg0, arg0);
    }
  }
  uint32_t drawn() {
    clear(0);
    drawTexturedFull(kDiffuse);
    return pixel(8, 8);
  }

  Texture* texture_ = nullptr;
};

using GfxStageTest = WithAndWithoutStateCache<GfxStageFixture>;

TEST_P(GfxStageTest, EachOperationOnTextureAndDiffuse) {
  // In red, Modulate gives 192 x 128 / 255 = 96 = 0x60. AddSigned gives 192 + 128 - 127.5, about
  // 0xC0, and its blue, 48 + 32 - 127.5, is held at 0. AddSmooth takes the product off the sum:
  // 192 + 128 - 96 = 224 = 0xE0.
  struct Case {
    TextureOp op;
    // DotProduct3 shifts each colour channel by -0.5, sums the products and multiplies by 4:
    // (0.0005 + 0.0308 + 0.1168) x 4 = 0.592, which is 151 = 0x97, written to all four channels.
    uint32_t expected;
  };
  // Texture 0x80C06030, diffuse 0x40804020, factor 0x40202020 (ARGB).
  const Case cases[] = {
      {TextureOp::SelectArg1, 0x80C06030},
      {TextureOp::SelectArg2, 0x40804020},
      {TextureOp::Modulate, 0x20601806},
      {TextureOp::Modulate2x, 0x40C1300C},
      {TextureOp::Modulate4x, 0x81FF6018},
      {TextureOp::Add, 0xC0FFA050},
      {TextureOp::AddSigned, 0x40C02000},
      {TextureOp::AddSigned2x, 0x81FF4100},
      {TextureOp::Subtract, 0x40402010},
      {TextureOp::AddSmooth, 0xA0E0884A},
      {TextureOp::BlendDiffuseAlpha, 0x50904824},
      {TextureOp::BlendTextureAlpha, 0x60A05028},
      {TextureOp::BlendFactorAlpha, 0x50904824},
      {TextureOp::MultiplyAdd, 0x60803826},
      {TextureOp::Lerp, 0x50884422},
      {TextureOp::DotProduct3, 0x97979797},
  };
  for (const Case& c : cases) {
    // The factor goes in as the third argument, which matters to MultiplyAdd and Lerp. In red,
    // MultiplyAdd gives 32 + 96 = 128 = 0x80, and Lerp weighs texture against diffuse by 32/255:
    // 24 + 112 = 136 = 0x88.
    stage(0, c.op, TextureArg::Texture, TextureArg::Diffuse, TextureArg::TFactor);
    EXPECT_COLOR(drawn(), c.expected) << "op " << static_cast<int>(c.op);
  }
}

TEST_P(GfxStageTest, ArgumentsAndModifiers) {
  struct Case {
    uint32_t arg;
    uint32_t expected;
  };
  // Complement takes each channel from 0xFF, so 0x80C06030 becomes 0x7F3F9FCF. AlphaReplicate
  // copies the texture's alpha 0x80 into every channel.
  const Case cases[] = {
      {TextureArg::TFactor, kFactor},
      {TextureArg::Diffuse, kDiffuse},
      {TextureArg::Current, kDiffuse},     // stage 0: current is the diffuse colour
      {TextureArg::Specular, 0x00000000},  // no specular in the vertex
      {TextureArg::Texture | TextureArg::Complement, 0x7F3F9FCF},
      {TextureArg::Texture | TextureArg::AlphaReplicate, 0x80808080},
  };
  for (const Case& c : cases) {
    stage(0, TextureOp::SelectArg1, c.arg, TextureArg::Diffuse);
    EXPECT_COLOR(drawn(), c.expected) << "arg " << c.arg;
  }
}

TEST_P(GfxStageTest, ChainedStagesAndTheTemporaryRegister) {
  // Stage 0 keeps the texture in temp; stage 1 takes the factor; stage 2 adds temp back.
  stage(0, TextureOp::SelectArg1, TextureArg::Texture, TextureArg::Diffuse);
  tss(0, TextureStageState::ResultArg, TextureArg::Temp);
  stage(1, TextureOp::SelectArg1, TextureArg::TFactor, TextureArg::Current);
  stage(2, TextureOp::Add, TextureArg::Temp, TextureArg::Current);
  // Texture plus factor, channel by channel: 0x80 + 0x40 = 0xC0, 0xC0 + 0x20 = 0xE0, 0x60 + 0x20 =
  // 0x80, 0x30 + 0x20 = 0x50. This holds only if stage 1 leaves temp alone.
  EXPECT_COLOR(drawn(), 0xC0E08050);

  // A disabled colour operation ends the chain, whatever follows.
  tss(1, TextureStageState::ColorOp, TextureOp::Disable);
  // Stage 1 still has its alpha operation and stage 2 its Add, and neither may show in the result.
  EXPECT_COLOR(drawn(), kDiffuse) << "stage 0 only wrote temp, current stays diffuse";
}

TEST_P(GfxStageTest, UntexturedStagePassesTheColourOn) {
  device_->setTexture(0, nullptr);
  // Asks for texture times diffuse with no texture bound. If the missing texture read as black the
  // result would be 0, but the diffuse colour has to come through unchanged.
  stage(0, TextureOp::Modulate, TextureArg::Texture, TextureArg::Diffuse);
  EXPECT_COLOR(drawn(), kDiffuse);
  stage(0, TextureOp::SelectArg1, TextureArg::TFactor, TextureArg::Diffuse);
  EXPECT_COLOR(drawn(), kFactor) << "arguments other than the texture still work";
}

TEST_P(GfxStageTest, BumpEnvironmentMapOffsetsTheNextStage) {
  // Stage 0: a V8U8 bump map of (du, dv) = (0.5, 0); stage 1 samples a 2x1 texture at u 0.25,
  // which the bump matrix moves to 0.75, the second texel.
  const uint8_t bump[2] = {64, 0};
  Ref<Texture> bumpMap(makeTexture(1, 1, Format::V8U8, bump, 2));
  const uint32_t texels[2] = {0xFFFF0000, 0xFF0000FF};
  Ref<Texture> lookup(makeTexture(2, 1, Format::A8R8G8B8, texels, 4));
  ASSERT_TRUE(bumpMap && lookup);
  device_->setTexture(0, bumpMap);
  device_->setTexture(1, lookup);
  tss(0, TextureStageState::ColorOp, TextureOp::BumpEnvMap);
  tss(0, TextureStageState::AlphaOp, TextureOp::SelectArg2);
  // The vertices carry a single coordinate set, so stage 1 has to be pointed at set 0 instead of
  // its own.
  tss(1, TextureStageState::TexCoordIndex, 0);
  stage(1, TextureOp::SelectArg1, TextureArg::Texture, TextureArg::Current);
  const ScreenTexVertex quad[4] = {{-0.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, 0.25f, 0.5f},
                                   {15.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, 0.25f, 0.5f},
                                   {-0.5f, 15.5f, 0.5f, 1, 0xFFFFFFFF, 0.25f, 0.5f},
                                   {15.5f, 15.5f, 0.5f, 1, 0xFFFFFFFF, 0.25f, 0.5f}};
  device_->setFVF(kScreenTexFvf);
  struct Case {
    float m00;
    uint32_t expected;
  };
  // With m00 = 0 the coordinate stays at 0.25, in the red texel. With m00 = 1 it moves by du to
  // about 0.75, in the blue one.
  for (const Case& c : {Case{0.0f, 0xFFFF0000u}, Case{1.0f, 0xFF0000FFu}}) {
    // Stage states are 32-bit integers, so the matrix entry is passed as the bit pattern of the
    // float: 1.0 travels as 0x3F800000.
    tss(0, TextureStageState::BumpEnvMat00, floatBits(c.m00));
    clear(0);
    device_->drawPrimitiveUP(PrimitiveType::TriangleStrip, 2, quad, sizeof(ScreenTexVertex));
    EXPECT_COLOR(pixel(8, 8), c.expected) << "m00 " << c.m00;
  }
  device_->setTexture(0, nullptr);
  // TearDown clears stage 0 only, so stage 1 has to be unbound here, before the local texture goes
  // out of scope.
  device_->setTexture(1, nullptr);
}

TEST_P(GfxStageTest, ProjectedCoordinatesDivideByTheLastComponent) {
  // 2x1 texture: red left, blue right; (s, t, r, q) = (0.5, 0.5, 0, 2).
  const uint32_t texels[2] = {0xFFFF0000, 0xFF0000FF};
  Ref<Texture> texture(makeTexture(2, 1, Format::A8R8G8B8, texels, 4));
  device_->setTexture(0, texture);
  // The stage shows the texture alone, so the pixel tells directly which of the two texels was
  // picked.
  stage(0, TextureOp::SelectArg1, TextureArg::Texture, TextureArg::Diffuse);
  const ScreenTex4Vertex quad[4] = {{-0.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, 0.5f, 0.5f, 0, 2},
                                    {15.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, 0.5f, 0.5f, 0, 2},
                                    {-0.5f, 15.5f, 0.5f, 1, 0xFFFFFFFF, 0.5f, 0.5f, 0, 2},
                                    {15.5f, 15.5f, 0.5f, 1, 0xFFFFFFFF, 0.5f, 0.5f, 0, 2}};
  device_->setFVF(kScreenTex4Fvf);
  struct Case {
    uint32_t flags, expected;
  };
  // s = 0.5: 0.5 / 2 = 0.25 -> red when projected; 0.5 unprojected with point sampling -> blue.
  const Case cases[] = {{TextureTransform::Disable, 0xFF0000FF},
                        {TextureTransform::Count4 | TextureTransform::Projected, 0xFFFF0000},
                        {TextureTransform::Projected, 0xFFFF0000}};  // no count: by w
  for (const Case& c : cases) {
    tss(0, TextureStageState::TextureTransformFlags, c.flags);
    clear(0);
    device_->drawPrimitiveUP(PrimitiveType::TriangleStrip, 2, quad, sizeof(ScreenTex4Vertex));
    EXPECT_COLOR(pixel(8, 8), c.expected) << "flags " << c.flags;
  }
  device_->setTexture(0, nullptr);
}

TEST_P(GfxStageTest, LightingWithoutLightsGivesEmissiveAndDiffuseAlpha) {
  device_->setTexture(0, nullptr);
  rs(RenderState::Lighting, 1);
  // The global ambient is 0x20 in each colour channel, but the material reflects it in red only.
  // Red is 0.25 + 32/255 = 0.375, or 0x60; green is the emissive 0.5, or 0x80; blue stays 0.
  rs(RenderState::Ambient, 0xFF202020);
  Material material{};
  material.emissive = {0.25f, 0.5f, 0.0f, 0.0f};
  material.ambient = {1.0f, 0.0f, 0.0f, 0.0f};
  material.diffuse = {0, 0, 0, 0.5f};
  device_->setMaterial(&material);
  struct V {
    float x, y, z;
  };
  const V quad[4] = {{-1, 1, 0.5f}, {1, 1, 0.5f}, {-1, -1, 0.5f}, {1, -1, 0.5f}};
  // The vertices have neither colour nor normal, so everything in the result has to come from the
  // material and the ambient state.
  device_->setFVF(Fvf::Xyz);
  clear(0);
  device_->drawPrimitiveUP(PrimitiveType::TriangleStrip, 2, quad, sizeof(V));
  // rgb = emissive + ambient x global ambient; alpha = material diffuse alpha.
  EXPECT_COLOR(pixel(8, 8), 0x80608000u);
}

TEST_P(GfxStageTest, SpecularIsAddedAfterTheStagesWhenEnabled) {
  struct V {
    float x, y, z, rhw;
    uint32_t diffuse, specular;
  };
  const V quad[4] = {{-0.5f, -0.5f, 0.5f, 1, 0x80404040, 0xFF201000},
                     {15.5f, -0.5f, 0.5f, 1, 0x80404040, 0xFF201000},
                     {-0.5f, 15.5f, 0.5f, 1, 0x80404040, 0xFF201000},
                     {15.5f, 15.5f, 0.5f, 1, 0x80404040, 0xFF201000}};
  device_->setFVF(Fvf::XyzRhw | Fvf::Diffuse | Fvf::Specular);
  stage(0, TextureOp::SelectArg1, TextureArg::Diffuse, TextureArg::Current);
  // When enabled, 0x201000 is added to 0x404040 and gives 0x605040. The specular alpha of 0xFF
  // must not leak into the 0x80 of the result.
  for (uint32_t enable : {0u, 1u}) {
    rs(RenderState::SpecularEnable, enable);
    clear(0);
    device_->drawPrimitiveUP(PrimitiveType::TriangleStrip, 2, quad, sizeof(V));
    EXPECT_COLOR(pixel(8, 8), enable ? 0x80605040u : 0x80404040u)
        << "alpha keeps the diffuse value";
  }
}

TEST_P(GfxStageTest, FixedVertexStageFeedsAPixelProgramReadingEveryLocation) {
  std::string inputs;
  // Declares all sixteen locations, whether main reads them or not. OpenGL leaves an input
  // undefined if the stage before does not write it, so the vertex stage has to supply each one
  // that is read.
  for (int i = 0; i < 16; ++i)
    inputs += "layout(location = " + std::to_string(i) + ") in vec4 v" + std::to_string(i) + ";\n";
  Ref<PixelShader> ps;
  ASSERT_EQ(
      device_->createPixelShader(
          pixelProgram(inputs +
                       "layout(location = 0) out vec4 c;\n"
                       "void main() { c = vec4(v10.rgb * v12.x + v8.rgb + v15.rgb, v0.y); }\n"),
          ps.out()),
      Result::Ok);
  // v8 and v15 are added to the colour and must read as 0, and v12 multiplies it and must be 1.
  // Otherwise the diffuse 0x804020 would not arrive unchanged.
  device_->setPixelShader(ps);
  clear(0);
  // Diffuse 0x40804020 through COLOR0, fog (location 12) defaults to 1, TEXCOORD0.y = 1 at the
  // bottom edge of the quad and 0 at the top.
  drawTexturedFull(kDiffuse);
  EXPECT_COLOR(pixel(8, 0), 0x08804020u);  // v at the first row centre: 0.5 / 16
  device_->setPixelShader(nullptr);
}

TEST_P(GfxStageTest, VertexShaderFeedsFixedPixelStages) {
  // The shader writes only TEXCOORD0 (the 1x1 texture's coordinates): the stages read the
  // texture through it, and the diffuse colour it does not write reads as white.
  ASSERT_NO_FATAL_FAILURE(useClipSpaceVertexShader(true));
  const float quad[4][6] = {{-1, 1, 0.5f, 1, 0, 0},
                            {1, 1, 0.5f, 1, 1, 0},
                            {-1, -1, 0.5f, 1, 0, 1},
                            {1, -1, 0.5f, 1, 1, 1}};
  struct Case {
    uint32_t arg1, arg2;
    TextureOp op;
    uint32_t expected;
  };
  // The first case shows the default white directly. The second multiplies the texel by it, which
  // leaves kTexel unchanged, so a default of black would fail both.
  const Case cases[] = {
      {TextureArg::Diffuse, TextureArg::Current, TextureOp::SelectArg1, 0xFFFFFFFF},
      {TextureArg::Texture, TextureArg::Diffuse, TextureOp::Modulate, kTexel},
      {TextureArg::TFactor, TextureArg::Texture, TextureOp::SelectArg1, kFactor}};
  for (const Case& c : cases) {
    stage(0, c.op, c.arg1, c.arg2);
    clear(0);
    ASSERT_EQ(device_->drawPrimitiveUP(PrimitiveType::TriangleStrip, 2, quad, sizeof(quad[0])),
              Result::Ok);
    EXPECT_COLOR(pixel(3, 3), c.expected) << "arg1 " << c.arg1;
  }
}

// Bool() supplies false and true, so each test above runs twice and must give the same pixels both
// times.
INSTANTIATE_TEST_SUITE_P(StateCache, GfxStageTest, ::testing::Bool(), stateCacheName);

}  // namespace
}  // namespace gfxtest
