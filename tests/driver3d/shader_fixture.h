#pragma once
// A driver that records the shader constants it is given, and small draws through the device
// with whatever shaders a test binds.
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "driver3d/dx9/shader_record.h"
#include "driver3d/font_query.h"
#include "driver3d/shader.h"
#include "driver_fixture.h"
#include "platform/gfx/device.h"

namespace Driver3DTest {

class CRecordingDriver : public Driver3D::CDriverDX9 {
 public:
  struct Row {
    bool pixel;
    uint32_t reg;
    float values[4];
  };
  void setVertexShaderConstant(uint32_t reg, const float* values) override {
    rows.push_back({false, reg, {values[0], values[1], values[2], values[3]}});
    if (getDevice()) getDevice()->setVertexShaderConstantF(reg, values, 1);
  }
  void setPixelShaderConstant4f(uint32_t reg, float x, float y, float z, float w) override {
    rows.push_back({true, reg, {x, y, z, w}});
    const float values[4] = {x, y, z, w};
    if (getDevice()) getDevice()->setPixelShaderConstantF(reg, values, 1);
  }
  std::vector<Row> rows;
};

class CountingListener : public Driver3D::IDriver::IDrvEventListener {
 public:
  void onPixelShaderCreated() override { ++pixelCreated; }
  void onVertexShaderCreated() override { ++vertexCreated; }
  void onPixelShaderCompiled() override { ++pixelCompiled; }
  void onVertexShaderCompiled() override { ++vertexCompiled; }
  int pixelCreated = 0, vertexCreated = 0, pixelCompiled = 0, vertexCompiled = 0;
};

// A render-state block stand-in: the shader object only needs its texture setter.
struct RecordingBlock {
  void setTexture(uint32_t index, Driver3D::CTexture* texture) { textures[index] = texture; }
  std::map<uint32_t, Driver3D::CTexture*> textures;
};

// The device answers asynchronously; a second is far more than a small draw needs.
inline int waitForAnswer(Driver3D::IOcclusionQuery& query) {
  int status = query.getStatus(true);
  for (int tries = 0; tries < 1000 && status == Driver3D::IOcclusionQuery::Pending; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    status = query.getStatus(true);
  }
  return status;
}

class ShaderFixture : public DriverFixture {
 protected:
  void SetUp() override {
    driver.reset(new CRecordingDriver);
    recording()->createDirect3D();
    driver->create(mode(), "shader test", false, 0);
  }

  CRecordingDriver* recording() { return static_cast<CRecordingDriver*>(driver.get()); }

  // Draws a strip covering the whole target with clip-space positions (x, y, 0.5, 1).
  void drawFullScreen(gfx::VertexShader* vertexShader, gfx::PixelShader* pixelShader) {
    drawClipRect(vertexShader, pixelShader, -1, -1, 1, 1);
  }

  // A rectangle between two clip-space corners at depth 0.5.
  void drawClipRect(gfx::VertexShader* vertexShader, gfx::PixelShader* pixelShader, float x0,
                    float y0, float x1, float y1) {
    gfx::Device* dev = device();
    const gfx::VertexElement elements[] = {
        {0, 0, gfx::DeclType::Float4, gfx::DeclMethod::Default, gfx::DeclUsage::Position, 0},
        gfx::declEnd()};
    gfx::VertexDeclaration* declaration = nullptr;
    ASSERT_EQ(gfx::Result::Ok, dev->createVertexDeclaration(elements, &declaration));
    dev->setVertexDeclaration(declaration);
    dev->setVertexShader(vertexShader);
    dev->setPixelShader(pixelShader);
    dev->setRenderState(gfx::RenderState::CullMode, static_cast<uint32_t>(gfx::CullMode::None));
    const float strip[4][4] = {
        {x0, y0, 0.5f, 1}, {x0, y1, 0.5f, 1}, {x1, y0, 0.5f, 1}, {x1, y1, 0.5f, 1}};
    dev->beginScene();
    dev->drawPrimitiveUP(gfx::PrimitiveType::TriangleStrip, 2, strip, sizeof(strip[0]));
    dev->endScene();
    dev->setVertexShader(nullptr);
    dev->setPixelShader(nullptr);
    dev->setVertexDeclaration(nullptr);
    declaration->release();
  }

  // The device shader of a shader object the driver has built.
  gfx::Shader* deviceShader(Driver3D::CVertexShader& shader) {
    return dx9().deviceVertexShader(shader);
  }
  gfx::Shader* deviceShader(Driver3D::CPixelShader& shader) {
    return dx9().devicePixelShader(shader);
  }

  // Positions given in clip space pass through unchanged.
  gfx::VertexShader* passThroughVertexShader() {
    driver->createVertexShaderDrvInfo(passThrough);
    return static_cast<gfx::VertexShader*>(deviceShader(passThrough));
  }

  Driver3D::CVertexShader passThrough{"vs.1.1\ndcl_position v0\nmov oPos, v0\n"};
};

}  // namespace Driver3DTest
