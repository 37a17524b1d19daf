// Drawing for real: meshes go through state blocks and the driver's buffers, and the back
// buffer is read back.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "draw_helpers.h"
#include "driver3d/font_query.h"
#include "driver3d/shader.h"
#include "driver3d/state_block.h"
#include "driver3d/texture_bitmap.h"
#include "driver3d/util3d.h"
#include "util/image/bitmap.h"
#include "util/math/matrix34.h"
#include "driver3d/vertex_data.h"
#include "driver_fixture.h"
#include "util/math/plane.h"
#include "util/math/vector.h"

namespace Driver3DTest {
namespace {

using namespace Driver3D;

// Pixels read back are 0xAARRGGBB. Grey is the clear colour, 64 = 0x40 in red, green and blue, so
// a grey pixel means that nothing visible was drawn there.
constexpr uint32_t Grey = 0xFF404040u;
constexpr uint32_t Red = 0xFFFF0000u;
constexpr uint32_t Green = 0xFF00FF00u;
constexpr uint32_t Blue = 0xFF0000FFu;

// Starts a test inside an open scene on a cleared target, in pixel coordinates. Drawing has to end
// the scene before pixel() reads the result, and a test that draws a second picture must clear the
// cached pixels first.
class DrawPixelTest : public DriverFixture {
 protected:
  void SetUp() override {
    DriverFixture::SetUp();
    usePixelCoordinates(*driver, FixtureWidth, FixtureHeight);
    driver->beginScene();
    driver->clear(IDriver::ClearColour | IDriver::ClearDepth, Util::CRGBA(64, 64, 64), 1.0f, 0);
  }

  // Unlit vertex colours: stage 0 passes the diffuse colour on.
  static CStateBlock vertexColourBlock() {
    CStateBlock block;
    // SelectArg2 passes the second argument through, so the texture named first plays no part and
    // the block needs no texture.
    block.setColorStage(0, TextureArgTexture, TextureArgDiffuse, TextureOpSelectArg2);
    block.setAlphaArg2(0, TextureArgDiffuse);
    block.setAlphaOp(0, TextureOpSelectArg2);
    return block;
  }

  // A mesh of two rectangles (left and right halves) drawn through 16-bit indices.
  void drawIndexedHalves(const CStateBlock& block, Util::CRGBA left, Util::CRGBA right,
                         uint32_t usage = BufferUsageStatic) {
    std::vector<CColouredVertex> corners = rectangle(0, 0, 32, 48, left);
    const std::vector<CColouredVertex> more = rectangle(32, 0, 64, 48, right);
    corners.insert(corners.end(), more.begin(), more.end());
    CVertexData vertices;
    vertices.init(ColouredVertex, usage, 0, usage == BufferUsageDynamic);
    auto* out = static_cast<CColouredVertex*>(vertices.lock(8));
    std::copy(corners.begin(), corners.end(), out);
    vertices.unlock();
    CIndexData indices;
    indices.init(usage, 12, usage == BufferUsageDynamic);
    uint16_t* index = indices.lock(LockNormal);
    // Vertices 0 to 3 are the left rectangle and 4 to 7 the right one, so the last six indices are
    // the first six plus 4. Twelve indices make the 4 triangles drawn below.
    const uint16_t pattern[12] = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
    std::copy(pattern, pattern + 12, index);
    indices.unlock();
    driver->setupStateBlock(block);
    vertices.activate(driver.get());
    driver->drawIndexedTriangles(indices.getDriverIndexBuffer(driver.get()), 0, 4, 0);
    driver->endScene();
  }

  uint32_t pixel(int x, int y) {
    // The first call reads the whole back buffer, later calls use the copy. Rows follow one
    // another, so (5, 2) is element 2 * FixtureWidth + 5; at() throws for an index past the end.
    if (pixels.empty()) pixels = readBackBuffer();
    return pixels.at(static_cast<size_t>(y) * FixtureWidth + x);
  }

  std::vector<uint32_t> pixels;
};

TEST_F(DrawPixelTest, IndexedMeshShowsItsVertexColours) {
  for (uint32_t usage : {BufferUsageStatic, BufferUsageDynamic, BufferUsageVideo}) {
    // Without dropping the copy and clearing the target, the picture of the previous usage could
    // satisfy the checks.
    pixels.clear();
    driver->beginScene();
    driver->clear(IDriver::ClearColour | IDriver::ClearDepth, Util::CRGBA(64, 64, 64), 1.0f, 0);
    drawIndexedHalves(vertexColourBlock(), Util::CRGBA(255, 0, 0), Util::CRGBA(0, 0, 255), usage);
    EXPECT_EQ(pixel(5, 5), Red) << usage;
    EXPECT_EQ(pixel(60, 40), Blue) << usage;
  }
}

TEST_F(DrawPixelTest, LightingDrawsTheEmissiveColour) {
  CStateBlock block = vertexColourBlock();
  // The vertices are red and the emissive colour is green, so green pixels show that lighting took
  // the place of the vertex colour.
  block.flags |= CStateBlock::FlagLighting;
  block.emissive = Util::CRGBA(0, 255, 0, 255);
  drawIndexedHalves(block, Util::CRGBA(255, 0, 0), Util::CRGBA(255, 0, 0));
  EXPECT_EQ(pixel(5, 5), Green);
  EXPECT_EQ(pixel(60, 40), Green);
}

TEST_F(DrawPixelTest, ClipPlanesCutInWorldSpace) {
  // Keeps x <= 16.
  Util::CPlane plane;
  // A point is kept where normal * p + d is not negative, here 16 - x: x = 5 gives 11 and stays, x
  // = 24 gives -8 and is cut. The model matrix is identity, so world and pixel coordinates agree.
  plane.normal = Util::CVector(-1, 0, 0);
  plane.d = 16.0f;
  driver->setClipPlane(0, plane);
  driver->enableClipPlane(0, true);
  drawIndexedHalves(vertexColourBlock(), Util::CRGBA(255, 0, 0), Util::CRGBA(0, 0, 255));
  EXPECT_EQ(pixel(5, 5), Red);
  EXPECT_EQ(pixel(24, 5), Grey);
  EXPECT_EQ(pixel(60, 40), Grey);

  pixels.clear();
  driver->enableClipPlane(0, false);
  // No clear this time: both points read below were grey after the first draw, so red and blue
  // there must come from this one.
  driver->beginScene();
  drawIndexedHalves(vertexColourBlock(), Util::CRGBA(255, 0, 0), Util::CRGBA(0, 0, 255));
  EXPECT_EQ(pixel(24, 5), Red);
  EXPECT_EQ(pixel(60, 40), Blue);
}

TEST_F(DrawPixelTest, CullingFollowsTheBlockAndTheFlip) {
  // Both rectangles are clockwise on screen: culling counter-clockwise faces keeps them.
  struct Case {
    int cullMode;
    bool flip;
    uint32_t expected;
  };
  // The flip swaps which winding is dropped: counter-clockwise culling keeps the clockwise
  // rectangles without it and removes them with it. CullNone draws them either way.
  for (const Case& c : {Case{CullCounterClockwise, false, Red}, Case{CullClockwise, false, Grey},
                        Case{CullCounterClockwise, true, Grey}, Case{CullNone, true, Red}}) {
    pixels.clear();
    driver->beginScene();
    driver->clear(IDriver::ClearColour | IDriver::ClearDepth, Util::CRGBA(64, 64, 64), 1.0f, 0);
    driver->setCullFlip(c.flip);
    CStateBlock block = vertexColourBlock();
    block.setCullMode(c.cullMode);
    drawIndexedHalves(block, Util::CRGBA(255, 0, 0), Util::CRGBA(255, 0, 0));
    EXPECT_EQ(pixel(10, 10), c.expected) << c.cullMode << " " << c.flip;
  }
}

TEST_F(DrawPixelTest, FogCoversWhatLiesBeyondItsEnd) {
  CFogDesc fog;
  fog.enabled = true;
  fog.colour = Util::CRGBA(0, 0, 255, 255);
  // Linear fog keeps (end - depth) / (end - start) of the surface colour. A depth of 0.5 gives (-1
  // - 0.5) / 1 = -1.5, clamped to 0, so the fog colour replaces the red entirely.
  fog.start = -2.0f;
  fog.end = -1.0f;
  driver->setFog(fog);
  drawIndexedHalves(vertexColourBlock(), Util::CRGBA(255, 0, 0), Util::CRGBA(255, 0, 0));
  EXPECT_EQ(pixel(10, 10), Blue);

  // Added on top of the target, fog is black: the target shows through unchanged.
  pixels.clear();
  driver->beginScene();
  driver->clear(IDriver::ClearColour | IDriver::ClearDepth, Util::CRGBA(64, 64, 64), 1.0f, 0);
  CStateBlock additive = vertexColourBlock();
  additive.setAdditiveBlend();
  drawIndexedHalves(additive, Util::CRGBA(255, 0, 0), Util::CRGBA(255, 0, 0));
  EXPECT_EQ(pixel(10, 10), Grey);
}

TEST_F(DrawPixelTest, QuadsAndTheDepthTest) {
  // The rectangles overlap from x = 16 to 32, and x = 20 probes that strip. The smaller z is
  // nearer, so the red one drawn first must survive the green one.
  auto near = makeVertices(*driver, quad(0, 0, 32, 48, Util::CRGBA(255, 0, 0), 0.2f));
  auto far = makeVertices(*driver, quad(16, 0, 64, 48, Util::CRGBA(0, 255, 0), 0.8f));
  driver->setupStateBlock(vertexColourBlock());
  driver->setVertexBuffer(near.get());
  driver->drawQuads(0, 1);
  driver->setVertexBuffer(far.get());
  driver->drawQuads(0, 1);
  driver->endScene();
  EXPECT_EQ(pixel(8, 8), Red);
  EXPECT_EQ(pixel(20, 8), Red);  // nearer, drawn first
  EXPECT_EQ(pixel(50, 8), Green);

  // With the depth test off the later, farther rectangle covers the nearer one.
  pixels.clear();
  driver->beginScene();
  driver->clear(IDriver::ClearColour | IDriver::ClearDepth, Util::CRGBA(64, 64, 64), 1.0f, 0);
  CStateBlock noDepth = vertexColourBlock();
  noDepth.setZTest(false);
  driver->setupStateBlock(noDepth);
  driver->setVertexBuffer(near.get());
  driver->drawQuads(0, 1);
  driver->setVertexBuffer(far.get());
  driver->drawQuads(0, 1);
  driver->endScene();
  EXPECT_EQ(pixel(20, 8), Green);
}

// Must match the TexturedVertex format below field for field, because the corners are copied into
// the buffer as raw bytes.
struct CTexturedVertex {
  float x, y, z;
  Util::CRGBA colour;
  float u, v;
};

constexpr uint32_t TexturedVertex = ColouredVertex | texCoordSetCount(1) | texCoordFormat(0, 2);

TEST_F(DrawPixelTest, DrawsAroundTheDrawingUtilityUseTheirOwnBuffers) {
  ASSERT_NE(driver->getUtil3D(), nullptr);
  auto vertices = makeVertices(*driver, rectangle(0, 0, 16, 48, Util::CRGBA(255, 0, 0)));
  auto indices = makeIndices(*driver, rectangleIndices());
  driver->setupStateBlock(vertexColourBlock());
  driver->setVertexBuffer(vertices.get());
  driver->drawIndexedTriangles(indices.get(), 0, 2, 0);
  // The utility selects vertices of its own; the indices stay bound for the next draw.
  CStateBlock constant;
  constant.setConstantColor(Util::CRGBA(0, 255, 0));
  // Makes the result independent of the winding the utility uses.
  constant.setCullMode(CullNone);
  driver->setupStateBlock(constant);
  // The arguments are position and size: the rectangle covers x = 16 to 32, so 24 is green and 40
  // stays grey.
  driver->getUtil3D()->drawRect(16, 0, 16, 48);
  driver->setupStateBlock(vertexColourBlock());
  Util::CMatrix34 moved;
  moved.setTrans(48, 0, 0);
  driver->setModelMatrix(moved);
  driver->setVertexBuffer(vertices.get());
  driver->drawIndexedTriangles(indices.get(), 0, 2, 0);
  driver->endScene();
  EXPECT_EQ(pixel(8, 24), Red);
  EXPECT_EQ(pixel(24, 24), Green);
  EXPECT_EQ(pixel(40, 24), Grey);
  EXPECT_EQ(pixel(56, 24), Red);
}

TEST_F(DrawPixelTest, AVertexShaderReadsTheBufferThroughItsDeclaration) {
  CVertexShader shader;
  // The shader hands the position on untouched, so the projection set up by the fixture has no
  // effect and the vertices are given in clip space.
  shader.setSource(
      "struct VOut { float4 p : POSITION; float4 c : COLOR0; };\n"
      "VOut main(float4 p : POSITION, float4 c : COLOR0) { VOut o; o.p = p; o.c = c; return o; }");
  shader.setLanguage(ShaderHLSL);
  shader.setProfile("vs_2_0");
  // Clip-space corners of the left half, clockwise on screen.
  auto vertices = makeVertices(*driver, rectangle(-1, 1, 0, -1, Util::CRGBA(255, 0, 0)));
  auto indices = makeIndices(*driver, rectangleIndices(), BufferUsageDynamic);
  driver->setupStateBlock(vertexColourBlock());
  driver->setVertexShader(&shader);
  driver->setVertexBuffer(vertices.get());
  driver->drawIndexedTriangles(indices.get(), 0, 2, 0);
  // The driver was given the address of a local shader, so it is taken back before that object
  // goes out of scope.
  driver->setVertexShader(nullptr);
  driver->endScene();
  EXPECT_EQ(pixel(10, 24), Red);
  EXPECT_EQ(pixel(50, 24), Grey);
}

TEST_F(DrawPixelTest, TextBetweenDrawsLeavesTheirBindingsInPlace) {
  std::unique_ptr<IFont> font(driver->createFont("ARIAL", 12, 0));
  ASSERT_NE(font, nullptr);
  auto vertices = makeVertices(*driver, rectangle(0, 0, 16, 48, Util::CRGBA(255, 0, 0)));
  auto indices = makeIndices(*driver, rectangleIndices());
  driver->setupStateBlock(vertexColourBlock());
  driver->setVertexBuffer(vertices.get());
  driver->drawIndexedTriangles(indices.get(), 0, 2, 0);
  font->drawText(0.5f, 0.5f, "x", 0xFFFFFFFF);
  Util::CMatrix34 moved;
  moved.setTrans(48, 0, 0);
  // Neither the vertex buffer nor the state block is set again after the text, so the red strip at
  // 48 to 64 relies on drawText leaving both as they were.
  driver->setModelMatrix(moved);
  driver->drawIndexedTriangles(indices.get(), 0, 2, 0);
  driver->endScene();
  EXPECT_EQ(pixel(8, 24), Red);
  EXPECT_EQ(pixel(56, 24), Red);
}

TEST_F(DrawPixelTest, PositionMeshDrawsInWhite) {
  const Util::CVector corners[4] = {{0, 0, 0.5f}, {32, 0, 0.5f}, {32, 48, 0.5f}, {0, 48, 0.5f}};
  const uint16_t triangles[6] = {0, 1, 2, 0, 2, 3};
  CPositionMesh mesh;
  ASSERT_TRUE(mesh.build(driver.get(), corners, 4, triangles, 2));
  driver->setupStateBlock(vertexColourBlock());
  mesh.draw();
  driver->endScene();
  EXPECT_EQ(pixel(8, 24), 0xFFFFFFFFu);  // no vertex colour reads as opaque white
  EXPECT_EQ(pixel(40, 24), Grey);
}

TEST_F(DrawPixelTest, TexturedMeshModulatesTexelsByVertexColours) {
  Util::CSmartPtr<CTexture2DBitmap> texture = new CTexture2DBitmap;
  Util::CBitmap& bitmap = texture->getBitmap();
  bitmap.init(2, 1, Util::CBitmap::FormatRGBA);
  const Util::CRGBA texels[2] = {Util::CRGBA(255, 0, 0), Util::CRGBA(0, 255, 255)};
  std::memcpy(bitmap.getPixels(), texels, sizeof(texels));
  // Nearest sampling keeps the two texels from blending, and clamping keeps the edges from
  // wrapping to the opposite texel.
  texture->setNearestSampling();
  texture->setWrapU(CTexture::AddressClamp);
  texture->setWrapV(CTexture::AddressClamp);

  // Full red and blue, but 128 of 255 green: the red texel has no green to lose and comes out
  // unchanged.
  const Util::CRGBA halfGreen(255, 128, 255);
  const CTexturedVertex corners[4] = {{0, 0, 0.5f, halfGreen, 0, 0},
                                      {64, 0, 0.5f, halfGreen, 1, 0},
                                      {64, 48, 0.5f, halfGreen, 1, 1},
                                      {0, 48, 0.5f, halfGreen, 0, 1}};
  std::unique_ptr<IVertexBuffer> vertices(
      driver->createVertexBuffer(TexturedVertex, 4, BufferUsageStatic));
  std::memcpy(vertices->lock(LockNormal), corners, sizeof(corners));
  vertices->unlock();
  auto indices = makeIndices(*driver, rectangleIndices());

  CStateBlock block;  // stage 0: texture x diffuse
  block.setTexture(0, texture);
  driver->setupStateBlock(block);
  driver->setVertexBuffer(vertices.get());
  driver->drawIndexedTriangles(indices.get(), 0, 2, 0);
  driver->endScene();
  EXPECT_EQ(pixel(1, 24), Red);
  // Cyan (0, 255, 255) times (255, 128, 255) / 255 gives (0, 128, 255), and 128 is 0x80.
  EXPECT_EQ(pixel(62, 24), 0xFF0080FFu);  // cyan texel, green halved by the vertex colour
}

}  // namespace
}  // namespace Driver3DTest
