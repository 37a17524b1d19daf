/*
 * Draws a line of text as textured quads, two triangles each, from an atlas holding the glyph
 * coverage. Font::create loads the face, then builds the shaders and the atlas texture; drawText
 * asks the face for the layout and hands the quads to drawQuads, which maps them to clip space and
 * draws them. SavedState brackets that draw, reading the device's state before it and writing it
 * back afterwards. The atlas texture alone is dropped and rebuilt around a device reset, while the
 * face and shaders are kept.
 */
#include "platform/d3dx/font.h"

#include "platform/d3dx/refuse.h"

#include <cstring>
#include <iterator>
#include <vector>

#include "platform/shader/shader_compiler.h"

namespace d3dx {
namespace {

// Positions arrive already in clip space from drawQuads, so they pass through unchanged and no
// matrix constant is needed.
const char* kFontVertex = R"(
  void main(float4 position : POSITION, float2 uv : TEXCOORD0,
            out float4 outPosition : POSITION, out float2 outUv : TEXCOORD0) {
    outPosition = position;
    outUv = uv;
  })";

// Only the atlas alpha is read: it scales the text colour's own alpha, and the blend states then
// mix the result over the target.
const char* kFontPixel = R"(
  sampler2D glyphs : register(s0);
  float4 colour : register(c0);
  float4 main(float2 uv : TEXCOORD0) : COLOR0 {
    return float4(colour.rgb, colour.a * tex2D(glyphs, uv).a);
  })";

// Must match the declaration in createShaders: four floats put u at byte 16, and the stride is 24
// bytes.
struct FontVertex {
  float x, y, z, w;
  float u, v;
};

// One state and the value text needs for it. The tables below drive saving, setting and restoring
// alike, so a state added to a table is restored too.
template <class State>
struct Setting {
  State state;
  uint32_t value;
};

template <class E>
constexpr uint32_t stateValue(E e) {
  return static_cast<uint32_t>(e);
}

using RS = gfx::RenderState;
using SS = gfx::SamplerState;

// The states text is drawn with; SavedState puts each one back afterwards.
const Setting<RS> kTextStates[] = {{RS::AlphaBlendEnable, 1},
                                   {RS::SrcBlend, stateValue(gfx::Blend::SrcAlpha)},
                                   {RS::DestBlend, stateValue(gfx::Blend::InvSrcAlpha)},
                                   {RS::BlendOp, stateValue(gfx::BlendOp::Add)},
                                   {RS::AlphaTestEnable, 0},
                                   {RS::ZEnable, 0},
                                   {RS::ZWriteEnable, 0},
                                   {RS::CullMode, stateValue(gfx::CullMode::None)},
                                   {RS::FogEnable, 0},
                                   {RS::StencilEnable, 0},
                                   {RS::FillMode, stateValue(gfx::FillMode::Solid)},
                                   {RS::ColorWriteEnable, gfx::ColorWrite::All},
                                   {RS::ClipPlaneEnable, 0},
                                   {RS::DepthBias, 0},
                                   {RS::SlopeScaleDepthBias, 0}};

// Sampler 0, which reads the glyph atlas.
const Setting<SS> kAtlasSampler[] = {{SS::MinFilter, stateValue(gfx::TextureFilter::Point)},
                                     {SS::MagFilter, stateValue(gfx::TextureFilter::Point)},
                                     {SS::MipFilter, stateValue(gfx::TextureFilter::None)},
                                     {SS::AddressU, stateValue(gfx::TextureAddress::Clamp)},
                                     {SS::AddressV, stateValue(gfx::TextureAddress::Clamp)}};

// Everything drawText changes, read before and written back after.
class SavedState {
 public:
  explicit SavedState(gfx::Device* device) : device_(device) {
    for (size_t i = 0; i < std::size(kTextStates); ++i)
      device_->getRenderState(kTextStates[i].state, &states_[i]);
    for (size_t i = 0; i < std::size(kAtlasSampler); ++i)
      device_->getSamplerState(0, kAtlasSampler[i].state, &samplerStates_[i]);
    // The objects fetched here are held until the destructor has set them back and released them.
    device_->getTexture(0, &texture_);
    device_->getVertexShader(&vertexShader_);
    device_->getPixelShader(&pixelShader_);
    device_->getVertexDeclaration(&declaration_);
    device_->getFVF(&fvf_);
    // Stream 0 is saved although drawQuads never sets it, because in Direct3D 9 a draw from user
    // memory leaves that stream unset.
    device_->getStreamSource(0, &stream_, &streamOffset_, &streamStride_);
    device_->getPixelShaderConstantF(0, constant_, 1);
  }

  ~SavedState() {
    for (size_t i = 0; i < std::size(kTextStates); ++i)
      device_->setRenderState(kTextStates[i].state, states_[i]);
    for (size_t i = 0; i < std::size(kAtlasSampler); ++i)
      device_->setSamplerState(0, kAtlasSampler[i].state, samplerStates_[i]);
    device_->setTexture(0, texture_);
    device_->setVertexShader(vertexShader_);
    device_->setPixelShader(pixelShader_);
    // Vertex layout comes either from a declaration or from an FVF code, so just one of them is
    // written back; the FVF is used when no declaration was set.
    if (declaration_)
      device_->setVertexDeclaration(declaration_);
    else
      device_->setFVF(fvf_);
    device_->setStreamSource(0, stream_, streamOffset_, streamStride_);
    device_->setPixelShaderConstantF(0, constant_, 1);
    // The releases come last, since the setters above still need these objects.
    gfx::safeRelease(texture_);
    gfx::safeRelease(vertexShader_);
    gfx::safeRelease(pixelShader_);
    gfx::safeRelease(declaration_);
    gfx::safeRelease(stream_);
  }

 private:
  gfx::Device* device_;
  // Each saved value sits at the index of its state in kTextStates, and samplerStates_ follows
  // kAtlasSampler in the same way.
  uint32_t states_[std::size(kTextStates)] = {};
  uint32_t samplerStates_[std::size(kAtlasSampler)] = {};
  gfx::BaseTexture* texture_ = nullptr;
  gfx::VertexShader* vertexShader_ = nullptr;
  gfx::PixelShader* pixelShader_ = nullptr;
  gfx::VertexDeclaration* declaration_ = nullptr;
  uint32_t fvf_ = 0;
  gfx::VertexBuffer* stream_ = nullptr;
  uint32_t streamOffset_ = 0, streamStride_ = 0;
  float constant_[4] = {};
};

// The device is given the shader as disassembled text, so the compiled program is turned back into
// assembly before it is returned in `code`.
gfx::Result compileProgram(const char* source, const char* profile, std::string& code) {
  shadercc::CompiledShader compiled;
  std::string errors;
  if (!shadercc::compileShader(source, {}, "main", profile, 0, compiled, errors))
    return refuse(std::string("font shader does not compile: ") + errors);
  code = shadercc::disassembleShader(compiled.program);
  return gfx::Result::Ok;
}

}  // namespace

gfx::Result Font::create(gfx::Device* device, int height, bool italic, const std::string& face,
                         Font** font) {
  if (!device || !font) return refuse("Font::create: no device or place for the answer");
  *font = nullptr;
  std::string error;
  std::unique_ptr<FontFace> loaded = FontFace::create(face, height, italic, error);
  if (!loaded) return refuse("Font::create: " + error);
  Font* created = new Font(device, std::move(loaded));
  gfx::Result result = created->createShaders();
  if (gfx::succeeded(result)) result = created->createDeviceObjects();
  if (gfx::failed(result)) {
    // A half-built font goes through the same release as a finished one; members not yet created
    // are still null, which the destructor's safeRelease calls allow for.
    created->release();
    return result;
  }
  *font = created;
  return gfx::Result::Ok;
}

Font::Font(gfx::Device* device, std::unique_ptr<FontFace> face)
    : device_(device), face_(std::move(face)) {
  // The font keeps its own reference to the device, given back as the last step of the destructor,
  // after the objects made on that device.
  device_->addRef();
}

Font::~Font() {
  gfx::safeRelease(atlas_);
  gfx::safeRelease(vertexShader_);
  gfx::safeRelease(pixelShader_);
  gfx::safeRelease(declaration_);
  device_->release();
}

// Each step runs only while the previous ones succeeded, and the first failure is what the caller
// gets. Whatever was created before it stays in the members for the destructor.
gfx::Result Font::createShaders() {
  std::string vertexCode, pixelCode;
  gfx::Result result = compileProgram(kFontVertex, "vs_2_0", vertexCode);
  if (gfx::succeeded(result)) result = compileProgram(kFontPixel, "ps_2_0", pixelCode);
  if (gfx::succeeded(result)) result = device_->createVertexShader(vertexCode, &vertexShader_);
  if (gfx::succeeded(result)) result = device_->createPixelShader(pixelCode, &pixelShader_);
  const gfx::VertexElement elements[] = {
      {0, 0, gfx::DeclType::Float4, gfx::DeclMethod::Default, gfx::DeclUsage::Position, 0},
      {0, 16, gfx::DeclType::Float2, gfx::DeclMethod::Default, gfx::DeclUsage::TexCoord, 0},
      gfx::declEnd()};
  if (gfx::succeeded(result)) result = device_->createVertexDeclaration(elements, &declaration_);
  return result;
}

// The coverage atlas as white texels whose alpha is the glyph coverage.
gfx::Result Font::createDeviceObjects() {
  // With an atlas already present there is nothing to do, so a repeated call does not leak the
  // first texture.
  if (atlas_) return gfx::Result::Ok;
  const int width = face_->atlasWidth(), height = face_->atlasHeight();
  gfx::Result result = device_->createTexture(width, height, 1, 0, gfx::Format::A8R8G8B8,
                                              gfx::Pool::Default, &atlas_);
  if (gfx::failed(result)) return result;
  gfx::LockedRect locked{};
  result = atlas_->lockRect(0, &locked, nullptr, 0);
  if (gfx::failed(result)) {
    // Dropping the unfilled texture lets a later call try again instead of stopping at the check
    // above.
    gfx::safeRelease(atlas_);
    return result;
  }
  for (int y = 0; y < height; ++y) {
    // Rows of the locked texture are `pitch` bytes apart, which may be more than width * 4, while
    // the face's atlas is packed at one byte per texel.
    uint8_t* row = static_cast<uint8_t*>(locked.bits) + static_cast<size_t>(y) * locked.pitch;
    for (int x = 0; x < width; ++x) {
      row[x * 4 + 0] = row[x * 4 + 1] = row[x * 4 + 2] = 255;
      row[x * 4 + 3] = face_->atlas()[static_cast<size_t>(y) * width + x];
    }
  }
  return atlas_->unlockRect(0);
}

// Until the atlas is made again drawText returns 0, except with CalcRect, which needs only the
// face.
void Font::onLostDevice() { gfx::safeRelease(atlas_); }

void Font::onResetDevice() { createDeviceObjects(); }

int Font::drawText(const char* text, int count, gfx::Rect* rect, uint32_t format, uint32_t argb) {
  if (!text || !rect) return 0;
  // A count beyond the end of the text stops at its terminator: "abc" with a count of 10 draws
  // three bytes.
  const std::string line = count < 0 ? std::string(text) : std::string(text, strnlen(text, count));
  std::vector<GlyphQuad> quads;
  float x = static_cast<float>(rect->left);
  const int width = face_->measureWidth(line);
  // Center wins when both bits are set. Text wider than the rectangle overhangs both sides: a
  // width of 120 in 100 shifts x by -10.
  if (format & DrawTextFormat::Center)
    x += ((rect->right - rect->left) - width) / 2;
  else if (format & DrawTextFormat::Right)
    x = static_cast<float>(rect->right - width);
  const int height = face_->layout(line, x, static_cast<float>(rect->top), quads);
  // Left and top stay put, and the rectangle takes the measured width even when Center or Right is
  // also set.
  if (format & DrawTextFormat::CalcRect) {
    rect->right = rect->left + width;
    rect->bottom = rect->top + height;
    return height;
  }
  if (!atlas_) return 0;
  if (!quads.empty()) drawQuads(quads, argb);
  return height;
}

void Font::drawQuads(const std::vector<GlyphQuad>& quads, uint32_t argb) {
  gfx::Viewport viewport{};
  device_->getViewport(&viewport);
  // An empty viewport would make the conversions below divide by zero. No state has been touched
  // yet, so returning here needs no restore.
  if (viewport.width == 0 || viewport.height == 0) return;
  // Pixel rectangles in Direct3D's pixel coordinates to clip space; the half-texel shift puts
  // pixel centres on texel centres.
  auto clipX = [&](float px) { return (px - 0.5f - viewport.x) / viewport.width * 2.0f - 1.0f; };
  // Y is turned over because clip space points up: in a viewport 600 high starting at 0, a py of
  // 0.5 maps to 1, 300.5 to 0 and 600.5 to -1.
  auto clipY = [&](float py) { return 1.0f - (py - 0.5f - viewport.y) / viewport.height * 2.0f; };
  std::vector<FontVertex> vertices;
  vertices.reserve(quads.size() * 6);
  for (const GlyphQuad& q : quads) {
    const FontVertex tl{clipX(q.left), clipY(q.top), 0, 1, q.u0, q.v0};
    const FontVertex tr{clipX(q.right), clipY(q.top), 0, 1, q.u1, q.v0};
    const FontVertex bl{clipX(q.left), clipY(q.bottom), 0, 1, q.u0, q.v1};
    const FontVertex br{clipX(q.right), clipY(q.bottom), 0, 1, q.u1, q.v1};
    // No index buffer is used, so the two triangles repeat the tr and bl corners, giving six
    // vertices per glyph.
    vertices.insert(vertices.end(), {tl, tr, bl, tr, br, bl});
  }
  // Must be constructed before the first state is set; its destructor restores everything at the
  // end of this function, after the draw.
  SavedState saved(device_);
  for (const Setting<RS>& setting : kTextStates)
    device_->setRenderState(setting.state, setting.value);
  for (const Setting<SS>& setting : kAtlasSampler)
    device_->setSamplerState(0, setting.state, setting.value);
  device_->setTexture(0, atlas_);
  device_->setVertexShader(vertexShader_);
  device_->setPixelShader(pixelShader_);
  device_->setVertexDeclaration(declaration_);
  // The packed order is alpha, red, green, blue from the top byte, but the shader takes red first:
  // 0x80FF0000 becomes {1, 0, 0, 0.502}.
  const float colour[4] = {((argb >> 16) & 255) / 255.0f, ((argb >> 8) & 255) / 255.0f,
                           (argb & 255) / 255.0f, ((argb >> 24) & 255) / 255.0f};
  device_->setPixelShaderConstantF(0, colour, 1);
  device_->drawPrimitiveUP(gfx::PrimitiveType::TriangleList,
                           static_cast<uint32_t>(vertices.size() / 3), vertices.data(),
                           sizeof(FontVertex));
}

}  // namespace d3dx
