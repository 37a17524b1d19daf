#pragma once
// A headless driver that records what shade-tree programs ask of it (compilations, constants,
// bound shaders) and can make the next compilation of one stage fail with a given message;
// and full-screen draws through a shader, read back as pixels.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver3d/driver_fixture.h"
#include "driver3d/shader.h"
#include "driver3d/state_block.h"
#include "driver3d/vertex_buffer.h"
#include "driver3d/vertex_format.h"
#include "sl/shader.h"
#include "sl/shading_context.h"

namespace SLTest {

class CProgramDriver : public Driver3D::CDriverDX9 {
 public:
  struct Compile {
    std::string profile;
    std::string source;
    Driver3D::TShaderMacros macros;
  };
  struct Row {
    bool pixel;
    uint32_t reg;
    float values[4];
  };

  Driver3D::CCompiledShader* compileShader(const char* source, bool isFile,
                                           const Driver3D::TShaderMacros& macros,
                                           const std::string& profile, uint32_t flags,
                                           std::string& errors) override {
    compiles.push_back({profile, source ? source : "", macros});
    std::string& failure = profile.rfind("ps", 0) == 0 ? pixelFailure : vertexFailure;
    if (!failure.empty()) {
      errors = failure;
      failure.clear();
      return nullptr;
    }
    return CDriverDX9::compileShader(source, isFile, macros, profile, flags, errors);
  }
  void setVertexShaderConstant(uint32_t reg, const float* values) override {
    rows.push_back({false, reg, {values[0], values[1], values[2], values[3]}});
    CDriverDX9::setVertexShaderConstant(reg, values);
  }
  void setPixelShaderConstant4f(uint32_t reg, float x, float y, float z, float w) override {
    rows.push_back({true, reg, {x, y, z, w}});
    CDriverDX9::setPixelShaderConstant4f(reg, x, y, z, w);
  }
  void setVertexShader(Driver3D::CVertexShader* shader) override {
    boundVertexShader = shader;
    CDriverDX9::setVertexShader(shader);
  }
  // The compiler's own limits, or those a test sets.
  Driver3D::CShaderModelLimits getShaderModelLimits(const std::string& profile) override {
    Driver3D::CShaderModelLimits limits = CDriverDX9::getShaderModelLimits(profile);
    if (profile.rfind("ps", 0) == 0) {
      if (pixelTemporaries) limits.temporaries = pixelTemporaries;
      if (pixelInstructionSlots) limits.instructionSlots = pixelInstructionSlots;
    }
    return limits;
  }
  void setupStateBlock(const Driver3D::CStateBlock& block) override {
    appliedBlock = &block;
    CDriverDX9::setupStateBlock(block);
  }

  // The source of the last compilation of a profile starting with prefix ("vs", "ps").
  std::string lastSource(const char* prefix) const {
    for (auto c = compiles.rbegin(); c != compiles.rend(); ++c)
      if (c->profile.rfind(prefix, 0) == 0) return c->source;
    return std::string();
  }

  std::vector<Compile> compiles;
  std::vector<Row> rows;
  uint32_t pixelTemporaries = 0;       // a limit of pixel programs when not 0
  uint32_t pixelInstructionSlots = 0;  // another
  std::string vertexFailure;           // the next vertex compilation fails with this text
  std::string pixelFailure;
  Driver3D::CVertexShader* boundVertexShader = nullptr;
  const Driver3D::CStateBlock* appliedBlock = nullptr;
};

// 0xAARRGGBB words.
inline int redOf(uint32_t p) { return int((p >> 16) & 0xFF); }
inline int greenOf(uint32_t p) { return int((p >> 8) & 0xFF); }
inline int blueOf(uint32_t p) { return int(p & 0xFF); }

class ProgramFixture : public Driver3DTest::DriverFixture {
 protected:
  static constexpr Util::CRGBA Background{64, 64, 64, 255};

  void SetUp() override {
    driver.reset(new CProgramDriver);
    programs().createDirect3D();
    driver->create(mode(), "shade tree program test", false, 0);
    // Identity model-view-projection: vertex positions are clip-space positions.
    for (int i = 0; i < 4; ++i) context.MVPRows[i] = Util::CVector4(i == 0, i == 1, i == 2, i == 3);
  }

  CProgramDriver& programs() { return static_cast<CProgramDriver&>(*driver); }

  // A strip over the whole target: vertex k of the four has clip position
  // (x, y) = (k < 2 ? -1 : 1, k % 2 ? 1 : -1), z 0.5; the rest of each vertex (after the three
  // position floats) comes from rest, restFloats floats per vertex, in the format's order.
  std::vector<uint32_t> drawFullScreen(SL::CShader& shader, uint32_t format,
                                       const std::vector<std::vector<float>>& rest = {}) {
    std::unique_ptr<Driver3D::IVertexBuffer> buffer(
        driver->createVertexBuffer(format, 4, Driver3D::BufferUsageStatic));
    const uint32_t size = Driver3D::getVertexSize(format);
    auto* memory = static_cast<uint8_t*>(buffer->lock(Driver3D::LockNormal));
    for (int k = 0; k < 4; ++k) {
      const float position[3] = {k < 2 ? -1.0f : 1.0f, k % 2 ? 1.0f : -1.0f, 0.5f};
      uint8_t* vertex = memory + std::size_t(k) * size;
      std::memcpy(vertex, position, sizeof(position));
      if (std::size_t(k) < rest.size())
        std::memcpy(vertex + sizeof(position), rest[std::size_t(k)].data(),
                    rest[std::size_t(k)].size() * sizeof(float));
    }
    buffer->unlock();
    shader.getStateBlock(false).setCullMode(Driver3D::CullNone);
    shader.getStateBlock(true).setCullMode(Driver3D::CullNone);
    driver->beginScene();
    driver->clear(Driver3D::IDriver::ClearColour | Driver3D::IDriver::ClearDepth, Background, 1.0f,
                  0);
    shader.setup(*driver, context);
    driver->setVertexBuffer(buffer.get());
    driver->drawTriangleStrip(0, 2);
    driver->endScene();
    driver->setVertexBuffer(nullptr);
    return readBackBuffer();
  }

  uint32_t pixelAt(const std::vector<uint32_t>& pixels, int x, int y) const {
    return pixels.at(std::size_t(y) * std::size_t(mode().width) + std::size_t(x));
  }

  SL::CShadingContext context;
};

}  // namespace SLTest
