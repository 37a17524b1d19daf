#pragma once
// A box cast as a shadow caster, drawn from its own buffers: for the shadow tests and benches.
#include <algorithm>
#include <memory>
#include <vector>

#include "driver3d/driver.h"
#include "driver3d/shader.h"
#include "driver3d/state_block.h"
#include "driver3d/texture.h"
#include "driver3d/vertex_buffer.h"
#include "driver3d/vertex_format.h"
#include "engine/instance.h"
#include "engine/mesh_silhouette.h"
#include "engine/scene_render_context.h"
#include "mesh_test_util.h"
#include "util/math/matrix34.h"
#include "util/math/plane.h"
#include "util/math/vector.h"

namespace ShadowTest {

using Util::CMatrix34;
using Util::CVector;

// A closed mesh cast as a shadow caster: its silhouette record's positions are also its vertex
// buffer, and both index triples of a triangle are the same.
class CCaster : public Engine::CInstance {
 public:
  explicit CCaster(Util::CSmartPtr<Engine::CMeshSilhouette> silhouette)
      : record(std::move(silhouette)) {
    for (auto& triangle : record->triangles)
      for (int k = 0; k < 3; ++k) triangle.cornersB[k] = triangle.cornersA[k];
  }
  void computeAABBox(Util::CAABBox& box) override {
    box.setCenterHalfSize(getWorldMatrix().getTrans(), CVector(1, 1, 1));
  }
  bool canCastShadows() const override { return true; }
  void computeSilhouette(int mode, Engine::CSceneRenderContext&, const CVector& light,
                         std::vector<Engine::CSilhouetteSegment>& segments,
                         std::vector<uint16_t>& capIndices) override {
    ++silhouetteCalls;
    lastMode = mode;
    lastLight = light;
    record->computeSilhouette(uint32_t(mode), light, segments, capIndices);
  }
  void setupVertexBuffer(Engine::CSceneRenderContext& context, uint32_t& base) override {
    Driver3D::IDriver& driver = *context.getDriver();
    makeBuffers(driver);
    driver.setVertexBuffer(vertices.get());
    base = 0;
  }
  // Every triangle, for the depth and colour passes of the tests: the model-view-projection in
  // c0 to c3, the model-view in c4 to c7.
  void drawSolid(Driver3D::IDriver& driver) {
    makeBuffers(driver);
    driver.setVertexBuffer(vertices.get());
    driver.setModelMatrix(isStatic() ? CMatrix34::Identity : getWorldMatrix());
    driver.setVertexShaderConstantMVP(0);
    driver.setVertexShaderConstantModelView(4);
    driver.drawIndexedTriangles(indices.get(), 0, uint32_t(record->triangles.size()), 0);
  }
  void releaseDeviceData() {
    vertices.reset();
    indices.reset();
  }

  Util::CSmartPtr<Engine::CMeshSilhouette> record;
  int silhouetteCalls = 0;
  int lastMode = -1;
  CVector lastLight;

 private:
  void makeBuffers(Driver3D::IDriver& driver) {
    if (vertices) return;
    const auto& positions = record->positions;
    vertices.reset(driver.createVertexBuffer(Driver3D::VertexPosition, uint32_t(positions.size()),
                                             Driver3D::BufferUsageStatic));
    auto* out = static_cast<CVector*>(vertices->lock(Driver3D::LockNormal));
    std::copy(positions.begin(), positions.end(), out);
    vertices->unlock();
    indices.reset(driver.createIndexBuffer(uint32_t(record->triangles.size() * 3),
                                           Driver3D::BufferUsageStatic));
    uint16_t* index = indices->lock(Driver3D::LockNormal);
    for (const auto& triangle : record->triangles)
      for (uint16_t corner : triangle.cornersA) *index++ = corner;
    indices->unlock();
  }

  std::unique_ptr<Driver3D::IVertexBuffer> vertices;
  std::unique_ptr<Driver3D::IIndexBuffer> indices;
};

// A box of the given half sizes around a centre, outward faces.
inline Util::CSmartPtr<Engine::CMeshSilhouette> makeBox(const CVector& centre,
                                                        const CVector& half) {
  auto record = MeshTest::makeCubeSilhouette();
  for (CVector& p : record->positions)
    p = CVector(centre.x + 2 * p.x * half.x, centre.y + 2 * p.y * half.y,
                centre.z + 2 * p.z * half.z);
  for (size_t t = 0; t < record->triangles.size(); ++t) {
    const auto& c = record->triangles[t].cornersA;
    const CVector &a = record->positions[c[0]], &b = record->positions[c[1]],
                  &d = record->positions[c[2]];
    const CVector n = Util::crossProduct(b - a, d - a).normed();
    record->planes[t] = Util::CPlane(n, -Util::dotProduct(n, a));
  }
  return record;
}

// Writes the view-space point of every pixel of the given casters into the context's coordinate
// target, as the traversal's pass does for wedge lights, against the depth already drawn.
class CViewSpacePass {
 public:
  CViewSpacePass() : shader(VertexShaderText) {
    shader.setLanguage(Driver3D::ShaderHLSL);
    shader.setProfile("vs_2_0");
    auto* pixelShader = new Driver3D::CPixelShader(PixelShaderText);
    pixelShader->setLanguage(Driver3D::ShaderHLSL);
    pixelShader->setProfile("ps_2_0");
    block.setPixelShader(pixelShader);
    block.setCullMode(Driver3D::CullNone);
    block.setZWrite(false);
    block.setZFunc(Driver3D::CompareLessEqual);
  }

  void draw(Engine::CSceneRenderContext& context, const std::vector<CCaster*>& casters) {
    Driver3D::IDriver& driver = *context.getDriver();
    Driver3D::CRenderTargets saved;
    driver.getRenderTargets(saved);
    driver.setRenderTarget(context.viewSpaceCoordTex.get(), nullptr, 0);
    // A new target brings the full depth range back: the camera's goes on again.
    context.applyCamera();
    driver.setViewport(Driver3D::CViewport());
    driver.clear(Driver3D::IDriver::ClearColour, Util::CRGBA(0, 0, 0, 255), 1.0f, 0);
    driver.setupStateBlock(block);
    driver.setVertexShader(&shader);
    for (CCaster* caster : casters) caster->drawSolid(driver);
    driver.setRenderTargets(saved);
    context.applyCamera();
  }

 private:
  static constexpr const char* VertexShaderText =
      "float4 Mvp[4] : register(c0);\n"
      "float4 ModelView[4] : register(c4);\n"
      "struct O { float4 position : POSITION; float3 view : TEXCOORD0; };\n"
      "O main(float3 position : POSITION) {\n"
      "  float4 p = float4(position, 1);\n"
      "  O o;\n"
      "  o.position = float4(dot(p, Mvp[0]), dot(p, Mvp[1]), dot(p, Mvp[2]), dot(p, Mvp[3]));\n"
      "  o.view = float3(dot(p, ModelView[0]), dot(p, ModelView[1]), dot(p, ModelView[2]));\n"
      "  return o;\n"
      "}\n";
  static constexpr const char* PixelShaderText =
      "float4 main(float3 view : TEXCOORD0) : COLOR0 { return float4(view, 1); }\n";

  Driver3D::CVertexShader shader;
  Driver3D::CStateBlock block;
};

}  // namespace ShadowTest
