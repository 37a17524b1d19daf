// A pooled 128² cube-map probe rendering its six faces, against six plain renders of the same
// scene from the same place into one 128² target, and into six: the cost of the probe's own
// bookkeeping. Every frame reads the back buffer, so that each side pays for its drawing; a
// software device may skip part of the work of renders into one target that the next render
// clears whole, which six targets (like the six faces) do not allow.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "driver3d/driver.h"
#include "driver3d/render_target_pool.h"
#include "driver3d/texture.h"
#include "driver3d/vertex_buffer.h"
#include "driver3d/vertex_format.h"
#include "engine/frustum.h"
#include "engine/linear_layout.h"
#include "engine/material.h"
#include "engine/probe.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "engine/single_material_instance.h"
#include "bench_scene.h"
#include "headless_driver.h"
#include "sl/sl_util.h"
#include "util/image/bitmap.h"
#include "util/lua/math.h"
#include "util/lua/state.h"

namespace {

constexpr uint32_t FaceSize = 128;
constexpr int GridSide = 8;  // 8 x 8 tiles on each side of the room: 384 tiles
constexpr float Distance = 10.0f;
constexpr uint32_t NoPrePass = 1;

const Util::CVector Directions[6] = {{1, 0, 0},  {-1, 0, 0}, {0, 1, 0},
                                     {0, -1, 0}, {0, 0, 1},  {0, 0, -1}};
const Util::CVector Rights[6] = {{0, 0, -1}, {0, 0, 1}, {1, 0, 0},
                                 {1, 0, 0},  {1, 0, 0}, {-1, 0, 0}};

// A tile of the room's walls: one square drawn from a shared buffer.
class CTile : public Engine::CSingleMaterialInstance {
 public:
  explicit CTile(Driver3D::IVertexBuffer* shared) : vertices(shared) {}
  void computeAABBox(Util::CAABBox& box) override {
    box.setCenterHalfSize(getWorldMatrix().getTrans(), Util::CVector(1, 1, 1));
  }
  uint32_t getVertexFormat() const override { return Driver3D::VertexPosition; }
  void render(Engine::CSceneRenderContext& context) override {
    context.getDriver()->setVertexBuffer(vertices);
    context.getDriver()->drawTriangles(0, 2);
  }
  void renderProbePart(Engine::CSceneRenderContext&, uint32_t, float) override {}

 private:
  Driver3D::IVertexBuffer* vertices;
};

Util::CMatrix34 faceAxes(int face, const Util::CVector& position) {
  Util::CMatrix34 placement = Util::CMatrix34::Identity;
  placement.setRot(Rights[face], Util::crossProduct(Directions[face], Rights[face]),
                   Directions[face]);
  placement.setTrans(position);
  return placement;
}

// A closed room of tiles around the origin, a pooled probe at the origin and a user of it.
class CProbeWorld {
 public:
  CProbeWorld() : driver(Bench::makeDriver("probe render bench")) {
    Bench::setUpSceneRender(context, *driver, lua, camera, scene);
    scene.setPassFlags(NoPrePass);
    vertices = Bench::makeSquareVertices(*driver, 1.0f);
    Engine::CMaterialDesc desc;
    desc.lighted = false;
    desc.diffuse = SL::constantNode(0.8f, 0.4f, 0.2f, 1.0f);
    material = new Engine::CMaterial(desc);
    for (int wall = 0; wall < 6; ++wall)
      for (int row = 0; row < GridSide; ++row)
        for (int column = 0; column < GridSide; ++column) addTile(wall, row, column);
    auto* model = new Engine::CCubicProbe("bench");
    model->setPooled(true);
    model->setFaceSize(int32_t(FaceSize));
    probe = static_cast<Engine::CCubicProbeInstance*>(model->createInstance());
    scene.addInstance(probe);
    user = new CTile(vertices.get());
    user->setMaterial(material.get());
    scene.addInstance(user);
    scene.updateWorldMatrices();
    model->uploadTextures(context);
    Driver3D::CRenderTargetPool& pool = context.getRenderTargetPool();
    target = std::make_unique<Driver3D::CRenderTargetLease>(
        &pool, pool.allocPow2RT2D(Driver3D::CTexture::ColorBuffer, FaceSize));
    depth = std::make_unique<Driver3D::CRenderTargetLease>(
        &pool, pool.allocPow2RT2D(Driver3D::CTexture::DepthStencilBuffer, FaceSize));
    face.setParams(-1, 1, 1, -1, 1, 1000);
    for (auto& faceTarget : faceTargets)
      faceTarget = std::make_unique<Driver3D::CRenderTargetLease>(
          &pool, pool.allocPow2RT2D(Driver3D::CTexture::ColorBuffer, FaceSize));
  }
  ~CProbeWorld() {
    target.reset();
    for (auto& faceTarget : faceTargets) faceTarget.reset();
    depth.reset();
    scene.clear();
    material = nullptr;
    vertices.reset();
    context.release();
    context.setDriver(nullptr);
    Bench::releaseDriver(driver);
  }

  void renderProbe() {
    driver->beginScene();
    probe->getUsers().emplace_back(user, 0);
    probe->render(context);
    probe->getUsers().clear();
    driver->endScene();
    finish();
  }

  void renderSixTimes() { renderSixTimesInto(false); }
  void renderIntoSixTargets() { renderSixTimesInto(true); }

  void renderSixTimesInto(bool ownTargets) {
    Driver3D::CRenderTargets frame;
    driver->getRenderTargets(frame);
    context.setFrustum(&face);
    for (int i = 0; i < 6; ++i) {
      face.setMatrix(faceAxes(i, Util::CVector(0, 0, 0)));
      driver->setRenderTarget(ownTargets ? faceTargets[i]->get() : target->get(), depth->get(), 0);
      driver->clear(Driver3D::IDriver::ClearColour | Driver3D::IDriver::ClearDepth |
                        Driver3D::IDriver::ClearStencil,
                    Util::CRGBA(0, 0, 0, 255), 1.0f, 0);
      driver->beginScene();
      scene.render(context, NoPrePass);
      driver->endScene();
    }
    context.setFrustum(&camera);
    driver->setRenderTargets(frame);
    finish();
  }

 private:
  // Waits for the device by reading the frame back, so that both sides pay for their drawing.
  void finish() { driver->grabBackBuffer(grabbed); }

  // The tiles of a wall face the origin, so that every face of the probe sees one wall.
  void addTile(int wall, int row, int column) {
    auto* tile = new CTile(vertices.get());
    tile->setMaterial(material.get());
    const float step = 2.0f * Distance / GridSide;
    const Util::CVector offset(-Distance + step * (float(column) + 0.5f),
                               -Distance + step * (float(row) + 0.5f), Distance);
    Util::CMatrix34 placement = faceAxes(wall, Util::CVector(0, 0, 0));
    placement.setTrans(placement * offset);
    tile->setLocalMatrix(placement);
    scene.addInstance(tile);
  }

  Util::CLuaState lua;
  std::unique_ptr<Driver3D::IDriver> driver;
  Engine::CSceneRenderContext context;
  Engine::CFrustum camera, face;
  Engine::CScene scene;
  std::unique_ptr<Driver3D::IVertexBuffer> vertices;
  Util::CSmartPtr<Engine::CMaterial> material;
  Engine::CCubicProbeInstance* probe = nullptr;
  CTile* user = nullptr;
  std::unique_ptr<Driver3D::CRenderTargetLease> target, depth;
  std::unique_ptr<Driver3D::CRenderTargetLease> faceTargets[6];
  Util::CBitmap grabbed;
};

template <void (CProbeWorld::*Draw)()>
void drawProbeFrames(benchmark::State& state) {
  CProbeWorld world;
  for (auto _ : state) (world.*Draw)();
  state.SetItemsProcessed(state.iterations() * 6);
}

void BM_PooledCubeProbe128(benchmark::State& state) {
  drawProbeFrames<&CProbeWorld::renderProbe>(state);
}
BENCHMARK(BM_PooledCubeProbe128)->Unit(benchmark::kMillisecond);

void BM_SixPlainRenders128(benchmark::State& state) {
  drawProbeFrames<&CProbeWorld::renderSixTimes>(state);
}
BENCHMARK(BM_SixPlainRenders128)->Unit(benchmark::kMillisecond);

void BM_SixPlainRendersIntoSixTargets128(benchmark::State& state) {
  drawProbeFrames<&CProbeWorld::renderIntoSixTargets>(state);
}
BENCHMARK(BM_SixPlainRendersIntoSixTargets128)->Unit(benchmark::kMillisecond);

}  // namespace
