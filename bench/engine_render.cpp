// A frame of 2,000 visible single-material quads through the scene's render traversal, against
// the same draws with the same shader set-ups issued straight to the driver.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "driver3d/driver.h"
#include "driver3d/vertex_buffer.h"
#include "driver3d/vertex_format.h"
#include "engine/frustum.h"
#include "engine/linear_layout.h"
#include "engine/material.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "engine/single_material_instance.h"
#include "bench_scene.h"
#include "headless_driver.h"
#include "sl/shader.h"
#include "sl/sl_util.h"
#include "util/lua/math.h"
#include "util/lua/state.h"
#include "util/math/matrix4.h"

namespace {

// Draws one set of quads in two ways from a single world type. The constructor puts the quads in
// the scene, records the same matrices in a list and looks up the shader pass before any timing.
// drawFrames then opens and closes a frame around one of two methods: renderScene has the scene
// call back into its quads, while renderDirect walks the recorded matrices itself. Both use the
// same driver, context, camera and vertex buffer.
constexpr int Columns = 50, Rows = 40;  // 2,000 quads
constexpr float HalfSize = 0.4f;
constexpr float Depth = 50.0f;

class CBenchQuad : public Engine::CSingleMaterialInstance {
 public:
  explicit CBenchQuad(Driver3D::IVertexBuffer* shared) : vertices(shared) {}
  // Only the translation is used, which is enough because addQuad gives the quads no rotation or
  // scale.
  void computeAABBox(Util::CAABBox& box) override {
    box.setCenterHalfSize(getWorldMatrix().getTrans(), Util::CVector(HalfSize, HalfSize, 0.01f));
  }
  uint32_t getVertexFormat() const override { return Driver3D::VertexPosition; }
  void render(Engine::CSceneRenderContext& context) override {
    Driver3D::IDriver& driver = *context.getDriver();
    driver.setVertexBuffer(vertices);
    driver.drawTriangles(0, 2);
  }

 private:
  Driver3D::IVertexBuffer* vertices;
};

// A scene of quads facing a camera at the origin, with everything a frame needs.
class CBenchWorld {
 public:
  CBenchWorld() : driver(Bench::makeDriver("engine render bench")) {
    Bench::setUpSceneRender(context, *driver, lua, frustum, scene);
    vertices = Bench::makeSquareVertices(*driver, HalfSize);
    Engine::CMaterialDesc desc;
    desc.lighted = false;
    desc.diffuse = SL::constantNode(0.2f, 0.6f, 0.9f, 1.0f);
    material = new Engine::CMaterial(desc);
    for (int row = 0; row < Rows; ++row)
      for (int column = 0; column < Columns; ++column) addQuad(row, column);
    scene.updateWorldMatrices();
    pass = material->getUnlitPass(context, Driver3D::VertexPosition, 0, nullptr);
  }
  // The quads hold raw pointers to the vertex buffer, so the scene is emptied before the buffer
  // goes. The pass came from the material and is dropped ahead of it. The driver is released last,
  // after the buffer and the context that were set up with it.
  ~CBenchWorld() {
    scene.clear();
    pass = nullptr;
    material = nullptr;
    vertices.reset();
    context.release();
    context.setDriver(nullptr);
    Bench::releaseDriver(driver);
  }

  void beginFrame() {
    driver->beginScene();
    driver->clear(Driver3D::IDriver::ClearColour | Driver3D::IDriver::ClearDepth,
                  Util::CRGBA(0, 0, 0, 255), 1.0f, 0);
  }

  // Pass flags 1: no depth pre-pass, so that each quad is drawn once, as below.
  void renderScene() { scene.render(context, 1); }

  void renderDirect() {
    SL::CShadingContext& shading = context.getShadingContext();
    driver->setViewMatrix(frustum.getViewMatrix());
    context.applyCamera();
    for (const Util::CMatrix34& world : placements) {
      driver->setModelMatrix(world);
      // The product is read back after setModelMatrix so that it includes this quad's placement,
      // and its rows must be in the shading context before setup receives it.
      Util::CMatrix4 mvp;
      driver->getModelViewProjMatrix(mvp);
      for (int r = 0; r < 4; ++r)
        shading.MVPRows[r].set(mvp(r, 0), mvp(r, 1), mvp(r, 2), mvp(r, 3));
      pass->setup(*driver, shading);
      // Set again for each quad, though the buffer is the same, to match CBenchQuad::render.
      driver->setVertexBuffer(vertices.get());
      driver->drawTriangles(0, 2);
    }
  }

  void endFrame() { driver->endScene(); }

 private:
  void addQuad(int row, int column) {
    auto* quad = new CBenchQuad(vertices.get());
    quad->setMaterial(material.get());
    Util::CMatrix34 world = Util::CMatrix34::Identity;
    // Centres lie 2 apart, balanced about the axis: columns 0 and 49 give x = -49 and 49, rows 0
    // and 39 give y = -39 and 39. With a half size of 0.4 the quads do not overlap.
    world.setTrans(float(2 * column - Columns + 1), float(2 * row - Rows + 1), Depth);
    quad->setLocalMatrix(world);
    placements.push_back(world);
    scene.addInstance(quad);
  }

  Util::CLuaState lua;
  std::unique_ptr<Driver3D::IDriver> driver;
  Engine::CSceneRenderContext context;
  Engine::CFrustum frustum;
  Engine::CScene scene;
  std::unique_ptr<Driver3D::IVertexBuffer> vertices;
  Util::CSmartPtr<Engine::CMaterial> material;
  SL::CShader* pass = nullptr;
  std::vector<Util::CMatrix34> placements;
};

// The draw method is a template argument, so both benchmarks share this loop; the world is built
// outside the timed part.
template <void (CBenchWorld::*Draw)()>
void drawFrames(benchmark::State& state) {
  CBenchWorld world;
  for (auto _ : state) {
    world.beginFrame();
    (world.*Draw)();
    world.endFrame();
  }
  state.SetItemsProcessed(state.iterations() * Columns * Rows);
}

void BM_SceneRender2000Quads(benchmark::State& state) {
  drawFrames<&CBenchWorld::renderScene>(state);
}
BENCHMARK(BM_SceneRender2000Quads)->Unit(benchmark::kMillisecond);

void BM_Direct2000Quads(benchmark::State& state) { drawFrames<&CBenchWorld::renderDirect>(state); }
BENCHMARK(BM_Direct2000Quads)->Unit(benchmark::kMillisecond);

}  // namespace
