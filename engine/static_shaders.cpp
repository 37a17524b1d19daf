#include "engine/static_shaders.h"

#include "driver3d/driver.h"
#include "driver3d/shader.h"

namespace Engine {

namespace {

constexpr const char* TransformShaderText =
    "vs.1.1\n"
    "dcl_position v0\n"
    "m4x4   oPos, v0, c[0]\n";

constexpr const char* DepthShaderText =
    "vs.1.1\n"
    "dcl_position v0\n"
    "m4x4   oPos, v0, c[0]\n"
    "mov    oT0.x, c[5].x\n"
    "dp4    oT0.y, c[4], v0\n";

}  // namespace

Driver3D::CVertexShader& getStaticTransformShader() {
  static Driver3D::CVertexShader shader(TransformShaderText);
  return shader;
}

Driver3D::CVertexShader& getStaticDepthShader() {
  static Driver3D::CVertexShader shader(DepthShaderText);
  return shader;
}

void initStaticShaders(Driver3D::IDriver& driver) {
  driver.createVertexShaderDrvInfo(getStaticTransformShader());
  driver.createVertexShaderDrvInfo(getStaticDepthShader());
}

}  // namespace Engine
