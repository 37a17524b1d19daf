#pragma once
// What the scene benchmarks share: a render context ready for frames from a camera, and the
// square their quads draw.
#include <memory>

#include "driver3d/driver.h"
#include "driver3d/vertex_buffer.h"
#include "driver3d/vertex_format.h"
#include "engine/frustum.h"
#include "engine/linear_layout.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "util/lua/math.h"
#include "util/lua/state.h"

namespace Bench {

// Pixel shaders 2.0 (or the model given), the script state, and a 90-degree camera at the
// origin looking along +z; the scene gets linear layouts.
inline void setUpSceneRender(
    Engine::CSceneRenderContext& context, Driver3D::IDriver& driver, Util::CLuaState& lua,
    Engine::CFrustum& camera, Engine::CScene& scene,
    int32_t pixelShaderModel = Engine::CSceneRenderContext::PixelShader20) {
  Util::registerLuaMathAPI(lua);
  lua.openStandardLibraries();
  context.setDriver(&driver);
  context.setPixelShaderModel(pixelShaderModel);
  context.setLuaState(&lua);
  context.init();
  camera.setParams(-1, 1, 1, -1, 1, 1000);
  context.setFrustum(&camera);
  scene.setInstanceLayout(new Engine::CLinearLayout);
  scene.setLightLayout(new Engine::CLinearLayout);
}

// One frame of the scene over cleared colour, depth and stencil.
inline void renderClearedFrame(Driver3D::IDriver& driver, Engine::CScene& scene,
                               Engine::CSceneRenderContext& context, uint32_t flags = 0) {
  driver.beginScene();
  driver.clear(Driver3D::IDriver::ClearColour | Driver3D::IDriver::ClearDepth |
                   Driver3D::IDriver::ClearStencil,
               Util::CRGBA(0, 0, 0, 255), 1.0f, 0);
  scene.render(context, flags);
  driver.endScene();
}

// Two triangles of a square of the half size in the xy plane, clockwise seen from -z.
inline std::unique_ptr<Driver3D::IVertexBuffer> makeSquareVertices(Driver3D::IDriver& driver,
                                                                   float half) {
  const float h = half;
  const float corners[6][3] = {{-h, h, 0}, {h, h, 0},  {h, -h, 0},
                               {-h, h, 0}, {h, -h, 0}, {-h, -h, 0}};
  std::unique_ptr<Driver3D::IVertexBuffer> vertices(
      driver.createVertexBuffer(Driver3D::VertexPosition, 6, Driver3D::BufferUsageStatic));
  auto* out = static_cast<float*>(vertices->lock(Driver3D::LockNormal));
  for (const auto& corner : corners)
    for (float v : corner) *out++ = v;
  vertices->unlock();
  return vertices;
}

}  // namespace Bench
