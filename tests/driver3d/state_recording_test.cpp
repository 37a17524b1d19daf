// What reaches the device: the driver's caches let through only what changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "draw_helpers.h"
#include "driver3d/dx9/device_call.h"
#include "driver3d/shader.h"
#include "driver3d/state_block.h"
#include "driver3d/texture.h"
#include "driver3d/texture_bitmap.h"
#include "util/image/bitmap.h"
#include "driver_fixture.h"
#include "platform/gfx/device.h"
#include "util/math/matrix3.h"
#include "util/math/matrix34.h"
#include "util/math/matrix4.h"
#include "util/math/plane.h"
#include "util/math/vector.h"

namespace Driver3DTest {
namespace {

using namespace Driver3D;
using Call = CDeviceCall;

// Records the device calls a test causes. The log is attached after the base SetUp, so calls made
// while the base prepares the driver are not in it. Tests usually bring the driver to a known
// state, clear the log, act, and then look at what was sent.
class RecordingTest : public DriverFixture {
 protected:
  void SetUp() override {
    DriverFixture::SetUp();
    dx9().setDeviceCallLog(&calls);
  }
  // The log is detached before the base tears down, so calls made during teardown no longer write
  // to this object's vector.
  void TearDown() override {
    dx9().setDeviceCallLog(nullptr);
    DriverFixture::TearDown();
  }

  // Returns the matching calls in the order they were sent: the size tells how often a state went
  // out, and each value what was sent.
  std::vector<Call> renderStates(gfx::RenderState state) const {
    std::vector<Call> found;
    for (const Call& call : calls)
      if (call.kind == Call::RenderState && call.state == static_cast<uint32_t>(state))
        found.push_back(call);
    return found;
  }
  size_t count(Call::EKind kind) const {
    return std::count_if(calls.begin(), calls.end(),
                         [kind](const Call& call) { return call.kind == kind; });
  }
  static uint32_t value(gfx::Compare compare) { return static_cast<uint32_t>(compare); }

  // Grows until a test clears it, so counts cover the calls since the last clear.
  std::vector<Call> calls;
};

TEST_F(RecordingTest, TheSameBlockTwiceSendsNothingTheSecondTime) {
  CStateBlock block;
  block.setBlend(true);
  block.setBlendFactors(BlendSrcAlpha, BlendInvSrcAlpha);
  block.setStencilEnable(true);
  block.setAlphaTest(true);
  block.setColorStage(1, TextureArgTexture, TextureArgCurrent, TextureOpAdd);
  block.setTextureFactor(Util::CRGBA(10, 20, 30, 40));
  block.setCullMode(CullNone);
  block.depthBias = 0.25f;
  driver->setupStateBlock(block);
  EXPECT_FALSE(calls.empty());
  calls.clear();
  // The block is unchanged, so each value matches what the driver last sent and nothing may reach
  // the device.
  driver->setupStateBlock(block);
  // The streamed message is evaluated only if the expectation fails, and then the log is not
  // empty, so calls[0] exists.
  EXPECT_TRUE(calls.empty()) << calls.size() << " calls, the first of kind " << int(calls[0].kind);

  // With lighting, the material goes out on every block, and nothing else.
  block.flags |= CStateBlock::FlagLighting;
  // This first pass absorbs the change of the lighting state itself, so the log of the next pass
  // shows what is repeated each time.
  driver->setupStateBlock(block);
  calls.clear();
  driver->setupStateBlock(block);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, Call::Material);
}

TEST_F(RecordingTest, DepthTestOffIsAnAlwaysPassingTest) {
  CStateBlock block;
  // A comparison other than the default makes it visible below that the block's own function comes
  // back.
  block.setZFunc(CompareGreater);
  driver->setupStateBlock(block);
  calls.clear();
  block.setZTest(false);
  driver->setupStateBlock(block);
  std::vector<Call> func = renderStates(gfx::RenderState::ZFunc);
  ASSERT_EQ(func.size(), 1u);
  EXPECT_EQ(func[0].value, value(gfx::Compare::Always));
  // The test is switched off through the comparison, not through ZEnable. In Direct3D 9, turning
  // ZEnable off would stop depth writes as well.
  EXPECT_TRUE(renderStates(gfx::RenderState::ZEnable).empty());

  calls.clear();
  // setZTest(false) did not overwrite the block's zFunc, so turning the test on again sends
  // Greater.
  block.setZTest(true);
  driver->setupStateBlock(block);
  func = renderStates(gfx::RenderState::ZFunc);
  ASSERT_EQ(func.size(), 1u);
  EXPECT_EQ(func[0].value, value(gfx::Compare::Greater));
}

TEST_F(RecordingTest, ADisabledFirstStageTouchesNoOtherStageAndBindsNoTexture) {
  CStateBlock block;
  // A disabled colour operation ends the chain of texture stages, so the settings of stage 1 and
  // both textures below have no effect on the drawing.
  block.setColorOp(0, TextureOpDisable);
  block.setColorStage(1, TextureArgTexture, TextureArgCurrent, TextureOpAdd);
  Util::CSmartPtr<CTexture> texture = new CTexture2DBitmap;
  block.setTexture(0, texture);
  block.setTexture(1, texture);
  driver->setupStateBlock(block);
  for (const Call& call : calls) {
    EXPECT_NE(call.kind, Call::Texture);
    if (call.kind == Call::StageState) {
      EXPECT_EQ(call.index, 0u);
      EXPECT_EQ(call.state, static_cast<uint32_t>(gfx::TextureStageState::ColorOp));
    }
  }
  // The loop above would also pass with an empty log; this makes sure that the disabling operation
  // itself was sent, once.
  EXPECT_EQ(count(Call::StageState), 1u);
}

TEST_F(RecordingTest, CullFlipExchangesTheWindingsAtOnce) {
  CStateBlock block;
  block.setCullMode(CullClockwise);
  driver->setupStateBlock(block);
  block.setCullMode(CullCounterClockwise);
  driver->setupStateBlock(block);
  calls.clear();
  // The flip applies to the cull mode set last, counter-clockwise, and goes out without another
  // setupStateBlock, so the device gets Cw.
  driver->setCullFlip(true);
  EXPECT_TRUE(driver->getCullFlip());
  std::vector<Call> cull = renderStates(gfx::RenderState::CullMode);
  ASSERT_EQ(cull.size(), 1u);
  EXPECT_EQ(cull[0].value, static_cast<uint32_t>(gfx::CullMode::Cw));
  calls.clear();
  // With the flip still on, a block set later is exchanged too: clockwise goes out as Ccw.
  block.setCullMode(CullClockwise);
  driver->setupStateBlock(block);
  cull = renderStates(gfx::RenderState::CullMode);
  ASSERT_EQ(cull.size(), 1u);
  EXPECT_EQ(cull[0].value, static_cast<uint32_t>(gfx::CullMode::Ccw));
}

TEST_F(RecordingTest, FogColourFollowsTheBlending) {
  CFogDesc fog;
  fog.enabled = true;
  fog.colour = Util::CRGBA(0, 0, 255, 255);
  driver->setFog(fog);
  struct Case {
    bool blend;
    int source, destination;
    uint32_t colour;
  };
  // Fog must not add light twice or darken twice. A destination factor of one takes black fog,
  // which adds nothing; zero with source colour multiplies, so it takes white, which changes
  // nothing. The third case has additive factors but blending off, so the factors are ignored and
  // the fog keeps its own blue, 0xFF0000FF in ARGB order.
  for (const Case& c : {Case{true, BlendOne, BlendOne, 0xFF000000u},
                        Case{true, BlendZero, BlendSrcColor, 0xFFFFFFFFu},
                        Case{false, BlendOne, BlendOne, 0xFF0000FFu},
                        Case{true, BlendSrcAlpha, BlendOne, 0xFF000000u}}) {
    CStateBlock block;
    block.setBlend(c.blend);
    block.setBlendFactors(c.source, c.destination);
    driver->setupStateBlock(block);
    uint32_t colour = 0;
    // The colour is read back from the device because an unchanged colour would leave no call in
    // the log.
    device()->getRenderState(gfx::RenderState::FogColor, &colour);
    EXPECT_EQ(colour, c.colour) << c.source << " " << c.destination;
  }
  // The replacement colour goes to the device alone; the description the driver returns keeps the
  // caller's colour.
  EXPECT_EQ(driver->getFog().colour, fog.colour);
  calls.clear();
  // The device still holds black from the last case. Setting the same blue again must neither send
  // it nor undo the replacement.
  driver->setFogColor(Util::CRGBA(0, 0, 255, 255));
  driver->enableFog(true);
  EXPECT_TRUE(calls.empty());
}

TEST_F(RecordingTest, TransformsAreSentOncePerChange) {
  auto vertices = makeVertices(*driver, rectangle(0, 0, 8, 8, Util::CRGBA(255, 0, 0)));
  driver->setVertexBuffer(vertices.get());
  driver->setupStateBlock(CStateBlock());
  Util::CMatrix34 model;
  model.setTrans(1, 2, 3);
  EXPECT_TRUE(driver->setModelMatrix(model));
  // Drawing here gets the first model matrix to the device before counting starts.
  driver->drawQuads(0, 1);
  calls.clear();
  // An equal matrix is recognised by its values, so setting it again causes no transform call at
  // the next draw.
  EXPECT_TRUE(driver->setModelMatrix(model));
  driver->drawQuads(0, 1);
  EXPECT_EQ(count(Call::Transform), 0u);
  model.setTrans(1, 2, 4);
  driver->setModelMatrix(model);
  driver->setFrustum(0.1f, 0.1f, 0.1f, 100.0f);  // the initial frustum: no change
  driver->drawQuads(0, 1);
  // Of the matrices, only the model changed (z from 3 to 4), so one call, for the world transform,
  // is expected; view and projection stay as they are.
  ASSERT_EQ(count(Call::Transform), 1u);
  EXPECT_EQ(std::find_if(calls.begin(), calls.end(),
                         [](const Call& call) { return call.kind == Call::Transform; })
                ->state,
            static_cast<uint32_t>(gfx::TransformType::World));
}

TEST_F(RecordingTest, QuadsGoOutInBatchesOfTenThousand) {
  auto vertices = makeVertices(*driver, rectangle(0, 0, 8, 8, Util::CRGBA(255, 0, 0)));
  driver->setVertexBuffer(vertices.get());
  driver->enableStats(true);
  calls.clear();
  // 25000 quads split into 10000, 10000 and 5000. At two triangles a quad that gives 20000, 20000
  // and 10000 triangles; at four vertices a quad the batches start at vertices 0, 40000 and 80000.
  driver->drawQuads(0, 25000);
  std::vector<uint32_t> batches;
  std::vector<uint32_t> bases;
  for (const Call& call : calls)
    if (call.kind == Call::DrawIndexed) {
      // In an indexed draw record, value is the triangle count and index the base vertex.
      batches.push_back(call.value);
      bases.push_back(call.index);
    }
  EXPECT_EQ(batches, (std::vector<uint32_t>{20000, 20000, 10000}));
  EXPECT_EQ(bases, (std::vector<uint32_t>{0, 40000, 80000}));
  CDriverStats stats;
  driver->getStats(stats);
  // Statistics count the batches that were sent, not the single drawQuads call.
  EXPECT_EQ(stats.drawCalls, 3u);
  EXPECT_EQ(stats.triangles, 50000u);
}

TEST_F(RecordingTest, TheDrawCallLimitHoldsPerFrameWithStatistics) {
  auto vertices = makeVertices(*driver, rectangle(0, 0, 8, 8, Util::CRGBA(255, 0, 0)));
  driver->setVertexBuffer(vertices.get());
  driver->setDrawCallLimit(3);
  driver->enableStats(true);
  calls.clear();
  // Five strips of two triangles against a limit of three: the last two are dropped, and the
  // statistics leave them out as well, hence 3 draws and 6 triangles.
  for (int i = 0; i < 5; ++i) driver->drawTriangleStrip(0, 2);
  EXPECT_EQ(count(Call::Draw), 3u);
  CDriverStats stats;
  driver->getStats(stats);
  EXPECT_EQ(stats.drawCalls, 3u);
  EXPECT_EQ(stats.triangles, 6u);
  // Presenting ends the frame, so the count behind the limit starts again and the next draw goes
  // through.
  driver->present();
  calls.clear();
  driver->drawTriangleStrip(0, 2);
  EXPECT_EQ(count(Call::Draw), 1u);
  // Without statistics nothing is counted, so the limit does not hold.
  driver->enableStats(false);
  calls.clear();
  for (int i = 0; i < 5; ++i) driver->drawTriangles(0, 1);
  EXPECT_EQ(count(Call::Draw), 5u);
}

TEST_F(RecordingTest, DynamicBuffersDrawFromTheirReservation) {
  auto first =
      makeVertices(*driver, rectangle(0, 0, 8, 8, Util::CRGBA(255, 0, 0)), BufferUsageDynamic);
  auto second =
      makeVertices(*driver, rectangle(0, 0, 8, 8, Util::CRGBA(0, 255, 0)), BufferUsageDynamic);
  driver->setVertexBuffer(second.get());
  calls.clear();
  // The caller passes start vertex 0, counted within the second buffer. The driver adds the place
  // where that buffer's vertices were put in the shared storage, so the device is told to start at
  // 4.
  driver->drawTriangleStrip(0, 2);
  ASSERT_EQ(count(Call::Draw), 1u);
  const auto draw = std::find_if(calls.begin(), calls.end(),
                                 [](const Call& call) { return call.kind == Call::Draw; });
  EXPECT_EQ(draw->index, 4u);  // after the first buffer's four vertices
}

TEST_F(RecordingTest, AFailedIndexedDrawReportsItsRanges) {
  auto vertices = makeVertices(*driver, rectangle(0, 0, 8, 8, Util::CRGBA(255, 0, 0)));
  // These indices break two rules for the draw below: 7 lies beyond the four vertices, and three
  // triangles need nine indices where the buffer holds six.
  auto indices = makeIndices(*driver, {0, 1, 7, 0, 2, 3});
  driver->setVertexBuffer(vertices.get());
  std::vector<std::string> lines =
      traceLinesOf([&] { driver->drawIndexedTriangles(indices.get(), 0, 3, 0); });
  // Lines of the device itself come first.
  lines.erase(std::remove_if(lines.begin(), lines.end(),
                             [](const std::string& line) { return line.rfind("gfx:", 0) == 0; }),
              lines.end());
  // The whole list is compared, so the order of the lines counts too. The ranges run from the
  // start to one past the end: [0, 4] for four vertices and [0, 6] for six indices.
  const std::vector<std::string> expected = {
      "Base vertex = 0",       "Vertex buffer range = [0, 4]", "Index buffer range = [0, 6]",
      "First index in IB = 0", "Num tri = 3, numVertices = 9", "Index too big found : 7",
      "Index buffer too small"};
  EXPECT_EQ(lines, expected);
}

TEST_F(RecordingTest, BlockIndicesBecomeDeviceValues) {
  using gfx::Blend;
  // In this and the next three tables the position is the index stored in a block and the entry is
  // the device value it must become, so their order has to follow the block's constants.
  const Blend factors[NumBlendFactors] = {
      Blend::Zero,         Blend::One,         Blend::SrcColor,  Blend::SrcAlpha,
      Blend::InvSrcColor,  Blend::InvSrcAlpha, Blend::DestColor, Blend::DestAlpha,
      Blend::InvDestColor, Blend::InvDestAlpha};
  const gfx::BlendOp ops[NumBlendOps] = {gfx::BlendOp::Add, gfx::BlendOp::Subtract,
                                         gfx::BlendOp::RevSubtract, gfx::BlendOp::Min,
                                         gfx::BlendOp::Max};
  const gfx::StencilOp stencilOps[NumStencilOps] = {
      gfx::StencilOp::Keep,    gfx::StencilOp::Zero,    gfx::StencilOp::Replace,
      gfx::StencilOp::IncrSat, gfx::StencilOp::DecrSat, gfx::StencilOp::Invert,
      gfx::StencilOp::Incr,    gfx::StencilOp::Decr};
  const gfx::FillMode fills[NumFillModes] = {gfx::FillMode::Solid, gfx::FillMode::Wireframe,
                                             gfx::FillMode::Point};
  // Reads the device's current value instead of the log, since a state that stays the same between
  // two rounds is not sent again.
  auto state = [this](gfx::RenderState which) {
    uint32_t value = 0;
    device()->getRenderState(which, &value);
    return value;
  };
  CStateBlock block;
  block.setBlend(true);
  block.setStencilEnable(true);
  // The source runs up the factor table while the destination runs down it, so each factor is
  // tried on both sides. The shorter tables are cycled by the remainder. For i = 7 the source is
  // DestAlpha, the destination is entry 2, SrcColor, the blend operation is 7 % 5 = 2,
  // RevSubtract, and the fill mode is 7 % 3 = 1, Wireframe.
  for (int i = 0; i < NumBlendFactors; ++i) {
    block.setBlendFactors(i, NumBlendFactors - 1 - i);
    block.setBlendOp(i % NumBlendOps);
    block.stencilPassOp = i % NumStencilOps;
    block.setFillMode(i % NumFillModes);
    block.setAlphaTest(true);
    block.setAlphaFunc(i % NumCompareFuncs);
    driver->setupStateBlock(block);
    EXPECT_EQ(state(gfx::RenderState::SrcBlend), uint32_t(factors[i])) << i;
    EXPECT_EQ(state(gfx::RenderState::DestBlend), uint32_t(factors[NumBlendFactors - 1 - i])) << i;
    EXPECT_EQ(state(gfx::RenderState::BlendOp), uint32_t(ops[i % NumBlendOps])) << i;
    EXPECT_EQ(state(gfx::RenderState::StencilPass), uint32_t(stencilOps[i % NumStencilOps])) << i;
    EXPECT_EQ(state(gfx::RenderState::FillMode), uint32_t(fills[i % NumFillModes])) << i;
    // Compare functions need no table: the device numbers them in the same order but from 1, so
    // the index plus one is expected.
    EXPECT_EQ(state(gfx::RenderState::AlphaFunc), uint32_t(i % NumCompareFuncs) + 1) << i;
  }
  // Stage words: operations and arguments.
  block.setColorStage(0, TextureArgFactor, TextureArgSpecular, TextureOpDotProduct3);
  // The alpha half is given values different from the colour half, so mixing up the two would be
  // noticed.
  block.setAlphaArg1(0, TextureArgTemp);
  block.setAlphaOp(0, TextureOpBlendCurrentAlpha);
  driver->setupStateBlock(block);
  auto stage = [this](gfx::TextureStageState which) {
    uint32_t value = 0;
    device()->getTextureStageState(0, which, &value);
    return value;
  };
  EXPECT_EQ(stage(gfx::TextureStageState::ColorOp), uint32_t(gfx::TextureOp::DotProduct3));
  EXPECT_EQ(stage(gfx::TextureStageState::ColorArg1), uint32_t(gfx::TextureArg::TFactor));
  EXPECT_EQ(stage(gfx::TextureStageState::ColorArg2), uint32_t(gfx::TextureArg::Specular));
  EXPECT_EQ(stage(gfx::TextureStageState::AlphaOp), uint32_t(gfx::TextureOp::BlendCurrentAlpha));
  EXPECT_EQ(stage(gfx::TextureStageState::AlphaArg1), uint32_t(gfx::TextureArg::Temp));
}

TEST_F(RecordingTest, LinesAndPointsCountDrawsButNoTriangles) {
  auto vertices = makeVertices(*driver, rectangle(0, 0, 8, 8, Util::CRGBA(255, 0, 0)));
  driver->setVertexBuffer(vertices.get());
  driver->enableStats(true);
  calls.clear();
  driver->drawLines(0, 2);
  driver->drawPoints(1, 3);
  // A count of zero sends no draw and is not counted, which is why two draws are expected below.
  driver->drawLines(0, 0);  // nothing
  std::vector<Call> draws;
  for (const Call& call : calls)
    if (call.kind == Call::Draw) draws.push_back(call);
  ASSERT_EQ(draws.size(), 2u);
  // In a plain draw record, state is the primitive type, index the first vertex and value the
  // number of primitives.
  EXPECT_EQ(draws[0].state, static_cast<uint32_t>(gfx::PrimitiveType::LineList));
  EXPECT_EQ(draws[0].value, 2u);
  EXPECT_EQ(draws[1].state, static_cast<uint32_t>(gfx::PrimitiveType::PointList));
  EXPECT_EQ(draws[1].index, 1u);
  CDriverStats stats;
  driver->getStats(stats);
  EXPECT_EQ(stats.drawCalls, 2u);
  EXPECT_EQ(stats.triangles, 0u);
}

TEST_F(RecordingTest, BadIndicesAreRefused) {
  const Util::CPlane plane;
  Util::CPlane out;
  // Valid clip planes are 0 to 5. Setting, reading, enabling and querying each check the index, so
  // 6 is refused by all four.
  EXPECT_THROW(driver->setClipPlane(6, plane), std::out_of_range);
  EXPECT_THROW(driver->getClipPlane(99, out), std::out_of_range);
  EXPECT_THROW(driver->enableClipPlane(6, true), std::out_of_range);
  EXPECT_THROW(driver->isClipPlaneEnabled(6), std::out_of_range);
  const float matrix[4] = {1, 0, 0, 1};
  // The matrix belongs to a texture stage, so 7 is the last valid index and 8 the first refused
  // one.
  EXPECT_THROW(driver->setBumpEnvMatrix(8, matrix), std::out_of_range);
  EXPECT_NO_THROW(driver->setBumpEnvMatrix(7, matrix));
  EXPECT_EQ(driver->getMaxClipPlanes(), 6u);
}

TEST_F(RecordingTest, ProjectionsMapAsTheDeviceExpects) {
  Util::CVector out;
  // The first two arguments are half the width and height at the near plane. A point with x = 0.25
  // at distance 1 therefore lands at 0.25 / 0.5 = 0.5. Depth runs from 0 at the near plane to 1 at
  // the far one.
  driver->setFrustum(0.5f, 0.5f, 1.0f, 10.0f);
  driver->project(Util::CVector(0.25f, 0, 1.0f), out);
  EXPECT_NEAR(out.z, 0.0f, 1e-6f);
  EXPECT_NEAR(out.x, 0.5f, 1e-6f);
  driver->project(Util::CVector(0, 0, 10.0f), out);
  EXPECT_NEAR(out.z, 1.0f, 1e-6f);

  // The infinite frustum: near maps to 0 and depth tends to q.
  driver->setInfiniteFrustum(0.5f, 0.5f, 1.0f, 0.999f);
  driver->project(Util::CVector(0, 0, 1.0f), out);
  EXPECT_NEAR(out.z, 0.0f, 1e-6f);
  // With the near plane at 1, depth at distance z is q * (1 - 1 / z). At a million that is short
  // of 0.999 by about a millionth, well inside the tolerance.
  driver->project(Util::CVector(0, 0, 1.0e6f), out);
  EXPECT_NEAR(out.z, 0.999f, 1e-4f);

  driver->setOrtho2D(800, 600, true);
  // Opposite corners of the 800 by 600 area: the first must land at (-1, 1) and the second at y =
  // -1.
  const Util::CVector in[2] = {{0, 0, 0}, {800, 600, 0}};
  Util::CVector projected[2];
  driver->projectPoints(projected, in, 2);
  EXPECT_NEAR(projected[0].x, -1.0f, 1e-6f);
  EXPECT_NEAR(projected[0].y, 1.0f, 1e-6f);  // y = 0 is the top of the target
  EXPECT_NEAR(projected[1].y, -1.0f, 1e-6f);

  Util::CMatrix4 explicitProjection;
  explicitProjection(0, 0) = 2.0f;
  // A matrix set directly takes the place of the orthographic one and must read back exactly, so
  // no tolerance is used.
  driver->setProjectionMatrix(explicitProjection);
  Util::CMatrix4 read;
  driver->getProjectionMatrix(read);
  EXPECT_EQ(read, explicitProjection);
}

TEST_F(RecordingTest, ShaderMatricesAreTheTransposedProducts) {
  Util::CMatrix34 model, view;
  // The model is applied first and the view second, so the view's scale doubles the translation:
  // (1, 2, 3) becomes (2, 4, 6). In the opposite order it would stay (1, 2, 3).
  model.setTrans(1, 2, 3);
  view.setScale(2, 2, 2);
  driver->setModelMatrix(model);
  driver->setViewMatrix(view);
  Util::CMatrix4 modelView;
  driver->getModelViewMatrix4(modelView);
  // Registers hold rows of the transposed matrix: the translation is the last column.
  EXPECT_FLOAT_EQ(modelView(0, 3), 2.0f);
  EXPECT_FLOAT_EQ(modelView(1, 3), 4.0f);
  EXPECT_FLOAT_EQ(modelView(2, 3), 6.0f);
  EXPECT_FLOAT_EQ(modelView(0, 0), 2.0f);
  // The 3x4 getter gives the same product in the engine's own layout, where getTrans reads the
  // translation.
  Util::CMatrix34 back;
  driver->getModelViewMatrix(back);
  EXPECT_EQ(back.getTrans(), Util::CVector(2, 4, 6));
  Util::CMatrix4 modelMatrix;
  driver->getModelMatrix4(modelMatrix);
  EXPECT_FLOAT_EQ(modelMatrix(2, 3), 3.0f);
}

// Each step changes one matrix (or none) and reads the three at once: they must be the
// getters' own, never those settled before the change.
TEST_F(RecordingTest, ShaderMatricesReadAtOnceAreTheGettersOwn) {
  // A translation, a quarter turn and an uneven scale give different products when their order
  // changes, so a swapped multiplication cannot pass unnoticed.
  Util::CMatrix34 moved, turned, scaled;
  moved.setTrans(1, 2, 3);
  turned.setRot(Util::CMatrix3(0, -1, 0, 1, 0, 0, 0, 0, 1));
  turned.setTrans(0, 0, 5);
  scaled.setScale(2, 3, 4);
  // The steps build on each other: the frustum step, for instance, still works with the moved
  // model and the turned view. The empty steps check a read when nothing has changed since the
  // last one. The lambdas capture the matrices by reference and run while those are in scope.
  const std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"first read", [] {}},
      {"model moved", [&] { driver->setModelMatrix(moved); }},
      {"view turned", [&] { driver->setViewMatrix(turned); }},
      {"frustum", [&] { driver->setFrustum(0.5f, 0.4f, 1.0f, 50.0f); }},
      {"model scaled", [&] { driver->setModelMatrix(scaled); }},
      {"nothing changed", [] {}},
      {"infinite frustum", [&] { driver->setInfiniteFrustum(0.6f, 0.3f, 0.5f, 0.95f); }},
      {"model and view",
       [&] {
         driver->setModelMatrix(turned);
         driver->setViewMatrix(moved);
       }},
  };
  for (const auto& [name, step] : steps) {
    SCOPED_TRACE(name);
    step();
    Util::CMatrix4 mvp, modelView, model;
    // This must come before the single getters. If they ran first they could bring the products up
    // to date and hide a stale result from the combined read.
    driver->getShaderMatrices(mvp, modelView, model);
    Util::CMatrix4 expected;
    driver->getModelViewProjMatrix(expected);
    EXPECT_EQ(mvp, expected);
    driver->getModelViewMatrix4(expected);
    EXPECT_EQ(modelView, expected);
    driver->getModelMatrix4(expected);
    EXPECT_EQ(model, expected);
  }
}

TEST_F(RecordingTest, ATextureDeletedWhileBoundCountsAsUnbound) {
  Util::CSmartPtr<CTexture2DBitmap> first = new CTexture2DBitmap;
  first->getBitmap().init(2, 2, Util::CBitmap::FormatRGBA);
  {
    // The inner scope drops the block's reference, so clearing first afterwards deletes the
    // texture while it is still the one last bound.
    CStateBlock block;
    block.setTexture(0, first);
    driver->setupStateBlock(block);
  }
  EXPECT_EQ(count(Call::Texture), 1u);
  first = nullptr;
  // A new texture, wherever it lands in memory, is bound afresh.
  Util::CSmartPtr<CTexture2DBitmap> second = new CTexture2DBitmap;
  second->getBitmap().init(2, 2, Util::CBitmap::FormatRGBA);
  CStateBlock block;
  // The allocator may hand out the old address again. Comparing pointers alone would then take the
  // new texture for the bound one and skip the bind.
  block.setTexture(0, second);
  calls.clear();
  driver->setupStateBlock(block);
  EXPECT_EQ(count(Call::Texture), 1u);
  calls.clear();
  // The counterpart: a texture that is still alive and bound is not bound again.
  driver->setupStateBlock(block);
  EXPECT_EQ(count(Call::Texture), 0u);
}

TEST_F(RecordingTest, ABoundTextureSendsOnlyTheSamplerSettingsThatChanged) {
  Util::CSmartPtr<CTexture2DBitmap> texture = new CTexture2DBitmap;
  texture->getBitmap().init(2, 2, Util::CBitmap::FormatRGBA);
  // Starts from nearest sampling so that the linear filter set below is a real change.
  texture->setNearestSampling();
  CStateBlock block;
  block.setTexture(0, texture);
  driver->setupStateBlock(block);
  // The settings change on the texture after it was bound; the block itself stays the same, and
  // the next setup must still notice.
  texture->setMinFilter(CTexture::FilterLinear);
  texture->setWrapV(CTexture::AddressMirror);
  calls.clear();
  driver->setupStateBlock(block);
  std::vector<Call> expected = {{Call::SamplerState, 0, uint32_t(gfx::SamplerState::MinFilter),
                                 uint32_t(gfx::TextureFilter::Linear)},
                                {Call::SamplerState, 0, uint32_t(gfx::SamplerState::AddressV),
                                 uint32_t(gfx::TextureAddress::Mirror)}};
  // Comparing the full log also shows that the texture is not bound again and that the other
  // sampler settings stay unsent.
  EXPECT_EQ(calls, expected);
}

TEST_F(RecordingTest, ResettingRenderStatesSendsEveryStateAgain) {
  CFogDesc fog;
  fog.enabled = true;
  fog.colour = Util::CRGBA(1, 2, 3, 255);
  driver->setFog(fog);
  CStateBlock block;
  // Additive blending makes the driver send black fog, so the reset has a replaced colour to put
  // right.
  block.setAdditiveBlend();
  driver->setupStateBlock(block);
  calls.clear();
  // Each state listed below must go out exactly once even if its value did not change, because the
  // reset does not rely on what was sent before.
  driver->resetRenderStates();
  for (gfx::RenderState state :
       {gfx::RenderState::FogEnable, gfx::RenderState::FogColor, gfx::RenderState::FogStart,
        gfx::RenderState::FogEnd, gfx::RenderState::FogTableMode, gfx::RenderState::Lighting,
        gfx::RenderState::ZFunc, gfx::RenderState::CullMode, gfx::RenderState::StencilEnable})
    EXPECT_EQ(renderStates(state).size(), 1u) << static_cast<int>(state);
  // Blending is off after the reset, so the fog takes its own colour again.
  EXPECT_EQ(renderStates(gfx::RenderState::FogColor)[0].value, 0xFF010203u);
  EXPECT_FALSE(driver->getCullFlip());
  // The block's states are sent again in full afterwards.
  calls.clear();
  driver->setupStateBlock(block);
  // The reset left blending off, so this block has to switch it on. Lighting was already sent by
  // the reset with the value this block wants, so it is not repeated.
  EXPECT_EQ(renderStates(gfx::RenderState::AlphaBlendEnable).size(), 1u);
  EXPECT_EQ(renderStates(gfx::RenderState::Lighting).size(), 0u);
}

TEST_F(RecordingTest, ClipPlanesGoToShadersInClipSpace) {
  CVertexShader shader;
  shader.setSource("float4 main(float4 p : POSITION) : POSITION { return p; }");
  shader.setLanguage(ShaderHLSL);
  shader.setProfile("vs_2_0");
  std::unique_ptr<IVertexBuffer> vertices(
      driver->createVertexBuffer(VertexPosition, 3, BufferUsageStatic));
  driver->setVertexBuffer(vertices.get());
  Util::CMatrix34 view;
  view.setTrans(0, 0, 5);
  driver->setViewMatrix(view);
  driver->setFrustum(1.0f, 1.0f, 1.0f, 100.0f);
  Util::CPlane plane;
  plane.normal = Util::CVector(1, 0, 0);
  plane.d = -0.5f;
  // With this normal and d the plane is x - 0.5 = 0, positive on the side of larger x.
  driver->setClipPlane(2, plane);

  auto sentPlane = [this]() {
    float values[4] = {};
    device()->getClipPlane(2, values);
    return std::vector<float>(values, values + 4);
  };
  // The plane was set without a shader; binding one means the device has to receive it in clip
  // space at the next draw.
  driver->setVertexShader(&shader);
  driver->enableClipPlane(2, true);
  calls.clear();
  driver->drawTriangles(0, 1);
  ASSERT_EQ(count(Call::ClipPlane), 1u);
  // Points of the world plane x = 0.5 lie on the sent plane once in clip space.
  const std::vector<float> clip = sentPlane();
  Util::CMatrix4 mvp;
  driver->getModelViewProjMatrix(mvp);
  // Multiplies the point by the combined matrix, one row for each clip-space component, and takes
  // the dot product with the sent plane. The sign must match the world plane: x = 1 gives a
  // positive result, x = 0 a negative one.
  auto side = [&](float x, float y, float z) {
    float sum = 0;
    for (int row = 0; row < 4; ++row)
      sum += clip[row] * (mvp(row, 0) * x + mvp(row, 1) * y + mvp(row, 2) * z + mvp(row, 3));
    return sum;
  };
  EXPECT_NEAR(side(0.5f, 0, 0), 0.0f, 1e-4f);
  EXPECT_NEAR(side(0.5f, 0.3f, 3), 0.0f, 1e-4f);
  EXPECT_GT(side(1, 0, 0), 0.0f);
  EXPECT_LT(side(0, 0, 0), 0.0f);

  // Without a vertex shader the device expects the plane in world space, so the same plane is sent
  // again, now with its original numbers.
  driver->setVertexShader(nullptr);
  calls.clear();
  driver->drawTriangles(0, 1);
  ASSERT_EQ(count(Call::ClipPlane), 1u);
  EXPECT_EQ(sentPlane(), (std::vector<float>{1, 0, 0, -0.5f}));

  // Nothing changed: nothing is sent again.
  calls.clear();
  driver->drawTriangles(0, 1);
  EXPECT_EQ(count(Call::ClipPlane), 0u);

  // A camera move changes clip space: the plane follows it.
  driver->setVertexShader(&shader);
  // Drawn once before the camera moves, so that the resend caused by switching the shader is not
  // mistaken for the one caused by the move.
  driver->drawTriangles(0, 1);
  view.setTrans(0, 0, 7);
  driver->setViewMatrix(view);
  calls.clear();
  driver->drawTriangles(0, 1);
  EXPECT_EQ(count(Call::ClipPlane), 1u);
}

// Uses an odd target width, so that half of it falls between two pixels and the rounding of the
// viewport edges shows.
class WideTargetTest : public RecordingTest {
 protected:
  Driver3D::CDisplayMode mode() const override {
    Driver3D::CDisplayMode wide = smallWindowedMode();
    wide.width = 801;
    return wide;
  }
};

TEST_F(WideTargetTest, TheViewportBecomesTheScissorRectangle) {
  // Half of 801 is 400.5, which is cut to 400 for the left edge; the right edge is the full 801,
  // so the last column is not lost.
  driver->setViewport(CViewport{0.5f, 0.0f, 0.5f, 1.0f});
  gfx::Rect scissor{};
  device()->getScissorRect(&scissor);
  EXPECT_EQ(scissor.left, 400);
  EXPECT_EQ(scissor.right, 801);
  EXPECT_EQ(scissor.top, 0);
  EXPECT_EQ(scissor.bottom, FixtureHeight);
  calls.clear();
  // The same viewport again must cause no device call.
  driver->setViewport(CViewport{0.5f, 0.0f, 0.5f, 1.0f});
  EXPECT_TRUE(calls.empty());
  // The viewport reaches past both sides, so left and right are held to 0 and 801. The vertical
  // edges lie inside the target, at 0.5 and 0.5 + 0.25 of its height.
  driver->setViewport(CViewport{-1.0f, 0.5f, 5.0f, 0.25f});
  device()->getScissorRect(&scissor);
  EXPECT_EQ(scissor.left, 0);
  EXPECT_EQ(scissor.right, 801);
  EXPECT_EQ(scissor.top, 24);
  EXPECT_EQ(scissor.bottom, 36);
}

}  // namespace
}  // namespace Driver3DTest
