// Device state: render, sampler and texture-stage states, transforms, viewport, scissor, clip
// planes, material and bindings. States are kept here and only changes reach OpenGL.
#include <epoxy/gl.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/gfx/device.h"
#include "platform/gfx/direct3d.h"
#include "platform/gfx/format.h"
#include "platform/gfx/trace.h"

namespace gfx {
namespace {

// On-screen winding of Direct3D (y down) as OpenGL sees it with the upper-left clip origin:
// culling Direct3D's counter-clockwise faces keeps the faces OpenGL calls clockwise.
constexpr bool kScreenCcwCullsClockwiseFront = true;

// Translates a stored comparison code to OpenGL's. The default branch serves Compare::Always as
// well as codes outside the list, so an unknown value lets everything pass and does not hand
// OpenGL an invalid enum.
GLenum glCompare(uint32_t value) {
  switch (static_cast<Compare>(value)) {
    case Compare::Never:
      return GL_NEVER;
    case Compare::Less:
      return GL_LESS;
    case Compare::Equal:
      return GL_EQUAL;
    case Compare::LessEqual:
      return GL_LEQUAL;
    case Compare::Greater:
      return GL_GREATER;
    case Compare::NotEqual:
      return GL_NOTEQUAL;
    case Compare::GreaterEqual:
      return GL_GEQUAL;
    default:
      return GL_ALWAYS;
  }
}

// Translates a stored blend factor. The switch has no default, so a code that matches no case
// leaves it and ends at the GL_ONE below; OpenGL is never given an unmapped number.
GLenum glBlendFactor(uint32_t value) {
  switch (static_cast<Blend>(value)) {
    case Blend::Zero:
      return GL_ZERO;
    case Blend::One:
      return GL_ONE;
    case Blend::SrcColor:
      return GL_SRC_COLOR;
    case Blend::InvSrcColor:
      return GL_ONE_MINUS_SRC_COLOR;
    case Blend::SrcAlpha:
      return GL_SRC_ALPHA;
    case Blend::InvSrcAlpha:
      return GL_ONE_MINUS_SRC_ALPHA;
    case Blend::DestAlpha:
      return GL_DST_ALPHA;
    case Blend::InvDestAlpha:
      return GL_ONE_MINUS_DST_ALPHA;
    case Blend::DestColor:
      return GL_DST_COLOR;
    case Blend::InvDestColor:
      return GL_ONE_MINUS_DST_COLOR;
    case Blend::SrcAlphaSat:
      return GL_SRC_ALPHA_SATURATE;
    case Blend::BlendFactor:
      return GL_CONSTANT_COLOR;
    case Blend::InvBlendFactor:
      return GL_ONE_MINUS_CONSTANT_COLOR;
  }
  return GL_ONE;
}

// Add and unknown codes share the default, so an unrecognised operation blends as a plain sum.
GLenum glBlendEquationOf(uint32_t value) {
  switch (static_cast<BlendOp>(value)) {
    case BlendOp::Subtract:
      return GL_FUNC_SUBTRACT;
    case BlendOp::RevSubtract:
      return GL_FUNC_REVERSE_SUBTRACT;
    case BlendOp::Min:
      return GL_MIN;
    case BlendOp::Max:
      return GL_MAX;
    default:
      return GL_FUNC_ADD;
  }
}

// Both libraries have a saturating and a wrapping count, but their names are crossed: OpenGL's
// plain GL_INCR is the saturating one. With 8 stencil bits, IncrSat on 255 stays 255, while Incr
// goes on to 0. Keep and unknown codes fall to GL_KEEP.
GLenum glStencilOpOf(uint32_t value) {
  switch (static_cast<StencilOp>(value)) {
    case StencilOp::Zero:
      return GL_ZERO;
    case StencilOp::Replace:
      return GL_REPLACE;
    case StencilOp::IncrSat:
      return GL_INCR;
    case StencilOp::DecrSat:
      return GL_DECR;
    case StencilOp::Invert:
      return GL_INVERT;
    case StencilOp::Incr:
      return GL_INCR_WRAP;  // Direct3D's plain increment wraps
    case StencilOp::Decr:
      return GL_DECR_WRAP;
    default:
      return GL_KEEP;
  }
}

// Translates an addressing mode for one texture axis. Wrap and unknown codes become GL_REPEAT.
// Clamp maps to GL_CLAMP_TO_EDGE so that the border colour never bleeds in; that colour belongs to
// Border alone.
GLenum glAddress(uint32_t value) {
  switch (static_cast<TextureAddress>(value)) {
    case TextureAddress::Mirror:
      return GL_MIRRORED_REPEAT;
    case TextureAddress::Clamp:
      return GL_CLAMP_TO_EDGE;
    case TextureAddress::Border:
      return GL_CLAMP_TO_BORDER;
    case TextureAddress::MirrorOnce:
      return GL_MIRROR_CLAMP_TO_EDGE;
    default:
      return GL_REPEAT;
  }
}

// OpenGL folds the minifying filter and the mip filter into one enum, so both stored states are
// needed to pick it. Linear min with Point mip, for example, gives GL_LINEAR_MIPMAP_NEAREST. Mip
// filter None picks the two enums that ignore smaller levels.
GLenum glMinFilter(uint32_t min, uint32_t mip) {
  // The test relies on the order of the enumerators: a filter numbered at or above Linear is
  // sampled linearly. Its anisotropic part, if there is one, is sent separately by
  // applyAnisotropy.
  const bool linear = static_cast<TextureFilter>(min) >= TextureFilter::Linear;
  switch (static_cast<TextureFilter>(mip)) {
    case TextureFilter::None:
      return linear ? GL_LINEAR : GL_NEAREST;
    case TextureFilter::Point:
      return linear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    default:
      return linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
  }
}

void enableIf(GLenum capability, bool on) {
  if (on)
    glEnable(capability);
  else
    glDisable(capability);
}

// Plain structures of floats and integers without padding: setting the same value again
// sends nothing to OpenGL and keeps the uniforms programs already hold.
template <class T>
bool same(const T& a, const T& b) {
  // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 count as different, which
  // costs one needless update, while a NaN with the same bits counts as equal. A type with padding
  // must not be used here, since its stray bytes could hide a match.
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

Matrix identity() {
  // The braces zero the sixteen elements, so the loop has to write only the diagonal.
  Matrix m{};
  for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
  return m;
}

// Row by column product: element i,j sums a[i][k] * b[k][j]. With row vectors v * (a * b) equals
// (v * a) * b, so the left matrix acts first; swapping the arguments changes the result.
Matrix multiply(const Matrix& a, const Matrix& b) {
  // Must start at zero because the loop accumulates with +=. A separate result also leaves the
  // inputs intact while they are still being read.
  Matrix r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) r.m[i][j] += a.m[i][k] * b.m[k][j];
  return r;
}

}  // namespace

// Writes the starting values straight into the stored arrays, past the setters and their checks
// for unchanged values, and then sends the lot through applyAllStates. parameters_ and
// renderTargets_[0] have to be in place beforehand, because the depth test and the viewport are
// taken from them.
void Device::setDefaultStates() {
  auto rs = [this](RenderState s, uint32_t v) { renderStates_[static_cast<int>(s)] = v; };
  // Depth testing starts on only when the device was asked to make its own depth buffer.
  rs(RenderState::ZEnable, parameters_.enableAutoDepthStencil ? 1u : 0u);
  rs(RenderState::FillMode, static_cast<uint32_t>(FillMode::Solid));
  rs(RenderState::ZWriteEnable, 1);
  rs(RenderState::AlphaTestEnable, 0);
  rs(RenderState::SrcBlend, static_cast<uint32_t>(Blend::One));
  rs(RenderState::DestBlend, static_cast<uint32_t>(Blend::Zero));
  rs(RenderState::CullMode, static_cast<uint32_t>(CullMode::Ccw));
  rs(RenderState::ZFunc, static_cast<uint32_t>(Compare::LessEqual));
  rs(RenderState::AlphaRef, 0);
  rs(RenderState::AlphaFunc, static_cast<uint32_t>(Compare::Always));
  rs(RenderState::AlphaBlendEnable, 0);
  rs(RenderState::FogEnable, 0);
  rs(RenderState::FogColor, 0);
  rs(RenderState::FogTableMode, static_cast<uint32_t>(FogMode::None));
  rs(RenderState::FogVertexMode, static_cast<uint32_t>(FogMode::None));
  // Render states share one array of 32-bit integers, so float states are kept as their bit
  // patterns. applyDepthBias shows the way back, through bitsFloat.
  rs(RenderState::FogStart, floatBits(0.0f));
  rs(RenderState::FogEnd, floatBits(1.0f));
  rs(RenderState::FogDensity, floatBits(1.0f));
  rs(RenderState::RangeFogEnable, 0);
  rs(RenderState::StencilEnable, 0);
  rs(RenderState::StencilFail, static_cast<uint32_t>(StencilOp::Keep));
  rs(RenderState::StencilZFail, static_cast<uint32_t>(StencilOp::Keep));
  rs(RenderState::StencilPass, static_cast<uint32_t>(StencilOp::Keep));
  rs(RenderState::StencilFunc, static_cast<uint32_t>(Compare::Always));
  rs(RenderState::StencilRef, 0);
  rs(RenderState::StencilMask, 0xFFFFFFFF);
  rs(RenderState::StencilWriteMask, 0xFFFFFFFF);
  rs(RenderState::TextureFactor, 0xFFFFFFFF);
  rs(RenderState::Lighting, 1);
  rs(RenderState::Ambient, 0);
  rs(RenderState::SpecularEnable, 0);
  rs(RenderState::ColorVertex, 1);
  rs(RenderState::ClipPlaneEnable, 0);
  rs(RenderState::ColorWriteEnable, ColorWrite::All);
  rs(RenderState::ColorWriteEnable1, ColorWrite::All);
  rs(RenderState::ColorWriteEnable2, ColorWrite::All);
  rs(RenderState::ColorWriteEnable3, ColorWrite::All);
  rs(RenderState::BlendOp, static_cast<uint32_t>(BlendOp::Add));
  rs(RenderState::ScissorTestEnable, 0);
  // An integer zero is also the bit pattern of 0.0f, so the two bias states need no floatBits.
  rs(RenderState::DepthBias, 0);
  rs(RenderState::SlopeScaleDepthBias, 0);
  rs(RenderState::ShadeMode, 2);
  rs(RenderState::DitherEnable, 0);

  for (auto& sampler : samplerStates_) {
    sampler[static_cast<int>(SamplerState::AddressU)] = static_cast<uint32_t>(TextureAddress::Wrap);
    sampler[static_cast<int>(SamplerState::AddressV)] = static_cast<uint32_t>(TextureAddress::Wrap);
    sampler[static_cast<int>(SamplerState::AddressW)] = static_cast<uint32_t>(TextureAddress::Wrap);
    sampler[static_cast<int>(SamplerState::BorderColor)] = 0;
    sampler[static_cast<int>(SamplerState::MagFilter)] =
        static_cast<uint32_t>(TextureFilter::Point);
    sampler[static_cast<int>(SamplerState::MinFilter)] =
        static_cast<uint32_t>(TextureFilter::Point);
    sampler[static_cast<int>(SamplerState::MipFilter)] = static_cast<uint32_t>(TextureFilter::None);
    // A float state as well; applySamplerState reads these zero bits back as a bias of 0.0.
    sampler[static_cast<int>(SamplerState::MipMapLodBias)] = 0;
    sampler[static_cast<int>(SamplerState::MaxMipLevel)] = 0;
    // One means no anisotropy, and it is also the lowest degree applyAnisotropy sends.
    sampler[static_cast<int>(SamplerState::MaxAnisotropy)] = 1;
  }
  for (int stage = 0; stage < kMaxStages; ++stage) {
    uint32_t* s = stageStates_[stage];
    // Clears the whole row first, so states not named below, among them the bump matrix and
    // luminance values, start at zero.
    std::fill(s, s + static_cast<int>(TextureStageState::Count), 0u);
    const bool first = stage == 0;
    // Stage 0 multiplies its texture with the current colour and takes alpha from the texture
    // alone; the later stages start disabled.
    s[static_cast<int>(TextureStageState::ColorOp)] =
        static_cast<uint32_t>(first ? TextureOp::Modulate : TextureOp::Disable);
    s[static_cast<int>(TextureStageState::AlphaOp)] =
        static_cast<uint32_t>(first ? TextureOp::SelectArg1 : TextureOp::Disable);
    s[static_cast<int>(TextureStageState::ColorArg1)] = TextureArg::Texture;
    s[static_cast<int>(TextureStageState::ColorArg2)] = TextureArg::Current;
    s[static_cast<int>(TextureStageState::AlphaArg1)] = TextureArg::Texture;
    s[static_cast<int>(TextureStageState::AlphaArg2)] = TextureArg::Current;
    s[static_cast<int>(TextureStageState::ColorArg0)] = TextureArg::Current;
    s[static_cast<int>(TextureStageState::AlphaArg0)] = TextureArg::Current;
    s[static_cast<int>(TextureStageState::ResultArg)] = TextureArg::Current;
    // Each stage begins with the texture coordinate set of its own number: stage 2 reads set 2.
    s[static_cast<int>(TextureStageState::TexCoordIndex)] = static_cast<uint32_t>(stage);
  }
  for (Matrix& m : transforms_) m = identity();
  // Kept in step with transforms_: the product of identity matrices is the identity. setTransform
  // recomputes it later.
  worldViewProjection_ = identity();
  Surface* target = renderTargets_[0];
  // Covers the whole of render target 0 with the full depth range: a 640 by 480 target gives 0, 0,
  // 640, 480, 0.0, 1.0. Without a target a size of 1 by 1 stands in, since setViewport too refuses
  // an empty one.
  viewport_ = {0, 0, target ? target->width() : 1, target ? target->height() : 1, 0.0f, 1.0f};
  scissor_ = {0, 0, static_cast<int32_t>(viewport_.width), static_cast<int32_t>(viewport_.height)};
  std::memset(clipPlanes_, 0, sizeof(clipPlanes_));
  material_ = Material{};
  fvf_ = 0;
  std::memset(vertexConstants_, 0, sizeof(vertexConstants_));
  std::memset(pixelConstants_, 0, sizeof(pixelConstants_));
  // Every program must take the zeroed registers again.
  std::fill(std::begin(vertexConstantSerial_), std::end(vertexConstantSerial_), ++constantSerial_);
  // The increment above ran once, as an argument, so the pixel registers get the same new serial
  // as the vertex registers.
  std::fill(std::begin(pixelConstantSerial_), std::end(pixelConstantSerial_), constantSerial_);
  // Has to come last: it reads the arrays, viewport and scissor filled above.
  applyAllStates();
}

// Sends the complete stored state whether or not it changed. It calls the apply methods directly
// because the setters would return early on equal values. States that share one OpenGL call, such
// as the two blend factors, are simply sent more than once with the same result.
void Device::applyAllStates() {
  // Goes before the loops because masks, culling, viewport and scissor are sent through output_
  // further down.
  output_.forget();
  // applyAnisotropy computes degrees of 1.0 or more, so 0.0 matches none of them and the next call
  // for each sampler cannot be skipped as unchanged.
  std::fill(std::begin(anisotropy_), std::end(anisotropy_), 0.0f);
  for (int s = 0; s < static_cast<int>(RenderState::Count); ++s)
    applyRenderState(static_cast<RenderState>(s));
  for (uint32_t i = 0; i < kMaxSamplers; ++i)
    for (int s = 0; s < static_cast<int>(SamplerState::Count); ++s)
      applySamplerState(i, static_cast<SamplerState>(s));
  applyViewport();
  applyScissor();
  // Neither the generated stages nor the linked program can be assumed to fit the states just
  // sent, so they are marked for renewal together with the uniforms.
  fixedVertexDirty_ = fixedPixelDirty_ = programDirty_ = true;
  invalidateSystemUniforms();
}

// ---------------------------------------------------------------------------------------------

Result Device::setRenderState(RenderState state, uint32_t value) {
  // The enum may carry any number a caller cast into it, so the range is checked before it serves
  // as an array index.
  const int index = static_cast<int>(state);
  if (index < 0 || index >= static_cast<int>(RenderState::Count))
    return refuse(Result::InvalidCall,
                  std::string("setRenderState: unknown state ") + std::to_string(index));
  // With stateCache_ off, an equal value is stored and sent again, which helps when OpenGL may
  // hold something other than the stored value.
  if (stateCache_ && renderStates_[index] == value) return Result::Ok;
  renderStates_[index] = value;
  // The value must be stored first: applyRenderState takes no value and reads the array.
  applyRenderState(state);
  return Result::Ok;
}

// Answers from the stored array without asking OpenGL, so the caller gets back the exact number it
// set, even one that was translated to a fallback.
Result Device::getRenderState(RenderState state, uint32_t* value) const {
  const int index = static_cast<int>(state);
  if (!value || index < 0 || index >= static_cast<int>(RenderState::Count))
    return refuse(Result::InvalidCall,
                  "getRenderState: no place for the answer, or an unknown state");
  *value = renderStates_[index];
  return Result::Ok;
}

// Sends one stored state on its way by one of three routes: a direct OpenGL call, a call through
// output_, or a mark that makes the generated stages, the program or the uniforms be renewed.
// States with no route are merely remembered.
void Device::applyRenderState(RenderState state) {
  const uint32_t* rs = renderStates_;
  const uint32_t v = rs[static_cast<int>(state)];
  switch (state) {
    case RenderState::ZEnable:
      enableIf(GL_DEPTH_TEST, v != 0);
      break;
    case RenderState::ZFunc:
      glDepthFunc(glCompare(v));
      break;
    case RenderState::ZWriteEnable:
      // Write masks, culling, viewport and scissor go through output_ and not straight to OpenGL.
      // A direct call added here would bypass whatever output_ keeps about them.
      output_.depthMask(v != 0);
      break;
    case RenderState::FillMode:
      // The mode is set for both faces at once, the one form a core profile accepts. Values other
      // than Point and Wireframe draw filled.
      glPolygonMode(GL_FRONT_AND_BACK, v == static_cast<uint32_t>(FillMode::Point)       ? GL_POINT
                                       : v == static_cast<uint32_t>(FillMode::Wireframe) ? GL_LINE
                                                                                         : GL_FILL);
      break;
    // Cw and Ccw both turn culling on and differ in the winding passed as front: Ccw passes true,
    // Cw passes false. Any other value turns culling off.
    case RenderState::CullMode:
      // The culled winding is the back face.
      output_.cullBackFaces(
          v == static_cast<uint32_t>(CullMode::Cw) || v == static_cast<uint32_t>(CullMode::Ccw),
          v == static_cast<uint32_t>(CullMode::Ccw) ? kScreenCcwCullsClockwiseFront
                                                    : !kScreenCcwCullsClockwiseFront);
      break;
    // Each state sends only its own part of the blend and stencil setup.
    case RenderState::AlphaBlendEnable:
      enableIf(GL_BLEND, v != 0);
      break;
    case RenderState::SrcBlend:
    case RenderState::DestBlend:
      // OpenGL takes both factors in one call, so a change of either sends the pair. Setting
      // SrcBlend to SrcAlpha while DestBlend is still Zero sends GL_SRC_ALPHA, GL_ZERO until the
      // second state arrives.
      glBlendFunc(glBlendFactor(rs[static_cast<int>(RenderState::SrcBlend)]),
                  glBlendFactor(rs[static_cast<int>(RenderState::DestBlend)]));
      break;
    case RenderState::BlendOp:
      glBlendEquation(glBlendEquationOf(v));
      break;
    case RenderState::StencilEnable:
      enableIf(GL_STENCIL_TEST, v != 0);
      break;
    case RenderState::StencilFunc:
    case RenderState::StencilRef:
    case RenderState::StencilMask:
      // Function, reference and read mask also travel in one call. The reference is cut to its low
      // 8 bits because OpenGL takes it as signed and clamps it: 0xFFFFFFFF would arrive as -1 and
      // become 0, but cut down it is 255.
      glStencilFunc(glCompare(rs[static_cast<int>(RenderState::StencilFunc)]),
                    static_cast<GLint>(rs[static_cast<int>(RenderState::StencilRef)] & 0xFF),
                    rs[static_cast<int>(RenderState::StencilMask)]);
      break;
    case RenderState::StencilFail:
    case RenderState::StencilZFail:
    case RenderState::StencilPass:
      // The argument order is fixed by OpenGL: stencil test failed, depth test failed, both
      // passed.
      glStencilOp(glStencilOpOf(rs[static_cast<int>(RenderState::StencilFail)]),
                  glStencilOpOf(rs[static_cast<int>(RenderState::StencilZFail)]),
                  glStencilOpOf(rs[static_cast<int>(RenderState::StencilPass)]));
      break;
    case RenderState::StencilWriteMask:
      output_.stencilMask(v);
      break;
    case RenderState::ClipPlaneEnable:
      // Bit i of the value switches clip distance i, so 0x5 enables planes 0 and 2 and disables
      // the others.
      for (int i = 0; i < kMaxClipPlanes; ++i)
        enableIf(GL_CLIP_DISTANCE0 + static_cast<GLenum>(i), v & (1u << i));
      // The plane equations are not given to OpenGL's fixed state; setClipPlane renews the same
      // uniforms when an equation changes.
      invalidateSystemUniforms();
      break;
    case RenderState::ColorWriteEnable:
      applyColorWrite(0, v);
      break;
    case RenderState::ColorWriteEnable1:
      applyColorWrite(1, v);
      break;
    case RenderState::ColorWriteEnable2:
      applyColorWrite(2, v);
      break;
    case RenderState::ColorWriteEnable3:
      applyColorWrite(3, v);
      break;
    case RenderState::ScissorTestEnable:
      output_.scissorTest(v != 0);
      break;
    case RenderState::DepthBias:
    case RenderState::SlopeScaleDepthBias:
      // Both bias states end in one glPolygonOffset call, which applyDepthBias builds from the
      // stored pair.
      applyDepthBias();
      break;
    case RenderState::SpecularEnable:
      // Specular is part of what the generated pixel stage is built from, so new uniforms would
      // not be enough.
      fixedPixelDirty_ = true;
      break;
    case RenderState::ShadeMode:
      programDirty_ = true;
      break;
    case RenderState::Lighting:
      // Lighting alters the generated vertex stage and also the values fed to it, hence both
      // marks.
      fixedVertexDirty_ = true;
      invalidateSystemUniforms();
      break;
    case RenderState::AlphaTestEnable:
    case RenderState::AlphaRef:
    case RenderState::AlphaFunc:
    case RenderState::FogEnable:
    case RenderState::FogColor:
    case RenderState::FogTableMode:
    case RenderState::FogVertexMode:
    case RenderState::FogStart:
    case RenderState::FogEnd:
    case RenderState::TextureFactor:
    case RenderState::Ambient:
      // These states reach the shaders as values, so changing a fog colour or alpha reference
      // leaves the programs as they are.
      invalidateSystemUniforms();
      break;
    default:
      break;  // kept for reading back only
  }
}

// Rebuilds the mask bit by bit, so that output_ gets red, green, blue and alpha as 1, 2, 4 and 8
// whatever numbers ColorWrite uses. Red with Alpha, for instance, becomes 1 | 8 = 9.
void Device::applyColorWrite(uint32_t target, uint32_t mask) {
  output_.colorMask(target, ((mask & ColorWrite::Red) ? 1u : 0u) |
                                ((mask & ColorWrite::Green) ? 2u : 0u) |
                                ((mask & ColorWrite::Blue) ? 4u : 0u) |
                                ((mask & ColorWrite::Alpha) ? 8u : 0u));
}

// Puts the device's own viewport, scissor and write masks back after the output was borrowed. The
// stored values did not change, so the setters would skip them; the apply methods send them
// regardless.
void Device::restoreOutputState() {
  // sendViewport and not applyViewport: the viewport is the same as before, so the uniforms that
  // depend on it are still right.
  sendViewport();
  applyScissor();
  for (RenderState state :
       {RenderState::ScissorTestEnable, RenderState::ColorWriteEnable,
        RenderState::ColorWriteEnable1, RenderState::ColorWriteEnable2,
        RenderState::ColorWriteEnable3, RenderState::ZWriteEnable, RenderState::StencilWriteMask})
    applyRenderState(state);
  // Cleared last, once the device's own values have been sent again.
  outputBorrowed_ = false;
}

// Turns the two stored bias states into OpenGL's polygon offset. The result also depends on the
// format of the bound depth buffer: the same bias needs a different number of units after a change
// between D16 and another format.
void Device::applyDepthBias() {
  const float bias = bitsFloat(renderStates_[static_cast<int>(RenderState::DepthBias)]);
  const float slope = bitsFloat(renderStates_[static_cast<int>(RenderState::SlopeScaleDepthBias)]);
  if (bias == 0.0f && slope == 0.0f) {
    // OpenGL has a separate offset switch for filled, line and point drawing. The three are moved
    // together so that the bias holds in each FillMode.
    glDisable(GL_POLYGON_OFFSET_FILL);
    glDisable(GL_POLYGON_OFFSET_LINE);
    glDisable(GL_POLYGON_OFFSET_POINT);
    return;
  }
  glEnable(GL_POLYGON_OFFSET_FILL);
  glEnable(GL_POLYGON_OFFSET_LINE);
  glEnable(GL_POLYGON_OFFSET_POINT);
  // The bias is a distance in depth (0..1); OpenGL counts units of the depth buffer drawn into.
  const bool sixteenBits = depthStencil_ && depthStencil_->format() == Format::D16;
  // Dividing by the depth one unit stands for turns the distance into a count. If a unit were
  // 1/65536, a bias of 1/1024 would become 64 units. The slope factor has the same meaning in both
  // libraries and passes unchanged. With no depth buffer bound, the 24-bit unit is used.
  glPolygonOffset(slope, bias / (sixteenBits ? depthOffsetUnit16_ : depthOffsetUnit24_));
}

// ---------------------------------------------------------------------------------------------

Result Device::setSamplerState(uint32_t sampler, SamplerState state, uint32_t value) {
  const int index = static_cast<int>(state);
  // Both indices are checked before the array is touched; sampler is unsigned, so it needs no test
  // for negative values.
  if (sampler >= kMaxSamplers || index < 0 || index >= static_cast<int>(SamplerState::Count))
    return refuse(Result::InvalidCall, std::string("setSamplerState: sampler ") +
                                           std::to_string(sampler) + " or state " +
                                           std::to_string(index) + " out of range");
  if (stateCache_ && samplerStates_[sampler][index] == value) return Result::Ok;
  samplerStates_[sampler][index] = value;
  // Runs after the store because applySamplerState, like applyRenderState, reads the value from
  // the array.
  applySamplerState(sampler, state);
  return Result::Ok;
}

Result Device::getSamplerState(uint32_t sampler, SamplerState state, uint32_t* value) const {
  const int index = static_cast<int>(state);
  if (!value || sampler >= kMaxSamplers || index < 0 ||
      index >= static_cast<int>(SamplerState::Count))
    return refuse(Result::InvalidCall,
                  "getSamplerState: no place for the answer, or sampler or state out of range");
  *value = samplerStates_[sampler][index];
  return Result::Ok;
}

// Writes to the sampler object kept for this number, not to the texture, so the settings stay with
// the sampler when another texture is bound.
void Device::applySamplerState(uint32_t sampler, SamplerState state) {
  const uint32_t* s = samplerStates_[sampler];
  const GLuint object = samplers_[sampler];
  switch (state) {
    case SamplerState::AddressU:
      glSamplerParameteri(object, GL_TEXTURE_WRAP_S,
                          static_cast<GLint>(glAddress(s[static_cast<int>(state)])));
      break;
    case SamplerState::AddressV:
      glSamplerParameteri(object, GL_TEXTURE_WRAP_T,
                          static_cast<GLint>(glAddress(s[static_cast<int>(state)])));
      break;
    case SamplerState::AddressW:
      glSamplerParameteri(object, GL_TEXTURE_WRAP_R,
                          static_cast<GLint>(glAddress(s[static_cast<int>(state)])));
      break;
    case SamplerState::BorderColor: {
      float color[4];
      // The border colour is stored packed in one integer, while OpenGL wants four floats.
      unpackColor(s[static_cast<int>(state)], color);
      glSamplerParameterfv(object, GL_TEXTURE_BORDER_COLOR, color);
      break;
    }
    case SamplerState::MagFilter:
      glSamplerParameteri(
          object, GL_TEXTURE_MAG_FILTER,
          static_cast<TextureFilter>(s[static_cast<int>(state)]) >= TextureFilter::Linear
              ? GL_LINEAR
              : GL_NEAREST);
      // A filter change can switch anisotropy on or off, so the degree is worked out again after
      // each filter state.
      applyAnisotropy(sampler);
      break;
    case SamplerState::MinFilter:
    case SamplerState::MipFilter:
      // A change to either filter resends the combined enum built from both.
      glSamplerParameteri(
          object, GL_TEXTURE_MIN_FILTER,
          static_cast<GLint>(glMinFilter(s[static_cast<int>(SamplerState::MinFilter)],
                                         s[static_cast<int>(SamplerState::MipFilter)])));
      applyAnisotropy(sampler);
      break;
    case SamplerState::MaxAnisotropy:
      applyAnisotropy(sampler);
      break;
    case SamplerState::MipMapLodBias:
      // The bias is a float carried in an integer state; converting the number instead of its bits
      // would give a huge bias.
      glSamplerParameterf(object, GL_TEXTURE_LOD_BIAS, bitsFloat(s[static_cast<int>(state)]));
      break;
    case SamplerState::MaxMipLevel:
      // Despite its name the state limits the finest level, counted from 0 as the largest. A value
      // of 2 keeps sampling from going below level of detail 2, which is OpenGL's minimum LOD.
      glSamplerParameterf(object, GL_TEXTURE_MIN_LOD,
                          static_cast<float>(s[static_cast<int>(state)]));
      break;
    default:
      break;
  }
}

void Device::applyAnisotropy(uint32_t sampler) {
  // Without anisotropic filtering the device answers as one that lacks it: the filter
  // samples linearly.
  const int most = direct3d_->limits().maxAnisotropy;
  // Leaves before the anisotropy parameter is used, since OpenGL knows that parameter only where
  // the feature is supported.
  if (most <= 1) return;
  const uint32_t* s = samplerStates_[sampler];
  // One anisotropic filter, min or mag, is enough, because OpenGL has a single degree for the
  // whole sampler.
  const bool anisotropic = s[static_cast<int>(SamplerState::MinFilter)] ==
                               static_cast<uint32_t>(TextureFilter::Anisotropic) ||
                           s[static_cast<int>(SamplerState::MagFilter)] ==
                               static_cast<uint32_t>(TextureFilter::Anisotropic);
  const uint32_t asked = s[static_cast<int>(SamplerState::MaxAnisotropy)];
  // The request is held between 1 and the device limit: with a limit of 8, a request of 16 gives 8
  // and a request of 0 gives 1. Without an anisotropic filter the degree goes back to 1, whatever
  // was asked.
  const float degree =
      anisotropic
          ? static_cast<float>(std::min<uint32_t>(std::max(asked, 1u), static_cast<uint32_t>(most)))
          : 1.0f;
  // Four sampler states lead here and often yield the same degree, so the last one sent is
  // remembered per sampler.
  if (stateCache_ && anisotropy_[sampler] == degree) return;
  anisotropy_[sampler] = degree;
  glSamplerParameterf(samplers_[sampler], GL_TEXTURE_MAX_ANISOTROPY_EXT, degree);
}

// Stage states have no OpenGL counterpart and no apply method. A change either renews uniforms or
// marks the generated pixel stage.
Result Device::setTextureStageState(uint32_t stage, TextureStageState state, uint32_t value) {
  const int index = static_cast<int>(state);
  if (stage >= kMaxStages || index < 0 || index >= static_cast<int>(TextureStageState::Count))
    return refuse(Result::InvalidCall, std::string("setTextureStageState: stage ") +
                                           std::to_string(stage) + " or state " +
                                           std::to_string(index) + " out of range");
  if (stateCache_ && stageStates_[stage][index] == value) return Result::Ok;
  stageStates_[stage][index] = value;
  switch (state) {
    case TextureStageState::BumpEnvMat00:
    case TextureStageState::BumpEnvMat01:
    case TextureStageState::BumpEnvMat10:
    case TextureStageState::BumpEnvMat11:
    case TextureStageState::BumpEnvLScale:
    case TextureStageState::BumpEnvLOffset:
      // Bump matrix and luminance values are plain numbers for the shader, so the generated stage
      // itself can stay. The other states choose its operations and arguments and take the default
      // branch.
      invalidateSystemUniforms();
      break;
    default:
      fixedPixelDirty_ = true;
      break;
  }
  return Result::Ok;
}

Result Device::getTextureStageState(uint32_t stage, TextureStageState state,
                                    uint32_t* value) const {
  const int index = static_cast<int>(state);
  if (!value || stage >= kMaxStages || index < 0 ||
      index >= static_cast<int>(TextureStageState::Count))
    return refuse(Result::InvalidCall,
                  "getTextureStageState: no place for the answer, or stage or state out of range");
  *value = stageStates_[stage][index];
  return Result::Ok;
}

// Binds a texture, or null to empty the unit, and holds one reference to whatever is bound. The
// limit is kMaxSamplers, not kMaxStages, so units beyond the fixed stages can be used as well.
Result Device::setTexture(uint32_t stage, BaseTexture* texture) {
  if (stage >= kMaxSamplers)
    return refuse(Result::InvalidCall,
                  std::string("setTexture: sampler ") + std::to_string(stage) + " out of range");
  BaseTexture*& slot = textures_[stage];
  if (slot == texture) {
    // With stateCache_ off the same texture is bound again, but the reference count must not move
    // because the slot does not change.
    if (!stateCache_ && texture) glBindTextureUnit(stage, texture->textureName());
    return Result::Ok;
  }
  // Surface serves as the mark for an empty slot. The old type is read here because the release
  // below may give up the last reference to the old texture.
  const ResourceType oldType = slot ? slot->type() : ResourceType::Surface;
  const ResourceType newType = texture ? texture->type() : ResourceType::Surface;
  const bool hadTexture = slot != nullptr;
  // The new texture is held before the old one is let go, so a release that sets off others cannot
  // take the new one with it.
  if (texture) texture->addRef();
  if (slot) slot->release();
  // A unit keeps one binding per texture kind; clear them all so a sampler of the old kind
  // cannot still find the old texture.
  if (hadTexture && (!texture || oldType != newType)) {
    const GLuint none = 0;
    glBindTextures(stage, 1, &none);
  }
  slot = texture;
  if (texture) glBindTextureUnit(stage, texture->textureName());
  // The generated pixel stage depends on the kind of texture in a stage, not on which texture it
  // is. Exchanging two of the same kind keeps it; filling or emptying a slot, or changing the
  // kind, does not.
  if (stage < kMaxStages && oldType != newType) fixedPixelDirty_ = true;
  return Result::Ok;
}

Result Device::getTexture(uint32_t stage, BaseTexture** texture) {
  if (!texture || stage >= kMaxSamplers)
    return refuse(Result::InvalidCall,
                  "getTexture: no place for the answer, or sampler out of range");
  *texture = textures_[stage];
  // The caller receives its own reference and has to release it. An empty unit gives null and
  // still counts as success.
  if (*texture) (*texture)->addRef();
  return Result::Ok;
}

// Stores one matrix and renews the combined product at once, so readers of worldViewProjection_
// need no check for a stale value.
Result Device::setTransform(TransformType type, const Matrix* matrix) {
  const int index = static_cast<int>(type);
  if (!matrix || index < 0 || index >= static_cast<int>(TransformType::Count))
    return refuse(Result::InvalidCall, "setTransform: no matrix, or an unknown transform");
  if (stateCache_ && same(transforms_[index], *matrix)) return Result::Ok;
  transforms_[index] = *matrix;
  // Relies on transform numbers 0, 1 and 2 being the factors in that order. The product is
  // recomputed even when a different transform changed, which costs time but alters nothing.
  worldViewProjection_ = multiply(multiply(transforms_[0], transforms_[1]), transforms_[2]);
  invalidateSystemUniforms();
  return Result::Ok;
}

Result Device::getTransform(TransformType type, Matrix* matrix) const {
  const int index = static_cast<int>(type);
  if (!matrix || index < 0 || index >= static_cast<int>(TransformType::Count))
    return refuse(Result::InvalidCall,
                  "getTransform: no place for the answer, or an unknown transform");
  *matrix = transforms_[index];
  return Result::Ok;
}

Result Device::setViewport(const Viewport* viewport) {
  if (!viewport || viewport->width == 0 || viewport->height == 0)
    return refuse(Result::InvalidCall, "setViewport: no viewport, or an empty one");
  const Surface* target = renderTargets_[0];
  // The sums are made in 64 bits because 32 could wrap: x = 0xFFFFFFFF with width 2 would come to
  // 1 and pass. Touching the edge is allowed, so x = 0 and width 640 fits a target 640 wide. With
  // no target 0 there is nothing to measure against.
  if (target && (static_cast<uint64_t>(viewport->x) + viewport->width > target->width() ||
                 static_cast<uint64_t>(viewport->y) + viewport->height > target->height()))
    return refuse(Result::InvalidCall, "setViewport: the viewport reaches outside render target 0");
  if (stateCache_ && same(viewport_, *viewport)) return Result::Ok;
  viewport_ = *viewport;
  applyViewport();
  return Result::Ok;
}

Result Device::getViewport(Viewport* viewport) const {
  if (!viewport) return refuse(Result::InvalidCall, "getViewport: no place for the answer");
  *viewport = viewport_;
  return Result::Ok;
}

// For a viewport that really changed: sends it and marks the uniforms. restoreOutputState uses
// sendViewport alone.
void Device::applyViewport() {
  sendViewport();
  invalidateSystemUniforms();
}

void Device::sendViewport() {
  output_.viewport(static_cast<int32_t>(viewport_.x), static_cast<int32_t>(viewport_.y),
                   static_cast<int32_t>(viewport_.width), static_cast<int32_t>(viewport_.height));
  // The depth range is part of the viewport and is sent with it, so both are restored together.
  output_.depthRange(viewport_.minZ, viewport_.maxZ);
}

Result Device::setScissorRect(const Rect* rect) {
  if (!rect) return refuse(Result::InvalidCall, "setScissorRect: no rectangle");
  if (stateCache_ && same(scissor_, *rect)) return Result::Ok;
  // The rectangle is kept as given, even if it is negative or inverted, so getScissorRect returns
  // what was set. Clamping happens when it is sent.
  scissor_ = *rect;
  applyScissor();
  return Result::Ok;
}

Result Device::getScissorRect(Rect* rect) const {
  if (!rect) return refuse(Result::InvalidCall, "getScissorRect: no place for the answer");
  *rect = scissor_;
  return Result::Ok;
}

// Turns edges into a corner and a size, which OpenGL requires to be non-negative. Left -10 and
// right 100 become x = 0 and width 100, because the width is measured from the clamped edge. A
// right edge before the left gives width 0.
void Device::applyScissor() {
  const int32_t left = std::max(0, scissor_.left), top = std::max(0, scissor_.top);
  output_.scissorBox(left, top, std::max(0, scissor_.right - left),
                     std::max(0, scissor_.bottom - top));
}

// The caller must supply a full row of clipPlanes_, as the size is not passed and cannot be
// checked. The equation is stored even while its plane is disabled, ready for ClipPlaneEnable.
Result Device::setClipPlane(uint32_t index, const float* plane) {
  if (!plane || index >= kMaxClipPlanes)
    return refuse(Result::InvalidCall, "setClipPlane: no plane, or index out of range");
  if (stateCache_ && std::memcmp(clipPlanes_[index], plane, sizeof(clipPlanes_[index])) == 0)
    return Result::Ok;
  std::memcpy(clipPlanes_[index], plane, sizeof(clipPlanes_[index]));
  invalidateSystemUniforms();
  return Result::Ok;
}

Result Device::getClipPlane(uint32_t index, float* plane) const {
  if (!plane || index >= kMaxClipPlanes)
    return refuse(Result::InvalidCall,
                  "getClipPlane: no place for the answer, or index out of range");
  std::memcpy(plane, clipPlanes_[index], sizeof(clipPlanes_[index]));
  return Result::Ok;
}

// The material goes to the shaders as uniforms only, so no generated stage is marked.
Result Device::setMaterial(const Material* material) {
  if (!material) return refuse(Result::InvalidCall, "setMaterial: no material");
  if (stateCache_ && same(material_, *material)) return Result::Ok;
  material_ = *material;
  invalidateSystemUniforms();
  return Result::Ok;
}

Result Device::getMaterial(Material* material) const {
  if (!material) return refuse(Result::InvalidCall, "getMaterial: no place for the answer");
  *material = material_;
  return Result::Ok;
}

// ---------------------------------------------------------------------------------------------

Result Device::setStreamSource(uint32_t stream, VertexBuffer* buffer, uint32_t offset,
                               uint32_t stride) {
  if (stream >= kMaxStreams)
    return refuse(Result::InvalidCall, std::string("setStreamSource: stream ") +
                                           std::to_string(stream) + " out of range");
  // Changes to a stream are just recorded; nothing is sent to OpenGL here and no flag is raised.
  Stream& s = streams_[stream];
  // Offset and stride may change while the buffer stays, so references move only for a different
  // buffer. A null buffer empties the stream.
  if (buffer != s.buffer) {
    if (buffer) buffer->addRef();
    if (s.buffer) s.buffer->release();
    s.buffer = buffer;
  }
  s.offset = offset;
  s.stride = stride;
  return Result::Ok;
}

Result Device::getStreamSource(uint32_t stream, VertexBuffer** buffer, uint32_t* offset,
                               uint32_t* stride) {
  // The three places for the answer are all required; if one is missing, none is written.
  if (stream >= kMaxStreams || !buffer || !offset || !stride)
    return refuse(Result::InvalidCall,
                  "getStreamSource: no place for the answer, or stream out of range");
  *buffer = streams_[stream].buffer;
  // As in getTexture, the reference added here belongs to the caller.
  if (*buffer) (*buffer)->addRef();
  *offset = streams_[stream].offset;
  *stride = streams_[stream].stride;
  return Result::Ok;
}

Result Device::setIndices(IndexBuffer* buffer) {
  if (buffer == indices_) return Result::Ok;
  // Taking the new reference before dropping the old one is the order used for each binding in
  // this class.
  if (buffer) buffer->addRef();
  if (indices_) indices_->release();
  indices_ = buffer;
  return Result::Ok;
}

Result Device::getIndices(IndexBuffer** buffer) {
  if (!buffer) return refuse(Result::InvalidCall, "getIndices: no place for the answer");
  *buffer = indices_;
  if (indices_) indices_->addRef();
  return Result::Ok;
}

// Format code and declaration are two ways to describe vertices, and setting one cancels the
// other. Code 0 is accepted without a lookup and leaves neither set.
Result Device::setFVF(uint32_t fvf) {
  // An equal code alone is not enough to return early. While a declaration is set fvf_ is 0, so
  // setFVF(0) must still go on and drop the declaration.
  if (fvf == fvf_ && !declaration_) return Result::Ok;
  // Checked before anything is released, so a refused code leaves the current declaration in
  // place.
  if (fvf && !fvfDeclaration(fvf))
    return refuse(Result::InvalidCall, std::string("setFVF: vertex format code ") +
                                           std::to_string(fvf) + " is not valid");
  // A format code replaces the declaration.
  if (declaration_) {
    declaration_->release();
    declaration_ = nullptr;
  }
  fvf_ = fvf;
  fixedVertexDirty_ = true;
  return Result::Ok;
}

Result Device::getFVF(uint32_t* fvf) const {
  if (!fvf) return refuse(Result::InvalidCall, "getFVF: no place for the answer");
  *fvf = fvf_;
  return Result::Ok;
}

Result Device::setVertexDeclaration(VertexDeclaration* declaration) {
  if (declaration == declaration_) return Result::Ok;
  if (declaration) declaration->addRef();
  if (declaration_) declaration_->release();
  declaration_ = declaration;
  // A new declaration clears the code. Passing null removes the declaration and leaves the code
  // alone, which was already cleared when that declaration was set.
  if (declaration) fvf_ = 0;
  fixedVertexDirty_ = true;
  return Result::Ok;
}

Result Device::getVertexDeclaration(VertexDeclaration** declaration) {
  if (!declaration)
    return refuse(Result::InvalidCall, "getVertexDeclaration: no place for the answer");
  *declaration = declaration_;
  if (declaration_) declaration_->addRef();
  return Result::Ok;
}

// Null is a valid argument and unbinds the shader.
Result Device::setVertexShader(VertexShader* shader) {
  if (shader == vertexShader_) return Result::Ok;
  if (shader) shader->addRef();
  if (vertexShader_) vertexShader_->release();
  vertexShader_ = shader;
  programDirty_ = true;
  fixedPixelDirty_ = true;  // the generated pixel stage reads what the vertex stage writes
  return Result::Ok;
}

Result Device::getVertexShader(VertexShader** shader) {
  if (!shader) return refuse(Result::InvalidCall, "getVertexShader: no place for the answer");
  *shader = vertexShader_;
  if (vertexShader_) vertexShader_->addRef();
  return Result::Ok;
}

Result Device::setPixelShader(PixelShader* shader) {
  if (shader == pixelShader_) return Result::Ok;
  if (shader) shader->addRef();
  if (pixelShader_) pixelShader_->release();
  pixelShader_ = shader;
  // Unlike setVertexShader, this leaves the generated pixel stage unmarked, since its inputs come
  // from the vertex stage and that has not changed.
  programDirty_ = true;
  return Result::Ok;
}

Result Device::getPixelShader(PixelShader** shader) {
  if (!shader) return refuse(Result::InvalidCall, "getPixelShader: no place for the answer");
  *shader = pixelShader_;
  if (pixelShader_) pixelShader_->addRef();
  return Result::Ok;
}

namespace {

// Copies count registers of four floats into file and stamps the changed ones with a new serial,
// so a reader that remembers the last serial it saw can pick out newer registers. N comes from the
// array itself, so the range check fits both register files. Returns false, with nothing changed,
// for null data or a range past the end.
template <int N>
bool storeConstants(float (&file)[N][4], uint64_t (&serials)[N], uint64_t& serial, uint32_t start,
                    const float* data, uint32_t count) {
  // Added in 64 bits so that a huge start cannot wrap round and pass the check.
  if (!data || static_cast<uint64_t>(start) + count > N) return false;
  const size_t bytes = static_cast<size_t>(count) * 4 * sizeof(float);
  // The count is tested first because start may equal N when count is 0, and then there is no
  // register to compare. An identical block returns before the serial moves.
  if (count == 0 || std::memcmp(file[start], data, bytes) == 0) return true;
  // One step for the whole call, made only once a difference is certain. Vertex and pixel
  // registers share this counter, so serials from both can be compared.
  ++serial;
  for (uint32_t i = 0; i < count; ++i) {
    // Unchanged registers keep their old stamp. Writing registers 4 to 6 where only 5 differs,
    // with the serial at 10, makes it 11 and stamps 11 on register 5 alone.
    if (std::memcmp(file[start + i], data + i * 4, 4 * sizeof(float)) == 0) continue;
    std::memcpy(file[start + i], data + i * 4, 4 * sizeof(float));
    serials[start + i] = serial;
  }
  return true;
}

}  // namespace

// Compares with the stored registers whether stateCache_ is on or off; the serials take the place
// of a dirty flag.
Result Device::setVertexShaderConstantF(uint32_t start, const float* data, uint32_t count) {
  if (!storeConstants(vertexConstants_, vertexConstantSerial_, constantSerial_, start, data, count))
    return refuse(Result::InvalidCall,
                  "setVertexShaderConstantF: no data, or registers out of range");
  return Result::Ok;
}

Result Device::getVertexShaderConstantF(uint32_t start, float* data, uint32_t count) const {
  if (!data || static_cast<uint64_t>(start) + count > kVertexConstants)
    return refuse(Result::InvalidCall,
                  "getVertexShaderConstantF: no place for the answer, or registers out of range");
  // The caller's buffer must hold count times four floats; its size is not known here.
  std::memcpy(data, vertexConstants_[start], static_cast<size_t>(count) * 4 * sizeof(float));
  return Result::Ok;
}

// Works on the pixel registers with the same shared serial, so a change here also moves the
// counter that vertex registers are stamped from.
Result Device::setPixelShaderConstantF(uint32_t start, const float* data, uint32_t count) {
  if (!storeConstants(pixelConstants_, pixelConstantSerial_, constantSerial_, start, data, count))
    return refuse(Result::InvalidCall,
                  "setPixelShaderConstantF: no data, or registers out of range");
  return Result::Ok;
}

Result Device::getPixelShaderConstantF(uint32_t start, float* data, uint32_t count) const {
  // The limit is that of the pixel registers, which have their own constant.
  if (!data || static_cast<uint64_t>(start) + count > kPixelConstants)
    return refuse(Result::InvalidCall,
                  "getPixelShaderConstantF: no place for the answer, or registers out of range");
  std::memcpy(data, pixelConstants_[start], static_cast<size_t>(count) * 4 * sizeof(float));
  return Result::Ok;
}

}  // namespace gfx
