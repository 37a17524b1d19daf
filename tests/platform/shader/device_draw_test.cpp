// Compiled and assembled programs drawn through the graphics device from their code text, with
// constants placed through the constant table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "../d3dx/device_fixture.h"
#include "compile_helpers.h"
#include "platform/shader/compile_cache.h"
#include "platform/shader/compile_server.h"

namespace {

// The tests turn HLSL or assembly into program text, give that text to the graphics device, draw
// on an 8 by 8 target and compare single pixels. SetUp turns culling and depth testing off and
// clears to opaque black, so an untouched pixel reads 0xFF000000. A test binds its shaders with
// useShaders or by hand, describes the vertex layout, sets constants and states, draws, and then
// reads backBuffer. Constants of compiled programs are placed by the register their table reports,
// those of the assembled program by the numbers in its text.
class DeviceDrawTest : public d3dxtest::SizedDeviceFixture<8, 8> {
 protected:
  // Serves as the row length when indexing the back buffer: pixel (x, y) is at y * kSize + x.
  static constexpr uint32_t kSize = kWidth;

  void SetUp() override {
    SizedDeviceFixture::SetUp();
    ASSERT_NE(nullptr, device_);
    // With culling off, the winding of the test triangles does not matter.
    device_->setRenderState(gfx::RenderState::CullMode, static_cast<uint32_t>(gfx::CullMode::None));
    device_->setRenderState(gfx::RenderState::ZEnable, 0);
    device_->clear(0, nullptr, gfx::ClearFlags::Target, 0xFF000000, 1, 0);
  }

  // When compilation fails the test is marked failed, but the text of an empty program still comes
  // back. The table is copied out only for callers that pass a pointer.
  std::string compile(const char* source, const char* profile,
                      shadercc::ConstantTable* table = nullptr) {
    const shadercc::CompiledShader compiled = shadertest::compileOrFail(source, profile);
    if (table) *table = compiled.table;
    return shadercc::disassembleShader(compiled.program);
  }

  std::string assemble(const char* text) {
    return shadercc::disassembleShader(shadertest::assembleOrFail(text));
  }

  // A failed ASSERT here returns from this helper and not from the test, so the calling test
  // carries on with whatever shaders were bound before.
  void useShaders(const std::string& vertexCode, const std::string& pixelCode) {
    gfx::Ref<gfx::VertexShader> vs;
    gfx::Ref<gfx::PixelShader> ps;
    ASSERT_EQ(gfx::Result::Ok, device_->createVertexShader(vertexCode, vs.out())) << vertexCode;
    ASSERT_EQ(gfx::Result::Ok, device_->createPixelShader(pixelCode, ps.out())) << pixelCode;
    device_->setVertexShader(vs);
    device_->setPixelShader(ps);
  }
};

// Four position floats take bytes 0 to 15, so the texture coordinates start at byte 16, as the
// vertex declaration below states.
struct TexturedVertex {
  float x, y, z, w;
  float u, v;
};

TEST_F(DeviceDrawTest, GeneratedStyleProgramsDrawWithTableConstants) {
  shadercc::ConstantTable vertexTable, pixelTable;
  // With row_major packing each of the four registers holds one row of MVP, which lets the 16
  // floats be uploaded row by row.
  const std::string vertexCode = compile(R"(#pragma pack_matrix (row_major)
    float4x4 MVP;
    struct VS_OUTPUT { float4 Position : POSITION; float4 TexCoord0 : TEXCOORD0; };
    VS_OUTPUT main(float4 position : POSITION, float2 uv : TEXCOORD0) {
      VS_OUTPUT output; output.Position = mul(MVP, position); output.TexCoord0 = float4(uv, 0, 1); return output;
    })",
                                         "vs_1_1", &vertexTable);
  const std::string pixelCode = compile(R"(
    float4 Unused; float4 Param0; sampler2D Sampler0;
    float4 main(float4 uv : TEXCOORD0) : COLOR0 { return tex2D(Sampler0, uv.xy) * Param0; })",
                                        "ps_2_0", &pixelTable);
  useShaders(vertexCode, pixelCode);
  const gfx::VertexElement elements[] = {
      {0, 0, gfx::DeclType::Float4, gfx::DeclMethod::Default, gfx::DeclUsage::Position, 0},
      {0, 16, gfx::DeclType::Float2, gfx::DeclMethod::Default, gfx::DeclUsage::TexCoord, 0},
      gfx::declEnd()};
  gfx::Ref<gfx::VertexDeclaration> declaration;
  ASSERT_EQ(gfx::Result::Ok, device_->createVertexDeclaration(elements, declaration.out()));
  device_->setVertexDeclaration(declaration);

  gfx::Ref<gfx::Texture> texture;
  ASSERT_EQ(gfx::Result::Ok, device_->createTexture(2, 2, 1, 0, gfx::Format::A8R8G8B8,
                                                    gfx::Pool::Managed, texture.out()));
  gfx::LockedRect locked{};
  ASSERT_EQ(gfx::Result::Ok, texture->lockRect(0, &locked, nullptr, 0));
  // In A8R8G8B8 the top row is red and green, the bottom row blue and white.
  const uint32_t texels[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  // Rows are copied one at a time, because the locked pitch may be larger than the 8 bytes that
  // two texels take.
  for (int y = 0; y < 2; ++y)
    std::memcpy(static_cast<uint8_t*>(locked.bits) + y * locked.pitch, &texels[y * 2], 8);
  texture->unlockRect(0);
  // The unit comes from the table, so the test does not depend on how the compiler numbers
  // samplers.
  const shadercc::SamplerBinding* sampler = pixelTable.findSampler("Sampler0");
  ASSERT_NE(nullptr, sampler);
  device_->setTexture(sampler->unit, texture);
  // Point filtering gives each quadrant of the target one pure texel colour; linear filtering
  // would blend neighbours and spoil the exact comparisons.
  device_->setSamplerState(sampler->unit, gfx::SamplerState::MinFilter,
                           static_cast<uint32_t>(gfx::TextureFilter::Point));
  device_->setSamplerState(sampler->unit, gfx::SamplerState::MagFilter,
                           static_cast<uint32_t>(gfx::TextureFilter::Point));

  // MVP rows: identity; Param0 halves red and keeps the rest.
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const float param[4] = {0.5f, 1, 1, 1};
  ASSERT_NE(nullptr, vertexTable.findConstant("MVP"));
  // A constant the program never reads gets no table entry, so registers have to be looked up by
  // name and not counted from the declarations.
  ASSERT_EQ(nullptr, pixelTable.findConstant("Unused"));
  device_->setVertexShaderConstantF(vertexTable.findConstant("MVP")->firstRegister, identity, 4);
  device_->setPixelShaderConstantF(pixelTable.findConstant("Param0")->firstRegister, param, 1);

  // The upper edge (y = 1) has v = 0, which puts the first texel row at the top of the target.
  const TexturedVertex quad[6] = {{-1, 1, 0.5f, 1, 0, 0},  {1, 1, 0.5f, 1, 1, 0},
                                  {-1, -1, 0.5f, 1, 0, 1}, {1, 1, 0.5f, 1, 1, 0},
                                  {1, -1, 0.5f, 1, 1, 1},  {-1, -1, 0.5f, 1, 0, 1}};
  ASSERT_EQ(gfx::Result::Ok, device_->drawPrimitiveUP(gfx::PrimitiveType::TriangleList, 2, quad,
                                                      sizeof(TexturedVertex)));
  const auto pixels = backBuffer();
  // Red halves to 127 or 128 depending on rounding.
  const uint32_t redMask = 0x00FF0000;
  // Pixel (1, 1) lies in the red quadrant. Everything but red is compared exactly, and red
  // separately with a tolerance of 1.
  EXPECT_EQ(0xFF000000u, pixels[1 * kSize + 1] & ~redMask);
  EXPECT_NEAR(128, static_cast<int>(pixels[1 * kSize + 1] >> 16 & 0xFF), 1);
  EXPECT_EQ(0xFF00FF00u, pixels[1 * kSize + 6]);
  EXPECT_EQ(0xFF0000FFu, pixels[6 * kSize + 1]);
  // White times (0.5, 1, 1, 1) keeps green, blue and alpha at 255; masking out red leaves
  // 0xFF00FFFF.
  EXPECT_EQ(0xFF00FFFFu, pixels[6 * kSize + 6] & ~redMask);
  EXPECT_NEAR(128, static_cast<int>(pixels[6 * kSize + 6] >> 16 & 0xFF), 1);
  device_->setTexture(sampler->unit, nullptr);
}

TEST_F(DeviceDrawTest, ParticleAssemblyTintsVertexColours) {
  struct ColourVertex {
    float x, y, z;
    uint32_t colour;
  };
  // The assembly stands on one line with nothing but spaces between instructions, which the
  // assembler has to accept. m4x4 reads c0 to c3, so the tint goes in c4.
  useShaders(assemble("vs.1.1  dcl_position v0   dcl_color0 v5   m4x4   oPos, v0, c[0]  mul    "
                      "oD0, c[4].zyxw, v5"),
             compile("float4 main(float4 c : COLOR0) : COLOR0 { return c; }", "ps_2_0"));
  // The layout matches ColourVertex: three position floats followed by a packed 32-bit colour.
  device_->setFVF(gfx::Fvf::Xyz | gfx::Fvf::Diffuse);
  const float transform[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const float colour[4] = {1.0f, 0.5f, 0.0f, 1.0f};  // swapped to (0, 0.5, 1, 1) by .zyxw
  device_->setVertexShaderConstantF(0, transform, 4);
  device_->setVertexShaderConstantF(4, colour, 1);
  const uint32_t white = 0xFFFFFFFF;
  const ColourVertex quad[6] = {{-1, 1, 0.5f, white}, {1, 1, 0.5f, white},  {-1, -1, 0.5f, white},
                                {1, 1, 0.5f, white},  {1, -1, 0.5f, white}, {-1, -1, 0.5f, white}};
  ASSERT_EQ(gfx::Result::Ok, device_->drawPrimitiveUP(gfx::PrimitiveType::TriangleList, 2, quad,
                                                      sizeof(ColourVertex)));
  // White vertices times the swizzled tint (0, 0.5, 1, 1) give red 0, green about 128 and blue
  // 255.
  const uint32_t pixel = backBuffer()[3 * kSize + 3];
  EXPECT_EQ(0u, pixel >> 16 & 0xFF);
  EXPECT_NEAR(128, static_cast<int>(pixel >> 8 & 0xFF), 1);
  EXPECT_EQ(255u, pixel & 0xFF);
}

// Vertex programs without colour outputs, drawn with a clip-space quad.
struct PlainVertex {
  float x, y, z, w;
};

// Two triangles that cover the whole target. The positions are already in clip space with w = 1,
// so the vertex programs can pass them through.
const PlainVertex kPlainQuad[6] = {{-1, 1, 0.5f, 1}, {1, 1, 0.5f, 1},  {-1, -1, 0.5f, 1},
                                   {1, 1, 0.5f, 1},  {1, -1, 0.5f, 1}, {-1, -1, 0.5f, 1}};

TEST_F(DeviceDrawTest, FogModeDecidesWhetherTheVertexProgramsFogCounts) {
  const char* fogVertex = R"(
    struct VS_OUTPUT { float4 Position : POSITION; float Fog : FOG; };
    VS_OUTPUT main(float4 p : POSITION) { VS_OUTPUT o; o.Position = p; o.Fog = 0.25; return o; })";
  // The two fog modes to set and the red they should produce. The surface is white and the fog
  // blue, so red is 255 times the fog factor: 0.25 gives about 64, and table fog gives (2 - 1) /
  // (2 - 0) = 0.5, about 128.
  struct Case {
    const char* name;
    gfx::FogMode table, vertex;
    uint32_t expectedRed;
  };
  // Shaded draws fog by eye distance: w is 1, halfway through table fog from 0 to 2.
  const Case cases[] = {
      {"vertex fog: the program's factor", gfx::FogMode::None, gfx::FogMode::Linear, 64},
      {"no mode: still the program's factor", gfx::FogMode::None, gfx::FogMode::None, 64},
      {"table fog: the depth", gfx::FogMode::Linear, gfx::FogMode::None, 128},
  };
  useShaders(compile(fogVertex, "vs_1_1"),
             compile("float4 main() : COLOR0 { return 1; }", "ps_2_0"));
  // XyzRhw is used here for its layout of four floats; the bound vertex program receives them as
  // its position.
  device_->setFVF(gfx::Fvf::XyzRhw);
  const float start = 0.0f, end = 2.0f;
  uint32_t bits = 0;
  device_->setRenderState(gfx::RenderState::FogEnable, 1);
  device_->setRenderState(gfx::RenderState::FogColor, 0xFF0000FF);
  // Render states take 32-bit integers, so the floats are handed over as their bit patterns.
  std::memcpy(&bits, &start, 4);
  device_->setRenderState(gfx::RenderState::FogStart, bits);
  std::memcpy(&bits, &end, 4);
  device_->setRenderState(gfx::RenderState::FogEnd, bits);
  // Each quad covers the whole target again, so the cases need no clear between them.
  for (const Case& c : cases) {
    device_->setRenderState(gfx::RenderState::FogTableMode, static_cast<uint32_t>(c.table));
    device_->setRenderState(gfx::RenderState::FogVertexMode, static_cast<uint32_t>(c.vertex));
    ASSERT_EQ(gfx::Result::Ok, device_->drawPrimitiveUP(gfx::PrimitiveType::TriangleList, 2,
                                                        kPlainQuad, sizeof(PlainVertex)));
    const uint32_t pixel = backBuffer()[3 * kSize + 3];
    EXPECT_NEAR(static_cast<int>(c.expectedRed), static_cast<int>(pixel >> 16 & 0xFF), 1) << c.name;
    // Surface and fog are both full in blue, so blue stays 255 whatever the factor; another value
    // would mean a wrong fog colour.
    EXPECT_EQ(255u, pixel & 0xFF) << c.name;
  }
}

// No pixel shader is bound, so the fixed texture stage makes the colour. The vertex program writes
// nothing but a position, and the diffuse colour it leaves out has to read as opaque white.
TEST_F(DeviceDrawTest, UnwrittenVertexColourReadsWhiteInTheFixedPixelStage) {
  gfx::VertexShader* vs = nullptr;
  ASSERT_EQ(
      gfx::Result::Ok,
      device_->createVertexShader(
          compile("float4 main(float4 p : POSITION) : POSITION { return p; }", "vs_1_1"), &vs));
  device_->setVertexShader(vs);
  // Gives up the test's own reference before the draw, which then relies on the one the device
  // holds.
  vs->release();
  device_->setFVF(gfx::Fvf::XyzRhw);
  // SelectArg1 with Diffuse as the argument passes the vertex colour through alone, so the pixel
  // shows just that value.
  device_->setTextureStageState(0, gfx::TextureStageState::ColorOp,
                                static_cast<uint32_t>(gfx::TextureOp::SelectArg1));
  device_->setTextureStageState(0, gfx::TextureStageState::ColorArg1, gfx::TextureArg::Diffuse);
  ASSERT_EQ(gfx::Result::Ok, device_->drawPrimitiveUP(gfx::PrimitiveType::TriangleList, 2,
                                                      kPlainQuad, sizeof(PlainVertex)));
  EXPECT_EQ(0xFFFFFFFFu, backBuffer()[3 * kSize + 3]);
}

TEST_F(DeviceDrawTest, FlatShadingAppliesToCompiledPrograms) {
  struct ColourVertex {
    float x, y, z, w;
    uint32_t colour;
  };
  useShaders(compile("void main(float4 p : POSITION, float4 c : COLOR0, out float4 o : POSITION,\n"
                     " out float4 oc : COLOR0) { o = p; oc = c; }",
                     "vs_2_0"),
             compile("float4 main(float4 c : COLOR0) : COLOR0 { return c; }", "ps_2_0"));
  device_->setFVF(gfx::Fvf::XyzRhw | gfx::Fvf::Diffuse);
  device_->setRenderState(gfx::RenderState::ShadeMode, 1);
  // The first vertex is red and the other two are blue. Flat shading takes the first vertex's
  // colour for the whole triangle; interpolation would mix blue into the pixel tested.
  const ColourVertex triangle[3] = {
      {-1, 1, 0.5f, 1, 0xFFFF0000}, {1, 1, 0.5f, 1, 0xFF0000FF}, {-1, -1, 0.5f, 1, 0xFF0000FF}};
  ASSERT_EQ(gfx::Result::Ok, device_->drawPrimitiveUP(gfx::PrimitiveType::TriangleList, 1, triangle,
                                                      sizeof(ColourVertex)));
  EXPECT_EQ(0xFFFF0000u, backBuffer()[2 * kSize + 2]);
}

// A program read back from the disk that the device cannot build, though its entry is whole
// (its text changed and its digest made again), is compiled again from its source and drawn;
// the new program takes the kept one's place.
TEST_F(DeviceDrawTest, AKeptProgramTheDeviceCannotBuildIsCompiledAgain) {
  namespace fs = std::filesystem;
  // The folder is removed and not made again here; the compilations below have to create it.
  const fs::path root = fs::path(::testing::TempDir()) / "kept_refused";
  fs::remove_all(root);
  const char* previous = std::getenv("QARVEL_SHADER_CACHE_DIR");
  const std::string kept = previous ? previous : "";
  setenv("QARVEL_SHADER_CACHE_DIR", root.c_str(), 1);
  const char* green = "float4 main() : COLOR0 { return float4(0, 1, 0, 1); }";
  // This stores an entry too, so the root holds more than the pixel program's entry and the right
  // one has to be searched for.
  const std::string vertexCode =
      compile("float4 main(float4 p : POSITION) : POSITION { return p; }", "vs_1_1");
  const std::string fresh = compile(green, "ps_2_0");
  fs::path entry;
  for (const auto& build : fs::directory_iterator(root))
    for (const auto& file : fs::directory_iterator(build.path()))
      if (file.path().filename().string().size() == 16) {
        std::ifstream in(file.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        // The vertex source does not mention COLOR0 and the pixel source does, which singles out
        // the pixel program's entry.
        if (bytes.find("COLOR0") != std::string::npos) entry = file.path();
      }
  ASSERT_FALSE(entry.empty());
  std::ifstream in(entry, std::ios::binary);
  const std::string sound((std::istreambuf_iterator<char>(in)), {});
  // Closed before the same file is rewritten below.
  in.close();
  // The entry's last field is the digest of all before it.
  std::string body = sound.substr(0, sound.size() - sizeof(uint32_t) - 16);
  const size_t version = body.find("#version 450");
  ASSERT_NE(std::string::npos, version);
  // Both texts are 12 characters long, so the entry keeps its length and any lengths recorded in
  // it stay true.
  body.replace(version, 12, "#version 999");
  // Appends a new digest field in place of the one cut off above: a 32-bit length and 16 digits.
  // The digest is computed before the field is appended, so it covers just the body.
  shadercc::putField(body, shadercc::digestOf(body));
  std::ofstream(entry, std::ios::binary | std::ios::trunc) << body;

  const std::string readBack = compile(green, "ps_2_0");
  EXPECT_NE(std::string::npos, readBack.find("#version 999")) << "the kept program is read back";
  // The pixel shader has to be created successfully from the altered text, which the device can
  // manage only by compiling the source again.
  useShaders(vertexCode, readBack);
  device_->setFVF(gfx::Fvf::XyzRhw);
  ASSERT_EQ(gfx::Result::Ok, device_->drawPrimitiveUP(gfx::PrimitiveType::TriangleList, 2,
                                                      kPlainQuad, sizeof(PlainVertex)));
  EXPECT_EQ(0xFF00FF00u, backBuffer()[3 * kSize + 3]);
  std::ifstream again(entry, std::ios::binary);
  // The file is back to its original bytes, so the program compiled anew was stored over the
  // altered one.
  EXPECT_EQ(sound, std::string((std::istreambuf_iterator<char>(again)), {}));
  // A further compilation returns the good text again and not the altered one.
  EXPECT_EQ(fresh, compile(green, "ps_2_0"));
  if (previous)
    setenv("QARVEL_SHADER_CACHE_DIR", kept.c_str(), 1);
  else
    unsetenv("QARVEL_SHADER_CACHE_DIR");
  fs::remove_all(root);
}

}  // namespace
