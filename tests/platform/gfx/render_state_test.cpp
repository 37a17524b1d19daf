// Small scenes checked by pixel values: blending, alpha test, depth, stencil, write masks,
// scissor, clip planes and fog.
#include "gfx_fixture.h"
#include "platform/gfx/fixed_function.h"

namespace gfxtest {
namespace {

using RenderStateTest = WithAndWithoutStateCache<GfxDeviceTest>;

// Each case clears to the destination colour, draws the source colour over it with one factor pair
// and operation, and reads one pixel back.
TEST_P(RenderStateTest, BlendFactorsAndOperations) {
  struct Case {
    Blend src, dst;
    BlendOp op;
    // All three are 0xAARRGGBB. One pair of factors serves alpha as well as colour, so the
    // expected alpha is blended too: SrcAlpha with InvSrcAlpha gives 64 * 64/255 + 128 * 191/255 =
    // 112, which is 0x70.
    uint32_t dest, source, expected;
  };
  // Destination and source colours are chosen so each factor gives a distinct result.
  const uint32_t dst = 0x80402010, src = 0x40808080;
  // Subtract is source minus destination and RevSubtract the reverse, both clamped at 0. Red 0x80
  // - 0x40 leaves 0x40, while alpha 0x40 - 0x80 becomes 0; RevSubtract swaps which channels
  // survive.
  const Case cases[] = {
      {Blend::One, Blend::Zero, BlendOp::Add, dst, src, 0x40808080},
      {Blend::One, Blend::One, BlendOp::Add, dst, src, 0xC0C0A090},
      {Blend::SrcAlpha, Blend::InvSrcAlpha, BlendOp::Add, dst, src, 0x7050382C},
      {Blend::DestAlpha, Blend::One, BlendOp::Add, dst, src, 0xA0806050},
      {Blend::DestAlpha, Blend::InvDestAlpha, BlendOp::Add, dst, src, 0x60605048},
      {Blend::Zero, Blend::SrcColor, BlendOp::Add, dst, src, 0x20201008},
      {Blend::DestColor, Blend::Zero, BlendOp::Add, dst, src, 0x20201008},
      {Blend::InvSrcColor, Blend::Zero, BlendOp::Add, dst, src, 0x30404040},
      {Blend::One, Blend::One, BlendOp::Subtract, dst, src, 0x00406070},
      {Blend::One, Blend::One, BlendOp::RevSubtract, dst, src, 0x40000000},
      {Blend::One, Blend::One, BlendOp::Min, dst, src, 0x40402010},
      {Blend::One, Blend::One, BlendOp::Max, dst, src, 0x80808080},
  };
  for (const Case& c : cases) {
    // The switch goes off for the clear and on again for the draw, so the device has to follow a
    // change of blending within each case.
    rs(RenderState::AlphaBlendEnable, 0);
    clear(c.dest);
    rs(RenderState::AlphaBlendEnable, 1);
    rs(RenderState::SrcBlend, c.src);
    rs(RenderState::DestBlend, c.dst);
    rs(RenderState::BlendOp, c.op);
    drawFull(c.source);
    EXPECT_COLOR(pixel(5, 5), c.expected)
        << "src " << static_cast<int>(c.src) << " dst " << static_cast<int>(c.dst) << " op "
        << static_cast<int>(c.op);
  }
}

// A rejected draw leaves the opaque black of the clear. A passing one replaces the pixel, alpha
// included, so the two outcomes differ in all four channels.
TEST_P(RenderStateTest, AlphaTestComparesEightBitAlphaWithTheReference) {
  struct Case {
    // The test passes when "drawn alpha, func, reference" holds: Less with 0x81 passes because
    // 0x80 < 0x81. References one step either side of 0x80 expose a comparison that is off by a
    // single 8-bit level.
    Compare func;
    uint32_t ref;
    bool drawn;
  };
  // The drawn alpha is 0x80.
  const Case cases[] = {{Compare::Never, 0, false},          {Compare::Always, 0xFF, true},
                        {Compare::Less, 0x80, false},        {Compare::Less, 0x81, true},
                        {Compare::Equal, 0x80, true},        {Compare::Equal, 0x7F, false},
                        {Compare::LessEqual, 0x80, true},    {Compare::Greater, 0x80, false},
                        {Compare::Greater, 0x7F, true},      {Compare::NotEqual, 0x80, false},
                        {Compare::GreaterEqual, 0x80, true}, {Compare::GreaterEqual, 0x81, false}};
  rs(RenderState::AlphaTestEnable, 1);
  for (const Case& c : cases) {
    clear(0xFF000000);
    rs(RenderState::AlphaFunc, c.func);
    rs(RenderState::AlphaRef, c.ref);
    drawFull(0x80FFFFFF);
    EXPECT_EQ(pixel(4, 4), c.drawn ? 0x80FFFFFFu : 0xFF000000u)
        << "func " << static_cast<int>(c.func) << " ref " << c.ref;
  }
  // NEVER would reject the whole quad if the function were still applied with the switch off, so
  // the white pixel shows that the switch alone disables the test.
  rs(RenderState::AlphaTestEnable, 0);
  rs(RenderState::AlphaFunc, Compare::Never);
  clear(0xFF000000);
  drawFull(0x80FFFFFF);
  EXPECT_EQ(pixel(4, 4), 0x80FFFFFFu) << "alpha test off";
}

// Three parts share one depth buffer: the comparison functions, then a draw with depth writes off,
// then the bias. Each part clears first, because the draws before it may have changed the depth.
TEST_P(RenderStateTest, DepthFunctionsWritesAndBias) {
  struct Case {
    Compare func;
    // The incoming depth is the left operand and the stored 0.5 the right one: Greater with 0.75
    // passes because 0.75 > 0.5.
    float z;
    bool drawn;
  };
  // Depth is cleared to 0.5.
  const Case cases[] = {{Compare::Less, 0.5f, false},     {Compare::LessEqual, 0.5f, true},
                        {Compare::Equal, 0.5f, true},     {Compare::Equal, 0.25f, false},
                        {Compare::Greater, 0.75f, true},  {Compare::GreaterEqual, 0.25f, false},
                        {Compare::NotEqual, 0.5f, false}, {Compare::Always, 0.9f, true},
                        {Compare::Never, 0.1f, false}};
  for (const Case& c : cases) {
    clear(0xFF000000, 0.5f);
    rs(RenderState::ZFunc, c.func);
    drawFull(0xFFFFFFFF, c.z);
    EXPECT_EQ(pixel(3, 3), c.drawn ? 0xFFFFFFFFu : 0xFF000000u)
        << "func " << static_cast<int>(c.func);
  }

  // Writes off: a second pass at the same depth with EQUAL still finds the cleared depth.
  clear(0xFF000000, 0.5f);
  // ALWAYS lets the blue quad at 0.25 through whatever is stored, so its colour lands while its
  // depth must not.
  rs(RenderState::ZFunc, Compare::Always);
  rs(RenderState::ZWriteEnable, 0);
  drawFull(0xFF0000FF, 0.25f);
  rs(RenderState::ZWriteEnable, 1);
  rs(RenderState::ZFunc, Compare::Equal);
  // Green shows only if 0.5 is still stored. Had the blue quad written 0.25, EQUAL would fail and
  // the pixel would stay blue.
  drawFull(0xFF00FF00, 0.5f);
  EXPECT_EQ(pixel(3, 3), 0xFF00FF00u);

  // A bias pushes the second pass behind the first one at the same depth.
  clear(0xFF000000, 1.0f);
  // LESSEQUAL lets an unbiased second pass at the same depth through, so the bias alone decides
  // the two results below: 0.501 fails against 0.5, and 0.499 passes.
  rs(RenderState::ZFunc, Compare::LessEqual);
  drawFull(0xFF0000FF, 0.5f);
  // Render states are 32-bit integers, so a float travels as its bit pattern. A numeric conversion
  // would turn 0.001 into 0.
  rs(RenderState::DepthBias, floatBits(0.001f));
  drawFull(0xFF00FF00, 0.5f);
  EXPECT_EQ(pixel(3, 3), 0xFF0000FFu) << "biased pass hidden";
  rs(RenderState::DepthBias, floatBits(-0.001f));
  drawFull(0xFF00FF00, 0.5f);
  EXPECT_EQ(pixel(3, 3), 0xFF00FF00u) << "negative bias pass in front";
}

// The bias is a distance in depth (0..1) whatever the depth buffer's precision and whatever
// step OpenGL's offset unit stands for on this implementation.
TEST_P(RenderStateTest, DepthBiasIsTheSameDistanceOnSixteenAndTwentyFourBitDepth) {
  // The quad lies 0.002 behind the cleared depth. A bias of -0.0015 brings it to 0.5005, still
  // behind, and -0.0025 to 0.4995, in front. A bias scaled up by more than a third, or down by
  // more than a fifth, fails one of the two on either format.
  for (Format format : {Format::D16, Format::D24S8}) {
    Ref<Surface> depth;
    ASSERT_EQ(device_->createDepthStencilSurface(kWidth, kHeight, format, 0, 0, false, depth.out()),
              Result::Ok);
    ASSERT_EQ(device_->setDepthStencilSurface(depth), Result::Ok);
    rs(RenderState::ZFunc, Compare::Less);
    struct Case {
      float bias;
      bool drawn;
    };
    // Depth is cleared to 0.5 and the quad lies at 0.502.
    for (const Case& c : {Case{0.0f, false}, Case{-0.0015f, false}, Case{-0.0025f, true}}) {
      // The clear names colour and depth only, since D16 has no stencil to clear.
      ASSERT_EQ(
          device_->clear(0, nullptr, ClearFlags::Target | ClearFlags::ZBuffer, 0xFF000000, 0.5f, 0),
          Result::Ok);
      rs(RenderState::DepthBias, floatBits(c.bias));
      drawFull(0xFFFFFFFF, 0.502f);
      EXPECT_EQ(pixel(3, 3), c.drawn ? 0xFFFFFFFFu : 0xFF000000u)
          << formatInfo(format).name << " bias " << c.bias;
    }
    // Zero bits are also 0.0f, so this removes the bias before the next format's turn. The surface
    // is then unbound before its reference goes out of scope.
    rs(RenderState::DepthBias, 0);
    ASSERT_EQ(device_->setDepthStencilSurface(nullptr), Result::Ok);
  }
}

// The stencil is checked without reading it back: one draw applies the operation with colour
// writes off, and a second, green draw passes only where the stencil equals the expected value.
TEST_P(RenderStateTest, EveryStencilOperationIncludingWrap) {
  struct Case {
    StencilOp op;
    // The stencil is cleared to start, and ref matters to Replace alone, as the function is ALWAYS
    // while the operation runs.
    uint32_t start, ref, expected;
  };
  // With 8 bits the saturating and wrapping operations differ only at the ends: from 255, IncrSat
  // stays at 255 and Incr goes to 0; from 0, DecrSat stays at 0 and Decr goes to 255.
  const Case cases[] = {
      {StencilOp::Keep, 7, 3, 7},        {StencilOp::Zero, 7, 3, 0},
      {StencilOp::Replace, 7, 3, 3},     {StencilOp::IncrSat, 7, 0, 8},
      {StencilOp::IncrSat, 255, 0, 255}, {StencilOp::DecrSat, 7, 0, 6},
      {StencilOp::DecrSat, 0, 0, 0},     {StencilOp::Invert, 0x0F, 0, 0xF0},
      {StencilOp::Incr, 255, 0, 0},      {StencilOp::Incr, 7, 0, 8},
      {StencilOp::Decr, 0, 0, 255},      {StencilOp::Decr, 7, 0, 6},
  };
  rs(RenderState::StencilEnable, 1);
  for (const Case& c : cases) {
    // Depth is cleared to the far end so that the draw passes the depth test; otherwise the
    // depth-fail operation would run in place of the pass operation.
    clear(0xFF000000, 1.0f, c.start);
    rs(RenderState::StencilFunc, Compare::Always);
    rs(RenderState::StencilRef, c.ref);
    rs(RenderState::StencilPass, c.op);
    rs(RenderState::ColorWriteEnable, 0);
    drawFull(0xFFFFFFFF);
    // Show where the stencil now holds the expected value.
    rs(RenderState::ColorWriteEnable, ColorWrite::All);
    rs(RenderState::StencilPass, StencilOp::Keep);
    // If the operation left another value, this draw is rejected and the pixel keeps the black of
    // the clear, because the first draw wrote no colour.
    rs(RenderState::StencilFunc, Compare::Equal);
    rs(RenderState::StencilRef, c.expected);
    drawFull(0xFF00FF00);
    EXPECT_EQ(pixel(6, 6), 0xFF00FF00u) << "op " << static_cast<int>(c.op) << " from " << c.start;
  }

  // Depth-fail and stencil-fail operations, with masks.
  clear(0xFF000000, 0.5f, 1);
  // ALWAYS leaves the decision to the depth test. 0.75 is not less than the cleared 0.5, so both
  // draws below take the depth-fail path, and neither writes depth.
  rs(RenderState::StencilFunc, Compare::Always);
  rs(RenderState::StencilZFail, StencilOp::Decr);
  rs(RenderState::StencilPass, StencilOp::Keep);
  rs(RenderState::ZFunc, Compare::Less);
  rs(RenderState::ColorWriteEnable, 0);
  drawFull(0xFFFFFFFF, 0.75f);  // depth fails: 1 -> 0
  drawFull(0xFFFFFFFF, 0.75f);  // 0 -> 255
  rs(RenderState::ColorWriteEnable, ColorWrite::All);
  rs(RenderState::StencilZFail, StencilOp::Keep);
  // The depth test must now let the showing draw through, so that the stencil comparison alone
  // decides it.
  rs(RenderState::ZFunc, Compare::Always);
  rs(RenderState::StencilFunc, Compare::Equal);
  // The mask applies to both the reference and the stored value. A decrement that stopped at 0
  // would compare 0 with 0x0F and leave the pixel black.
  rs(RenderState::StencilMask, 0x0F);
  rs(RenderState::StencilRef, 0x0F);  // 255 & 0x0F == 0x0F
  drawFull(0xFF0000FF);
  EXPECT_EQ(pixel(2, 2), 0xFF0000FFu);

  clear(0xFF000000, 1.0f, 5);
  // The full read mask is needed again: with 0x0F the comparison would look only at the low four
  // bits, which the write mask below protects, and would miss a wrong high half.
  rs(RenderState::StencilMask, 0xFF);
  // NEVER rejects the draw before depth is considered, so the fail operation runs and no colour is
  // written.
  rs(RenderState::StencilFunc, Compare::Never);
  rs(RenderState::StencilFail, StencilOp::Replace);
  // Bits outside the write mask keep their old value: (0xAA & 0xF0) | (0x05 & 0x0F) = 0xA5.
  // Without the mask the stencil would hold 0xAA and the green draw below would be rejected.
  rs(RenderState::StencilWriteMask, 0xF0);
  rs(RenderState::StencilRef, 0xAA);
  drawFull(0xFFFFFFFF);  // fails: writes 0xAA through mask 0xF0 -> 0xA5
  rs(RenderState::StencilFail, StencilOp::Keep);
  rs(RenderState::StencilFunc, Compare::Equal);
  rs(RenderState::StencilRef, 0xA5);
  drawFull(0xFF00FF00);
  EXPECT_EQ(pixel(2, 2), 0xFF00FF00u) << "write mask";
}

// White is drawn over 0x11223344, whose four channels all differ, so a channel that should have
// been kept, or was swapped with another, shows in the result.
TEST_P(RenderStateTest, ColourWriteMaskKeepsMaskedChannels) {
  struct Case {
    uint32_t mask, expected;
  };
  // Values are 0xAARRGGBB: with Red alone, 0x22 becomes 0xFF and 0x11, 0x33 and 0x44 stay.
  const Case cases[] = {{0, 0x11223344},
                        {ColorWrite::Red, 0x11FF3344},
                        {ColorWrite::Alpha, 0xFF223344},
                        {ColorWrite::Green | ColorWrite::Blue, 0x1122FFFF},
                        {ColorWrite::All, 0xFFFFFFFF}};
  for (const Case& c : cases) {
    // All channels are opened before the clear, so the starting colour does not depend on how
    // clears treat the previous case's mask.
    rs(RenderState::ColorWriteEnable, ColorWrite::All);
    clear(0x11223344);
    rs(RenderState::ColorWriteEnable, c.mask);
    drawFull(0xFFFFFFFF);
    EXPECT_EQ(pixel(1, 1), c.expected) << "mask " << c.mask;
  }
}

// OpenGL's own clears obey the write masks, so the device has to open them for the clear and put
// them back for later draws.
TEST_P(RenderStateTest, ClearIgnoresWriteMasksButHonoursTheScissor) {
  rs(RenderState::ColorWriteEnable, 0);
  rs(RenderState::StencilWriteMask, 0);
  rs(RenderState::ZWriteEnable, 0);
  clear(0xFF00FF00, 0.5f, 3);
  EXPECT_EQ(pixel(0, 0), 0xFF00FF00u);

  // Right and bottom are exclusive: columns 4 to 7 and rows 2 to 5 are inside. The pixels checked
  // are two opposite corners of the box and neighbours just past its right, bottom and left edges.
  const Rect box{4, 2, 8, 6};
  ASSERT_EQ(device_->setScissorRect(&box), Result::Ok);
  rs(RenderState::ScissorTestEnable, 1);
  clear(0xFFFF0000);
  EXPECT_EQ(pixel(4, 2), 0xFFFF0000u);
  EXPECT_EQ(pixel(7, 5), 0xFFFF0000u);
  EXPECT_EQ(pixel(8, 5), 0xFF00FF00u);
  EXPECT_EQ(pixel(4, 6), 0xFF00FF00u);
  EXPECT_EQ(pixel(3, 2), 0xFF00FF00u);

  // The masks still apply to draws afterwards.
  drawFull(0xFFFFFFFF);
  // The pixel lies inside the scissor box, so only the colour mask of 0 can have kept the white
  // draw from it.
  EXPECT_EQ(pixel(5, 3), 0xFFFF0000u);
}

// The whole frame is compared, not just a few pixels. The box is 3 wide and 6 high and sits off
// centre, so swapped axes or a box counted from the bottom row would show.
TEST_P(RenderStateTest, ScissorLimitsDraws) {
  clear(0xFF000000);
  const Rect box{2, 3, 5, 9};
  device_->setScissorRect(&box);
  rs(RenderState::ScissorTestEnable, 1);
  drawFull(0xFFFFFFFF);
  const std::vector<uint32_t> pixels = frame();
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      const bool inside = x >= 2 && x < 5 && y >= 3 && y < 9;
      // The assertion ends the test at the first wrong pixel, so a misplaced box gives one message
      // rather than one for each pixel.
      ASSERT_EQ(pixels[y * kWidth + x], inside ? 0xFFFFFFFFu : 0xFF000000u) << x << "," << y;
    }
}

TEST_P(RenderStateTest, ClipPlanesInWorldSpaceWithoutAShader) {
  // Untransformed positions with identity transforms: world x equals clip x.
  struct V {
    // The layout has to match the vertex format set below: three floats without a reciprocal w, so
    // the transforms apply, then the colour.
    float x, y, z;
    uint32_t color;
  };
  const V quad[4] = {{-1, 1, 0.5f, 0xFFFFFFFF},
                     {1, 1, 0.5f, 0xFFFFFFFF},
                     {-1, -1, 0.5f, 0xFFFFFFFF},
                     {1, -1, 0.5f, 0xFFFFFFFF}};
  // Keeps x <= 0 in world space.
  const float plane[4] = {-1, 0, 0, 0};
  device_->setClipPlane(0, plane);
  device_->setFVF(Fvf::Xyz | Fvf::Diffuse);
  // The plane is already set when it is still disabled, which shows that setting a plane does not
  // clip by itself. Bit 0 of the enable value stands for plane 0.
  for (uint32_t enable : {0u, 1u}) {
    clear(0xFF000000);
    rs(RenderState::ClipPlaneEnable, enable);
    device_->drawPrimitiveUP(PrimitiveType::TriangleStrip, 2, quad, sizeof(V));
    EXPECT_EQ(pixel(2, 8), 0xFFFFFFFFu);
    EXPECT_EQ(pixel(13, 8), enable ? 0xFF000000u : 0xFFFFFFFFu) << "enable " << enable;
  }

  // The plane stays in world space when the view moves everything by +0.5 in x: the quad
  // covers clip x -0.5 .. 1.5 and is cut where world x = 0, at clip x 0.5.
  Matrix view{};
  // An identity matrix with the shift in its fourth row, where Direct3D's row vectors take their
  // translation from.
  for (int i = 0; i < 4; ++i) view.m[i][i] = 1;
  view.m[3][0] = 0.5f;
  device_->setTransform(TransformType::View, &view);
  clear(0xFF000000);
  device_->drawPrimitiveUP(PrimitiveType::TriangleStrip, 2, quad, sizeof(V));
  EXPECT_EQ(pixel(2, 8), 0xFF000000u) << "outside the moved quad";
  EXPECT_EQ(pixel(6, 8), 0xFFFFFFFFu);
  // On a 16-pixel width, clip x 0.5 falls at column 12, so 11 is kept and 13 is cut. A plane
  // applied after the view transform would cut at column 8 and turn this pixel black.
  EXPECT_EQ(pixel(11, 8), 0xFFFFFFFFu);
  EXPECT_EQ(pixel(13, 8), 0xFF000000u) << "world x 0.19 is clipped";
}

TEST_P(RenderStateTest, ClipPlanesInClipSpaceWithAShader) {
  PixelShader* ps = nullptr;
  ASSERT_EQ(device_->createPixelShader(constantColorPixel(), &ps), Result::Ok);
  hold(ps);
  ASSERT_NO_FATAL_FAILURE(useClipSpaceVertexShader());
  device_->setPixelShader(ps);
  const float white[4] = {1, 1, 1, 1};
  device_->setPixelShaderConstantF(0, white, 1);
  const float plane[4] = {0, 1, 0, 0};  // keeps clip y >= 0: the upper half
  device_->setClipPlane(2, plane);
  // The enable value is a bit mask, so plane 2 needs bit 2. Planes 0 and 1 stay off, which catches
  // a device that numbers the planes from the first one enabled.
  rs(RenderState::ClipPlaneEnable, 1u << 2);
  // Four floats per vertex, hence the stride of 16. Clip y points up while pixel rows count down,
  // so the kept half is the one with the low row numbers.
  const float quad[4][4] = {{-1, 1, 0.5f, 1}, {1, 1, 0.5f, 1}, {-1, -1, 0.5f, 1}, {1, -1, 0.5f, 1}};
  clear(0xFF000000);
  device_->drawPrimitiveUP(PrimitiveType::TriangleStrip, 2, quad, 16);
  EXPECT_EQ(pixel(5, 2), 0xFFFFFFFFu);
  EXPECT_EQ(pixel(5, 13), 0xFF000000u);
}

// The share of the drawn colour is (end - z) / (end - start), clamped to 0..1. For z 0.25 over
// 0..1 it is 0.75, and 0.75 * 255 rounds to 191, or 0xBF. The last two cases lie before the start
// and past the end, where the clamp gives pure white and pure fog.
TEST_P(RenderStateTest, LinearFogBlendsTowardsTheFogColour) {
  struct Case {
    float z, start, end;
    uint32_t expected;
  };
  // Identity projection: fog by depth 0..1. Drawn white, fog colour black.
  const Case cases[] = {{0.5f, 0.0f, 1.0f, 0xFF808080},
                        {0.25f, 0.0f, 1.0f, 0xFFBFBFBF},
                        {0.1f, 0.2f, 0.8f, 0xFFFFFFFF},
                        {0.9f, 0.2f, 0.8f, 0xFF000000}};
  rs(RenderState::FogEnable, 1);
  rs(RenderState::FogTableMode, FogMode::Linear);
  rs(RenderState::FogColor, 0xFF000000);
  for (const Case& c : cases) {
    // Blue is neither the drawn colour nor a fogged shade of it, so a quad that was never drawn
    // cannot pass for a fog result.
    clear(0xFF0000FF);
    rs(RenderState::FogStart, floatBits(c.start));
    rs(RenderState::FogEnd, floatBits(c.end));
    drawFull(0xFFFFFFFF, c.z);
    EXPECT_COLOR(pixel(7, 7), c.expected) << "z " << c.z;
  }
  // The start and end of the last case are still set and would turn a quad at 0.9 black, so white
  // proves that the switch works.
  rs(RenderState::FogEnable, 0);
  clear(0xFF0000FF);
  drawFull(0xFFFFFFFF, 0.9f);
  EXPECT_EQ(pixel(7, 7), 0xFFFFFFFFu) << "fog off";
}

// Direct3D takes the flat colour from the first vertex, while OpenGL by default takes it from the
// last. Here the last one is blue, so a red pixel shows that the device follows Direct3D's choice.
TEST_P(RenderStateTest, FlatShadingTakesTheFirstVertexColour) {
  // One triangle over the top-left half: red first, then two blue corners.
  const ScreenVertex v[3] = {{-0.5f, -0.5f, 0.5f, 1, 0xFFFF0000},
                             {15.5f, -0.5f, 0.5f, 1, 0xFF0000FF},
                             {-0.5f, 15.5f, 0.5f, 1, 0xFF0000FF}};
  device_->setFVF(kScreenFvf);
  for (uint32_t mode : {1u, 2u}) {  // flat, then Gouraud
    rs(RenderState::ShadeMode, mode);
    clear(0xFF000000);
    device_->drawPrimitiveUP(PrimitiveType::TriangleList, 1, v, sizeof(ScreenVertex));
    // The pixel is well inside the triangle but far from the red corner; interpolation gives the
    // two blue corners about four fifths of the weight.
    const uint32_t near = pixel(6, 6);
    if (mode == 1) {
      EXPECT_EQ(near, 0xFFFF0000u) << "flat";
    } else {
      EXPECT_NE(near & 0xFF, 0u) << "Gouraud mixes in the blue corners";
    }
  }
}

TEST_P(RenderStateTest, FogUsesEyeDistanceUnderAPerspectiveProjection) {
  // Screen-space vertices with rhw 1/10: eye distance 10, halfway between start 5 and end 15.
  Matrix projection{};
  projection.m[0][0] = projection.m[1][1] = 1;
  projection.m[2][2] = 1;
  projection.m[2][3] = 1;  // w = z: perspective
  // The vertices are already in screen space, so the matrix does not move them. It only tells the
  // device that the projection is a perspective one and that fog goes by eye distance.
  device_->setTransform(TransformType::Projection, &projection);
  rs(RenderState::FogEnable, 1);
  rs(RenderState::FogTableMode, FogMode::Linear);
  rs(RenderState::FogColor, 0xFF000000);
  rs(RenderState::FogStart, floatBits(5.0f));
  rs(RenderState::FogEnd, floatBits(15.0f));
  // The eye distance is 1 / 0.1 = 10, so the colour's share is (15 - 10) / (15 - 5) = 0.5. Fog by
  // the depth of 0.5 would lie before the start and leave the quad white.
  const float rhw = 0.1f;
  const ScreenVertex v[4] = {{-0.5f, -0.5f, 0.5f, rhw, 0xFFFFFFFF},
                             {15.5f, -0.5f, 0.5f, rhw, 0xFFFFFFFF},
                             {-0.5f, 15.5f, 0.5f, rhw, 0xFFFFFFFF},
                             {15.5f, 15.5f, 0.5f, rhw, 0xFFFFFFFF}};
  clear(0xFF0000FF);
  device_->setFVF(kScreenFvf);
  device_->drawPrimitiveUP(PrimitiveType::TriangleStrip, 2, v, sizeof(ScreenVertex));
  EXPECT_COLOR(pixel(7, 7), 0xFF808080u);
}

TEST_P(RenderStateTest, ShaderProgramsGetAlphaTestAndFogUniforms) {
  // A pixel program ending the way the contract asks: alpha test, then fog below ps_3_0.
  auto program = [](const char* profile) {
    // Both shaders share one body and differ only in their profile, so a different fog result can
    // come from the profile alone.
    return pixelProgram(
        pixelFinishGlsl() +
            "layout(location = 0) out vec4 c;\nvoid main() { c = dx9Finish(dx9_pc[0]); }\n",
        profile);
  };
  PixelShader* ps2 = nullptr;
  PixelShader* ps3 = nullptr;
  ASSERT_EQ(device_->createPixelShader(program("ps_2_0"), &ps2), Result::Ok);
  hold(ps2);
  ASSERT_EQ(device_->createPixelShader(program("ps_3_0"), &ps3), Result::Ok);
  hold(ps3);
  ASSERT_NO_FATAL_FAILURE(useClipSpaceVertexShader());
  // Clip-space corners with w 2: eye distance 2, depth 0.5.
  const float quad[4][4] = {{-2, 2, 1, 2}, {2, 2, 1, 2}, {-2, -2, 1, 2}, {2, -2, 1, 2}};
  const float color[4] = {1, 1, 1, 0.5f};
  device_->setPixelShaderConstantF(0, color, 1);

  rs(RenderState::AlphaTestEnable, 1);
  rs(RenderState::AlphaFunc, Compare::Greater);
  // The alpha of 0.5 is 0x80 in 8 bits, which is greater than 0x7F but not greater than 0x80, so
  // the second reference rejects the draw.
  for (uint32_t ref : {0x7Fu, 0x80u}) {
    rs(RenderState::AlphaRef, ref);
    device_->setPixelShader(ps3);
    clear(0xFF000000);
    device_->drawPrimitiveUP(PrimitiveType::TriangleStrip, 2, quad, 16);
    EXPECT_EQ(pixel(4, 4), ref == 0x7F ? 0x80FFFFFFu : 0xFF000000u) << "ref " << ref;
  }
  // With GREATER and 0x80 still set, the test would reject both fog draws below.
  rs(RenderState::AlphaTestEnable, 0);

  // Fog halfway to black for ps_2_0; ps_3_0 programs fog themselves. The projection last
  // set for drawing without a shader is the identity, yet the shaded draw fogs by its eye
  // distance 2 (by its depth 0.5 it would be 7/8 of the colour).
  rs(RenderState::FogEnable, 1);
  rs(RenderState::FogTableMode, FogMode::Linear);
  rs(RenderState::FogColor, 0xFF000000);
  rs(RenderState::FogStart, floatBits(0.0f));
  rs(RenderState::FogEnd, floatBits(4.0f));
  struct Case {
    PixelShader* shader;
    uint32_t expected;
  };
  // Fog mixes colour but not alpha: (4 - 2) / (4 - 0) = 0.5 halves the white to 0x80, and alpha
  // stays at 0x80 although the fog colour's own is 0xFF.
  for (const Case& c : {Case{ps2, 0x80808080u}, Case{ps3, 0x80FFFFFFu}}) {
    device_->setPixelShader(c.shader);
    clear(0xFF000000);
    device_->drawPrimitiveUP(PrimitiveType::TriangleStrip, 2, quad, 16);
    EXPECT_COLOR(pixel(4, 4), c.expected) << (c.shader == ps2 ? "ps_2_0" : "ps_3_0");
  }
}

TEST_P(RenderStateTest, UpdateSurfaceCopiesSystemMemoryIntoATexture) {
  Ref<Surface> source;
  ASSERT_EQ(
      device_->createOffscreenPlainSurface(2, 2, Format::A8R8G8B8, Pool::SystemMem, source.out()),
      Result::Ok);
  LockedRect locked{};
  source->lockRect(&locked, nullptr, 0);
  const uint32_t texels[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  // Rows are copied one by one because the pitch may be wider than the 8 bytes that two texels
  // take.
  for (int y = 0; y < 2; ++y)
    std::memcpy(static_cast<uint8_t*>(locked.bits) + y * locked.pitch, texels + y * 2, 8);
  source->unlockRect();
  Ref<Texture> texture(solidTexture(0xFF000000));
  Ref<Surface> dest;
  texture->getSurfaceLevel(0, dest.out());
  // This selects the bottom right texel alone, the white one. The four texels differ, so copying
  // from a wrong position would show in the colour.
  const Rect one{1, 1, 2, 2};
  ASSERT_EQ(device_->updateSurface(source, &one, dest, 0, 0), Result::Ok);
  // A null rectangle means the whole source, which is refused, not cropped: a cropped copy would
  // put the red top left texel in place of the white one checked below.
  EXPECT_EQ(device_->updateSurface(source, nullptr, dest, 0, 0), Result::InvalidCall)
      << "2x2 into 1x1";
  // The texture's own copy follows, so a read-only lock sees the new texel.
  ASSERT_EQ(texture->lockRect(0, &locked, nullptr, Lock::ReadOnly), Result::Ok);
  EXPECT_EQ(*static_cast<uint32_t*>(locked.bits), 0xFFFFFFFFu);
  texture->unlockRect(0);
  // Drawing with the texture checks the copy that OpenGL samples, apart from the one the lock
  // returned. SELECTARG1 passes the stage's first argument through, by default the texture.
  device_->setTexture(0, texture);
  tss(0, TextureStageState::ColorOp, TextureOp::SelectArg1);
  clear(0);
  drawTexturedFull();
  EXPECT_EQ(pixel(9, 9), 0xFFFFFFFFu);
  device_->setTexture(0, nullptr);
}

// The same scene, drawn with the state cache and without it, gives the same frame. The
// scene repeats values, switches between shaded and fixed-function draws and lets clears
// borrow the write masks, where a stale cache would show.
TEST_F(GfxDeviceTest, ASceneGivesTheSameFrameWithAndWithoutTheStateCache) {
  Ref<Texture> texture(solidTexture(0xFF20A060));
  // A single lambda makes both runs issue the same calls, so the cache setting is what can make
  // the frames differ.
  auto scene = [&] {
    clear(0xFF000000, 1.0f);
    rs(RenderState::ColorWriteEnable, ColorWrite::Red | ColorWrite::Alpha);
    rs(RenderState::ZFunc, Compare::LessEqual);
    drawRect(0, 0, 8, 8, 0xFFFFFFFF, 0.5f);
    // Clearing depth alone also matters to the picture: where the two rectangles overlap, 0.5 is
    // stored, and the next one at 0.6 would fail there without this clear to 0.75.
    ASSERT_EQ(device_->clear(0, nullptr, ClearFlags::ZBuffer, 0, 0.75f, 0), Result::Ok);
    rs(RenderState::ColorWriteEnable, ColorWrite::Red | ColorWrite::Alpha);  // the same again
    // Cyan has no red, so through the red and alpha mask this draw gives black. If the mask were
    // lost after the clear, green and blue would appear.
    drawRect(4, 4, 12, 12, 0xFF00FFFF, 0.6f);
    rs(RenderState::ColorWriteEnable, ColorWrite::All);
    rs(RenderState::AlphaBlendEnable, 1);
    rs(RenderState::SrcBlend, Blend::SrcAlpha);
    rs(RenderState::DestBlend, Blend::InvSrcAlpha);
    device_->setTexture(0, texture);
    tss(0, TextureStageState::ColorOp, TextureOp::Modulate);
    drawTexturedFull(0x80FFFFFF);
    // Unbinding and rebinding with no draw between must leave the same texture in effect, whether
    // or not the cache drops the calls in the middle.
    device_->setTexture(0, nullptr);
    device_->setTexture(0, texture);
    rs(RenderState::AlphaBlendEnable, 0);
    drawRect(10, 0, 16, 6, 0xFF0000FF, 0.1f);
    device_->setTexture(0, nullptr);
  };
  scene();
  // The frame is read before the second run draws over it.
  const std::vector<uint32_t> cached = frame();
  device_->setStateCacheEnabled(false);
  // The scene begins by relying on these two: it clears before it sets its own mask, and its first
  // rectangles expect no blending.
  rs(RenderState::AlphaBlendEnable, 0);
  rs(RenderState::ColorWriteEnable, ColorWrite::All);
  scene();
  const std::vector<uint32_t> uncached = frame();
  // Equal sizes are required before the loop, which indexes both frames by the length of the
  // first.
  ASSERT_EQ(cached.size(), uncached.size());
  for (size_t i = 0; i < cached.size(); ++i)
    EXPECT_EQ(cached[i], uncached[i]) << "pixel " << i % kWidth << ", " << i / kWidth;
}

// Bool() supplies false and true, so each test of this suite runs once for either setting of the
// state cache.
INSTANTIATE_TEST_SUITE_P(StateCache, RenderStateTest, ::testing::Bool(), stateCacheName);

}  // namespace
}  // namespace gfxtest
