#include "driver3d/dx9/util3d_dx9.h"

#include <stdexcept>
#include <utility>

#include "driver3d/dx9/driver_dx9.h"
#include "platform/gfx/device.h"
#include "util/trace.h"

namespace Driver3D {

namespace {

// Device states changed for one draw, put back in reverse order when it ends.
class CDeviceStateScope {
 public:
  explicit CDeviceStateScope(gfx::Device& target) : device(target) {
    device.getFVF(&fvf);
    device.getVertexDeclaration(&declaration);
    device.getPixelShader(&pixelShader);
  }
  ~CDeviceStateScope() {
    for (auto it = samplers.rbegin(); it != samplers.rend(); ++it)
      device.setSamplerState(it->sampler, it->state, it->value);
    for (auto it = stages.rbegin(); it != stages.rend(); ++it)
      device.setTextureStageState(it->stage, it->state, it->value);
    for (auto it = states.rbegin(); it != states.rend(); ++it)
      device.setRenderState(it->first, it->second);
    for (auto it = textures.rbegin(); it != textures.rend(); ++it) {
      device.setTexture(it->first, it->second);
      gfx::safeRelease(it->second);
    }
    device.setPixelShader(pixelShader);
    gfx::safeRelease(pixelShader);
    if (declaration)
      device.setVertexDeclaration(declaration);
    else
      device.setFVF(fvf);
    gfx::safeRelease(declaration);
  }
  CDeviceStateScope(const CDeviceStateScope&) = delete;
  CDeviceStateScope& operator=(const CDeviceStateScope&) = delete;

  void set(gfx::RenderState state, uint32_t value) {
    uint32_t old = 0;
    device.getRenderState(state, &old);
    states.emplace_back(state, old);
    device.setRenderState(state, value);
  }
  void setStage(uint32_t stage, gfx::TextureStageState state, uint32_t value) {
    uint32_t old = 0;
    device.getTextureStageState(stage, state, &old);
    stages.push_back({stage, state, old});
    device.setTextureStageState(stage, state, value);
  }
  void setSampler(uint32_t sampler, gfx::SamplerState state, uint32_t value) {
    uint32_t old = 0;
    device.getSamplerState(sampler, state, &old);
    samplers.push_back({sampler, state, old});
    device.setSamplerState(sampler, state, value);
  }
  void setTexture(uint32_t stage, gfx::BaseTexture* texture) {
    gfx::BaseTexture* old = nullptr;
    device.getTexture(stage, &old);
    textures.emplace_back(stage, old);
    device.setTexture(stage, texture);
  }

 private:
  struct CStage {
    uint32_t stage;
    gfx::TextureStageState state;
    uint32_t value;
  };
  struct CSampler {
    uint32_t sampler;
    gfx::SamplerState state;
    uint32_t value;
  };
  gfx::Device& device;
  uint32_t fvf = 0;
  gfx::VertexDeclaration* declaration = nullptr;
  gfx::PixelShader* pixelShader = nullptr;
  std::vector<std::pair<gfx::RenderState, uint32_t>> states;
  std::vector<CStage> stages;
  std::vector<CSampler> samplers;
  std::vector<std::pair<uint32_t, gfx::BaseTexture*>> textures;
};

uint32_t argbOf(Util::CRGBA colour) {
  return gfx::colorArgb(colour.a, colour.r, colour.g, colour.b);
}

}  // namespace

CDriverDX9* CDX9Util3D::getDriver() const { return static_cast<CDriverDX9*>(driver.get()); }

gfx::Device* CDX9Util3D::getDevice() const {
  CDriverDX9* owner = getDriver();
  return owner ? owner->getDevice() : nullptr;
}

void CDX9Util3D::init(IDriver* target) {
  release();
  driver = target;
  // The vertices travel through the device's streaming buffers: without a device there are
  // none.
  if (!getDevice()) {
    driver = nullptr;
    throw std::runtime_error("Couldn't create CUtil3D vertex buffer(s)");
  }
  averageShader = new CPixelShader(AverageShaderText);
  scaleBiasShader = new CPixelShader(ScaleBiasShaderText);
  target->createPixelShaderDrvInfo(*averageShader);
  target->createPixelShaderDrvInfo(*scaleBiasShader);
}

void CDX9Util3D::release() {
  averageShader = nullptr;
  scaleBiasShader = nullptr;
  driver = nullptr;
}

void CDX9Util3D::drawPositions(gfx::PrimitiveType type, uint32_t count,
                               const std::vector<Util::CVector>& vertices) {
  gfx::Device* device = getDevice();
  if (!device) return;
  CDeviceStateScope scope(*device);
  device->setFVF(gfx::Fvf::Xyz);
  device->drawPrimitiveUP(type, count, vertices.data(), sizeof(Util::CVector));
}

void CDX9Util3D::drawTextured(const std::vector<CTexturedVertex>& vertices) {
  gfx::Device* device = getDevice();
  if (!device) return;
  CDeviceStateScope scope(*device);
  device->setFVF(gfx::Fvf::Xyz | (1u << gfx::Fvf::TexCountShift));
  device->drawPrimitiveUP(gfx::PrimitiveType::TriangleStrip, 2, vertices.data(),
                          sizeof(CTexturedVertex));
}

void CDX9Util3D::drawRect(float x, float y, float w, float h) {
  if (CDriverDX9* owner = getDriver()) owner->setVertexShader(nullptr);
  drawPositions(gfx::PrimitiveType::TriangleStrip, 2, rectVertices(x, y, w, h));
}

void CDX9Util3D::drawTexturedRect(float x, float y, float w, float h, float uMin, float uMax,
                                  float vMin, float vMax) {
  drawTextured(texturedRectVertices(x, y, w, h, uMin, uMax, vMin, vMax));
}

void CDX9Util3D::drawTexturedQuad(const CQuad& quad) { drawTextured(quadVertices(quad)); }

void CDX9Util3D::drawConstantColour(gfx::PrimitiveType type, uint32_t count,
                                    const std::vector<Util::CVector>& vertices,
                                    Util::CRGBA colour) {
  gfx::Device* device = getDevice();
  CDriverDX9* owner = getDriver();
  if (!device || !owner) return;
  owner->setVertexShader(nullptr);
  CDeviceStateScope scope(*device);
  // A fresh render state with a constant colour: wireframe, both faces, depth tested.
  using RS = gfx::RenderState;
  using TS = gfx::TextureStageState;
  scope.set(RS::FillMode, uint32_t(gfx::FillMode::Wireframe));
  scope.set(RS::CullMode, uint32_t(gfx::CullMode::None));
  scope.set(RS::TextureFactor, argbOf(colour));
  scope.set(RS::Lighting, 0);
  scope.set(RS::AlphaBlendEnable, 0);
  scope.set(RS::AlphaTestEnable, 0);
  scope.set(RS::StencilEnable, 0);
  scope.set(RS::ZWriteEnable, 1);
  scope.set(RS::ZFunc, uint32_t(gfx::Compare::LessEqual));
  scope.set(RS::ColorWriteEnable, 15);
  scope.setStage(0, TS::ColorOp, uint32_t(gfx::TextureOp::SelectArg1));
  scope.setStage(0, TS::ColorArg1, gfx::TextureArg::TFactor);
  scope.setStage(0, TS::AlphaOp, uint32_t(gfx::TextureOp::SelectArg1));
  scope.setStage(0, TS::AlphaArg1, gfx::TextureArg::TFactor);
  scope.setStage(1, TS::ColorOp, uint32_t(gfx::TextureOp::Disable));
  scope.setStage(1, TS::AlphaOp, uint32_t(gfx::TextureOp::Disable));
  device->setPixelShader(nullptr);
  device->setFVF(gfx::Fvf::Xyz);
  device->drawPrimitiveUP(type, count, vertices.data(), sizeof(Util::CVector));
}

void CDX9Util3D::drawWireBox(const Util::CAABBox& box, Util::CRGBA colour) {
  drawConstantColour(gfx::PrimitiveType::TriangleList, 12, wireBoxVertices(box), colour);
}

void CDX9Util3D::drawWireRect(float x, float y, float w, float h, Util::CRGBA colour) {
  drawConstantColour(gfx::PrimitiveType::TriangleList, 4, wireRectVertices(x, y, w, h), colour);
}

void CDX9Util3D::drawLine(const Util::CVector& a, const Util::CVector& b, Util::CRGBA colour) {
  drawConstantColour(gfx::PrimitiveType::LineList, 1, {a, b}, colour);
}

void CDX9Util3D::filterDeviceTexture(gfx::BaseTexture* source, uint32_t size,
                                     const int xOffsets[FilterTaps], const int yOffsets[FilterTaps],
                                     float scale, float bias) {
  gfx::Device* device = getDevice();
  CDriverDX9* owner = getDriver();
  if (!device || !owner || !source) return;
  const bool scaled = usesScaleBias(scale, bias);
  // A device reset deletes driver infos: the device shader is made again when needed.
  gfx::PixelShader* shader =
      owner->getDevicePixelShader(scaled ? *scaleBiasShader : *averageShader);

  // Screen-space corners reproduce the 2D projection over the whole target exactly, whatever
  // transforms the device holds.
  gfx::Viewport viewport{};
  device->getViewport(&viewport);
  struct CScreenVertex {
    float x, y, z, rhw;
    float uv[FilterTaps][2];
  };
  std::vector<CScreenVertex> vertices;
  for (const CFilterVertex& vertex : filterVertices(size, xOffsets, yOffsets)) {
    CScreenVertex screen{};
    screen.x = float(viewport.x) + vertex.position.x * float(viewport.width);
    screen.y = float(viewport.y) + vertex.position.y * float(viewport.height);
    screen.z = vertex.position.z;
    screen.rhw = 1.0f;
    std::copy(&vertex.uv[0][0], &vertex.uv[0][0] + 2 * FilterTaps, &screen.uv[0][0]);
    vertices.push_back(screen);
  }

  CDeviceStateScope scope(*device);
  using SS = gfx::SamplerState;
  for (uint32_t stage = 0; stage < FilterTaps; ++stage) {
    scope.setTexture(stage, source);
    scope.setSampler(stage, SS::AddressU, uint32_t(gfx::TextureAddress::Clamp));
    scope.setSampler(stage, SS::AddressV, uint32_t(gfx::TextureAddress::Clamp));
    scope.setSampler(stage, SS::MinFilter, uint32_t(gfx::TextureFilter::Point));
    scope.setSampler(stage, SS::MagFilter, uint32_t(gfx::TextureFilter::Point));
    scope.setSampler(stage, SS::MipFilter, uint32_t(gfx::TextureFilter::Point));
  }
  scope.set(gfx::RenderState::CullMode, uint32_t(gfx::CullMode::None));
  scope.set(gfx::RenderState::AlphaBlendEnable, 0);
  scope.set(gfx::RenderState::AlphaTestEnable, 0);
  scope.set(gfx::RenderState::ZFunc, uint32_t(gfx::Compare::Always));
  scope.set(gfx::RenderState::ZWriteEnable, 0);
  scope.set(gfx::RenderState::FillMode, uint32_t(gfx::FillMode::Solid));
  owner->setPixelShaderConstant4f(0, 0.2f, 0.2f, 0.2f, 0.2f);
  const float average[4] = {0.2f, 0.2f, 0.2f, 0.2f};
  device->setPixelShaderConstantF(0, average, 1);
  if (scaled) {
    owner->setPixelShaderConstant4f(1, scale / 8, bias / 8, 0, 0);
    const float scaleBias[4] = {scale / 8, bias / 8, 0, 0};
    device->setPixelShaderConstantF(1, scaleBias, 1);
  }
  device->setPixelShader(shader);
  device->setFVF(gfx::Fvf::XyzRhw | (uint32_t(FilterTaps) << gfx::Fvf::TexCountShift));
  device->drawPrimitiveUP(gfx::PrimitiveType::TriangleList, 2, vertices.data(),
                          sizeof(CScreenVertex));
}

void CDX9Util3D::filterTexture(CTexture* source, CTexture* target, uint32_t size, CTexture* depth,
                               const int xOffsets[FilterTaps], const int yOffsets[FilterTaps],
                               float scale, float bias) {
  CDriverDX9* owner = getDriver();
  if (!owner || !source) return;
  source->setWrapU(CTexture::AddressClamp);
  source->setWrapV(CTexture::AddressClamp);
  source->setMinFilter(CTexture::FilterPoint);
  source->setMagFilter(CTexture::FilterPoint);
  source->setMipFilter(CTexture::FilterPoint);
  owner->setRenderTarget(target, depth, 0);
  // Called inside a frame's scene as well as outside one: scenes do not nest.
  const bool ownScene = !owner->isInScene();
  if (ownScene) owner->beginScene();
  owner->setOrtho2D(1, 1, true);
  owner->setModelMatrix(Util::CMatrix34());
  owner->setViewMatrix(Util::CMatrix34());
  owner->setVertexShader(nullptr);
  filterDeviceTexture(owner->getFilterSourceTexture(source), size, xOffsets, yOffsets, scale, bias);
  if (ownScene) owner->endScene();
}

// --- The driver's side ---

CUtil3D* CDriverDX9::getUtil3D() { return util3D.get(); }

void CDriverDX9::initUtil3D() {
  auto utility = std::make_unique<CDX9Util3D>();
  utility->init(this);
  util3D = std::move(utility);
}

void CDriverDX9::releaseUtil3D() {
  if (util3D) static_cast<CDX9Util3D&>(*util3D).release();
}

gfx::BaseTexture* CDriverDX9::getFilterSourceTexture(CTexture* texture) {
  return prepareSamplerTexture(texture, false);
}

}  // namespace Driver3D
