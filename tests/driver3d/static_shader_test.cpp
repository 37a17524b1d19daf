// The static assembly shaders drawn: the particle shaders' colour swizzle and the shadow-volume
// shader's registers chosen by the blend index.
#include <gtest/gtest.h>

#include <memory>

#include "driver3d/font_query.h"
#include "driver3d/state_block.h"
#include "driver3d/static_shaders.h"
#include "driver3d/util3d.h"
#include "shader_fixture.h"

namespace Driver3DTest {
namespace {

using StaticShaderTest = ShaderFixture;

// Draws small strips through assembly vertex shaders on a real device and checks the result by
// reading back pixels or counting them with an occlusion query. The two shader tests build a
// CVertexShader, let the driver create its device object, then set constants, declaration and
// shader on the raw device before drawing. They unset shader and declaration afterwards, because
// the device is shared with driver calls that expect no leftovers. The last test compares a vertex
// program with the fixed-function path in one frame. This matrix fills four registers and leaves
// positions unchanged.
constexpr float Identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The layout must match the declaration in the test below: four floats take 16 bytes, so the
// colour starts at offset 16, and sizeof gives the stride of 20 passed to the draw.
struct ColouredVertex {
  float x, y, z, w;
  uint32_t colour;
};

TEST_F(StaticShaderTest, VertexColourShaderMultipliesBySwizzledConstant) {
  Driver3D::CVertexShader shader(Driver3D::VertexColourShaderTexts[0]);
  driver->createVertexShaderDrvInfo(shader);
  ASSERT_NE(nullptr, deviceShader(shader));
  gfx::Device* dev = device();
  const gfx::VertexElement elements[] = {
      {0, 0, gfx::DeclType::Float4, gfx::DeclMethod::Default, gfx::DeclUsage::Position, 0},
      {0, 16, gfx::DeclType::D3DColor, gfx::DeclMethod::Default, gfx::DeclUsage::Color, 0},
      gfx::declEnd()};
  gfx::VertexDeclaration* declaration = nullptr;
  ASSERT_EQ(gfx::Result::Ok, dev->createVertexDeclaration(elements, &declaration));
  // Four registers from 0 hold the transform, so the colour constant goes into the next free one,
  // register 4.
  dev->setVertexShaderConstantF(0, Identity, 4);
  const float colour[4] = {0.2f, 0.4f, 1.0f, 1.0f};  // read as (b, g, r, a) by the swizzle
  dev->setVertexShaderConstantF(4, colour, 1);
  dev->setVertexDeclaration(declaration);
  dev->setVertexShader(static_cast<gfx::VertexShader*>(deviceShader(shader)));
  // With culling off, the winding of the strip cannot make the quad vanish.
  dev->setRenderState(gfx::RenderState::CullMode, uint32_t(gfx::CullMode::None));
  // The vertex colour is opaque white, so the product equals the swizzled constant and a wrong
  // component order shows directly in the pixel.
  const ColouredVertex strip[4] = {{-1, -1, 0.5f, 1, 0xFFFFFFFF},
                                   {-1, 1, 0.5f, 1, 0xFFFFFFFF},
                                   {1, -1, 0.5f, 1, 0xFFFFFFFF},
                                   {1, 1, 0.5f, 1, 0xFFFFFFFF}};
  driver->clear(Driver3D::IDriver::ClearColour, Util::CRGBA(0, 0, 0, 255), 1.0f, 0);
  dev->beginScene();
  dev->drawPrimitiveUP(gfx::PrimitiveType::TriangleStrip, 2, strip, sizeof(ColouredVertex));
  dev->endScene();
  dev->setVertexShader(nullptr);
  dev->setVertexDeclaration(nullptr);
  declaration->release();
  // Blue is 0.2 * 255 = 51 = 0x33, green 0.4 * 255 = 102 = 0x66, red and alpha 0xFF. Without the
  // swizzle, red and blue would change places and give 0xFF3366FF.
  EXPECT_EQ(0xFFFF6633u, readBackBuffer()[20 * FixtureWidth + 30]);
}

// UByte4 hands the index bytes to the shader as whole numbers, not scaled to 0..1, so a stored 8
// arrives as 8.
struct IndexedVertex {
  float x, y, z, w;
  uint8_t index[4];
};

TEST_F(StaticShaderTest, ShadowVolumeShaderTransformsByTheRegistersOfItsBlendIndex) {
  Driver3D::CVertexShader shader(Driver3D::OmniShadowVolumeShaderText);
  driver->createVertexShaderDrvInfo(shader);
  ASSERT_NE(nullptr, deviceShader(shader));
  gfx::Device* dev = device();
  const gfx::VertexElement elements[] = {
      {0, 0, gfx::DeclType::Float4, gfx::DeclMethod::Default, gfx::DeclUsage::Position, 0},
      {0, 16, gfx::DeclType::UByte4, gfx::DeclMethod::Default, gfx::DeclUsage::BlendIndices, 0},
      gfx::declEnd()};
  gfx::VertexDeclaration* declaration = nullptr;
  ASSERT_EQ(gfx::Result::Ok, dev->createVertexDeclaration(elements, &declaration));
  // Registers 0 to 3 collapse everything to a point; 8 to 11 keep it.
  const float zero[16] = {};
  dev->setVertexShaderConstantF(0, zero, 4);
  dev->setVertexShaderConstantF(8, Identity, 4);
  dev->setVertexDeclaration(declaration);
  dev->setVertexShader(static_cast<gfx::VertexShader*>(deviceShader(shader)));
  dev->setRenderState(gfx::RenderState::CullMode, uint32_t(gfx::CullMode::None));
  // The quad spans x from -1 to 0 in clip space, the left half of the target, and the four
  // vertices name register 8 as the start of their matrix.
  const IndexedVertex strip[4] = {{-1, -1, 0.5f, 1, {8, 0, 0, 0}},
                                  {-1, 1, 0.5f, 1, {8, 0, 0, 0}},
                                  {0, -1, 0.5f, 1, {8, 0, 0, 0}},
                                  {0, 1, 0.5f, 1, {8, 0, 0, 0}}};
  std::unique_ptr<Driver3D::IOcclusionQuery> query(driver->createOcclusionQuery());
  ASSERT_NE(nullptr, query);
  dev->beginScene();
  query->begin();
  dev->drawPrimitiveUP(gfx::PrimitiveType::TriangleStrip, 2, strip, sizeof(IndexedVertex));
  query->end();
  dev->endScene();
  EXPECT_EQ(Driver3D::IOcclusionQuery::Visible, waitForAnswer(*query));
  // Half the width over the full height is 32 * 48 = 1536 pixels. Had the shader used registers 0
  // to 3, the strip would have no area and the count would be 0.
  EXPECT_EQ(32u * 48u, query->getVisiblePixelCount());
  dev->setVertexShader(nullptr);
  dev->setVertexDeclaration(nullptr);
  declaration->release();
}

// A vertex program that writes no colour leaves the pixel stage the colour a vertex without
// one has in the fixed-function pipeline: opaque white diffuse. Both halves must agree.
TEST_F(StaticShaderTest, UnwrittenVertexColourReadsAsTheFixedFunctionDefault) {
  driver->clear(Driver3D::IDriver::ClearColour, Util::CRGBA(0, 0, 0, 255), 1.0f, 0);
  // The vertex program covers the left half, x from -1 to 0; the fixed-function rectangle below
  // starts at x = 0, so the two halves do not overlap.
  drawClipRect(passThroughVertexShader(), nullptr, -1, -1, 0, 1);
  Driver3D::CStateBlock block;
  block.setCullMode(Driver3D::CullNone);
  driver->setupStateBlock(block);
  // Identity projection and view let the rectangle's coordinates pass as clip-space positions, in
  // the same units as the half drawn before.
  driver->setProjectionMatrix(Util::CMatrix4());
  driver->setViewMatrix(Util::CMatrix34());
  driver->beginScene();
  driver->getUtil3D()->drawRect(0, -1, 1, 2);
  driver->endScene();
  const std::vector<uint32_t> pixels = readBackBuffer();
  EXPECT_EQ(0xFFFFFFFFu, pixels[20 * FixtureWidth + 10]);  // vertex program
  EXPECT_EQ(0xFFFFFFFFu, pixels[20 * FixtureWidth + 50]);  // fixed function
}

}  // namespace
}  // namespace Driver3DTest
