/*
 * Keeps the vertex shader sources and the process-wide objects that start life before the
 * program's entry. The shaders are constructed from their text alone; initStaticShaders later
 * passes the transform and depth shaders to the driver, and the getters return those same two
 * objects before and after. The omni shadow volume shader is a plain global that this step leaves
 * out.
 */
#include "engine/static_shaders.h"

#include "driver3d/driver.h"
#include "driver3d/shader.h"
#include "driver3d/state_block.h"
#include "driver3d/static_shaders.h"

namespace Engine {

namespace {

constexpr const char* TransformShaderText =
    "vs.1.1\n"
    "dcl_position v0\n"
    "m4x4   oPos, v0, c[0]\n";

// c4 acts as a plane in model space. With c4 = (0, 0, 0, d) and a position whose w is 1, the y
// coordinate is d at every vertex.
constexpr const char* DepthShaderText =
    "vs.1.1\n"
    "dcl_position v0\n"
    "m4x4   oPos, v0, c[0]\n"
    "mov    oT0.x, c[5].x\n"
    "dp4    oT0.y, c[4], v0\n";

}  // namespace

// Every static object of the engine, in the order they are built.
static Driver3D::CVertexShader transformShader
    QARVEL_BUILT_BEFORE_ENTRY(Driver3D::EngineStaticsPriority)(TransformShaderText);
Driver3D::CVertexShader g_omniShadowVolumeVertexShader QARVEL_BUILT_BEFORE_ENTRY(
    Driver3D::EngineStaticsPriority)(Driver3D::OmniShadowVolumeShaderText);
static Driver3D::CVertexShader depthShader
    QARVEL_BUILT_BEFORE_ENTRY(Driver3D::EngineStaticsPriority)(DepthShaderText);
Driver3D::CStateBlock g_volumeFogRampStates
    QARVEL_BUILT_BEFORE_ENTRY(Driver3D::EngineStaticsPriority);
Driver3D::CStateBlock g_volumeFogColourStates
    QARVEL_BUILT_BEFORE_ENTRY(Driver3D::EngineStaticsPriority);

Driver3D::CVertexShader& getStaticTransformShader() { return transformShader; }

Driver3D::CVertexShader& getStaticDepthShader() { return depthShader; }

void initStaticShaders(Driver3D::IDriver& driver) {
  driver.createVertexShaderDrvInfo(transformShader);
  driver.createVertexShaderDrvInfo(depthShader);
}

}  // namespace Engine
