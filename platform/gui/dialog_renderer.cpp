/*
 * Submits ImGui draw data to a gfx device through fixed-function states. The constructor copies
 * the font pixels into a texture, and fontTextureId gives out the pointer that render later finds
 * again in the draw commands. render saves the application's state, applies the state tables,
 * converts the vertices list by list and issues an indexed draw for each command that has
 * something to show. The same tables drive saving, setting and restoring, so a state added to one
 * is covered in all three.
 */
#include "platform/gui/dialog_renderer.h"

#include <imgui.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/gfx/device.h"
#include "platform/system/debug_output.h"

namespace gui {

namespace {

using gfx::RenderState;
using gfx::SamplerState;
using gfx::TextureStageState;

// Vertices already in screen space: rhw marks them as transformed, so no matrices apply. The field
// order is dictated by kGuiFvf, which must change along with it.
struct GuiVertex {
  float x, y, z, rhw;
  uint32_t colour;  // A8R8G8B8: B, G, R, A in memory
  float u, v;
};
// Describes GuiVertex to the device: four position floats, a packed colour and one pair of texture
// coordinates, 28 bytes in all.
constexpr uint32_t kGuiFvf = gfx::Fvf::XyzRhw | gfx::Fvf::Diffuse | gfx::Fvf::tex(1);

// ImGui packs colours R, G, B, A in memory; the device reads vertex colours B, G, R, A.
uint32_t toArgb(ImU32 c) { return (c & 0xFF00FF00u) | ((c & 0xFFu) << 16) | ((c >> 16) & 0xFFu); }

// The states the GUI sets, with the value it needs. Everything listed is saved and restored.
struct StateValue {
  RenderState state;
  uint32_t value;
};
// Plain alpha blending with depth, stencil, fog, lighting and culling off, so that triangles
// appear in submission order whichever way they wind. The scissor test is on because render clips
// each command with it.
const StateValue kRenderStates[] = {
    {RenderState::ZEnable, 0},
    {RenderState::ZWriteEnable, 0},
    {RenderState::FillMode, static_cast<uint32_t>(gfx::FillMode::Solid)},
    {RenderState::CullMode, static_cast<uint32_t>(gfx::CullMode::None)},
    {RenderState::AlphaTestEnable, 0},
    {RenderState::AlphaBlendEnable, 1},
    {RenderState::SrcBlend, static_cast<uint32_t>(gfx::Blend::SrcAlpha)},
    {RenderState::DestBlend, static_cast<uint32_t>(gfx::Blend::InvSrcAlpha)},
    {RenderState::BlendOp, static_cast<uint32_t>(gfx::BlendOp::Add)},
    {RenderState::FogEnable, 0},
    {RenderState::StencilEnable, 0},
    {RenderState::Lighting, 0},
    {RenderState::ClipPlaneEnable, 0},
    {RenderState::ColorWriteEnable, gfx::ColorWrite::All},
    {RenderState::ScissorTestEnable, 1},
};

struct StageStateValue {
  uint32_t stage;
  TextureStageState state;
  uint32_t value;
};
// Stage 0 multiplies the texture by the vertex colour, for colour and alpha alike, and disabling
// stage 1 ends the chain there.
const StageStateValue kStageStates[] = {
    {0, TextureStageState::ColorOp, static_cast<uint32_t>(gfx::TextureOp::Modulate)},
    {0, TextureStageState::ColorArg1, gfx::TextureArg::Texture},
    {0, TextureStageState::ColorArg2, gfx::TextureArg::Diffuse},
    {0, TextureStageState::AlphaOp, static_cast<uint32_t>(gfx::TextureOp::Modulate)},
    {0, TextureStageState::AlphaArg1, gfx::TextureArg::Texture},
    {0, TextureStageState::AlphaArg2, gfx::TextureArg::Diffuse},
    {0, TextureStageState::TexCoordIndex, 0},
    {0, TextureStageState::TextureTransformFlags, gfx::TextureTransform::Disable},
    {1, TextureStageState::ColorOp, static_cast<uint32_t>(gfx::TextureOp::Disable)},
    {1, TextureStageState::AlphaOp, static_cast<uint32_t>(gfx::TextureOp::Disable)},
};

struct SamplerValue {
  SamplerState state;
  uint32_t value;
};
// Mip filtering is off to match the font texture, which has a single level. Clamping keeps glyphs
// at the edge from blending with the opposite side.
const SamplerValue kSampler0[] = {
    {SamplerState::MinFilter, static_cast<uint32_t>(gfx::TextureFilter::Linear)},
    {SamplerState::MagFilter, static_cast<uint32_t>(gfx::TextureFilter::Linear)},
    {SamplerState::MipFilter, static_cast<uint32_t>(gfx::TextureFilter::None)},
    {SamplerState::AddressU, static_cast<uint32_t>(gfx::TextureAddress::Clamp)},
    {SamplerState::AddressV, static_cast<uint32_t>(gfx::TextureAddress::Clamp)},
};

// These counts size the arrays in SavedState, so a new table row gets its slot without further
// changes.
constexpr size_t kRenderStateCount = sizeof(kRenderStates) / sizeof(kRenderStates[0]);
constexpr size_t kStageStateCount = sizeof(kStageStates) / sizeof(kStageStates[0]);
constexpr size_t kSamplerStateCount = sizeof(kSampler0) / sizeof(kSampler0[0]);

// The application's device state, captured before the GUI draws and put back after.
class SavedState {
 public:
  // Has to run before the first state is set, or the GUI's own values would be saved as the
  // application's.
  explicit SavedState(gfx::Device& device) : device_(device) {
    for (size_t i = 0; i < kRenderStateCount; ++i)
      device_.getRenderState(kRenderStates[i].state, &render_[i]);
    for (size_t i = 0; i < kStageStateCount; ++i)
      device_.getTextureStageState(kStageStates[i].stage, kStageStates[i].state, &stage_[i]);
    for (size_t i = 0; i < kSamplerStateCount; ++i)
      device_.getSamplerState(0, kSampler0[i].state, &sampler_[i]);
    // The object pointers obtained from here on are released in the destructor, after they have
    // been set again.
    device_.getTexture(0, &texture_);
    device_.getVertexShader(&vertexShader_);
    device_.getPixelShader(&pixelShader_);
    device_.getVertexDeclaration(&declaration_);
    device_.getFVF(&fvf_);
    // render does not set a vertex stream or index buffer itself; both are kept because it draws
    // from user memory, which in Direct3D 9 unsets stream 0 and the indices.
    device_.getStreamSource(0, &stream_, &streamOffset_, &streamStride_);
    device_.getIndices(&indices_);
    device_.getViewport(&viewport_);
    device_.getScissorRect(&scissor_);
  }

  ~SavedState() {
    // Index i pairs a table row with its saved value, so both loops must walk the same table in
    // the same order.
    for (size_t i = 0; i < kRenderStateCount; ++i)
      device_.setRenderState(kRenderStates[i].state, render_[i]);
    for (size_t i = 0; i < kStageStateCount; ++i)
      device_.setTextureStageState(kStageStates[i].stage, kStageStates[i].state, stage_[i]);
    for (size_t i = 0; i < kSamplerStateCount; ++i)
      device_.setSamplerState(0, kSampler0[i].state, sampler_[i]);
    device_.setTexture(0, texture_);
    device_.setVertexShader(vertexShader_);
    device_.setPixelShader(pixelShader_);
    // A declaration set after the FVF is what the application last chose when it has one.
    if (declaration_ && fvf_ == 0)
      device_.setVertexDeclaration(declaration_);
    else
      device_.setFVF(fvf_);
    device_.setStreamSource(0, stream_, streamOffset_, streamStride_);
    device_.setIndices(indices_);
    device_.setViewport(&viewport_);
    device_.setScissorRect(&scissor_);
    // Released only once the device has been given the objects again, so none can be destroyed in
    // between.
    gfx::safeRelease(texture_);
    gfx::safeRelease(vertexShader_);
    gfx::safeRelease(pixelShader_);
    gfx::safeRelease(declaration_);
    gfx::safeRelease(stream_);
    gfx::safeRelease(indices_);
  }

  // A copy would restore the state and release the saved objects twice.
  SavedState(const SavedState&) = delete;
  SavedState& operator=(const SavedState&) = delete;

 private:
  gfx::Device& device_;
  uint32_t render_[kRenderStateCount] = {};
  uint32_t stage_[kStageStateCount] = {};
  uint32_t sampler_[kSamplerStateCount] = {};
  gfx::BaseTexture* texture_ = nullptr;
  gfx::VertexShader* vertexShader_ = nullptr;
  gfx::PixelShader* pixelShader_ = nullptr;
  gfx::VertexDeclaration* declaration_ = nullptr;
  uint32_t fvf_ = 0;
  gfx::VertexBuffer* stream_ = nullptr;
  uint32_t streamOffset_ = 0, streamStride_ = 0;
  gfx::IndexBuffer* indices_ = nullptr;
  gfx::Viewport viewport_{};
  gfx::Rect scissor_{};
};

}  // namespace

DialogRenderer::DialogRenderer(gfx::Device& device, const unsigned char* fontPixelsRgba,
                               int fontWidth, int fontHeight)
    : device_(device) {
  // Each failure returns before font_ is assigned, and render reports false as long as font_ is
  // null.
  if (!fontPixelsRgba || fontWidth <= 0 || fontHeight <= 0) return;
  gfx::Texture* texture = nullptr;
  if (gfx::failed(device_.createTexture(fontWidth, fontHeight, 1, 0, gfx::Format::A8R8G8B8,
                                        gfx::Pool::Managed, &texture))) {
    sys::outputDebugString("gui: cannot create the font texture\n");
    return;
  }
  gfx::LockedRect locked{};
  if (gfx::failed(texture->lockRect(0, &locked, nullptr, 0))) {
    sys::outputDebugString("gui: cannot fill the font texture\n");
    // The texture is not yet owned by font_, so it has to be released here.
    texture->release();
    return;
  }
  for (int y = 0; y < fontHeight; ++y) {
    const auto* src =
        reinterpret_cast<const uint32_t*>(fontPixelsRgba) + static_cast<size_t>(y) * fontWidth;
    // Source rows are packed tightly, while destination rows are pitch bytes apart. For a width of
    // 100, a source row takes 400 bytes; with a pitch of 512 the last 112 bytes of each
    // destination row are left alone.
    auto* dst = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(locked.bits) +
                                            static_cast<size_t>(y) * locked.pitch);
    for (int x = 0; x < fontWidth; ++x) dst[x] = toArgb(src[x]);
  }
  texture->unlockRect(0);
  // Takes over the reference from createTexture; the destructor gives it back.
  font_ = texture;
}

DialogRenderer::~DialogRenderer() { gfx::safeRelease(font_); }

// Draw commands carry the base-class pointer, which setTexture takes back.
void* DialogRenderer::fontTextureId() const { return static_cast<gfx::BaseTexture*>(font_); }

// Leaves width and height untouched when it returns false.
bool DialogRenderer::renderTargetSize(int& width, int& height) const {
  gfx::Surface* target = nullptr;
  if (gfx::failed(device_.getRenderTarget(0, &target)) || !target) return false;
  width = static_cast<int>(target->width());
  height = static_cast<int>(target->height());
  // getRenderTarget handed out a reference, which would otherwise keep the surface alive.
  target->release();
  return true;
}

bool DialogRenderer::render(const ImDrawData& drawData) {
  // With nothing to draw, the result just tells whether the font texture exists, and the device is
  // not touched.
  if (!font_ || drawData.TotalVtxCount == 0) return font_ != nullptr;

  // Restores the application's state when it goes out of scope, also if growing the vertex vector
  // throws.
  SavedState saved(device_);
  for (const StateValue& s : kRenderStates) device_.setRenderState(s.state, s.value);
  for (const StageStateValue& s : kStageStates)
    device_.setTextureStageState(s.stage, s.state, s.value);
  for (const SamplerValue& s : kSampler0) device_.setSamplerState(0, s.state, s.value);
  // Without shaders the device uses the fixed-function pipeline, which is what the texture stage
  // states act on.
  device_.setVertexShader(nullptr);
  device_.setPixelShader(nullptr);
  device_.setFVF(kGuiFvf);
  // The frame was laid out on the render target's size, which the caller read.
  const gfx::Viewport viewport{0,
                               0,
                               static_cast<uint32_t>(drawData.DisplaySize.x),
                               static_cast<uint32_t>(drawData.DisplaySize.y),
                               0.0f,
                               1.0f};
  device_.setViewport(&viewport);

  // A failed draw makes the result false but does not stop the remaining commands.
  bool ok = true;
  // Declared outside the loop so that its memory is reused from one list to the next.
  std::vector<GuiVertex> vertices;
  const ImVec2 origin = drawData.DisplayPos;
  for (int n = 0; n < drawData.CmdListsCount; ++n) {
    const ImDrawList& list = *drawData.CmdLists[n];
    vertices.resize(list.VtxBuffer.Size);
    for (int i = 0; i < list.VtxBuffer.Size; ++i) {
      const ImDrawVert& v = list.VtxBuffer[i];
      // Direct3D puts pixel centres on whole coordinates, ImGui on halves.
      vertices[i] = {v.pos.x - origin.x - 0.5f,
                     v.pos.y - origin.y - 0.5f,
                     0.0f,
                     1.0f,
                     toArgb(v.col),
                     v.uv.x,
                     v.uv.y};
    }
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      // Callbacks are skipped, not run, so the states set above hold for all commands; only the
      // scissor rectangle and texture change between them.
      if (cmd.UserCallback || cmd.ElemCount == 0) continue;
      // ClipRect holds two corners, x and y the upper left, z and w the lower right, not a size.
      // Subtracting the origin brings it into the same space as the vertices, without their
      // half-pixel shift.
      const gfx::Rect clip{static_cast<int32_t>(cmd.ClipRect.x - origin.x),
                           static_cast<int32_t>(cmd.ClipRect.y - origin.y),
                           static_cast<int32_t>(cmd.ClipRect.z - origin.x),
                           static_cast<int32_t>(cmd.ClipRect.w - origin.y)};
      if (clip.right <= clip.left || clip.bottom <= clip.top) continue;
      device_.setScissorRect(&clip);
      // The id must have been stored as a gfx::BaseTexture pointer, as fontTextureId does, because
      // the cast from void* cannot adjust for another type.
      device_.setTexture(0, static_cast<gfx::BaseTexture*>(cmd.GetTexID()));
      // Indices count from the command's VtxOffset, so the vertex pointer below is moved by it and
      // the rest of the list is offered: 1000 vertices with an offset of 600 leave 400.
      const uint32_t vertexCount = static_cast<uint32_t>(list.VtxBuffer.Size) - cmd.VtxOffset;
      // The width of ImDrawIdx is a compile-time choice in ImGui, so the format follows its size.
      const gfx::Format indexFormat =
          sizeof(ImDrawIdx) == 2 ? gfx::Format::Index16 : gfx::Format::Index32;
      // ElemCount counts indices, three to a triangle: 12 of them make 4 triangles.
      ok &= gfx::succeeded(device_.drawIndexedPrimitiveUP(
          gfx::PrimitiveType::TriangleList, 0, vertexCount, cmd.ElemCount / 3,
          list.IdxBuffer.Data + cmd.IdxOffset, indexFormat, vertices.data() + cmd.VtxOffset,
          sizeof(GuiVertex)));
    }
  }
  return ok;
}

}  // namespace gui
