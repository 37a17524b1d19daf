#pragma once
// Axis-aligned boxes of one unlit colour drawn by the engine, with normals and tangents for the
// occlusion prepasses: the demo's scenes built in code for tests and benchmarks.
#include <memory>
#include <vector>

#include "driver3d/driver.h"
#include "driver3d/vertex_buffer.h"
#include "driver3d/vertex_format.h"
#include "engine/material.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "engine/single_material_instance.h"
#include "sl/sl_util.h"
#include "util/math/aabbox.h"
#include "util/math/vector.h"

namespace DemoTest {

using Util::CVector;

// An axis-aligned box of one unlit colour, with normals and tangents (set 0) for the prepasses.
class CBoxInstance : public Engine::CSingleMaterialInstance {
 public:
  static constexpr uint32_t Format = Driver3D::VertexPosition | Driver3D::VertexNormal |
                                     Driver3D::texCoordSetCount(1) | Driver3D::texCoordFormat(0, 3);

  CBoxInstance(const CVector& lo, const CVector& hi, float r, float g, float b)
      : low(lo), high(hi) {
    Engine::CMaterialDesc desc;
    desc.lighted = false;
    desc.diffuse = SL::constantNode(r, g, b, 1.0f);
    setMaterial(new Engine::CMaterial(desc));
  }
  ~CBoxInstance() override { vertices.reset(); }

  void computeAABBox(Util::CAABBox& box) override { box.setMinMax(low, high); }
  uint32_t getVertexFormat() const override { return Format; }
  void render(Engine::CSceneRenderContext& context) override {
    Driver3D::IDriver& driver = *context.getDriver();
    if (!vertices) makeVertices(driver);
    driver.setVertexBuffer(vertices.get());
    driver.drawTriangles(0, 12);
  }
  void releaseDeviceData() { vertices.reset(); }

 private:
  // Each face clockwise seen from outside: (u x v) is its outward normal.
  void makeVertices(Driver3D::IDriver& driver) {
    const CVector centre = (low + high) * 0.5f, half = (high - low) * 0.5f;
    const CVector x(half.x, 0, 0), y(0, half.y, 0), z(0, 0, half.z);
    struct CFace {
      CVector normal, u, v;
    };
    const CFace faces[6] = {{x, y, z},      {x * -1, z, y}, {y, z, x},
                            {y * -1, x, z}, {z, x, y},      {z * -1, y, x}};
    vertices.reset(driver.createVertexBuffer(Format, 36, Driver3D::BufferUsageStatic));
    auto* out = static_cast<float*>(vertices->lock(Driver3D::LockNormal));
    for (const CFace& face : faces) {
      const CVector c = centre + face.normal;
      const CVector corners[4] = {c - face.u - face.v, c + face.u - face.v, c + face.u + face.v,
                                  c - face.u + face.v};
      const CVector normal = face.normal.normed(), tangent = face.u.normed();
      for (int corner : {0, 1, 2, 0, 2, 3}) {
        for (const CVector& value : {corners[corner], normal, tangent}) {
          *out++ = value.x;
          *out++ = value.y;
          *out++ = value.z;
        }
      }
    }
    vertices->unlock();
  }

  CVector low, high;
  std::unique_ptr<Driver3D::IVertexBuffer> vertices;
};

// The test scene's room: a floor, a wall on its left half, a red box on its right half.
inline std::vector<CBoxInstance*> addBoxRoom(Engine::CScene& scene) {
  std::vector<CBoxInstance*> boxes = {
      new CBoxInstance({-400, -2, 0}, {400, 0, 800}, 0.9f, 0.9f, 0.9f),
      new CBoxInstance({-400, 0, 400}, {0, 200, 410}, 0.8f, 0.8f, 0.8f),
      new CBoxInstance({40, 0, 250}, {90, 75, 300}, 1.0f, 0.0f, 0.0f)};
  for (CBoxInstance* box : boxes) scene.addInstance(box);
  return boxes;
}

}  // namespace DemoTest
