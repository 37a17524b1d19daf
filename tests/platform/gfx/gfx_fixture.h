#pragma once
// A headless device with a small back buffer, and helpers to draw and read pixels back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/gfx/device.h"
#include "platform/gfx/direct3d.h"
#include "platform/gfx/format.h"
#include "platform/gfx/vertex_format.h"
#include "platform/shader/system_uniforms.h"
#include "tests/platform/gfx/device_checks.h"

namespace gfxtest {

using namespace gfx;

// Pre-transformed vertex with a colour: screen position in pixels (Direct3D pixel centres).
struct ScreenVertex {
  float x, y, z, rhw;
  uint32_t color;
};
constexpr uint32_t kScreenFvf = Fvf::XyzRhw | Fvf::Diffuse;

struct ScreenTexVertex {
  float x, y, z, rhw;
  uint32_t color;
  float u, v;
};
constexpr uint32_t kScreenTexFvf = Fvf::XyzRhw | Fvf::Diffuse | Fvf::tex(1);

// Vertex with a 4-component texture coordinate, for projected lookups.
struct ScreenTex4Vertex {
  float x, y, z, rhw;
  uint32_t color;
  float s, t, r, q;
};
constexpr uint32_t kScreenTex4Fvf =
    Fvf::XyzRhw | Fvf::Diffuse | Fvf::tex(1) | Fvf::texCoordSize4(0);

// A compiled-program code text around hand-written GLSL that follows the device contract.
inline std::string vertexProgram(const std::string& body,
                                 const std::string& inputs = "//! input 0 POSITION0\n",
                                 const std::string& profile = "vs_3_0") {
  using U = shadercc::SystemUniform;
  return "//! qarvel-program 1\n//! stage vertex\n//! profile " + profile + "\n" + inputs +
         "//! const c 0 256\n//! end\n#version 450\n" +
         shadercc::declareUniforms({U::VertexConstants, U::ClipPlanes, U::PixelOffset}) +
         "out float gl_ClipDistance[6];\n" + body;
}

inline std::string pixelProgram(const std::string& body, const std::string& profile = "ps_3_0") {
  return "//! qarvel-program 1\n//! stage pixel\n//! profile " + profile +
         "\n//! const c 0 224\n//! end\n#version 450\n" +
         shadercc::declareUniforms({shadercc::SystemUniform::PixelConstants}) + body;
}

// Clip-space position in, constant register 0 as colour out.
inline std::string passThroughVertex() {
  return vertexProgram(
      "layout(location = 0) in vec4 pos;\n"
      "layout(location = 6) in vec4 uv;\n"
      "layout(location = 0) out vec4 v_uv;\n"
      "void main() {\n"
      "  gl_Position = pos;\n"
      "  v_uv = uv;\n"
      "  for (int i = 0; i < 6; ++i) gl_ClipDistance[i] = dot(pos, dx9_clipPlane[i]);\n"
      "  gl_Position.xy += dx9_pixelOffset * gl_Position.w;\n"
      "}\n",
      "//! input 0 POSITION0\n//! input 6 TEXCOORD0\n");
}

inline std::string constantColorPixel() {
  return pixelProgram(
      "layout(location = 0) out vec4 color;\n"
      "void main() { color = dx9_pc[0]; }\n");
}

class GfxDeviceTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kWidth = 16, kHeight = 16;

  void SetUp() override {
    d3d_ = createDirect3D();
    ASSERT_NE(d3d_, nullptr);
    PresentParameters pp;
    pp.backBufferWidth = kWidth;
    pp.backBufferHeight = kHeight;
    pp.backBufferFormat = Format::A8R8G8B8;
    ASSERT_EQ(d3d_->createDevice(0, DeviceType::Hal, nullptr,
                                 CreateFlags::HardwareVertexProcessing | CreateFlags::PureDevice,
                                 &pp, &device_),
              Result::Ok);
    device_->setRenderState(RenderState::Lighting, 0);
    device_->setRenderState(RenderState::CullMode, static_cast<uint32_t>(CullMode::None));
  }

  void TearDown() override {
    if (device_ && !held_.empty()) {
      // Bound shaders and declarations hold the device: let go of them first.
      device_->setVertexShader(nullptr);
      device_->setPixelShader(nullptr);
      device_->setVertexDeclaration(nullptr);
    }
    held_.clear();
    expectDeviceGone(device_);
    safeRelease(d3d_);
  }

  // Keeps the object until TearDown releases it.
  template <class T>
  T* hold(T* object) {
    if (object) held_.emplace_back(object);
    return object;
  }

  // Sends later draws through the pass-through vertex shader, reading clip-space positions
  // (and a texture coordinate after them when asked); TearDown unbinds it.
  void useClipSpaceVertexShader(bool withTexCoord = false) {
    VertexElement decl[] = {{0, 0, DeclType::Float4, DeclMethod::Default, DeclUsage::Position, 0},
                            {0, 16, DeclType::Float2, DeclMethod::Default, DeclUsage::TexCoord, 0},
                            declEnd()};
    if (!withTexCoord) decl[1] = declEnd();
    VertexDeclaration* declaration = nullptr;
    VertexShader* shader = nullptr;
    ASSERT_EQ(device_->createVertexDeclaration(decl, &declaration), Result::Ok);
    hold(declaration);
    ASSERT_EQ(device_->createVertexShader(passThroughVertex(), &shader), Result::Ok);
    hold(shader);
    device_->setVertexDeclaration(declaration);
    device_->setVertexShader(shader);
  }

  // Pixels of a colour surface in its own memory layout.
  std::vector<uint8_t> readSurface(Surface* surface) {
    SurfaceDesc desc{};
    surface->getDesc(&desc);
    Ref<Surface> copy;
    EXPECT_EQ(device_->createOffscreenPlainSurface(desc.width, desc.height, desc.format,
                                                   Pool::SystemMem, copy.out()),
              Result::Ok);
    if (!copy) return {};
    EXPECT_EQ(device_->getRenderTargetData(surface, copy), Result::Ok);
    LockedRect locked{};
    EXPECT_EQ(copy->lockRect(&locked, nullptr, Lock::ReadOnly), Result::Ok);
    std::vector<uint8_t> bytes(static_cast<size_t>(locked.pitch) * desc.height);
    std::memcpy(bytes.data(), locked.bits, bytes.size());
    copy->unlockRect();
    return bytes;
  }

  // The back buffer as 0xAARRGGBB values, row 0 at the top.
  std::vector<uint32_t> frame() {
    Ref<Surface> back;
    EXPECT_EQ(device_->getBackBuffer(0, 0, BackBufferType::Mono, back.out()), Result::Ok);
    if (!back) return std::vector<uint32_t>(kWidth * kHeight);
    std::vector<uint8_t> bytes = readSurface(back);
    std::vector<uint32_t> pixels(bytes.size() / 4);
    std::memcpy(pixels.data(), bytes.data(), bytes.size());
    return pixels;
  }

  uint32_t pixel(uint32_t x, uint32_t y) { return frame()[y * kWidth + x]; }

  // A rectangle in pixels [x0, x1) x [y0, y1), drawn with pre-transformed vertices.
  void drawRect(float x0, float y0, float x1, float y1, uint32_t color, float z = 0.5f) {
    const ScreenVertex v[4] = {{x0 - 0.5f, y0 - 0.5f, z, 1, color},
                               {x1 - 0.5f, y0 - 0.5f, z, 1, color},
                               {x0 - 0.5f, y1 - 0.5f, z, 1, color},
                               {x1 - 0.5f, y1 - 0.5f, z, 1, color}};
    ASSERT_EQ(device_->setFVF(kScreenFvf), Result::Ok);
    ASSERT_EQ(device_->drawPrimitiveUP(PrimitiveType::TriangleStrip, 2, v, sizeof(ScreenVertex)),
              Result::Ok);
  }
  void drawFull(uint32_t color, float z = 0.5f) { drawRect(0, 0, kWidth, kHeight, color, z); }

  // A whole-target textured quad whose texel centres meet the pixel centres.
  void drawTexturedFull(uint32_t color = 0xFFFFFFFF) {
    const float w = kWidth, h = kHeight;
    const ScreenTexVertex v[4] = {{-0.5f, -0.5f, 0.5f, 1, color, 0, 0},
                                  {w - 0.5f, -0.5f, 0.5f, 1, color, 1, 0},
                                  {-0.5f, h - 0.5f, 0.5f, 1, color, 0, 1},
                                  {w - 0.5f, h - 0.5f, 0.5f, 1, color, 1, 1}};
    ASSERT_EQ(device_->setFVF(kScreenTexFvf), Result::Ok);
    ASSERT_EQ(device_->drawPrimitiveUP(PrimitiveType::TriangleStrip, 2, v, sizeof(ScreenTexVertex)),
              Result::Ok);
  }

  Texture* makeTexture(uint32_t w, uint32_t h, Format format, const void* data,
                       uint32_t bytesPerPixel) {
    Texture* texture = nullptr;
    EXPECT_EQ(device_->createTexture(w, h, 1, 0, format, Pool::Managed, &texture), Result::Ok);
    if (!texture) return nullptr;
    LockedRect locked{};
    EXPECT_EQ(texture->lockRect(0, &locked, nullptr, 0), Result::Ok);
    for (uint32_t y = 0; y < h; ++y)
      std::memcpy(static_cast<uint8_t*>(locked.bits) + y * static_cast<uint32_t>(locked.pitch),
                  static_cast<const uint8_t*>(data) + y * w * bytesPerPixel, w * bytesPerPixel);
    EXPECT_EQ(texture->unlockRect(0), Result::Ok);
    return texture;
  }

  Texture* solidTexture(uint32_t argb) { return makeTexture(1, 1, Format::A8R8G8B8, &argb, 4); }

  void clear(uint32_t argb, float z = 1.0f, uint32_t stencil = 0) {
    ASSERT_EQ(
        device_->clear(0, nullptr, ClearFlags::Target | ClearFlags::ZBuffer | ClearFlags::Stencil,
                       argb, z, stencil),
        Result::Ok);
  }

  void rs(RenderState state, uint32_t value) {
    ASSERT_EQ(device_->setRenderState(state, value), Result::Ok);
  }
  template <class E>
  void rs(RenderState state, E value) {
    rs(state, static_cast<uint32_t>(value));
  }
  void tss(uint32_t stage, TextureStageState state, uint32_t value) {
    ASSERT_EQ(device_->setTextureStageState(stage, state, value), Result::Ok);
  }
  void tss(uint32_t stage, TextureStageState state, TextureOp op) {
    tss(stage, state, static_cast<uint32_t>(op));
  }

  DebugMessageWatch debugMessages_;
  Direct3D* d3d_ = nullptr;
  Device* device_ = nullptr;
  std::vector<Ref<Unknown>> held_;
};

// Runs a fixture's tests with the device's state cache on and off; both must give the
// expected pixels, so a stale cache shows as a failure of the run without it.
template <class Base>
class WithAndWithoutStateCache : public Base, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    Base::SetUp();
    if (this->device_) this->device_->setStateCacheEnabled(this->GetParam());
  }
};

inline std::string stateCacheName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "CacheOn" : "CacheOff";
}

// Channel of a packed 0xAARRGGBB value.
inline int channel(uint32_t argb, int shift) { return static_cast<int>((argb >> shift) & 0xFF); }

// True when every channel is within `tolerance`.
inline bool near(uint32_t a, uint32_t b, int tolerance = 2) {
  for (int shift = 0; shift < 32; shift += 8)
    if (std::abs(channel(a, shift) - channel(b, shift)) > tolerance) return false;
  return true;
}

inline std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08X", value);
  return text;
}

#define EXPECT_COLOR(actual, expected)                                              \
  EXPECT_PRED2([](uint32_t a, uint32_t e) { return near(a, e); }, actual, expected) \
      << hex(actual) << " vs " << hex(expected)

}  // namespace gfxtest
