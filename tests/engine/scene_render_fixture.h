#pragma once
// Scenes of single-material quads rendered headless into the back buffer: a camera at the origin
// looking along +z, a render context with its utility materials, and test lights and quads that
// record what the traversal asks of them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "driver3d/texture_fixture.h"
#include "driver3d/vertex_buffer.h"
#include "driver3d/vertex_format.h"
#include "engine/frustum.h"
#include "engine/material.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "engine/single_material_instance.h"
#include "engine_test_util.h"
#include "sl/shader.h"
#include "sl/sl_util.h"
#include "util/lua/math.h"
#include "util/lua/state.h"

namespace EngineTest {

inline Util::CSmartPtr<Engine::CMaterial> makeMaterial(const Engine::CMaterialDesc& desc) {
  return Util::CSmartPtr<Engine::CMaterial>(new Engine::CMaterial(desc));
}

inline Engine::CMaterialDesc unlitDesc(float r, float g, float b) {
  Engine::CMaterialDesc desc;
  desc.lighted = false;
  desc.diffuse = SL::constantNode(r, g, b, 1.0f);
  return desc;
}

// A lit material whose base pass shows ambient × diffuse.
inline Engine::CMaterialDesc ambientDesc(float r, float g, float b) {
  Engine::CMaterialDesc desc;
  desc.diffuse = SL::constantNode(1.0f, 1.0f, 1.0f, 1.0f);
  desc.ambient = SL::constantNode(r, g, b, 1.0f);
  return desc;
}

// A square of the given half size in its local xy plane, facing the camera at the origin.
class CQuadInstance : public Engine::CSingleMaterialInstance {
 public:
  explicit CQuadInstance(float halfSize = 1.0f) : half(halfSize) {}

  void computeAABBox(Util::CAABBox& box) override {
    box.setCenterHalfSize(getWorldMatrix().getTrans(), Util::CVector(half, half, 0.01f));
  }
  uint32_t getVertexFormat() const override { return Driver3D::VertexPosition; }
  void render(Engine::CSceneRenderContext& context) override {
    Driver3D::IDriver& driver = *context.getDriver();
    if (!vertices) makeVertices(driver);
    driver.setVertexBuffer(vertices.get());
    driver.drawTriangles(0, 2);
    ++renders;
    fogVectors.push_back(context.getShadingContext().FogVector);
  }
  void renderPart(Engine::CSceneRenderContext& context, uint32_t part, SL::CShader* pass) override {
    passes.push_back(pass);
    CSingleMaterialInstance::renderPart(context, part, pass);
  }
  void afterRender(Engine::CSceneRenderContext&) override { ++afterRenders; }
  void releaseDeviceData() { vertices.reset(); }

  float half;
  int renders = 0;
  int afterRenders = 0;
  std::vector<SL::CShader*> passes;
  std::vector<Util::CVector4> fogVectors;

 private:
  void makeVertices(Driver3D::IDriver& driver) {
    // Clockwise on screen seen from the origin, so that back-face culling keeps them.
    const float h = half;
    const float corners[6][3] = {{-h, h, 0}, {h, h, 0},  {h, -h, 0},
                                 {-h, h, 0}, {h, -h, 0}, {-h, -h, 0}};
    vertices.reset(
        driver.createVertexBuffer(Driver3D::VertexPosition, 6, Driver3D::BufferUsageStatic));
    auto* out = static_cast<float*>(vertices->lock(Driver3D::LockNormal));
    for (const auto& corner : corners)
      for (float v : corner) *out++ = v;
    vertices->unlock();
  }

  std::unique_ptr<Driver3D::IVertexBuffer> vertices;
};

class SceneRenderFixture : public Driver3DTest::TextureFixture {
 protected:
  void SetUp() override {
    TextureFixture::SetUp();
    lua = std::make_unique<Util::CLuaState>();
    Util::registerLuaMathAPI(*lua);
    lua->openStandardLibraries();
    context.setDriver(driver.get());
    context.setPixelShaderModel(pixelShaderModel());
    context.setLuaState(lua.get());
    context.init();
    frustum.setParams(-1, 1, 1, -1, 1, 1000);
    context.setFrustum(&frustum);
    installLayouts(scene);
  }
  void TearDown() override {
    for (CQuadInstance* quad : quads) quad->releaseDeviceData();
    scene.clear();
    context.release();
    context.setDriver(nullptr);
    lua.reset();
    TextureFixture::TearDown();
  }

  // The model the context is configured for before its initialisation.
  virtual int32_t pixelShaderModel() const { return Engine::CSceneRenderContext::PixelShader20; }

  CQuadInstance* addQuad(Engine::CScene& target, const Engine::CMaterialDesc& desc, float x,
                         float y, float z, float half = 1.0f) {
    auto* quad = new CQuadInstance(half);
    quad->setMaterial(makeMaterial(desc).get());
    quad->setLocalMatrix(translation(x, y, z));
    target.addInstance(quad);
    quads.push_back(quad);
    return quad;
  }
  CQuadInstance* addQuad(const Engine::CMaterialDesc& desc, float x = 0, float y = 0, float z = 5,
                         float half = 1.0f) {
    return addQuad(scene, desc, x, y, z, half);
  }

  void clearBackBuffer(Util::CRGBA colour) {
    driver->clear(Driver3D::IDriver::ClearColour | Driver3D::IDriver::ClearDepth |
                      Driver3D::IDriver::ClearStencil,
                  colour, 1.0f, 0);
  }

  // One frame of the scene; the back buffer's pixels.
  std::vector<uint32_t> renderFrame(uint32_t flags = 0,
                                    Util::CRGBA background = Util::CRGBA(0, 0, 0, 255)) {
    clearBackBuffer(background);
    driver->beginScene();
    scene.render(context, flags);
    driver->endScene();
    return readBackBuffer();
  }

  // The pixel at the screen position of a view-space point at depth 1 (x and y in [-1, 1]).
  static uint32_t pixelAt(const std::vector<uint32_t>& pixels, float x, float y) {
    const int px = int((x + 1.0f) * 0.5f * Driver3DTest::FixtureWidth);
    const int py = int((1.0f - y) * 0.5f * Driver3DTest::FixtureHeight);
    return pixels.at(size_t(py) * Driver3DTest::FixtureWidth + size_t(px));
  }

  std::unique_ptr<Util::CLuaState> lua;
  Engine::CSceneRenderContext context;
  Engine::CFrustum frustum;
  Engine::CScene scene;
  std::vector<CQuadInstance*> quads;
};

// Colour channels of an 0xAARRGGBB pixel.
inline int red(uint32_t pixel) { return int((pixel >> 16) & 0xFF); }
inline int green(uint32_t pixel) { return int((pixel >> 8) & 0xFF); }
inline int blue(uint32_t pixel) { return int(pixel & 0xFF); }

}  // namespace EngineTest
