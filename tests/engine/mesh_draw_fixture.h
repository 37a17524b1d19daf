#pragma once
// A render context on a headless driver whose view and projection are the identity, so that
// positions are clip coordinates; unlit constant-colour materials; back-buffer pixels.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "driver3d/driver.h"
#include "driver3d/texture_fixture.h"
#include "engine/material.h"
#include "engine/register_classes.h"
#include "engine/scene_render_context.h"
#include "sl/sl_util.h"
#include "util/lua/math.h"
#include "util/lua/state.h"
#include "util/math/matrix34.h"
#include "util/math/matrix4.h"

namespace MeshTest {

class DrawFixture : public Driver3DTest::TextureFixture {
 protected:
  static constexpr uint32_t Clear = 0xFF000000u;
  static constexpr uint32_t Red = 0xFFFF0000u;
  static constexpr uint32_t Green = 0xFF00FF00u;
  static constexpr uint32_t Blue = 0xFF0000FFu;

  void SetUp() override {
    TextureFixture::SetUp();
    Engine::registerClasses();
    lua = std::make_unique<Util::CLuaState>();
    Util::registerLuaMathAPI(*lua);
    lua->openStandardLibraries();
    context.setDriver(driver.get());
    context.setPixelShaderModel(Engine::CSceneRenderContext::PixelShader20);
    context.setLuaState(lua.get());
    context.init();
    driver->setViewMatrix(Util::CMatrix34::Identity);
    driver->setProjectionMatrix(Util::CMatrix4());
  }
  void TearDown() override {
    releaseDrawnObjects();
    context.release();
    context.setDriver(nullptr);
    lua.reset();
    TextureFixture::TearDown();
  }
  // Whatever holds driver buffers goes here, before the driver.
  virtual void releaseDrawnObjects() {}

  // An unlit, double-sided material of one colour; alpha-tested on request.
  static Util::CSmartPtr<Engine::CMaterial> colourMaterial(uint32_t argb, bool transparent = false,
                                                           bool alphaTest = false) {
    Engine::CMaterialDesc desc;
    desc.lighted = false;
    desc.double_sided = true;
    desc.transparent = transparent;
    desc.alpha_test = alphaTest;
    desc.diffuse = SL::constantNode(float((argb >> 16) & 255) / 255, float((argb >> 8) & 255) / 255,
                                    float(argb & 255) / 255, 1.0f);
    return new Engine::CMaterial(desc);
  }

  void beginFrame() {
    driver->beginScene();
    driver->clear(Driver3D::IDriver::ClearColour | Driver3D::IDriver::ClearDepth,
                  Util::CRGBA(0, 0, 0, 255), 1.0f, 0);
    context.resetModelMatrices();
  }
  std::vector<uint32_t> endFrame() {
    driver->endScene();
    return readBackBuffer();
  }
  static uint32_t at(const std::vector<uint32_t>& pixels, int x, int y) {
    return pixels.at(size_t(y) * Driver3DTest::FixtureWidth + size_t(x));
  }
  Driver3D::CDriverStats measure(const std::function<void()>& draw) {
    driver->enableStats(false);
    driver->enableStats(true);
    draw();
    Driver3D::CDriverStats stats;
    driver->getStats(stats);
    driver->enableStats(false);
    return stats;
  }

  std::unique_ptr<Util::CLuaState> lua;
  Engine::CSceneRenderContext context;
};

// Quad corners in clip space: left half (x -1..0) or right half (x 0..1), all at depth 0.5.
inline std::vector<float> halfQuad(bool right) {
  const float x0 = right ? 0.0f : -1.0f, x1 = right ? 1.0f : 0.0f;
  return {x0, -1, 0.5f, x1, -1, 0.5f, x0, 1, 0.5f, x1, 1, 0.5f};
}

}  // namespace MeshTest
